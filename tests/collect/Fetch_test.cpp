#include "collect/PageFetch.h"
#include "collect/RateGate.h"
#include "common/Platform.h"
#include "common/TestServer.h"
#include "common/WaitUntil.h"
#include "support/WorkerThread.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <vector>
#include <set>
#include <thread>

namespace {

using httplib::Request;
using httplib::Response;
using namespace std::chrono_literals;

// Only its stop flag is used; the flag works without the thread running.
class TTestWorker : public TWorkerTh {
 protected:
  void Execute() override {}
};

// A server whose "/page" answers each request by the next status of a script (200 with
// "page N" as the body, or an error); past the script it repeats the last entry.
class FetchTest : public ::testing::Test {
 protected:
  // The waits between attempts are kept short here; the tests of the schedule set their own.
  void SetUp() override { m_oldBackoff = SetFetchBackoff({1, 4}); }
  void TearDown() override { SetFetchBackoff(m_oldBackoff); }

  void Serve(std::vector<int> script, std::function<void(int)> onRequest = {}) {
    srv.Get("/page", [this, script, onRequest](const Request&, Response& res) {
      const int n = ++m_served;
      if (onRequest) onRequest(n);
      const int status = script[std::min<size_t>(n, script.size()) - 1];
      res.status = status;
      res.set_content(status == 200 ? "page " + std::to_string(n) : std::string(), "text/html");
    });
    srv.Start();
  }

  TTestWorker th;
  std::atomic<int> m_served{0};
  TTestServer srv;
  TFetchBackoff m_oldBackoff;
};

TEST_F(FetchTest, AttemptsAgainstFailingServer) {
  struct TCase {
    const char* name;
    int status;  // 200 with an empty body counts as a failed attempt too
    int attempts;
    TFetchOutcome outcome;
  };
  for (const TCase& c :
       {TCase{"error", 500, 5, TFetchOutcome::Failed}, TCase{"unavailable", 503, 5, TFetchOutcome::Failed},
        TCase{"forbidden", 403, 5, TFetchOutcome::Failed}, TCase{"missing", 404, 1, TFetchOutcome::Permanent},
        TCase{"gone", 410, 1, TFetchOutcome::Permanent}, TCase{"empty", 204, 5, TFetchOutcome::Failed}}) {
    TTestServer s;
    std::set<int> ports;
    s.Get("/page", [&](const Request&, Response& res) { res.status = c.status; });
    s.Start();
    THttpClient http;
    const TFetchResult r = FetchPageResult(th, http, s.Url("/page"));
    EXPECT_EQ(r.page, QString()) << c.name;
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    EXPECT_EQ(r.attempts, c.attempts) << c.name;
    EXPECT_FALSE(r.error.isEmpty()) << c.name;
    EXPECT_EQ(s.RequestCount("/page"), c.attempts) << c.name;
    for (const auto& req : s.Requests()) ports.insert(req.remotePort);
    // An error drops the connection; an empty page does not.
    EXPECT_EQ(ports.size(), c.status >= 400 ? static_cast<size_t>(c.attempts) : 1u) << c.name;
    // The plain form gives the same empty page.
    THttpClient again;
    EXPECT_EQ(FetchPage(th, again, s.Url("/page")), QString()) << c.name;
  }
}

TEST_F(FetchTest, UnreachableSiteIsToldApart) {
  int port = 0;
  {
    TTestServer gone;  // a port that was free a moment ago and has nobody listening now
    port = gone.Port();
  }
  THttpClient http;
  const TFetchResult r = FetchPageResult(th, http, QStringLiteral("http://127.0.0.1:%1/page").arg(port));
  EXPECT_EQ(r.outcome, TFetchOutcome::Unreachable);
  EXPECT_TRUE(r.SiteUnreachable());
  EXPECT_FALSE(r.PermanentFailure());
  EXPECT_EQ(r.attempts, kFetchAttempts);
}

TEST_F(FetchTest, OversizedReplyIsNotRetried) {
  const size_t total = static_cast<size_t>(THttpClient::kPageMaxBytes) + 1;
  srv.Get("/page", [&](const Request&, Response& res) {
    ++m_served;
    res.set_content_provider(total, "text/html", [](size_t, size_t length, httplib::DataSink& sink) {
      const std::string chunk(std::min<size_t>(length, 1 << 20), 'a');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  srv.Start();
  THttpClient http;
  const TFetchResult r = FetchPageResult(th, http, srv.Url("/page"));
  EXPECT_EQ(r.outcome, TFetchOutcome::Permanent);
  EXPECT_TRUE(r.PermanentFailure());
  EXPECT_EQ(r.attempts, 1);
  EXPECT_EQ(m_served, 1);
}

TEST_F(FetchTest, FailedAttemptsBackOff) {
  SetFetchBackoff({100, 250});
  EXPECT_EQ(FetchBackoffMs(1), 100);
  EXPECT_EQ(FetchBackoffMs(2), 200);
  EXPECT_EQ(FetchBackoffMs(3), 250);
  EXPECT_EQ(FetchBackoffMs(4), 250);
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  std::mutex lock;
  Serve({500}, [&](int) {
    std::lock_guard<std::mutex> g(lock);
    arrivals.push_back(std::chrono::steady_clock::now());
  });
  THttpClient http;
  const TFetchResult r = FetchPageResult(th, http, srv.Url("/page"));
  EXPECT_EQ(r.outcome, TFetchOutcome::Failed);
  ASSERT_EQ(arrivals.size(), 5u);
  // Each request comes at least the schedule's wait after the one before.
  const int expected[] = {100, 200, 250, 250};
  for (size_t i = 1; i < arrivals.size(); ++i)
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i] - arrivals[i - 1]).count(),
              expected[i - 1])
        << i;
}

TEST_F(FetchTest, DefaultScheduleDoublesFromOneSecond) {
  SetFetchBackoff(TFetchBackoff{});
  const int expected[] = {1000, 2000, 4000, 8000, 8000};
  for (int failed = 1; failed <= 5; ++failed) EXPECT_EQ(FetchBackoffMs(failed), expected[failed - 1]) << failed;
}

TEST_F(FetchTest, StopWakesTheBackoffWait) {
  SetFetchBackoff({60000, 60000});
  Serve({500});
  THttpClient http;
  auto result = std::async(std::launch::async, [&] { return FetchPageResult(th, http, srv.Url("/page")); });
  ASSERT_TRUE(WaitUntil([this] { return m_served >= 1; }));
  ASSERT_EQ(m_served, 1);
  th.Terminate();
  // Without the wake the wait would last a minute.
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  const TFetchResult r = result.get();
  EXPECT_EQ(r.outcome, TFetchOutcome::Stopped);
  EXPECT_EQ(r.attempts, 1);
  EXPECT_EQ(m_served, 1);
}

TEST_F(FetchTest, ReturnsFirstNonEmptyBody) {
  Serve({500, 503, 200});
  THttpClient http;
  const TFetchResult r = FetchPageResult(th, http, srv.Url("/page"));
  EXPECT_EQ(r.page, QStringLiteral("page 3"));
  EXPECT_TRUE(r.Fetched());
  EXPECT_EQ(r.attempts, 3);
  EXPECT_TRUE(r.error.isEmpty());
  EXPECT_EQ(m_served, 3);
}

TEST_F(FetchTest, StopDuringSecondAttemptEndsAfterIt) {
  // Once with a client that ignores the flag, once with one whose transfer the flag aborts.
  for (bool abortable : {false, true}) {
    TTestWorker worker;
    std::atomic<int> served{0};
    TTestServer s;
    s.Get("/page", [&](const Request&, Response& res) {
      if (++served == 2) worker.Terminate();
      res.status = 500;
    });
    s.Start();
    THttpClient http(abortable ? &worker.StopFlag() : nullptr);
    EXPECT_EQ(FetchPage(worker, http, s.Url("/page")), QString());
    EXPECT_EQ(s.RequestCount("/page"), 2) << abortable;
  }
}

TEST_F(FetchTest, FirstAttemptMadeEvenWhenStopped) {
  Serve({200});
  th.Terminate();
  THttpClient http;
  EXPECT_EQ(FetchPage(th, http, srv.Url("/page")), QStringLiteral("page 1"));
  EXPECT_EQ(m_served, 1);
}

TEST_F(FetchTest, StoppedThreadFailingOnceMakesOneAttempt) {
  Serve({500});
  th.Terminate();
  THttpClient http;
  EXPECT_EQ(FetchPage(th, http, srv.Url("/page")), QString());
  EXPECT_EQ(m_served, 1);
}

// ---- the detail-page fetch and its gate

class FetchDetailTest : public FetchTest {
 protected:
  // Makes the gate shut now: it has just opened for someone else.
  void ShutGate() { ASSERT_TRUE(gate.TryOpen()); }

  std::future<QString> FetchAsync(THttpClient& http) {
    return std::async(std::launch::async, [this, &http] { return FetchDetailPage(th, gate, http, srv.Url("/page")); });
  }

  std::atomic<std::int64_t> m_now{100000};
  TDetailRateGate gate{[this] { return m_now.load(); }};
};

TEST_F(FetchDetailTest, WaitsForTheGate) {
  Serve({200});
  ShutGate();
  THttpClient http;
  auto result = FetchAsync(http);
  EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(m_served, 0);
  m_now += 501;
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), QStringLiteral("page 1"));
  EXPECT_EQ(m_served, 1);
  // The fetch took the opening: the gate is shut again for everybody else.
  EXPECT_FALSE(gate.TryOpen());
}

TEST_F(FetchDetailTest, EveryAttemptWaitsForTheGate) {
  // Each failed attempt needs a new opening: the clock moves by hand, one opening at a time.
  Serve({500});
  THttpClient http;
  auto result = FetchAsync(http);
  for (int opened = 1; opened <= 5; ++opened) {
    ASSERT_TRUE(WaitUntil([this, opened] { return m_served >= opened; }));
    ASSERT_EQ(m_served, opened);
    // A window of more than two gate sleeps in which nothing may happen: no attempt
    // without an opening.
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(m_served, opened);
    m_now += 501;
  }
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), QString());
  EXPECT_EQ(m_served, 5);
}

TEST_F(FetchDetailTest, StopWhileWaitingEndsAtOnce) {
  Serve({200});
  ShutGate();
  THttpClient http;
  auto result = FetchAsync(http);
  // Time for the fetch to be waiting at the shut gate (nothing shows it): the stop must
  // end a wait that is under way.
  std::this_thread::sleep_for(120ms);
  const auto raised = std::chrono::steady_clock::now();
  th.Terminate();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - raised, 1s);  // loosely: the wait did not go on
  EXPECT_EQ(result.get(), QString());
  m_now += 10000;                     // even with the gate open again nothing is fetched
  std::this_thread::sleep_for(60ms);  // a window in which nothing may happen
  EXPECT_EQ(m_served, 0);
}

TEST_F(FetchDetailTest, ReleasedGateStopsTheThread) {
  Serve({200});
  ShutGate();
  THttpClient http;
  auto result = FetchAsync(http);
  std::this_thread::sleep_for(120ms);  // a window in which the shut gate keeps it waiting
  EXPECT_FALSE(th.Terminated());
  gate.Close();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), QString());
  EXPECT_TRUE(th.Terminated());
  EXPECT_EQ(m_served, 0);
}

TEST_F(FetchDetailTest, FirstOpeningFetchesEvenWhenStopped) {
  Serve({200});
  th.Terminate();
  THttpClient http;
  EXPECT_EQ(FetchDetailPage(th, gate, http, srv.Url("/page")), QStringLiteral("page 1"));
  EXPECT_EQ(m_served, 1);
}

TEST_F(FetchDetailTest, StopDuringAttemptEndsAfterIt) {
  Serve({500}, [this](int n) {
    if (n == 2) th.Terminate();
  });
  // The clock opens the gate at every asking.
  gate.SetClock([this] { return m_now += 501; });
  THttpClient http;
  EXPECT_EQ(FetchDetailPage(th, gate, http, srv.Url("/page")), QString());
  EXPECT_EQ(m_served, 2);
}

}  // namespace

// ---- each failed fetch says its own reason

// A TLS site on loopback whose certificate nobody vouches for (made here, self-signed),
// served by the build machine's openssl tool. The server runs in the background of a shell
// that prints its process ID, and is ended through kill: that way the same steps work where
// the tests run as Windows programs under Wine, which starts a Unix program but cannot
// watch or end it (RunHostTool).
class TSelfSignedSite {
 public:
  TSelfSignedSite() {
    {
      TTestServer probe;  // a port that was free a moment ago
      m_port = probe.Port();
    }
    const QString cert = m_dir.filePath("cert.pem");
    const QString key = m_dir.filePath("key.pem");
    if (!RunHostTool("openssl",
                     {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-subj",
                      "/CN=127.0.0.1", "-days", "1"},
                     30000)
             .Ok())
      return;
    const QString serve = QStringLiteral(
                              "openssl s_server -accept %1 -cert '%2' -key '%3' -www -quiet "
                              "</dev/null >/dev/null 2>&1 & echo $!")
                              .arg(m_port)
                              .arg(HostPath(cert), HostPath(key));
    const THostRun started = RunHostTool("/bin/sh", {"-c", serve}, 10000);
    m_pid = started.Ok() ? started.out.trimmed() : QByteArray();
    if (m_pid.isEmpty()) return;
    // Up once a connection is no longer refused.
    m_up = WaitUntil(
        [this] {
          THttpClient probe;
          return FetchAttempt(probe, Url()).failure != THttpFailure::Unreachable;
        },
        10000);
  }
  ~TSelfSignedSite() {
    if (!m_pid.isEmpty()) RunHostTool("kill", {QString::fromLatin1(m_pid)}, 10000);
  }
  bool Up() const { return m_up; }
  QString Url() const { return QStringLiteral("https://127.0.0.1:%1/").arg(m_port); }

 private:
  QTemporaryDir m_dir;
  QByteArray m_pid;
  int m_port = 0;
  bool m_up = false;
};

TEST_F(FetchTest, ACertificateThatCannotBeVerifiedIsNamedAndNotAskedAgain) {
  if (UnderWine())
    GTEST_SKIP() << "Wine's Schannel (over GnuTLS) does not finish a handshake with openssl's test server: the "
                    "fetch stalls until the speed floor ends it (Wine 8.0); a case for Windows proper";
  TSelfSignedSite site;
  ASSERT_TRUE(site.Up()) << "openssl s_server did not start";
  THttpClient http;
  const TFetchResult r = FetchPageResult(th, http, site.Url());
  EXPECT_EQ(r.outcome, TFetchOutcome::Unusable);
  EXPECT_EQ(r.failure, THttpFailure::Certificate) << r.error.toStdString();
  EXPECT_EQ(r.attempts, 1);
  EXPECT_EQ(FetchFailureText(r, site.Url()), QStringLiteral("网站证书无法验证 ") + site.Url());
}

TEST_F(FetchTest, ARedirectLoopIsNamedAsSuch) {
  srv.Get("/loop", [](const Request&, Response& res) { res.set_redirect("/loop"); });
  srv.Start();
  THttpClient http;
  const TFetchResult r = FetchPageResult(th, http, srv.Url("/loop"));
  EXPECT_FALSE(r.Fetched());
  EXPECT_EQ(r.failure, THttpFailure::RedirectLoop);
  // The same address would lead round again: asked once.
  EXPECT_EQ(r.outcome, TFetchOutcome::Refused);
  EXPECT_EQ(r.attempts, 1);
  EXPECT_TRUE(FetchFailureText(r, srv.Url("/loop")).startsWith(QStringLiteral("网站重定向次数过多 ")));
}

TEST_F(FetchTest, APageThatTricklesFailsAtTheSpeedFloor) {
  // One byte every 300 ms, against a floor of 100 bytes a second held for 1 s.
  std::atomic<bool> done{false};
  srv.Get("/page", [&](const Request&, Response& res) {
    res.set_chunked_content_provider("text/html", [&](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 30 && !done; ++i) std::this_thread::sleep_for(10ms);
      return !done && sink.write("x", 1);
    });
  });
  srv.Start();
  const THttpClient::TSpeedFloor old = THttpClient::SetSpeedFloor({100, 1});
  THttpClient http;
  const auto started = std::chrono::steady_clock::now();
  const TFetchAttempt a = FetchAttempt(http, srv.Url("/page"));
  const auto took = std::chrono::steady_clock::now() - started;
  THttpClient::SetSpeedFloor(old);
  done = true;
  EXPECT_EQ(a.failure, THttpFailure::TooSlow) << a.error.toStdString();
  EXPECT_EQ(a.outcome, TFetchOutcome::Unreachable) << "asked again, and counted towards a site that is gone";
  EXPECT_LT(took, 5s);
  TFetchResult r;
  r.outcome = a.outcome;
  r.failure = a.failure;
  EXPECT_TRUE(FetchFailureText(r, srv.Url("/page")).startsWith(QStringLiteral("网站响应过慢")));
}

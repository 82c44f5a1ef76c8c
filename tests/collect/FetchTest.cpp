#include "collect/PageFetch.h"
#include "collect/RateGate.h"
#include "common/TestServer.h"
#include "support/WorkerThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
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
};

TEST_F(FetchTest, FiveAttemptsAgainstFailingServer) {
  struct TCase {
    const char* name;
    int status;  // 200 with an empty body counts as a failed attempt too
  };
  for (const TCase& c : {TCase{"error", 500}, TCase{"missing", 404}, TCase{"empty", 204}}) {
    TTestServer s;
    std::set<int> ports;
    s.Get("/page", [&](const Request&, Response& res) { res.status = c.status; });
    s.Start();
    THttpClient http;
    EXPECT_EQ(FetchPage(th, http, s.Url("/page")), QString()) << c.name;
    EXPECT_EQ(s.RequestCount("/page"), 5) << c.name;
    for (const auto& r : s.Requests()) ports.insert(r.remotePort);
    // An error drops the connection; an empty page does not.
    EXPECT_EQ(ports.size(), c.status >= 400 ? 5u : 1u) << c.name;
  }
}

TEST_F(FetchTest, ReturnsFirstNonEmptyBody) {
  Serve({500, 404, 200});
  THttpClient http;
  EXPECT_EQ(FetchPage(th, http, srv.Url("/page")), QStringLiteral("page 3"));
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
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (m_served < opened && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(m_served, opened);
    std::this_thread::sleep_for(120ms);  // more than two gate sleeps: no attempt without an opening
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
  std::this_thread::sleep_for(120ms);
  const auto raised = std::chrono::steady_clock::now();
  th.Terminate();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - raised, 1s);  // loosely: the wait did not go on
  EXPECT_EQ(result.get(), QString());
  m_now += 10000;  // even with the gate open again nothing is fetched
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(m_served, 0);
}

TEST_F(FetchDetailTest, ReleasedGateStopsTheThread) {
  Serve({200});
  ShutGate();
  THttpClient http;
  auto result = FetchAsync(http);
  std::this_thread::sleep_for(120ms);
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

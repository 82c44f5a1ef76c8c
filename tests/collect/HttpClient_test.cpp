/*
 * Tests body decoding and THttpClient, checking the kind of a failure as well as the failure
 * itself. Decoding runs from a table without a server. Client tests set up handlers on the
 * fixture's server, start it, and often go through FailureOfGet, which turns a thrown THttpError
 * into its kind and status; a raw socket listener takes over where the peer must drop connections.
 * The last test starts this same program again in its own Linux namespaces, where a silent name
 * server holds a lookup open while a second thread raises the stop flag.
 */
#include "collect/PageFetch.h"
#include "common/Platform.h"
#include "common/TestServer.h"
#include "common/WaitUntil.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <thread>
#include "support/TextCodec.h"

namespace {

using httplib::Request;
using httplib::Response;

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

std::string Gbk(const char* utf8) {
  const QByteArray b = TTextCodec::Gbk().Encode(QString::fromUtf8(utf8));
  return b.toStdString();
}

// ---- decoding

struct TDecodeCase {
  const char* name;
  // A std::string with its length given in the UTF-16 rows, because some contain zero bytes at
  // which a plain literal would be cut off.
  std::string body;
  const char* contentType;
  // UTF-8. Where U+FFFD is followed by the letter a, the literal is split in two: written
  // together, \xBDa would be read as one hex escape.
  const char* expected;
};

class DecodeBodyTest : public ::testing::TestWithParam<TDecodeCase> {};

TEST_P(DecodeBodyTest, UsesDeclaredCharset) {
  const TDecodeCase& c = GetParam();
  EXPECT_EQ(DecodeBody(QByteArray::fromStdString(c.body), c.contentType), U(c.expected));
}

const char* const kCity = "深圳二手房";

// Low byte first, 3D D8 is the high surrogate D83D and 00 DE the low surrogate DE00. Together in
// that order they give U+1F600, the four bytes F0 9F 98 80; alone or swapped, each becomes its own
// U+FFFD (EF BF BD) and an ordinary character next to it is kept. The last row has no byte order
// mark, so the header alone must select UTF-16.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeBodyTest,
    ::testing::Values(
        TDecodeCase{"HeaderGbk", Gbk("深圳二手房"), "text/html; charset=GBK", kCity},
        TDecodeCase{"HeaderGb2312Quoted", Gbk("深圳二手房"), "text/html; Charset=\"gb2312\"", kCity},
        TDecodeCase{"HeaderUtf8", "深圳二手房", "text/html;charset=utf-8", kCity},
        TDecodeCase{"HeaderWinsOverMeta", Gbk("<meta charset=utf-8>深圳"), "text/html; charset=gbk",
                    "<meta charset=utf-8>深圳"},
        TDecodeCase{"MetaCharset", Gbk("<html><head><META CHARSET=\"gb2312\"></head>深圳二手房"), "text/html",
                    "<html><head><META CHARSET=\"gb2312\"></head>深圳二手房"},
        TDecodeCase{"MetaHttpEquiv", Gbk("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\" />深圳"),
                    "", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\" />深圳"},
        TDecodeCase{"XmlDeclaration", Gbk("<?xml version=\"1.0\" encoding=\"GB2312\"?><c>深圳</c>"), "text/xml",
                    "<?xml version=\"1.0\" encoding=\"GB2312\"?><c>深圳</c>"},
        TDecodeCase{"XmlDeclarationSingleQuotes", Gbk("<?xml version='1.0' encoding='gbk'?><c>深圳</c>"), "",
                    "<?xml version='1.0' encoding='gbk'?><c>深圳</c>"},
        TDecodeCase{"NoDeclarationIsUtf8", "<html>深圳二手房</html>", "text/html", "<html>深圳二手房</html>"},
        TDecodeCase{"Utf8Bom", "\xEF\xBB\xBF深圳", "", "深圳"},
        TDecodeCase{"Utf16LeBom", std::string("\xFF\xFE\xF1\x6D\x33\x57", 6), "", "深圳"},
        TDecodeCase{"UnknownCharsetFallsBack", "深圳", "text/html; charset=x-no-such", "深圳"},
        // Unpaired UTF-16 surrogates become U+FFFD; a proper pair stays.
        TDecodeCase{"LoneHighSurrogate", std::string("\xFF\xFE\x3D\xD8\x61\x00", 6), "",
                    "\xEF\xBF\xBD"
                    "a"},
        TDecodeCase{"LoneHighSurrogateAtEnd", std::string("\xFF\xFE\x61\x00\x3D\xD8", 6), "", "a\xEF\xBF\xBD"},
        TDecodeCase{"LoneLowSurrogate", std::string("\xFF\xFE\x00\xDE\x61\x00", 6), "",
                    "\xEF\xBF\xBD"
                    "a"},
        TDecodeCase{"SwappedPair", std::string("\xFF\xFE\x00\xDE\x3D\xD8", 6), "", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        TDecodeCase{"PairKept", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "", "\xF0\x9F\x98\x80"},
        TDecodeCase{"DeclaredUtf16", std::string("\x3D\xD8\x61\x00", 4), "text/html; charset=utf-16le",
                    "\xEF\xBF\xBD"
                    "a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeBodyExtraTest, MetaPastFirst4KIsNotRead) {
  // The first 4096 bytes end inside the run of spaces, so the tag at byte 5000 must go unseen and
  // the GBK bytes after it are decoded as UTF-8.
  const std::string body = std::string(5000, ' ') + "<meta charset=gbk>" + Gbk("深圳");
  const QString text = DecodeBody(QByteArray::fromStdString(body), "text/html");
  EXPECT_FALSE(text.contains(U("深圳")));  // read as UTF-8, the GBK bytes do not form the city
  EXPECT_EQ(text.left(5000), QString(5000, QLatin1Char(' ')));
}

// ---- the client against a loopback server

class HttpClientTest : public ::testing::Test {
 protected:
  TTestServer srv;
};

TEST_F(HttpClientTest, DecodesPagesAsDeclared) {
  srv.Get("/gbk-header", [](const Request&, Response& res) {
    res.set_content(Gbk("<title>深圳二手房</title>"), "text/html; charset=gbk");
  });
  srv.Get("/gbk-meta", [](const Request&, Response& res) {
    res.set_content(Gbk("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\"><b>深圳</b>"),
                    "text/html");
  });
  srv.Get("/gbk-xml", [](const Request&, Response& res) {
    res.set_content(Gbk("<?xml version=\"1.0\" encoding=\"gbk\"?><c>深圳</c>"), "text/xml");
  });
  srv.Get("/plain", [](const Request&, Response& res) { res.set_content("<b>深圳</b>", "text/html"); });
  srv.Start();
  THttpClient http;
  EXPECT_EQ(http.Get(srv.Url("/gbk-header")), U("<title>深圳二手房</title>"));
  EXPECT_TRUE(http.Get(srv.Url("/gbk-meta")).endsWith(U("<b>深圳</b>")));
  EXPECT_TRUE(http.Get(srv.Url("/gbk-xml")).endsWith(U("<c>深圳</c>")));
  EXPECT_EQ(http.Get(srv.Url("/plain")), U("<b>深圳</b>"));
  // Raw bytes stay as sent.
  EXPECT_EQ(http.GetBytes(srv.Url("/gbk-header")).toStdString(), Gbk("<title>深圳二手房</title>"));
}

TEST_F(HttpClientTest, SendsOnlyHostUserAgentAndCookie) {
  srv.Get("/set", [](const Request&, Response& res) {
    res.set_header("Set-Cookie", "sid=abc123; Path=/");
    res.set_content("ok", "text/plain");
  });
  srv.Get("/page", [](const Request&, Response& res) { res.set_content("ok", "text/plain"); });
  srv.Start();
  THttpClient http;
  http.Get(srv.Url("/page"));
  http.Get(srv.Url("/set"));
  http.Get(srv.Url("/page"));
  const auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& r : reqs) {
    // The set holds each name once and compares it exactly, so an extra header or another spelling
    // fails the check.
    std::set<std::string> names;
    for (const auto& [k, v] : r.headers) names.insert(k);
    names.erase("Cookie");
    EXPECT_EQ(names, (std::set<std::string>{"Host", "User-Agent"})) << r.path;
    EXPECT_EQ(r.headers.find("User-Agent")->second, "Mozilla/5.0 (Windows NT 6.1; rv:2.0) Gecko/20100101 Firefox/4.0");
    EXPECT_EQ(r.headers.count("Accept"), 0u);
  }
  EXPECT_EQ(reqs[0].headers.count("Cookie"), 0u);
  EXPECT_EQ(reqs[2].headers.count("Cookie"), 1u);
}

TEST_F(HttpClientTest, CookiesStayWithTheirClient) {
  srv.Get("/set", [](const Request&, Response& res) {
    res.set_header("Set-Cookie", "sid=abc123; Path=/");
    res.set_content("set", "text/plain");
  });
  srv.Get("/echo", [](const Request& req, Response& res) {
    res.set_content("cookie=" + req.get_header_value("Cookie"), "text/plain");
  });
  srv.Start();
  THttpClient a;
  THttpClient b;
  EXPECT_EQ(a.Get(srv.Url("/echo")), QStringLiteral("cookie="));
  a.Get(srv.Url("/set"));
  EXPECT_EQ(a.Get(srv.Url("/echo")), QStringLiteral("cookie=sid=abc123"));
  EXPECT_EQ(b.Get(srv.Url("/echo")), QStringLiteral("cookie="));
  a.Disconnect();  // a new connection keeps the cookies
  EXPECT_EQ(a.Get(srv.Url("/echo")), QStringLiteral("cookie=sid=abc123"));
}

TEST_F(HttpClientTest, FollowsRedirectsWithCookiesSetOnTheWay) {
  srv.Get("/old", [](const Request&, Response& res) {
    res.set_header("Set-Cookie", "city=sz; Path=/");
    res.set_redirect("/mid");
  });
  srv.Get("/mid", [](const Request&, Response& res) { res.set_redirect("/new", 301); });
  srv.Get("/new", [](const Request& req, Response& res) {
    res.set_content("new page " + req.get_header_value("Cookie"), "text/html");
  });
  srv.Start();
  THttpClient http;
  EXPECT_EQ(http.Get(srv.Url("/old")), QStringLiteral("new page city=sz"));
}

TEST_F(HttpClientTest, RedirectLoopFailsAfterFifteen) {
  srv.Get("/loop", [](const Request&, Response& res) { res.set_redirect("/loop"); });
  srv.Start();
  THttpClient http;
  EXPECT_THROW(http.Get(srv.Url("/loop")), THttpError);
  EXPECT_EQ(srv.RequestCount("/loop"), 16);  // the first request and 15 redirects followed
}

// The kind of failure a request ends with, or nullopt when it succeeded.
std::optional<THttpFailure> FailureOfGet(THttpClient& http, const QString& url, int* status = nullptr) {
  // Only THttpError is turned into a result; any other exception passes through and fails the
  // calling test.
  try {
    http.Get(url);
  } catch (const THttpError& e) {
    // Written on failure only: after a success the caller's value stands.
    if (status) *status = e.Status();
    return e.Failure();
  }
  return std::nullopt;
}

TEST_F(HttpClientTest, ErrorStatusesAndFailuresThrowTheirKind) {
  srv.Get(R"(/status/(\d+))", [](const Request& req, Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("error page", "text/html");
  });
  srv.Get("/to-missing", [](const Request&, Response& res) { res.set_redirect("/status/404"); });
  srv.Get("/to-file", [](const Request&, Response& res) { res.set_redirect("file:///etc/hostname"); });
  srv.Get("/loop", [](const Request&, Response& res) { res.set_redirect("/loop"); });
  srv.Start();
  struct TCase {
    const char* path;
    THttpFailure failure;
    int status;
  };
  THttpClient http;
  // 404 and 410 count as gone, the other error statuses in the table as server errors, 403 and 429
  // included. After a redirect the status of the last reply counts, so /to-missing gives 404 and
  // not 302. The refused scheme and the redirect loop have no such final reply and report 0.
  for (const TCase& c :
       {TCase{"/status/404", THttpFailure::Gone, 404}, TCase{"/status/410", THttpFailure::Gone, 410},
        TCase{"/status/500", THttpFailure::ServerError, 500}, TCase{"/status/503", THttpFailure::ServerError, 503},
        TCase{"/status/403", THttpFailure::ServerError, 403}, TCase{"/status/429", THttpFailure::ServerError, 429},
        TCase{"/to-missing", THttpFailure::Gone, 404}, TCase{"/to-file", THttpFailure::Refused, 0},
        TCase{"/loop", THttpFailure::RedirectLoop, 0}}) {
    // No row expects -1, so a request that wrongly succeeds fails the status check as well.
    int status = -1;
    EXPECT_EQ(FailureOfGet(http, srv.Url(c.path), &status), c.failure) << c.path;
    EXPECT_EQ(status, c.status) << c.path;
  }
  EXPECT_EQ(http.Get(srv.Url("/status/200")), QStringLiteral("error page"));
  // Schemes other than http(s) are refused.
  EXPECT_EQ(FailureOfGet(http, QStringLiteral("file:///etc/hostname")), THttpFailure::Refused);
  EXPECT_THROW(http.GetBytes(QStringLiteral("ftp://127.0.0.1/")), THttpError);
}

TEST(HttpFailureTest, OnlyPassingFailuresMayBeRetried) {
  struct TCase {
    THttpFailure failure;
    bool mayPass;
  };
  // ServerError may pass, which by the table in the test above takes in 403 and 429 as well as 500
  // and 503. A page that is gone or a body over the limit would most likely end the same way
  // again, and Stopped was asked for.
  for (const TCase& c :
       {TCase{THttpFailure::Unreachable, true}, TCase{THttpFailure::ServerError, true},
        TCase{THttpFailure::Other, true}, TCase{THttpFailure::TooSlow, true}, TCase{THttpFailure::NoAnswer, true},
        TCase{THttpFailure::RedirectLoop, false}, TCase{THttpFailure::Gone, false},
        TCase{THttpFailure::TooLarge, false}, TCase{THttpFailure::Refused, false}, TCase{THttpFailure::Stopped, false},
        TCase{THttpFailure::Certificate, false}})
    EXPECT_EQ(HttpFailureMayPass(c.failure), c.mayPass) << static_cast<int>(c.failure);
}

TEST_F(HttpClientTest, RefusedConnectionIsUnreachable) {
  int port = 0;
  {
    TTestServer gone;  // a port that was free a moment ago and has nobody listening now
    port = gone.Port();
  }
  THttpClient http;
  EXPECT_EQ(FailureOfGet(http, QStringLiteral("http://127.0.0.1:%1/").arg(port)), THttpFailure::Unreachable);
}

// Sockets the same way on both systems (Windows: Winsock, its own handle type and close).
#ifdef Q_OS_WIN
using TSocket = SOCKET;
constexpr TSocket kNoSocket = INVALID_SOCKET;
constexpr int kShutBoth = SD_BOTH;
void CloseSocket(TSocket s) { ::closesocket(s); }
// Winsock in use for the life of the object.
struct TWinsock {
  TWinsock() {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  }
  ~TWinsock() { WSACleanup(); }
};
#else
using TSocket = int;
constexpr TSocket kNoSocket = -1;
constexpr int kShutBoth = SHUT_RDWR;
void CloseSocket(TSocket s) { ::close(s); }
struct TWinsock {};
#endif

// A listener on 127.0.0.1 that takes each connection, reads what comes and closes it with a
// reset (or, closeOnly, plainly), without a reply.
class TDroppingListener {
 public:
  explicit TDroppingListener(bool reset) : m_reset(reset) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind lets the system choose a free one; getsockname then reads
    // back which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (m_fd == kNoSocket || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 8) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("listener could not start");
    m_port = ntohs(a.sin_port);
    // Started last, once the socket listens and m_port is set, so Serve finds everything it reads
    // in place.
    m_thread = std::thread([this] { Serve(); });
  }
  // Serve leaves its loop only when accept fails, so the socket is shut down and closed first;
  // joining before that would wait forever.
  ~TDroppingListener() {
    ::shutdown(m_fd, kShutBoth);
    CloseSocket(m_fd);
    m_thread.join();
  }
  QString Url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_port); }

 private:
  void Serve() {
    for (;;) {
      const TSocket c = ::accept(m_fd, nullptr, nullptr);
      if (c == kNoSocket) return;
      // The request is read before closing because TCP commonly sends a reset when a socket is
      // closed with unread data, which would turn the plain case into the other one. One read of
      // up to 4096 bytes is enough for a small GET.
      char buf[4096];
      (void)::recv(c, buf, sizeof buf, 0);
      if (m_reset) {
        const linger l{1, 0};  // close at once with a reset
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
      }
      CloseSocket(c);
    }
  }
  // Members are built in this order and destroyed in reverse, so Winsock is up before the
  // constructor body opens the socket and is cleaned up after the destructor body has closed it.
  TWinsock m_winsock;  // before the socket
  bool m_reset;
  TSocket m_fd = kNoSocket;
  int m_port = 0;
  std::thread m_thread;
};

TEST_F(HttpClientTest, DroppedConnectionIsUnreachable) {
  // Both endings happen after the connection was accepted, yet must count as unreachable like a
  // refused one.
  for (bool reset : {true, false}) {
    TDroppingListener site(reset);
    THttpClient http;
    EXPECT_EQ(FailureOfGet(http, site.Url()), THttpFailure::Unreachable) << reset;
  }
}

// Reply size limits: a page client and a download client.
TEST_F(HttpClientTest, BodyOverTheClientLimitFails) {
  auto serve = [](size_t total) {
    return [total](const Request&, Response& res) {
      res.set_content_provider(total, "application/octet-stream", [](size_t, size_t length, httplib::DataSink& sink) {
        const std::string chunk(std::min<size_t>(length, 1 << 20), 'a');
        return sink.write(chunk.data(), chunk.size());
      });
    };
  };
  constexpr size_t kPage = static_cast<size_t>(THttpClient::kPageMaxBytes);
  constexpr size_t kDownload = static_cast<size_t>(THttpClient::kDownloadMaxBytes);
  srv.Get("/page-limit", serve(kPage));
  srv.Get("/page-over", serve(kPage + 1));
  srv.Get("/download-limit", serve(kDownload));
  srv.Get("/download-over", serve(kDownload + 1));
  srv.Start();
  THttpClient page;
  EXPECT_EQ(static_cast<size_t>(page.GetBytes(srv.Url("/page-limit")).size()), kPage);
  EXPECT_EQ(FailureOfGet(page, srv.Url("/page-over")), THttpFailure::TooLarge);
  THttpClient download;
  // The limit belongs to the client, as the next line shows: the body that was too large for the
  // page client arrives here whole.
  download.SetMaxBodyBytes(THttpClient::kDownloadMaxBytes);
  EXPECT_EQ(static_cast<size_t>(download.GetBytes(srv.Url("/page-over")).size()), kPage + 1);
  EXPECT_EQ(static_cast<size_t>(download.GetBytes(srv.Url("/download-limit")).size()), kDownload);
  EXPECT_THROW(download.GetBytes(srv.Url("/download-over")), THttpError);
}

TEST_F(HttpClientTest, DisconnectOpensNewConnection) {
  srv.Get("/page", [](const Request&, Response& res) { res.set_content("ok", "text/plain"); });
  srv.Start();
  THttpClient http;
  http.Get(srv.Url("/page"));
  http.Get(srv.Url("/page"));
  http.Disconnect();
  http.Get(srv.Url("/page"));
  const auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].remotePort, reqs[1].remotePort);  // kept alive
  EXPECT_NE(reqs[1].remotePort, reqs[2].remotePort);
}

TEST_F(HttpClientTest, AbortEndsHangingTransfer) {
  srv.Get("/hang", [this](const Request&, Response& res) {
    srv.HangUntilReleased();
    res.set_content("late", "text/plain");
  });
  srv.Get("/page", [](const Request&, Response& res) { res.set_content("ok", "text/plain"); });
  srv.Start();
  std::atomic<bool> abort{false};
  THttpClient http(&abort);

  std::chrono::steady_clock::time_point raised;
  std::thread stopper([&] {
    // The result is not checked: the flag goes up even if the request never arrived, so Get is not
    // left without a stop.
    WaitUntil([this] { return srv.RequestCount("/hang") > 0; }, 10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the request hangs a while before the stop
    raised = std::chrono::steady_clock::now();
    abort = true;
  });
  EXPECT_EQ(FailureOfGet(http, srv.Url("/hang")), THttpFailure::Stopped);
  const auto ended = std::chrono::steady_clock::now();
  // Must come before raised is read, as join is what orders the other thread's write before this
  // thread's read.
  stopper.join();
  // Behaviour, not speed: the transfer ended because of the flag, not the server's 10 s.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - raised).count(), 1000);

  // While the flag stands every request ends; lowered, the client works again.
  EXPECT_THROW(http.Get(srv.Url("/page")), THttpError);
  abort = false;
  http.Disconnect();
  EXPECT_EQ(http.Get(srv.Url("/page")), QStringLiteral("ok"));
  srv.ReleaseHangs();
}

}  // namespace

// ---- a name lookup that never gets an answer
//
// The test program runs itself again inside new user, network and mount namespaces (the
// unshare tool), where /etc/resolv.conf is replaced by one naming 127.0.0.1 and a UDP socket
// there reads the queries and never answers. Where namespaces are not allowed it is skipped.

namespace {
#ifndef Q_OS_WIN
namespace silent_dns {

// Marks the inner run. Only its presence is tested; the value does not matter.
constexpr const char* kStagedVariable = "QORV_SILENT_NAME_SERVER";

bool LoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  return ok;
}

// Inside the namespaces: the name server, the resolver configuration, the lookup and the stop.
void RunStaged() {
  // A failed ASSERT returns from this function only, which is why it returns void; gtest still
  // records the failure and the inner process exits with a non-zero code.
  ASSERT_TRUE(LoopbackUp());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString conf = dir.filePath(QStringLiteral("resolv.conf"));
  {
    // The inner block closes the file, so its content is written out before the mount.
    QFile f(conf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // One attempt of 30 s: a client that waited for the resolver would overrun the 2 s limits
    // below by far.
    f.write("nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
  }
  // The bind mount covers the real file inside this mount namespace only, so the host's resolver
  // settings stay untouched.
  ASSERT_EQ(::mount(conf.toLocal8Bit().constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);

  // The socket is bound but never answers. With nobody on the port the system would report it
  // unreachable and the lookup would fail at once instead of hanging.
  const int dns = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(dns, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port 53 is normally reserved for privileged processes; being mapped to root in the namespaces
  // allows the bind.
  a.sin_port = htons(53);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(dns, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);

  std::atomic<bool> abort{false};
  std::atomic<bool> queried{false};
  std::chrono::steady_clock::time_point raised;
  std::thread stopper([&] {
    // The stop comes once the lookup is under way: a query has reached the silent server.
    pollfd p{dns, POLLIN, 0};
    // recv runs only when poll reports a query, so it does not hold the thread up. Without a query
    // in 10 s the flag is raised all the same, and queried stays false and fails its check.
    if (::poll(&p, 1, 10000) == 1) {
      char buf[512];
      queried = ::recv(dns, buf, sizeof buf, 0) > 0;
    }
    raised = std::chrono::steady_clock::now();
    abort = true;
  });
  std::optional<THttpFailure> failure;
  std::chrono::steady_clock::time_point ended;
  {
    // The scope also times the client's destructor, where a wait for the lookup would show as
    // well.
    THttpClient http(&abort);
    failure = FailureOfGet(http, QStringLiteral("http://lookup-never-answered.example/"));
    ended = std::chrono::steady_clock::now();
    http.Disconnect();
  }  // the client is freed as well
  const auto freed = std::chrono::steady_clock::now();
  // Before the socket the thread polls is closed, and before raised is read.
  stopper.join();
  ::close(dns);
  EXPECT_TRUE(queried);
  EXPECT_EQ(failure, THttpFailure::Stopped);
  // Behaviour, not speed: the resolver waits 30 s for an answer; the stop did not.
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  EXPECT_LT(duration_cast<milliseconds>(ended - raised).count(), 2000);
  EXPECT_LT(duration_cast<milliseconds>(freed - raised).count(), 2000);
  std::printf("stop to end of request: %lld ms, to client freed: %lld ms\n",
              static_cast<long long>(duration_cast<milliseconds>(ended - raised).count()),
              static_cast<long long>(duration_cast<milliseconds>(freed - raised).count()));
}

}  // namespace silent_dns
#endif

TEST(HungLookupTest, StopDoesNotWaitForTheNameLookup) {
#ifdef Q_OS_WIN
  GTEST_SKIP() << "a name server that never answers needs Linux namespaces (a resolver configuration of the "
                  "test's own); Windows asks its DNS client service, which a test cannot redirect";
#else
  // The same test runs twice: the outer run starts the program again, the inner one finds the
  // variable and does the work. Without this branch each run would start another.
  if (qEnvironmentVariableIsSet(silent_dns::kStagedVariable)) {
    silent_dns::RunStaged();
    return;
  }
  const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
  if (unshare.isEmpty()) GTEST_SKIP() << "no unshare tool";
  // Mapping to root in a user namespace gives the inner run the rights to mount and to bind port
  // 53 without real root; the other two keep its network and mounts apart from the host's.
  const QStringList spaces{QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--net"),
                           QStringLiteral("--mount")};
  // Tries the namespaces with a command that does nothing, so a system that forbids them leads to
  // a skip and not to a failure.
  if (QProcess::execute(unshare, spaces + QStringList{QStringLiteral("true")}) != 0)
    GTEST_SKIP() << "user, network and mount namespaces are not allowed here";

  QProcess inner;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(silent_dns::kStagedVariable), QStringLiteral("1"));
  inner.setProcessEnvironment(env);
  inner.setProcessChannelMode(QProcess::MergedChannels);
  // The filter limits the inner program to this test, which the count of 1 below relies on.
  inner.start(unshare, spaces + QStringList{QCoreApplication::applicationFilePath(),
                                            QStringLiteral("--gtest_filter=HungLookupTest.*")});
  // Longer than the 10 s wait for a query and the 30 s resolver timeout together, so a slow stop
  // is reported by the inner checks and not by this limit.
  ASSERT_TRUE(WaitForProcessEnd(inner, 90000));
  const QString out = QString::fromLocal8Bit(inner.readAll());
  EXPECT_EQ(inner.exitStatus(), QProcess::NormalExit) << out.toStdString();
  EXPECT_EQ(inner.exitCode(), 0) << out.toStdString();
  // An exit code of 0 is also what a skipped or unmatched test gives, so the summary line must
  // show that one test really passed.
  EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
  std::printf("%s", out.toLocal8Bit().constData());
#endif
}

}  // namespace

/*
 * Checks how response bodies become text and how THttpClient behaves against a real server on this
 * machine. The decoding cases need no server: each table row gives bytes and a content type to
 * DecodeBody and compares the text. The client tests register handlers on the fixture's server,
 * start it, and then judge the client by the text it returns, the THttpError it throws, or the
 * requests the server recorded. The abort test also shares an atomic flag and a time stamp with a
 * second thread, which it joins before reading the time.
 */
#include "collect/PageFetch.h"
#include "common/TestServer.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

namespace {

using httplib::Request;
using httplib::Response;

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// ASCII markup keeps its bytes, while each Chinese character shrinks from three UTF-8 bytes to
// two: 深圳 takes four bytes instead of six.
std::string Gbk(const char* utf8) {
  QStringEncoder enc("GBK");
  const QByteArray b = enc.encode(QString::fromUtf8(utf8));
  return b.toStdString();
}

// ---- decoding

struct TDecodeCase {
  // Used as the suffix of the test name, so it must be unique in the table and hold letters,
  // digits or underscores only.
  const char* name;
  std::string body;
  const char* contentType;
  const char* expected;
};

class DecodeBodyTest : public ::testing::TestWithParam<TDecodeCase> {};

TEST_P(DecodeBodyTest, UsesDeclaredCharset) {
  const TDecodeCase& c = GetParam();
  EXPECT_EQ(DecodeBody(QByteArray::fromStdString(c.body), c.contentType), U(c.expected));
}

const char* const kCity = "深圳二手房";

// The rows fix the order of precedence: a charset in the header beats a meta tag, a meta tag or
// XML declaration decides when the header names none, and a body with no charset or an unknown one
// is read as UTF-8. Declarations stay in the decoded text, but a byte order mark does not. In the
// UTF-16 row F1 6D is U+6DF1 (深) and 33 57 is U+5733 (圳), low byte first.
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
        TDecodeCase{"MetaHttpEquiv",
                    Gbk("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\" />深圳"), "",
                    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\" />深圳"},
        TDecodeCase{"XmlDeclaration", Gbk("<?xml version=\"1.0\" encoding=\"GB2312\"?><c>深圳</c>"), "text/xml",
                    "<?xml version=\"1.0\" encoding=\"GB2312\"?><c>深圳</c>"},
        TDecodeCase{"XmlDeclarationSingleQuotes", Gbk("<?xml version='1.0' encoding='gbk'?><c>深圳</c>"), "",
                    "<?xml version='1.0' encoding='gbk'?><c>深圳</c>"},
        TDecodeCase{"NoDeclarationIsUtf8", "<html>深圳二手房</html>", "text/html", "<html>深圳二手房</html>"},
        TDecodeCase{"Utf8Bom", "\xEF\xBB\xBF深圳", "", "深圳"},
        TDecodeCase{"Utf16LeBom", std::string("\xFF\xFE\xF1\x6D\x33\x57", 6), "", "深圳"},
        TDecodeCase{"UnknownCharsetFallsBack", "深圳", "text/html; charset=x-no-such", "深圳"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeBodyExtraTest, MetaPastFirst4KIsNotRead) {
  // The tag starts at byte 5000, past 4096, so its charset must not count although the bytes after
  // it really are GBK.
  const std::string body = std::string(5000, ' ') + "<meta charset=gbk>" + Gbk("深圳");
  const QString text = DecodeBody(QByteArray::fromStdString(body), "text/html");
  EXPECT_FALSE(text.contains(U("深圳")));  // read as UTF-8, the GBK bytes do not form the city
  EXPECT_EQ(text.left(5000), QString(5000, QLatin1Char(' ')));
}

// ---- the client against a loopback server

class HttpClientTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for every test, so handlers and recorded requests never carry over
  // from one test to the next.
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
  // Only the end is compared because the decoded text still starts with the declaration.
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
  // Fatal, because the checks after the loop index up to reqs[2].
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& r : reqs) {
    std::set<std::string> names;
    for (const auto& [k, v] : r.headers) names.insert(k);
    // Cookie is taken out because only some requests carry it; its presence is checked by position
    // after the loop.
    names.erase("Cookie");
    EXPECT_EQ(names, (std::set<std::string>{"Host", "User-Agent"})) << r.path;
    EXPECT_EQ(r.headers.find("User-Agent")->second,
              "Mozilla/5.0 (Windows NT 6.1; rv:2.0) Gecko/20100101 Firefox/4.0");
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
    // A request without the header gives an empty value, so a bare "cookie=" means no cookie was
    // sent.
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
  // The cookie was set by /old and is echoed by /new, so it was stored and sent while the
  // redirects were still being followed.
  EXPECT_EQ(http.Get(srv.Url("/old")), QStringLiteral("new page city=sz"));
}

TEST_F(HttpClientTest, RedirectLoopFailsAfterFifteen) {
  srv.Get("/loop", [](const Request&, Response& res) { res.set_redirect("/loop"); });
  srv.Start();
  THttpClient http;
  EXPECT_THROW(http.Get(srv.Url("/loop")), THttpError);
  EXPECT_EQ(srv.RequestCount("/loop"), 16);  // the first request and 15 redirects followed
}

TEST_F(HttpClientTest, ErrorStatusesAndFailuresThrow) {
  srv.Get(R"(/status/(\d+))", [](const Request& req, Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("error page", "text/html");
  });
  srv.Get("/to-missing", [](const Request&, Response& res) { res.set_redirect("/status/404"); });
  // The scheme check has to cover redirect targets too, not just the address passed in.
  srv.Get("/to-file", [](const Request&, Response& res) { res.set_redirect("file:///etc/hostname"); });
  srv.Start();
  THttpClient http;
  for (const char* path : {"/status/404", "/status/500", "/status/403", "/to-missing", "/to-file"})
    EXPECT_THROW(http.Get(srv.Url(path)), THttpError) << path;
  // Same handler and body as the failing status paths, so the status alone made those throw; the
  // client also still works after the failures.
  EXPECT_EQ(http.Get(srv.Url("/status/200")), QStringLiteral("error page"));
  // Schemes other than http(s) are refused.
  EXPECT_THROW(http.Get(QStringLiteral("file:///etc/hostname")), THttpError);
  EXPECT_THROW(http.GetBytes(QStringLiteral("ftp://127.0.0.1/")), THttpError);
}

TEST_F(HttpClientTest, RefusedConnectionThrows) {
  int port = 0;
  {
    TTestServer gone;  // a port that was free a moment ago and has nobody listening now
    port = gone.Port();
  }
  THttpClient http;
  EXPECT_THROW(http.Get(QStringLiteral("http://127.0.0.1:%1/").arg(port)), THttpError);
}

TEST_F(HttpClientTest, BodyOver64MBFails) {
  // 67108864 bytes: a body of exactly this size must arrive and one byte more must fail.
  constexpr size_t kLimit = 64u * 1024 * 1024;
  auto serve = [](size_t total) {
    return [total](const Request&, Response& res) {
      res.set_content_provider(total, "application/octet-stream",
                               [](size_t, size_t length, httplib::DataSink& sink) {
                                 // httplib calls again with the length still to send, so pieces of
                                 // at most 1 MiB keep the server from building the whole body: the
                                 // larger one needs 64 full pieces and a last one of 1 byte.
                                 const std::string chunk(std::min<size_t>(length, 1 << 20), 'a');
                                 return sink.write(chunk.data(), chunk.size());
                               });
    };
  };
  srv.Get("/limit", serve(kLimit));
  srv.Get("/over", serve(kLimit + 1));
  srv.Start();
  THttpClient http;
  EXPECT_EQ(static_cast<size_t>(http.GetBytes(srv.Url("/limit")).size()), kLimit);
  EXPECT_THROW(http.GetBytes(srv.Url("/over")), THttpError);
}

TEST_F(HttpClientTest, DisconnectOpensNewConnection) {
  srv.Get("/page", [](const Request&, Response& res) { res.set_content("ok", "text/plain"); });
  srv.Start();
  THttpClient http;
  http.Get(srv.Url("/page"));
  http.Get(srv.Url("/page"));
  http.Disconnect();
  http.Get(srv.Url("/page"));
  // The client's port tells connections apart: equal ports mean the same connection was used
  // again.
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
  // Declared before the client, which is given a pointer to it, so the flag outlives the client.
  std::atomic<bool> abort{false};
  THttpClient http(&abort);

  // Written by the other thread without a lock; join orders that write before the read below.
  std::chrono::steady_clock::time_point raised;
  std::thread stopper([&] {
    while (srv.RequestCount("/hang") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Taken just before the flag is set, so the measured span covers the client's whole reaction.
    raised = std::chrono::steady_clock::now();
    abort = true;
  });
  EXPECT_THROW(http.Get(srv.Url("/hang")), THttpError);
  const auto ended = std::chrono::steady_clock::now();
  stopper.join();
  // Behaviour, not speed: the transfer ended because of the flag, not the server's 10 s.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - raised).count(), 1000);

  // While the flag stands every request ends; lowered, the client works again.
  EXPECT_THROW(http.Get(srv.Url("/page")), THttpError);
  abort = false;
  http.Disconnect();
  EXPECT_EQ(http.Get(srv.Url("/page")), QStringLiteral("ok"));
  // Lets the handler waiting in /hang go instead of leaving it to its own time limit.
  srv.ReleaseHangs();
}

}  // namespace

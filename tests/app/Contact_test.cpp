/*
 * Checks how a contact reply is split into fields, how the request and chat addresses are built,
 * and how the contact window behaves around a fetch. The window tests run against a local HTTP
 * server that picks its answer by the "user" value of the request, so a test chooses a scenario
 * through the agent code it opens the window with. A test opens the window, waits until the thread
 * keeper holds no more fetches while events run, and then reads the labels. The server's handlers
 * run beside the test thread, so what they share is guarded by a mutex or is atomic.
 */
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTextDocument>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/ContactReply.h"
#include "app/frmabout.h"
#include "collect/PageFetch.h"
#include "common/DemoSiteProcess.h"
#include "common/TestServer.h"
#include "support/WorkerThread.h"

// Failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Reads up to the first NUL, so a text with a NUL inside has to be joined from pieces.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// ---- splitting a reply ------------------------------------------------------------------

// A reply is delimited text (delimiter "|", quote '"', blanks separating too). Each row
// is one rule of that reading.
struct SplitCase {
  // Printed when the row fails, so it should name the rule and not the input.
  const char* why;
  QString reply;
  QStringList fields;
};

// Some literals are broken in two after a \x escape: a hex escape takes every hex digit that
// follows, so "\x01c" would be one character and not \x01 followed by "c".
std::vector<SplitCase> SplitCases() {
  // Added as a QChar because U() would cut the text at a NUL written inside the literal.
  const QString nul(QChar(u'\0'));
  return {
      {"nothing: no field", U(""), {}},
      {"only blanks: no field", U(" \t\r\n "), {}},
      {"five plain fields", U("a|b|c|d|e"), {"a", "b", "c", "d", "e"}},
      {"Chinese text", U("联系|人"), {U("联系"), U("人")}},
      {"leading blanks and control characters are skipped",
       U("  \t\r\n\x01\x1f"
         "a|b"),
       {"a", "b"}},
      {"an empty field between two |", U("a||b"), {"a", "", "b"}},
      {"several empty fields", U("|||"), {"", "", "", ""}},
      {"a leading | gives an empty first field", U("|a"), {"", "a"}},
      {"a | at the very end adds an empty last field", U("a|"), {"a", ""}},
      {"a lone |: two empty fields", U("|"), {"", ""}},
      {"a | followed only by blanks adds none", U("a| "), {"a"}},
      {"a blank before the last | still lets it add one", U("a |"), {"a", ""}},
      {"a blank separates like |", U("a b"), {"a", "b"}},
      {"several blanks are one separator", U("a   b"), {"a", "b"}},
      {"a blank next to | is the same separator", U("a | b"), {"a", "b"}},
      {"blanks on both sides of | too", U("a  |  b"), {"a", "b"}},
      {"blank, |, blank, | : one empty field between", U("a | | b"), {"a", "", "b"}},
      {"a control character separates",
       U("a\tb\x01"
         "c"),
       {"a", "b", "c"}},
      {"trailing line end is dropped", U("a|b\r\n"), {"a", "b"}},
      {"DEL and the ideographic space are field text",
       U("a\x7f"
         "b|c\u3000d"),
       {U("a\x7f"
          "b"),
        U("c\u3000d")}},
      {"a quoted field keeps blanks and |", U("\"a b|c\"|d"), {"a b|c", "d"}},
      {"a doubled quote is one quote", U("\"a\"\"b\"|c"), {"a\"b", "c"}},
      {"only a doubled quote", U("\"\"\"\""), {"\""}},
      {"an empty quoted field", U("\"\"|x"), {"", "x"}},
      {"quoted after blank separators", U("  \"x y\"  \"z\""), {"x y", "z"}},
      {"text right after a closing quote is the next field", U("\"ab\"cd|e"), {"ab", "cd", "e"}},
      {"a quote inside an unquoted field is text", U("ab\"cd\"|e"), {"ab\"cd\"", "e"}},
      {"our choice: an unclosed quote takes the rest", U("x|\"ab c"), {"x", "ab c"}},
      {"the text ends at a NUL", U("a|b") + nul + U("c|d"), {"a", "b"}},
      {"a NUL right after a | is the very end", U("a|") + nul + U("b"), {"a", ""}},
      {"a blank in the company name shifts the fields after it",
       U("0755-1234|80012|示例 工作室|张三|A01"),
       {U("0755-1234"), U("80012"), U("示例"), U("工作室"), U("张三"), U("A01")}},
      {"a quoted company name with a blank stays one field",
       U("0755-1234|80012|\"示例 工作室\"|张三|A01"),
       {U("0755-1234"), U("80012"), U("示例 工作室"), U("张三"), U("A01")}},
      {"an empty QQ field counts",
       U("0755-1234||示例|张三|A01"),
       {U("0755-1234"), U(""), U("示例"), U("张三"), U("A01")}},
  };
}

// The rows use EXPECT, so one failing rule does not hide the others. The fields are joined with
// "¦" in the message because a quoted field may itself hold "|".
TEST(ContactReply, SplitsAsDelimitedText) {
  for (const SplitCase& c : SplitCases()) {
    EXPECT_EQ(SplitContactReply(c.reply), c.fields) << c.why << ": [" << c.reply.toStdString() << "] gave ["
                                                    << SplitContactReply(c.reply).join(U("¦")).toStdString() << "]";
  }
}

// The number goes into the address as it stands, so anything but ASCII digits has to give an empty
// link: "123&menu=no" would otherwise add a parameter of its own.
TEST(ContactReply, QqChatLinkOnlyForANumberOfAsciiDigits) {
  const QString q = U("http://wpa.qq.com/");
  EXPECT_EQ(QqChatLink(q, U("80012345")), U("http://wpa.qq.com/msgrd?v=3&uin=80012345&site=qq&menu=yes"));
  EXPECT_EQ(QqChatLink(q, U("0")), U("http://wpa.qq.com/msgrd?v=3&uin=0&site=qq&menu=yes"));
  // The full-width "１２３" are digits to Unicode, so a check that asks only for a digit character
  // would let them through; "%31" is an encoded "1".
  for (const char* bad : {"", " 123", "123 ", "12a45", "123&menu=no", "１２３", "-5", "12.5", "123#x", "%31"})
    EXPECT_TRUE(QqChatLink(q, U(bad)).isEmpty()) << bad;
  EXPECT_TRUE(QqChatLink(QString(), U("123")).isEmpty()) << "no chat-link service";
}

// An empty code becomes "adm". In the last code the "+" must turn into %2B, since a server may
// read a bare "+" as a blank, and "中" becomes its three UTF-8 bytes.
TEST(ContactReply, RequestAddressAsksForAdmWithoutAnAgentCode) {
  const QString base = U("http://svc.example/");
  EXPECT_EQ(ContactRequestUrl(base, QString()), U("http://svc.example/http.aspx?action=contact&user=adm"));
  EXPECT_EQ(ContactRequestUrl(base, U("A01")), U("http://svc.example/http.aspx?action=contact&user=A01"));
  // The code is one query value, whatever it holds.
  EXPECT_EQ(ContactRequestUrl(base, U("a&b=c d+中#")),
            U("http://svc.example/http.aspx?action=contact&user=a%26b%3Dc%20d%2B%E4%B8%AD%23"));
  EXPECT_TRUE(ContactRequestUrl(QString(), U("A01")).isEmpty()) << "no service: no request";
}

// ---- the window ---------------------------------------------------------------------------

// Collects the addresses the desktop would have opened.
class TUrlCatcher : public QObject {
  Q_OBJECT
 public slots:
  // QDesktopServices calls this by its name through the meta-object, so it must stay a slot named
  // Open that takes a QUrl.
  void Open(const QUrl& url) { urls << url; }

 public:
  QList<QUrl> urls;
};

// Compared with the label as a whole, so it has to match the window's own text to the last
// character.
const QString kLoading = U("正在加载信息，请稍后...");
const QString kQqLink = U("http://wpa.qq.com/");

// Gives each test its own server, thread keeper and service addresses. The switches below
// (delayMs, hang, reply) shape the answers, and users, actions and answered record what the server
// saw.
class ContactWindowTest : public ::testing::Test {
 protected:
  // The keeper is made before any window can start a fetch, and the routes are set before the
  // server starts.
  void SetUp() override {
    keeper = std::make_unique<TThreadKeeper>();
    // Runs on a thread of the server, not on the test's. Agent codes without a branch of their own
    // get the ordinary five-field reply.
    srv.Get("/http.aspx", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string user = req.get_param_value("user");
      {
        // Held only while recording, in a block of its own: a test can then see through Users()
        // that a request has arrived while its answer is still delayed, and the last branch can
        // take the same non-recursive mutex again.
        std::lock_guard<std::mutex> g(lock);
        users.push_back(user);
        actions.push_back(req.get_param_value("action"));
      }
      // Both switches are read once per request, so a test has to set them before it opens the
      // window.
      if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
      if (hang) srv.HangUntilReleased(20000);
      // One field short of the five that fill the window.
      if (user == "four") {
        res.set_content("0755-1|800|示例|张三", "text/plain; charset=utf-8");
      } else if (user == "empty") {
        res.set_content("", "text/plain; charset=utf-8");
      } else if (user == "blanks") {
        res.set_content(" \r\n", "text/plain; charset=utf-8");
      } else if (user == "missing") {
        // The body here and under 500 would fill the window, so only the status can make the fetch
        // count as failed.
        res.status = 404;
        res.set_content("0755-1|800|示例|张三|missing", "text/plain; charset=utf-8");
      } else if (user == "failing") {
        res.status = 500;
        res.set_content("0755-1|800|示例|张三|failing", "text/plain; charset=utf-8");
      } else if (user == "moved") {
        // The target serves a usable reply, so a client that followed the redirect would fill the
        // labels and be noticed.
        res.set_redirect("/moved.txt", 302);
      } else if (user == "movedbody") {
        // A redirect whose body looks like a reply: still no reply.
        res.status = 302;
        res.set_header("Location", "/moved.txt");
        res.set_content("0755-1|800|示例|张三|movedbody", "text/plain; charset=utf-8");
      } else if (user == "nonauthoritative") {
        res.status = 203;  // 2xx: a reply
        res.set_content("0755-3|803|示例|二〇三|A03", "text/plain; charset=utf-8");
      } else if (user == "gbk") {
        // 测试先生 in GBK: the reply is read by the charset it declares.
        res.set_content(std::string("0755-2|801|GBK|\xb2\xe2\xca\xd4\xcf\xc8\xc9\xfa|gbk"), "text/plain; charset=gbk");
      } else {
        // The default reply returns the agent code as its fifth field; a text set with SetReply
        // replaces the whole of it.
        std::lock_guard<std::mutex> g(lock);
        res.set_content(reply.empty() ? "0755-26880000|80012345|示例工作室|测试先生|" + user : reply,
                        "text/plain; charset=utf-8");
      }
      // Counted before the handler returns, so a test that sees the new count cannot yet assume
      // that the client has received the answer.
      ++answered;
    });
    srv.Get("/moved.txt", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("0755-1|800|示例|张三|moved", "text/plain; charset=utf-8");
    });
    srv.Start();
    // The service base comes first, then the chat-link base.
    svc = {srv.Url("/"), kQqLink};
  }
  // Hanging handlers are let go first, then the window goes while the keeper still exists, and the
  // keeper goes last.
  void TearDown() override {
    srv.ReleaseHangs();
    DestroyContactWindow();
    keeper.reset();
  }

  // Every fetch has ended (and whatever it filled is filled).
  bool FetchesDone(int ms = 10000) {
    // qWaitFor runs the event loop between its checks, which is what delivers a filling queued for
    // the window's thread. A plain sleep would leave the labels unfilled.
    return QTest::qWaitFor([this] { return keeper->Count() == 0; }, ms);
  }
  // Returns a copy, so the caller can look at it while handlers go on recording.
  std::vector<std::string> Users() {
    std::lock_guard<std::mutex> g(lock);
    return users;
  }
  // An empty text brings the default reply back. Agent codes with a branch of their own, such as
  // "four" or "gbk", ignore it.
  void SetReply(const std::string& r) {
    std::lock_guard<std::mutex> g(lock);
    reply = r;
  }
  // isVisibleTo asks whether a label would show if the window did, so this also works on a window
  // that is still hidden. An unfilled QQ label has an ASCII colon, a filled one the full-width
  // "：".
  static void ExpectLoading(const Tfmabout* w) {
    EXPECT_EQ(w->lblname->text(), kLoading);
    EXPECT_TRUE(w->lblname->isVisibleTo(w));
    EXPECT_FALSE(w->lblcom->isVisibleTo(w));
    EXPECT_FALSE(w->lblmob->isVisibleTo(w));
    EXPECT_FALSE(w->lblqq->isVisibleTo(w));
    EXPECT_EQ(w->lblcom->text(), U("公司名："));
    EXPECT_EQ(w->lblmob->text(), U("联系电话："));
    EXPECT_EQ(w->lblqq->text(), U("QQ:"));
    EXPECT_TRUE(w->lblqq->toolTip().isEmpty());
  }

  // The state after a failed first fetch: the name label carries the message and the retry button
  // appears, while the other three labels stay hidden.
  static void ExpectGivenUp(const Tfmabout* w) {
    EXPECT_EQ(w->lblname->text(), U("无法连接服务，请稍后再试"));
    EXPECT_TRUE(w->lblname->isVisibleTo(w));
    EXPECT_TRUE(w->btnretry->isVisibleTo(w));
    EXPECT_EQ(w->btnretry->text(), U("重试"));
    EXPECT_FALSE(w->lblcom->isVisibleTo(w));
    EXPECT_FALSE(w->lblmob->isVisibleTo(w));
    EXPECT_FALSE(w->lblqq->isVisibleTo(w));
  }

  TTestServer srv;
  std::unique_ptr<TThreadKeeper> keeper;
  TContactService svc;
  // Guards users, actions and reply, which handlers and the test thread both touch.
  std::mutex lock;
  std::vector<std::string> users, actions;
  std::string reply;
  // Atomic because the test thread sets it while handlers read it.
  std::atomic<int> delayMs{0};
  std::atomic<bool> hang{false};
  std::atomic<int> answered{0};
};

TEST_F(ContactWindowTest, IsCreatedHiddenWithTheLoadingTextOnly) {
  Tfmabout* w = CreateContactWindow(svc);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(ContactWindow(), w);
  EXPECT_EQ(CreateContactWindow(svc), w) << "one window at a time";
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->parentWidget(), nullptr);
  EXPECT_EQ(w->windowTitle(), U("联系我们"));
  EXPECT_EQ(w->size(), QSize(361, 190));
  EXPECT_EQ(w->font().family(), U("Tahoma"));
  EXPECT_EQ(w->font().pixelSize(), 11);
  EXPECT_TRUE(w->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_EQ(w->Button1->text(), U("关  闭"));
  for (const QLabel* l : {w->lblcom, w->lblname, w->lblmob, w->lblqq}) EXPECT_EQ(l->parentWidget(), w->Panel1);
  EXPECT_EQ(w->lblqq->palette().color(QPalette::WindowText), QColor(Qt::blue));
  EXPECT_EQ(w->lblqq->cursor().shape(), Qt::PointingHandCursor);
  ExpectLoading(w);
  // One under the other.
  EXPECT_LT(w->lblcom->y(), w->lblname->y());
  EXPECT_LT(w->lblname->y(), w->lblmob->y());
  EXPECT_LT(w->lblmob->y(), w->lblqq->y());
  EXPECT_EQ(keeper->Count(), 0) << "creating does not fetch";
}

// Runs against the separate demo site program instead of the fixture's server, and is skipped
// where that program has not been built.
TEST_F(ContactWindowTest, FillsAndShowsAllLabelsFromTheDemoSite) {
  if (!QFileInfo::exists(TDemoSiteProcess::Binary())) GTEST_SKIP() << "qorv-demo-site is not built";
  TDemoSiteProcess site({});
  ASSERT_FALSE(site.Url().isEmpty()) << "the demo site did not report its address";
  Tfmabout* w = ShowContactWindow(U("XYZ"), {site.Url(), kQqLink});
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  // The phone label is hidden both while loading and after giving up, so its appearance means that
  // a reply was filled in.
  ASSERT_TRUE(QTest::qWaitFor([w] { return w->lblmob->isVisible(); }, 10000));
  EXPECT_EQ(w->lblcom->text(), U("公司名：示例软件工作室"));
  EXPECT_EQ(w->lblname->text(), U("联系人：测试先生"));
  EXPECT_EQ(w->lblmob->text(), U("联系电话：0755-26880000"));
  EXPECT_EQ(w->lblqq->text(), U("QQ：80012345 (点击交谈)"));
  EXPECT_EQ(w->lblqq->toolTip(), U("80012345"));
  for (const QLabel* l : {w->lblcom, w->lblname, w->lblmob, w->lblqq}) EXPECT_TRUE(l->isVisible());
  EXPECT_TRUE(FetchesDone());

  // The demo's reply: five fields, the agent code as field 4 (quoted when it must be).
  THttpClient http;
  EXPECT_EQ(SplitContactReply(http.Get(ContactRequestUrl(site.Url(), U("XYZ")))),
            (QStringList{U("0755-26880000"), U("80012345"), U("示例软件工作室"), U("测试先生"), U("XYZ")}));
  // value(4) gives an empty text when the field is missing, so a short reply shows up as a failed
  // comparison and not as an index out of range.
  EXPECT_EQ(SplitContactReply(http.Get(ContactRequestUrl(site.Url(), QString()))).value(4), U("adm"));
  // Blank, quote and "|" all have a meaning in a reply, so the code has to travel as "a ""b""|c"
  // in quotes to come back as one field.
  EXPECT_EQ(SplitContactReply(http.Get(ContactRequestUrl(site.Url(), U("a \"b\"|c")))).value(4), U("a \"b\"|c"));
  EXPECT_THROW(http.Get(site.Url() + U("http.aspx?action=other&user=XYZ")), THttpError);
}

// The second window is opened only after the first fetch has ended, which settles the order of the
// recorded requests.
TEST_F(ContactWindowTest, AsksForAdmWithoutAnAgentCodeAndSendsTheCodeAsOneValue) {
  ShowContactWindow(QString(), svc);
  ASSERT_TRUE(FetchesDone());
  ShowContactWindow(U("a&b=c d+中"), svc);
  ASSERT_TRUE(FetchesDone());
  const auto u = Users();
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0], "adm");
  EXPECT_EQ(u[1], "a&b=c d+中");
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(actions, (std::vector<std::string>{"contact", "contact"}));
}

// The four characters are sent as eight GBK bytes, which would not give this name if they were
// read as UTF-8.
TEST_F(ContactWindowTest, FillsByTheDeclaredCharset) {
  Tfmabout* w = ShowContactWindow(U("gbk"), svc);
  ASSERT_TRUE(FetchesDone());
  EXPECT_EQ(w->lblname->text(), U("联系人：测试先生"));
}

// A fetch that brings no usable reply is given up at once: the window says the service
// cannot be reached and offers 重试. (It used to keep the loading text for good.)
TEST_F(ContactWindowTest, NoUsableReplySaysTheServiceCannotBeReached) {
  // Four fields; an empty reply; blanks only; 404 and 500 (with a usable body); a
  // redirect (not followed); no service at all; nothing listening.
  QTcpServer closed;
  // Listening and closing again yields a port number that was free a moment ago, so a connection
  // to it should find nobody there.
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const QString deadBase = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
  closed.close();
  struct Case {
    const char* agent;
    QString base;
  };
  // Nine cases, of which the first seven reach the server; the two "nobody" cases have no address
  // or a dead one.
  for (const Case& c :
       {Case{"four", svc.servicebase}, Case{"empty", svc.servicebase}, Case{"blanks", svc.servicebase},
        Case{"missing", svc.servicebase}, Case{"failing", svc.servicebase}, Case{"moved", svc.servicebase},
        Case{"movedbody", svc.servicebase}, Case{"nobody", QString()}, Case{"nobody", deadBase}}) {
    SCOPED_TRACE(std::string(c.agent) + " at " + c.base.toStdString());
    Tfmabout* w = ShowContactWindow(U(c.agent), {c.base, kQqLink});
    ASSERT_TRUE(FetchesDone());
    // The fetch can be gone from the keeper a little before the window has reacted, so the button
    // gets some time of its own.
    ASSERT_TRUE(QTest::qWaitFor([w] { return w->btnretry->isVisible(); }, 2000));
    ExpectGivenUp(w);
    EXPECT_TRUE(w->isVisible());
    // The next case needs a fresh window, since labels and button keep their state in an open one.
    DestroyContactWindow();
  }
  EXPECT_EQ(srv.RequestCount("/moved.txt"), 0) << "redirects are not followed";
  // One request for each of the seven cases that have a live server.
  EXPECT_EQ(Users().size(), 7u) << "no request without a service address";
  // Any 2xx status is a reply.
  Tfmabout* w = ShowContactWindow(U("nonauthoritative"), svc);
  ASSERT_TRUE(FetchesDone());
  EXPECT_EQ(w->lblname->text(), U("联系人：二〇三"));
  EXPECT_FALSE(w->btnretry->isVisible());
}

// A service that does not answer is given up after the time-out (15 s; shortened here);
// 重试 asks again and fills the window; it can be closed at any time.
TEST_F(ContactWindowTest, AServiceThatDoesNotAnswerIsGivenUpAndRetried) {
  // Pins the real time-out, because the test itself runs with a shorter one.
  EXPECT_EQ(Tfmabout::kGiveUpMs, 15000);
  hang = true;
  Tfmabout* w = CreateContactWindow(svc);
  // Set on the hidden window before it is shown; ShowContactWindow then reuses that window and
  // with it the shortened time.
  w->GiveUpAfterMs = 400;
  QElapsedTimer t;
  t.start();
  ShowContactWindow(U("A01"), svc);
  EXPECT_EQ(w->lblname->text(), kLoading);
  EXPECT_FALSE(w->btnretry->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([w] { return w->btnretry->isVisible(); }, 5000));
  EXPECT_GE(t.elapsed(), 400);
  ExpectGivenUp(w);
  // The server is still holding the request here, so the fetch can only have ended by being
  // stopped, not by an answer.
  ASSERT_TRUE(FetchesDone(3000)) << "the fetch given up is stopped";

  // Cleared before the retry, or the second request would hang as well.
  hang = false;
  srv.ReleaseHangs();
  QTest::mouseClick(w->btnretry, Qt::LeftButton);
  EXPECT_EQ(w->lblname->text(), kLoading);
  EXPECT_FALSE(w->btnretry->isVisible());
  ASSERT_TRUE(FetchesDone());
  EXPECT_EQ(w->lblname->text(), U("联系人：测试先生"));
  EXPECT_FALSE(w->btnretry->isVisible());
  // The retry asks with the same agent code as the first try.
  EXPECT_EQ(Users(), (std::vector<std::string>{"A01", "A01"}));

  // Closed while a fetch hangs: at once.
  hang = true;
  Tfmabout* again = ShowContactWindow(U("A02"), svc);
  QPointer<Tfmabout> guard(again);
  // The third request has to reach the server first, so that the close really falls into a hanging
  // fetch.
  ASSERT_TRUE(QTest::qWaitFor([this] { return Users().size() == 3; }, 5000));
  QTest::mouseClick(again->Button1, Qt::LeftButton);
  EXPECT_EQ(ContactWindow(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&guard] { return guard.isNull(); }, 2000));
}

// The reply's text is shown as it stands: markup in it is neither rendered nor followed,
// in the labels and in the QQ label's hint.
TEST_F(ContactWindowTest, ReplyTextIsShownAsPlainText) {
  Tfmabout* w = CreateContactWindow(svc);
  // Without escaping, a tooltip would render this as a bold 800 and the user would not see the
  // field as it was sent.
  const QString qq = U("<b>800</b>");
  w->FillContactLabels(U("<i>0755</i>|") + qq + U("|<a>co</a>|<h1>x</h1>|A01"));
  for (const QLabel* l : {w->lblcom, w->lblname, w->lblmob, w->lblqq}) {
    EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
    EXPECT_TRUE(l->isVisibleTo(w));
  }
  EXPECT_EQ(w->lblname->text(), U("联系人：<h1>x</h1>"));
  // The hint, as a tooltip shows it, reads exactly as the field.
  const QString tip = w->lblqq->toolTip();
  // A tooltip has no fixed text format: Qt guesses from the text whether it is markup. The same
  // guess is repeated here, and the result has to read like the field itself.
  QTextDocument shown;
  if (Qt::mightBeRichText(tip))
    shown.setHtml(tip);
  else
    shown.setPlainText(tip);
  EXPECT_EQ(shown.toPlainText(), qq) << tip.toStdString();
  // A plain number stays the plain hint.
  w->FillContactLabels(U("0755-1|800|示例|张三|A01"));
  EXPECT_EQ(w->lblqq->toolTip(), U("800"));
}

// The reply's order is phone, QQ, company, contact name, agent code, which is not the order of the
// labels.
TEST_F(ContactWindowTest, FiveFieldsFillInTheirOrder) {
  Tfmabout* w = CreateContactWindow(svc);
  w->FillContactLabels(U("0755-1|800|示例|张三|A01"));
  EXPECT_EQ(w->lblcom->text(), U("公司名：示例"));
  EXPECT_EQ(w->lblname->text(), U("联系人：张三"));
  EXPECT_EQ(w->lblmob->text(), U("联系电话：0755-1"));
  EXPECT_EQ(w->lblqq->text(), U("QQ：800 (点击交谈)"));
  EXPECT_EQ(w->lblqq->toolTip(), U("800"));
  for (const QLabel* l : {w->lblcom, w->lblname, w->lblmob, w->lblqq}) EXPECT_TRUE(l->isVisibleTo(w));
}

TEST_F(ContactWindowTest, FourFieldsOrFewerChangeNothing) {
  Tfmabout* w = CreateContactWindow(svc);
  // Only "a|b|c|d|" gets through, as its final "|" adds an empty fifth field; the empty reply
  // after it must not undo the filling.
  for (const char* r : {"", "a", "a|b|c|d", "a b c d", "a|b|c|d|", ""}) w->FillContactLabels(U(r));
  // "a|b|c|d|" has five fields (the last one empty) and does fill.
  EXPECT_EQ(w->lblname->text(), U("联系人：d"));
  // A filled window keeps its labels, so the second half needs a new one.
  DestroyContactWindow();
  w = CreateContactWindow(svc);
  // In the last text a blank follows the final "|", so no empty field is added and it stays at
  // four.
  for (const char* r : {"", "a", "a|b|c|d", "a b c d", " a | b | c | d | "}) w->FillContactLabels(U(r));
  ExpectLoading(w);
}

TEST_F(ContactWindowTest, EmptyQqOrCompanyLeavesThatLabelHidden) {
  Tfmabout* w = CreateContactWindow(svc);
  // The empty QQ still counts as a field, so the company and name after it keep their places.
  w->FillContactLabels(U("0755-1||示例|张三|A01"));
  EXPECT_FALSE(w->lblqq->isVisibleTo(w));
  EXPECT_TRUE(w->lblqq->toolTip().isEmpty());
  EXPECT_TRUE(w->lblcom->isVisibleTo(w));
  EXPECT_TRUE(w->lblname->isVisibleTo(w));
  EXPECT_TRUE(w->lblmob->isVisibleTo(w));
  DestroyContactWindow();

  w = CreateContactWindow(svc);
  w->FillContactLabels(U("0755-1|800||张三|A01"));
  EXPECT_FALSE(w->lblcom->isVisibleTo(w));
  EXPECT_EQ(w->lblcom->text(), U("公司名："));
  EXPECT_TRUE(w->lblqq->isVisibleTo(w));
  DestroyContactWindow();

  // Blank-only fields (quoted, else they would not be fields) count as empty.
  w = CreateContactWindow(svc);
  // The quotes keep the blank and the tab as fields; without them they would be separators and too
  // few fields would be left.
  w->FillContactLabels(U("0755-1|\" \"|\"\t\"|张三|A01"));
  EXPECT_FALSE(w->lblcom->isVisibleTo(w));
  EXPECT_FALSE(w->lblqq->isVisibleTo(w));
  EXPECT_EQ(w->lblname->text(), U("联系人：张三"));
}

TEST_F(ContactWindowTest, ABlankInTheCompanyNameShiftsTheFields) {
  Tfmabout* w = CreateContactWindow(svc);
  // Splits into six fields: the company becomes 示例, 工作室 moves into the contact name, and 张三 lands
  // where the agent code belongs.
  w->FillContactLabels(U("0755-1|800|示例 工作室|张三|A01"));
  EXPECT_EQ(w->lblcom->text(), U("公司名：示例"));
  EXPECT_EQ(w->lblname->text(), U("联系人：工作室"));
  EXPECT_EQ(w->lblmob->text(), U("联系电话：0755-1"));
  // Quoted, the name stays whole (and untrimmed).
  w->FillContactLabels(U("0755-1|800|\" 示例 工作室\"|张三|A01"));
  // The blank after the colon comes from the quoted field.
  EXPECT_EQ(w->lblcom->text(), U("公司名： 示例 工作室"));
  EXPECT_EQ(w->lblname->text(), U("联系人：张三"));
}

TEST_F(ContactWindowTest, LabelsOfAnEarlierReplyStayUntilANewOneOverwritesThem) {
  Tfmabout* w = ShowContactWindow(U("first"), svc);
  ASSERT_TRUE(FetchesDone());
  EXPECT_EQ(w->lblname->text(), U("联系人：测试先生"));
  // Splits into 0755-9, two empty fields, 李四 and x: phone and name change, QQ and company have
  // nothing new.
  SetReply("0755-9|||李四|x");
  EXPECT_EQ(ShowContactWindow(U("second"), svc), w) << "the open window is reused";
  ASSERT_TRUE(FetchesDone());
  EXPECT_EQ(w->lblname->text(), U("联系人：李四"));
  EXPECT_EQ(w->lblmob->text(), U("联系电话：0755-9"));
  // Empty company and QQ fields hide nothing that an earlier reply showed.
  EXPECT_EQ(w->lblcom->text(), U("公司名：示例工作室"));
  EXPECT_TRUE(w->lblcom->isVisible());
  EXPECT_EQ(w->lblqq->toolTip(), U("80012345"));
  EXPECT_TRUE(w->lblqq->isVisible());
  // In a fresh window this four-field reply leads to the give-up message; here the name already
  // shown has to stay.
  ShowContactWindow(U("four"), svc);
  ASSERT_TRUE(FetchesDone());
  EXPECT_EQ(w->lblname->text(), U("联系人：李四"));
}

TEST_F(ContactWindowTest, TheCloseButtonFreesTheWindowAndTheNextOpeningStartsAfresh) {
  Tfmabout* w = ShowContactWindow(U("A01"), svc);
  ASSERT_TRUE(FetchesDone());
  ASSERT_TRUE(w->lblmob->isVisible());
  // Turns null when the window is destroyed, so the test can watch the freeing without touching a
  // dead pointer.
  QPointer<Tfmabout> guard(w);
  QTest::mouseClick(w->Button1, Qt::LeftButton);
  EXPECT_EQ(ContactWindow(), nullptr) << "the reference is cleared on close";
  // The reference is gone at once, but the object is freed later from the event loop, hence the
  // wait.
  ASSERT_TRUE(QTest::qWaitFor([&guard] { return guard.isNull(); }, 5000)) << "freed on close";

  // Keeps the reply away long enough to see that the new window starts with the loading text and
  // not with the old labels.
  delayMs = 300;
  Tfmabout* again = ShowContactWindow(U("A01"), svc);
  EXPECT_EQ(ContactWindow(), again);
  EXPECT_TRUE(again->isVisible());
  ExpectLoading(again);
  ASSERT_TRUE(FetchesDone());
  EXPECT_TRUE(again->lblmob->isVisible());
}

// Covers the window created hidden in advance: showing must fill that one and not make a second.
TEST_F(ContactWindowTest, ShowingTheHiddenStartWindowUsesIt) {
  Tfmabout* w = CreateContactWindow(svc);
  EXPECT_EQ(ShowContactWindow(U("A01"), svc), w);
  EXPECT_TRUE(w->isVisible());
  ASSERT_TRUE(FetchesDone());
  EXPECT_TRUE(w->lblmob->isVisible());
}

// A reply that comes after the window was closed and freed touches nothing.
TEST_F(ContactWindowTest, ClosingWhileAReplyIsPendingTouchesNothing) {
  delayMs = 500;
  Tfmabout* w = ShowContactWindow(U("A01"), svc);
  QPointer<Tfmabout> guard(w);
  // Waits until the server has the request, so the close falls between request and reply.
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Users().empty(); }, 5000));
  w->close();
  EXPECT_EQ(ContactWindow(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&guard] { return guard.isNull(); }, 5000));
  // Closing frees the window but leaves the fetch running, so its reply does arrive with no window
  // left to fill.
  EXPECT_EQ(keeper->Count(), 1) << "the fetch still waits for its reply";
  ASSERT_TRUE(FetchesDone());
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(ContactWindow(), nullptr);
}

// A reply already on its way to the window thread when the window closes is dropped
// there: a closed window (here kept alive to look at it) is never filled.
TEST_F(ContactWindowTest, AReplyQueuedBeforeTheCloseIsDropped) {
  Tfmabout* w = ShowContactWindow(U("A01"), svc);
  std::unique_ptr<Tfmabout> keep(w);
  // Has to come before close(), or the window would be freed and its labels could not be checked;
  // the unique_ptr frees it instead.
  w->setAttribute(Qt::WA_DeleteOnClose, false);
  // No events run here: the reply arrives and its filling waits in the queue.
  QElapsedTimer t;
  t.start();
  while (answered == 0 && t.elapsed() < 5000) QThread::msleep(5);
  ASSERT_EQ(answered, 1);
  // answered rises before the response leaves the server, so this gives the fetch time to read it
  // and queue the filling. Sleeping runs no events, so the filling stays queued.
  QThread::msleep(200);
  w->close();
  EXPECT_EQ(ContactWindow(), nullptr);
  // Here events run again and the queued filling is delivered to a window that has already been
  // closed.
  ASSERT_TRUE(FetchesDone());
  ExpectLoading(w);
}

TEST_F(ContactWindowTest, QuittingWhileTheServiceHangsJoinsAtOnce) {
  hang = true;
  Tfmabout* w = ShowContactWindow(U("A01"), svc);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Users().empty(); }, 5000));
  QElapsedTimer t;
  t.start();
  // The handler would hold the request for far longer than the 3 s allowed below, so the join can
  // only be this quick if the fetch is broken off.
  keeper->StopAndJoinAll();
  EXPECT_LT(t.elapsed(), 3000);
  EXPECT_EQ(keeper->Count(), 0);
  // Lets anything the stopped fetch may have queued run before the labels are checked.
  QTest::qWait(20);
  ExpectLoading(w);
}

TEST_F(ContactWindowTest, OverlappingFetchesEachUseTheirOwnConnection) {
  // One request first: the server library (not built for ThreadSanitizer) sets up a
  // static of its own on the first request, which the sanitizer cannot see guarded when
  // the first two requests arrive together.
  Tfmabout* w = ShowContactWindow(U("zero"), svc);
  ASSERT_TRUE(FetchesDone());
  SetReply("0755-9|801|示例|李四|x");
  // Holds the first of the two requests open while the second arrives; without the delay they
  // could run one after the other.
  delayMs = 400;
  EXPECT_EQ(ShowContactWindow(U("one"), svc), w);
  EXPECT_EQ(ShowContactWindow(U("two"), svc), w);
  // Three requests in all: "zero" and the overlapping pair.
  ASSERT_TRUE(QTest::qWaitFor([this] { return Users().size() == 3; }, 5000)) << "both requests run at once";
  EXPECT_EQ(keeper->Count(), 2);
  ASSERT_TRUE(FetchesDone());
  const auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Entries 1 and 2 are the overlapping pair; different client ports mean different connections.
  EXPECT_NE(reqs[1].remotePort, reqs[2].remotePort);
  EXPECT_EQ(w->lblname->text(), U("联系人：李四"));
}

TEST_F(ContactWindowTest, ClickingTheQqNumberOpensTheChatLinkOnlyForDigits) {
  TUrlCatcher catcher;
  // The handler applies to the whole process, so without it a click would open a real browser, and
  // it must not outlive the catcher.
  QDesktopServices::setUrlHandler(U("http"), &catcher, "Open");
  QDesktopServices::setUrlHandler(U("https"), &catcher, "Open");
  struct Unset {
    // Declared after catcher and so destroyed before it, also when an ASSERT leaves the test
    // early.
    ~Unset() {
      QDesktopServices::unsetUrlHandler(U("http"));
      QDesktopServices::unsetUrlHandler(U("https"));
    }
  } unset;

  Tfmabout* w = ShowContactWindow(U("A01"), svc);
  ASSERT_TRUE(FetchesDone());
  ASSERT_TRUE(w->lblqq->isVisible());
  QTest::mouseClick(w->lblqq, Qt::LeftButton);
  ASSERT_EQ(catcher.urls.size(), 1);
  EXPECT_EQ(catcher.urls[0].toString(), U("http://wpa.qq.com/msgrd?v=3&uin=80012345&site=qq&menu=yes"));

  // A "number" that is not one opens nothing, though it is shown.
  for (const char* qq : {"12a45", "123&uin=999", "\" 123\"", "１２３"}) {
    // The quoted " 123" keeps its leading blank as part of the field; unquoted, the blank would
    // merge with the separator and leave a proper number.
    w->FillContactLabels(U("0755-1|") + U(qq) + U("|示例|张三|A01"));
    ASSERT_TRUE(w->lblqq->isVisible());
    QTest::mouseClick(w->lblqq, Qt::LeftButton);
  }
  EXPECT_EQ(catcher.urls.size(), 1);

  // Without a chat-link service nothing opens either.
  w->FillContactLabels(U("0755-1|800|示例|张三|A01"));
  // The link base is read at the click, so clearing it takes effect on a window that is already
  // filled.
  w->Service.qqlink.clear();
  w->lblqqClick();
  EXPECT_EQ(catcher.urls.size(), 1);
  w->Service.qqlink = kQqLink;
  // With the base restored the same number opens again, which shows that the missing base alone
  // had stopped it.
  w->lblqqClick();
  ASSERT_EQ(catcher.urls.size(), 2);
  EXPECT_EQ(catcher.urls[1].toString(), U("http://wpa.qq.com/msgrd?v=3&uin=800&site=qq&menu=yes"));
}

}  // namespace

#include "Contact_test.moc"

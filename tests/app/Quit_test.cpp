// Quitting ends the program cleanly at any moment of a session: collections, a stop and
// its resume, a site that died, the contact window, the settings, a scheduled run started
// from the notification area. The window is driven as the user drives it, every message
// box a real one that the user answers after reading it for a moment (a question holds
// the program in the box's own event loop, as in the program), and it ends as main() ends
// it: 用户 > 关闭程序, confirmed, ends the event loop, then the window goes. Under the
// sanitizers a use after free, a double delete or a call on a destroyed object shows here.

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <sqlite3.h>

#include "app/ScheduleRunner.h"
#include "app/frmabout.h"
#include "app/frmcjmain.h"
#include "app/frmschedule.h"
#include "app/frmsettings.h"
#include "common/DemoSiteProcess.h"
#include "common/Platform.h"
#include "common/TestServer.h"
#include "engine/CollectionEngine.h"
#include "screens/frmhouse.h"
#include "support/DllImport.h"
#include "support/Global.h"
#include "support/MessageBoxUi.h"
#include "support/WorkerThread.h"

namespace {

const QString kStopQuestion = QStringLiteral("确定要停止任务吗？");
const QString kQuitQuestion = QStringLiteral("确定要退出[test_app]吗？");
// What QCoreApplication::exec returns when the quit never ended the event loop.
constexpr int kLoopNeverEnded = 99;

// The user at the desk: the program's own message boxes (real ones), each answered with
// 确定 once it has been on screen for a moment. A modal question is answered where the
// user can: the one on top. What the boxes said is kept in order.
class TDeskUser : public QObject {
 public:
  explicit TDeskUser(int readMs)
      : m_readMs(readMs), m_modal(SetMessageBoxHandler(nullptr)), m_nonBlocking(SetNonBlockingBoxHandler(nullptr)) {
    InstallWidgetMessageBoxes();
    m_clock.start();
    connect(&m_eyes, &QTimer::timeout, this, [this] { Look(); });
    m_eyes.start(10);
  }
  ~TDeskUser() override {
    SetMessageBoxHandler(std::move(m_modal));
    SetNonBlockingBoxHandler(std::move(m_nonBlocking));
  }
  TDeskUser(const TDeskUser&) = delete;
  TDeskUser& operator=(const TDeskUser&) = delete;

  QStringList said;
  // Called (inside the box's own event loop) right after the user pressed 确定 in a box.
  std::function<void(const QString& text)> onAnswered;

 private:
  void Look() {
    QList<QMessageBox*> shown;
    if (auto* top = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) shown << top;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && !box->isModal()) shown << box;
    for (QMessageBox* box : shown) {
      if (!box->isVisible()) continue;
      const QVariant since = box->property("deskUserSawItAt");
      if (!since.isValid()) {
        box->setProperty("deskUserSawItAt", m_clock.elapsed());
        said << box->text();
        continue;
      }
      if (m_clock.elapsed() - since.toLongLong() < m_readMs) continue;
      const QString text = box->text();
      QAbstractButton* ok = box->button(QMessageBox::Ok);
      if (!ok) continue;
      ok->click();
      if (onAnswered) onAnswered(text);
      return;  // one answer a look: it may have changed what is on screen
    }
  }

  int m_readMs;
  QElapsedTimer m_clock;
  QTimer m_eyes;
  TMessageBoxHandler m_modal;
  TNonBlockingBoxHandler m_nonBlocking;
};

// A program folder of its own (data files, the notification plug-in, qorv.cfg) and the
// maker's service on the loopback, slow to answer: the service configuration fetched at
// start and every contact request are still under way when the program quits.
class QuitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(dir.filePath("data")));
    for (const char* f : {"Provinces.xml", "Cities.xml"})
      ASSERT_TRUE(QFile::copy(QStringLiteral(QORV_SOURCE_DIR "/data/") + f, dir.filePath(QStringLiteral("data/") + f)));
    // The engine's notices are the plug-in's toasts, as in the program folder.
    ASSERT_TRUE(QFile::copy(QStringLiteral(QORV_BIN_DIR "/") + TPlugin::LibraryFileName(),
                            dir.filePath(TPlugin::LibraryFileName())));
    FreshUserSettings(dir.filePath("config"));
    qputenv("HOME", dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    service.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      service.HangUntilReleased(60000);
      res.set_content("0571-1234|10001|测试公司|李先生|adm", "text/plain; charset=utf-8");
    });
    service.Start();
    // As in the program: a window hidden in the notification area keeps it running.
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override {
    QApplication::setQuitOnLastWindowClosed(true);
    service.ReleaseHangs();
  }

  // qorv.cfg: the demo site at siteUrl, the slow service, the site given up after
  // siteGoneSeconds of failing pages, and a daily search of every city of 广东 at 07:30
  // that last ran now.
  void Config(const QString& siteUrl, int siteGoneSeconds) {
    QFile cfg(dir.filePath("qorv.cfg"));
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write(QStringLiteral("[config]\nfirst=1\np=A01\nhousesite=%1\nrenthost=127.0.0.1\nservicebase=%2\n"
                             "sitegoneseconds=%3\nschedule1=%4\nschedule1last=%5\n")
                  .arg(siteUrl, service.Url("/"))
                  .arg(siteGoneSeconds)
                  .arg(QStringLiteral("广东 全部 daily 07:30"), QDateTime::currentDateTime().toString(Qt::ISODate))
                  .toUtf8());
  }

  // On a desktop with a notification area the program asks the desktop, as it does for
  // the user (QuitOnADesktopTest); elsewhere the case plays one.
  std::unique_ptr<Tfmcjmain> Open() {
    auto w = std::make_unique<Tfmcjmain>(dir.path());
    if (!QSystemTrayIcon::isSystemTrayAvailable()) w->TrayAvailable = [] { return true; };
    return w;
  }
  // The window has read the catalogue and the site's city list, and is idle.
  static bool Settled(Tfmcjmain& w) {
    return QTest::qWaitFor([&] { return w.objfhouse->cbopro->count() > 1 && !w.Engine()->objGet; }, 30000);
  }
  static bool Collecting(const Tfmhouse& screen) { return Tfmhouse::Tag(screen.btnstart) == 1; }
  static QString CollectingText(const QString& city) {
    return QStringLiteral("正在采集 [") + city + QStringLiteral("] 地区数据...");
  }
  // Chooses the province and the city (empty: every city) and presses 开始.
  static void StartCollecting(Tfmcjmain& w, const QString& province, const QString& city = {}) {
    Tfmhouse& screen = *w.objfhouse;
    screen.cbopro->setCurrentIndex(screen.cbopro->findText(province));
    screen.cbocity->setCurrentIndex(city.isEmpty() ? 0 : screen.cbocity->findText(city));
    screen.btnstart->click();
  }
  // The next morning at 07:30, when the scheduled search falls due.
  static QDateTime ScheduledTime() { return QDateTime(QDate::currentDate().addDays(1), QTime(7, 30)); }

  // As main() ends the program: in the event loop's first turn, quit (the command, which
  // the user confirms, and whatever comes just before it) ends the loop; then the window
  // goes. The loop's end code is returned.
  static int QuitAsTheProgramDoes(std::unique_ptr<Tfmcjmain>& w, const std::function<void()>& quit) {
    QTimer::singleShot(0, w.get(), quit);
    // A quit that never ends the loop fails the case instead of hanging the test program.
    QTimer never;
    never.setSingleShot(true);
    QObject::connect(&never, &QTimer::timeout, [] { QCoreApplication::exit(kLoopNeverEnded); });
    never.start(120000);
    const int code = QCoreApplication::exec();
    never.stop();
    w.reset();
    return code;
  }

  // Sellers stored in the program folder's database (-1: the database cannot be read).
  int StoredSellers() const {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2(dir.filePath("data/vx.db").toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "select count(*) from tbl_house", -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int(st, 0);
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
  }

  QTemporaryDir dir;
  TTestServer service;
};

// The whole session, then 用户 > 关闭程序 while the scheduled run collects and the contact
// request still waits for the service.
TEST_F(QuitTest, ALongSessionEndsWithTheQuitCommand) {
  // Enough listings that 深圳 is still being read once 广州 is finished.
  TDemoSiteProcess site({"--cities", "6", "--listings", "30"});
  ASSERT_FALSE(site.Url().isEmpty());
  Config(site.Url(), 1);
  TDeskUser user(150);
  auto w = Open();
  ASSERT_TRUE(Settled(*w));
  Tfmhouse& screen = *w->objfhouse;

  // Every city of 广东, stopped in the second one once the first is finished (its last
  // listings read: until then, the walk would go on with the first).
  StartCollecting(*w, QStringLiteral("广东"));
  ASSERT_TRUE(Collecting(screen));
  int rows = 0;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        if (screen.lblpc->text() != CollectingText(QStringLiteral("深圳")) ||
            w->Engine()->Progress().citiesFinished < 1)
          rows = screen.RecordRows();
        return screen.RecordRows() > rows && rows > 0;
      },
      60000));
  screen.btnstart->click();  // 停止, confirmed
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Collecting(screen); }, 30000));
  EXPECT_TRUE(user.said.contains(kStopQuestion));

  // Again, going on in 深圳 as offered; the site dies under the walk.
  StartCollecting(*w, QStringLiteral("广东"));
  EXPECT_TRUE(user.said.contains(QStringLiteral("上次的采集在 [深圳] 中断，是否从该城市继续？")));
  ASSERT_TRUE(Collecting(screen));
  rows = screen.RecordRows();
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.RecordRows() > rows || !Collecting(screen); }, 60000));
  const QString port = site.HostPort().section(QLatin1Char(':'), 1);
  site.Kill();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Collecting(screen); }, 60000));

  // A collection while the site is down.
  StartCollecting(*w, QStringLiteral("北京"), QStringLiteral("北京"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Collecting(screen); }, 60000));
  EXPECT_TRUE(screen.lblpc->text().startsWith(QStringLiteral("采集已中断：无法连接网站")))
      << screen.lblpc->text().toStdString();

  // The site is back.
  TDemoSiteProcess revived({"--port", port, "--cities", "6", "--listings", "30"});
  ASSERT_EQ(revived.Url(), site.Url());

  // 联系我们, closed before the service answered.
  w->N5->trigger();
  QPointer<Tfmabout> about = ContactWindow();
  ASSERT_TRUE(about && about->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.RequestCount("/http.aspx") > 0; }, 10000));
  about->Button1->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return about.isNull(); }, 5000));

  // 设置: a slower detail pace, saved.
  w->m_settingsAction->trigger();
  TfmSettings* settings = w->ShowSettingsWindow();
  settings->spDetailInterval->setValue(600);
  settings->btnSave->click();
  EXPECT_EQ(w->Engine()->Gate().IntervalMs(), 600);
  settings->btnClose->click();

  // To the notification area; the scheduled search falls due and runs from there.
  w->close();
  ASSERT_FALSE(w->isVisible());
  w->Scheduler()->SetClock([] { return ScheduledTime(); });
  w->Scheduler()->Check();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->Scheduler()->RunningArea() == QStringLiteral("广东-全部"); }, 30000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->Engine()->objGet != nullptr; }, 30000));

  // Back from the tray (显示界面), and 用户 > 关闭程序 while the run collects.
  w->N1->trigger();
  ASSERT_TRUE(w->isVisible());
  const int storedBefore = StoredSellers();
  EXPECT_EQ(QuitAsTheProgramDoes(w, [&w] { w->N7->trigger(); }), 0);
  EXPECT_TRUE(user.said.contains(kQuitQuestion));
  EXPECT_EQ(TThreadKeeper::Current(), nullptr) << "every worker stopped, joined and freed";
  EXPECT_EQ(ContactWindow(), nullptr);
  EXPECT_GE(StoredSellers(), storedBefore) << "the database is whole after the end";
}

// Quitting at the moments where workers, nested event loops and queued calls meet.
class QuitMomentTest;
struct TQuitMoment {
  const char* name;
  bool collecting;  // a walk of every city of 广东 runs, and has stored a record, before the quit
  // What leads up to the quit, before the event loop runs (may be empty).
  std::function<void(QuitMomentTest& t, Tfmcjmain& w, TDemoSiteProcess& site, TDeskUser& user)> before;
  // The loop's first turn: what comes just before the quit, and the quit command itself.
  std::function<void(Tfmcjmain& w)> quit;
  // What is still under way when the quit ends the event loop (none: nothing to check).
  std::function<bool(Tfmcjmain& w)> underWay;
};

void PrintTo(const TQuitMoment& m, std::ostream* os) { *os << m.name; }

class QuitMomentTest : public QuitTest, public ::testing::WithParamInterface<TQuitMoment> {
 public:
  static void Start(Tfmcjmain& w, const QString& province) { StartCollecting(w, province); }
  // The contact window has asked the service, which has not answered.
  bool ContactRequestWaits() {
    return QTest::qWaitFor([&] { return service.RequestCount("/http.aspx") > 0; }, 10000);
  }
};

// 用户 > 关闭程序
void QuitFromTheUserMenu(Tfmcjmain& w) { w.N7->trigger(); }
bool AWalkRuns(Tfmcjmain& w) { return w.Engine()->Walking(); }
// Workers of the contact window or the service configuration still wait for the service.
bool TheServiceIsWaitedFor(Tfmcjmain&) { return TThreadKeeper::Current()->Count() > 0; }
// The scheduled search falls due (as at the runner's next look at the clock).
void ScheduledSearchFallsDue(Tfmcjmain& w) {
  w.Scheduler()->SetClock([] { return QDateTime(QDate::currentDate().addDays(1), QTime(7, 30)); });
  w.Scheduler()->Check();
}

const TQuitMoment kQuitMoments[] = {
    {"AWalkCollects", true, {}, QuitFromTheUserMenu, AWalkRuns},
    {"TheStopQuestionIsOpen",
     true,
     {},
     [](Tfmcjmain& w) {
       // 停止 opens its question; the tray's 退出 comes while it is open.
       QTimer::singleShot(20, w.N3, &QAction::trigger);
       w.objfhouse->btnstart->click();
     },
     AWalkRuns},
    {"RightAfterAStop",
     true,
     [](QuitMomentTest&, Tfmcjmain& w, TDemoSiteProcess&, TDeskUser& user) {
       user.onAnswered = [window = &w](const QString& text) {
         if (text == kStopQuestion) QTimer::singleShot(0, window->N7, &QAction::trigger);
       };
     },
     [](Tfmcjmain& w) { w.objfhouse->btnstart->click(); },
     {}},
    {"TheSiteDiedAndTheWalkAsksAgain", true,
     [](QuitMomentTest&, Tfmcjmain&, TDemoSiteProcess& site, TDeskUser&) { site.Kill(); }, QuitFromTheUserMenu,
     AWalkRuns},
    {"TheContactWindowWaitsForTheService", false,
     [](QuitMomentTest& t, Tfmcjmain& w, TDemoSiteProcess&, TDeskUser&) {
       w.N5->trigger();
       ASSERT_TRUE(t.ContactRequestWaits());
     },
     QuitFromTheUserMenu, TheServiceIsWaitedFor},
    {"TheContactWindowClosedBeforeTheServiceAnswered", true,
     [](QuitMomentTest& t, Tfmcjmain& w, TDemoSiteProcess&, TDeskUser&) {
       w.N5->trigger();
       ASSERT_TRUE(t.ContactRequestWaits());
       ContactWindow()->Button1->click();
     },
     QuitFromTheUserMenu, [](Tfmcjmain& w) { return AWalkRuns(w) && TheServiceIsWaitedFor(w); }},
    {"TheSettingsWindowIsOpen", true,
     [](QuitMomentTest&, Tfmcjmain& w, TDemoSiteProcess&, TDeskUser&) {
       TfmSettings* settings = w.ShowSettingsWindow();
       settings->spDetailInterval->setValue(700);
       settings->btnSave->click();
     },
     QuitFromTheUserMenu, AWalkRuns},
    {"AScheduledRunStarts", false,
     [](QuitMomentTest&, Tfmcjmain&, TDemoSiteProcess&, TDeskUser&) {
       // The city list's collector is freed: nothing holds the run back.
       ASSERT_TRUE(QTest::qWaitFor([] { return TThreadKeeper::Current()->CountOf<TRecordSender>() == 0; }, 10000));
     },
     [](Tfmcjmain& w) {
       ScheduledSearchFallsDue(w);
       QuitFromTheUserMenu(w);
     },
     [](Tfmcjmain& w) { return w.Scheduler()->RunningArea() == QStringLiteral("广东-全部"); }},
    {"AScheduledRunWaitsForTheWalkStopped",
     true,
     {},
     [](Tfmcjmain& w) {
       ScheduledSearchFallsDue(w);
       w.Engine()->StopWalk();
       QuitFromTheUserMenu(w);
     },
     {}},
    {"TheResumeQuestionIsOpen",
     true,
     [](QuitMomentTest&, Tfmcjmain& w, TDemoSiteProcess&, TDeskUser&) {
       // Stopped in 深圳, the second city: the next start offers to go on there.
       Tfmhouse& screen = *w.objfhouse;
       ASSERT_TRUE(QTest::qWaitFor(
           [&] { return screen.lblpc->text() == QStringLiteral("正在采集 [深圳] 地区数据..."); }, 60000));
       screen.btnstart->click();
       ASSERT_TRUE(QTest::qWaitFor([&] { return Tfmhouse::Tag(screen.btnstart) == 0; }, 30000));
     },
     [](Tfmcjmain& w) {
       // 开始 opens the question; the tray's 退出 comes while it is open.
       QTimer::singleShot(20, w.N3, &QAction::trigger);
       QuitMomentTest::Start(w, QStringLiteral("广东"));
     },
     {}},
    {"HiddenInTheTray", true, [](QuitMomentTest&, Tfmcjmain& w, TDemoSiteProcess&, TDeskUser&) { w.close(); },
     [](Tfmcjmain& w) { w.N3->trigger(); }, [](Tfmcjmain& w) { return AWalkRuns(w) && !w.isVisible(); }},
};

TEST_P(QuitMomentTest, EndsCleanly) {
  const TQuitMoment& moment = GetParam();
  TDemoSiteProcess site({"--cities", "6", "--listings", "12"});
  ASSERT_FALSE(site.Url().isEmpty());
  Config(site.Url(), 30);
  TDeskUser user(100);
  auto w = Open();
  ASSERT_TRUE(Settled(*w));
  if (moment.collecting) {
    Start(*w, QStringLiteral("广东"));
    ASSERT_TRUE(Collecting(*w->objfhouse));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->objfhouse->RecordRows() > 0; }, 60000));
  }
  if (moment.before) moment.before(*this, *w, site, user);
  if (HasFatalFailure()) return;
  // Looked at as the loop ends, before anything is torn down.
  bool underWay = false;
  const QMetaObject::Connection look = QObject::connect(qApp, &QCoreApplication::aboutToQuit,
                                                        [&] { underWay = moment.underWay && moment.underWay(*w); });
  EXPECT_EQ(QuitAsTheProgramDoes(w, [&moment, &w] { moment.quit(*w); }), 0);
  QObject::disconnect(look);
  if (moment.underWay) {
    EXPECT_TRUE(underWay) << "the quit came at another moment";
  }
  EXPECT_TRUE(user.said.contains(kQuitQuestion));
  EXPECT_EQ(TThreadKeeper::Current(), nullptr) << "every worker stopped, joined and freed";
  EXPECT_EQ(ContactWindow(), nullptr);
  EXPECT_GE(StoredSellers(), 0) << "the database is whole after the end";
}

INSTANTIATE_TEST_SUITE_P(Moments, QuitMomentTest, ::testing::ValuesIn(kQuitMoments),
                         [](const ::testing::TestParamInfo<TQuitMoment>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

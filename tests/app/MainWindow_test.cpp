#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QSettings>
#include <QMenu>
#include <QSpinBox>
#include <QTimeEdit>
#include <QLineEdit>
#include <QStandardPaths>
#include <QHeaderView>
#include <QTabBar>
#include <QTableView>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <sqlite3.h>

#include "app/Settings.h"
#include "app/SingleInstance.h"
#include "engine/CollectionEngine.h"
#include "app/frmabout.h"
#include "app/ScheduleRunner.h"
#include "app/frmcjmain.h"
#include "app/frmschedule.h"
#include "app/frmsettings.h"
#include "common/DemoSiteProcess.h"
#include "collect/PageFetch.h"
#include "common/TestServer.h"
#include "screens/RecordModel.h"
#include "screens/frmcar.h"
#include "screens/frmhouse.h"
#include "store/hismanager.h"
#include "support/Global.h"
#include "common/Platform.h"

namespace {

// A program folder of its own (data files, a database with some history, qorv.cfg)
// and the house site on the loopback.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(dir.filePath("data")));
    for (const char* f : {"Provinces.xml", "Cities.xml"})
      ASSERT_TRUE(QFile::copy(QStringLiteral(QORV_SOURCE_DIR "/data/") + f, dir.filePath(QStringLiteral("data/") + f)));
    // The user's settings and desktop in the temporary folder.
    FreshUserSettings(dir.filePath("config"));
    qputenv("HOME", dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    QDir().mkpath(dir.filePath("Desktop"));

    oldBox = SetMessageBoxHandler([this](const QString& text, const QString& caption, std::uint8_t kind) {
      boxes.push_back(text);
      (void)caption;
      return kind == 4 ? answer : 0;
    });
    srv.Get("/index.html", [this](const httplib::Request&, httplib::Response& res) {
      if (noCityBlock) {
        res.set_content("<html><body>维护中</body></html>", "text/html; charset=utf-8");
        return;
      }
      res.set_content("<dl><dt>B</dt><dd><a href=\"" + srv.Url("/city/1/").toStdString() +
                          "\">北京</a></dd></dl><dl><dt>G</dt><dd><a href=\"" + srv.Url("/city/2/").toStdString() +
                          "\">广州</a></dd></dl>",
                      "text/html; charset=utf-8");
    });
    srv.Get(R"(/city/\d/)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content("<a href=\"" + srv.Url("/zu/").toStdString() + "\">租房</a>", "text/html; charset=utf-8");
    });
    srv.Get(R"(/zu/fangyuan/l2-p(\d+)/)", [this](const httplib::Request& req, httplib::Response& res) {
      std::string page;
      if (std::stoi(req.matches[1]) == 1)
        for (int i = 1; i <= 9; ++i)
          page += "<a href=\"" + srv.Url("/zu/rent/").toStdString() + std::to_string(i) + ".html\">房</a>";
      res.set_content(page, "text/html; charset=utf-8");
    });
    srv.Get(R"(/zu/rent/(\d+)\.html)", [this](const httplib::Request& req, httplib::Response& res) {
      if (hang) srv.HangUntilReleased(20000);
      res.set_content("<h3>房源" + req.matches[1].str() +
                          "</h3><span class=\"dark_grey f16 t_c\">测试</span>"
                          "<i class=\"p_icon icon_tel\"></i>1380000000" +
                          req.matches[1].str() + "</div>",
                      "text/html; charset=utf-8");
    });
    srv.Get("/http.aspx", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("0571-1234|10001|测试公司|李先生|" + req.get_param_value("user"), "text/plain; charset=utf-8");
    });
    srv.Start();
  }
  void TearDown() override {
    srv.ReleaseHangs();
    SetMessageBoxHandler(oldBox);
  }
  // A qorv.cfg in folder that points at the demo site at url (the first run done).
  static void DemoSiteConfig(const QString& folder, const QString& url) {
    QFile cfg(QDir(folder).filePath("qorv.cfg"));
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write(("[config]\nfirst=1\nhousesite=" + url + "\nrenthost=127.0.0.1\n").toUtf8());
  }
  void Config(bool first) {
    QFile f(dir.filePath("qorv.cfg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[config]\np=A01\n%1housesite=%2\nrenthost=127.0.0.1:%3/zu/\nservicebase=%2\n")
                .arg(first ? QStringLiteral("first=1\n") : QString(), srv.Url("/"))
                .arg(srv.Port())
                .toUtf8());
  }
  void History() {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.filePath("data/vx.db").toUtf8().constData(), &db), SQLITE_OK);
    // The program makes its tables in a new file; here the file comes first, with rows.
    const char* sql =
        "create table tbl_his(ID integer primary key autoincrement, areaname text, gettype integer);"
        "create table tbl_house(ID integer primary key, hid integer, HName text, UName text, Tel text, hx text, mj "
        "text,"
        " xq text, lx text, cx text, lc text, dz text);"
        "create table tbl_car(ID integer primary key, hid integer, CarName text, UName text, Tel text, price text,"
        " safedate text, checkdate text, StartDate text, licheng text, pailang text);"
        "insert into tbl_his(areaname, gettype) values ('house-a', 1), ('car-a', 0), ('house-b', 1);";
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  bool noCityBlock = false;  // the home page comes without its city blocks
  std::unique_ptr<Tfmcjmain> Open() { return std::make_unique<Tfmcjmain>(dir.path()); }
  void Sql(const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.filePath("data/vx.db").toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  // The window has read the catalogue and the house site's city list, and is idle.
  void Settled(Tfmcjmain& w) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.objfhouse->cbopro->count() > 1 && !w.Engine()->objGet; }, 10000));
  }

  QTemporaryDir dir;
  TTestServer srv;
  std::atomic<bool> hang{false};
  std::vector<QString> boxes;
  int answer = IDOK;
  TMessageBoxHandler oldBox;
};

TEST_F(MainWindowTest, StartsWithTheHousePageTheHouseHistoryAndTheSitesCities) {
  Config(true);
  History();
  auto w = Open();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("test_app V1.21"));
  EXPECT_EQ(w->MyExeAppName, QStringLiteral("test_app"));
  EXPECT_EQ(w->MyProxyer, QStringLiteral("A01"));
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->PageControl1->tabBar()->isVisible());
  EXPECT_EQ(w->PageControl1->currentWidget(), w->tabhouse);
  // Only the house site's history.
  ASSERT_EQ(w->objfhouse->listhis->topLevelItemCount(), 2);
  EXPECT_TRUE(w->objfhouse->listhis->topLevelItem(0)->text(0).startsWith(QStringLiteral("house-a")));
  // Area loader, then the city-list task, then the province chooser.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->objfhouse->cbopro->count() > 1; }, 10000));
  EXPECT_EQ(w->objfhouse->cbopro->itemText(0), QStringLiteral("--选择省份--"));
  EXPECT_TRUE(boxes.empty());
}

// The window keeps the detail pace with the other qorv processes of its folder: a detail
// request another one started just now (its gate on the folder's pace file, an open file
// of its own as in another process) holds the window's gate shut.
TEST_F(MainWindowTest, TheDetailPaceIsKeptWithTheOtherProcessesOfTheFolder) {
  Config(true);
  auto w = Open();
  Settled(*w);
  TDetailRateGate otherProcess;
  ASSERT_TRUE(otherProcess.ShareThroughFile(dir.filePath(QStringLiteral("data/detail-pace.lock"))));
  ASSERT_TRUE(otherProcess.TryOpen());
  EXPECT_FALSE(w->Engine()->Gate().TryOpen());
  EXPECT_EQ(w->Engine()->Gate().Openings(), 0);
}

TEST_F(MainWindowTest, CloseHidesAndOnlyTheQuitCommandOrACloseWhileHiddenEnds) {
  Config(true);
  auto w = Open();
  w->TrayAvailable = [] { return true; };
  w->close();
  EXPECT_FALSE(w->isVisible()) << "the close button hides";
  EXPECT_TRUE(w->bClose);
  EXPECT_TRUE(w->ShowMe(TShowMeRequest::Answer));
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(w->ShowMe(TShowMeRequest::ShowWindow));
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->bClose);

  answer = IDCANCEL;
  w->N3Click();
  EXPECT_TRUE(w->isVisible());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], QStringLiteral("确定要退出[test_app]吗？"));
  answer = IDOK;
  w->N3Click();
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(w->bClose);
}

#ifdef Q_OS_WIN
// A Windows shell link: the file starts with its header size and the link class's id.
bool IsShellLink(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = f.read(20);
  return head.size() == 20 && head.startsWith(QByteArray("\x4C\0\0\0\x01\x14\x02\0", 8));
}
#endif

TEST_F(MainWindowTest, FirstRunMarksTheInstallationAndWritesTheLauncherOnce) {
  Config(false);
  { auto w = Open(); }
#ifdef Q_OS_WIN
  const QString link = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + "/test_app.lnk";
  ASSERT_TRUE(QFile::exists(link)) << link.toStdString();
  EXPECT_TRUE(IsShellLink(link));
#else
  const QString link = dir.filePath("Desktop/test_app.desktop");
  ASSERT_TRUE(QFile::exists(link));
  QFile f(link);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"") + QCoreApplication::applicationFilePath() + "\""));
  EXPECT_TRUE(text.contains(QStringLiteral("Name=test_app")));
#endif
  QSettings reg(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("morvanta"), QStringLiteral("tesk"));
  EXPECT_EQ(reg.value("install").toString(), QCoreApplication::applicationFilePath());
  QSettings cfg(dir.filePath("qorv.cfg"), QSettings::IniFormat);
  EXPECT_EQ(cfg.value("config/first").toString(), QStringLiteral("1"));
  EXPECT_EQ(cfg.value("config/p").toString(), QStringLiteral("A01"));  // the rest is kept

  // Done once: a removed launcher stays removed.
  QFile::remove(link);
  { auto w = Open(); }
  EXPECT_FALSE(QFile::exists(link));
}

// The first-run mark that cannot be saved is said (the first-run actions would otherwise
// come again at every start without a word).
TEST_F(MainWindowTest, AFirstRunMarkThatCannotBeSavedIsSaid) {
  // A folder where qorv.cfg belongs: read as empty settings, and not replaced.
  ASSERT_TRUE(QDir().mkpath(dir.filePath("qorv.cfg")));
  auto w = Open();
  const QString said =
      FirstRunNotSavedText(QStringLiteral("无法读取 %1：不是普通文件").arg(QDir(dir.path()).filePath("qorv.cfg")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::find(boxes.begin(), boxes.end(), said) != boxes.end(); }, 10000))
      << (boxes.empty() ? std::string("no box") : boxes.back().toStdString());
  EXPECT_TRUE(QFileInfo(dir.filePath("qorv.cfg")).isDir());
}

#ifdef Q_OS_WIN
TEST_F(MainWindowTest, WriteShellLinkOnlyWritesShellLinks) {
  WriteShellLink("C:\\q q\\qorv.exe", "", dir.filePath("a.desktop"), "x");
  EXPECT_FALSE(QFile::exists(dir.filePath("a.desktop")));
  WriteShellLink(QCoreApplication::applicationFilePath(), "", dir.filePath("a.LNK"), "x");
  EXPECT_TRUE(IsShellLink(dir.filePath("a.LNK")));
  // A folder that cannot be written: no link, nothing reported.
  WriteShellLink(QCoreApplication::applicationFilePath(), "", dir.filePath("missing/a.lnk"), "x");
  EXPECT_FALSE(QFile::exists(dir.filePath("missing/a.lnk")));
  EXPECT_TRUE(boxes.empty());
}
#else
TEST_F(MainWindowTest, WriteShellLinkOnlyWritesDesktopEntries) {
  WriteShellLink("/opt/q q/qorv", "", dir.filePath("a.lnk"), "x");
  EXPECT_FALSE(QFile::exists(dir.filePath("a.lnk")));
  WriteShellLink("/opt/q\"q/qorv", "", dir.filePath("a.DESKTOP"), "x");
  QFile f(dir.filePath("a.DESKTOP"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains(QStringLiteral("Exec=\"/opt/q\\\"q/qorv\"")));
  // A folder that cannot be written: no launcher, nothing reported.
  WriteShellLink("/opt/qorv", "", dir.filePath("missing/a.desktop"), "x");
  EXPECT_TRUE(boxes.empty());
}
#endif

TEST_F(MainWindowTest, QuittingMidCollectionStopsAndJoinsEverything) {
  Config(true);
  hang = true;
  auto w = Open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->objfhouse->cbopro->count() > 1; }, 10000));
  // Collect 北京 through the screen: province 北京, city 北京.
  const int pro = w->objfhouse->cbopro->findText(QStringLiteral("北京"));
  ASSERT_GT(pro, 0);
  w->objfhouse->cbopro->setCurrentIndex(pro);
  w->objfhouse->cboproChange();
  ASSERT_GT(w->objfhouse->cbocity->count(), 1);
  w->objfhouse->cbocity->setCurrentIndex(1);
  w->objfhouse->btnstartClick();
  ASSERT_NE(w->Engine()->objGet, nullptr);
  QTest::qWait(300);  // workers hang in their detail fetches now
  QElapsedTimer t;
  t.start();
  w.reset();
  EXPECT_LT(t.elapsed(), 3000);
}

// The database file is taken away while records arrive: one box tells the user, the
// window goes on working, and the records stored before are still there.
TEST_F(MainWindowTest, DatabaseTakenAwayMidCollectionIsReportedOnce) {
#ifdef Q_OS_WIN
  GTEST_SKIP() << "Windows renames no open database file (SQLite opens it without FILE_SHARE_DELETE); the store's "
                  "Windows case checks that refusal";
#endif
  Config(true);
  auto w = Open();
  Settled(*w);
  const QString db = dir.filePath("data/vx.db");
  ASSERT_TRUE(QFile::rename(db, db + ".away"));
  const int pro = w->objfhouse->cbopro->findText(QStringLiteral("北京"));
  ASSERT_GT(pro, 0);
  w->objfhouse->cbopro->setCurrentIndex(pro);
  w->objfhouse->cboproChange();
  w->objfhouse->cbocity->setCurrentIndex(1);
  w->objfhouse->btnstartClick();
  // The entry itself cannot be made: the user hears of it, nothing runs.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 10000));
  ASSERT_TRUE(QFile::rename(db + ".away", db));
  boxes.clear();
  w->objfhouse->btnstartClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->objfhouse->RecordRows() >= 2; }, 20000));
  ASSERT_TRUE(QFile::rename(db, db + ".away"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 20000));
  QTest::qWait(1500);             // more records fail meanwhile: still one box
  w->objfhouse->btnstartClick();  // 停  止, confirmed
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Engine()->objGet; }, 10000));
  ASSERT_TRUE(QFile::rename(db + ".away", db));
  const auto failures = std::count_if(boxes.begin(), boxes.end(), [](const QString& b) {
    return b.startsWith(QStringLiteral("采集到的记录无法保存到数据库："));
  });
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(w->isVisible());
  // Still working: the stored search reloads with what was stored before.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "select count(*) from tbl_house", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  const int rows = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(raw);
  EXPECT_GE(rows, 2);
  EXPECT_LT(rows, 9);
}

// A database another program holds as the window starts: the start says so once, by its
// name, and takes no failed look for a find index to build.
TEST_F(MainWindowTest, ADatabaseHeldAsTheWindowStartsIsNamedOnce) {
  Config(true);
  History();
  Sql("insert into tbl_house(hid, UName, Tel) values (1, 'seller', '13800000001')");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir.filePath("data/vx.db").toUtf8().constData(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto w = Open();
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(boxes, std::vector<QString>{QStringLiteral("数据库正被其他程序使用")});
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->objfhouse->listhis->topLevelItemCount(), 0);
  // Started again with the file free: the index is built, the searches are shown.
  w.reset();
  boxes.clear();
  w = Open();
  EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
  EXPECT_EQ(w->objfhouse->listhis->topLevelItemCount(), 2);
}

// "联系我们" opens the contact window for the agent code of the settings; the service's
// configuration document is missing (404), which changes nothing.
TEST_F(MainWindowTest, ContactMenuShowsTheAgentsDetails) {
  Config(true);
  auto w = Open();
  Settled(*w);
  ASSERT_NE(ContactWindow(), nullptr);  // made hidden at start
  EXPECT_FALSE(ContactWindow()->isVisible());
  w->N5->trigger();
  Tfmabout* about = ContactWindow();
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(about->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return about->lblname->text() == QStringLiteral("联系人：李先生"); }, 10000));
  EXPECT_EQ(about->lblcom->text(), QStringLiteral("公司名：测试公司"));
  bool askedForAgent = false;
  for (const auto& r : srv.Requests())
    if (r.path == "/http.aspx") askedForAgent = true;
  EXPECT_TRUE(askedForAgent);
  EXPECT_TRUE(w->fmupwin.isNull());
  w.reset();
  EXPECT_EQ(ContactWindow(), nullptr);
}

TEST_F(MainWindowTest, BothSiteKindsHaveTheirCollector) {
  Config(true);
  auto w = Open();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return w->Engine()->objGet == nullptr && w->objfhouse->cbopro->count() > 1; }, 10000));
  for (TSiteKind gettype : {TSiteKind::Car, TSiteKind::House}) {
    auto p = std::make_unique<TCJPara>();
    p->opr = TTaskOperation::Collect;
    p->gettype = gettype;
    p->Url = srv.Url("/nothing/");
    ASSERT_TRUE(w->Engine()->StartGet(p)) << int(gettype);
    w->Engine()->TaskStop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->Engine()->objGet == nullptr; }, 10000)) << int(gettype);
  }
}

TEST_F(MainWindowTest, ASecondInstanceShowsTheFirstWindowEvenFromTheTray) {
  Config(true);
  auto w = Open();
  const QString name = QStringLiteral("qorvtest-%1").arg(QCoreApplication::applicationPid());
  TSingleInstance first(name);
  ASSERT_TRUE(first.TryBecomeFirst());
  first.OnShowMe = [&](TShowMeRequest request) { return w->ShowMe(request); };
  TSingleInstance second(name);
  EXPECT_FALSE(second.TryBecomeFirst());

  w->TrayAvailable = [] { return true; };
  w->close();  // to the tray
  ASSERT_FALSE(w->isVisible());
  std::atomic<int> reply{-2};
  // The second instance's request waits for the first's answer: send it from a thread,
  // as another process would, while this thread runs the first's events.
  std::thread sender([&] { reply = second.SendShowMe(TShowMeRequest::ShowWindow, 5000); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return reply != -2; }, 6000));
  sender.join();
  EXPECT_EQ(reply, 1);
  EXPECT_TRUE(w->isVisible());
}

TEST_F(MainWindowTest, TheRealProgramStartsOnceAndASecondStartEnds) {
  const QString exe = BuiltProgram(QStringLiteral("qorv"));
  if (!QFile::exists(exe)) GTEST_SKIP() << "qorv not built";
  Config(true);
  const QString copy = dir.filePath(ProgramFileName(QStringLiteral("qorv")));
  ASSERT_TRUE(QFile::copy(exe, copy));
  QProcess first;
  first.setProgram(copy);
  // The offscreen platform on the command line too: Wine hands no QT_ variable from Unix
  // to a Windows program.
  const QStringList args{QStringLiteral("-platform"), QStringLiteral("offscreen")};
  first.setArguments(args);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // The instance lock of this test alone.
#ifdef Q_OS_WIN
  env.insert("TMP", QDir::toNativeSeparators(dir.path()));
  env.insert("TEMP", QDir::toNativeSeparators(dir.path()));
#else
  env.insert("TMPDIR", dir.path());
  // In a private runtime folder of the test's own.
  ASSERT_TRUE(QDir(dir.path()).mkdir("run"));
  ASSERT_TRUE(QFile::setPermissions(dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
#endif
  first.setProcessEnvironment(env);
  first.start();
  ASSERT_TRUE(first.waitForStarted());
  QTest::qWait(1500);
  ASSERT_EQ(first.state(), QProcess::Running);

  QProcess second;
  second.setProcessEnvironment(env);
  second.start(copy, args);
  ASSERT_TRUE(WaitForProcessEnd(second, 20000)) << "a second start ends by itself";
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(first.state(), QProcess::Running);
  // A window program hidden in the tray may not take the close request on Windows.
  first.terminate();
  if (!WaitForProcessEnd(first, 5000)) first.kill();
  WaitForProcessEnd(first, 5000);
}

TEST_F(MainWindowTest, TheSettingsFileMayShortenTheWaitsBetweenFetchAttempts) {
  const TFetchBackoff before = SetFetchBackoff({10, 80});
  for (const bool withKey : {false, true}) {
    Config(true);
    if (withKey) {
      QFile f(dir.filePath("qorv.cfg"));
      ASSERT_TRUE(f.open(QIODevice::Append));
      f.write("fetchretrywaitms=30\n");
    }
    auto w = Open();
    Settled(*w);
    // Without the key the schedule stays as it was.
    EXPECT_EQ(FetchBackoffMs(1), withKey ? 30 : 10);
    EXPECT_EQ(FetchBackoffMs(5), withKey ? 240 : 80);
  }
  SetFetchBackoff(before);
}

TEST_F(MainWindowTest, TheCarPageIsBuiltHiddenAndGetsOnlyTheCarHistory) {
  Config(true);
  History();
  // ASCII text: the database keeps its text in GBK.
  Sql("insert into tbl_car(hid, CarName, UName, Tel, price, StartDate) values (2, 'Lavida', 'wang', '13700000001',"
      " '6.8', '2015-03');");
  auto w = Open();
  ASSERT_NE(w->objFrmcar, nullptr);
  EXPECT_EQ(w->PageControl1->indexOf(w->tabcar), 0);
  EXPECT_EQ(w->PageControl1->tabText(0), QStringLiteral("采集车主信息"));
  EXPECT_EQ(w->PageControl1->tabText(1), QStringLiteral("采集房主信息"));
  EXPECT_TRUE(w->tabcar->isAncestorOf(w->objFrmcar));
  EXPECT_TRUE(w->tabhouse->isAncestorOf(w->objfhouse));
  EXPECT_FALSE(w->PageControl1->tabBar()->isVisible());
  EXPECT_EQ(w->PageControl1->currentWidget(), w->tabhouse);
  EXPECT_FALSE(w->objFrmcar->isVisible());
  EXPECT_EQ(w->objFrmcar->SelAreaid, -1);
  // Only the house history is loaded at start.
  EXPECT_EQ(w->objFrmcar->listhis->topLevelItemCount(), 0);
  EXPECT_EQ(w->objfhouse->listhis->topLevelItemCount(), 2);

  // Entries of each kind go to their own screen, loaded or created.
  THisManager* his = w->HisManager();
  his->LoadHis(0);
  his->AddHis(QStringLiteral("car-b"), 0);
  his->AddHis(QStringLiteral("house-c"), 1);
  ASSERT_EQ(w->objFrmcar->listhis->topLevelItemCount(), 2);
  EXPECT_EQ(w->objFrmcar->listhis->topLevelItem(0)->text(0), QStringLiteral("car-a (1条)"));
  EXPECT_EQ(w->objFrmcar->listhis->topLevelItem(1)->text(0), QStringLiteral("car-b (0条)"));
  ASSERT_EQ(w->objfhouse->listhis->topLevelItemCount(), 3);
  EXPECT_TRUE(w->objfhouse->listhis->topLevelItem(2)->text(0).startsWith(QStringLiteral("house-c")));

  // The car records come back through the window into the car screen's list.
  QTreeWidgetItem* row = w->objFrmcar->listhis->topLevelItem(0);
  w->objFrmcar->listhis->setCurrentItem(row);
  w->objFrmcar->listhisClick();
  ASSERT_EQ(w->objFrmcar->model->rowCount(), 1);
  EXPECT_EQ(w->objFrmcar->model->Cell(0, 1), QStringLiteral("wang"));
  EXPECT_EQ(w->objFrmcar->model->Cell(0, 3), QStringLiteral("Lavida"));
  EXPECT_EQ(w->objfhouse->model->rowCount(), 0);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWindowTest, EndedUsedCarTasksReachTheCarScreen) {
  Config(true);
  auto w = Open();
  Settled(*w);
  const int houseProvinces = w->objfhouse->cbopro->count();
  const QString houseProgress = w->objfhouse->lblpc->text();
  TCollectionEngine* tc = w->Engine();
  // A used-car collector that ends at once.
  tc->SetCollector(TSiteKind::Car, [](std::unique_ptr<TCJPara> p) { return new TBaseTh(std::move(p), nullptr); });
  auto run = [&](TTaskOperation opr) {
    if (opr == TTaskOperation::CityList) {
      tc->StartCityListTask(TSiteKind::Car);
      ASSERT_NE(tc->objGet, nullptr);
    } else {
      ASSERT_TRUE(tc->StartWalk(TSiteKind::Car, 1, {TCityInfo{QStringLiteral("北京"), QStringLiteral("http://bj/")}}));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return tc->objGet == nullptr; }, 5000));
  };

  // The city list of the used-car site: the car screen's RefAddr fills its provinces.
  ASSERT_EQ(w->objFrmcar->cbopro->count(), 0);
  run(TTaskOperation::CityList);
  EXPECT_EQ(w->objFrmcar->cbopro->count(), houseProvinces);
  EXPECT_EQ(w->objFrmcar->cbopro->itemText(0), QStringLiteral("--选择省份--"));
  EXPECT_EQ(w->objFrmcar->cbocity->itemText(0), QStringLiteral("--选择城市--"));

  // A used-car collection: the car screen's Finish (no further city) returns it to idle.
  w->objFrmcar->ResetBtn(false);
  ASSERT_EQ(Tfmcar::Tag(w->objFrmcar->btnstart), 1);
  run(TTaskOperation::Collect);
  EXPECT_EQ(Tfmcar::Tag(w->objFrmcar->btnstart), 0);
  EXPECT_EQ(w->objFrmcar->lblpc->text(), QStringLiteral("采集已结束"));
  // The house screen heard of neither.
  EXPECT_EQ(w->objfhouse->cbopro->count(), houseProvinces);
  EXPECT_EQ(w->objfhouse->lblpc->text(), houseProgress);
  // The used-car list gave no city, which the car screen (alone) said.
  EXPECT_EQ(boxes, std::vector<QString>{QStringLiteral("无法获取城市列表：网站没有给出城市列表")});
}

// Every seller stored in a program folder's database, as one sorted list of lines.
QStringList StoredHouses(const QString& db) {
  QStringList out;
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(db.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(raw,
                         "select h.areaname, HName, UName, Tel, hx, mj, xq, lx, cx, lc, dz from tbl_house"
                         " join tbl_his h on h.ID = hid",
                         -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      QStringList cells;
      for (int c = 0; c < sqlite3_column_count(st); ++c)
        cells << QString::fromLatin1(
            QByteArray(static_cast<const char*>(sqlite3_column_blob(st, c)), sqlite3_column_bytes(st, c)).toHex());
      out << cells.join('|');
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(raw);
  out.sort();
  return out;
}

// The window's "--全部城市--" walk and qorv-cli's --all run the one engine: on the same
// site they store the same sellers under the same search.
TEST_F(MainWindowTest, WindowAndCommandLineCollectTheSameRecords) {
  TDemoSiteProcess site({"--cities", "6", "--listings", "6"});
  ASSERT_FALSE(site.Url().isEmpty());
  QTemporaryDir cliDir;
  ASSERT_TRUE(cliDir.isValid());
  for (const QTemporaryDir* d : {&dir, &cliDir}) {
    ASSERT_TRUE(QDir().mkpath(d->filePath("data")));
    for (const char* f : {"Provinces.xml", "Cities.xml"})
      QFile::copy(QStringLiteral(QORV_SOURCE_DIR "/data/") + f, d->filePath(QStringLiteral("data/") + f));
    DemoSiteConfig(d->path(), site.Url());
  }

  {
    auto w = Open();
    Settled(*w);
    Tfmhouse& screen = *w->objfhouse;
    screen.cbopro->setCurrentIndex(screen.cbopro->findText(QStringLiteral("广东")));
    ASSERT_EQ(screen.cbocity->itemText(0), QStringLiteral("--全部城市--"));
    screen.btnstartClick();
    ASSERT_EQ(Tfmhouse::Tag(screen.btnstart), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Tfmhouse::Tag(screen.btnstart) == 0; }, 60000));
    // The last city's last workers finish their pages.
    ASSERT_TRUE(QTest::qWaitFor([] { return TThreadKeeper::Current()->Count() == 0; }, 20000));
  }

  const QString cliExe = cliDir.filePath(ProgramFileName(QStringLiteral("qorv-cli")));
  QFile::copy(BuiltProgram(QStringLiteral("qorv-cli")), cliExe);
  QProcess cli;
  cli.start(cliExe, {"collect", "--province", QStringLiteral("广东"), "--all"});
  ASSERT_TRUE(WaitForProcessEnd(cli, 60000));
  ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();

  const QStringList window = StoredHouses(dir.filePath("data/vx.db"));
  const QStringList cmdline = StoredHouses(cliDir.filePath("data/vx.db"));
  EXPECT_GE(window.size(), 10);  // both cities' sellers
  EXPECT_EQ(window, cmdline);
  EXPECT_TRUE(boxes.empty());
}

}  // namespace

namespace {

// Without a notification area a hidden window could never come back: closing minimises.
// With one, the first hide tells the user once where the program went.
TEST_F(MainWindowTest, CloseMinimisesWithoutANotificationAreaAndTellsOnceWithOne) {
  Config(true);
  auto w = Open();
  w->TrayAvailable = [] { return false; };
  w->close();
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->isMinimized());
  EXPECT_FALSE(w->bClose) << "a later close request must not end the program";
  w->ShowMainWindow();
  EXPECT_FALSE(w->isMinimized());

  const auto noted = [] {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("morvanta"), QStringLiteral("qorv"))
        .value(QStringLiteral("window/traynoteshown"))
        .toBool();
  };
  EXPECT_FALSE(noted());
  w->TrayAvailable = [] { return true; };
  w->close();
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(noted());
}

// A city list that cannot be read at start is said in the progress text and once in a
// notice; "重新获取城市列表" reads it again.
TEST_F(MainWindowTest, ACityListThatCannotBeReadIsSaidAndCanBeReadAgain) {
  struct Case {
    const char* name;
    bool closedPort;
    QString why;
  };
  const Case cases[] = {
      {"no site", true, QStringLiteral("无法获取城市列表：无法连接网站 http://127.0.0.1:1/index.html")},
      {"no city block", false, QStringLiteral("无法获取城市列表：页面中没有城市列表 ") + srv.Url("/index.html")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    noCityBlock = !c.closedPort;
    {
      QFile f(dir.filePath("qorv.cfg"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QStringLiteral("[config]\nfirst=1\nfetchretrywaitms=10\nhousesite=%1\nrenthost=127.0.0.1:%2/zu/\n")
                  .arg(c.closedPort ? QStringLiteral("http://127.0.0.1:1/") : srv.Url("/"))
                  .arg(srv.Port())
                  .toUtf8());
    }
    auto w = Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 30000));
    EXPECT_EQ(boxes, std::vector<QString>{c.why});
    EXPECT_EQ(w->objfhouse->lblpc->text(), c.why);
    ASSERT_NE(w->N8, nullptr);
    EXPECT_EQ(w->N8->text(), QStringLiteral("重新获取城市列表"));
    if (c.closedPort) continue;

    noCityBlock = false;  // the site is back
    w->N8->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->objfhouse->cbopro->count() > 1 && !w->Engine()->objGet; }, 10000));
    EXPECT_TRUE(w->objfhouse->lblpc->text().isEmpty());
    EXPECT_EQ(boxes.size(), 1u) << "said once";
    EXPECT_TRUE(w->Engine()->CityListFailure(TSiteKind::House).isEmpty());
  }
}

}  // namespace

namespace {

// An all-cities walk of the demo site as the user sees it mid-way: the second city
// named, its progress in the status strip and the bar, rows arriving. With
// QORV_SCREENSHOT=FILE the window is saved there as it looks then (scripts/screenshot
// runs this under Xvfb for docs/screenshot.png).
TEST_F(MainWindowTest, AnAllCitiesWalkInProgressShowsWhereItIs) {
  TDemoSiteProcess site({"--cities", "6", "--listings", "60", "--slow", "20"});
  ASSERT_FALSE(site.Url().isEmpty());
  DemoSiteConfig(dir.path(), site.Url());
  auto w = Open();
  w->resize(1100, 640);
  Settled(*w);
  Tfmhouse& screen = *w->objfhouse;
  screen.cbopro->setCurrentIndex(screen.cbopro->findText(QStringLiteral("广东")));
  screen.btnstartClick();
  ASSERT_EQ(Tfmhouse::Tag(screen.btnstart), 1);
  // Into the second city, with some of its rows.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return screen.lblpc->text() == QStringLiteral("正在采集 [深圳] 地区数据...") && screen.RecordRows() >= 55;
      },
      120000));
  EXPECT_TRUE(screen.lblprogress->text().startsWith(QStringLiteral("第 2/2 个城市 [深圳]，列表第 ")))
      << screen.lblprogress->text().toStdString();
  EXPECT_TRUE(screen.lblprogress->text().contains(QStringLiteral("预计还需 "))) << "the first city gives the pace";
  EXPECT_TRUE(screen.pbcities->isVisible());
  EXPECT_EQ(screen.pbcities->value(), 1);
  EXPECT_EQ(screen.pbcities->maximum(), 2);
  EXPECT_TRUE(screen.statusbar->isVisible());
  // The strip lies inside the window, whole.
  const QRect strip(screen.statusbar->mapTo(w.get(), QPoint(0, 0)), screen.statusbar->size());
  EXPECT_TRUE(w->rect().contains(strip)) << "clipped at the bottom edge";
  if (const QByteArray out = qgetenv("QORV_SCREENSHOT"); !out.isEmpty()) {
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->grab().save(QString::fromLocal8Bit(out)));
  }
  answer = IDOK;
  screen.btnstartClick();  // stop
  ASSERT_TRUE(QTest::qWaitFor([&] { return Tfmhouse::Tag(screen.btnstart) == 0; }, 30000));
  EXPECT_TRUE(screen.lblprogress->text().startsWith(QStringLiteral("采集已结束（已被用户停止）")));
}

// 用户 > 设置 and 用户 > 定时采集 as the user reaches them: a saved pace reaches the detail
// gate at once, a saved schedule reaches the runner, and its run, fired by moving the
// runner's clock on, collects into its own entry and ends with the balloon. With
// QORV_SCREENSHOT_SETTINGS=FILE and QORV_SCREENSHOT_SCHEDULE=FILE the two windows are saved
// there (scripts/screenshot).
TEST_F(MainWindowTest, TheUserMenuOpensSettingsAndScheduleAndTheyTakeEffect) {
  TDemoSiteProcess site({"--cities", "3", "--listings", "3"});
  ASSERT_FALSE(site.Url().isEmpty());
  DemoSiteConfig(dir.path(), site.Url());
  auto w = Open();
  QStringList balloons;
  std::map<QString, QSystemTrayIcon::MessageIcon> icons;
  w->ShowTrayNotice = [&](const QString& text, QSystemTrayIcon::MessageIcon icon) {
    balloons << text;
    icons[text] = icon;
  };
  Settled(*w);
  QAction* settings = nullptr;
  QAction* schedule = nullptr;
  for (QAction* a : w->N4->actions()) {
    if (a->text() == QStringLiteral("设置")) settings = a;
    if (a->text() == QStringLiteral("定时采集")) schedule = a;
  }
  ASSERT_TRUE(settings && schedule);

  settings->trigger();
  TfmSettings* sw = w->ShowSettingsWindow();
  ASSERT_TRUE(sw && sw->isVisible());
  EXPECT_EQ(sw->edHouseSite->text(), site.Url());
  sw->spDetailInterval->setValue(800);
  if (const QByteArray out = qgetenv("QORV_SCREENSHOT_SETTINGS"); !out.isEmpty()) {
    QCoreApplication::processEvents();
    EXPECT_TRUE(sw->grab().save(QString::fromLocal8Bit(out)));
  }
  QTest::mouseClick(sw->btnSave, Qt::LeftButton);
  EXPECT_EQ(w->Engine()->Gate().IntervalMs(), 800);
  sw->close();

  schedule->trigger();
  TfmSchedule* tw = w->ShowScheduleWindow();
  ASSERT_TRUE(tw && tw->isVisible());
  tw->cboPro->setCurrentIndex(tw->cboPro->findText(QStringLiteral("广东")));
  ASSERT_GE(tw->cboCity->count(), 2);
  EXPECT_EQ(tw->cboCity->itemText(0), QStringLiteral("--全部城市--"));
  tw->cboCity->setCurrentIndex(1);
  const QString area = QStringLiteral("广东-") + tw->cboCity->currentText();
  tw->edTime->setTime(QTime(7, 30));
  QTest::mouseClick(tw->btnAdd, Qt::LeftButton);
  QTest::mouseClick(tw->btnSave, Qt::LeftButton);
  if (const QByteArray out = qgetenv("QORV_SCREENSHOT_SCHEDULE"); !out.isEmpty()) {
    QCoreApplication::processEvents();
    EXPECT_TRUE(tw->grab().save(QString::fromLocal8Bit(out)));
  }
  ASSERT_EQ(w->Scheduler()->Schedule().size(), 1u);
  tw->close();

  // The next morning at 07:30 the window collects by itself.
  const QDateTime due(QDate::currentDate().addDays(1), QTime(7, 30));
  w->Scheduler()->SetClock([due] { return due; });
  w->Scheduler()->Check();
  // (It starts once the threads of the city list have been freed.)
  EXPECT_TRUE(QTest::qWaitFor([&] { return w->Scheduler()->RunningArea() == area; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !balloons.filter(QStringLiteral("定时采集完成")).isEmpty(); }, 60000))
      << balloons.join('\n').toStdString();
  const QString done = balloons.filter(QStringLiteral("定时采集完成")).first();
  EXPECT_EQ(done, ScheduledRunDoneText(area, w->Engine()->Counts().stored)) << done.toStdString();
  EXPECT_EQ(icons[done], QSystemTrayIcon::Information) << "good news, not a warning";
  EXPECT_GT(w->Engine()->Counts().stored, 0) << "the site's listings were new";
}

}  // namespace

namespace {

// The 用户 menu names the rules in use; a refused file is said once and the built-in copy
// reads the site; a file of someone's own is used and said.
TEST_F(MainWindowTest, TheRulesInUseAreShownAndWhatIsWrongWithThemIsSaidOnce) {
  Config(true);
  QByteArray shipped;
  {
    QFile f(QStringLiteral(QORV_SOURCE_DIR "/data/rules/house.toml"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    shipped = f.readAll();
  }
  ASSERT_TRUE(QDir().mkpath(dir.filePath("data/rules")));
  struct TCase {
    const char* name;
    QByteArray file;  // data/rules/house.toml; empty: none
    QString menu;
    QString notice;  // the start of the one notice; empty: none
  };
  QByteArray broken = shipped;
  broken.replace("exclude = \"<img\"", "exclude = \"<img\"\nexclude_too = 1");
  QByteArray own = shipped;
  own.replace("version = \"1\"", "version = \"1-local\"");
  const TCase cases[] = {
      {"None", {}, QStringLiteral("当前规则：房产网站规则 版本 1（内置）"), {}},
      {"Shipped", shipped, QStringLiteral("当前规则：房产网站规则 版本 1（文件 data/rules/house.toml）"), {}},
      {"Broken", broken, QStringLiteral("当前规则：房产网站规则 版本 1（内置）"),
       QStringLiteral("规则文件有误，已改用内置规则：data/rules/house.toml:")},
      {"Own", own, QStringLiteral("当前规则：房产网站规则 版本 1-local（非官方文件 data/rules/house.toml）"),
       QStringLiteral("正在使用非官方提供的规则：房产网站规则 版本 1-local")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    QFile::remove(dir.filePath("data/rules/house.toml"));
    if (!c.file.isEmpty()) {
      QFile f(dir.filePath("data/rules/house.toml"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.file);
    }
    auto w = Open();
    Settled(*w);
    EXPECT_EQ(w->m_rulesInUse->text(), c.menu);
    // The rules read the site: its cities are there whatever the file.
    EXPECT_TRUE(w->Engine()->Cities(TSiteKind::House).Contains(QStringLiteral("北京")));
    QTest::qWait(100);
    if (c.notice.isEmpty()) {
      EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_TRUE(boxes[0].startsWith(c.notice)) << boxes[0].toStdString();
    }
  }
}

// A site redesigned under the window: the walk stops after the setting's number of
// unread detail pages and says why in a notice and in the status line.
TEST_F(MainWindowTest, ARedesignedSiteStopsTheWalkAndSaysSoInTheWindow) {
  TDemoSiteProcess site({"--cities", "1", "--listings", "30", "--layout", "2"});
  ASSERT_FALSE(site.Url().isEmpty());
  QFile cfg(dir.filePath("qorv.cfg"));
  ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
  cfg.write(
      ("[config]\nfirst=1\nhousesite=" + site.Url() + "\nrenthost=" + site.HostPort() + "/zu/\nlayoutfailures=3\n")
          .toUtf8());
  cfg.close();
  auto w = Open();
  Settled(*w);
  Tfmhouse& screen = *w->objfhouse;
  screen.cbopro->setCurrentIndex(screen.cbopro->findText(QStringLiteral("北京")));
  screen.cbocity->setCurrentIndex(screen.cbocity->findText(QStringLiteral("北京")));
  screen.btnstartClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Tfmhouse::Tag(screen.btnstart) == 0; }, 60000));
  const QString text = QStringLiteral("网站页面已改版，当前规则（房产网站规则 版本 1）无法读取房源");
  // Said in the status line (alone, or in the walk's summary once a late figure came).
  EXPECT_TRUE(screen.lblprogress->text().contains(text)) << screen.lblprogress->text().toStdString();
  EXPECT_NE(std::find(boxes.begin(), boxes.end(), text), boxes.end());
  EXPECT_EQ(w->Engine()->Counts().stored, 0);
}

}  // namespace

namespace {

// The window opens where the user left it: its size and position, maximised or not, and
// the splitter between the history and the list.
TEST_F(MainWindowTest, TheWindowKeepsItsPlaceAndSplitterAcrossRestarts) {
  Config(true);
  QRect placed;
  QList<int> split;
  {
    auto w = Open();
    w->setGeometry(QRect(40, 50, 1000, 620));
    w->objfhouse->Splitter1->setSizes({300, 690});
    QCoreApplication::processEvents();
    placed = w->geometry();
    split = w->objfhouse->Splitter1->sizes();
    ASSERT_EQ(split.value(0), 300);
  }
  {
    auto w = Open();
    QCoreApplication::processEvents();
    EXPECT_EQ(w->geometry(), placed);
    EXPECT_EQ(w->objfhouse->Splitter1->sizes(), split);
    w->showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->isMaximized(); }, 2000));
  }
  auto w = Open();
  EXPECT_TRUE(w->isMaximized());
  w->showNormal();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->isMaximized(); }, 2000));
  EXPECT_EQ(w->geometry().size(), placed.size()) << "the size from before it was maximised";
}

// With no place remembered, the window is wide enough for the history's columns and every
// default column of the list, within the screen's free area.
TEST_F(MainWindowTest, TheFirstSizeShowsTheHistoryAndEveryListColumnWhole) {
  Config(true);
  History();
  auto w = Open();
  Tfmhouse& screen = *w->objfhouse;
  const QRect screens[] = {QRect(0, 0, 1920, 1040), QRect(0, 0, 1600, 860)};
  for (const QRect& available : screens) {
    SCOPED_TRACE(available.width());
    w->PlaceFirstTime(available);
    QCoreApplication::processEvents();
    EXPECT_TRUE(available.contains(w->frameGeometry()));
    EXPECT_LE(screen.listhis->header()->length(), screen.listhis->viewport()->width()) << "采集时间 cut";
    // The last column stretches over what is left: at least its caption.
    const int last = screen.model->columnCount() - 1;
    for (int c = 0; c < last; ++c)
      EXPECT_LE(screen.listcar->columnViewportPosition(c) + screen.listcar->columnWidth(c),
                screen.listcar->viewport()->width())
          << screen.model->headerData(c, Qt::Horizontal).toString().toStdString();
    EXPECT_GE(screen.listcar->columnWidth(last), screen.listcar->fontMetrics().horizontalAdvance(
                                                     screen.model->headerData(last, Qt::Horizontal).toString()));
  }
  // A smaller screen: the window stays on it.
  const QRect small(0, 0, 1024, 700);
  w->PlaceFirstTime(small);
  QCoreApplication::processEvents();
  EXPECT_TRUE(small.contains(w->frameGeometry()));
  EXPECT_GT(w->width(), 954) << "as wide as the screen allows";
}

// While a collection runs, the tray icon's tooltip says where it is, and its menu pauses,
// continues and stops it as the window's buttons do.
TEST_F(MainWindowTest, TheTrayFollowsACollectionAndPausesAndStopsIt) {
  Config(true);
  auto w = Open();
  Settled(*w);
  EXPECT_FALSE(w->m_trayPause->isEnabled());
  EXPECT_FALSE(w->m_trayStop->isEnabled());
  Tfmhouse& screen = *w->objfhouse;
  screen.cbopro->setCurrentIndex(screen.cbopro->findText(QStringLiteral("广东")));
  screen.cbocity->setCurrentIndex(screen.cbocity->findText(QStringLiteral("广州")));
  screen.btnstartClick();
  ASSERT_EQ(Tfmhouse::Tag(screen.btnstart), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->Engine()->Counts().stored >= 1; }, 20000));
  w->m_trayPause->trigger();
  const int stored = w->Engine()->Counts().stored;
  EXPECT_EQ(w->TrayIcon1->toolTip(), QStringLiteral("正在采集 广州 第 1/1 个城市，入库 %1 条（已暂停）").arg(stored));
  EXPECT_EQ(w->m_trayPause->text(), QStringLiteral("继续采集"));
  EXPECT_EQ(screen.btnstop->text(), QStringLiteral("继  续"));
  EXPECT_TRUE(w->Engine()->Progress().paused);
  w->m_trayPause->trigger();
  EXPECT_FALSE(w->Engine()->Progress().paused);
  EXPECT_EQ(screen.btnstop->text(), QStringLiteral("暂  停"));
  EXPECT_EQ(w->m_trayPause->text(), QStringLiteral("暂停采集"));
  EXPECT_EQ(w->TrayIcon1->toolTip(),
            QStringLiteral("正在采集 广州 第 1/1 个城市，入库 %1 条").arg(w->Engine()->Counts().stored));
  answer = IDOK;
  w->m_trayStop->trigger();
  EXPECT_TRUE(std::find(boxes.begin(), boxes.end(), QStringLiteral("确定要停止任务吗？")) != boxes.end());
  ASSERT_TRUE(QTest::qWaitFor([&] { return Tfmhouse::Tag(screen.btnstart) == 0; }, 30000));
  EXPECT_EQ(w->TrayIcon1->toolTip(), w->windowTitle());
  EXPECT_FALSE(w->m_trayStop->isEnabled());
}

}  // namespace

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "collect/PageFetch.h"
#include "collect/SharedPaceFile.h"
#include "cli/CliFixture.h"
#include "common/DemoSiteProcess.h"
#include "common/RawDb.h"
#include "common/MinisignTool.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#endif

#include <sqlite3.h>
#include "support/TextCodec.h"

namespace {

// Whether text holds a CJK ideograph: a line the program wrote in Chinese.
bool HasChinese(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

// qorv-cli against the demo's house site.
class CliTest : public CliProgramTest {
 protected:
  void Config(const QString& housesite) { WriteConfig("housesite=" + housesite + "\nrenthost=127.0.0.1\n"); }
  // Rows of tbl_house, and the raw bytes of one text column of the first row.
  int HouseRows(QByteArray* firstName = nullptr) {
    const RawDb db = Db();
    if (firstName) *firstName = db.Bytes("select UName from tbl_house order by ID limit 1");
    return static_cast<int>(db.Int("select count(*) from tbl_house"));
  }
  // The first value of sql's first row as a number (-1 when none), and a write.
  int Scalar(const std::string& sql) { return static_cast<int>(Db().Int(QByteArray::fromStdString(sql))); }
  void Exec(const std::string& sql) {
    RawDb db = Db(SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.IsOpen());
    EXPECT_EQ(db.Exec(QByteArray::fromStdString(sql)), SQLITE_OK) << sqlite3_errmsg(db.Handle());
  }
};

TEST_F(CliTest, CitiesListsTheSitesCitiesInOrder) {
  TDemoSiteProcess site({"--cities", "4", "--listings", "5"});
  ASSERT_FALSE(site.Url().isEmpty());
  Config(site.Url());
  const Result r = Run({"cities"});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  ASSERT_GE(r.out.size(), 4);
  QStringList names;
  for (const QString& l : r.out) names << l.section('\t', 0, 0);
  EXPECT_TRUE(names.contains(QStringLiteral("北京")));
  EXPECT_TRUE(names.contains(QStringLiteral("广州")));
  const QString gz = r.out[names.indexOf(QStringLiteral("广州"))];
  EXPECT_TRUE(gz.section('\t', 1).startsWith(site.Url())) << gz.toStdString();
}

// The city list is asked again as collect asks its pages, and each retry is said as
// collect says it: a site that refuses connections, and one that takes them and says
// nothing (said within seconds, while the first request still waits).
TEST_F(CliTest, CitiesSaysItsRetriesAsCollectDoes) {
  {
    QTcpServer probe;  // a port where nothing listens
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    WriteConfig(QStringLiteral("housesite=http://127.0.0.1:%1/\nrenthost=127.0.0.1\nfetchretrywaitms=100\n").arg(port));
    const Result r = Run({"cities"});
    EXPECT_EQ(r.code, 3) << r.err.toStdString();
    for (int attempt = 1; attempt <= 4; ++attempt)
      EXPECT_TRUE(r.errLines.contains(QStringLiteral("连接失败，正在重试（第 %1 次）…").arg(attempt)))
          << r.err.toStdString();
  }
  QTcpServer silent;  // the system takes connections for it; nobody ever answers them
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  Config(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
  QProcess p;
  p.start(Exe(), {"cities"});
  ASSERT_TRUE(p.waitForStarted());
  QString err;
  const QString said = QStringLiteral("网站没有响应，正在等待…");
  for (int i = 0; i < 100 && !err.contains(said) && p.state() == QProcess::Running; ++i) {
    p.waitForReadyRead(100);
    err += QString::fromUtf8(p.readAllStandardError());
  }
  p.kill();
  WaitForProcessEnd(p, 5000);
  EXPECT_TRUE(err.contains(said)) << err.toStdString();
}

TEST_F(CliTest, CollectStoresEveryDeliverableListingOnceAndAgainNothing) {
  // 25 listings a city give 19 deliverable records (the demo site's rules).
  TDemoSiteProcess site({"--cities", "4", "--listings", "25"});
  Config(site.Url());
  const Result r = Run({"collect", "--province", QStringLiteral("广东"), "--city", QStringLiteral("广州")});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(r.errLines.first(), QStringLiteral("正在采集 [广州] 地区数据..."));
  const QStringList records = JsonLines(r.out);
  ASSERT_EQ(records.size(), 19);
  const QJsonObject first = QJsonDocument::fromJson(records.first().toUtf8()).object();
  EXPECT_FALSE(first.value("HName").toString().isEmpty());
  EXPECT_TRUE(first.value("Tel").toString().startsWith("13800"));
  EXPECT_GT(first.value("ID").toInt(), 0);
  // One city walked to its end; the listing repeated on page 1 is named with its entry.
  EXPECT_TRUE(Summary(r, QStringLiteral("广东-广州"))
                  .startsWith(QStringLiteral("采集已结束（全部完成）：") + Counts(19, 1, 0, 0) +
                              QStringLiteral("；城市：已采集 1 个，无法连接 0 个；用时 ")))
      << r.err.toStdString();
  EXPECT_TRUE(r.errLines.contains(QStringLiteral("1 条已存在于 广东-广州"))) << r.err.toStdString();
  // A progress line per listing page: city 1 of 1, the page, the counts, and (one city,
  // and no city stored before to tell its size: no time left to tell) the pace.
  EXPECT_TRUE(r.errLines.contains(QStringLiteral("第 1/1 个城市 [广州]，列表第 1 页；") + Counts(0, 0, 0, 0) +
                                  QStringLiteral("；每分钟 0 条")))
      << r.err.toStdString();
  EXPECT_TRUE(r.errLines.filter(QStringLiteral("列表第 2 页；")).value(0).contains(QStringLiteral("；每分钟 ")))
      << r.err.toStdString();
  QByteArray name;
  EXPECT_EQ(HouseRows(&name), 19);
  // Text is stored as GBK bytes.
  ASSERT_FALSE(first.value("UName").toString().isEmpty());
  EXPECT_EQ(name, TTextCodec::Gbk().Encode(first.value("UName").toString()));

  EXPECT_TRUE(r.errLines.contains(QStringLiteral("[广州] ") + Counts(19, 1, 0, 0)));
  const int firstDetails = DetailRequests(site);
  ASSERT_GE(firstDetails, 25);

  // The same city again: no listing is fetched, neither the 19 whose record is stored nor
  // the 6 whose page was read and held no seller to keep (listing 0, shown twice, is
  // counted twice).
  const Result again = Run({"collect", "--province", QStringLiteral("广东"), "--city", QStringLiteral("广州")});
  ASSERT_EQ(again.code, 0);
  EXPECT_TRUE(JsonLines(again.out).isEmpty());
  EXPECT_TRUE(Summary(again, QStringLiteral("广东-广州")).contains(Counts(0, 0, 26, 0)))
      << Summary(again, QStringLiteral("广东-广州")).toStdString();
  EXPECT_EQ(DetailRequests(site), firstDetails);
  EXPECT_EQ(HouseRows(), 19);

  // --refetch: every listing is fetched; every seller is already stored.
  const int before = DetailRequests(site);
  const Result refetch =
      Run({"collect", "--province", QStringLiteral("广东"), "--city", QStringLiteral("广州"), "--refetch"});
  ASSERT_EQ(refetch.code, 0);
  EXPECT_TRUE(Summary(refetch, QStringLiteral("广东-广州")).contains(Counts(0, 20, 0, 0)));
  EXPECT_TRUE(refetch.errLines.contains(QStringLiteral("20 条已存在于 广东-广州")));
  EXPECT_EQ(DetailRequests(site) - before, firstDetails);
  EXPECT_EQ(HouseRows(), 19);

  // skipseen=0 in qorv.cfg does the same for good.
  {
    QFile f(dir.filePath("qorv.cfg"));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("skipseen=0\n");
  }
  const int before2 = DetailRequests(site);
  const Result off = Run({"collect", "--province", QStringLiteral("广东"), "--city", QStringLiteral("广州")});
  ASSERT_EQ(off.code, 0);
  EXPECT_TRUE(Summary(off, QStringLiteral("广东-广州")).contains(Counts(0, 20, 0, 0)));
  EXPECT_EQ(DetailRequests(site) - before2, firstDetails);

  const Result hist = Run({"history"});
  ASSERT_EQ(hist.code, 0);
  ASSERT_EQ(hist.out.size(), 1);
  EXPECT_EQ(hist.out[0].section('\t', 1), QStringLiteral("广东-广州\t19"));
}

TEST_F(CliTest, CollectAllWalksEveryListedCityOfTheProvince) {
  TDemoSiteProcess site({"--cities", "6", "--listings", "12"});
  Config(site.Url());
  const Result r = Run({"collect", "--province", QStringLiteral("广东"), "--all"});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // The catalogue's order: 广州 before 深圳; 12 listings give 10 records each.
  EXPECT_TRUE(r.errLines.contains(QStringLiteral("正在采集 [广州] 地区数据...")));
  EXPECT_TRUE(r.errLines.contains(QStringLiteral("正在采集 [深圳] 地区数据...")));
  EXPECT_LT(r.errLines.indexOf(QStringLiteral("正在采集 [广州] 地区数据...")),
            r.errLines.indexOf(QStringLiteral("正在采集 [深圳] 地区数据...")));
  // The second city's first listing page, with the first city's records counted.
  EXPECT_TRUE(r.err.contains(QStringLiteral("\n第 2/2 个城市 [深圳]，列表第 1 页；入库 "))) << r.err.toStdString();
  EXPECT_EQ(JsonLines(r.out).size(), 20);
  EXPECT_TRUE(Summary(r, QStringLiteral("广东-全部"))
                  .startsWith(QStringLiteral("采集已结束（全部完成）：") + Counts(20, 2, 0, 0) +
                              QStringLiteral("；城市：已采集 2 个，无法连接 0 个；用时 ")))
      << r.err.toStdString();
  EXPECT_EQ(HouseRows(), 20);
  // Ran to its end: no walk to go on with.
  EXPECT_EQ(Scalar("select count(*) from tbl_walk"), 0);
}

TEST_F(CliTest, ResumeGoesOnWithTheCityTheLastWalkStoppedIn) {
  TDemoSiteProcess site({"--cities", "6", "--listings", "3"});
  Config(site.Url());
  const Result first = Run({"collect", "--province", QStringLiteral("广东"), "--all"});
  ASSERT_EQ(first.code, 0) << first.err.toStdString();
  ASSERT_EQ(Scalar("select count(*) from tbl_walk"), 0);
  // The state a walk stopped (or ended with the program) in 深圳 leaves behind.
  const int hid = Scalar("select max(ID) from tbl_his");
  ASSERT_GT(hid, 0);
  // (Text is stored as GBK, as the program writes it: 深圳 is C9EE DBDA.)
  const std::string stoppedInShenzhen = "insert into tbl_walk (kind, hid, city, saved_at) values (1, " +
                                        std::to_string(hid) + ", cast(x'C9EEDBDA' as text), datetime('now'))";
  Exec(stoppedInShenzhen);

  // Without --resume the walk starts again and says what --resume would do.
  const Result told = Run({"collect", "--province", QStringLiteral("广东"), "--all", "--refetch"});
  ASSERT_EQ(told.code, 0);
  EXPECT_TRUE(told.errLines.contains(QStringLiteral("上次的采集在 [深圳] 中断；加 --resume 可从该城市继续")));
  EXPECT_TRUE(told.errLines.contains(QStringLiteral("正在采集 [广州] 地区数据...")));
  ASSERT_EQ(Scalar("select count(*) from tbl_walk"), 0) << "a walk from its first city forgets the old state";

  Exec(stoppedInShenzhen);
  const Result resumed = Run({"collect", "--province", QStringLiteral("广东"), "--all", "--resume"});
  ASSERT_EQ(resumed.code, 0) << resumed.err.toStdString();
  EXPECT_TRUE(resumed.errLines.contains(QStringLiteral("上次的采集在 [深圳] 中断，从该城市继续")));
  EXPECT_TRUE(resumed.errLines.contains(QStringLiteral("上次已完成，跳过：广州")));
  EXPECT_FALSE(resumed.errLines.contains(QStringLiteral("正在采集 [广州] 地区数据...")));
  EXPECT_TRUE(resumed.errLines.contains(QStringLiteral("正在采集 [深圳] 地区数据...")));
  EXPECT_EQ(Scalar("select count(*) from tbl_walk"), 0);

  // --resume belongs to --all.
  const Result wrong =
      Run({"collect", "--province", QStringLiteral("广东"), "--city", QStringLiteral("广州"), "--resume"});
  EXPECT_EQ(wrong.code, 2);
}

// The detail pace is the program folder's: each detail request qorv-cli starts is claimed in
// data/detail-pace.lock, where the window and other runs on the folder see it.
TEST_F(CliTest, CollectKeepsTheDetailPaceInTheProgramFolder) {
  TDemoSiteProcess site({"--cities", "1", "--listings", "3"});
  Config(site.Url());
  const std::int64_t before = WallClockMs();
  const Result r = Run({"collect", "--province", QStringLiteral("北京"), "--city", QStringLiteral("北京")});
  const std::int64_t after = WallClockMs();
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  ASSERT_GT(DetailRequests(site), 0);
  QFile pace(dir.filePath(QStringLiteral("data/detail-pace.lock")));
  ASSERT_TRUE(pace.open(QIODevice::ReadOnly)) << "no pace file in the program folder";
  const QByteArray stored = pace.readAll();
  ASSERT_EQ(stored.size(), 8);
  const std::int64_t lastOpening = qFromLittleEndian<std::int64_t>(stored.constData());
  EXPECT_GE(lastOpening, before);
  EXPECT_LE(lastOpening, after);
}

TEST_F(CliTest, InterruptStopsCleanlyAndKeepsWhatWasStored) {
  if (UnderWine())
    GTEST_SKIP() << "Wine 8.0 delivers no Ctrl-Break to a process group (GenerateConsoleCtrlEvent fails with error "
                    "12, ERROR_INVALID_ACCESS): a case for Windows proper";
  TDemoSiteProcess site({"--cities", "4", "--listings", "200"});
  Config(site.Url());
  QProcess p;
#ifdef Q_OS_WIN
  // Windows sends Ctrl-C to no single process: Ctrl-Break goes to a process group on the
  // sender's console, and the program takes it as Ctrl-C. The program runs in a group of its
  // own on this console (Qt gives a console program none when the caller has no window).
  // A test run with its output in files (under Wine) may have no console: it gets one, and
  // keeps its own standard handles.
  const HANDLE stdIn = GetStdHandle(STD_INPUT_HANDLE), stdOut = GetStdHandle(STD_OUTPUT_HANDLE),
               stdErr = GetStdHandle(STD_ERROR_HANDLE);
  if (AllocConsole()) {
    SetStdHandle(STD_INPUT_HANDLE, stdIn);
    SetStdHandle(STD_OUTPUT_HANDLE, stdOut);
    SetStdHandle(STD_ERROR_HANDLE, stdErr);
  }
  p.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) {
    a->flags &= ~static_cast<DWORD>(CREATE_NO_WINDOW);
    a->flags |= CREATE_NEW_PROCESS_GROUP;
  });
#endif
  p.start(Exe(), {"collect", "--province", QStringLiteral("北京"), "--city", QStringLiteral("北京")});
  ASSERT_TRUE(p.waitForStarted());
  QString out;
  // Wait for a few records, then Ctrl-C.
  for (int i = 0; i < 200 && out.count('{') < 3; ++i) {
    p.waitForReadyRead(100);
    out += QString::fromUtf8(p.readAllStandardOutput());
  }
  ASSERT_GE(out.count('{'), 3);
#ifdef Q_OS_WIN
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(p.processId())))
      << "error " << GetLastError();
#else
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
#endif
  ASSERT_TRUE(WaitForProcessEnd(p, 10000));
  out += QString::fromUtf8(p.readAllStandardOutput());
  const QString err = QString::fromUtf8(p.readAllStandardError());
  // Ctrl-C: the summary first, then the shell's status for an interrupted program.
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 130);
  EXPECT_TRUE(err.contains(QStringLiteral("正在停止...")));
  const int printed = static_cast<int>(out.count('{'));
  EXPECT_TRUE(err.contains(QStringLiteral("北京-北京：采集已结束（已被用户停止）：入库 %1 条").arg(printed)))
      << err.toStdString();
  // stdout holds the records alone.
  for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
    EXPECT_TRUE(line.startsWith('{') && line.endsWith('}')) << line.toStdString();
  EXPECT_LT(printed, 150);
  EXPECT_EQ(HouseRows(), printed);
}

TEST_F(CliTest, ErrorsSayWhatIsWrongAndExitNonZero) {
  TDemoSiteProcess site({"--cities", "4", "--listings", "5"});
  Config(site.Url());
  struct Case {
    QStringList args;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {{"collect", "--province", QStringLiteral("火星"), "--all"}, 2, "未知省份：火星"},
      {{"collect", "--province", QStringLiteral("广东"), "--city", QStringLiteral("佛山")}, 2, "未知城市：佛山"},
      {{"collect", "--province", QStringLiteral("广东")}, 2, "--city 城市 或 --all"},
      {{"frobnicate"}, 2, "未知命令：frobnicate"},
      {{"parse", "house"}, 2, "用法：qorv-cli parse"},
      {{"collect", "--province", QStringLiteral("广东"), "--city", QStringLiteral("深圳"), "--resume"},
       2,
       "--resume 只能与 --all 同用"},
      {{"history", "--kind", "boat"}, 2, "--kind 只能是 car 或 house"},
      {{"collect", "--province", QStringLiteral("广东"), "--bogus"}, 2, "未知参数：--bogus"},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
    // Every line of the program's own is in Chinese.
    for (const QString& line : r.err.split(u'\n'))
      if (line.startsWith(QLatin1String("qorv-cli:"))) {
        EXPECT_TRUE(HasChinese(line)) << line.toStdString();
      }
  }
  EXPECT_EQ(HouseRows(), 0);

  // No site at the configured address: the reason, in a line of its own language.
  {
    QFile f(dir.filePath("qorv.cfg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[config]\nhousesite=http://127.0.0.1:1/\nrenthost=127.0.0.1\nfetchretrywaitms=10\n");
  }
  Result r = Run({"cities"});
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(r.err.contains(QStringLiteral("无法获取城市列表：无法连接网站 http://127.0.0.1:1/index.html")))
      << r.err.toStdString();
  EXPECT_TRUE(r.out.isEmpty());
  r = Run({"collect", "--province", QStringLiteral("广东"), "--all"});
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(r.err.contains(QStringLiteral("无法获取城市列表："))) << r.err.toStdString();

  // A database that cannot be opened.
  Config(site.Url());
  QFile::remove(dir.filePath("data/vx.db"));
  ASSERT_TRUE(QDir().mkpath(dir.filePath("data/vx.db")));
  r = Run({"history"});
  EXPECT_EQ(r.code, 4);
  EXPECT_TRUE(r.err.contains(QStringLiteral("无法打开数据库："))) << r.err.toStdString();

  // The help is in Chinese: the usage line, and every line's description column (the
  // commands and options themselves stay as they are typed).
  const Result help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  ASSERT_FALSE(help.out.isEmpty());
  EXPECT_TRUE(help.out.first().startsWith(QStringLiteral("用法：qorv-cli"))) << help.out.first().toStdString();
  for (const char* command : {"parse house", "rules check", "cities", "collect --province", "history", "export --area",
                              "config FILE", "verify FILE", "--help"})
    EXPECT_TRUE(help.out.join('\n').contains(QLatin1String(command))) << command;
  constexpr int kDescriptionColumn = 29;
  for (const QString& line : help.out) {
    const QString description = line.mid(kDescriptionColumn).trimmed();
    if (line.startsWith(QLatin1String("  ")) && line.size() > kDescriptionColumn && line[2] == u' ') {
      EXPECT_TRUE(HasChinese(description)) << line.toStdString();
    }
  }
}

// Records that cannot be written out (stdout on a full disk) are stored all the same, but
// the command does not report success; nor does a listing that cannot be written.
TEST_F(CliTest, OutputThatCannotBeWrittenIsNoSuccess) {
#ifdef Q_OS_WIN
  GTEST_SKIP() << "Windows has no device that refuses every write as /dev/full does";
#endif
  TDemoSiteProcess site({"--cities", "4", "--listings", "5"});
  ASSERT_FALSE(site.Url().isEmpty());
  Config(site.Url());
  for (const QStringList& args :
       {QStringList{"collect", "--province", QStringLiteral("广东"), "--city", QStringLiteral("广州")},
        QStringList{"cities"}}) {
    QProcess p;
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start(Exe(), args);
    ASSERT_TRUE(WaitForProcessEnd(p, 60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 10) << args.join(' ').toStdString() << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("未能全部写出"))) << err.toStdString();
  }
  EXPECT_GT(HouseRows(), 0) << "the records are in the database";
}

// The site's address as users write it: left out (said at once, nothing is looked up), or
// without its closing "/" (added).
TEST_F(CliTest, TheSiteAddressIsMissingSaidAtOnceOrWithoutItsSlashCompleted) {
  TDemoSiteProcess site({"--cities", "4", "--listings", "5"});
  ASSERT_FALSE(site.Url().isEmpty());
  for (const QString& settings : {QStringLiteral("housesite=\nrenthost=127.0.0.1\n"), QStringLiteral("p=adm\n")}) {
    WriteConfig(settings);
    QElapsedTimer clock;
    clock.start();
    const Result r = Run({"cities"});
    EXPECT_EQ(r.code, 3) << settings.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("无法获取城市列表：未设置网站地址"))) << r.err.toStdString();
    EXPECT_LT(clock.elapsed(), 5000) << "no name lookup, no retries";
  }
  QString withoutSlash = site.Url();
  while (withoutSlash.endsWith('/')) withoutSlash.chop(1);
  Config(withoutSlash);
  const Result r = Run({"cities"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.join('\n').contains(QStringLiteral("北京"))) << r.err.toStdString();
}

TEST_F(CliTest, ParsePrintsTheRecordOfASavedPage) {
  const QJsonObject o = ParseSavedPage("house", "http://demo.test/gfangyuan/1/",
                                       QStringLiteral("<h3 class=\"fl\">两室一厅 [急售]</h3>"
                                                      "<h2 id=\"broker_true_name\" class=\"f16\">测试先生</h2>"
                                                      "<i class=\"icon_tel\"></i>138 0000 1234</div>"
                                                      "<dt>地址</dt><dd> 示例路1号 <a href=\"#\">地图</a></dd>")
                                           .toUtf8());
  ExpectFields(o, {{"HName", QStringLiteral("两室一厅")},
                   {"UName", QStringLiteral("测试先生")},
                   {"Tel", QStringLiteral("13800001234")},
                   {"dz", QStringLiteral("示例路1号")}});
  EXPECT_TRUE(o.value("deliver").toBool());
}

}  // namespace

// The database is locked by another program for a moment, or its file taken away, while a
// collection stores. A lock shorter than the busy time-out is waited for: nothing fails and
// every record is stored. A file taken away fails its stores: the failures are reported
// (exit 6) and the collection goes on. Either way every record reported stored is in the
// file, whole.
TEST_F(CliTest, DatabaseFaultsDuringACollectionLoseNothingStored) {
#ifdef Q_OS_WIN
  // Windows renames no open database file: the lock alone there.
  const std::vector<const char*> faults{"locked"};
#else
  const std::vector<const char*> faults{"locked", "deleted"};
#endif
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    QFile::remove(dir.filePath("data/vx.db"));
    TDemoSiteProcess site({"--cities", "4", "--listings", "25"});
    Config(site.Url());
    QProcess cli;
    cli.start(Exe(), {"collect", "--province", QStringLiteral("广东"), "--city", QStringLiteral("广州")});
    ASSERT_TRUE(cli.waitForStarted());
    QElapsedTimer t;
    t.start();
    while (HouseRows() < 3 && t.elapsed() < 60000) QThread::msleep(50);
    ASSERT_GE(HouseRows(), 3);
    const QString db = dir.filePath("data/vx.db");
    if (std::string(fault) == "locked") {
      // Another connection to the file holds it, as another program would.
      RawDb locker(db);
      sqlite3_busy_timeout(locker.Handle(), 10000);
      ASSERT_EQ(locker.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
      QThread::msleep(2500);  // several records arrive meanwhile
      ASSERT_EQ(locker.Exec("ROLLBACK"), SQLITE_OK);
    } else {
      ASSERT_TRUE(QFile::rename(db, db + ".away"));
      QThread::msleep(2500);
      ASSERT_TRUE(QFile::rename(db + ".away", db));
    }
    ASSERT_TRUE(WaitForProcessEnd(cli, 120000));
    const bool locked = std::string(fault) == "locked";
    EXPECT_EQ(cli.exitCode(), locked ? 0 : 6);
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    EXPECT_EQ(err.contains(QStringLiteral("有记录未能入库：")), !locked) << err.toStdString();
    // Every record printed as stored is in the database, under its number.
    const QStringList stored =
        JsonLines(QString::fromUtf8(cli.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts));
    ASSERT_GE(stored.size(), 3);
    if (locked) {
      EXPECT_EQ(stored.size(), 19);  // nothing lost to the lock
    } else {
      EXPECT_LT(stored.size(), 19);
    }
    EXPECT_EQ(HouseRows(), stored.size());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    for (const QString& line : stored) {
      const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
      sqlite3_stmt* st = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(raw, "select Tel from tbl_house where ID=?", -1, &st, nullptr), SQLITE_OK);
      sqlite3_bind_int(st, 1, o.value("ID").toInt());
      ASSERT_EQ(sqlite3_step(st), SQLITE_ROW) << line.toStdString();
      EXPECT_EQ(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))),
                o.value("Tel").toString());
      sqlite3_finalize(st);
    }
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(raw);
  }
}

// verify FILE [--key KEY]: "valid" and 0, or why not and 1; 2 when FILE cannot be read.
// The vectors are made here by the minisign tool.
TEST_F(CliTest, VerifyChecksAFileAgainstItsMinisignSignature) {
  if (!TMinisignTool::Available()) GTEST_SKIP() << "the minisign tool is not installed (scripts/deps)";
  const TMinisignTool maker(dir.path(), "maker");
  const TMinisignTool stranger(dir.path(), "stranger");
  ASSERT_TRUE(maker.Ok() && stranger.Ok());
  const auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  };
  const QString good = write("good.zip", QByteArray(5000, 'g'));
  ASSERT_TRUE(maker.Sign(good));
  const QString legacy = write("legacy.zip", QByteArray(5000, 'l'));
  ASSERT_TRUE(maker.Sign(legacy, TMinisignTool::TForm::Legacy));
  const QString tampered = write("tampered.zip", QByteArray(5000, 't'));
  ASSERT_TRUE(maker.Sign(tampered));
  write("tampered.zip", QByteArray(4999, 't') + 'T');
  const QString unsignedFile = write("unsigned.zip", "x");
  const QString unreadableSig = write("odd.zip", "x");
  ASSERT_TRUE(QDir().mkpath(unreadableSig + ".minisig"));  // a folder: no signature to read
  const QString folderFile = dir.filePath("folder.zip");
  ASSERT_TRUE(QDir().mkpath(folderFile));
  const QString key = maker.PublicKey();

  struct Case {
    const char* name;
    QStringList args;
    int code;
    bool valid;
  } cases[] = {
      {"good, prehashed", {"verify", good, "--key", key}, 0, true},
      {"good, legacy", {"verify", legacy, "--key", key}, 0, true},
      {"key first", {"verify", "--key", key, good}, 0, true},
      {"tampered byte", {"verify", tampered, "--key", key}, 1, false},
      {"another key", {"verify", good, "--key", stranger.PublicKey()}, 1, false},
      {"not a key", {"verify", good, "--key", "RWQ"}, 1, false},
      {"missing signature", {"verify", unsignedFile, "--key", key}, 1, false},
      {"unreadable signature", {"verify", unreadableSig, "--key", key}, 1, false},
      {"missing file", {"verify", dir.filePath("none.zip"), "--key", key}, 2, false},
      {"unreadable file", {"verify", folderFile, "--key", key}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Run(c.args, 30000);
    EXPECT_EQ(r.code, c.code) << r.err.toStdString();
    ASSERT_FALSE(r.out.isEmpty());
    EXPECT_EQ(r.out.first() == QStringLiteral("有效"), c.valid) << r.out.first().toStdString();
    if (!c.valid) {
      EXPECT_TRUE(r.out.first().startsWith(QStringLiteral("无效："))) << r.out.first().toStdString();
    }
  }

  // Without --key: the folder's qorv.cfg names the key (else the built-in one).
  QFile cfg(dir.filePath("qorv.cfg"));
  ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
  cfg.write(("[config]\nupdatekey=" + key + "\n").toUtf8());
  cfg.close();
  EXPECT_EQ(Run({"verify", good}).code, 0);
  EXPECT_EQ(Run({"verify", tampered}).code, 1);
  ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
  cfg.write(("[config]\nupdatekey=" + stranger.PublicKey() + "\n").toUtf8());
  cfg.close();
  EXPECT_EQ(Run({"verify", good}).code, 1);
  // The usage is wrong: no file; an option it does not know, named.
  EXPECT_EQ(Run({"verify"}).code, 2);
  const Result unknown = Run({"verify", good, "--sig", "x"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_TRUE(unknown.err.startsWith(QStringLiteral("qorv-cli: 未知参数：--sig\n"))) << unknown.err.toStdString();
}

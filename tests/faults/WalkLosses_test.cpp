// What a walk of every city of a province loses, and what it never loses: a listing page the
// site keeps refusing costs that page alone, and a stop (or a crash) just as the next city
// starts leaves the walk to go on with the city whose last listings were still being read.

#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

#include "FaultSupport.h"

namespace {

using namespace faults;

// The deliverable listings of the named city (by its index on the site), as their
// telephones, and the city's number on the site.
struct TCityListings {
  int number = 0;
  QSet<QString> tels;
};

TCityListings Deliverable(const TSite& site, const QString& city, int listings) {
  TCityListings c;
  const QList<int> numbers = CityNumbers(site, {city});
  EXPECT_EQ(numbers.size(), 1) << city.toStdString();
  c.number = numbers.value(0);
  for (int i = 0; i < listings; ++i) {
    const QMap<QString, QString> truth = Truth(site, c.number, i);
    if (truth.value("deliverable") == QStringLiteral("1")) c.tels.insert(truth.value("Tel"));
  }
  return c;
}

QSet<QString> Tels(const QMap<QString, QJsonObject>& records) {
  const QStringList keys = records.keys();
  return QSet<QString>(keys.begin(), keys.end());
}

// 广州's second listing page answers 500 every time, while every other page answers: that
// page is lost, counted and said; the walk goes on with 广州's next page and with 深圳, and
// ends "not all done" (exit 9), resumable at 广州. It never waits for the site-gone time
// (30 s here, which would end it as unreachable, exit 7).
TEST(WalkLosses, AListingPageTheSiteKeepsRefusingIsLostAndTheWalkGoesOn) {
  constexpr int kListings = 45;  // pages of 20, 20 and 5
  const QStringList options{"--cities", "6", "--listings", QString::number(kListings)};
  TSite reference(options);
  ASSERT_FALSE(reference.Url().isEmpty());
  const TCityListings guangzhou = Deliverable(reference, QStringLiteral("广州"), kListings);
  const TCityListings shenzhen = Deliverable(reference, QStringLiteral("深圳"), kListings);
  ASSERT_GT(guangzhou.number, 0);
  TSite site(options + QStringList{"--refuse-listing-page", QStringLiteral("%1:2").arg(guangzhou.number)});
  ASSERT_FALSE(site.Url().isEmpty());
  TProgramFolder folder;
  folder.Config(site, kHouse, QStringLiteral("fetchretrywaitms=100\nsitegoneseconds=30\n"));

  const TMeasuredRun run = RunMeasured(folder, {"collect", "--province", QStringLiteral("广东"), "--all"}, 120000);
  EXPECT_EQ(run.code, 9) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(QStringLiteral("未能采集：列表页缺失，网站出错"))) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(QStringLiteral("网站出错，正在重试（第 1 次）…"))) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(QStringLiteral("广东-全部：采集已结束（未全部完成）："))) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(QStringLiteral("列表页缺失 1 页"))) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(QStringLiteral("；城市：已采集 2 个，无法连接 0 个；"))) << run.err.toStdString();
  EXPECT_FALSE(run.err.contains(QStringLiteral("无法连接网站"))) << run.err.toStdString();

  // Every deliverable listing but those of the refused page (listings 20 to 39).
  QSet<QString> expected = shenzhen.tels;
  for (const QString& tel : guangzhou.tels)
    if (const int index = tel.mid(7).toInt(); index < 20 || index >= 40) expected.insert(tel);
  const QMap<QString, QJsonObject> printed = PrintedRecords(run.out);
  EXPECT_EQ(Tels(printed), expected);
  ExpectStoreHolds(folder, printed);
  // The walk can go on with the city that lost a page.
  TDatabase db(folder.Path("data/vx.db"));
  EXPECT_EQ(db.Column("select hex(city) from tbl_walk"),
            QStringList{QString::fromLatin1(StoredBytes(QStringLiteral("广州")).toHex().toUpper())});
}

// Stopped (Ctrl-C) or killed as soon as the walk says it starts 深圳, while 广州's last
// listings are still being read at the detail pace: going on collects exactly what a clean
// walk does, and never passes over 广州 as finished.
TEST(WalkLosses, AStopAsTheNextCityStartsLosesNoListingOfTheCityBefore) {
  constexpr int kListings = 12;
  const QStringList options{"--cities", "6", "--listings", QString::number(kListings)};
  TSite site(options);
  ASSERT_FALSE(site.Url().isEmpty());
  const QSet<QString> all = Deliverable(site, QStringLiteral("广州"), kListings).tels +
                            Deliverable(site, QStringLiteral("深圳"), kListings).tels;
  struct TCase {
    const char* name;
    int signal;
    int code;  // the stopped run's exit status; -1: killed
  };
  for (const TCase& c : {TCase{"Ctrl-C", SIGINT, 130}, TCase{"killed", SIGKILL, -1}}) {
    SCOPED_TRACE(c.name);
    TProgramFolder folder;
    folder.Config(site);
    const QStringList collect{"collect", "--province", QStringLiteral("广东"), "--all"};
    QProcess first;
    first.start(folder.Exe(), collect);
    ASSERT_TRUE(first.waitForStarted());
    QString out, err;
    const QString shenzhen = QStringLiteral("正在采集 [深圳] 地区数据...");
    for (int i = 0; i < 600 && !err.contains(shenzhen) && first.state() == QProcess::Running; ++i) {
      first.waitForReadyRead(100);
      err += QString::fromUtf8(first.readAllStandardError());
    }
    ASSERT_TRUE(err.contains(shenzhen)) << err.toStdString();
    ::kill(static_cast<pid_t>(first.processId()), c.signal);
    ASSERT_TRUE(first.waitForFinished(20000));
    out = QString::fromUtf8(first.readAllStandardOutput());
    err += QString::fromUtf8(first.readAllStandardError());
    if (c.code >= 0) {
      EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(first.exitCode(), c.code) << err.toStdString();
    } else {
      EXPECT_EQ(first.exitStatus(), QProcess::CrashExit);
    }
    const QSet<QString> before = Tels(PrintedRecords(out));
    EXPECT_LT(before.size(), all.size()) << "stopped before the end: " << err.toStdString();

    const TMeasuredRun resumed = RunMeasured(folder, collect + QStringList{"--resume"}, 120000);
    EXPECT_EQ(resumed.code, 0) << resumed.err.toStdString();
    EXPECT_FALSE(resumed.err.contains(QStringLiteral("上次已完成，跳过：广州"))) << resumed.err.toStdString();
    EXPECT_TRUE(resumed.err.contains(QStringLiteral("（全部完成）"))) << resumed.err.toStdString();
    const QSet<QString> after = Tels(PrintedRecords(resumed.out));
    EXPECT_TRUE((before & after).isEmpty()) << "nothing collected twice";
    EXPECT_EQ(before + after, all) << err.toStdString() << resumed.err.toStdString();
    TDatabase db(folder.Path("data/vx.db"));
    EXPECT_EQ(db.Count("select count(*) from tbl_house"), all.size());
    EXPECT_EQ(db.Count("select count(*) from tbl_walk"), 0) << "ran to its end complete";
  }
}

}  // namespace

/*
 * Runs the demo used-car site as a separate process and checks the car page readers, then the
 * collecting engine, against it. Each test starts the site with its own city and listing counts
 * and takes the address from the line the program prints. The site also serves plain-text truth
 * for each listing, so an expected value comes from the same run as the page being read. The first
 * tests call the reading functions directly on fetched pages. The last drives the engine through a
 * city list task and then a collect task, which needs an address the first one found.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "collect/PageReading.h"
#include "common/RecordingEngine.h"
#include "records/CarInfo.h"
#include "collect/Get58Page.h"
#include "collect/Get58TC.h"
#include "records/HourseInfo.h"
#include "collect/PageFetch.h"

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

QString DemoSiteBinary() { return QDir(QStringLiteral(QORV_BIN_DIR "/../tools")).filePath("qorv-demo-site"); }

// One run of the demo site program, ended when the object goes.
class TDemoRun {
 public:
  // Blocks until the site has printed its first line, exited or used up ten seconds. If anything
  // fails the root stays empty, which is what the tests check before going on.
  explicit TDemoRun(const QStringList& args) {
    m_proc.setProgram(DemoSiteBinary());
    m_proc.setArguments(args);
    m_proc.start();
    if (!m_proc.waitForStarted(10000)) return;
    QElapsedTimer t;
    t.start();
    // Output may arrive in pieces, so the wait is for a whole line and not for the first bytes.
    while (!m_proc.canReadLine() && m_proc.state() == QProcess::Running && t.elapsed() < 10000)
      m_proc.waitForReadyRead(200);
    const auto m = QRegularExpression(QStringLiteral("^listening on (http://127\\.0\\.0\\.1:(\\d+)/)$"))
                       .match(QString::fromUtf8(m_proc.readLine()).trimmed());
    if (m.hasMatch()) {
      m_root = m.captured(1);
      m_port = m.captured(2);
    }
  }
  // Asks the program to end and kills it after five seconds, waiting again so that the process is
  // not still running when its QProcess is destroyed.
  ~TDemoRun() {
    if (m_proc.state() == QProcess::NotRunning) return;
    m_proc.terminate();
    if (!m_proc.waitForFinished(5000)) {
      m_proc.kill();
      m_proc.waitForFinished(5000);
    }
  }
  const QString& Root() const { return m_root; }
  // The settings the demo's README gives for the used-car site.
  TCarSite Site() const {
    return TCarSite{m_root, QStringLiteral("127.0.0.1:%1/click").arg(m_port), QStringLiteral("127.0.0.1:%1/jump").arg(m_port)};
  }

 private:
  QProcess m_proc;
  QString m_root;
  QString m_port;
};

// Reads key=value lines. Only the first "=" divides, so an address with a query keeps its own "="
// signs. A line without a key is dropped, and of a repeated key the last value stays.
QMap<QString, QString> ParseTruth(const QString& text) {
  QMap<QString, QString> m;
  for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq > 0) m.insert(line.left(eq), line.mid(eq + 1));
  }
  return m;
}

// A key absent from the truth reads as an empty string, so the field is then expected to be empty
// too. The checks are not fatal: one run reports each field that differs.
void ExpectReading(const TCarInfo& info, const QMap<QString, QString>& truth) {
  EXPECT_EQ(info.CarName, truth.value("CarName"));
  EXPECT_EQ(info.UName, truth.value("UName"));
  EXPECT_EQ(info.Tel, truth.value("Tel"));
  EXPECT_EQ(info.price, truth.value("price"));
  EXPECT_EQ(info.safedate, truth.value("safedate"));
  EXPECT_EQ(info.checkdate, truth.value("checkdate"));
  EXPECT_EQ(info.StartDate, truth.value("StartDate"));
  EXPECT_EQ(info.licheng, truth.value("licheng"));
  EXPECT_EQ(info.pailang, truth.value("pailang"));
}

class DemoCarSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QFileInfo::exists(DemoSiteBinary()))
      FAIL() << "qorv-demo-site is not built: " << DemoSiteBinary().toStdString();
  }
  // A fatal assertion cannot be used in a function that returns a value, so a failed start is only
  // recorded here and the caller has to assert on Root() before using the site.
  std::unique_ptr<TDemoRun> Start(const QStringList& args) {
    auto run = std::make_unique<TDemoRun>(args);
    EXPECT_FALSE(run->Root().isEmpty()) << "the demo site did not report its address";
    return run;
  }
  THttpClient http;
  TRegExp re;
};

TEST_F(DemoCarSiteTest, ListingPagesGiveEveryListingOnceThenRepeat) {
  auto site = Start({"--cities", "3", "--listings", "45"});
  ASSERT_FALSE(site->Root().isEmpty());
  const QString base = site->Root() + "gz/ershouche/";
  const QString pattern = TGet58TC::DetailPattern(site->Site(), base);
  QSet<QString> seen;
  QStringList firstPage;
  // 45 listings at 20 a page fill three pages: 20, 20 and 5. The first page has the bare address
  // "0/", the later ones "0/pn2" and "0/pn3".
  for (int n = 1; n <= 3; ++n) {
    QStringList anchors;
    CollectMatches(re, http.Get(n == 1 ? base + "0/" : base + QStringLiteral("0/pn%1").arg(n)), pattern,
                   QStringLiteral("<img"), anchors);
    if (n == 1) firstPage = anchors;
    for (const QString& a : anchors) seen.insert(a);
  }
  EXPECT_EQ(firstPage.size(), 21);  // 20 listings and the recommended first one again
  EXPECT_EQ(firstPage.at(0), firstPage.at(1));
  EXPECT_EQ(seen.size(), 45);
  int clicks = 0, jumps = 0, direct = 0;
  for (const QString& a : seen) {
    const QString url = ListingDetailUrl(a);
    if (url.contains("/click/clk?"))
      ++clicks;
    else if (url.contains("/jump/adJump?"))
      ++jumps;
    else if (url.startsWith(base) && url.endsWith(".shtml"))
      ++direct;
  }
  EXPECT_EQ(clicks, 5);  // listings 3, 13, 23, 33, 43
  EXPECT_EQ(jumps, 4);   // 7, 17, 27, 37
  // What remains of the 45: 45 - 5 - 4 = 36. Listings are numbered from 0 to 44, so there is no 47
  // to make a fifth jump link.
  EXPECT_EQ(direct, 36);
  // Past the last page only known links come back, so a walk ends there.
  QStringList past;
  CollectMatches(re, http.Get(base + "0/pn4"), pattern, QStringLiteral("<img"), past);
  EXPECT_FALSE(past.isEmpty());
  for (const QString& a : past) EXPECT_TRUE(seen.contains(a)) << a.toStdString();
  // The neighbour city's link on the page is not below this city's base.
  EXPECT_TRUE(http.Get(base + "0/").contains(site->Root() + "bj/ershouche/10000x.shtml"));
}

TEST_F(DemoCarSiteTest, DetailPagesReadAsTheSiteDescribesThem) {
  auto site = Start({"--cities", "2", "--listings", "47", "--seed", "5"});
  ASSERT_FALSE(site->Root().isEmpty());
  int delivered = 0;
  for (int i = 0; i < 47; ++i) {
    const auto truth = ParseTruth(http.Get(site->Root() + QStringLiteral("car/truth/2/%1.txt").arg(i)));
    const QString link = truth.value("link");
    ASSERT_FALSE(link.isEmpty());
    SCOPED_TRACE(link.toStdString());
    // Through the ad redirector where the listing page links to one.
    const TCarInfo info = Read58Page(re, link, http.Get(link));
    ExpectReading(info, truth);
    EXPECT_EQ(Car58Deliverable(info), truth.value("deliverable") == "1");
    // The four groups below hold 6, 4, 2 and 2 listings, 14 together, and 47 - 14 = 33.
    if (Car58Deliverable(info)) ++delivered;
  }
  // Not handed on: 6, 13, 20, 27, 34, 41 (no telephone), 10, 21, 32, 43 (a 400 number),
  // 18, 37 (a title opening with "["), 22, 45 (full-width digits).
  EXPECT_EQ(delivered, 33);
  EXPECT_TRUE(http.Get(site->Root() + "car/expected.txt").contains(U("2\t上海\t47\t33\t3\t")));
  // Listing 12 shows its facts above the contact: none are read, the record still goes.
  const auto twelve = ParseTruth(http.Get(site->Root() + "car/truth/2/12.txt"));
  EXPECT_EQ(twelve.value("deliverable"), "1");
  // This holds for a blank value as well as for a key that is not in the truth at all.
  EXPECT_TRUE(twelve.value("StartDate").isEmpty());
}

TEST_F(DemoCarSiteTest, GbkPagesReadTheSame) {
  auto site = Start({"--cities", "1", "--listings", "12", "--gbk"});
  ASSERT_FALSE(site->Root().isEmpty());
  for (int i = 0; i < 12; ++i) {
    const auto truth = ParseTruth(http.Get(site->Root() + QStringLiteral("car/truth/1/%1.txt").arg(i)));
    SCOPED_TRACE(i);
    ExpectReading(Read58Page(re, truth.value("url"), http.Get(truth.value("url"))), truth);
  }
}

// The crawler itself against the demo site, through the program's engine.
TEST_F(DemoCarSiteTest, CrawlerReadsTheCityListAndCollectsACity) {
  auto site = Start({"--cities", "3", "--listings", "25"});
  ASSERT_FALSE(site->Root().isEmpty());
  // Declared outside the block because the engine that fills the originals is destroyed at its
  // end.
  std::vector<TCarInfo> cars;
  int nothingToKeep = 0;
  {
    // Made before the engine and so destroyed after it; its count is what shows below that the
    // workers have ended.
    TThreadKeeper keeper;
    TRecordingEngine tc;
    // Detail requests unpaced: the gate has tests of its own.
    std::atomic<std::int64_t> now{1000000};
    // Each reading moves the clock on by 600, to 1000600, then 1001200, so the gate sees time pass
    // without the test waiting for it.
    tc.Gate().SetClock([&now] { return now += 600; });
    tc.UseSites(THouseSite{}, site->Site());
    TCityHash& cities = tc.Cities(TSiteKind::Car);
    // The wait keeps processing events while it polls, and takes the engine as idle once it holds
    // no current task.
    auto idle = [&tc](int ms) { return QTest::qWaitFor([&tc] { return tc.objGet == nullptr; }, ms); };

    ASSERT_TRUE(tc.Start(TTaskOperation::CityList, TSiteKind::Car));
    ASSERT_TRUE(idle(10000));
    EXPECT_EQ(tc.car.refAddr, 1);
    // Fatal, because the lines below dereference what Find returns.
    ASSERT_EQ(cities.Count(), 3);
    EXPECT_EQ(cities.Find(U("北京"))->Url, site->Root() + "bj/");
    EXPECT_EQ(cities.Find(U("广州"))->Url, site->Root() + "gz/");
    // 上海 is listed a second time further down: its first address counts.
    EXPECT_EQ(cities.Find(U("上海"))->Url, site->Root() + "sh/");

    ASSERT_TRUE(tc.Start(TTaskOperation::Collect, TSiteKind::Car, cities.Find(U("广州"))->Url));
    ASSERT_TRUE(idle(30000));
    EXPECT_EQ(tc.car.finish, 1);
    ASSERT_TRUE(QTest::qWaitFor([&keeper] { return keeper.Count() == 0; }, 10000));
    cars = tc.cars;
    nothingToKeep = tc.nothingToKeep;
  }

  // 25 listings give 18 records (not 6, 13, 20, 10, 21, 18, 22: see the README); listing 0
  // is handed out twice (the recommended box on page 1).
  const auto expected = http.Get(site->Root() + "car/expected.txt");
  // The row of city 3. If no row matches, value(0) is an empty string, the count becomes 0 and the
  // assertion on 18 stops the test.
  const QString line = expected.split('\n').filter(QRegularExpression(U("^3\t广州\t"))).value(0);
  const int deliverable = line.section('\t', 3, 3).toInt();
  ASSERT_EQ(deliverable, 18) << expected.toStdString();
  EXPECT_EQ(static_cast<int>(cars.size()), deliverable + 1);
  // Every other listing's page was read and handed on only to be remembered.
  EXPECT_EQ(nothingToKeep, 25 - deliverable);
  // Keyed by telephone, the 19 records fall to 18, since both copies of listing 0 share one entry.
  std::map<QString, TCarInfo> byTel;
  for (const TCarInfo& c : cars) byTel[c.Tel] = c;
  EXPECT_EQ(static_cast<int>(byTel.size()), deliverable);
  for (int i = 0; i < 25; ++i) {
    const auto truth = ParseTruth(http.Get(site->Root() + QStringLiteral("car/truth/3/%1.txt").arg(i)));
    SCOPED_TRACE(i);
    if (truth.value("deliverable") != "1") {
      EXPECT_FALSE(byTel.count(truth.value("Tel")));
      continue;
    }
    // Must come before the lookup with [], which would otherwise add an empty record for a missing
    // telephone.
    ASSERT_TRUE(byTel.count(truth.value("Tel")));
    ExpectReading(byTel[truth.value("Tel")], truth);
  }
}

}  // namespace

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

#include "collect/GetAjkPage.h"
#include "collect/PageReading.h"
#include "collect/PageFetch.h"

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

QString DemoSiteBinary() { return QDir(QStringLiteral(QORV_BIN_DIR "/../tools")).filePath("qorv-demo-site"); }

// One run of the demo site program, ended when the object goes.
class TDemoSiteRun {
 public:
  explicit TDemoSiteRun(const QStringList& args) {
    m_proc.setProgram(DemoSiteBinary());
    m_proc.setArguments(args);
    m_proc.setProcessChannelMode(QProcess::SeparateChannels);
    m_proc.start();
    if (!m_proc.waitForStarted(10000)) return;
    QElapsedTimer t;
    t.start();
    while (!m_proc.canReadLine() && m_proc.state() == QProcess::Running && t.elapsed() < 10000)
      m_proc.waitForReadyRead(200);
    const QString line = QString::fromUtf8(m_proc.readLine()).trimmed();
    const QRegularExpression re(QStringLiteral("^listening on (http://127\\.0\\.0\\.1:\\d+/)$"));
    const auto m = re.match(line);
    if (m.hasMatch()) m_root = m.captured(1);
  }
  ~TDemoSiteRun() {
    if (m_proc.state() == QProcess::NotRunning) return;
    m_proc.terminate();
    if (!m_proc.waitForFinished(5000)) {
      m_proc.kill();
      m_proc.waitForFinished(5000);
    }
  }
  // "http://127.0.0.1:PORT/", or empty when the program did not come up.
  const QString& Root() const { return m_root; }
  QProcess& Process() { return m_proc; }

 private:
  QProcess m_proc;
  QString m_root;
};

// "key=value" lines of the site's expected reading of one listing.
QMap<QString, QString> ParseTruth(const QString& text) {
  QMap<QString, QString> m;
  for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq > 0) m.insert(line.left(eq), line.mid(eq + 1));
  }
  return m;
}

// The listing-page link pattern the house crawler builds from the rent base.
QString ListingPattern(const QString& base) {
  return QStringLiteral("<a[^>]*((") + base + QStringLiteral("rent/)|(") + base + QStringLiteral("gfangyuan/)|(") +
         base + QStringLiteral("fangyuan/\\d))[^>]*>(?:.|[\\r\\n])*?</a>");
}

// The rent base as the crawler finds it: the first href in the stretch that begins 20
// characters before the rent host text.
QString RentBase(const QString& cityPage, const QString& rentHost) {
  const qsizetype at = cityPage.indexOf(rentHost);
  if (at < 0) return {};
  const qsizetype from = std::max<qsizetype>(0, at - 20);
  return EnsureHttpUrl(TextBetween(QStringLiteral("href=\""), QStringLiteral("\""), cityPage.mid(from, at + 21)), false);
}

class DemoSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QFileInfo::exists(DemoSiteBinary()))
      FAIL() << "qorv-demo-site is not built: " << DemoSiteBinary().toStdString();
  }
  std::unique_ptr<TDemoSiteRun> Start(const QStringList& args) {
    auto run = std::make_unique<TDemoSiteRun>(args);
    EXPECT_FALSE(run->Root().isEmpty()) << "the demo site did not report its address";
    return run;
  }
  THttpClient http;
  TRegExp re;
};

TEST_F(DemoSiteTest, HomePageListsCitiesInCrawlerMarkup) {
  auto site = Start({"--cities", "22", "--listings", "3"});
  ASSERT_FALSE(site->Root().isEmpty());
  const QString home = http.Get(site->Root() + "index.html");

  // City blocks as the city-list reader takes them: heads of 1 or 2 characters only,
  // anchors with an address and a name, the first address of a name kept.
  QStringList blocks;
  CollectMatches(re, home, QStringLiteral("<dt>[^>]*</dt>(?:.|[\\r\\n])*?<dd>(?:.|[\\r\\n])*?</dd>"), QString(), blocks);
  QMap<QString, QString> cities;
  for (const QString& block : blocks) {
    const QString head = TextBetween(QStringLiteral("<dt>"), QStringLiteral("</dt>"), TrimLow(block));
    if (head.isEmpty() || head.size() > 2) continue;
    QStringList anchors;
    CollectMatches(re, block, QStringLiteral("<a[^>]*>(?:.|[\\r\\n])*?</a>"), QString(), anchors);
    for (const QString& a : anchors) {
      const QString url = TextBetween(QStringLiteral("href=\""), QStringLiteral("\""), a);
      const QString name = TextBetween(QStringLiteral("\">"), QStringLiteral("<"), a);
      if (!url.isEmpty() && !name.isEmpty() && !cities.contains(name)) cities.insert(name, url);
    }
  }
  EXPECT_EQ(cities.size(), 22);
  EXPECT_EQ(cities.value(U("北京")), site->Root() + "city/1/");
  EXPECT_EQ(cities.value(U("上海")), site->Root() + "city/2/");
  EXPECT_EQ(cities.value(U("示例市二")), site->Root() + "city/22/");
  EXPECT_FALSE(cities.contains(U("直辖示例")));  // three-character head
  EXPECT_FALSE(cities.contains(U("空头示例")));  // empty head
  // A name listed twice: the later address leads nowhere.
  EXPECT_EQ(home.count(U(">示例市二<")), 2);
  EXPECT_THROW(http.Get(site->Root() + "city/dup/22/"), THttpError);
}

TEST_F(DemoSiteTest, BeijingOnlyOnCityListPageWhenAsked) {
  auto site = Start({"--cities", "3", "--no-beijing-home"});
  ASSERT_FALSE(site->Root().isEmpty());
  EXPECT_FALSE(http.Get(site->Root() + "index.html").contains(U("北京")));
  EXPECT_TRUE(http.Get(site->Root() + "sy-city.html").contains(U(">北京</a>")));
}

TEST_F(DemoSiteTest, ListingPagesGiveEveryListingOnceThenRepeat) {
  auto site = Start({"--cities", "2", "--listings", "45"});
  ASSERT_FALSE(site->Root().isEmpty());
  const QString cityPage = http.Get(site->Root() + "city/2/");
  const QString base = RentBase(cityPage, QStringLiteral("127.0.0.1"));
  ASSERT_EQ(base, site->Root() + "zu/2/");

  QSet<QString> seen;
  QStringList firstPage;
  for (int n = 1; n <= 3; ++n) {
    QStringList anchors;
    CollectMatches(re, http.Get(base + QStringLiteral("fangyuan/l2-p%1/").arg(n)), ListingPattern(base),
                   QStringLiteral("<img"), anchors);
    if (n == 1) firstPage = anchors;
    for (const QString& a : anchors) seen.insert(a);
  }
  EXPECT_EQ(firstPage.size(), 21);                  // 20 listings and the first one again
  EXPECT_EQ(firstPage.at(0), firstPage.at(1));      // the repeated link, identical
  EXPECT_EQ(seen.size(), 45);
  // Past the last page only known links come back.
  for (int n = 4; n <= 5; ++n) {
    QStringList anchors;
    CollectMatches(re, http.Get(base + QStringLiteral("fangyuan/l2-p%1/").arg(n)), ListingPattern(base),
                   QStringLiteral("<img"), anchors);
    EXPECT_FALSE(anchors.isEmpty());
    for (const QString& a : anchors) EXPECT_TRUE(seen.contains(a)) << a.toStdString();
  }
  // All three detail families are linked.
  int families[3] = {0, 0, 0};
  for (const QString& a : seen) {
    const QString url = ListingDetailUrl(a);
    families[url.contains("/rent/") ? 0 : url.contains("/gfangyuan/") ? 1 : 2]++;
  }
  EXPECT_EQ(families[0], 15);
  EXPECT_EQ(families[1], 15);
  EXPECT_EQ(families[2], 15);
}

// Every detail page of a city read as the page worker reads it, against the site's own account.
void CheckCityReading(THttpClient& http, TRegExp& re, const QString& root, int city, int listings, int& delivered) {
  delivered = 0;
  for (int i = 0; i < listings; ++i) {
    const auto truth = ParseTruth(http.Get(root + QStringLiteral("truth/%1/%2.txt").arg(city).arg(i)));
    const QString url = truth.value("url");
    ASSERT_FALSE(url.isEmpty());
    const THourseInfo info = ReadAjkPage(re, url, http.Get(url));
    SCOPED_TRACE(url.toStdString());
    EXPECT_EQ(info.HName, truth.value("HName"));
    EXPECT_EQ(info.UName, truth.value("UName"));
    EXPECT_EQ(info.Tel, truth.value("Tel"));
    EXPECT_EQ(info.hx, truth.value("hx"));
    EXPECT_EQ(info.mj, truth.value("mj"));
    EXPECT_EQ(info.xq, truth.value("xq"));
    EXPECT_EQ(info.lx, truth.value("lx"));
    EXPECT_EQ(info.cx, truth.value("cx"));
    EXPECT_EQ(info.lc, truth.value("lc"));
    EXPECT_EQ(info.dz, truth.value("dz"));
    EXPECT_EQ(AjkDeliverable(info), truth.value("deliverable") == "1");
    if (AjkDeliverable(info)) ++delivered;
  }
}

TEST_F(DemoSiteTest, DetailPagesReadAsTheSiteDescribesThem) {
  auto site = Start({"--cities", "3", "--listings", "40", "--seed", "7"});
  ASSERT_FALSE(site->Root().isEmpty());
  int delivered = 0;
  CheckCityReading(http, re, site->Root(), 3, 40, delivered);
  // Not handed on: 6, 13, 20, 27, 34 (no number), 10, 21, 32 (a 400 number), 18, 37 (no title).
  EXPECT_EQ(delivered, 30);
  EXPECT_TRUE(http.Get(site->Root() + "expected.txt").contains(U("3\t广州\t40\t30\t2\t")));

  // One page pinned down: listing 1 of a city is a gfangyuan page with a spaced number.
  const QString page = http.Get(site->Root() + "zu/3/gfangyuan/10001/");
  EXPECT_TRUE(page.contains(U("<i class=\"icon_tel\"></i>138 0003 0001</div>")));
  const THourseInfo info = ReadAjkPage(re, site->Root() + "zu/3/gfangyuan/10001/", page);
  EXPECT_EQ(info.Tel, U("13800030001"));
  EXPECT_TRUE(info.HName.startsWith(U("[整租]")));
  EXPECT_TRUE(info.dz.startsWith(U("广州示例区示例路")));
}

TEST_F(DemoSiteTest, GbkPagesReadTheSame) {
  auto site = Start({"--cities", "1", "--listings", "12", "--gbk"});
  ASSERT_FALSE(site->Root().isEmpty());
  int delivered = 0;
  CheckCityReading(http, re, site->Root(), 1, 12, delivered);
  EXPECT_EQ(delivered, 10);
}

TEST_F(DemoSiteTest, SameOptionsGiveSamePages) {
  auto a = Start({"--listings", "25", "--seed", "3"});
  auto b = Start({"--listings", "25", "--seed", "3"});
  auto c = Start({"--listings", "25", "--seed", "4"});
  ASSERT_FALSE(a->Root().isEmpty() || b->Root().isEmpty() || c->Root().isEmpty());
  auto page = [this](const TDemoSiteRun& run, const char* path) {
    return http.Get(run.Root() + path).replace(run.Root(), QStringLiteral("ROOT/"));
  };
  for (const char* path : {"index.html", "city/2/", "zu/2/fangyuan/l2-p2/", "zu/2/rent/10003.html"})
    EXPECT_EQ(page(*a, path), page(*b, path)) << path;
  EXPECT_NE(page(*a, "zu/2/rent/10003.html"), page(*c, "zu/2/rent/10003.html"));
}

TEST_F(DemoSiteTest, FailRateOneFailsEveryPageButNotTheTruth) {
  auto site = Start({"--listings", "2", "--fail-rate", "1"});
  ASSERT_FALSE(site->Root().isEmpty());
  EXPECT_THROW(http.Get(site->Root() + "index.html"), THttpError);
  EXPECT_THROW(http.Get(site->Root() + "zu/1/rent/10000.html"), THttpError);
  EXPECT_TRUE(http.Get(site->Root() + "truth/1/0.txt").contains("deliverable=1"));
}

TEST_F(DemoSiteTest, RefusesAddressesOtherThanLoopback) {
  TDemoSiteRun run({"--bind", "0.0.0.0"});
  EXPECT_TRUE(run.Root().isEmpty());
  if (run.Process().state() != QProcess::NotRunning) {
    ASSERT_TRUE(run.Process().waitForFinished(5000));
  }
  EXPECT_EQ(run.Process().exitStatus(), QProcess::NormalExit);
  EXPECT_NE(run.Process().exitCode(), 0);
}

}  // namespace

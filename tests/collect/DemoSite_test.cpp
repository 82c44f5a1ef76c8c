#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "collect/SiteRules.h"
#include "collect/SiteCrawler.h"
#include "collect/PageFetch.h"
#include "collect/PageReading.h"
#include "common/DemoSiteProcess.h"
#include "common/RecordingEngine.h"
#include "records/CarInfo.h"
#include "records/HourseInfo.h"

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// "key=value" lines of the site's expected reading of one listing.
QMap<QString, QString> ParseTruth(const QString& text) {
  QMap<QString, QString> m;
  for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq > 0) m.insert(line.left(eq), line.mid(eq + 1));
  }
  return m;
}

// The settings the demo's README gives for the used-car site.
TCarSite CarSite(const TDemoSiteProcess& site) {
  return TCarSite{site.Url(), site.HostPort() + QStringLiteral("/click"), site.HostPort() + QStringLiteral("/jump")};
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
  return EnsureHttpUrl(TextBetween(QStringLiteral("href=\""), QStringLiteral("\""), cityPage.mid(from, at + 21)),
                       false);
}

// A house listing read as the page worker reads it, against the site's account; whether
// the worker hands it on.
bool ExpectHouseReading(TRegExp& re, const QString& url, const QString& page, const QMap<QString, QString>& truth) {
  const THourseInfo info = ReadHousePage(re, url, page);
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
  return HouseDeliverable(info);
}

void ExpectCarFields(const TCarInfo& info, const QMap<QString, QString>& truth) {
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

bool ExpectCarReading(TRegExp& re, const QString& url, const QString& page, const QMap<QString, QString>& truth) {
  const TCarInfo info = ReadCarPage(re, url, page);
  ExpectCarFields(info, truth);
  return CarDeliverable(info);
}

class DemoSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QFileInfo::exists(TDemoSiteProcess::Binary()))
        << "qorv-demo-site is not built: " << TDemoSiteProcess::Binary().toStdString();
  }
  std::unique_ptr<TDemoSiteProcess> Start(const QStringList& args) {
    auto run = std::make_unique<TDemoSiteProcess>(args);
    EXPECT_FALSE(run->Url().isEmpty()) << "the demo site did not report its address";
    return run;
  }
  THttpClient http;
  TRegExp re;
};

// What tells the two kinds of the demo site apart; the tests below run for both.
struct TDemoKind {
  const char* name;
  const char* truthDir;  // the site's expected readings, below its root
  const char* expected;  // its per-city account, below its root
  // The listing pages' base of the test city (--cities 3) and page n of it.
  std::function<QString(THttpClient&, const TDemoSiteProcess&)> listingBase;
  std::function<QString(const QString& base, int n)> listingPage;
  // The crawler's pattern of a detail link on a listing page.
  std::function<QString(const TDemoSiteProcess&, const QString& base)> detailPattern;
  // The links of every listing the listing pages give, by the kind's own forms.
  std::function<void(THttpClient&, const TDemoSiteProcess&, const QString& base, const QSet<QString>& links)>
      checkLinks;
  // The truth's key of the address the crawler follows to a detail page.
  const char* followKey;
  // Reads a detail page, checks it against the truth; whether it is handed on.
  bool (*expectReading)(TRegExp&, const QString& url, const QString& page, const QMap<QString, QString>& truth);
  // The detail-reading case: site options, city, listings, handed on, the city's line in the account.
  QStringList detailArgs;
  int detailCity, detailListings, detailDelivered;
  const char* detailAccount;
  // What else the detail case pins down for this kind.
  std::function<void(THttpClient&, TRegExp&, const TDemoSiteProcess&)> detailExtra;
};

// A case is named by its kind in test names and failure messages.
void PrintTo(const TDemoKind* kind, std::ostream* os) { *os << kind->name; }

const TDemoKind kHouseKind{
    "House",
    "truth/",
    "expected.txt",
    [](THttpClient& http, const TDemoSiteProcess& site) {
      const QString base = RentBase(http.Get(site.Url() + "city/2/"), QStringLiteral("127.0.0.1"));
      EXPECT_EQ(base, site.Url() + "zu/2/");
      return base;
    },
    [](const QString& base, int n) { return base + QStringLiteral("fangyuan/l2-p%1/").arg(n); },
    [](const TDemoSiteProcess&, const QString& base) { return ListingPattern(base); },
    [](THttpClient&, const TDemoSiteProcess&, const QString&, const QSet<QString>& links) {
      // All three detail families are linked.
      int families[3] = {0, 0, 0};
      for (const QString& a : links) {
        const QString url = ListingDetailUrl(a);
        families[url.contains("/rent/") ? 0 : url.contains("/gfangyuan/") ? 1 : 2]++;
      }
      EXPECT_EQ(families[0], 15);
      EXPECT_EQ(families[1], 15);
      EXPECT_EQ(families[2], 15);
    },
    "url",
    ExpectHouseReading,
    {"--cities", "3", "--listings", "40", "--seed", "7"},
    3,
    40,
    // Not handed on: 6, 13, 20, 27, 34 (no number), 10, 21, 32 (a 400 number), 18, 37 (no title).
    30,
    "3\t广州\t40\t30\t2\t",
    [](THttpClient& http, TRegExp& re, const TDemoSiteProcess& site) {
      // One page pinned down: listing 1 of a city is a gfangyuan page with a spaced number.
      const QString page = http.Get(site.Url() + "zu/3/gfangyuan/10001/");
      EXPECT_TRUE(page.contains(U("<i class=\"icon_tel\"></i>138 0003 0001</div>")));
      const THourseInfo info = ReadHousePage(re, site.Url() + "zu/3/gfangyuan/10001/", page);
      EXPECT_EQ(info.Tel, U("13800030001"));
      EXPECT_TRUE(info.HName.startsWith(U("[整租]")));
      EXPECT_TRUE(info.dz.startsWith(U("广州示例区示例路")));
    },
};

const TDemoKind kCarKind{
    "Car",
    "car/truth/",
    "car/expected.txt",
    [](THttpClient&, const TDemoSiteProcess& site) { return site.Url() + "gz/ershouche/"; },
    [](const QString& base, int n) { return n == 1 ? base + "0/" : base + QStringLiteral("0/pn%1").arg(n); },
    [](const TDemoSiteProcess& site, const QString& base) {
      return ListingLinkPattern(*BuiltInRules(TSiteKind::Car), SiteAddresses(CarSite(site)), base);
    },
    [](THttpClient& http, const TDemoSiteProcess& site, const QString& base, const QSet<QString>& links) {
      int clicks = 0, jumps = 0, direct = 0;
      for (const QString& a : links) {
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
      EXPECT_EQ(direct, 36);
      // The neighbour city's link on the page is not below this city's base.
      EXPECT_TRUE(http.Get(base + "0/").contains(site.Url() + "bj/ershouche/10000x.shtml"));
    },
    // Through the ad redirector where the listing page links to one.
    "link",
    ExpectCarReading,
    {"--cities", "2", "--listings", "47", "--seed", "5"},
    2,
    47,
    // Not handed on: 6, 13, 20, 27, 34, 41 (no telephone), 10, 21, 32, 43 (a 400 number),
    // 18, 37 (a title opening with "["), 22, 45 (full-width digits).
    33,
    "2\t上海\t47\t33\t3\t",
    [](THttpClient& http, TRegExp&, const TDemoSiteProcess& site) {
      // Listing 12 shows its facts above the contact: none are read, the record still goes.
      const auto twelve = ParseTruth(http.Get(site.Url() + "car/truth/2/12.txt"));
      EXPECT_EQ(twelve.value("deliverable"), "1");
      EXPECT_TRUE(twelve.value("StartDate").isEmpty());
    },
};

class DemoSiteKindTest : public DemoSiteTest, public ::testing::WithParamInterface<const TDemoKind*> {
 protected:
  // Every detail page of a city read as the page worker reads it, against the site's own
  // account; how many are handed on.
  int CheckCityReading(const TDemoSiteProcess& site, const char* followKey, int city, int listings) {
    const TDemoKind& kind = *GetParam();
    int delivered = 0;
    for (int i = 0; i < listings; ++i) {
      const auto truth =
          ParseTruth(http.Get(site.Url() + kind.truthDir + QStringLiteral("%1/%2.txt").arg(city).arg(i)));
      const QString url = truth.value(followKey);
      EXPECT_FALSE(url.isEmpty()) << i;
      if (url.isEmpty()) continue;
      SCOPED_TRACE(url.toStdString());
      const bool handedOn = kind.expectReading(re, url, http.Get(url), truth);
      EXPECT_EQ(handedOn, truth.value("deliverable") == "1");
      if (handedOn) ++delivered;
    }
    return delivered;
  }
};

TEST_P(DemoSiteKindTest, ListingPagesGiveEveryListingOnceThenRepeat) {
  const TDemoKind& kind = *GetParam();
  auto site = Start({"--cities", "3", "--listings", "45"});
  ASSERT_FALSE(site->Url().isEmpty());
  const QString base = kind.listingBase(http, *site);
  ASSERT_FALSE(base.isEmpty());
  const QString pattern = kind.detailPattern(*site, base);

  QSet<QString> seen;
  QStringList firstPage;
  for (int n = 1; n <= 3; ++n) {
    QStringList anchors;
    CollectMatches(re, http.Get(kind.listingPage(base, n)), pattern, QStringLiteral("<img"), anchors);
    if (n == 1) firstPage = anchors;
    for (const QString& a : anchors) seen.insert(a);
  }
  ASSERT_EQ(firstPage.size(), 21);              // 20 listings and the first one again
  EXPECT_EQ(firstPage.at(0), firstPage.at(1));  // the repeated link, identical
  EXPECT_EQ(seen.size(), 45);
  // Past the last page only known links come back, so a walk ends there.
  for (int n = 4; n <= 5; ++n) {
    QStringList anchors;
    CollectMatches(re, http.Get(kind.listingPage(base, n)), pattern, QStringLiteral("<img"), anchors);
    EXPECT_FALSE(anchors.isEmpty());
    for (const QString& a : anchors) EXPECT_TRUE(seen.contains(a)) << a.toStdString();
  }
  kind.checkLinks(http, *site, base, seen);
}

TEST_P(DemoSiteKindTest, DetailPagesReadAsTheSiteDescribesThem) {
  const TDemoKind& kind = *GetParam();
  auto site = Start(kind.detailArgs);
  ASSERT_FALSE(site->Url().isEmpty());
  EXPECT_EQ(CheckCityReading(*site, kind.followKey, kind.detailCity, kind.detailListings), kind.detailDelivered);
  EXPECT_TRUE(http.Get(site->Url() + kind.expected).contains(U(kind.detailAccount)));
  kind.detailExtra(http, re, *site);
}

TEST_P(DemoSiteKindTest, GbkPagesReadTheSame) {
  auto site = Start({"--cities", "1", "--listings", "12", "--gbk"});
  ASSERT_FALSE(site->Url().isEmpty());
  // Not handed on: 6 (no number), 10 (a 400 number).
  EXPECT_EQ(CheckCityReading(*site, "url", 1, 12), 10);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DemoSiteKindTest, ::testing::Values(&kHouseKind, &kCarKind),
                         [](const ::testing::TestParamInfo<const TDemoKind*>& info) {
                           return std::string(info.param->name);
                         });

TEST_F(DemoSiteTest, HomePageListsCitiesInCrawlerMarkup) {
  auto site = Start({"--cities", "25", "--listings", "3"});
  ASSERT_FALSE(site->Url().isEmpty());
  const QString home = http.Get(site->Url() + "index.html");

  // City blocks as the city-list reader takes them: heads of 1 or 2 characters only,
  // anchors with an address and a name, the first address of a name kept.
  QStringList blocks;
  CollectMatches(re, home, QStringLiteral("<dt>[^>]*</dt>(?:.|[\\r\\n])*?<dd>(?:.|[\\r\\n])*?</dd>"), QString(),
                 blocks);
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
  EXPECT_EQ(cities.size(), 25);
  EXPECT_EQ(cities.value(U("北京")), site->Url() + "city/1/");
  EXPECT_EQ(cities.value(U("上海")), site->Url() + "city/2/");
  EXPECT_EQ(cities.value(U("温州")), site->Url() + "city/23/");
  EXPECT_EQ(cities.value(U("示例市二")), site->Url() + "city/25/");
  EXPECT_FALSE(cities.contains(U("直辖示例")));  // three-character head
  EXPECT_FALSE(cities.contains(U("空头示例")));  // empty head
  // A name listed twice: the later address leads nowhere.
  EXPECT_EQ(home.count(U(">示例市二<")), 2);
  EXPECT_THROW(http.Get(site->Url() + "city/dup/25/"), THttpError);
}

TEST_F(DemoSiteTest, BeijingOnlyOnCityListPageWhenAsked) {
  auto site = Start({"--cities", "3", "--no-beijing-home"});
  ASSERT_FALSE(site->Url().isEmpty());
  EXPECT_FALSE(http.Get(site->Url() + "index.html").contains(U("北京")));
  EXPECT_TRUE(http.Get(site->Url() + "sy-city.html").contains(U(">北京</a>")));
}

TEST_F(DemoSiteTest, SameOptionsGiveSamePages) {
  auto a = Start({"--listings", "25", "--seed", "3"});
  auto b = Start({"--listings", "25", "--seed", "3"});
  auto c = Start({"--listings", "25", "--seed", "4"});
  ASSERT_FALSE(a->Url().isEmpty() || b->Url().isEmpty() || c->Url().isEmpty());
  auto page = [this](const TDemoSiteProcess& run, const char* path) {
    return http.Get(run.Url() + path).replace(run.Url(), QStringLiteral("ROOT/"));
  };
  for (const char* path : {"index.html", "city/2/", "zu/2/fangyuan/l2-p2/", "zu/2/rent/10003.html"})
    EXPECT_EQ(page(*a, path), page(*b, path)) << path;
  EXPECT_NE(page(*a, "zu/2/rent/10003.html"), page(*c, "zu/2/rent/10003.html"));
}

TEST_F(DemoSiteTest, FailRateOneFailsEveryPageButNotTheTruth) {
  auto site = Start({"--listings", "2", "--fail-rate", "1"});
  ASSERT_FALSE(site->Url().isEmpty());
  EXPECT_THROW(http.Get(site->Url() + "index.html"), THttpError);
  EXPECT_THROW(http.Get(site->Url() + "zu/1/rent/10000.html"), THttpError);
  EXPECT_TRUE(http.Get(site->Url() + "truth/1/0.txt").contains("deliverable=1"));
}

TEST_F(DemoSiteTest, RefusesAddressesOtherThanLoopback) {
  TDemoSiteProcess run({"--bind", "0.0.0.0"});
  EXPECT_TRUE(run.Url().isEmpty());
  if (run.Process().state() != QProcess::NotRunning) {
    ASSERT_TRUE(WaitForProcessEnd(run.Process(), 5000));
  }
  EXPECT_EQ(run.Process().exitStatus(), QProcess::NormalExit);
  EXPECT_NE(run.Process().exitCode(), 0);
}

// A port another site listens on is not shared: a second site asking for it moves to a
// free one and says which, and each site answers its own requests (the two differ in
// their number of cities).
TEST_F(DemoSiteTest, ASecondSiteOnATakenPortMovesToAFreeOne) {
  auto first = Start({"--cities", "1"});
  ASSERT_FALSE(first->Url().isEmpty());
  const int port = first->HostPort().section(QLatin1Char(':'), 1).toInt();
  auto second = Start({"--port", QString::number(port), "--cities", "2"});
  ASSERT_FALSE(second->Url().isEmpty());
  const int secondPort = second->HostPort().section(QLatin1Char(':'), 1).toInt();
  EXPECT_NE(secondPort, port);
  QString said;
  const QString expected = QStringLiteral("port %1 is taken; listening on %2 instead").arg(port).arg(secondPort);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        second->Process().waitForReadyRead(50);
        said += QString::fromUtf8(second->Process().readAllStandardError());
        return said.contains(expected);
      },
      5000))
      << said.toStdString();
  // A connection each time: sites sharing a port would each get some of them.
  for (int request = 0; request < 8; ++request) {
    SCOPED_TRACE(request);
    for (const auto& [site, cities] : {std::pair{first.get(), 1}, std::pair{second.get(), 2}}) {
      THttpClient fresh;
      const QStringList lines = fresh.Get(site->Url() + "expected.txt").split(QLatin1Char('\n'), Qt::SkipEmptyParts);
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const QString& l) { return !l.startsWith('#'); }), cities);
    }
  }
}

// The crawler itself against the demo site, through the program's engine.
TEST_F(DemoSiteTest, CrawlerReadsTheCityListAndCollectsACity) {
  auto site = Start({"--cities", "3", "--listings", "25"});
  ASSERT_FALSE(site->Url().isEmpty());
  std::vector<TCarInfo> cars;
  int nothingToKeep = 0;
  {
    TThreadKeeper keeper;
    TRecordingEngine tc;
    // Detail requests unpaced: the gate has tests of its own.
    std::atomic<std::int64_t> now{1000000};
    tc.Gate().SetClock([&now] { return now += 600; });
    tc.UseSites(THouseSite{}, CarSite(*site));
    TCityHash& cities = tc.Cities(TSiteKind::Car);
    auto idle = [&tc](int ms) { return QTest::qWaitFor([&tc] { return tc.objGet == nullptr; }, ms); };

    ASSERT_TRUE(tc.Start(TTaskOperation::CityList, TSiteKind::Car));
    ASSERT_TRUE(idle(10000));
    EXPECT_EQ(tc.car.refAddr, 1);
    ASSERT_EQ(cities.Count(), 3);
    EXPECT_EQ(cities.Find(U("北京"))->Url, site->Url() + "bj/");
    EXPECT_EQ(cities.Find(U("广州"))->Url, site->Url() + "gz/");
    // 上海 is listed a second time further down: its first address counts.
    EXPECT_EQ(cities.Find(U("上海"))->Url, site->Url() + "sh/");

    ASSERT_TRUE(tc.Start(TTaskOperation::Collect, TSiteKind::Car, cities.Find(U("广州"))->Url));
    ASSERT_TRUE(idle(30000));
    EXPECT_EQ(tc.car.finish, 1);
    ASSERT_TRUE(QTest::qWaitFor([&keeper] { return keeper.Count() == 0; }, 10000));
    cars = tc.cars;
    nothingToKeep = tc.nothingToKeep;
  }

  // 25 listings give 18 records (not 6, 13, 20, 10, 21, 18, 22: see the README); listing 0
  // is handed out twice (the recommended box on page 1).
  const auto expected = http.Get(site->Url() + "car/expected.txt");
  const QString line = expected.split('\n').filter(QRegularExpression(U("^3\t广州\t"))).value(0);
  const int deliverable = line.section('\t', 3, 3).toInt();
  ASSERT_EQ(deliverable, 18) << expected.toStdString();
  EXPECT_EQ(static_cast<int>(cars.size()), deliverable + 1);
  // Every other listing's page was read and handed on only to be remembered.
  EXPECT_EQ(nothingToKeep, 25 - deliverable);
  std::map<QString, TCarInfo> byTel;
  for (const TCarInfo& c : cars) byTel[c.Tel] = c;
  EXPECT_EQ(static_cast<int>(byTel.size()), deliverable);
  for (int i = 0; i < 25; ++i) {
    const auto truth = ParseTruth(http.Get(site->Url() + QStringLiteral("car/truth/3/%1.txt").arg(i)));
    SCOPED_TRACE(i);
    if (truth.value("deliverable") != "1") {
      EXPECT_FALSE(byTel.count(truth.value("Tel")));
      continue;
    }
    ASSERT_TRUE(byTel.count(truth.value("Tel")));
    ExpectCarFields(byTel[truth.value("Tel")], truth);
  }
}

// ---- the house site's designs

// How the page shows a floor of the form "第F层 共T层": "F/T".
QString RawFloor(const QString& lc) {
  const QRegularExpressionMatch m = QRegularExpression(U("^第(\\d+)层 共(\\d+)层$")).match(lc);
  return m.hasMatch() ? m.captured(1) + '/' + m.captured(2) : QString();
}

// The text a reader of the page sees: no head, no scripts, no tags.
QString VisibleText(QString page) {
  page.remove(QRegularExpression(QStringLiteral("<head>.*</head>|<script[^>]*>.*?</script>"),
                                 QRegularExpression::DotMatchesEverythingOption));
  return page.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
}

// The detail addresses a listing page links, in page order; a link repeated at once (a
// picture's and its title's) is listed once.
QStringList DetailLinks(const QString& page) {
  static const QRegularExpression link(
      QStringLiteral(R"re(href="([^"]*/zu/\d+/(?:rent|gfangyuan|fangyuan|house)/\d+(?:\.html|/))")re"));
  QStringList links;
  for (auto it = link.globalMatch(page); it.hasNext();) {
    const QString url = it.next().captured(1);
    if (links.isEmpty() || links.last() != url) links << url;
  }
  return links;
}

// One design of the house site: where its detail pages lie and the form its detail page
// gives the truth's values in. The listing checked is listing 0 (deliverable, with facts,
// its title, telephone and floor shown plainly in design 1).
struct TDesign {
  int layout;
  const char* address;  // what the truth's address of listing 0 of city 1 ends with
  void (*check)(const QString& page, const QMap<QString, QString>& truth);
};

const TDesign kDesigns[] = {
    {1, "zu/1/rent/10000.html",
     [](const QString& page, const QMap<QString, QString>& t) {
       EXPECT_TRUE(page.contains(U("<dt>房型</dt><dd>") + t["hx"] + "</dd>"));
       EXPECT_TRUE(page.contains(U("<i class=\"p_icon icon_tel\"></i>") + t["Tel"] + "</div>"));
     }},
    {2, "zu/1/rent/10000.html",
     [](const QString& page, const QMap<QString, QString>& t) {
       EXPECT_TRUE(page.contains(U("<li><b>户型</b><i>") + t["hx"] + "</i></li>"));
       EXPECT_TRUE(page.contains("<em class=\"agent-phone\">" + t["Tel"] + "</em>"));
     }},
    {3, "zu/1/rent/10000.html",
     [](const QString& page, const QMap<QString, QString>& t) {
       QMap<QString, QString> rows;
       static const QRegularExpression row(QStringLiteral("<tr><th>([^<]*)</th><td>(.*?)</td></tr>"));
       for (auto it = row.globalMatch(page); it.hasNext();) {
         const auto m = it.next();
         rows.insert(m.captured(1), m.captured(2));
       }
       EXPECT_EQ(rows.value(U("户型")), t["hx"]);
       EXPECT_EQ(rows.value(U("建筑面积")), t["mj"]);
       EXPECT_TRUE(rows.value(U("小区")).contains(QRegularExpression("<a href=\"[^\"]+\"[^>]*>" + t["xq"] + "</a>")));
       EXPECT_EQ(rows.value(U("房屋类型")), t["lx"]);
       EXPECT_EQ(rows.value(U("朝向")), t["cx"]);
       EXPECT_EQ(rows.value(U("楼层")), RawFloor(t["lc"]));
       EXPECT_TRUE(rows.contains(U("押金")));  // a row that is no field
       // The number in groups, never whole.
       const QString tel = t["Tel"];
       EXPECT_TRUE(page.contains(tel.left(3) + ' ' + tel.mid(3, 4) + ' ' + tel.mid(7)));
       EXPECT_FALSE(page.contains(tel));
     }},
    {4, "zu/1/rent/10000.html",
     [](const QString& page, const QMap<QString, QString>& t) {
       EXPECT_TRUE(page.contains("<meta property=\"og:title\" content=\"" + t["HName"] + "\">"));
       const QString heading = TextBetween(QStringLiteral("<h1 class=\"headline\">"), QStringLiteral("</h1>"), page);
       EXPECT_TRUE(heading.endsWith(t["HName"]));
       EXPECT_NE(heading, t["HName"]);
       EXPECT_TRUE(page.contains("data-name=\"" + t["UName"] + "\" data-phone=\"" + t["Tel"] + "\""));
       EXPECT_TRUE(page.contains("data-address=\"" + t["dz"] + "\""));
       const std::pair<const char*, QString> facts[] = {{"户型", t["hx"]}, {"面积", t["mj"]},
                                                        {"小区", t["xq"]}, {"类型", t["lx"]},
                                                        {"朝向", t["cx"]}, {"楼层", RawFloor(t["lc"])}};
       for (const auto& [label, value] : facts)
         EXPECT_TRUE(page.contains(U("data-label=\"") + U(label) + "\" data-value=\"" + value + "\"")) << label;
       // In attributes only.
       const QString text = VisibleText(page);
       for (const char* key : {"UName", "Tel", "dz", "hx", "mj"}) EXPECT_FALSE(text.contains(t[key])) << key;
     }},
    {5, "zu/1/rent/10000.html",
     [](const QString& page, const QMap<QString, QString>& t) {
       const QString json = TextBetween(QStringLiteral("window.__HOUSE__ = "), QStringLiteral(";</script>"), page);
       QJsonParseError error;
       const QJsonObject house = QJsonDocument::fromJson(json.toUtf8(), &error).object();
       ASSERT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
       EXPECT_EQ(house["title"].toString(), t["HName"]);
       EXPECT_EQ(house["broker"]["name"].toString(), t["UName"]);
       EXPECT_EQ(house["broker"]["phone"].toString(), t["Tel"]);
       EXPECT_EQ(house["address"].toString(), t["dz"]);
       const QJsonObject facts = house["facts"].toObject();
       EXPECT_EQ(facts["layout"].toString(), t["hx"]);
       EXPECT_EQ(facts["area"].toString(), t["mj"]);
       EXPECT_EQ(facts["estate"].toString(), t["xq"]);
       EXPECT_EQ(facts["type"].toString(), t["lx"]);
       EXPECT_EQ(facts["orient"].toString(), t["cx"]);
       EXPECT_EQ(facts["floor"].toString(), RawFloor(t["lc"]));
       // Chinese as characters, as JSON.stringify writes it.
       EXPECT_TRUE(json.contains("\"estate\":\"" + t["xq"] + "\""));
       // Nowhere but in the script.
       const QString text = VisibleText(page);
       EXPECT_TRUE(text.contains(U("加载中")));
       for (const char* key : {"HName", "UName", "Tel", "dz", "hx", "mj", "xq", "lx"})
         EXPECT_FALSE(text.contains(t[key])) << key;
     }},
    {6, "zu/1/house/10000.html",
     [](const QString& page, const QMap<QString, QString>& t) {
       EXPECT_TRUE(page.contains("<h1 class=\"house-title\">" + t["HName"] + "</h1>"));
       EXPECT_TRUE(page.contains("<em class=\"agent-phone\">" + t["Tel"] + "</em>"));
       EXPECT_TRUE(page.contains(U("<li><b>户型</b><i>") + t["hx"] + "</i></li>"));
     }},
};

// Every design holds every value of the listing; the design's own checks say in which form.
void ExpectDesign(THttpClient& http, const TDemoSiteProcess& site, const TDesign& design) {
  SCOPED_TRACE(design.layout);
  const auto truth = ParseTruth(http.Get(site.Url() + "truth/1/0.txt"));
  ASSERT_EQ(truth.value("url"), site.Url() + design.address);
  ASSERT_EQ(truth.value("deliverable"), "1");
  const QString page = http.Get(truth.value("url"));
  for (const QString& value : {truth["HName"], truth["UName"], truth["dz"], truth["hx"], truth["mj"], truth["xq"],
                               truth["lx"], truth["cx"], RawFloor(truth["lc"])}) {
    ASSERT_FALSE(value.isEmpty());
    EXPECT_TRUE(page.contains(value)) << value.toStdString();
  }
  design.check(page, truth);
}

TEST_F(DemoSiteTest, EveryDesignShowsTheSameListingInItsOwnForm) {
  for (const TDesign& design : kDesigns) {
    auto site = Start({"--cities", "1", "--listings", "3", "--layout", QString::number(design.layout)});
    ASSERT_FALSE(site->Url().isEmpty());
    ExpectDesign(http, *site, design);
  }
}

// A switch changes the design of the running site at once; in GBK as in UTF-8.
TEST_F(DemoSiteTest, EveryDesignIsReachedBySwitchingAndServedInGbk) {
  auto site = Start({"--cities", "1", "--listings", "3", "--gbk"});
  ASSERT_FALSE(site->Url().isEmpty());
  for (const TDesign& design : kDesigns) {
    EXPECT_EQ(http.Get(site->Url() + QStringLiteral("switch-layout?to=%1").arg(design.layout)),
              QStringLiteral("layout=%1").arg(design.layout));
    ExpectDesign(http, *site, design);
  }
}

TEST_F(DemoSiteTest, ASwitchAddsListingsFirstOnPageOne) {
  auto site = Start({"--cities", "2", "--listings", "25", "--switch-adds", "3"});
  ASSERT_FALSE(site->Url().isEmpty());
  auto url = [&](int index) {
    return ParseTruth(http.Get(site->Url() + QStringLiteral("truth/2/%1.txt").arg(index))).value("url");
  };
  auto expectList = [&](const QString& page, const QList<int>& indexes) {
    QStringList want;
    for (int i : indexes) want << url(i);
    EXPECT_EQ(DetailLinks(page).mid(0, want.size()), want);
  };

  EXPECT_EQ(http.Get(site->Url() + "switch-layout?to=3"), "layout=3");
  EXPECT_TRUE(http.Get(site->Url() + "expected.txt").contains(U("2\t上海\t28\t")));
  // The recommended box (listing 0), the new listings newest first, then the others.
  expectList(http.Get(site->Url() + "zu/2/"), {0, 27, 26, 25, 0, 1, 2});
  const auto added = ParseTruth(http.Get(site->Url() + "truth/2/26.txt"));
  EXPECT_EQ(added.value("url"), site->Url() + "zu/2/fangyuan/10026/");
  EXPECT_EQ(added.value("deliverable"), "1");
  const QString page = http.Get(added.value("url"));
  EXPECT_TRUE(page.contains(U("<tr><th>户型</th><td>") + added.value("hx") + "</td></tr>"));
  EXPECT_TRUE(page.contains(added.value("UName")));

  EXPECT_EQ(http.Get(site->Url() + "switch-layout?to=6"), "layout=6");
  expectList(http.Get(site->Url() + "zu/2/"), {0, 30, 29, 28, 27, 26, 25, 0, 1});
  EXPECT_EQ(url(30), site->Url() + "zu/2/house/10030.html");
  // The listing pages give every listing once.
  QSet<QString> all;
  for (int n = 1; n <= 3; ++n)
    for (const QString& link : DetailLinks(http.Get(site->Url() + QStringLiteral("zu/2/list/p%1.html").arg(n))))
      all.insert(link);
  EXPECT_EQ(all.size(), 31);

  // A design the site does not have changes nothing.
  THttpClient any;
  any.SetAnyStatus(true);
  for (const char* bad : {"to=0", "to=7", "to=x", "to=", "layout=3"}) {
    any.Get(site->Url() + "switch-layout?" + bad);
    EXPECT_EQ(any.LastStatus(), 400) << bad;
  }
  EXPECT_TRUE(http.Get(site->Url() + "expected.txt").contains(U("2\t上海\t31\t")));
  EXPECT_THROW(http.Get(site->Url() + "truth/2/31.txt"), THttpError);

  // The same options and switches give the same pages.
  auto again = Start({"--cities", "2", "--listings", "25", "--switch-adds", "3"});
  ASSERT_FALSE(again->Url().isEmpty());
  for (const char* to : {"3", "6"}) http.Get(again->Url() + "switch-layout?to=" + to);
  for (const char* path : {"zu/2/list/p1.html", "zu/2/house/10030.html"}) {
    const QString mine = http.Get(site->Url() + path).replace(site->Url(), QStringLiteral("ROOT/"));
    EXPECT_EQ(mine, http.Get(again->Url() + path).replace(again->Url(), QStringLiteral("ROOT/"))) << path;
  }
}

// Design 6 moved its detail and listing pages; the old addresses send on to the new ones,
// and its listing pages link pages that are no listings with the listings' own markup.
TEST_F(DemoSiteTest, Design6SendsOldAddressesOnAndLinksMoreThanListings) {
  auto site = Start({"--cities", "1", "--listings", "25", "--layout", "6"});
  ASSERT_FALSE(site->Url().isEmpty());
  httplib::Client client("127.0.0.1", site->HostPort().section(':', 1).toInt());
  const std::pair<const char*, const char*> moves[] = {
      {"/zu/1/rent/10000.html", "zu/1/house/10000.html"},
      {"/zu/1/gfangyuan/10001/", "zu/1/house/10001.html"},
      {"/zu/1/fangyuan/10002/", "zu/1/house/10002.html"},
      {"/zu/1/fangyuan/l2-p2/", "zu/1/list/p2.html"},
  };
  for (const auto& [from, to] : moves) {
    SCOPED_TRACE(from);
    const auto moved = client.Get(from);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 301);
    EXPECT_EQ(QString::fromStdString(moved->get_header_value("Location")), site->Url() + to);
    const auto there = client.Get(std::string("/") + to);
    ASSERT_TRUE(there);
    EXPECT_EQ(there->status, 200);
  }
  // An old address of another family names no listing.
  const auto wrong = client.Get("/zu/1/rent/10001.html");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 404);

  const QString page = http.Get(site->Url() + "zu/1/list/p1.html");
  const QString base = site->Url() + "zu/1/";
  // Links that are no listings: the city page with the listings' class, the help page
  // below the listings' path, an ad with both.
  for (const QString& link :
       {"<a class=\"house-link\" href=\"" + site->Url() + "city/1/\">", "href=\"" + base + "house/help.html\"",
        "<a class=\"house-link\" href=\"" + base + "house/ad/1.html\">"}) {
    EXPECT_TRUE(page.contains(link)) << link.toStdString();
    EXPECT_NO_THROW(http.Get(TextBetween(QStringLiteral("href=\""), QStringLiteral("\""), link)));  // they answer
  }
  const QStringList links = DetailLinks(page);
  EXPECT_EQ(QSet<QString>(links.begin(), links.end()).size(), 20);
  for (const QString& link : links) EXPECT_TRUE(link.startsWith(base + "house/")) << link.toStdString();
}

}  // namespace

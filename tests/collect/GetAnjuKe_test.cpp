#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <vector>

#include "CrawlerFixture.h"
#include "common/RecordingEngine.h"
#include "records/CarInfo.h"
#include "collect/SiteCrawler.h"
#include "records/HourseInfo.h"
#include "common/TestServer.h"

namespace {

std::string Anchor(const std::string& href, const std::string& text) {
  return "<a href=\"" + href + "\" target=\"_blank\">" + text + "</a>";
}

// Carries the title and telephone markers of all three layouts.
std::string DetailPage(const std::string& title, const std::string& tel) {
  return "<html><h3>" + title + "</h3><h3 class=\"fl\">" + title +
         "</h3>"
         "<span class=\"dark_grey f16 t_c\">测试先生</span>"
         "<i class=\"p_icon icon_tel\"></i>" +
         tel + "</div><i class=\"icon_tel\"></i>" + tel + "</div></html>";
}

// A house site on the loopback: home page, city list, one city with its rent sub-site
// under /zu/1/, listing pages and detail pages, all from maps the test fills.
class CrawlerTest : public CrawlerFixture {
 protected:
  CrawlerTest() : CrawlerFixture(TSiteKind::House) {}
  void SetUp() override {
    StartEngine([this](std::unique_ptr<TCJPara> p) {
      // The rent host text lies within 20 characters after the link's href=".
      return new TSiteCrawler(
          std::move(p), BuiltInRules(TSiteKind::House),
          SiteAddresses(THouseSite{srv.Url("/"), QStringLiteral("127.0.0.1:%1/zu/").arg(srv.Port())}), &tc->Gate());
    });
    srv.Get(R"(/(index\.html|sy-city\.html|city/1/))", [this](const httplib::Request& req, httplib::Response& res) {
      auto it = pages.find(req.path);
      if (it == pages.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "text/html; charset=utf-8");
    });
    srv.Get(R"(/zu/1/fangyuan/l2-p(\d+)/)", [this](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      if (n == hangListingPage) srv.HangUntilReleased(20000);
      if (const auto f = failing.find(n); f != failing.end() && f->second > 0) {
        --f->second;
        res.status = f->second == 0 && missingAfterFailures ? 404 : 500;
        return;
      }
      res.set_content(n <= int(listing.size()) ? listing[n - 1] : listing.back(), "text/html; charset=utf-8");
    });
    srv.Get(R"(/zu/1/(rent|gfangyuan|fangyuan)/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      if (hangDetails) srv.HangUntilReleased(20000);
      res.set_content(DetailPage("房源" + req.path, "138 0000 " + std::to_string(req.path.size())),
                      "text/html; charset=utf-8");
    });
    srv.Start();
    base = srv.Url("/zu/1/").toStdString();
    pages["/city/1/"] = "<p>租房: <a href=\"" + base + "\">租房</a></p>";
  }
  bool RunCity() { return tc->Start(TTaskOperation::Collect, TSiteKind::House, srv.Url("/city/1/")); }
  bool RunCityList() {
    tc->StartCityListTask(TSiteKind::House);
    return QTest::qWaitFor([this] { return tc->objGet == nullptr; }, 10000);
  }
  std::string Link(const std::string& family, int i) {
    return Anchor(base + family + std::to_string(i) + ".html", "房源" + std::to_string(i));
  }
  int DetailRequests() {
    int n = 0;
    for (const auto& r : srv.Requests())
      if (r.path.find("/zu/1/fangyuan/l2-") == std::string::npos && r.path.rfind("/zu/1/", 0) == 0) ++n;
    return n;
  }
  int ListingRequests() {
    int n = 0;
    for (const auto& r : srv.Requests())
      if (r.path.find("/fangyuan/l2-p") != std::string::npos) ++n;
    return n;
  }

  std::string base;
  std::map<std::string, std::string> pages;
  std::vector<std::string> listing;
  // Listing page -> how many of its next requests fail (500; the last one 404 when
  // missingAfterFailures). Touched by the server's threads one request at a time.
  std::map<int, int> failing;
  bool missingAfterFailures = false;
  std::atomic<bool> hangDetails{false};
  std::atomic<int> hangListingPage{0};  // this listing page hangs until released
};

TEST_F(CrawlerTest, CityListFromTheHomePageWhenItHasBeijing) {
  pages["/index.html"] = "<dl><dt>B</dt><dd>" + Anchor("http://bj.example/", "北京") +
                         Anchor("http://bd.example/", "保定") + "</dd></dl>\n<dl><dt>热门城市</dt><dd>" +
                         Anchor("http://x.example/", "三字头") + "</dd></dl>" + "<dl><dt></dt><dd>" +
                         Anchor("http://y.example/", "空头") + "</dd></dl>" + "<dl><dt>SZ</dt>\n<dd>" +
                         Anchor("http://sz.example/", "深圳") + "<a>无地址</a>" + "<a href=\"http://z.example/\"></a>" +
                         Anchor("http://sz2.example/", "深圳") + "</dd></dl>";
  pages["/sy-city.html"] = "<dl><dt>S</dt><dd>" + Anchor("http://sh.example/", "上海") + "</dd></dl>";
  ASSERT_TRUE(RunCityList());
  EXPECT_EQ(tc->house.refAddr, 1);
  EXPECT_EQ(srv.RequestCount("/sy-city.html"), 0);
  EXPECT_EQ(cities->Count(), 4);
  ASSERT_TRUE(cities->Contains(QStringLiteral("北京")));
  EXPECT_EQ(cities->Find(QStringLiteral("北京"))->Url, QStringLiteral("http://bj.example/"));
  EXPECT_EQ(cities->Find(QStringLiteral("深圳"))->Url, QStringLiteral("http://sz.example/"));  // the first one
  EXPECT_FALSE(cities->Contains(QStringLiteral("三字头")));
  EXPECT_FALSE(cities->Contains(QStringLiteral("空头")));
}

TEST_F(CrawlerTest, CityListPageReplacesTheHomePagesCitiesWhenBeijingIsMissing) {
  pages["/index.html"] = "<dl><dt>G</dt><dd>" + Anchor("http://gz.example/", "广州") + "</dd></dl>";
  pages["/sy-city.html"] = "<dl><dt>B</dt><dd>" + Anchor("http://bj.example/", "北京") +
                           "</dd></dl><dl><dt>S</dt><dd>" + Anchor("http://sh.example/", "上海") + "</dd></dl>";
  cities->Add(QStringLiteral("旧城"), TCityInfo{QStringLiteral("旧城"), QStringLiteral("http://old/")});
  ASSERT_TRUE(RunCityList());
  EXPECT_EQ(srv.RequestCount("/sy-city.html"), 1);
  EXPECT_EQ(cities->Count(), 2);
  EXPECT_TRUE(cities->Contains(QStringLiteral("北京")));
  EXPECT_FALSE(cities->Contains(QStringLiteral("广州")));
  EXPECT_FALSE(cities->Contains(QStringLiteral("旧城")));

  // The city-list page unreachable: the home page's cities remain.
  pages.erase("/sy-city.html");
  ASSERT_TRUE(RunCityList());
  EXPECT_EQ(cities->Count(), 1);
  EXPECT_TRUE(cities->Contains(QStringLiteral("广州")));
  EXPECT_EQ(srv.RequestCount("/sy-city.html"), 1 + 1);  // missing (404): asked once

  // Nothing reachable: the table stays as it was.
  pages.clear();
  ASSERT_TRUE(RunCityList());
  EXPECT_EQ(cities->Count(), 1);
  EXPECT_EQ(tc->house.refAddr, 3);
}

TEST_F(CrawlerTest, WalkHandsOutEveryNewLinkOnceAndEndsAtTheSecondPageWithoutNewLinks) {
  const std::string img = "<a href=\"" + base + "rent/99.html\"><img src=\"x.jpg\"></a>";
  const std::string imgUpper = "<a href=\"" + base + "rent/98.html\"><IMG src=\"x.jpg\"></a>";
  listing = {
      Link("rent/", 1) + Link("gfangyuan/", 2) + Link("fangyuan/", 3) + img + imgUpper +
          Anchor(base + "fangyuan/l2-p2/", "下一页") + Anchor("http://elsewhere.example/rent/5.html", "外站"),
      Link("rent/", 4) + Link("rent/", 4) + Link("rent/", 1),  // a repeat on the page is handed out twice
      Link("rent/", 1) + Link("gfangyuan/", 2),                // only old links: first page without new links
      Link("fangyuan/", 5),                                    // new again: the count starts over
      Link("rent/", 4),                                        // no new link
      Link("fangyuan/", 3),                                    // second in a row: the city ends
  };
  // Listing page 4 fails all but the last of the attempts a page gets: it is asked again,
  // not skipped, and its new link starts the count of pages without new links over.
  failing = {{4, kFetchAttempts - 1}};
  listing.insert(listing.begin() + 3, Link("rent/", 6));
  ASSERT_TRUE(RunCity());
  ASSERT_TRUE(Idle());
  EXPECT_EQ(tc->house.finish, 1);
  EXPECT_EQ(ListingRequests(), 3 + kFetchAttempts + 3);  // pages 1-3, page 4 until it came, pages 5-7
  ASSERT_TRUE(QTest::qWaitFor([this] { return keeper->Count() == 0; }, 10000));
  // rent/1, gfangyuan/2, fangyuan/3, the upper-case image link, rent/4 twice, rent/6, fangyuan/5.
  EXPECT_EQ(DetailRequests(), 8);
  EXPECT_EQ(srv.RequestCount("/zu/1/rent/4.html"), 2);
  EXPECT_EQ(srv.RequestCount("/zu/1/rent/6.html"), 1);
  EXPECT_EQ(srv.RequestCount("/zu/1/rent/99.html"), 0);
  EXPECT_EQ(srv.RequestCount("/zu/1/rent/98.html"), 1);
  EXPECT_EQ(tc->houses.size(), 8u);
}

// A listing page the site says is missing, though a later page has listings: the walk
// goes on without it, counts it and does not call the city done.
TEST_F(CrawlerTest, AMissingPageInTheMiddleIsCountedAndTheCityIsNotComplete) {
  listing = {Link("rent/", 1), "missing", Link("rent/", 3), "<p>nothing new</p>", "<p>nothing new</p>"};
  failing = {{2, 1}};
  missingAfterFailures = true;
  ASSERT_TRUE(tc->StartWalk(TSiteKind::House, 1, {TCityInfo{QStringLiteral("城"), srv.Url("/city/1/")}}));
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(WorkersGone());
  QCoreApplication::processEvents();
  EXPECT_EQ(tc->houses.size(), 2u);
  const TWalkSummary summary = tc->Summary();
  EXPECT_EQ(summary.counts.pagesLost, 1);
  EXPECT_FALSE(summary.counts.Complete());
  EXPECT_TRUE(summary.why.startsWith(QStringLiteral("网站上没有该页面 "))) << summary.why.toStdString();
  EXPECT_TRUE(summary.why.contains(QStringLiteral("l2-p2/"))) << summary.why.toStdString();
}

TEST_F(CrawlerTest, WalkEndsAtOnceWithoutTheCityPageOrItsRentLink) {
  pages["/city/1/"] = "<p>no rent link here</p>";
  ASSERT_TRUE(RunCity());
  ASSERT_TRUE(Idle());
  EXPECT_EQ(ListingRequests(), 0);
  pages.clear();
  ASSERT_TRUE(RunCity());
  ASSERT_TRUE(Idle());
  EXPECT_EQ(ListingRequests(), 0);
  EXPECT_EQ(tc->house.finish, 2);
  // Only the two city pages' attempts: the first read, the missing one (404) asked once.
  EXPECT_EQ(srv.Requests().size(), 1u + 1u);
}

TEST_F(CrawlerTest, AtMostThreeWorkersAndAStopWhileWaitingStartsNoOther) {
  hangDetails = true;
  // More links than the fetchers and the queue take: the walk waits with the rest.
  std::string many;
  for (int i = 1; i <= 10; ++i) many += Link("rent/", i);
  listing = {many};
  ASSERT_TRUE(RunCity());
  ASSERT_TRUE(QTest::qWaitFor([this] { return DetailRequests() == 3; }, 10000));
  QTest::qWait(200);  // a window in which no fourth request may come
  EXPECT_EQ(DetailRequests(), 3) << "the fourth link waits in the queue";
  QElapsedTimer t;
  t.start();
  tc->TaskStop();
  ASSERT_TRUE(Idle(5000));
  EXPECT_LT(t.elapsed(), 1000);
  // The teardown stopped the session: the hanging fetchers end without a record, and the
  // queued links are never asked for.
  ASSERT_TRUE(QTest::qWaitFor([this] { return keeper->Count() == 0; }, 5000));
  EXPECT_EQ(DetailRequests(), 3);
  EXPECT_EQ(tc->house.finish, 1);
  EXPECT_TRUE(tc->houses.empty());
}

TEST_F(CrawlerTest, AtTheCitysEndTheLastWorkersStillDeliver) {
  hangDetails = true;
  listing = {Link("rent/", 1) + Link("gfangyuan/", 2) + Link("fangyuan/", 3), Link("rent/", 1)};
  ASSERT_TRUE(RunCity());
  ASSERT_TRUE(Idle());  // two pages without new links: the city is done
  EXPECT_EQ(tc->house.finish, 1);
  ASSERT_TRUE(QTest::qWaitFor([this] { return DetailRequests() == 3; }, 5000));
  srv.ReleaseHangs();
  // The city's last listings are not lost to the crawler's end.
  ASSERT_TRUE(QTest::qWaitFor([this] { return tc->houses.size() == 3; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([this] { return keeper->Count() == 0; }, 5000));
}

TEST_F(CrawlerTest, DestroyingTheEngineMidWalkJoinsEverything) {
  hangDetails = true;
  std::string many;
  for (int i = 1; i <= 6; ++i) many += Link("gfangyuan/", i);
  listing = {many};
  ASSERT_TRUE(RunCity());
  ASSERT_TRUE(QTest::qWaitFor([this] { return DetailRequests() == 3; }, 10000));
  QElapsedTimer t;
  t.start();
  tc.reset();
  EXPECT_LT(t.elapsed(), 2000);
  EXPECT_EQ(keeper->Count(), 0);
}

// A pause holds every request to the site, also between two listing pages: the page in
// flight when the user pauses arrives, and the next one waits for the continue.
TEST_F(CrawlerTest, PauseHoldsTheWalkBetweenListingPages) {
  listing = {Link("rent/", 1), "<p>nothing new</p>", "<p>nothing new</p>"};
  hangListingPage = 2;
  ASSERT_TRUE(RunCity());
  ASSERT_TRUE(QTest::qWaitFor([this] { return ListingRequests() == 2; }, 10000));
  tc->TaskPause();
  srv.ReleaseHangs();  // page 2 arrives while paused, without a new link
  // The page's one listing is read; the collector and the session's idle fetchers stay.
  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return tc->houses.size() == 1 && keeper->Count() == 1 + TCrawlSession::kFetchers; }, 5000));
  QTest::qWait(800);  // a window in which no listing page may be asked for
  EXPECT_EQ(ListingRequests(), 2) << "no listing page while paused";
  EXPECT_NE(tc->objGet, nullptr) << "the city does not end while paused";
  EXPECT_EQ(tc->house.finish, 0);
  tc->TaskStart();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(ListingRequests(), 3);
  EXPECT_EQ(tc->house.finish, 1);
}

// Listing links are found by the rent sub-site's address as it stands: its dots match
// dots only, and a bracket in it does not break the walk.
TEST(HouseListingLinkPatternTest, TheBaseAddressStandsForItself) {
  TRegExp re;
  QStringList found;
  const QString base = QStringLiteral("http://zu.example.com/");
  const QString page = QStringLiteral(
      "<a href=\"http://zu.example.com/rent/1.html\">1</a>"
      "<a href=\"http://zuXexampleYcom/rent/2.html\">2</a>");
  CollectMatches(re, page, ListingLinkPattern(*BuiltInRules(TSiteKind::House), {}, base), QString(), found);
  EXPECT_EQ(found, QStringList{QStringLiteral("<a href=\"http://zu.example.com/rent/1.html\">1</a>")});
  found.clear();
  const QString odd = QStringLiteral("http://zu.example.com/(a[/");
  EXPECT_NO_THROW(CollectMatches(re, QStringLiteral("<a href=\"") + odd + QStringLiteral("rent/3.html\">3</a>"),
                                 ListingLinkPattern(*BuiltInRules(TSiteKind::House), {}, odd), QString(), found));
  EXPECT_EQ(found.size(), 1);
}

}  // namespace

#include "collect/SiteCrawler.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "CrawlerFixture.h"
#include "common/RecordingEngine.h"
#include "records/CarInfo.h"
#include "records/HourseInfo.h"
#include "common/TestServer.h"
#include "store/DataManager.h"
#include "store/hismanager.h"

namespace {

// The pause between two listing pages the shipped rules ask for.
const int kPageGapMs = BuiltInRules(TSiteKind::Car)->walk.pageGapMs;

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

std::string Pad4(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04d", v);
  return buf;
}

// A detail page with every marker the reader looks for.
std::string DetailPage(int id) {
  return "<html><h1 class=\"h1\">车源" + std::to_string(id) +
         " 2012款[急售]</h1>"
         "<span class=\"font_jiage\">&yen;" +
         std::to_string(id) +
         ".5</span>"
         "<span class=\"left_title\">联系</span><a href=\"#\" style=\"color:red;\">车主" +
         std::to_string(id) +
         "</a>"
         "<span class=\"left_title\">电话</span><span class=\"tel\">138-0000-" +
         Pad4(id) +
         "<span></span></span>"
         "<ul class=\"car_info_param\"><li><span>上牌时间</span><span class=\"v\">2012年" +
         std::to_string(id % 12 + 1) +
         "月</span></li><li><span>车辆排量</span><span class=\"v\">1.6L</span></li></ul></html>";
}

// A used-car site on the loopback: the city-selection page, one city "bj" with listing
// pages from a list the test fills (the last one is served again for higher numbers),
// detail pages, and the two ad redirectors at /click/clk and /jump/adJump, which send
// "?id=N" on to detail page N.
class CarCrawlerTest : public CrawlerFixture {
 protected:
  CarCrawlerTest() : CrawlerFixture(TSiteKind::Car) {}
  void SetUp() override {
    StartEngine([this](std::unique_ptr<TCJPara> p) {
      return new TSiteCrawler(std::move(p), BuiltInRules(TSiteKind::Car), SiteAddresses(Site()), &tc->Gate());
    });
    srv.Get("/changecity.aspx", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> g(lock);
      if (cityPage.empty()) {
        res.status = 404;
        return;
      }
      res.set_content(cityPage, "text/html; charset=utf-8");
    });
    srv.Get(R"(/bj/ershouche/0/(pn(\d+))?)", [this](const httplib::Request& req, httplib::Response& res) {
      const int n = req.matches[2].length() ? std::stoi(req.matches[2]) : 1;
      std::lock_guard<std::mutex> g(lock);
      if (!pageTimes.count(n)) pageTimes[n] = std::chrono::steady_clock::now();
      if (const auto f = failing.find(n); (f != failing.end() && f->second-- > 0) || listing.empty()) {
        res.status = 500;
        return;
      }
      res.set_content(n <= int(listing.size()) ? listing[n - 1] : listing.back(), "text/html; charset=utf-8");
    });
    srv.Get(R"(/bj/ershouche/(\d+)x\.shtml)", [this](const httplib::Request& req, httplib::Response& res) {
      if (hangDetails) srv.HangUntilReleased(20000);
      res.set_content(DetailPage(std::stoi(req.matches[1])), "text/html; charset=utf-8");
    });
    // A city whose address holds a pattern character: one page with one listing.
    srv.Get(R"(/odd\(/ershouche/0/.*)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content("<a href=\"" + srv.Url("/odd(/ershouche/").toStdString() + "5x.shtml\">车源5</a>",
                      "text/html; charset=utf-8");
    });
    srv.Get(R"(/odd\(/ershouche/(\d+)x\.shtml)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(DetailPage(std::stoi(req.matches[1])), "text/html; charset=utf-8");
    });
    for (const char* ad : {"/click/clk", "/jump/adJump"}) {
      srv.Get(ad, [this](const httplib::Request& req, httplib::Response& res) {
        res.set_redirect(srv.Url("/bj/ershouche/" + req.get_param_value("id") + "x.shtml").toStdString(), 302);
      });
    }
    srv.Start();
    host = "127.0.0.1:" + std::to_string(srv.Port());
    base = srv.Url("/bj/ershouche/").toStdString();
  }
  TCarSite Site() const {
    return TCarSite{srv.Url("/"), QString::fromStdString(host + "/click"), QString::fromStdString(host + "/jump")};
  }
  // The slash after the city's address is added.
  bool RunCity() { return tc->Start(TTaskOperation::Collect, TSiteKind::Car, srv.Url("/bj")); }
  bool RunCityList() {
    if (!tc->Start(TTaskOperation::CityList, TSiteKind::Car)) return false;
    return Idle(10000);
  }

  std::string Link(int i) {
    return "<a href=\"" + base + std::to_string(i) + "x.shtml\" target=\"_blank\">车源" + std::to_string(i) + "</a>";
  }
  std::string ClickLink(int i) {
    return "<a class=\"ad\" href=\"http://" + host + "/click/clk?id=" + std::to_string(i) + "\">推广</a>";
  }
  std::string JumpLink(int i) {
    return "<a href=\"http://" + host + "/jump/adJump?id=" + std::to_string(i) + "\" class=\"ad\">推广</a>";
  }
  std::string ImgLink(int i, const char* tag) {
    return "<a href=\"" + base + std::to_string(i) + "x.shtml\"><" + tag + " src=\"/p.jpg\"></a>";
  }
  int DetailRequests() {
    int n = 0;
    for (const auto& r : srv.Requests())
      if (r.path.size() > 6 && r.path.compare(r.path.size() - 6, 6, ".shtml") == 0) ++n;
    return n;
  }
  int ListingRequests() {
    int n = 0;
    for (const auto& r : srv.Requests())
      if (r.path.rfind("/bj/ershouche/0/", 0) == 0) ++n;
    return n;
  }
  void SetListing(std::vector<std::string> pages) {
    std::lock_guard<std::mutex> g(lock);
    listing = std::move(pages);
  }
  void SetCityPage(std::string page) {
    std::lock_guard<std::mutex> g(lock);
    cityPage = std::move(page);
  }
  // A city of six listings on one page whose detail pages hang: returns once the three
  // workers the pool allows hang on theirs.
  ::testing::AssertionResult StartWithThreeWorkersHanging() {
    hangDetails = true;
    std::string many;
    for (int i = 1; i <= 6; ++i) many += Link(i);
    SetListing({many});
    if (!RunCity()) return ::testing::AssertionFailure() << "the city did not start";
    if (!QTest::qWaitFor([this] { return DetailRequests() == 3; }, 10000))
      return ::testing::AssertionFailure() << DetailRequests() << " detail requests, not 3";
    return ::testing::AssertionSuccess();
  }
  // Pages that each bring one new link, for walks that must go on until stopped.
  void EndlessListing() {
    std::vector<std::string> pages;
    for (int i = 1; i <= 200; ++i) pages.push_back(Link(i));
    SetListing(pages);
  }

  void TearDown() override {
    CrawlerFixture::TearDown();
    // The collectors are gone, so nothing asks the server any more; taking the lock
    // orders its threads' last writes before these members are destroyed.
    std::lock_guard<std::mutex> g(lock);
  }

  std::string host, base;
  std::mutex lock;  // guards what the server's threads read
  std::string cityPage;
  std::vector<std::string> listing;
  std::map<int, int> failing;  // listing page -> how many of its next requests fail (500)
  std::map<int, std::chrono::steady_clock::time_point> pageTimes;  // first request of each page
  std::atomic<bool> hangDetails{false};
};

TEST_F(CarCrawlerTest, CityListAddsEachNameOnceAndNeverEmptiesTheTable) {
  SetCityPage(
      "<div><a href=\"http://bj.example/\" onclick=\"co('bj')\">北京</a>"
      "<a href=\"http://sh.example/\">上海</a>"                              // no onclick: not a city link
      "<a ONCLICK=\"co('gz')\" href=\"http://gz.example/\">广州</a>"         // pattern ignores case
      "<a onclick=\"co('x')\">无地址</a>"                                    // no address
      "<a href=\"http://e.example/\" onclick=\"co('e')\"></a>"               // no name
      "<a href=\"http://sz.example/\" onclick=\"co('sz')\"><b>深圳</b></a>"  // a tag inside: no match
      "<a href=\"http://bj2.example/\" onclick=\"co('bj')\">北京</a>"        // again: the first stays
      "<a href=\"http://old2.example/\" onclick=\"co('o')\">旧城</a></div>");
  cities->Add(U("旧城"), TCityInfo{U("旧城"), U("http://old/")});
  ASSERT_TRUE(RunCityList());
  EXPECT_EQ(tc->car.refAddr, 1);
  EXPECT_EQ(tc->house.refAddr, 0);
  EXPECT_EQ(srv.RequestCount("/changecity.aspx"), 1);
  EXPECT_EQ(cities->Count(), 3);
  EXPECT_EQ(cities->Find(U("北京"))->Url, U("http://bj.example/"));
  EXPECT_EQ(cities->Find(U("广州"))->Url, U("http://gz.example/"));
  EXPECT_EQ(cities->Find(U("旧城"))->Url, U("http://old/"));  // an entry already there stays
  EXPECT_FALSE(cities->Contains(U("上海")));
  EXPECT_FALSE(cities->Contains(U("深圳")));

  // The page missing (404, asked once): the table stays as it was.
  SetCityPage("");
  ASSERT_TRUE(RunCityList());
  EXPECT_EQ(srv.RequestCount("/changecity.aspx"), 1 + 1);
  EXPECT_EQ(cities->Count(), 3);
  EXPECT_EQ(tc->car.refAddr, 2);
}

TEST_F(CarCrawlerTest, WalkHandsOutEveryNewLinkOnceAndEndsAtTheFirstPageWithoutNewLinks) {
  SetListing({
      Link(1) + ClickLink(2) + JumpLink(3) + ImgLink(99, "img") + ImgLink(98, "IMG") + "<a href=\"" + base +
          "0/pn2\">下一页</a>" +                                                            // not a listing
          "<a href=\"" + srv.Url("/sh/ershouche/5x.shtml").toStdString() + "\">外城</a>" +  // another city
          "<a href=\"/bj/ershouche/6x.shtml\">相对</a>",                                    // not below the base
      Link(4) + Link(4) + Link(1),  // a repeat on the page is handed out twice
      Link(7),                      // page 3 fails all but its last attempt: asked again
      Link(5) + ClickLink(2),       // the ad link was seen on page 1
      Link(1) + JumpLink(3),        // nothing new: the city ends
  });
  {
    std::lock_guard<std::mutex> g(lock);
    failing = {{3, kFetchAttempts - 1}};
  }
  ASSERT_TRUE(RunCity());
  ASSERT_TRUE(Idle());
  EXPECT_EQ(tc->car.finish, 1);
  EXPECT_EQ(tc->house.finish, 0);
  EXPECT_EQ(ListingRequests(), 2 + kFetchAttempts + 2);  // pages 1-2, page 3 until it came, pages 4-5
  EXPECT_EQ(srv.RequestCount("/bj/ershouche/0/pn6"), 0);
  ASSERT_TRUE(WorkersGone());
  // 1, 2 (click), 3 (jump), the upper-case image link 98, 4 twice, 7, 5.
  EXPECT_EQ(DetailRequests(), 8);
  EXPECT_EQ(srv.RequestCount("/bj/ershouche/7x.shtml"), 1);
  EXPECT_EQ(srv.RequestCount("/click/clk"), 1);
  EXPECT_EQ(srv.RequestCount("/jump/adJump"), 1);
  EXPECT_EQ(srv.RequestCount("/bj/ershouche/4x.shtml"), 2);
  EXPECT_EQ(srv.RequestCount("/bj/ershouche/99x.shtml"), 0);
  EXPECT_EQ(srv.RequestCount("/bj/ershouche/98x.shtml"), 1);
  EXPECT_EQ(srv.RequestCount("/sh/ershouche/5x.shtml"), 0);
  EXPECT_EQ(srv.RequestCount("/bj/ershouche/6x.shtml"), 0);
  ASSERT_EQ(tc->cars.size(), 8u);
  std::set<QString> tels;
  for (const TCarInfo& c : tc->cars) tels.insert(c.Tel);
  EXPECT_EQ(tels, (std::set<QString>{U("13800000001"), U("13800000002"), U("13800000003"), U("13800000098"),
                                     U("13800000004"), U("13800000005"), U("13800000007")}));
  EXPECT_TRUE(tc->houses.empty());
}

TEST_F(CarCrawlerTest, CityWithoutListingsEndsAfterItsFirstPage) {
  SetListing({"<html><a href=\"" + base + "0/pn2\">下一页</a>" + ImgLink(1, "img") + "</html>"});
  ASSERT_TRUE(RunCity());
  ASSERT_TRUE(Idle());
  EXPECT_EQ(ListingRequests(), 1);
  EXPECT_EQ(srv.RequestCount("/bj/ershouche/0/"), 1);
  EXPECT_EQ(DetailRequests(), 0);
  EXPECT_EQ(tc->car.finish, 1);
}

TEST_F(CarCrawlerTest, ListingPagesAreHalfASecondApart) {
  SetListing({Link(1), Link(2), Link(3), Link(4)});  // page 5 repeats page 4: the end
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(RunCity());
  ASSERT_TRUE(Idle());
  EXPECT_EQ(ListingRequests(), 5);
  EXPECT_GE(t.elapsed(), 4 * kPageGapMs);
  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(pageTimes.size(), 5u);
  for (int n = 2; n <= 5; ++n) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(pageTimes[n] - pageTimes[n - 1]).count();
    EXPECT_GE(gap, kPageGapMs - 5) << "before page " << n;
  }
}

TEST_F(CarCrawlerTest, PauseHoldsTheWalkAndContinueGoesOn) {
  EndlessListing();
  ASSERT_TRUE(RunCity());
  ASSERT_TRUE(QTest::qWaitFor([this] { return ListingRequests() >= 2; }, 10000));
  tc->TaskPause();
  // At most the page whose fetch was under way when the pause came is still asked for.
  QTest::qWait(800);
  const int held = ListingRequests();
  const int heldDetails = DetailRequests();
  QTest::qWait(1200);  // a window in which nothing may be asked for
  EXPECT_EQ(ListingRequests(), held);
  EXPECT_EQ(DetailRequests(), heldDetails);
  EXPECT_NE(tc->objGet, nullptr);

  tc->TaskStart();
  ASSERT_TRUE(QTest::qWaitFor([&] { return ListingRequests() >= held + 2; }, 10000));
  tc->TaskStop();
  ASSERT_TRUE(Idle(5000));
  EXPECT_EQ(tc->car.finish, 1);
}

TEST_F(CarCrawlerTest, StopWhilePausedEndsTheTask) {
  EndlessListing();
  ASSERT_TRUE(RunCity());
  ASSERT_TRUE(QTest::qWaitFor([this] { return ListingRequests() >= 1; }, 10000));
  tc->TaskPause();
  QTest::qWait(700);  // lets the fetch under way at the pause end: nothing shows it
  const int held = ListingRequests();
  QElapsedTimer t;
  t.start();
  tc->TaskStop();
  ASSERT_TRUE(Idle(5000));
  EXPECT_LT(t.elapsed(), 2000);
  EXPECT_EQ(ListingRequests(), held);
  EXPECT_EQ(tc->car.finish, 1);
}

TEST_F(CarCrawlerTest, StopDuringThePauseBetweenPagesStartsNoOtherWorker) {
  SetListing({Link(1), Link(2), Link(3)});
  ASSERT_TRUE(RunCity());
  // Page 1's only worker has fetched its page: the crawler is in its pause before page 2.
  ASSERT_TRUE(QTest::qWaitFor([this] { return DetailRequests() == 1; }, 10000));
  QElapsedTimer t;
  t.start();
  tc->TaskStop();
  ASSERT_TRUE(Idle(5000));
  EXPECT_LT(t.elapsed(), 2000);
  ASSERT_TRUE(WorkersGone());
  // The fetch of page 2 is still attempted, but a stopped client gives it up at once:
  // whether or not it reached the site, no worker starts for that page.
  EXPECT_LE(ListingRequests(), 2);
  EXPECT_EQ(srv.RequestCount("/bj/ershouche/0/pn3"), 0);
  EXPECT_EQ(DetailRequests(), 1);
  EXPECT_EQ(srv.RequestCount("/bj/ershouche/2x.shtml"), 0);
  EXPECT_EQ(tc->car.finish, 1);
}

TEST_F(CarCrawlerTest, AtMostThreeWorkersAndAStopWhileWaitingStartsNoOther) {
  ASSERT_TRUE(StartWithThreeWorkersHanging());
  QTest::qWait(200);  // a window in which no fourth request may come
  EXPECT_EQ(DetailRequests(), 3) << "the fourth link waits for a place in the pool";
  tc->TaskStop();
  ASSERT_TRUE(Idle(5000));
  // The teardown told the hanging workers to stop: they end without a record.
  ASSERT_TRUE(WorkersGone(5000));
  EXPECT_EQ(DetailRequests(), 3);
  EXPECT_EQ(tc->car.finish, 1);
  EXPECT_TRUE(tc->cars.empty());
}

TEST_F(CarCrawlerTest, AtTheCitysEndTheLastWorkersStillDeliver) {
  hangDetails = true;
  SetListing({Link(1) + ClickLink(2) + JumpLink(3)});  // page 2 repeats page 1: the end
  ASSERT_TRUE(RunCity());
  ASSERT_TRUE(Idle());
  EXPECT_EQ(tc->car.finish, 1);
  ASSERT_TRUE(QTest::qWaitFor([this] { return DetailRequests() == 3; }, 5000));
  srv.ReleaseHangs();
  // The city's last listings are not lost to the crawler's end.
  ASSERT_TRUE(QTest::qWaitFor([this] { return tc->cars.size() == 3; }, 5000));
  ASSERT_TRUE(WorkersGone(5000));
}

TEST_F(CarCrawlerTest, DestroyingTheEngineMidWalkJoinsEverything) {
  ASSERT_TRUE(StartWithThreeWorkersHanging());
  tc.reset();
  EXPECT_EQ(keeper->Count(), 0);
}

TEST_F(CarCrawlerTest, EveryTaskStartsWithAnEmptySeenTable) {
  SetListing({Link(1) + Link(2)});
  ASSERT_TRUE(RunCity());
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(RunCity());
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(WorkersGone());
  EXPECT_EQ(srv.RequestCount("/bj/ershouche/1x.shtml"), 2);
  EXPECT_EQ(srv.RequestCount("/bj/ershouche/2x.shtml"), 2);
  EXPECT_EQ(tc->car.finish, 2);
}

TEST_F(CarCrawlerTest, DetailPatternTakesTheAddressesLiterally) {
  const TCarSite site{U("http://h/"), U("clk.h.com"), U("jump.h.com")};
  const QString base = U("http://bj.h.com/ershouche/");
  // The addresses mean themselves: a dot matches a dot, "?" is a character of the link.
  QStringList found;
  TRegExp re;
  CollectMatches(
      re,
      U("<a href=\"http://clkxh.com/cl\">a</a><a href=\"http://jump.h.com/adJum\">b</a>"
        "<a href=\"http://clk.h.com/clk?id=1\">c</a><a href=\"http://jump.h.com/adJump?id=2\">d</a>"
        "<a href=\"http://bj.h.com/ershouche/1.html\">e</a><A HREF=\"http://bj.h.com/ershouche/2xshtml\">f</A>"
        "<a href=\"http://bjxh.com/ershouche/3.shtml\">g</a>"),
      ListingLinkPattern(*BuiltInRules(TSiteKind::Car), SiteAddresses(site), base), QString(), found);
  EXPECT_EQ(found, (QStringList{U("<a href=\"http://clk.h.com/clk?id=1\">c</a>"),
                                U("<a href=\"http://jump.h.com/adJump?id=2\">d</a>"),
                                U("<A HREF=\"http://bj.h.com/ershouche/2xshtml\">f</A>")}));
}

// A city address with pattern characters ("(" or "[") from the site: the walk reads it
// like any other and ends, instead of fetching listing pages for ever.
TEST_F(CarCrawlerTest, ACityAddressWithPatternCharactersIsWalkedToItsEnd) {
  ASSERT_TRUE(tc->Start(TTaskOperation::Collect, TSiteKind::Car, srv.Url("/odd(")));
  ASSERT_TRUE(Idle(10000));
  ASSERT_TRUE(WorkersGone());
  EXPECT_EQ(srv.RequestCount("/odd(/ershouche/0/"), 1);
  EXPECT_EQ(srv.RequestCount("/odd(/ershouche/0/pn2"), 1);
  EXPECT_EQ(tc->car.finish, 1);
  ASSERT_EQ(tc->cars.size(), 1u);
  EXPECT_EQ(tc->cars[0].Tel, U("13800000005"));
}

// ---- collected cars through the real store

TEST_F(CarCrawlerTest, CollectedCarsAreStoredOnceAndReloadWithTheirIds) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TDataManager data(TDbPath{dir.filePath("vx.db")});
  THisManager his(&data);
  std::vector<TCarInfo> added, reloaded;
  his.FOnLoadCarList = [&](const TCarInfo& c, bool badd) { (badd ? added : reloaded).push_back(c); };
  // The program's engine, storing into the database; it goes (stopping and joining its
  // workers) before the store does.
  auto engine = std::make_unique<TCollectionEngine>();
  engine->SetStore(&his);
  engine->Gate().SetClock([this] { return fakeNow += 600; });
  engine->SetCollector(TSiteKind::Car, [this, &engine](std::unique_ptr<TCJPara> p) {
    return new TSiteCrawler(std::move(p), BuiltInRules(TSiteKind::Car), SiteAddresses(Site()), &engine->Gate());
  });
  struct TDetach {
    std::unique_ptr<TCollectionEngine>& engine;
    ~TDetach() { engine.reset(); }
  } detach{engine};
  const int areaid = his.AddHis(U("北京-北京"), 0);
  ASSERT_GT(areaid, 0);

  SetListing({Link(7) + Link(7) + JumpLink(8)});  // listing 7 twice: the store drops the copy
  ASSERT_TRUE(engine->StartWalk(TSiteKind::Car, areaid, {TCityInfo{U("北京"), srv.Url("/bj")}}));
  ASSERT_TRUE(QTest::qWaitFor([&engine] { return !engine->Walking(); }, 15000));
  ASSERT_TRUE(WorkersGone());
  EXPECT_EQ(engine->Counts().stored, 2);
  EXPECT_EQ(engine->Counts().duplicates, 1);
  ASSERT_EQ(added.size(), 2u);

  his.LoadCarList(areaid);
  ASSERT_EQ(reloaded.size(), 2u);
  std::map<QString, TCarInfo> byTel;
  for (const TCarInfo& c : added) byTel[c.Tel] = c;
  for (const TCarInfo& r : reloaded) {
    ASSERT_TRUE(byTel.count(r.Tel)) << r.Tel.toStdString();
    const TCarInfo& a = byTel[r.Tel];
    EXPECT_GT(r.ID, 0);
    EXPECT_EQ(r.ID, a.ID);
    EXPECT_EQ(r.CarName, a.CarName);
    EXPECT_EQ(r.UName, a.UName);
    EXPECT_EQ(r.price, a.price);
    EXPECT_EQ(r.StartDate, a.StartDate);
    EXPECT_EQ(r.pailang, U("1.6L"));
  }
  const TCarInfo& seven = byTel[U("13800000007")];
  EXPECT_EQ(seven.CarName, U("车源7 2012款"));
  EXPECT_EQ(seven.price, U("7.5"));
  EXPECT_EQ(seven.UName, U("车主7"));
  EXPECT_EQ(seven.StartDate, U("2012年8月"));
}

}  // namespace

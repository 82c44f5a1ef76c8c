#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <variant>
#include <vector>

#include "collect/CrawlSession.h"
#include "collect/SiteRules.h"
#include "collect/PageReading.h"
#include "collect/RateGate.h"
#include "common/RecordCopy.h"
#include "common/TestServer.h"

// The detail fetchers of a crawl session, reading both sites' pages from a loopback site.

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

const char* const kRentPage =
    "<html><body><div class=\"tit\"><h3>示例花园 精装两室[押一付三]</h3></div>\n"
    "<div><span class=\"dark_grey f16 t_c\">测试先生</span></div>\n"
    "<div class=\"tel\"><i class=\"p_icon icon_tel\"></i>138 0000 0007</div>\n"
    "<dl><dt>地址</dt><dd>示例区示例路7号 <a href=\"#map\">地图</a></dd></dl>\n"
    "<div class=\"phraseobox cf\">\n<dl><dt>房型</dt><dd>2室1厅</dd></dl>\n"
    "<dl><dt>所在小区</dt><dd><a href=\"/xq/7/\">示例花园</a></dd></dl>\n"
    "<dl><dt>楼层</dt><dd>5/18</dd></dl>\n</div>\n<div class=\"pro_detail\"></div></body></html>";

const char* const kDetailPage =
    "<html><body><h1 class=\"h1\">丰田卡罗拉 2010款 【个人】</h1>\n"
    "<span class=\"font_jiage\">&yen;5.2</span>万\n"
    "<span class=\"left_title\">联系</span><a href=\"#\" style=\"color:#f60;\">李女士</a>\n"
    "<span class=\"left_title\">电话</span><span class=\"phone\">139-0000-0007<span class=\"n\"></span></span>\n"
    "<ul class=\"car_info_param\">\n<li><span>上牌时间</span><span class=\"v\">2010年3月</span></li>\n"
    "<li><span>车辆排量</span><span class=\"v\">1.8L</span></li>\n</ul></body></html>";

// What tells the two sites' readers apart: the rules, a listing's page and anchor text.
struct TWorkerKind {
  const char* name;
  TSiteKind kind;
  const char* page;                                   // a listing's detail page the site serves
  const char* failing;                                // a page that always answers 500
  const char* anchorText;                             // the listing's link text
  void (*expectRecord)(const TCollectedRecord& got);  // the record read from page
};

// A case is named by its kind in test names and failure messages.
void PrintTo(const TWorkerKind* kind, std::ostream* os) { *os << kind->name; }

// The record the house site's page gives.
void ExpectHouseRecord(const TCollectedRecord& got) {
  const THourseInfo r = std::get<THourseInfo>(got.value);
  EXPECT_EQ(r.ID, 0);
  EXPECT_EQ(r.HName, U("示例花园 精装两室"));
  EXPECT_EQ(r.UName, U("测试先生"));
  EXPECT_EQ(r.Tel, U("13800000007"));
  EXPECT_EQ(r.dz, U("示例区示例路7号"));
  EXPECT_EQ(r.hx, U("2室1厅"));
  EXPECT_EQ(r.xq, U("示例花园"));
  EXPECT_EQ(r.lc, U("第5层 共18层"));
  EXPECT_TRUE(r.mj.isEmpty());
}

// The record the car site's page gives.
void ExpectCarRecord(const TCollectedRecord& got) {
  const TCarInfo r = std::get<TCarInfo>(got.value);
  EXPECT_EQ(r.ID, 0);
  EXPECT_EQ(r.CarName, U("丰田卡罗拉 2010款"));
  EXPECT_EQ(r.price, U("5.2"));
  EXPECT_EQ(r.UName, U("李女士"));
  EXPECT_EQ(r.Tel, U("13900000007"));
  EXPECT_EQ(r.StartDate, U("2010年3月"));
  EXPECT_EQ(r.pailang, U("1.8L"));
  EXPECT_TRUE(r.licheng.isEmpty());
}

const TWorkerKind kHouseWorker{
    "House", TSiteKind::House, "/zu/1/rent/10007.html", "/zu/1/rent/500.html", "示例花园 精装两室", ExpectHouseRecord};

const TWorkerKind kCarWorker{"Car",        TSiteKind::Car, "/bj/ershouche/7x.shtml", "/bj/ershouche/500x.shtml",
                             "丰田卡罗拉", ExpectCarRecord};

// One loopback site with both sites' pages.
class DetailWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Get("/zu/1/rent/10007.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kRentPage, "text/html; charset=utf-8");
    });
    // The listing's page without a number, and a page that is not a listing at all.
    server.Get("/zu/1/rent/nophone.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><div class=\"tit\"><h3>示例花园 一室</h3></div></body></html>",
                      "text/html; charset=utf-8");
    });
    server.Get("/zu/1/rent/block.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>访问过于频繁，请输入验证码</body></html>", "text/html; charset=utf-8");
    });
    // A page that takes its time, and how many of its requests run at once.
    server.Get("/zu/1/rent/slow.html", [this](const httplib::Request&, httplib::Response& res) {
      const int now = ++slowNow;
      for (int seen = slowMost.load(); now > seen && !slowMost.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      --slowNow;
      res.set_content(kRentPage, "text/html; charset=utf-8");
    });
    server.Get("/zu/1/rent/500.html", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    // A title whose end marker never comes: the rest of a large page follows it.
    server.Get("/zu/1/rent/broken.html", [](const httplib::Request&, httplib::Response& res) {
      std::string page = "<i class=\"p_icon icon_tel\"></i>138 0000 0008</div><h3>标题";
      for (int i = 0; i < 100000; ++i) page += "长";
      res.set_content(page, "text/html; charset=utf-8");
    });
    server.Get("/bj/ershouche/7x.shtml", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kDetailPage, "text/html; charset=utf-8");
    });
    server.Get("/clk/clk", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(server.Url("/bj/ershouche/7x.shtml").toStdString(), 302);
    });
    server.Get("/bj/ershouche/500x.shtml", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    server.Start();
  }
  void TearDown() override {
    session->Stop();
    keeper.StopAndJoinAll();
  }

  // Queues a listing for the session's fetchers, read by reader (the kind's rules without
  // one).
  void Queue(TSiteKind kind, const QString& anchor, std::shared_ptr<const TListingReader> reader = nullptr) {
    if (!reader) reader = std::make_shared<TRulesListingReader>(BuiltInRules(kind), &gate);
    ASSERT_TRUE(session->Queue(TQueuedListing{anchor, kArea, kTask, std::move(reader)}, nullptr));
  }

  // Tells the session that no more listings come, and lets the window thread run until
  // every fetcher has ended and been freed.
  bool WaitForWorkers(int maxMs = 15000) {
    session->Finish();
    const bool ended = QTest::qWaitFor([this] { return keeper.Count() == 0; }, maxMs);
    QCoreApplication::processEvents();
    return ended && keeper.Count() == 0;
  }

  QString Anchor(const std::string& path, const char* text) {
    return U("<a href=\"%1\" class=\"t\" target=\"_blank\">%2</a>").arg(server.Url(path), U(text));
  }

  TTestServer server;
  TThreadKeeper keeper;
  TDetailRateGate gate;
  std::atomic<int> slowNow{0};
  std::atomic<int> slowMost{0};
  TRecordCopy window;
  std::shared_ptr<TCrawlSession> session = std::make_shared<TCrawlSession>(&window);
  static constexpr std::int32_t kArea = 7;
  static constexpr std::uint32_t kTask = 4;
};

class DetailWorkerKindTest : public DetailWorkerTest, public ::testing::WithParamInterface<const TWorkerKind*> {
 protected:
  void Queue(const QString& anchor, std::shared_ptr<const TListingReader> reader = nullptr) {
    DetailWorkerTest::Queue(GetParam()->kind, anchor, std::move(reader));
  }
  QString Anchor(const char* path) { return DetailWorkerTest::Anchor(path, GetParam()->anchorText); }
};

TEST_P(DetailWorkerKindTest, DeliversRecordReadFromPage) {
  Queue(Anchor(GetParam()->page));
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ(server.RequestCount(GetParam()->page), 1);
  ASSERT_EQ(window.Records().size(), 1u);
  EXPECT_EQ(window.Records().at(0).areaid, kArea);
  EXPECT_EQ(window.Records().at(0).task, kTask);
  GetParam()->expectRecord(window.Records().at(0));
}

TEST_P(DetailWorkerKindTest, AnchorWithoutAbsoluteAddressFetchesNothing) {
  Queue(U("<a href=\"%1\">x</a>").arg(U(GetParam()->page)));
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(window.Records().empty());
}

TEST_P(DetailWorkerKindTest, FailingPageGivesNoRecordAfterFiveAttempts) {
  // Each retry waits for the gate too; a clock that jumps ahead keeps the test short.
  std::atomic<std::int64_t> now{1000000};
  gate.SetClock([&now] { return now.fetch_add(501); });
  Queue(Anchor(GetParam()->failing));
  const bool ended = WaitForWorkers();
  ASSERT_TRUE(ended);
  EXPECT_EQ(server.RequestCount(GetParam()->failing), 5);
  EXPECT_TRUE(window.Records().empty());
  // Lost, and said why.
  ASSERT_EQ(window.Lost().size(), 1);
  EXPECT_EQ(window.Lost().at(0), U("网站出错，页面未能取回 ") + server.Url(GetParam()->failing));
}

// A reader whose matcher fails on the page it got (its limits, say).
class TFailingReader : public TRulesListingReader {
 public:
  using TRulesListingReader::TRulesListingReader;

 protected:
  TListingVerdict ReadRecord(TRegExp&, const QString&, const QString&, TCollectedRecord&) const override {
    throw TRegExpError("the pattern engine failed while matching");
  }
};

TEST_P(DetailWorkerKindTest, APageTheMatcherCannotReadIsLostAndSaid) {
  Queue(Anchor(GetParam()->page), std::make_shared<TFailingReader>(BuiltInRules(GetParam()->kind), &gate));
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_TRUE(window.Records().empty());
  ASSERT_EQ(window.Lost().size(), 1) << "counted as failed, not dropped";
  EXPECT_TRUE(window.Lost().at(0).startsWith(U("页面无法读取"))) << window.Lost().at(0).toStdString();
  EXPECT_TRUE(window.Lost().at(0).endsWith(server.Url(GetParam()->page)));
}

TEST_P(DetailWorkerKindTest, StopWhileWaitingAtGateEndsWithoutFetching) {
  // A frozen clock keeps the gate shut after this opening for as long as the test needs.
  gate.SetClock([] { return std::int64_t{1000000}; });
  ASSERT_TRUE(gate.TryOpen());
  Queue(Anchor(GetParam()->page));
  ASSERT_TRUE(QTest::qWaitFor([this] { return keeper.Count() == TCrawlSession::kFetchers; }));
  // The walk stops while a fetcher waits at the gate with the listing.
  session->Stop();
  const bool ended = WaitForWorkers();
  ASSERT_TRUE(ended);
  EXPECT_EQ(server.RequestCount(GetParam()->page), 0);
  EXPECT_TRUE(window.Records().empty());
  EXPECT_TRUE(window.Lost().isEmpty()) << "a stop loses nothing";
}

TEST_P(DetailWorkerKindTest, GateShutDownStopsWaitingWorker) {
  gate.SetClock([] { return std::int64_t{1000000}; });
  ASSERT_TRUE(gate.TryOpen());
  Queue(Anchor(GetParam()->page));
  // The program closing: the gate's lock goes, and the waiting worker stops itself.
  gate.Close();
  const bool ended = WaitForWorkers();
  ASSERT_TRUE(ended);
  EXPECT_EQ(server.RequestCount(GetParam()->page), 0);
  EXPECT_TRUE(window.Records().empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, DetailWorkerKindTest, ::testing::Values(&kHouseWorker, &kCarWorker),
                         [](const ::testing::TestParamInfo<const TWorkerKind*>& info) {
                           return std::string(info.param->name);
                         });

// ---- what each site's worker reads and hands on

TEST_F(DetailWorkerTest, HousePageWithNothingToKeepIsHandedOnToBeRememberedAnotherPageIsNot) {
  Queue(TSiteKind::House, Anchor("/zu/1/rent/nophone.html", kHouseWorker.anchorText));
  Queue(TSiteKind::House, Anchor("/zu/1/rent/block.html", kHouseWorker.anchorText));
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ(server.RequestCount("/zu/1/rent/block.html"), 1);
  ASSERT_EQ(window.Records().size(), 1u);
  const TCollectedRecord got = window.Records().at(0);
  EXPECT_EQ(got.verdict, TListingVerdict::NothingToKeep);
  EXPECT_EQ(got.url, server.Url("/zu/1/rent/nophone.html"));
  EXPECT_EQ(got.areaid, kArea);
}

TEST_F(DetailWorkerTest, AtMostThreePagesAreInFlightAndEveryQueuedListingIsRead) {
  // A gate clock that jumps ahead: the gate lets every request through at once, so only
  // the session bounds how many run together.
  std::atomic<std::int64_t> now{1000000};
  gate.SetClock([&now] { return now.fetch_add(501); });
  constexpr int kListings = 9;
  for (int i = 0; i < kListings; ++i)
    Queue(TSiteKind::House, Anchor("/zu/1/rent/slow.html?n=" + std::to_string(i), kHouseWorker.anchorText));
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ(server.RequestCount("/zu/1/rent/slow.html"), kListings);
  EXPECT_EQ(window.Records().size(), static_cast<std::size_t>(kListings)) << "finishing reads what is queued";
  EXPECT_EQ(slowMost.load(), TCrawlSession::kFetchers);
}

// A listing walk waiting for room in a full queue (the fetchers hold, paused) waits on the
// session, where its own stop flag cannot reach: its stop wakes it, and nothing is queued.
TEST_F(DetailWorkerTest, AWalkWaitingForRoomInTheQueueEndsAtItsOwnStop) {
  class TWalk : public TWorkerTh {
   public:
    TWalk(std::shared_ptr<TCrawlSession> session, QString anchor)
        : m_session(std::move(session)), m_anchor(std::move(anchor)) {}
    ~TWalk() override { QuitAndJoin(); }
    std::atomic<int> queued{-1};  // -1 while waiting, then whether the listing went in
   protected:
    void Execute() override { queued = m_session->Queue(TQueuedListing{m_anchor, kArea, kTask, nullptr}, this); }

   private:
    std::shared_ptr<TCrawlSession> m_session;
    QString m_anchor;
  };
  session->Pause();
  for (int i = 0; i < TCrawlSession::kQueued; ++i)
    Queue(TSiteKind::House, Anchor("/zu/1/rent/slow.html?n=" + std::to_string(i), kHouseWorker.anchorText));
  TWalk walk(session, Anchor("/zu/1/rent/slow.html?n=last", kHouseWorker.anchorText));
  walk.start();
  EXPECT_FALSE(walk.wait(300)) << "the queue is full: the walk waits";
  EXPECT_EQ(walk.queued.load(), -1);
  walk.Terminate();
  ASSERT_TRUE(walk.wait(10000)) << "the stop ends the wait";
  EXPECT_EQ(walk.queued.load(), 0);
  EXPECT_EQ(session->Pending(), TCrawlSession::kQueued) << "the stopped walk queued nothing";
}

TEST_F(DetailWorkerTest, HouseFieldWithoutItsEndMarkerIsCutAtTheHandOff) {
  Queue(TSiteKind::House, Anchor("/zu/1/rent/broken.html", kHouseWorker.anchorText));
  ASSERT_TRUE(WaitForWorkers());
  const std::vector<THourseInfo> got = window.Of<THourseInfo>();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].HName.size(), kRecordFieldMax);
  EXPECT_TRUE(got[0].HName.startsWith(U("标题长长")));
  EXPECT_EQ(got[0].Tel, U("13800000008"));
}

TEST_F(DetailWorkerTest, CarFollowsAnAdRedirectorToTheListing) {
  Queue(TSiteKind::Car, Anchor("/clk/clk?bj-7", kCarWorker.anchorText));
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ(server.RequestCount("/clk/clk"), 1);
  EXPECT_EQ(server.RequestCount("/bj/ershouche/7x.shtml"), 1);
  ASSERT_EQ(window.Records().size(), 1u);
  EXPECT_EQ(window.Of<TCarInfo>().at(0).Tel, U("13900000007"));
}

}  // namespace

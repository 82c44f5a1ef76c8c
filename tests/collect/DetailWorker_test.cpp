#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <variant>
#include <vector>

#include "collect/BaseThread.h"
#include "collect/SiteRules.h"
#include "collect/PageReading.h"
#include "collect/RateGate.h"
#include "common/RecordCopy.h"
#include "common/TestServer.h"

// The detail-page workers of both sites against a loopback site.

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

// What tells the two sites' workers apart: the worker, its listing's page and anchor text.
struct TWorkerKind {
  const char* name;
  TDetailPageWorker* (*make)(TRecordSink* sink, std::int32_t area, TDetailRateGate* gate, const QString& anchor);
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
    "House",
    [](TRecordSink* sink, std::int32_t area, TDetailRateGate* gate, const QString& anchor) -> TDetailPageWorker* {
      return new TDetailPageWorker(sink, area, gate, anchor, BuiltInRules(TSiteKind::House));
    },
    "/zu/1/rent/10007.html",
    "/zu/1/rent/500.html",
    "示例花园 精装两室",
    ExpectHouseRecord};

const TWorkerKind kCarWorker{
    "Car",
    [](TRecordSink* sink, std::int32_t area, TDetailRateGate* gate, const QString& anchor) -> TDetailPageWorker* {
      return new TDetailPageWorker(sink, area, gate, anchor, BuiltInRules(TSiteKind::Car));
    },
    "/bj/ershouche/7x.shtml",
    "/bj/ershouche/500x.shtml",
    "丰田卡罗拉",
    ExpectCarRecord};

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
  void TearDown() override { keeper.StopAndJoinAll(); }

  // Lets the window thread run until every worker has ended and been freed.
  bool WaitForWorkers(int maxMs = 15000) {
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
  TRecordCopy window;
  static constexpr std::int32_t kArea = 7;
};

class DetailWorkerKindTest : public DetailWorkerTest, public ::testing::WithParamInterface<const TWorkerKind*> {
 protected:
  TDetailPageWorker* Make(const QString& anchor) { return GetParam()->make(&window, kArea, &gate, anchor); }
  QString Anchor(const char* path) { return DetailWorkerTest::Anchor(path, GetParam()->anchorText); }
};

TEST_P(DetailWorkerKindTest, DeliversRecordReadFromPage) {
  ASSERT_TRUE(TThreadKeeper::Launch(Make(Anchor(GetParam()->page))));
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ(server.RequestCount(GetParam()->page), 1);
  ASSERT_EQ(window.Records().size(), 1u);
  EXPECT_EQ(window.Records().at(0).areaid, kArea);
  GetParam()->expectRecord(window.Records().at(0));
}

TEST_P(DetailWorkerKindTest, AnchorWithoutAbsoluteAddressFetchesNothing) {
  ASSERT_TRUE(TThreadKeeper::Launch(Make(U("<a href=\"%1\">x</a>").arg(U(GetParam()->page)))));
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(window.Records().empty());
}

TEST_P(DetailWorkerKindTest, FailingPageGivesNoRecordAfterFiveAttempts) {
  // Each retry waits for the gate too; a clock that jumps ahead keeps the test short.
  std::atomic<std::int64_t> now{1000000};
  gate.SetClock([&now] { return now.fetch_add(501); });
  ASSERT_TRUE(TThreadKeeper::Launch(Make(Anchor(GetParam()->failing))));
  const bool ended = WaitForWorkers();
  ASSERT_TRUE(ended);
  EXPECT_EQ(server.RequestCount(GetParam()->failing), 5);
  EXPECT_TRUE(window.Records().empty());
  // Lost, and said why.
  ASSERT_EQ(window.Lost().size(), 1);
  EXPECT_EQ(window.Lost().at(0), U("网站出错，页面未能取回 ") + server.Url(GetParam()->failing));
}

// A reader whose matcher fails on the page it got (its limits, say).
class TFailingReader : public TDetailPageWorker {
 public:
  using TDetailPageWorker::TDetailPageWorker;

 protected:
  TListingVerdict ReadRecord(const QString&, const QString&, TCollectedRecord&) override {
    throw TRegExpError("the pattern engine failed while matching");
  }
};

TEST_P(DetailWorkerKindTest, APageTheMatcherCannotReadIsLostAndSaid) {
  ASSERT_TRUE(TThreadKeeper::Launch(new TFailingReader(&window, kArea, &gate, Anchor(GetParam()->page))));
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
  TDetailPageWorker* worker = Make(Anchor(GetParam()->page));
  ASSERT_TRUE(TThreadKeeper::Launch(worker));
  // Freed only on this thread once it has ended, so the pointer is good until events run.
  worker->Terminate();
  const bool ended = WaitForWorkers();
  ASSERT_TRUE(ended);
  EXPECT_EQ(server.RequestCount(GetParam()->page), 0);
  EXPECT_TRUE(window.Records().empty());
  EXPECT_TRUE(window.Lost().isEmpty()) << "a stop loses nothing";
}

TEST_P(DetailWorkerKindTest, GateShutDownStopsWaitingWorker) {
  gate.SetClock([] { return std::int64_t{1000000}; });
  ASSERT_TRUE(gate.TryOpen());
  ASSERT_TRUE(TThreadKeeper::Launch(Make(Anchor(GetParam()->page))));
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
  ASSERT_TRUE(TThreadKeeper::Launch(new TDetailPageWorker(&window, kArea, &gate,
                                                          Anchor("/zu/1/rent/nophone.html", kHouseWorker.anchorText),
                                                          BuiltInRules(TSiteKind::House))));
  ASSERT_TRUE(TThreadKeeper::Launch(new TDetailPageWorker(&window, kArea, &gate,
                                                          Anchor("/zu/1/rent/block.html", kHouseWorker.anchorText),
                                                          BuiltInRules(TSiteKind::House))));
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ(server.RequestCount("/zu/1/rent/block.html"), 1);
  ASSERT_EQ(window.Records().size(), 1u);
  const TCollectedRecord got = window.Records().at(0);
  EXPECT_EQ(got.verdict, TListingVerdict::NothingToKeep);
  EXPECT_EQ(got.url, server.Url("/zu/1/rent/nophone.html"));
  EXPECT_EQ(got.areaid, kArea);
}

TEST_F(DetailWorkerTest, HouseFieldWithoutItsEndMarkerIsCutAtTheHandOff) {
  ASSERT_TRUE(TThreadKeeper::Launch(new TDetailPageWorker(&window, kArea, &gate,
                                                          Anchor("/zu/1/rent/broken.html", kHouseWorker.anchorText),
                                                          BuiltInRules(TSiteKind::House))));
  ASSERT_TRUE(WaitForWorkers());
  const std::vector<THourseInfo> got = window.Of<THourseInfo>();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].HName.size(), kRecordFieldMax);
  EXPECT_TRUE(got[0].HName.startsWith(U("标题长长")));
  EXPECT_EQ(got[0].Tel, U("13800000008"));
}

TEST_F(DetailWorkerTest, CarFollowsAnAdRedirectorToTheListing) {
  ASSERT_TRUE(TThreadKeeper::Launch(new TDetailPageWorker(
      &window, kArea, &gate, Anchor("/clk/clk?bj-7", kCarWorker.anchorText), BuiltInRules(TSiteKind::Car))));
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ(server.RequestCount("/clk/clk"), 1);
  EXPECT_EQ(server.RequestCount("/bj/ershouche/7x.shtml"), 1);
  ASSERT_EQ(window.Records().size(), 1u);
  EXPECT_EQ(window.Of<TCarInfo>().at(0).Tel, U("13900000007"));
}

}  // namespace

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "common/RecordingBox.h"
#include "common/SampleRecords.h"
#include "common/TestCollector.h"
#include "engine/CollectionEngine.h"
#include "engine/ProgressText.h"
#include "store/CollectionMemory.h"
#include "store/DataManager.h"
#include "store/hismanager.h"
#include "support/Global.h"

namespace {

bool WaitFor(const std::function<bool()>& cond, int ms = 5000) { return QTest::qWaitFor(cond, ms); }

// The engine with test collectors for both sites, storing into a real database.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    keeper = std::make_unique<TThreadKeeper>();
    dm = std::make_unique<TDataManager>(TDbPath{dir.filePath(QStringLiteral("vx.db"))});
    his = std::make_unique<THisManager>(dm.get());
    engine = std::make_unique<TCollectionEngine>();
    engine->SetStore(his.get());
    box = std::make_unique<RecordingBox>();
    for (TSiteKind kind : {TSiteKind::Car, TSiteKind::House}) {
      engine->SetCollector(kind, [this](std::unique_ptr<TCJPara> p) {
        made.push_back(*p);  // the task as the collector got it (collectors free themselves)
        auto* c = new TTestCollector(std::move(p), opt);
        last = c;
        return c;
      });
    }
    Watch();
  }
  void TearDown() override {
    engine.reset();
    keeper.reset();
    box.reset();
  }
  void Watch() {
    QObject::connect(engine.get(), &TCollectionEngine::CityListRead, [this](TSiteKind k) { listsRead.push_back(k); });
    QObject::connect(engine.get(), &TCollectionEngine::CityStarted,
                     [this](TSiteKind, int index, int count, const QString& city) {
                       citiesStarted.emplace_back(index, count, city);
                     });
    QObject::connect(engine.get(), &TCollectionEngine::WalkEnded,
                     [this](TSiteKind k, TTaskEnd how) { walksEnded.emplace_back(k, how); });
    QObject::connect(engine.get(), &TCollectionEngine::StoreFailed, [this](const QString& why) { failures << why; });
    QObject::connect(engine.get(), &TCollectionEngine::RecordStored,
                     [this](const TCollectedRecord& r) { stored.push_back(r); });
    QObject::connect(engine.get(), &TCollectionEngine::CitiesSkipped,
                     [this](TSiteKind, const QStringList& done) { citiesSkipped << done; });
  }
  // Runs a walk to its end (or its stop) and waits for its last workers.
  bool WalkToEnd(std::int32_t hid, std::vector<TCityInfo> cities, TWalkStart start = TWalkStart::FirstCity) {
    walksEnded.clear();
    workers = 0;
    pages = 0;
    opt.workerCount = &workers;
    opt.pageCount = &pages;
    if (!engine->StartWalk(TSiteKind::House, hid, std::move(cities), start)) return false;
    return WaitFor([this] { return !walksEnded.empty() && keeper->Count() == 0; }, 20000);
  }
  // Rows of a table of the database file, by a fresh connection.
  int Count(const QString& sql) { return dm->GetTable(sql, {})->FieldAsString(0).toInt(); }

  std::unique_ptr<TCJPara> Para(TTaskOperation opr, TSiteKind kind) {
    auto p = std::make_unique<TCJPara>();
    p->opr = opr;
    p->gettype = kind;
    return p;
  }
  std::vector<TCityInfo> Cities(int n) {
    std::vector<TCityInfo> v;
    for (int i = 0; i < n; ++i)
      v.push_back(TCityInfo{QStringLiteral("城%1").arg(i), QStringLiteral("http://c%1/").arg(i)});
    return v;
  }
  bool Idle() {
    return WaitFor([this] { return engine->objGet == nullptr; });
  }
  // Stored house records of an entry.
  int RowsOf(int hid) {
    return dm->GetTable("select count(*) from tbl_house where hid=" + QString::number(hid), {})
        ->FieldAsString(0)
        .toInt();
  }

  QTemporaryDir dir;
  TTestCollector::Options opt;
  TTestCollector* last = nullptr;
  std::vector<TCJPara> made;
  std::unique_ptr<RecordingBox> box;  // every message box, answered 0
  std::vector<TSiteKind> listsRead;
  std::vector<std::tuple<int, int, QString>> citiesStarted;
  std::vector<std::tuple<TSiteKind, TTaskEnd>> walksEnded;
  std::vector<TCollectedRecord> stored;
  QStringList failures;
  QStringList citiesSkipped;
  std::atomic<int> workers{0};  // page workers started in the last WalkToEnd
  std::atomic<int> pages{0};    // listing pages walked in the last WalkToEnd
  std::unique_ptr<TThreadKeeper> keeper;
  std::unique_ptr<TDataManager> dm;
  std::unique_ptr<THisManager> his;
  std::unique_ptr<TCollectionEngine> engine;
};

TEST_F(EngineTest, SecondStartIsRefusedWithTheNoticeAndLeavesTheRunningTaskAlone) {
  opt.pages = -1;  // runs until stopped
  auto first = Para(TTaskOperation::Collect, TSiteKind::House);
  ASSERT_TRUE(engine->StartGet(first));
  EXPECT_EQ(first, nullptr);  // the collector owns it now
  TBaseTh* running = engine->objGet;
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(running->objPara->Phandle, engine.get());

  for (TSiteKind kind : {TSiteKind::Car, TSiteKind::House}) {
    auto second = Para(TTaskOperation::Collect, kind);
    TCJPara* raw = second.get();
    EXPECT_FALSE(engine->StartGet(second));
    EXPECT_EQ(second.get(), raw);  // still the caller's
    EXPECT_EQ(raw->Phandle, nullptr);
  }
  EXPECT_FALSE(engine->StartWalk(TSiteKind::Car, 1, Cities(2)));
  const auto boxes = box->Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  for (const auto& b : boxes)
    EXPECT_EQ(b, (RecordingBox::Box{QStringLiteral("当前有任务正在进行..."), QStringLiteral("提示"), 1}));
  EXPECT_EQ(engine->objGet, running);
  EXPECT_FALSE(running->Terminated());
  EXPECT_TRUE(citiesStarted.empty());

  engine->TaskStop();
  ASSERT_TRUE(Idle());
}

TEST_F(EngineTest, ASiteWithoutCollectorOrAWalkWithoutCityStartsNothing) {
  engine->SetCollector(TSiteKind::Car, nullptr);
  auto p = Para(TTaskOperation::Collect, TSiteKind::Car);
  EXPECT_FALSE(engine->StartGet(p));
  EXPECT_NE(p, nullptr);
  EXPECT_FALSE(engine->StartWalk(TSiteKind::Car, 1, Cities(3)));
  EXPECT_FALSE(engine->StartWalk(TSiteKind::House, 1, {}));
  EXPECT_FALSE(engine->Walking());
  EXPECT_EQ(engine->objGet, nullptr);
  EXPECT_TRUE(box->Boxes().empty());
  EXPECT_TRUE(walksEnded.empty());
}

TEST_F(EngineTest, AnEndedTaskIsReportedForItsSiteAndOperation) {
  struct Case {
    TTaskOperation opr;
    TSiteKind kind;
    bool walk;
  };
  const Case cases[] = {{TTaskOperation::CityList, TSiteKind::Car, false},
                        {TTaskOperation::CityList, TSiteKind::House, false},
                        {TTaskOperation::Collect, TSiteKind::Car, true},
                        {TTaskOperation::Collect, TSiteKind::House, true}};
  for (const Case& c : cases) {
    listsRead.clear();
    walksEnded.clear();
    if (c.walk) {
      ASSERT_TRUE(engine->StartWalk(c.kind, 1, Cities(1)));
    } else {
      engine->StartCityListTask(c.kind);
      EXPECT_EQ(made.back().opr, TTaskOperation::CityList);
      EXPECT_EQ(made.back().gettype, c.kind);
      EXPECT_TRUE(made.back().Url.isEmpty());
    }
    ASSERT_TRUE(Idle());
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " walk " << c.walk);
    EXPECT_EQ(listsRead, c.walk ? std::vector<TSiteKind>{} : std::vector<TSiteKind>{c.kind});
    ASSERT_EQ(walksEnded.size(), c.walk ? 1u : 0u);
    if (c.walk) {
      EXPECT_EQ(walksEnded[0], std::make_tuple(c.kind, TTaskEnd::Finished));
    }
  }
}

TEST_F(EngineTest, AWalkStartsEachCityWhenThePreviousOneEnds) {
  opt.pages = 2;
  const int hid = his->AddHis(QStringLiteral("广东-全部"), 1);
  ASSERT_TRUE(engine->StartWalk(TSiteKind::House, hid, Cities(3)));
  EXPECT_TRUE(engine->Walking());
  ASSERT_TRUE(WaitFor([this] { return !walksEnded.empty(); }));
  EXPECT_FALSE(engine->Walking());
  ASSERT_EQ(made.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const TCJPara& p = made[std::size_t(i)];
    EXPECT_EQ(p.Url, QStringLiteral("http://c%1/").arg(i));
    EXPECT_EQ(p.areaid, hid);
    EXPECT_EQ(p.gettype, TSiteKind::House);
    EXPECT_EQ(p.opr, TTaskOperation::Collect);
    EXPECT_EQ(citiesStarted[std::size_t(i)], std::make_tuple(i, 3, QStringLiteral("城%1").arg(i)));
  }
  EXPECT_EQ(walksEnded, (std::vector<std::tuple<TSiteKind, TTaskEnd>>{{TSiteKind::House, TTaskEnd::Finished}}));
  EXPECT_TRUE(box->Boxes().empty()) << "no refusal notice between the cities";
}

TEST_F(EngineTest, StopWalkEndsTheRunningCityAndStartsNoOther) {
  opt.pages = -1;
  ASSERT_TRUE(engine->StartWalk(TSiteKind::House, 1, Cities(3)));
  ASSERT_TRUE(WaitFor([this] { return last->pagesDone > 0; }));
  engine->StopWalk();
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(WaitFor([this] { return !walksEnded.empty(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(made.size(), 1u);
  EXPECT_EQ(walksEnded, (std::vector<std::tuple<TSiteKind, TTaskEnd>>{{TSiteKind::House, TTaskEnd::Stopped}}));
}

TEST_F(EngineTest, PauseHoldsTheWalkAndItsFetchersWhilePagesInFlightStillDeliver) {
  std::atomic<bool> hold{true};
  opt.pages = 50;
  opt.linksPerPage = 1;
  opt.holdWorkers = &hold;
  const int hid = his->AddHis(QStringLiteral("广东-深圳"), 1);
  ASSERT_TRUE(engine->StartWalk(TSiteKind::House, hid, Cities(1)));
  TTestCollector* c = last;
  const std::shared_ptr<std::atomic<int>> reads = c->readsStarted;
  // Three fetchers take a listing each and wait; three more wait in the queue, and the
  // walk waits for a place in it.
  ASSERT_TRUE(WaitFor([reads] { return *reads == TCrawlSession::kFetchers; }));
  ASSERT_TRUE(WaitFor([c] { return c->Session()->Pending() == TCrawlSession::kFetchers + TCrawlSession::kQueued; }));
  QTest::qWait(50);
  EXPECT_EQ(*reads, TCrawlSession::kFetchers) << "never more than three pages in flight";
  const int pagesBefore = c->pagesDone;
  engine->TaskPause();
  hold = false;  // the pages in flight deliver now
  ASSERT_TRUE(WaitFor([this] { return stored.size() >= 3; }));
  const int started = *reads;
  QTest::qWait(150);  // a window in which nothing may start
  EXPECT_EQ(*reads, started) << "no listing taken up while paused";
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(started));
  EXPECT_LE(c->pagesDone, pagesBefore + 1) << "the walk holds too";

  engine->TaskStart();
  ASSERT_TRUE(WaitFor([reads, started] { return *reads > started + 2; }));
  engine->StopWalk();
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(WaitFor([this] { return walksEnded.size() == 1 && keeper->Count() == 0; }));
}

// The last listings of a walk are read after its last city's pages ended. The walk ends
// (and is said to) only once they are stored, so its counts and summary are final when said;
// meanwhile it still runs, and another walk is refused.
TEST_F(EngineTest, TheWalkEndsOnlyOnceItsLastListingsAreStoredAndItsSummaryIsFinal) {
  std::atomic<bool> hold{true};
  opt.pages = 1;
  opt.linksPerPage = 3;
  opt.holdWorkers = &hold;
  const int first = his->AddHis(QStringLiteral("广东-深圳"), 1);
  const int second = his->AddHis(QStringLiteral("广东-广州"), 1);
  int storedWhenEnded = -1, rowsWhenEnded = -1;
  QObject::connect(engine.get(), &TCollectionEngine::WalkEnded, [&](TSiteKind, TTaskEnd) {
    storedWhenEnded = engine->Summary().counts.stored;
    rowsWhenEnded = RowsOf(first);
  });
  ASSERT_TRUE(engine->StartWalk(TSiteKind::House, first, Cities(1)));
  // The city's pages end while its three listings wait at their fetchers.
  ASSERT_TRUE(WaitFor([this] { return last->pagesDone == 1 && engine->objGet == nullptr; }));
  QTest::qWait(100);
  EXPECT_TRUE(walksEnded.empty());
  EXPECT_TRUE(engine->Walking());
  std::vector<TCityInfo> other{TCityInfo{QStringLiteral("广州"), QStringLiteral("http://gz/")}};
  EXPECT_FALSE(engine->StartWalk(TSiteKind::House, second, other));
  EXPECT_EQ(box->Boxes().size(), 1u) << "refused with the notice";
  hold = false;
  ASSERT_TRUE(WaitFor([this] { return walksEnded.size() == 1; }));
  EXPECT_EQ(walksEnded[0], std::make_tuple(TSiteKind::House, TTaskEnd::Finished));
  EXPECT_EQ(storedWhenEnded, 3);
  EXPECT_EQ(rowsWhenEnded, 3);
  ASSERT_TRUE(WaitFor([this] { return keeper->Count() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(stored.size(), 3u) << "nothing stored after the end was said";
  EXPECT_EQ(engine->Summary().counts.stored, 3);
  EXPECT_EQ(engine->Summary().citiesFinished, 1);
}

// A walk given up on an error (the body returns without a stop) ends like a finished city:
// the workers already running still deliver, before the walk's end is said.
TEST_F(EngineTest, AWalkGivenUpOnAnErrorLetsItsLastWorkersDeliver) {
  std::atomic<bool> hold{true};
  opt.pages = 1;
  opt.linksPerPage = 2;
  opt.holdWorkers = &hold;
  opt.givesUp = true;
  const int hid = his->AddHis(QStringLiteral("广东-深圳"), 1);
  int rowsWhenEnded = -1;
  QObject::connect(engine.get(), &TCollectionEngine::WalkEnded,
                   [&](TSiteKind, TTaskEnd) { rowsWhenEnded = RowsOf(hid); });
  ASSERT_TRUE(engine->StartWalk(TSiteKind::House, hid, Cities(1)));
  ASSERT_TRUE(WaitFor([this] { return engine->objGet == nullptr; }));
  hold = false;
  ASSERT_TRUE(WaitFor([this] { return walksEnded.size() == 1; }));
  EXPECT_EQ(walksEnded[0], std::make_tuple(TSiteKind::House, TTaskEnd::Finished));
  EXPECT_EQ(rowsWhenEnded, 2);
}

// A city is done only once every listing found in it has been read: until then, a stop, a
// crash or the end of the program leaves the walk to go on with that city, not the next.
TEST_F(EngineTest, TheWalkGoesOnWithACityWhoseListingsAreStillBeingRead) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped" : "run to its end");
    std::atomic<bool> hold{true};
    opt = TTestCollector::Options{};
    opt.pages = 1;
    opt.linksPerPage = 3;
    opt.linkAnchors = true;
    opt.holdWorkers = &hold;
    made.clear();
    walksEnded.clear();
    const int hid = his->AddHis(stop ? QStringLiteral("广东-全部") : QStringLiteral("广西-全部"), 1);
    // Cities of their own each time: listings collected before are not fetched again.
    std::vector<TCityInfo> cities = Cities(3);
    for (TCityInfo& c : cities) c.Url += stop ? QStringLiteral("a/") : QStringLiteral("b/");
    ASSERT_TRUE(engine->StartWalk(TSiteKind::House, hid, cities));
    // 城0's listings wait at the fetchers, 城1's in the queue; 城2 walks.
    ASSERT_TRUE(WaitFor([this] { return made.size() == 3; }));
    TCollectionMemory memory(dm.get());
    const std::optional<TInterruptedWalk> kept = memory.Interrupted(TSiteKind::House, hid);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->city, QStringLiteral("城0"));
    EXPECT_EQ(engine->Progress().citiesFinished, 0);
    if (stop) {
      engine->StopWalk();
      ASSERT_TRUE(WaitFor([this] { return !walksEnded.empty(); }));
      EXPECT_EQ(std::get<1>(walksEnded.back()), TTaskEnd::Stopped);
      EXPECT_EQ(memory.Interrupted(TSiteKind::House, hid).value_or(TInterruptedWalk{}).city, QStringLiteral("城0"));
      EXPECT_EQ(engine->Summary().citiesFinished, 0);
      // Going on collects every listing of every city.
      hold = false;
      ASSERT_TRUE(WalkToEnd(hid, cities, TWalkStart::Resume));
    } else {
      hold = false;
      ASSERT_TRUE(WaitFor([this] { return !walksEnded.empty(); }));
    }
    EXPECT_EQ(std::get<1>(walksEnded.back()), TTaskEnd::Finished);
    EXPECT_EQ(RowsOf(hid), 9);
    EXPECT_EQ(engine->Summary().citiesFinished, 3);
    EXPECT_FALSE(memory.Interrupted(TSiteKind::House, hid).has_value()) << "ran to its end complete";
    ASSERT_TRUE(WaitFor([this] { return keeper->Count() == 0; }));
  }
}

TEST_F(EngineTest, RecordsOfADeletedEntryAreDroppedQuietly) {
  std::atomic<bool> hold{true};
  opt.pages = 1;
  opt.linksPerPage = 2;
  opt.holdWorkers = &hold;
  const int hid = his->AddHis(QStringLiteral("广东-深圳"), 1);
  ASSERT_TRUE(engine->StartWalk(TSiteKind::House, hid, Cities(1)));
  ASSERT_TRUE(WaitFor([this] { return engine->objGet == nullptr; }));
  ASSERT_TRUE(his->DelHis(hid, 1));  // the user deletes the search while its last pages arrive
  hold = false;
  ASSERT_TRUE(WaitFor([this] { return walksEnded.size() == 1 && keeper->Count() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(engine->Counts().dropped, 2);
  EXPECT_EQ(engine->Counts().stored, 0);
  EXPECT_EQ(engine->Counts().failed, 0);
  EXPECT_TRUE(failures.isEmpty()) << "no error for a search deleted on purpose";
  EXPECT_TRUE(stored.empty());
  EXPECT_EQ(RowsOf(hid), 0);
}

TEST_F(EngineTest, ARefusedRecordIsSaidOnceAWalkAndCounted) {
  opt.pages = 2;
  opt.linksPerPage = 2;
  const int hid = his->AddHis(QStringLiteral("广东-深圳"), 1);
  ASSERT_EQ(dm->ExecSql("create trigger no_house before insert on tbl_house begin select raise(abort, 'refused'); end"),
            true);
  for (int walk = 0; walk < 2; ++walk) {
    ASSERT_TRUE(engine->StartWalk(TSiteKind::House, hid, Cities(2)));
    ASSERT_TRUE(WaitFor([this, walk] { return int(walksEnded.size()) == walk + 1 && keeper->Count() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(engine->Counts().failed, 8) << "walk " << walk;
    EXPECT_EQ(failures.size(), walk + 1) << "one report a walk, though every city failed";
  }
  EXPECT_TRUE(failures.first().contains(QStringLiteral("refused")));
}

TEST_F(EngineTest, TheHandOffFillsInTheStoredIdAndReportsTheEntry) {
  const int hid = his->AddHis(QStringLiteral("广东-深圳"), 1);
  const int carHid = his->AddHis(QStringLiteral("广东-深圳"), 0);
  const THourseInfo h = SampleHouse(QStringLiteral("王先生"), QStringLiteral("13800000001"));
  TCollectedRecord house{hid, h, QStringLiteral("http://h.test/1")};
  engine->StoreRecord(house);
  const TCarInfo c = SampleCar(QStringLiteral("赵先生"), QStringLiteral("13800000002"));
  TCollectedRecord car{carHid, c, QStringLiteral("http://c.test/1")};
  engine->StoreRecord(car);
  EXPECT_GT(std::get<THourseInfo>(house.value).ID, 0);
  EXPECT_GT(std::get<TCarInfo>(car.value).ID, 0);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].areaid, hid);
  EXPECT_EQ(stored[0].Kind(), TSiteKind::House);
  EXPECT_EQ(stored[1].areaid, carHid);
  EXPECT_EQ(stored[1].Kind(), TSiteKind::Car);
  // The same seller again is a duplicate: counted, not stored.
  TCollectedRecord again{hid, h, QStringLiteral("http://h.test/2")};
  engine->StoreRecord(again);
  EXPECT_EQ(engine->Counts().duplicates, 1);
  EXPECT_EQ(stored.size(), 2u);
  // A listing whose page holds nothing to keep (here: an agency's service line) is only
  // remembered: not stored, not counted.
  THourseInfo agency = h;
  agency.Tel = QStringLiteral("4000000001");
  TCollectedRecord nothing{hid, agency, QStringLiteral("http://h.test/3")};
  nothing.verdict = TListingVerdict::NothingToKeep;
  engine->StoreRecord(nothing);
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_EQ(engine->Counts().stored + engine->Counts().duplicates + engine->Counts().failed, 3);
  EXPECT_EQ(RowsOf(hid), 1);
  // Every listing whose seller is in the store is remembered, with the row it went to
  // (0: the seller was stored before, or nothing was kept).
  const auto seen = dm->GetTable("select kind, url, hid, ID from tbl_seen order by url", {});
  ASSERT_EQ(seen->RowCount(), 4);
  const QStringList want[] = {
      {"0", "http://c.test/1", QString::number(carHid), QString::number(std::get<TCarInfo>(car.value).ID)},
      {"1", "http://h.test/1", QString::number(hid), QString::number(std::get<THourseInfo>(house.value).ID)},
      {"1", "http://h.test/2", QString::number(hid), "0"},
      {"1", "http://h.test/3", QString::number(hid), "0"},
  };
  for (const QStringList& row : want) {
    for (int col = 0; col < 4; ++col) EXPECT_EQ(seen->FieldAsString(col), row[col]) << col;
    seen->Next();
  }
}

TEST_F(EngineTest, DestroyingTheEngineStopsAndJoinsCollectorAndWorkers) {
  for (int round = 0; round < 3; ++round) {
    std::atomic<bool> hold{round == 0};
    opt.pages = -1;
    opt.linksPerPage = 3;
    opt.holdWorkers = &hold;
    if (!engine) {
      engine = std::make_unique<TCollectionEngine>();
      engine->SetStore(his.get());
      engine->SetCollector(TSiteKind::House,
                           [this](std::unique_ptr<TCJPara> p) { return new TTestCollector(std::move(p), opt); });
    }
    ASSERT_TRUE(engine->StartWalk(TSiteKind::House, 1, Cities(2)));
    QTest::qWait(30 * round);  // the moment of the teardown is what varies: round 0 held workers; later rounds workers
                               // blocked in the hand-off
    if (round == 0) {
      ASSERT_TRUE(WaitFor([this] { return keeper->Count() == 4; }));
    }
    QElapsedTimer t;
    t.start();
    engine.reset();  // no event loop runs now: workers and collector wait on this thread
    // A worker left waiting for this thread would hang here for good; the bound is wide
    // enough for a loaded machine under a race detector.
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_EQ(keeper->Count(), 0);
  }
}

// ---- listings collected before, and walks that go on where they stopped

TEST_F(EngineTest, AListingStoredInOneWalkIsNotHandedOutInTheNextUnlessSkippingIsOff) {
  opt.linksPerPage = 3;
  opt.pages = 2;
  opt.linkAnchors = true;
  const int hid = his->AddHis(QStringLiteral("广东-广州"), 1);
  ASSERT_TRUE(WalkToEnd(hid, Cities(1)));
  EXPECT_EQ(workers, 6);
  EXPECT_EQ(engine->Counts().stored, 6);
  EXPECT_EQ(engine->Counts().skipped, 0);
  ASSERT_EQ(engine->CityCounts().size(), 1u);
  EXPECT_EQ(engine->CityCounts()[0].counts.stored, 6);
  EXPECT_EQ(Count("select count(*) from tbl_seen where kind=1 and hid=" + QString::number(hid) + " and ID>0"), 6);

  // Again: every listing is known, none reaches a page worker; the city still walks all
  // its pages.
  ASSERT_TRUE(WalkToEnd(hid, Cities(1)));
  EXPECT_EQ(workers, 0);
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(engine->Counts().stored, 0);
  EXPECT_EQ(engine->Counts().duplicates, 0);
  EXPECT_EQ(engine->Counts().skipped, 6);
  ASSERT_EQ(engine->CityCounts().size(), 1u);
  EXPECT_EQ(engine->CityCounts()[0].counts.skipped, 6);

  // Skipping off: fetched again, the sellers are duplicates.
  engine->SetSkipSeen(false);
  ASSERT_TRUE(WalkToEnd(hid, Cities(1)));
  EXPECT_EQ(workers, 6);
  EXPECT_EQ(engine->Counts().duplicates, 6);
  EXPECT_EQ(engine->Counts().skipped, 0);
  EXPECT_EQ(RowsOf(hid), 6);
}

TEST_F(EngineTest, AListingWhosePageFailedOrWasNotStoredIsFetchedAgainNextTime) {
  opt.linksPerPage = 3;
  opt.linkAnchors = true;
  const QString failing = TTestCollector::AnchorOf(QStringLiteral("http://c0/"), 1, 1, true);
  opt.failingAnchors = {failing};
  const int hid = his->AddHis(QStringLiteral("广东-广州"), 1);
  ASSERT_TRUE(WalkToEnd(hid, Cities(1)));
  EXPECT_EQ(engine->Counts().stored, 2);

  // A record refused by the store (its entry deleted meanwhile) is not remembered either.
  const int gone = his->AddHis(QStringLiteral("广东-深圳"), 1);
  ASSERT_TRUE(his->DelHis(gone, 1));
  opt.failingAnchors.clear();
  std::vector<TCityInfo> other{TCityInfo{QStringLiteral("深圳"), QStringLiteral("http://c9/")}};
  ASSERT_TRUE(WalkToEnd(gone, other));
  EXPECT_EQ(engine->Counts().dropped, 3);

  ASSERT_TRUE(WalkToEnd(hid, Cities(1)));
  EXPECT_EQ(workers, 1) << "only the listing whose page failed is fetched again";
  EXPECT_EQ(engine->Counts().stored, 1);
  EXPECT_EQ(engine->Counts().skipped, 2);
  ASSERT_TRUE(WalkToEnd(hid, other));
  EXPECT_EQ(workers, 3) << "the dropped records were not remembered";
}

TEST_F(EngineTest, ListingsWhoseRecordsTheUserDeletedAreCollectedAgain) {
  opt.linksPerPage = 3;
  opt.linkAnchors = true;
  const int hid = his->AddHis(QStringLiteral("广东-广州"), 1);
  ASSERT_TRUE(WalkToEnd(hid, Cities(1)));
  ASSERT_EQ(engine->Counts().stored, 3);
  ASSERT_TRUE(his->DelHouseList(QString::number(std::get<THourseInfo>(stored[0].value).ID)));
  ASSERT_TRUE(WalkToEnd(hid, Cities(1)));
  EXPECT_EQ(workers, 1);
  EXPECT_EQ(engine->Counts().stored, 1);
  ASSERT_TRUE(his->ClearHouseList(hid));
  ASSERT_TRUE(WalkToEnd(hid, Cities(1)));
  EXPECT_EQ(workers, 3);
  EXPECT_EQ(engine->Counts().stored, 3);
}

TEST_F(EngineTest, TheSeenListingsSurviveARestart) {
  opt.linksPerPage = 4;
  opt.linkAnchors = true;
  const int hid = his->AddHis(QStringLiteral("广东-广州"), 1);
  ASSERT_TRUE(WalkToEnd(hid, Cities(1)));
  ASSERT_EQ(engine->Counts().stored, 4);

  // A new program: engine, store and connection built afresh on the same file.
  engine.reset();
  his.reset();
  dm = std::make_unique<TDataManager>(TDbPath{dir.filePath(QStringLiteral("vx.db"))});
  his = std::make_unique<THisManager>(dm.get());
  engine = std::make_unique<TCollectionEngine>();
  engine->SetStore(his.get());
  engine->SetCollector(TSiteKind::House, [this](std::unique_ptr<TCJPara> p) {
    auto* c = new TTestCollector(std::move(p), opt);
    last = c;
    return c;
  });
  Watch();
  ASSERT_TRUE(WalkToEnd(hid, Cities(1)));
  EXPECT_EQ(workers, 0);
  EXPECT_EQ(engine->Counts().skipped, 4);
}

TEST_F(EngineTest, AStoppedWalkResumesAtItsCityAndAFinishedWalkLeavesNoState) {
  opt.linksPerPage = 2;
  opt.linkAnchors = true;
  opt.endlessUrl = QStringLiteral("http://c2/");  // the third city runs until stopped
  const int hid = his->AddHis(QStringLiteral("广东-全部"), 1);
  ASSERT_TRUE(engine->StartWalk(TSiteKind::House, hid, Cities(4)));
  ASSERT_TRUE(WaitFor([this] { return made.size() == 3 && last->pagesDone > 0; }, 20000));
  engine->StopWalk();
  ASSERT_TRUE(WaitFor([this] { return !walksEnded.empty() && keeper->Count() == 0; }, 20000));
  EXPECT_EQ(std::get<1>(walksEnded.back()), TTaskEnd::Stopped);
  EXPECT_EQ(engine->InterruptedCity(TSiteKind::House, hid, Cities(4)), QStringLiteral("城2"));
  // Only the entry's own walk: another search of the same kind has nothing to go on with.
  EXPECT_TRUE(engine->InterruptedCity(TSiteKind::House, hid + 1, Cities(4)).isEmpty());

  // Resumed: the first two cities are named and passed over, no task of theirs starts.
  opt.endlessUrl.clear();
  made.clear();
  citiesStarted.clear();
  ASSERT_TRUE(WalkToEnd(hid, Cities(4), TWalkStart::Resume));
  EXPECT_EQ(citiesSkipped, (QStringList{QStringLiteral("城0"), QStringLiteral("城1")}));
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].Url, QStringLiteral("http://c2/"));
  EXPECT_EQ(made[1].Url, QStringLiteral("http://c3/"));
  ASSERT_FALSE(citiesStarted.empty());
  EXPECT_EQ(citiesStarted.front(), std::make_tuple(2, 4, QStringLiteral("城2")));
  EXPECT_EQ(std::get<1>(walksEnded.back()), TTaskEnd::Finished);
  // Per city: the passed-over ones did nothing; the others' records count for them.
  const auto& perCity = engine->CityCounts();
  ASSERT_EQ(perCity.size(), 4u);
  EXPECT_FALSE(perCity[0].started);
  EXPECT_FALSE(perCity[1].started);
  EXPECT_TRUE(perCity[2].started);
  EXPECT_EQ(perCity[2].counts.stored + perCity[3].counts.stored, engine->Counts().stored);
  EXPECT_EQ(perCity[3].counts.stored, 2);
  // Ran to its end: nothing is left to go on with.
  EXPECT_TRUE(engine->InterruptedCity(TSiteKind::House, hid, Cities(4)).isEmpty());
  EXPECT_EQ(Count("select count(*) from tbl_walk"), 0);
}

// A listing lost on the way: the walk runs to its end, but it is not "all done", and the
// next walk of the search can go on with the city that lost it.
TEST_F(EngineTest, AWalkThatLostAListingIsNotAllDoneAndResumesAtThatCity) {
  opt.linksPerPage = 2;
  opt.linkAnchors = true;
  opt.failingAnchors = {TTestCollector::AnchorOf(QStringLiteral("http://c1/"), 1, 0, true)};
  const int hid = his->AddHis(QStringLiteral("广东-全部"), 1);
  QStringList said;
  QObject::connect(engine.get(), &TCollectionEngine::LossSaid, [&said](const QString& why) { said << why; });
  ASSERT_TRUE(WalkToEnd(hid, Cities(3)));
  QCoreApplication::processEvents();
  EXPECT_EQ(std::get<1>(walksEnded.back()), TTaskEnd::Finished);
  const TWalkSummary summary = engine->Summary();
  EXPECT_EQ(summary.counts.lost, 1);
  EXPECT_EQ(engine->CityCounts()[1].counts.lost, 1);
  EXPECT_FALSE(summary.counts.Complete());
  const QString text = WalkSummaryText(summary);
  EXPECT_TRUE(text.contains(QStringLiteral("未全部完成"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("页面未能取回"))) << "the reason is said: " << text.toStdString();
  ASSERT_EQ(said.size(), 1);
  EXPECT_EQ(engine->InterruptedCity(TSiteKind::House, hid, Cities(3)), QStringLiteral("城1"));

  // Going on from there fetches only what is missing, and then the search is complete.
  opt.failingAnchors.clear();
  ASSERT_TRUE(WalkToEnd(hid, Cities(3), TWalkStart::Resume));
  EXPECT_EQ(citiesSkipped, QStringList{QStringLiteral("城0")});
  EXPECT_EQ(workers, 1) << "only the lost listing is fetched again";
  EXPECT_TRUE(engine->Summary().counts.Complete());
  EXPECT_TRUE(WalkSummaryText(engine->Summary()).contains(QStringLiteral("（全部完成）")));
  EXPECT_EQ(Count("select count(*) from tbl_walk"), 0);
}

// Listing pages the matcher cannot read: each one counted and said; three in a row end the
// city (a matcher that fails page after page will not read it), and the walk goes on.
TEST_F(EngineTest, ListingPagesTheMatcherCannotReadAreCountedAndThreeInARowEndTheCity) {
  opt.pages = -1;  // only the unreadable pages end a city
  opt.linksPerPage = 2;
  opt.unreadablePages = {2, 3, 4};
  const int hid = his->AddHis(QStringLiteral("广东-全部"), 1);
  QStringList said;
  QObject::connect(engine.get(), &TCollectionEngine::LossSaid, [&said](const QString& why) { said << why; });
  ASSERT_TRUE(WalkToEnd(hid, Cities(2)));
  QCoreApplication::processEvents();
  EXPECT_EQ(std::get<1>(walksEnded.back()), TTaskEnd::Finished);
  EXPECT_EQ(made.size(), 2u) << "the next city still starts";
  EXPECT_EQ(engine->Counts().stored, 4);
  EXPECT_EQ(engine->Counts().pagesLost, 6);
  EXPECT_EQ(engine->CityCounts()[0].counts.pagesLost, 3);
  EXPECT_EQ(said.size(), 6);
  EXPECT_TRUE(said.value(0).startsWith(QStringLiteral("列表页无法读取"))) << said.value(0).toStdString();
  const QString text = WalkSummaryText(engine->Summary());
  EXPECT_TRUE(text.contains(QStringLiteral("（未全部完成）"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("列表页缺失 6 页"))) << text.toStdString();
  EXPECT_EQ(engine->InterruptedCity(TSiteKind::House, hid, Cities(2)), QString())
      << "the first city lost pages: going on from it is starting again";
  EXPECT_EQ(Count("select count(*) from tbl_walk"), 1);
}

TEST_F(EngineTest, AWalkStoppedInItsFirstCityLeavesNothingToGoOnWith) {
  opt.pages = -1;
  const int hid = his->AddHis(QStringLiteral("广东-全部"), 1);
  ASSERT_TRUE(engine->StartWalk(TSiteKind::House, hid, Cities(3)));
  ASSERT_TRUE(WaitFor([this] { return last && last->pagesDone > 0; }));
  engine->StopWalk();
  ASSERT_TRUE(WaitFor([this] { return !walksEnded.empty() && keeper->Count() == 0; }));
  // Stopped in the first city: going on from there is starting again, nothing to ask.
  EXPECT_TRUE(engine->InterruptedCity(TSiteKind::House, hid, Cities(3)).isEmpty());
  opt.pages = 1;
  ASSERT_TRUE(WalkToEnd(hid, Cities(3)));
  EXPECT_EQ(Count("select count(*) from tbl_walk"), 0);
}

TEST(CollectionMemory, ADatabaseWithoutTheNewTablesOpensAndGainsThem) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("vx.db"));
  // A database of an older installation: the three tables only, with a record.
  {
    TDataManager old(TDbPath{path});
    ASSERT_TRUE(old.ExecSql("insert into tbl_his (areaname, gettype) values ('x', 1)"));
    ASSERT_TRUE(old.ExecSql("insert into tbl_house (hid, UName, Tel) values (1, 'a', '1')"));
    ASSERT_TRUE(old.ExecSql("drop table if exists tbl_seen"));
    ASSERT_TRUE(old.ExecSql("drop table if exists tbl_walk"));
    ASSERT_EQ(old.GetAllCount("select count(*) from sqlite_master where name in ('tbl_seen','tbl_walk')"), 0);
  }
  TDataManager dm(TDbPath{path});
  THisManager his(&dm);
  TCollectionEngine engine;
  engine.SetStore(&his);
  EXPECT_EQ(dm.GetAllCount("select count(*) from sqlite_master where type='table' and name in ('tbl_seen','tbl_walk')"),
            2);
  EXPECT_EQ(dm.GetAllCount("select count(*) from sqlite_master where name='idx_seen_kind_url'"), 1);
  // The old tables are as they were.
  EXPECT_EQ(dm.GetAllCount("select count(*) from tbl_house"), 1);
  EXPECT_EQ(dm.GetAllCount("select count(*) from pragma_table_info('tbl_house')"), 12);
  // And they work: an address is remembered once per kind, a duplicate does not replace
  // the stored record's row.
  TCollectionMemory memory(&dm);
  EXPECT_TRUE(memory.MarkSeen(TSiteKind::House, QStringLiteral("http://a/1"), 1, 1));
  EXPECT_TRUE(memory.MarkSeen(TSiteKind::House, QStringLiteral("http://a/1"), 1, 0));
  EXPECT_TRUE(memory.MarkSeen(TSiteKind::Car, QStringLiteral("http://a/1"), 1, 3));
  EXPECT_EQ(memory.SeenUrls(TSiteKind::House), QSet<QString>{QStringLiteral("http://a/1")});
  EXPECT_EQ(dm.GetAllCount("select ID from tbl_seen where kind=1"), 1);
}

}  // namespace

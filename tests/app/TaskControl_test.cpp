/*
 * Runs TTaskControl against a scripted collector, with screens that count calls, a store that
 * keeps records in vectors and a message box handler that collects notices. A test sets the
 * collector's options, hands a parameter object to StartGet, then waits with the event loop
 * turning until objGet is null again. Turning that loop matters because workers hand their records
 * and end notices over to this thread. What reached the screens, the store and the notices is then
 * compared with the expected outcome.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "app/TaskControl.h"
#include "collect/CarInfo.h"
#include "common/TestCollector.h"
#include "support/Global.h"

namespace {

struct Screen : TTaskScreen {
  int refAddr = 0;
  int finish = 0;
  int areaid = 0;
  // Runs after the count has gone up, so a hook reading finish sees the current call included.
  std::function<void()> onFinish;
  void RefAddr() override { ++refAddr; }
  void Finish() override {
    ++finish;
    if (onFinish) onFinish();
  }
  int CurAreaid() const override { return areaid; }
};

struct Store : TRecordStore {
  std::vector<std::tuple<QString, int>> houses;  // title, area
  std::vector<std::tuple<QString, int>> cars;
  std::function<void()> afterHouse;
  void AddCarList(TCarInfo& info, int areaid) override { cars.emplace_back(info.CarName, areaid); }
  void AddHouseList(THourseInfo& info, int areaid) override {
    houses.emplace_back(info.HName, areaid);
    // Ids start at 1 and are written back into the sender's record. The hook below runs after the
    // record is stored, so what it changes can only affect later records.
    info.ID = static_cast<int>(houses.size());
    if (afterHouse) afterHouse();
  }
};

// qWaitFor processes events between checks, so queued calls to this thread arrive while waiting.
// It returns as soon as the condition holds, or false once the time is up.
bool WaitFor(const std::function<bool()>& cond, int ms = 5000) {
  return QTest::qWaitFor(cond, ms);
}

class TaskControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keeper = std::make_unique<TThreadKeeper>();
    tc = std::make_unique<TTaskControl>();
    tc->SetScreens(&car, &house);
    tc->SetStore(&store);
    oldBox = SetMessageBoxHandler([this](const QString& text, const QString& caption, std::uint8_t kind) {
      boxes.emplace_back(text, caption, kind);
      return 0;
    });
    // Only kinds 0 and 1 get a collector, which leaves kind 2 unknown for the test that needs one.
    for (std::uint8_t kind : {std::uint8_t(0), std::uint8_t(1)}) {
      tc->SetCollector(kind, [this](std::unique_ptr<TCJPara> p) {
        auto* c = new TTestCollector(std::move(p), opt);
        // A plain pointer that owns nothing; the tests use it only before they wait for Idle.
        last = c;
        return c;
      });
    }
  }
  void TearDown() override {
    // The control goes first, while the keeper that counts its threads still exists. The old
    // message box handler comes back last, since the one installed in SetUp captures this fixture.
    tc.reset();
    keeper.reset();
    SetMessageBoxHandler(oldBox);
  }

  std::unique_ptr<TCJPara> Para(std::uint8_t opr, std::uint8_t gettype) {
    auto p = std::make_unique<TCJPara>();
    p->opr = opr;
    p->gettype = gettype;
    return p;
  }
  bool Idle() { return WaitFor([this] { return tc->objGet == nullptr; }); }

  // Read when StartGet calls the collector factory, so a test fills it in before starting.
  TTestCollector::Options opt;
  TTestCollector* last = nullptr;
  Screen car, house;
  Store store;
  std::vector<std::tuple<QString, QString, std::uint8_t>> boxes;
  TMessageBoxHandler oldBox;
  std::unique_ptr<TThreadKeeper> keeper;
  std::unique_ptr<TTaskControl> tc;
};

TEST_F(TaskControlTest, SecondStartIsRefusedWithTheNoticeAndLeavesTheRunningTaskAlone) {
  opt.pages = -1;  // runs until stopped
  auto first = Para(1, 1);
  ASSERT_TRUE(tc->StartGet(first));
  EXPECT_EQ(first, nullptr);  // the collector owns it now
  TBaseTh* running = tc->objGet;
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(running->objPara->Phandle, tc.get());

  // The running task is a house task, yet a car start (0) is refused as well: there is one task at
  // a time across both kinds.
  for (std::uint8_t gettype : {std::uint8_t(0), std::uint8_t(1)}) {
    auto second = Para(1, gettype);
    TCJPara* raw = second.get();
    EXPECT_FALSE(tc->StartGet(second));
    EXPECT_EQ(second.get(), raw);  // still the caller's
    EXPECT_EQ(raw->Phandle, nullptr);
  }
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(std::get<0>(boxes[0]), QStringLiteral("当前有任务正在进行..."));
  EXPECT_EQ(std::get<1>(boxes[0]), QStringLiteral("提示"));
  EXPECT_EQ(std::get<2>(boxes[0]), 1);
  EXPECT_EQ(tc->objGet, running);
  EXPECT_FALSE(running->Terminated());

  tc->TaskStop();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(house.finish, 1);
}

// Unlike a start while busy, this refusal shows no notice; the parameter object stays with the
// caller in both cases.
TEST_F(TaskControlTest, UnknownSiteKindStartsNothing) {
  auto p = Para(1, 2);
  EXPECT_FALSE(tc->StartGet(p));
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(tc->objGet, nullptr);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(TaskControlTest, TaskEndCallsTheScreenOfTheKindAndOperation) {
  struct Case {
    std::uint8_t opr, gettype;
    int carRef, carFin, houseRef, houseFin;
  };
  // Operation 0 ends in RefAddr and 1 in Finish, while gettype picks the screen: {1, 0} must give
  // one car.finish and nothing else.
  const Case cases[] = {
      {0, 0, 1, 0, 0, 0},
      {0, 1, 0, 0, 1, 0},
      {1, 0, 0, 1, 0, 0},
      {1, 1, 0, 0, 0, 1},
      {2, 1, 0, 0, 0, 0},  // an operation the collectors do not know: nothing
  };
  for (const Case& c : cases) {
    car = Screen{};
    house = Screen{};
    auto p = Para(c.opr, c.gettype);
    ASSERT_TRUE(tc->StartGet(p));
    ASSERT_TRUE(Idle());
    // Lets a late or doubled call arrive before the zeros are checked.
    QCoreApplication::processEvents();
    SCOPED_TRACE(testing::Message() << "opr " << int(c.opr) << " gettype " << int(c.gettype));
    EXPECT_EQ(car.refAddr, c.carRef);
    EXPECT_EQ(car.finish, c.carFin);
    EXPECT_EQ(house.refAddr, c.houseRef);
    EXPECT_EQ(house.finish, c.houseFin);
  }
}

TEST_F(TaskControlTest, CityListTaskIsAHouseListTask) {
  tc->StartCityListTask();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->objPara->opr, 0);
  EXPECT_EQ(last->objPara->gettype, 1);
  EXPECT_TRUE(last->objPara->Url.isEmpty());
  ASSERT_TRUE(Idle());
  EXPECT_EQ(house.refAddr, 1);
  EXPECT_EQ(car.refAddr, 0);
}

TEST_F(TaskControlTest, PauseHoldsTheCollectorWhileRunningWorkersStillDeliver) {
  std::atomic<bool> hold{true};
  opt.pages = 50;
  opt.linksPerPage = 1;
  opt.holdWorkers = &hold;
  auto p = Para(1, 1);
  ASSERT_TRUE(tc->StartGet(p));
  TTestCollector* c = last;
  // Three workers fill the pool and wait; the collector waits for a free place.
  ASSERT_TRUE(WaitFor([c] { return c->workersStarted == 3; }));
  tc->TaskPause();
  hold = false;  // the running workers deliver now
  ASSERT_TRUE(WaitFor([this] { return store.houses.size() >= 3; }));
  // Their end notices empty the pool on this thread: the collector never holds the pool
  // lock while paused.
  ASSERT_TRUE(WaitFor([c] { return c->PoolCount() == 0; }));
  // Taken once the pool is empty, so there is room for new workers and only the pause can hold
  // them back.
  const int started = c->workersStarted;
  QTest::qWait(150);
  EXPECT_EQ(c->workersStarted, started) << "no new worker while paused";
  EXPECT_LE(started, 4);  // the one it was about to start at the stop check at most

  tc->TaskStart();
  // With started at 3 this waits for a sixth worker, which shows that the collector really goes
  // on.
  ASSERT_TRUE(WaitFor([c, started] { return c->workersStarted > started + 2; }));
  tc->TaskStop();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(house.finish, 1);
}

TEST_F(TaskControlTest, StopWhilePausedEndsTheTaskAndTaskEndRunsOnce) {
  opt.pages = -1;
  auto p = Para(1, 1);
  ASSERT_TRUE(tc->StartGet(p));
  TTestCollector* c = last;
  ASSERT_TRUE(WaitFor([c] { return c->pagesDone > 0; }));
  tc->TaskPause();
  QTest::qWait(50);
  const int pages = c->pagesDone;
  QTest::qWait(100);
  // A page already under way when the pause came may still be counted.
  EXPECT_LE(c->pagesDone - pages, 1);
  tc->TaskStop();
  ASSERT_TRUE(Idle());
  QTest::qWait(50);
  EXPECT_EQ(house.finish, 1);
  // Without a task, the operations do nothing.
  tc->TaskPause();
  tc->TaskStart();
  tc->TaskStop();
  EXPECT_EQ(tc->objGet, nullptr);
}

// The ended task must no longer count as running when Finish is called, or the nested start would
// be refused with a notice. The first task and three more make four Finish calls; the fourth finds
// started at 3 and starts nothing.
TEST_F(TaskControlTest, FinishMayStartTheNextCityFromInsideTaskEnd) {
  int started = 0;
  house.onFinish = [&] {
    if (started < 3) {
      auto next = Para(1, 1);
      if (tc->StartGet(next)) ++started;
    }
  };
  auto p = Para(1, 1);
  ASSERT_TRUE(tc->StartGet(p));
  ASSERT_TRUE(WaitFor([&] { return house.finish == 4 && tc->objGet == nullptr; }));
  EXPECT_EQ(started, 3);
  EXPECT_TRUE(boxes.empty()) << "no refusal notice";
}

TEST_F(TaskControlTest, RecordsGoUnderTheScreensAreaAtTheMomentTheyArrive) {
  opt.pages = 2;
  opt.linksPerPage = 2;
  house.areaid = 5;
  // The user switches to another area right after the first record was stored.
  store.afterHouse = [this] { house.areaid = 9; };
  auto p = Para(1, 1);
  ASSERT_TRUE(tc->StartGet(p));
  ASSERT_TRUE(Idle());
  // Two pages of two links give four records.
  ASSERT_TRUE(WaitFor([this] { return store.houses.size() == 4; }));
  EXPECT_EQ(std::get<1>(store.houses[0]), 5);
  for (size_t i = 1; i < store.houses.size(); ++i) EXPECT_EQ(std::get<1>(store.houses[i]), 9);
}

TEST_F(TaskControlTest, RecordHandOffKeepsTheRecordTheSenders) {
  house.areaid = 3;
  car.areaid = 4;
  THourseInfo h;
  h.HName = QStringLiteral("南北通透两居");
  // The first argument tells the record type behind the pointer: 2 is a house, 1 a car.
  tc->OnRecord(2, &h);
  TCarInfo c;
  c.CarName = QStringLiteral("捷达");
  tc->OnRecord(1, &c);
  tc->OnRecord(3, &h);  // ignored
  tc->OnRecord(0, &c);  // ignored
  ASSERT_EQ(store.houses.size(), 1u);
  ASSERT_EQ(store.cars.size(), 1u);
  EXPECT_EQ(store.houses[0], std::make_tuple(QStringLiteral("南北通透两居"), 3));
  EXPECT_EQ(store.cars[0], std::make_tuple(QStringLiteral("捷达"), 4));
  // The store's copy does not change when the sender changes its record afterwards.
  h.HName = QStringLiteral("changed");
  EXPECT_EQ(std::get<0>(store.houses[0]), QStringLiteral("南北通透两居"));
  EXPECT_EQ(h.ID, 1);  // the store gave it its id
}

TEST_F(TaskControlTest, DestroyingTheTaskControlStopsAndJoinsCollectorAndWorkers) {
  for (int round = 0; round < 3; ++round) {
    std::atomic<bool> hold{round == 0};
    opt.pages = -1;
    opt.linksPerPage = 3;
    opt.holdWorkers = &hold;
    // Round 0 uses the control from SetUp; later rounds build a new one, which needs its screens,
    // store and collector set again.
    if (!tc) tc = std::make_unique<TTaskControl>();
    tc->SetScreens(&car, &house);
    tc->SetStore(&store);
    tc->SetCollector(1, [this](std::unique_ptr<TCJPara> p) { return new TTestCollector(std::move(p), opt); });
    auto p = Para(1, 1);
    ASSERT_TRUE(tc->StartGet(p));
    QTest::qWait(30 * round);  // round 0 held workers; later rounds workers blocked in the hand-off
    if (round == 0) {
      // The collector and its three held workers.
      ASSERT_TRUE(WaitFor([this] { return keeper->Count() == 4; }));
    }
    QElapsedTimer t;
    t.start();
    tc.reset();  // no event loop runs now: workers and collector wait on this thread
    // In round 0 hold is still true, so the held workers must leave because of the stop itself.
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(keeper->Count(), 0);
  }
}

}  // namespace

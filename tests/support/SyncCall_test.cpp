#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include "common/WaitUntil.h"

#include "support/SyncCall.h"
#include "support/WorkerThread.h"

namespace {

// What a caller saw; kept outside the worker, which the keeper frees when it ends.
struct Outcome {
  std::atomic<bool> returned{false};
  std::atomic<bool> result{false};
  std::atomic<bool> ranOnTargetThread{false};
};

// A worker that makes one synchronous call into target.
class Caller : public TWorkerTh {
 public:
  Caller(QObject* target, std::shared_ptr<Outcome> out) : m_target(target), m_out(std::move(out)) {}

 protected:
  void Execute() override {
    QThread* targetThread = m_target->thread();
    auto out = m_out;
    out->result = SyncCall(m_target, this,
                           [out, targetThread] { out->ranOnTargetThread = QThread::currentThread() == targetThread; });
    out->returned = true;
  }

 private:
  QObject* m_target;
  std::shared_ptr<Outcome> m_out;
};

TEST(SyncCall, RunsOnTheTargetsThreadAndWaitsForIt) {
  TThreadKeeper keeper;
  QObject target;
  auto out = std::make_shared<Outcome>();
  TThreadKeeper::Launch(new Caller(&target, out));
  QThread::msleep(50);  // this thread runs no events meanwhile
  EXPECT_FALSE(out->returned) << "the caller waits while the target's thread is busy";
  ASSERT_TRUE(QTest::qWaitFor([out] { return out->returned.load(); }, 5000));
  EXPECT_TRUE(out->result);
  EXPECT_TRUE(out->ranOnTargetThread);
}

TEST(SyncCall, APlainStopStillCompletesTheCall) {
  TThreadKeeper keeper;
  QObject target;
  auto out = std::make_shared<Outcome>();
  auto* c = new Caller(&target, out);
  TThreadKeeper::Launch(c);
  QThread::msleep(30);  // the call is queued; no events run, so c is alive
  c->Terminate();       // a stopped page worker still hands over its record
  ASSERT_TRUE(QTest::qWaitFor([out] { return out->returned.load(); }, 5000));
  EXPECT_TRUE(out->result);
  EXPECT_TRUE(out->ranOnTargetThread);
}

TEST(SyncCall, QuittingGivesUpAQueuedCallAndItNeverRuns) {
  TThreadKeeper keeper;
  QObject target;
  std::atomic<int> runs{0};
  struct Quitter : TWorkerTh {
    QObject* t;
    std::atomic<int>* runs;
    std::atomic<bool> result{true};
    void Execute() override {
      result = SyncCall(t, this, [this] { ++*runs; });
    }
  };
  auto* q = new Quitter;
  q->t = &target;
  q->runs = &runs;
  TThreadKeeper::Launch(q);
  QThread::msleep(30);  // time to queue its call; nothing shows that without running events
  // No event loop runs here: the join must not hang on the queued call.
  keeper.StopAndJoinAll();
  EXPECT_EQ(keeper.Count(), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(runs, 0);
}

TEST(SyncCall, ATargetDestroyedWithTheCallQueuedReleasesTheCaller) {
  TThreadKeeper keeper;
  auto target = std::make_unique<QObject>();
  auto out = std::make_shared<Outcome>();
  TThreadKeeper::Launch(new Caller(target.get(), out));
  QThread::msleep(30);  // time to queue its call; nothing shows that without running events
  target.reset();       // frees the queued call without running it
  EXPECT_TRUE(WaitUntil([&out] { return out->returned.load(); }, 2000));
  EXPECT_FALSE(out->result);
  EXPECT_FALSE(out->ranOnTargetThread);
}

TEST(ThreadKeeper, FreesFinishedWorkersAndRefusesWithoutAKeeper) {
  struct Quick : TWorkerTh {
    void Execute() override {}
  };
  {
    TThreadKeeper keeper;
    EXPECT_EQ(TThreadKeeper::Current(), &keeper);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(TThreadKeeper::Launch(new Quick));
    ASSERT_TRUE(QTest::qWaitFor([&] { return keeper.Count() == 0; }, 5000));
  }
  EXPECT_EQ(TThreadKeeper::Current(), nullptr);
  EXPECT_FALSE(TThreadKeeper::Launch(new Quick));  // freed at once, nothing runs
}

TEST(ThreadKeeper, JoinsWorkersStartedWhileStopping) {
  // A worker that starts another one when it is told to stop, as a collector might hand
  // out its last link: the join covers that one too.
  struct Child : TWorkerTh {
    void Execute() override {
      while (!Terminated()) SleepUnlessStopped(1000);
    }
  };
  struct Parent : TWorkerTh {
    void Execute() override {
      while (!Terminated()) SleepUnlessStopped(1000);
      TThreadKeeper::Launch(new Child);
    }
  };
  TThreadKeeper keeper;
  TThreadKeeper::Launch(new Parent);
  QThread::msleep(20);  // the stop comes while the parent is launching its children
  keeper.StopAndJoinAll();
  EXPECT_EQ(keeper.Count(), 0);
}

}  // namespace

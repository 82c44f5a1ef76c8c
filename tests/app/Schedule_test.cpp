#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/Schedule.h"
#include "app/ScheduleRunner.h"
#include "app/Settings.h"
#include "area/PubStruct.h"
#include "common/RecordingBox.h"
#ifndef Q_OS_WIN
#include "common/FileSizeLimit.h"
#endif
#include "common/TestCollector.h"
#include "engine/CollectionEngine.h"
#include "store/DataManager.h"
#include "store/hismanager.h"
#include "support/WorkerThread.h"

namespace {

const QDateTime kMonday(QDate(2026, 3, 2), QTime(6, 0));

// The schedule's times: the next run after the last one.
TEST(ScheduleTest, TheNextRunFollowsTheLastOne) {
  struct TCase {
    const char* value;
    QDateTime last;
    QDateTime due;
  };
  const TCase cases[] = {
      {"广东 深圳 daily 07:30", kMonday, QDateTime(kMonday.date(), QTime(7, 30))},
      {"广东 深圳 daily 05:00", kMonday, QDateTime(kMonday.date().addDays(1), QTime(5, 0))},
      {"广东 深圳 daily 06:00", kMonday, QDateTime(kMonday.date().addDays(1), QTime(6, 0))},  // not twice at once
      {"江苏 全部 every 6", kMonday, kMonday.addSecs(6 * 3600)},
      {"江苏 全部 every 168", kMonday, kMonday.addDays(7)},
  };
  for (const TCase& c : cases) {
    std::optional<TScheduledSearch> s = TScheduledSearch::FromConfigValue(QString::fromUtf8(c.value));
    ASSERT_TRUE(s) << c.value;
    EXPECT_EQ(s->ConfigValue(), QString::fromUtf8(c.value));  // written back as read
    s->lastRun = c.last;
    EXPECT_EQ(s->NextDue(), c.due) << c.value;
  }
  for (const char* bad : {"", "广东 深圳", "广东 深圳 daily 25:00", "广东 深圳 weekly 07:00", "广东 深圳 every 0",
                          "广东 深圳 every 169", "广东 深圳 every x"})
    EXPECT_FALSE(TScheduledSearch::FromConfigValue(QString::fromUtf8(bad))) << bad;
  const TScheduledSearch all = *TScheduledSearch::FromConfigValue(QStringLiteral("江苏 全部 every 6"));
  EXPECT_TRUE(all.AllCities());
  EXPECT_EQ(all.AreaName(), QStringLiteral("江苏-全部"));
  EXPECT_EQ(all.WhenText(), QStringLiteral("每 6 小时"));
  EXPECT_EQ(ScheduledRunDoneText(QStringLiteral("广东-深圳"), 12),
            QStringLiteral("定时采集完成：[广东-深圳] 新增 12 条"));
}

// The runner over the real engine, store and settings file, with test collectors for the
// site and a clock the test moves.
class ScheduleRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    cfgPath = dir.filePath(QStringLiteral("qorv.cfg"));
    keeper = std::make_unique<TThreadKeeper>();
    dm = std::make_unique<TDataManager>(TDbPath{dir.filePath(QStringLiteral("vx.db"))});
    his = std::make_unique<THisManager>(dm.get());
    engine = std::make_unique<TCollectionEngine>();
    engine->SetStore(his.get());
    opt.pages = 1;
    opt.linksPerPage = 2;
    opt.linkAnchors = true;
    engine->SetCollector(TSiteKind::House, [this](std::unique_ptr<TCJPara> p) {
      skipSeenAtStart.push_back(p->known != nullptr);
      return new TTestCollector(std::move(p), opt);
    });
    catalogue.AddPro(QStringLiteral("广东"), QStringLiteral("1"));
    for (const char* city : {"广州", "深圳"}) {
      catalogue.AddCity(QString::fromUtf8(city), QStringLiteral("1"));
      engine->Cities(TSiteKind::House)
          .Add(QString::fromUtf8(city),
               TCityInfo{QString::fromUtf8(city), QStringLiteral("http://%1.test/").arg(city)});
    }
  }
  void TearDown() override {
    runner.reset();
    engine.reset();
    keeper.reset();
  }
  void WriteSchedule(const QByteArray& lines) {
    QFile f(cfgPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[config]\n; scheduled searches\n" + lines);
  }
  void MakeRunner() {
    runner = std::make_unique<TScheduleRunner>(
        engine.get(), his.get(), &catalogue, cfgPath, [this] { return now; }, [this] { return keeper->Count(); });
    QObject::connect(runner.get(), &TScheduleRunner::Notice, [this](const QString& text) { notices << text; });
  }
  bool WaitFor(const std::function<bool()>& cond, int ms = 10000) { return QTest::qWaitFor(cond, ms); }
  int Done() const { return static_cast<int>(notices.filter(QStringLiteral("定时采集完成")).size()); }

  QTemporaryDir dir;
  QString cfgPath;
  RecordingBox box;
  TTestCollector::Options opt;
  std::vector<bool> skipSeenAtStart;
  std::unique_ptr<TThreadKeeper> keeper;
  std::unique_ptr<TDataManager> dm;
  std::unique_ptr<THisManager> his;
  std::unique_ptr<TCollectionEngine> engine;
  TProCity catalogue;
  QDateTime now = kMonday;
  QStringList notices;
  std::unique_ptr<TScheduleRunner> runner;
};

// Nothing runs before its time; at its time it runs once, new-only, and ends with the
// balloon; the next run waits for the next day.
TEST_F(ScheduleRunnerTest, ARunFiresAtItsTimeOnlyNewAndSaysHowManyItAdded) {
  WriteSchedule("schedule1=广东 深圳 daily 07:30\nschedule1last=" + kMonday.toString(Qt::ISODate).toUtf8() + "\n");
  engine->SetSkipSeen(false);  // the user's own collections fetch everything
  MakeRunner();
  runner->Load(true);
  EXPECT_TRUE(runner->RunningArea().isEmpty());
  EXPECT_TRUE(notices.isEmpty());  // nothing was missed

  now = QDateTime(kMonday.date(), QTime(7, 29));
  runner->Check();
  EXPECT_TRUE(runner->RunningArea().isEmpty());

  now = QDateTime(kMonday.date(), QTime(7, 30));
  runner->Check();
  EXPECT_EQ(runner->RunningArea(), QStringLiteral("广东-深圳"));
  ASSERT_TRUE(WaitFor([this] { return Done() == 1; }));
  EXPECT_EQ(notices.last(), QStringLiteral("定时采集完成：[广东-深圳] 新增 2 条"));
  ASSERT_EQ(skipSeenAtStart.size(), 1u);
  EXPECT_TRUE(skipSeenAtStart[0]) << "a scheduled run skips what was collected before";
  EXPECT_FALSE(engine->SkipSeen()) << "the user's choice is back";
  // Its time is in qorv.cfg, the file's comment kept.
  const TQorvConfig cfg = LoadQorvConfig(cfgPath);
  ASSERT_EQ(cfg.schedule.size(), 1u);
  EXPECT_EQ(cfg.schedule[0].lastRun, now);
  QFile f(cfgPath);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains("; scheduled searches"));

  // Later the same day: nothing. The next morning: again, and nothing new is added.
  now = QDateTime(kMonday.date(), QTime(23, 0));
  runner->Check();
  EXPECT_TRUE(runner->RunningArea().isEmpty());
  now = QDateTime(kMonday.date().addDays(1), QTime(7, 31));
  runner->Check();
  ASSERT_TRUE(WaitFor([this] { return Done() == 2; }));
  EXPECT_EQ(notices.last(), QStringLiteral("定时采集完成：[广东-深圳] 新增 0 条"));
}

// A run that falls due while another collection runs starts once that one has ended.
TEST_F(ScheduleRunnerTest, ARunDueDuringAnotherCollectionWaitsForIt) {
  WriteSchedule("schedule1=广东 全部 every 2\nschedule1last=" + kMonday.toString(Qt::ISODate).toUtf8() + "\n");
  MakeRunner();
  runner->Load(true);
  // The user's collection, held on its pages.
  std::atomic<bool> hold{true};
  opt.holdWorkers = &hold;
  const int hid = his->AddHis(QStringLiteral("广东-广州"), 1);
  ASSERT_TRUE(engine->StartWalk(TSiteKind::House, hid,
                                {TCityInfo{QStringLiteral("广州"), QStringLiteral("http://广州.test/")}}));
  now = kMonday.addSecs(2 * 3600);
  runner->Check();
  EXPECT_TRUE(runner->RunningArea().isEmpty());
  EXPECT_EQ(runner->Waiting(), QStringList{QStringLiteral("广东-全部")});
  QTest::qWait(100);
  EXPECT_TRUE(runner->RunningArea().isEmpty()) << "it waits while the other collection runs";
  opt.holdWorkers = nullptr;
  hold = false;
  ASSERT_TRUE(WaitFor([this] { return Done() == 1; }));
  EXPECT_TRUE(runner->Waiting().isEmpty());
  EXPECT_EQ(notices.last(), QStringLiteral("定时采集完成：[广东-全部] 新增 2 条"));  // 深圳's two; 广州's were stored
}

// Runs missed while the program was not running: each search once at the start, said so,
// and never again at the next start.
TEST_F(ScheduleRunnerTest, AMissedRunIsCaughtUpOnceAtTheNextStart) {
  const QByteArray threeDaysAgo = kMonday.addDays(-3).toString(Qt::ISODate).toUtf8();
  WriteSchedule("schedule1=广东 深圳 daily 07:30\nschedule1last=" + threeDaysAgo +
                "\nschedule2=广东 广州 every 1\nschedule2last=" + threeDaysAgo + "\n");
  MakeRunner();
  runner->Load(true);
  EXPECT_EQ(notices.filter(QStringLiteral("错过")).size(), 2) << notices.join('\n').toStdString();
  EXPECT_TRUE(notices.contains(MissedRunText(QStringLiteral("广东-深圳"))));
  ASSERT_TRUE(WaitFor([this] { return Done() == 2; }));
  QTest::qWait(100);
  EXPECT_EQ(Done(), 2) << "three days missed, one run each";

  // The program starts again a little later: nothing is missed any more.
  now = now.addSecs(60);
  runner.reset();
  notices.clear();
  MakeRunner();
  runner->Load(true);
  QTest::qWait(100);
  EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();
  EXPECT_TRUE(runner->RunningArea().isEmpty());
}

#ifndef Q_OS_WIN
// The run times go to qorv.cfg; when they cannot be written (a full disk), the user is told,
// and the file stays as it was.
TEST_F(ScheduleRunnerTest, ARunTimeThatCannotBeSavedIsSaid) {
  WriteSchedule("schedule1=广东 深圳 daily 07:30\n");  // never run: its time is set now
  QFile f(cfgPath);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray before = f.readAll();
  f.close();
  MakeRunner();
  {
    TFileSizeLimit full(16);
    ASSERT_TRUE(full.Ok());
    runner->Load(true);
  }
  const QStringList said = notices.filter(QStringLiteral("定时采集的运行时间未能保存"));
  ASSERT_EQ(said.size(), 1) << notices.join('\n').toStdString();
  EXPECT_TRUE(said[0].contains(QStringLiteral("无法写入 ") + cfgPath)) << said[0].toStdString();
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
}
#endif

}  // namespace

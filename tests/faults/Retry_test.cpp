// Trouble with the site said while it happens: a walk whose listing page cannot be
// fetched says so at once, and goes back to its progress when the site answers again; a
// walk that never reached the site takes away the entry it made.

#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "FaultSupport.h"
#include "collect/SiteCrawler.h"
#include "engine/CollectionEngine.h"
#include "engine/ProgressText.h"
#include "store/DataManager.h"
#include "store/SQLiteTable.h"
#include "store/hismanager.h"
#include "support/WorkerThread.h"

namespace {

using namespace faults;

// A port of 127.0.0.1 where nothing listens (for now).
quint16 FreePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost)) return 0;
  return probe.serverPort();
}

// The engine of the program with the real house collector, storing into a real database.
struct TEngineOnSite {
  explicit TEngineOnSite(const QString& root) {
    clock.start();
    his->FOnLoadHis = [](std::unique_ptr<THisInfo>) {};
    engine.SetStore(his.get());
    engine.UseSites(THouseSite{root, QStringLiteral("127.0.0.1")}, TCarSite{});
    QObject::connect(&engine, &TCollectionEngine::ProgressChanged, [this](const TWalkProgress& p) {
      said.push_back({clock.elapsed(), p.fetchRetry, WalkProgressText(p)});
    });
    QObject::connect(&engine, &TCollectionEngine::WalkEnded, [this](TSiteKind, TTaskEnd h) {
      how = h;
      ended = true;
    });
    QObject::connect(&engine, &TCollectionEngine::EntryDropped,
                     [this](TSiteKind, std::int32_t hid) { dropped.push_back(hid); });
  }
  ~TEngineOnSite() { keeper.StopAndJoinAll(); }

  struct TSaid {
    qint64 ms;
    int retry;
    QString text;
  };
  QTemporaryDir dir;
  TThreadKeeper keeper;
  std::unique_ptr<TDataManager> dm = std::make_unique<TDataManager>(TDbPath{dir.filePath(QStringLiteral("vx.db"))});
  std::unique_ptr<THisManager> his = std::make_unique<THisManager>(dm.get());
  TCollectionEngine engine;
  QElapsedTimer clock;
  std::vector<TSaid> said;
  std::vector<std::int32_t> dropped;
  bool ended = false;
  TTaskEnd how = TTaskEnd::Finished;
};

class RetryLine : public ::testing::Test {
 protected:
  void SetUp() override { old = SetFetchBackoff({300, 600}); }
  void TearDown() override { SetFetchBackoff(old); }
  TFetchBackoff old;
};

// The site is down when the walk starts: the retry line comes within 2 s and counts the
// attempts; once the site serves, the line goes back to the walk's progress and the city
// is collected.
TEST_F(RetryLine, ComesAtOnceAndGoesWhenTheSiteAnswers) {
  const quint16 port = FreePort();
  ASSERT_NE(port, 0);
  const QString root = QStringLiteral("http://127.0.0.1:%1/").arg(port);
  TEngineOnSite on(root);
  const int hid = on.his->AddHis(QStringLiteral("北京-北京"), 1);
  on.clock.start();
  ASSERT_TRUE(on.engine.StartWalk(TSiteKind::House, hid, {TCityInfo{QStringLiteral("北京"), root + "city/1/"}}));
  ASSERT_TRUE(QTest::qWaitFor([&on] { return !on.said.empty() && on.said.back().retry >= 2; }, 10000));
  const auto first = std::find_if(on.said.begin(), on.said.end(), [](const auto& s) { return s.retry > 0; });
  ASSERT_NE(first, on.said.end());
  EXPECT_LT(first->ms, 2000) << "the first failure is said at once";
  EXPECT_EQ(first->retry, 1);
  EXPECT_EQ(first->text, QStringLiteral("连接失败，正在重试（第 1 次）…"));
  EXPECT_EQ(on.said.back().text, QStringLiteral("连接失败，正在重试（第 2 次）…"));

  // The site comes up on that port.
  TSite site({"--port", QString::number(port), "--cities", "1", "--listings", "3"});
  ASSERT_EQ(site.Url(), root);
  ASSERT_TRUE(QTest::qWaitFor([&on] { return on.ended; }, 60000));
  EXPECT_EQ(on.how, TTaskEnd::Finished);
  const auto lastRetry = std::find_if(on.said.rbegin(), on.said.rend(), [](const auto& s) { return s.retry > 0; });
  ASSERT_NE(lastRetry, on.said.rbegin()) << "progress follows the retries";
  const auto after = std::prev(lastRetry.base());  // the last retry line, as a forward iterator
  ASSERT_NE(std::next(after), on.said.end());
  EXPECT_EQ(std::next(after)->retry, 0);
  EXPECT_TRUE(std::next(after)->text.startsWith(QStringLiteral("第 1/1 个城市 [北京]")))
      << std::next(after)->text.toStdString();
  EXPECT_GT(on.engine.Counts().stored, 0);
  EXPECT_TRUE(on.dropped.empty());
}

// A walk that never reached the site, whether it ends as unreachable after the site-gone
// time or is stopped during its first retries, takes away the entry it made (an entry that
// was there before stays), and counts its city as not collected.
TEST_F(RetryLine, AWalkThatNeverReachedTheSiteTakesAwayTheEntryItMade) {
  const quint16 port = FreePort();
  ASSERT_NE(port, 0);
  const QString root = QStringLiteral("http://127.0.0.1:%1/").arg(port);
  struct TCase {
    const char* name;
    TWalkEntry entry;
    bool stop;  // stopped at the first retry, or left to give up on the site
  };
  for (const TCase& c :
       {TCase{"made, given up", TWalkEntry::MadeForTheWalk, false}, TCase{"kept, given up", TWalkEntry::Kept, false},
        TCase{"made, stopped", TWalkEntry::MadeForTheWalk, true}, TCase{"kept, stopped", TWalkEntry::Kept, true}}) {
    SCOPED_TRACE(c.name);
    TEngineOnSite on(root);
    on.engine.SetSiteGoneAfterMs(1200);
    on.engine.UseSites(THouseSite{root, QStringLiteral("127.0.0.1")}, TCarSite{});
    const int hid = on.his->AddHis(QStringLiteral("北京-北京"), 1);
    ASSERT_TRUE(on.engine.StartWalk(
        TSiteKind::House, hid,
        {TCityInfo{QStringLiteral("北京"), root + "city/1/"}, TCityInfo{QStringLiteral("上海"), root + "city/2/"}},
        TWalkStart::FirstCity, c.entry));
    if (c.stop) {
      ASSERT_TRUE(QTest::qWaitFor([&on] { return !on.said.empty() && on.said.back().retry >= 1; }, 10000));
      on.engine.StopWalk();
    }
    ASSERT_TRUE(QTest::qWaitFor([&on] { return on.ended; }, 20000));
    EXPECT_EQ(on.how, c.stop ? TTaskEnd::Stopped : TTaskEnd::Unreachable);
    const int entries = on.dm->GetTable(QStringLiteral("select count(*) from tbl_his"), {})->FieldAsString(0).toInt();
    if (c.entry == TWalkEntry::MadeForTheWalk) {
      EXPECT_EQ(on.dropped, std::vector<std::int32_t>{hid});
      EXPECT_EQ(entries, 0);
    } else {
      EXPECT_TRUE(on.dropped.empty());
      EXPECT_EQ(entries, 1);
    }
    const TWalkSummary summary = on.engine.Summary();
    EXPECT_EQ(summary.citiesReached, 0) << "a city the site never gave a page of was not collected";
    if (c.stop) {
      EXPECT_EQ(summary.citiesUnreachable, 0);
      EXPECT_EQ(summary.citiesNotReached, 2);
      EXPECT_TRUE(
          WalkSummaryText(summary).contains(QStringLiteral("；城市：已采集 0 个，无法连接 0 个，未采集 2 个；")))
          << WalkSummaryText(summary).toStdString();
    } else {
      EXPECT_EQ(summary.citiesUnreachable, 1);
      EXPECT_TRUE(WalkEndNoticeText(summary).startsWith(QStringLiteral("无法连接网站，采集已中断。")));
    }
  }
}

// A site that takes the connection and then says nothing is said as such within seconds,
// while the request still waits, not as a connection that failed once the request gives up.
TEST_F(RetryLine, ASiteThatSaysNothingIsSaidWithinSeconds) {
  QTcpServer silent;  // the system accepts connections for it; nobody ever answers them
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  const QString root = QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort());
  TEngineOnSite on(root);
  const int hid = on.his->AddHis(QStringLiteral("北京-北京"), 1);
  ASSERT_TRUE(on.engine.StartWalk(TSiteKind::House, hid, {TCityInfo{QStringLiteral("北京"), root + "city/1/"}}));
  const auto saidSilence = [&on] {
    return std::any_of(on.said.begin(), on.said.end(),
                       [](const auto& s) { return s.text == QStringLiteral("网站没有响应，正在等待…"); });
  };
  EXPECT_TRUE(QTest::qWaitFor(saidSilence, 10000)) << (on.said.empty() ? "" : on.said.back().text.toStdString());
  for (const auto& s : on.said) EXPECT_FALSE(s.text.startsWith(QStringLiteral("连接失败"))) << s.text.toStdString();
  on.engine.StopWalk();
  ASSERT_TRUE(QTest::qWaitFor([&on] { return on.ended; }, 5000));
}

}  // namespace

#include <gtest/gtest.h>

#include "engine/ProgressText.h"

namespace {

TEST(ProgressText, DurationsReadAsMinutesOrHours) {
  const struct {
    std::int64_t ms;
    const char* text;
  } cases[] = {{0, "0:00"},      {-5, "0:00"},         {59'400, "0:59"},
               {61'000, "1:01"}, {3'599'000, "59:59"}, {3'725'000, "1:02:05"}};
  for (const auto& c : cases) EXPECT_EQ(DurationText(c.ms), QString::fromUtf8(c.text)) << c.ms;
}

TEST(ProgressText, ProgressSaysCityPageCountsTimeLeftAndPause) {
  TWalkProgress p;
  p.cityIndex = 1;
  p.cityCount = 3;
  p.city = QStringLiteral("深圳");
  p.counts.stored = 5;
  p.counts.duplicates = 1;
  p.counts.skipped = 2;
  p.counts.failed = 1;
  p.counts.lost = 3;
  const QString counts = QStringLiteral("入库 5 条，重复 1 条，已采集过 2 条，失败 4 条");
  struct Case {
    int page;
    std::int64_t eta;
    bool paused;
    QString text;
  };
  const Case cases[] = {
      {0, -1, false, QStringLiteral("第 2/3 个城市 [深圳]；") + counts},
      {4, -1, false, QStringLiteral("第 2/3 个城市 [深圳]，列表第 4 页；") + counts},
      {4, 95'000, false,
       QStringLiteral("第 2/3 个城市 [深圳]，列表第 4 页；") + counts + QStringLiteral("；预计还需 1:35")},
      {4, 95'000, true,
       QStringLiteral("第 2/3 个城市 [深圳]，列表第 4 页；") + counts + QStringLiteral("；预计还需 1:35（已暂停）")},
  };
  for (const Case& c : cases) {
    p.listingPage = c.page;
    p.etaMs = c.eta;
    p.paused = c.paused;
    EXPECT_EQ(WalkProgressText(p), c.text);
  }
}

TEST(ProgressText, SummarySaysHowTheWalkEndedAndWhereDuplicatesAre) {
  TWalkSummary s;
  s.counts.stored = 33;
  s.counts.duplicates = 35;
  s.citiesReached = 1;
  s.elapsedMs = 65'000;
  struct Case {
    TTaskEnd how;
    int unreachable, notReached;
    QString text;
  };
  const QString counts = QStringLiteral("入库 33 条，重复 35 条，已采集过 0 条，失败 0 条");
  const Case cases[] = {
      {TTaskEnd::Finished, 0, 0,
       QStringLiteral("采集已结束（全部完成）：") + counts +
           QStringLiteral("；城市：已采集 1 个，无法连接 0 个；用时 1:05")},
      {TTaskEnd::Stopped, 0, 2,
       QStringLiteral("采集已结束（已被用户停止）：") + counts +
           QStringLiteral("；城市：已采集 1 个，无法连接 0 个，未采集 2 个；用时 1:05")},
      {TTaskEnd::Unreachable, 1, 1,
       QStringLiteral("采集已结束（无法连接网站，已中断）：") + counts +
           QStringLiteral("；城市：已采集 1 个，无法连接 1 个，未采集 1 个；用时 1:05")},
  };
  for (const Case& c : cases) {
    s.how = c.how;
    s.citiesUnreachable = c.unreachable;
    s.citiesNotReached = c.notReached;
    EXPECT_EQ(WalkSummaryText(s), c.text);
  }
  EXPECT_TRUE(DuplicateHoldersText(s).isEmpty());
  s.holders = {{QStringLiteral("广东-深圳"), 33}, {QString(), 2}};
  EXPECT_EQ(DuplicateHoldersText(s), QStringLiteral("33 条已存在于 广东-深圳，2 条已存在于 其他条目"));
  EXPECT_EQ(CityListFailureText(QStringLiteral("无法连接网站 http://x/")),
            QStringLiteral("无法获取城市列表：无法连接网站 http://x/"));
}

}  // namespace

/*
 * Checks the Chinese texts that report a walk through cities, and the time-left figures behind
 * them. The tests fill the structs by hand from tables of inputs and expected results, so no walk
 * is run and a changed word or punctuation mark in a text fails here. EstimateTimeLeftMs is tested
 * as plain arithmetic on a given average per city, while WalkTimeLeftMs gets the raw figures of a
 * walk and has to find the average and the pace itself. Both answer -1 when the time cannot be
 * told, which the progress text also takes as "no estimate".
 */
#include <gtest/gtest.h>

#include "engine/ProgressText.h"

namespace {

TEST(ProgressText, DurationsReadAsMinutesOrHours) {
  // Part seconds are cut, not rounded: 59'400 ms reads 0:59. From an hour on the minutes are
  // padded to two digits, so 3'725 s = 3'600 + 2 * 60 + 5 reads 1:02:05. A negative duration reads
  // as zero.
  const struct {
    std::int64_t ms;
    const char* text;
  } cases[] = {{0, "0:00"},      {-5, "0:00"},         {59'400, "0:59"},
               {61'000, "1:01"}, {3'599'000, "59:59"}, {3'725'000, "1:02:05"}};
  for (const auto& c : cases) EXPECT_EQ(DurationText(c.ms), QString::fromUtf8(c.text)) << c.ms;
}

TEST(ProgressText, ProgressSaysCityPageCountsTimeLeftAndPause) {
  TWalkProgress p;
  // Counted from 0 while the text counts from 1, so index 1 of 3 reads 第 2/3.
  p.cityIndex = 1;
  p.cityCount = 3;
  p.city = QStringLiteral("深圳");
  p.counts.stored = 5;
  p.counts.duplicates = 1;
  p.counts.skipped = 2;
  // The text gives failed and lost as one figure: 1 + 3 reads 失败 4 条.
  p.counts.failed = 1;
  p.counts.lost = 3;
  p.perMinute = 12;
  const QString counts = QStringLiteral("入库 5 条，重复 1 条，已采集过 2 条，失败 4 条");
  struct Case {
    int page;
    std::int64_t eta;
    bool paused;
    int retry;
    QString text;
    TSiteTrouble trouble = TSiteTrouble::None;
  };
  // Page 0 drops the page part from the text. Site trouble hides even a known estimate of 95'000
  // ms, and under NoAnswer a retry count of 0 reads as waiting, without a number.
  const Case cases[] = {
      // No estimate yet: the pace instead.
      {0, -1, false, 0, QStringLiteral("第 2/3 个城市 [深圳]；") + counts + QStringLiteral("；每分钟 12 条")},
      {4, -1, false, 0,
       QStringLiteral("第 2/3 个城市 [深圳]，列表第 4 页；") + counts + QStringLiteral("；每分钟 12 条")},
      {4, 95'000, false, 0,
       QStringLiteral("第 2/3 个城市 [深圳]，列表第 4 页；") + counts + QStringLiteral("；预计还需 1:35")},
      {4, 95'000, true, 0,
       QStringLiteral("第 2/3 个城市 [深圳]，列表第 4 页；") + counts + QStringLiteral("；预计还需 1:35（已暂停）")},
      // While the site does not answer, that alone, with why.
      {4, 95'000, false, 1, QStringLiteral("连接失败，正在重试（第 1 次）…"), TSiteTrouble::NotReached},
      {4, -1, false, 3, QStringLiteral("连接失败，正在重试（第 3 次）…"), TSiteTrouble::NotReached},
      {4, -1, false, 0, QStringLiteral("网站没有响应，正在等待…"), TSiteTrouble::NoAnswer},
      {4, -1, false, 2, QStringLiteral("网站没有响应，正在重试（第 2 次）…"), TSiteTrouble::NoAnswer},
      {4, -1, false, 4, QStringLiteral("网站出错，正在重试（第 4 次）…"), TSiteTrouble::SiteError},
  };
  // One p serves all the cases, so each field that varies is set in every round; otherwise a row
  // would inherit the value of the row before.
  for (const Case& c : cases) {
    p.listingPage = c.page;
    p.etaMs = c.eta;
    p.paused = c.paused;
    p.fetchRetry = c.retry;
    p.siteTrouble = c.trouble;
    EXPECT_EQ(WalkProgressText(p), c.text);
  }
}

// The time left follows the requests the current city has taken; past the average (or
// before any city has ended) it cannot be told.
TEST(ProgressText, TheTimeLeftFollowsTheCurrentCity) {
  // The result is (perCity - current + perCity * after) * 500: for 40, 10, 1 that is 30 + 40 = 70
  // requests. At 40 of 40 the city has used up its average without having ended, so the answer is
  // -1 and not 0.
  const struct {
    double perCity;
    std::int64_t current;
    int after;
    std::int64_t ms;
  } cases[] = {
      {40, 0, 1, 80 * 500}, {40, 10, 1, 70 * 500}, {40, 30, 1, 50 * 500}, {40, 30, 0, 10 * 500},
      {40, 39, 0, 1 * 500}, {40, 40, 0, -1},       {40, 55, 2, -1},       {0, 0, 3, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EstimateTimeLeftMs(c.perCity, c.current, c.after, 500), c.ms)
        << c.perCity << " " << c.current << " " << c.after;
}

// The time left of a walk as it is worked out from its figures: from the cities ended so
// far; before any, from the listings a city holds as the store knows them (so a walk of one
// city has one too); and right after a resume, whose first city passed over the listings
// its walk before had fetched (with 25 s to go, it said 0:03).
TEST(ProgressText, TheTimeLeftOfAWalk) {
  struct Case {
    const char* name;
    TTimeLeftFigures f;
    std::int64_t ms;
  };
  // Nearly all the arguments are plain numbers, so two swapped ones still compile; the rows below
  // must keep this order.
  const auto figures = [](std::vector<std::int64_t> ended, double hint, std::int64_t requests, std::int64_t skipped,
                          bool resumed, int after, std::int64_t elapsed, std::int64_t done, std::int64_t skippedDone,
                          std::int64_t resumedSkipped) {
    TTimeLeftFigures f;
    f.endedCities = std::move(ended);
    f.cityHint = hint;
    f.currentRequests = requests;
    f.currentSkipped = skipped;
    f.currentResumed = resumed;
    f.citiesAfter = after;
    f.elapsedMs = elapsed;
    f.requestsDone = done;
    f.skippedDone = skippedDone;
    f.resumedSkipped = resumedSkipped;
    // The pace in ms per request where the walk has no usable pace of its own, as at the start of
    // a city.
    f.intervalMs = 500;
    return f;
  };
  // Passed-over listings count both as work done and in the pace. With the listings known, 40 - 2
  // - 28 = 10 are left at 3'000 / 30 = 100 ms. In a resumed first city, 8 are left at 2'000 / 32 =
  // 62 ms (62.5, cut), but the 80 of the later cities are reckoned at 500 each. Once that city has
  // ended, its 38 passed-over listings must not quicken the pace to 4'000 / 45 = 88 ms.
  const Case cases[] = {
      {"nothing known", figures({}, 0, 5, 0, false, 0, 3'000, 5, 0, 0), -1},
      {"one city, at its start", figures({}, 40, 0, 0, false, 0, 0, 0, 0, 0), 40 * 500},
      {"one city, a quarter in", figures({}, 40, 10, 0, false, 0, 6'000, 10, 0, 0), 30 * 600},
      {"one city again, its listings known", figures({}, 40, 2, 28, false, 0, 3'000, 2, 28, 0), 10 * 100},
      {"one city, past what it held", figures({}, 40, 45, 0, false, 0, 30'000, 45, 0, 0), -1},
      {"three cities, in the first", figures({}, 40, 10, 0, false, 2, 5'000, 10, 0, 0), (30 + 80) * 500},
      {"a city ended", figures({40}, 0, 10, 0, false, 1, 25'000, 50, 0, 0), (30 + 40) * 500},
      {"a resumed walk, its first city ended", figures({2 + 38}, 0, 5, 0, false, 1, 4'000, 7, 38, 38),
       (40 - 5 + 40) * 500},
      {"a resumed walk, in its first city", figures({}, 40, 2, 30, true, 2, 2'000, 2, 30, 30), 8 * 62 + 80 * 500},
  };
  for (const Case& c : cases) EXPECT_EQ(WalkTimeLeftMs(c.f), c.ms) << c.name;
}

// The end of a walk the user must act upon says what happened and what to do.
TEST(ProgressText, TheEndNoticeSaysWhatHappenedAndWhatToDo) {
  TWalkSummary s;
  struct Case {
    TTaskEnd how;
    int refused;
    QString start;  // empty: no notice
  };
  // Refused records call for a notice even when the user stopped the walk; without them, a
  // finished or stopped walk gives none.
  const Case cases[] = {
      {TTaskEnd::Finished, 0, {}},
      {TTaskEnd::Stopped, 0, {}},
      {TTaskEnd::Unreachable, 0, QStringLiteral("无法连接网站，采集已中断。请检查网络连接和设置中的网站地址")},
      {TTaskEnd::Finished, 3, QStringLiteral("有 3 条记录无法保存到数据库，采集未全部完成。请检查磁盘空间")},
      {TTaskEnd::Stopped, 2, QStringLiteral("有 2 条记录无法保存到数据库")},
  };
  for (const Case& c : cases) {
    s.how = c.how;
    s.counts.failed = c.refused;
    const QString notice = WalkEndNoticeText(s);
    // The empty start needs its own branch: any non-null text starts with an empty string, so an
    // unwanted notice would pass the second check.
    if (c.start.isEmpty())
      EXPECT_TRUE(notice.isEmpty()) << notice.toStdString();
    else
      EXPECT_TRUE(notice.startsWith(c.start)) << notice.toStdString();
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
  // The 未采集 part appears only when its count is above 0, while 无法连接 is given even at 0.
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
  // Asked before the holders are filled in: the 35 duplicates alone give no text.
  EXPECT_TRUE(DuplicateHoldersText(s).isEmpty());
  // 33 + 2 make up the 35 duplicates. The holder without a name must read as 其他条目, not leave a
  // gap.
  s.holders = {{QStringLiteral("广东-深圳"), 33}, {QString(), 2}};
  EXPECT_EQ(DuplicateHoldersText(s), QStringLiteral("33 条已存在于 广东-深圳，2 条已存在于 其他条目"));
  EXPECT_EQ(CityListFailureText(QStringLiteral("无法连接网站 http://x/")),
            QStringLiteral("无法获取城市列表：无法连接网站 http://x/"));
}

}  // namespace

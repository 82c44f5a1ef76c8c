#pragma once

#include <QString>

#include <cstdint>

#include "engine/CollectionEngine.h"

// The words of a walk's progress and summary, the same for the window and the command
// line, so a figure is never told two ways.

// "入库 3 条，重复 1 条，已采集过 0 条，失败 2 条"
QString WalkCountsText(const TWalkCounts& counts);
// "1:05" or "1:02:05"
QString DurationText(std::int64_t ms);
// A page of the site has not come and is asked again: "连接失败，正在重试（第 2 次）…",
// "网站没有响应，正在重试（第 1 次）…" (before the first attempt gives up, "网站没有响应，正在
// 等待…"), "网站出错，正在重试（第 3 次）…". Empty for TSiteTrouble::None.
QString SiteTroubleText(TSiteTrouble trouble, int attempt);
// During a walk: the city (k of n), the listing page, the counts and the time left (or,
// while it cannot be told, the records a minute); while the site does not answer, the
// retry alone.
QString WalkProgressText(const TWalkProgress& progress);
// The notification area's tooltip during a walk: "正在采集 广州 第 2/3 个城市，入库 30 条",
// with "（已暂停）" while paused.
QString TrayWalkText(const TWalkProgress& progress);
// After a walk: how it ended, the counts, the cities reached and unreachable, the time.
QString WalkSummaryText(const TWalkSummary& summary);
// Sellers not stored again and the entries holding them: "33 条已存在于 广东-深圳"; empty
// when there were none.
QString DuplicateHoldersText(const TWalkSummary& summary);
// The notice when the site's city list could not be read.
QString CityListFailureText(const QString& why);
// After a walk that the user must act upon (the site could not be reached, the database
// refused records): what happened and what to do. Empty when there is nothing to do.
QString WalkEndNoticeText(const TWalkSummary& summary);

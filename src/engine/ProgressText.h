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
// During a walk: the city (k of n), the listing page, the counts and the time left.
QString WalkProgressText(const TWalkProgress& progress);
// After a walk: how it ended, the counts, the cities reached and unreachable, the time.
QString WalkSummaryText(const TWalkSummary& summary);
// Sellers not stored again and the entries holding them: "33 条已存在于 广东-深圳"; empty
// when there were none.
QString DuplicateHoldersText(const TWalkSummary& summary);
// The notice when the site's city list could not be read.
QString CityListFailureText(const QString& why);

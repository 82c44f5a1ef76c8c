#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <variant>

#include "records/CarInfo.h"
#include "records/HourseInfo.h"
#include "records/Kinds.h"

// One collected record on its way from a detail fetcher to the store, with the history
// entry of the task that collected it. It crosses threads as a value; the store fills in
// the stored row's ID in its copy.
struct TCollectedRecord {
  std::int32_t areaid = 0;
  std::variant<TCarInfo, THourseInfo> value;
  // The listing's detail address: the store remembers it, so the next run skips it.
  // Empty when not known (then nothing is remembered).
  QString url;
  // The collection task that found the listing (0: none), so a record that arrives after
  // its city ended still counts for that city.
  std::uint32_t task = 0;
  // Keep: the record is stored. NothingToKeep: only the listing's address is remembered.
  TListingVerdict verdict = TListingVerdict::Keep;

  TSiteKind Kind() const { return std::holds_alternative<TCarInfo>(value) ? TSiteKind::Car : TSiteKind::House; }
};

// The longest text a record field keeps. A page whose end marker is missing would put the
// rest of the page into a field; the cut keeps such a page from bloating the database,
// the list and the exports.
inline constexpr qsizetype kRecordFieldMax = 1000;

// Cuts every text field of the record to kRecordFieldMax characters.
void CapRecordFields(TCollectedRecord& record);

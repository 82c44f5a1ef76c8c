#pragma once

#include <cstdint>
#include <optional>

// The two sites the program collects from. The numbers are the ones stored in the
// database (tbl_his.gettype) and read from the command line's and the screens' settings.
enum class TSiteKind : std::uint8_t {
  Car = 0,    // the used-car classified-ads site
  House = 1,  // the property site
};

// What a collection task does.
enum class TTaskOperation : std::uint8_t {
  CityList = 0,  // read the site's city list into its city table
  Collect = 1,   // walk one city's listing pages and collect its sellers
};

// What a listing's detail page, read whole, says about the listing.
enum class TListingVerdict : std::uint8_t {
  Keep,           // a private seller's contact: its record is stored
  NothingToKeep,  // the listing's own page without a contact to keep (no title, no number, a
                  // service line): remembered, so the next run does not fetch it again
  NotTheListing,  // neither a title nor a number: an error or block page; tried again next run
};

// The kind stored as a number (database, settings), when it names one.
inline std::optional<TSiteKind> SiteKindFromNumber(int n) {
  if (n == static_cast<int>(TSiteKind::Car)) return TSiteKind::Car;
  if (n == static_cast<int>(TSiteKind::House)) return TSiteKind::House;
  return std::nullopt;
}

inline std::uint8_t SiteKindNumber(TSiteKind kind) { return static_cast<std::uint8_t>(kind); }

#pragma once

#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

#include "records/Kinds.h"

class TDataManager;

// Where an interrupted walk over a search's cities stopped.
struct TInterruptedWalk {
  QString city;     // the city the walk was in when it stopped
  QString savedAt;  // when that was written, as SQLite's datetime('now') gives it
};

// What the program remembers between collections, beside the records themselves: the
// address of every listing whose record was stored or found to be stored already
// (tbl_seen), and where an unfinished walk over several cities stopped (tbl_walk). Both
// tables are created when missing; the history and record tables are not touched, so an
// older database opens and an older build still reads the file. Window thread only.
class TCollectionMemory {
 public:
  // Creates the tables when they are missing.
  explicit TCollectionMemory(TDataManager* data);

  // ---- listings already collected

  // The addresses of the listings remembered for the kind whose record is still stored
  // (for a duplicate: whose search still exists). Empty when the read fails.
  QSet<QString> SeenUrls(TSiteKind kind) const;
  // The same, of the addresses that start with prefix (empty: any), the newest ones only
  // (0: all); at most a scan of the table, however many listings are remembered.
  QSet<QString> SeenUrlsBelow(TSiteKind kind, const QString& prefix, int newest) const;
  // Remembers a listing with the entry and row of its record (id 0: a duplicate, whose
  // seller is stored under another listing, or a page with nothing to keep). A stored record replaces what was
  // remembered of the address; a duplicate does not. False when the write failed.
  bool MarkSeen(TSiteKind kind, const QString& url, std::int32_t hid, int id);
  // The address of the listing whose record is row id under entry hid (the newest one
  // remembered); empty when none is known or the read fails.
  QString ListingUrl(TSiteKind kind, std::int32_t hid, int id) const;

  // ---- how many listings a city has, as far as the store can tell

  // The records entry hid holds when it is a single city's and has some (an earlier walk
  // of the same city); else the average a single city's entry of the kind holds; 0 when
  // nothing is known. A rough size of one city, for the time a walk has left.
  double CityRecordsHint(TSiteKind kind, std::int32_t hid) const;

  // ---- an unfinished walk over the cities of one search (entry hid)

  std::optional<TInterruptedWalk> Interrupted(TSiteKind kind, std::int32_t hid) const;
  // The walk of the entry is in city (replaces what was saved).
  bool SaveWalk(TSiteKind kind, std::int32_t hid, const QString& city);
  // The walk ran to its end, or a new walk starts from its first city.
  bool ClearWalk(TSiteKind kind, std::int32_t hid);

 private:
  TDataManager* m_data;  // not owned
};

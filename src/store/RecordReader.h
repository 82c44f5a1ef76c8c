#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "records/Kinds.h"
#include "records/RecordFields.h"
#include "store/RecordIndex.h"

class TDataManager;

// A record as the list reads it: its ID, its entry and its fields.
struct TStoredRecord {
  int id = 0;
  int hid = 0;
  TRecordValue value;
};

// What the user noted about a record: whether the seller was called, and a short note.
struct TRecordMark {
  bool contacted = false;
  QString note;
  bool Empty() const { return !contacted && note.isEmpty(); }
};

// Which records the list shows by their mark.
enum class TMarkFilter : std::uint8_t { All, NotContacted, Contacted };

// The reads the record list, the exports and qorv-cli make of one kind's records, and
// the marks. Reads throw TDataError; writes return false (TDataManager::LastError()).
class TRecordReader {
 public:
  static constexpr int kNoteMax = 200;  // characters a note keeps

  TRecordReader(TDataManager* data, TSiteKind kind);

  TSiteKind Kind() const { return m_kind; }
  // The records of entry hid (0: of every entry of the kind), as the spans count them.
  qint64 Count(int hid) const;
  TEntrySpan Span(int hid) const;
  // Up to n record IDs of entry hid (0: any entry) above after, ascending; or below
  // before, descending.
  std::vector<int> IdsAfter(int hid, int after, int n) const;
  std::vector<int> IdsBefore(int hid, int before, int n) const;
  // The records of these IDs (those that are still stored), by ID.
  std::unordered_map<int, TStoredRecord> Records(const std::vector<int>& ids) const;
  // The same records handed to onRecord one at a time, by ascending ID: the record is
  // valid only during the call.
  void EachRecord(const std::vector<int>& ids, const std::function<void(const TStoredRecord&)>& onRecord) const;
  // Every record ID of entry hid (0: every entry), ascending.
  std::vector<int> AllIds(int hid) const;
  // ids ordered by the field (a position in RecordFields) with its TFieldOrder, ties by ID.
  // A raised *stop ends the work early with an empty result.
  std::vector<int> SortedBy(std::vector<int> ids, int field, bool descending,
                            const std::atomic<bool>* stop = nullptr) const;
  // Every record of entry hid (0: every entry) ordered the same way, the field read in
  // one pass over the entry instead of by ID.
  std::vector<int> SortedEntry(int hid, int field, bool descending, const std::atomic<bool>* stop = nullptr) const;

  // The marks of these IDs; records without a mark are left out.
  std::unordered_map<int, TRecordMark> Marks(const std::vector<int>& ids) const;
  // The IDs of entry hid (0: every entry) marked as called, ascending.
  std::vector<int> ContactedIds(int hid) const;
  // Keeps a record's mark (an empty mark removes it); the note is cut to kNoteMax.
  bool SetMark(int id, const TRecordMark& mark);

  // The area names of the kind's entries, by entry ID.
  std::unordered_map<int, QString> AreaNames() const;
  // The records another entry holds whose sellers a search of entry hid met (they were not
  // stored again), ascending; those since deleted are left out.
  std::vector<int> HeldElsewhere(int hid) const;
  // Entry hid no longer lists these records (the records stay where they are stored).
  bool ForgetHeldElsewhere(int hid, const std::vector<int>& ids);

 private:
  QString Table() const;
  QString EntryCondition(int hid) const;  // "hid=?" or the kind's entries

  TDataManager* m_data;  // not owned
  TSiteKind m_kind;
};

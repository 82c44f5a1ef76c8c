#pragma once

#include <QDate>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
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

// Where the user stands with a seller. The numbers are those the mark tables store.
enum class TLeadState : std::uint8_t {
  NotContacted = 0,
  Contacted = 1,
  Interested = 2,
  NotInterested = 3,
  BadNumber = 4
};
inline constexpr TLeadState kLeadStates[] = {TLeadState::NotContacted, TLeadState::Contacted, TLeadState::Interested,
                                             TLeadState::NotInterested, TLeadState::BadNumber};
// "未联系", "已联系", "有意向", "无意向", "号码无效".
QString LeadStateText(TLeadState state);
// The state of such a text; none for any other.
std::optional<TLeadState> LeadStateOfText(const QString& text);

// What the user noted about a record: where they stand with the seller, when to call
// next, and a short note.
struct TRecordMark {
  TLeadState state = TLeadState::NotContacted;
  QDate nextContact;  // null: none
  QString note;
  bool Contacted() const { return state != TLeadState::NotContacted; }
  bool Empty() const { return state == TLeadState::NotContacted && nextContact.isNull() && note.isEmpty(); }
  bool operator==(const TRecordMark&) const = default;
};

// Which records the list shows by their mark: all, those of one state, or those due for a
// call (next contact on the given day or earlier, in the order of that date).
enum class TMarkFilter : std::uint8_t { All, NotContacted, Contacted, Interested, NotInterested, BadNumber, DueToday };
// The state a filter keeps; none for All and DueToday.
std::optional<TLeadState> FilterState(TMarkFilter filter);
// "全部", a state's text, "今日待联系".
QString MarkFilterText(TMarkFilter filter);
// The filter of such a text (qorv-cli's --state); none for any other.
std::optional<TMarkFilter> MarkFilterOfText(const QString& text);
inline constexpr TMarkFilter kMarkFilters[] = {
    TMarkFilter::All,           TMarkFilter::NotContacted, TMarkFilter::Contacted, TMarkFilter::Interested,
    TMarkFilter::NotInterested, TMarkFilter::BadNumber,    TMarkFilter::DueToday};

// A number carried by this many stored listings or more is taken for an agent's, unless
// the settings say otherwise.
inline constexpr int kDefaultAgentListings = 3;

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
  // The marks of every record of entry hid (0: every entry) that has one.
  std::unordered_map<int, TRecordMark> EntryMarks(int hid) const;
  // The IDs of entry hid (0: every entry) in any state but 未联系, ascending.
  std::vector<int> ContactedIds(int hid) const;
  // The IDs of entry hid (0: every entry) in this state (not 未联系), ascending.
  std::vector<int> StateIds(int hid, TLeadState state) const;
  // The IDs of entry hid (0: every entry) whose next contact is on day or before, by that
  // date, then by ID.
  std::vector<int> DueIds(int hid, const QDate& day) const;
  // ids (ascending) narrowed to filter; DueToday (due on today or before) orders them by
  // their next contact.
  std::vector<int> Filtered(std::vector<int> ids, int hid, TMarkFilter filter, const QDate& today) const;
  // Keeps a record's mark (an empty mark removes it); the note is cut to kNoteMax.
  bool SetMark(int id, const TRecordMark& mark);

  // The area names of the kind's entries, by entry ID.
  std::unordered_map<int, QString> AreaNames() const;
  // The records another entry holds whose sellers a search of entry hid met (they were not
  // stored again), ascending; those since deleted are left out.
  std::vector<int> HeldElsewhere(int hid) const;
  // Entry hid no longer lists these records (the records stay where they are stored).
  bool ForgetHeldElsewhere(int hid, const std::vector<int>& ids);
  // How many stored listings of the kind (any entry) carry the number of each of these
  // records (TRecordIndex::NumberKey); a record without a number is left out.
  std::unordered_map<int, int> Listings(const std::vector<int>& ids) const;
  // The IDs of entry hid (0: every entry) whose number is carried by threshold or more
  // stored listings of the kind: suspected agents. Ascending.
  std::vector<int> AgentIds(int hid, int threshold) const;

 private:
  QString Table() const;
  QString EntryCondition(int hid) const;  // "hid=?" or the kind's entries

  TDataManager* m_data;  // not owned
  TSiteKind m_kind;
};

#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "export/RecordColumns.h"
#include "records/Kinds.h"
#include "store/RecordReader.h"

class TDataManager;
class TRecordIndex;

// The record list as a model over the store: it asks the database for the rows the view
// shows, a page at a time, instead of holding the records. Column 0 is the running
// number, then the chosen fields (RecordFields), then the chosen lead columns
// (TLeadColumn): "状态" (edited as the state's index, 0 未联系 ... 4 号码无效), "下次联系"
// (edited as a QDate; a null date clears it), "备注" (editable) and "疑似中介". Every row
// carries its record's ID (Qt::UserRole).
//
// The view of every entry (or of one province's entries) adds the column "地区" after them:
// the entry a record is stored under. A seller whom a search met but who was stored before
// under another entry is listed in the search's entry too, ahead of its own records, the
// "地区" column saying where it is stored ("已存在于 广东-深圳").
//
// The plain view of one entry (no find text, every mark, in ID order) knows its row count
// from the entry's span and reads IDs from either end as the view needs them, so opening
// an entry of a million records reads a page, and so does a jump to its last row. A find
// text, a mark filter or a sort makes the view's IDs up front.
//
// A sort of more than kSortAtOnce rows is worked out on a thread of its own, through its
// own connection to the database: meanwhile the rows keep their order and stay usable
// (Sorting() is true), and the new order replaces them when it is ready. A find text in
// an entry of more than kSortAtOnce records is looked up the same way (Finding()). A newer
// sort, find text or filter makes an order still being worked out useless, and it is
// dropped.
class TRecordModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // Rows sorted at once on the caller's thread; a larger view is sorted in the background.
  static constexpr int kSortAtOnce = 20000;

  TRecordModel(TSiteKind kind, TDataManager* data, TRecordIndex* index, QObject* parent = nullptr);
  ~TRecordModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  // What the list shows: the records of entry hid (0: none), or of every entry of the
  // kind; those holding text (empty: all) and of the mark filter.
  void ShowEntry(int hid);
  void SetAllEntries(bool all);
  void SetFindText(const QString& text);
  void SetMarkFilter(TMarkFilter filter);
  // With every entry shown: only those of a province (the area names "省-…"); empty: all.
  void SetProvince(const QString& province);
  const QString& Province() const { return m_province; }
  // The provinces of the kind's entries, in the order their first entry was made.
  QStringList Provinces() const;
  // Leaves out the suspected agents: records whose number agentListings or more stored
  // listings carry.
  void SetOwnersOnly(bool ownersOnly);
  void SetAgentListings(int listings);
  int AgentListings() const { return m_agentListings; }
  // The day 今日待联系 counts from (today unless set, for tests).
  void SetToday(const QDate& day) { m_today = day; }
  // The fields shown after the running number (positions in RecordFields).
  void SetFields(std::vector<int> fields);
  const std::vector<int>& Fields() const { return m_fields; }
  // The lead columns shown after the fields, in kLeadColumns' order.
  void SetLeadColumns(std::vector<TLeadColumn> columns);
  const std::vector<TLeadColumn>& LeadColumns() const { return m_leads; }
  int Entry() const { return m_hid; }
  bool AllEntries() const { return m_all; }

  // Reads the rows anew (after deletes, or when the database changed). A read that
  // fails leaves the list empty and says why in LastError().
  void Reload();
  const QString& LastError() const { return m_error; }
  // A record just stored: shown at the end when the view holds it.
  void Collected(int hid, int id, const TRecordValue& record);
  // A seller met by a search of entry hid is stored as record id under another entry:
  // listed with the entry's records held elsewhere when the view shows entry hid.
  void HeldElsewhere(int hid, int id);
  // Whether a row is a record held elsewhere (deleting it from the list leaves the record).
  bool IsHeldElsewhere(int row) const;
  // Rows of the view without its find text and mark filter (the records of the entry, the
  // province or the kind, and those held elsewhere).
  qint64 UnfilteredRows() const { return m_unfiltered; }

  // Rows of the view (the same as rowCount).
  int TotalRows() const { return rowCount(); }
  int RecordID(int row) const;
  // The text of a cell as the view shows it.
  QString Cell(int row, int column) const;
  // The column of a lead column, or -1 when it is not shown.
  int LeadColumnIndex(TLeadColumn column) const;
  int StateColumn() const { return LeadColumnIndex(TLeadColumn::State); }
  int NextContactColumn() const { return LeadColumnIndex(TLeadColumn::NextContact); }
  int NoteColumn() const { return LeadColumnIndex(TLeadColumn::Note); }
  int AgentColumn() const { return LeadColumnIndex(TLeadColumn::Agent); }
  // The column "地区" (after the fields and the lead columns), or -1 while the view has none.
  int AreaColumn() const { return m_areaShown ? 1 + static_cast<int>(m_fields.size() + m_leads.size()) : -1; }
  // The field a column shows, or -1 (the running number, the lead columns and 地区).
  int FieldOfColumn(int column) const;
  // The lead column a column shows, or none.
  std::optional<TLeadColumn> LeadOfColumn(int column) const;
  // The mark of row's record, and whether its number is a suspected agent's.
  TRecordMark Mark(int row) const { return MarkAt(row); }
  bool Agent(int row) const;
  // Keeps the mark of row's record.
  bool SetMark(int row, const TRecordMark& mark);
  TRecordReader& Reader() { return m_reader; }

  // Kept for callers that still flush: the model never holds rows back.
  void Flush() {}

  // A sort (or a find) is being worked out in the background; the rows show the former
  // order (and records).
  bool Sorting() const { return m_pendingSort != nullptr; }
  bool Finding() const;

 signals:
  // A background sort started (true) or its order is shown or given up (false).
  void SortingChanged(bool sorting);

 private:
  class TOrderThread;
  struct TPendingSort;
  bool PlainView() const;
  // Whether the view holds every record of its entry (or of all entries) that holds the
  // find text: no mark filter, province or records held elsewhere narrow or widen it.
  bool WholeScopeView() const;
  QDate Today() const { return m_today.isValid() ? m_today : QDate::currentDate(); }
  // Starts working out the order of ids (empty with wholeScope: every record of the
  // view's entry or entries) by field; the view shows it once ready.
  // find: look up the records holding this text first (ids unused).
  void SortInBackground(std::vector<int> ids, bool wholeScope, int field, bool descending, const QString& find = {});
  // The view's entry or entries hold more records than are sorted at once.
  bool LargeScope() const;
  void SortReady(std::uint64_t serial, std::vector<int> ids, bool read);
  // Drops an order being worked out (the view it was for is gone).
  void DropPendingSort();
  // The ID of row r, reading more IDs from the nearer end when needed.
  int IdAt(int row) const;
  // Reads the records and marks of the page holding row.
  void Fetch(int row) const;
  const TStoredRecord* RecordAt(int row) const;
  TRecordMark MarkAt(int row) const;
  // Rows ahead of the plain view's own: the records held elsewhere.
  int Lead() const { return PlainView() ? static_cast<int>(m_elsewhere.size()) : 0; }
  // The entries the view shows when one province is chosen.
  std::vector<int> ProvinceEntries() const;
  QString AreaName(int hid) const;
  QString AreaText(int row) const;

  TSiteKind m_kind;
  TRecordIndex* m_index;
  mutable TRecordReader m_reader;
  std::vector<int> m_fields;
  int m_hid = 0;
  bool m_all = false;
  QString m_text;
  TMarkFilter m_filter = TMarkFilter::All;
  QString m_province;
  bool m_ownersOnly = false;
  int m_agentListings = kDefaultAgentListings;
  QDate m_today;
  std::vector<TLeadColumn> m_leads{std::begin(kLeadColumns), std::end(kLeadColumns)};
  int m_sortField = -1;  // -1: by ID; the order asked for, shown or being worked out
  bool m_descending = false;
  bool m_keptPlain = false;  // the plain view stays while its order is worked out

  int m_rows = 0;
  qint64 m_unfiltered = 0;
  bool m_areaShown = false;
  // The entry's records held elsewhere, in the order met; in the plain view, rows 0.. .
  std::vector<int> m_elsewhere;
  std::unordered_set<int> m_elsewhereSet;
  mutable std::unordered_map<int, QString> m_areaNames;
  QString m_error;
  // Plain view: IDs of the first rows (ascending) and of the last rows (m_tail[0] is the
  // last row). Any other view: every ID in m_head.
  mutable std::vector<int> m_head;
  mutable std::deque<int> m_tail;
  mutable std::unordered_map<int, TStoredRecord> m_records;
  mutable std::unordered_map<int, TRecordMark> m_marks;

  TDataManager* m_data;  // not owned
  std::uint64_t m_sortSerial = 0;
  std::unique_ptr<TPendingSort> m_pendingSort;
  // Threads of orders still being worked out or dropped; joined when they go.
  std::vector<std::unique_ptr<TOrderThread>> m_sorters;
  mutable std::unordered_map<int, int> m_listings;  // listings carrying the record's number
};

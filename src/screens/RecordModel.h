#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <unordered_map>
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
// The plain view of one entry (no find text, every mark, in ID order) knows its row count
// from the entry's span and reads IDs from either end as the view needs them, so opening
// an entry of a million records reads a page, and so does a jump to its last row. A find
// text, a mark filter or a sort makes the view's IDs up front.
class TRecordModel : public QAbstractTableModel {
  Q_OBJECT
 public:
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
  // The field a column shows, or -1 (the running number and the lead columns).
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

 private:
  bool PlainView() const;
  // The ID of row r, reading more IDs from the nearer end when needed.
  int IdAt(int row) const;
  // Reads the records and marks of the page holding row.
  void Fetch(int row) const;
  const TStoredRecord* RecordAt(int row) const;
  TRecordMark MarkAt(int row) const;

  TSiteKind m_kind;
  TRecordIndex* m_index;
  mutable TRecordReader m_reader;
  std::vector<int> m_fields;
  int m_hid = 0;
  bool m_all = false;
  QString m_text;
  TMarkFilter m_filter = TMarkFilter::All;
  bool m_ownersOnly = false;
  int m_agentListings = kDefaultAgentListings;
  QDate m_today;
  std::vector<TLeadColumn> m_leads{std::begin(kLeadColumns), std::end(kLeadColumns)};
  int m_sortField = -1;  // -1: by ID
  bool m_descending = false;

  int m_rows = 0;
  QString m_error;
  // Plain view: IDs of the first rows (ascending) and of the last rows (m_tail[0] is the
  // last row). Any other view: every ID in m_head.
  mutable std::vector<int> m_head;
  mutable std::deque<int> m_tail;
  mutable std::unordered_map<int, TStoredRecord> m_records;
  mutable std::unordered_map<int, TRecordMark> m_marks;
  mutable std::unordered_map<int, int> m_listings;  // listings carrying the record's number
};

#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

// The rows of a record list: column 0 is the running number, the others the record's
// texts; every row carries its record's ID (Qt::UserRole).
//
// While a batch is open (a reload of many rows), appended rows are kept back and shown
// in one insertion when the batch closes or Flush is called, so a reload of 100,000
// rows costs the view one update instead of 100,000. Each record is held once, compactly
// (see TRow); an export reads the cells from here. Code that reads or changes rows
// calls Flush first; views only ever see rows they were told about.
class TRecordModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TRecordModel(QStringList columns, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // cells: the texts of every column, the running number first.
  void Append(int id, const QStringList& cells);
  // The same with the running number apart from the other texts.
  void Append(int id, const QString& number, const QStringList& rest);
  // Rows appended but not yet shown.
  int PendingRows() const { return TotalRows() - m_shown; }
  // Every row, shown or kept back.
  int TotalRows() const { return static_cast<int>(m_rows.size()); }
  int RecordID(int row) const { return m_rows[static_cast<std::size_t>(row)].id; }
  QString Cell(int row, int column) const;

  void BeginBatch() { ++m_batch; }
  // Closes one batch; the kept-back rows are shown when the last one closes.
  void EndBatch();
  // Forgets every open batch and shows what was kept back.
  void ResetBatch();
  bool InBatch() const { return m_batch > 0; }
  // Shows the rows kept back so far.
  void Flush();

  void Clear();
  // Removes the given rows (each at most once, any order).
  void RemoveRows(std::vector<int> rows);

 private:
  // One record, once: its cells packed into one string, each cell preceded by its
  // length (one unit below 0x8000, else two), so a row costs one allocation instead of
  // a list and a string per cell.
  struct TRow {
    int id = 0;
    QString packed;
  };
  static QString Pack(const QString* first, const QStringList& cells);
  QStringList m_columns;
  std::vector<TRow> m_rows;
  int m_shown = 0;  // rows the views know about: the first m_shown of m_rows
  int m_batch = 0;
};

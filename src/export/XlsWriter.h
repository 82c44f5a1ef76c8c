#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <variant>
#include <vector>

// A small writer of Excel 97-2003 workbooks (BIFF8 inside a compound file) with one or
// more worksheets of text and number cells. Linux has no Excel to drive, and no maintained
// C/C++ BIFF8 writer is packaged, so the export writes the format itself.

// One cell: blank, text (kept in the shared string table) or a number.
using TXlsCell = std::variant<std::monostate, QString, double>;

class TXlsWriter {
 public:
  static constexpr int kMaxRows = 65536;
  static constexpr int kMaxCols = 256;
  static constexpr int kMaxTextLength = 32767;  // characters in one cell

  // The first sheet's name (see AddSheet).
  explicit TXlsWriter(QString sheetName = QStringLiteral("Sheet1"));

  // Names the sheet being written.
  void SetSheetName(QString name);
  // Starts the next sheet: the rows and widths that follow are its own. The name is kept
  // as given, at most 31 characters; the caller makes it valid and unique (ExportSheetNames).
  void AddSheet(QString name);
  int SheetCount() const { return static_cast<int>(m_sheets.size()); }

  // Appends the next row of the sheet being written (row 0 first). False, and nothing is
  // added, past the sheet's limits of rows or columns.
  bool AddRow(std::vector<TXlsCell> cells);
  int RowCount() const { return static_cast<int>(m_sheets.back().rows.size()); }
  // The width of column col of the sheet being written, in Excel's character units
  // (written as a COLINFO record).
  void SetColumnWidth(int col, double chars);

  // The "Workbook" stream: the globals and every worksheet. False with *error set
  // when a text is too long for a cell.
  bool WorkbookStream(QByteArray* stream, QString* error) const;
  // The whole file: the stream in a compound file.
  bool FileBytes(QByteArray* bytes, QString* error) const;
  // Writes the file (completely or not at all). False with *error set.
  bool Save(const QString& path, QString* error) const;

  // A compound file (version 3, 512-byte sectors) holding one stream under the root.
  // A stream below the mini-stream cutoff (4096 bytes) is padded up to it with zeros, so
  // that no mini stream is needed.
  static QByteArray CompoundFile(QByteArray stream, const QString& streamName);

 private:
  struct TSheet {
    QString name;
    std::vector<std::vector<TXlsCell>> rows;
    std::vector<std::pair<int, double>> widths;  // column, width in characters
  };
  std::vector<TSheet> m_sheets;  // never empty; the last is the one being written
};

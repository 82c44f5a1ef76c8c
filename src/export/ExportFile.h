#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TSQLiteTable;

// The three kinds of export file.
enum class TExportFormat {
  Text,  // comma-separated lines, GBK, CR LF
  Xls,   // Excel 97-2003 workbook (BIFF8), at most 65,535 records
  Xlsx,  // Excel 2007 workbook (Office Open XML), at most 1,048,575 records
};

// Records one sheet of a workbook of this kind takes (the header takes one more row);
// text has no limit.
qsizetype ExportRecordLimit(TExportFormat format);
// Whether files of this kind hold sheets (the workbooks), so that a file can carry
// several lists side by side.
bool ExportHasSheets(TExportFormat format);
// Sheet names for lists of these names, in order, as Excel takes them: the characters
// it refuses ([]:*?/\ and control characters) become "_", no apostrophe at either end,
// at most 31 characters; an empty name becomes "Sheet" and its position; a name met
// before (case aside, and Excel's reserved "History") gets " (2)", " (3)", … within the
// 31 characters.
QStringList ExportSheetNames(const QStringList& names);
// Characters a sheet name takes.
constexpr qsizetype kExportSheetNameLimit = 31;
// Characters one workbook cell takes.
constexpr qsizetype kExportCellTextLimit = 32767;
// Columns a workbook sheet takes.
qsizetype ExportColumnLimit(TExportFormat format);

// The name the file is really saved under: a workbook gets ".xls" (".xlsx") appended
// unless the chosen name ends in exactly (case and all) that extension; a text file
// keeps the chosen name.
QString ExportFileName(TExportFormat format, const QString& chosen);

// Why records rows of columns columns cannot go into this kind of file (empty when they
// can): the check made before anything is asked or written.
QString ExportSizeError(TExportFormat format, qsizetype records, qsizetype columns);
// Why this cell text cannot go into this kind of file (empty when it can).
QString ExportCellError(TExportFormat format, const QString& text);

// Why path cannot take an export file (empty when it can): it is one of the program's own
// files (see IsProgramOwnFile; database: the database file the store has open, besides
// the program folder's), it is a link (the file would be written where the link points),
// or it exists as something other than a plain file (a named pipe, a device, a folder).
// Any other plain file or a free name can. Both the window and qorv-cli ask it before
// anything is written; the file itself asks it again as it begins.
QString ExportTargetError(const QString& path, const QString& database = {});

// One export file written as its rows arrive: the header, then every row (its running
// number first); a workbook may go on with further sheets, each with its own header and
// rows (NextSheet). Nothing appears under the file's name before Commit succeeds; then
// the complete file replaces whatever had that name. Destroyed without a successful
// Commit, it leaves nothing behind: no half file, no temporary file.
//
// In a workbook the running number is a number and every other value text, exactly as
// given (a telephone keeps its leading zero and all of its digits); an empty value is
// written as a single space, as in the text file.
class TExportFile {
 public:
  // path: the name the file is saved under (see ExportFileName).
  TExportFile(TExportFormat format, QString path);
  ~TExportFile();
  TExportFile(const TExportFile&) = delete;
  TExportFile& operator=(const TExportFile&) = delete;

  // Each returns false with Error() set; after a failure the file is given up.
  // sheet: the first sheet's name in a workbook (empty: "Sheet1"); a text file has none.
  bool Begin(const QStringList& header, const QString& sheet = {});
  // Ends the sheet being written and starts the next, named sheet (a name of
  // ExportSheetNames), with its header: the rows that follow are its own, and the row
  // limit counts them anew. Workbooks only.
  bool NextSheet(const QString& sheet, const QStringList& header);
  bool AddRow(const QStringList& cells);
  // The same for a row as the database holds it: the running number, then the given
  // columns of row's current row. The text file takes stored GBK text as it is where
  // that gives the same bytes as decoding and encoding it again.
  bool AddStoredRow(qsizetype number, const TSQLiteTable& row, const std::vector<int>& columns);
  bool Commit();

  qsizetype Rows() const { return m_rows; }  // rows added after the headers, every sheet's
  const QString& Error() const { return m_error; }
  const QString& Path() const { return m_path; }
  TExportFormat Format() const { return m_format; }

  class TBackend;

 private:
  bool Fail(const QString& why);
  // Why the next row, of cells cells, cannot be added (empty when it can).
  QString NextRowError(qsizetype cells) const;

  TExportFormat m_format;
  QString m_path;
  QString m_error;
  qsizetype m_rows = 0;
  qsizetype m_sheetRows = 0;  // rows of the sheet being written
  bool m_begun = false;
  bool m_failed = false;
  std::unique_ptr<TBackend> m_backend;
};

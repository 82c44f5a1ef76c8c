#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class QIODevice;
class TZipWriter;

// A writer of Excel 2007 workbooks (Office Open XML) with one or more worksheets of text
// and number cells, streamed: each row becomes sheet XML at once (every text an inline
// string, so nothing is collected for a shared string table) and goes on, deflated, into
// the package on the device. Memory stays the same whatever the number of rows.
//
// Use: SetColumnWidth for any column, then rows (BeginRow, the cells, EndRow); for each
// further sheet NextSheet, its widths and rows; then Finish. The parts that name the
// sheets are written last. Every call returns false with Error() set once something
// failed.
class TXlsxWriter {
 public:
  static constexpr qsizetype kMaxRows = 1048576;
  static constexpr qsizetype kMaxCols = 16384;
  static constexpr qsizetype kMaxTextLength = 32767;  // characters in one cell

  explicit TXlsxWriter(QIODevice* out);
  ~TXlsxWriter();
  TXlsxWriter(const TXlsxWriter&) = delete;
  TXlsxWriter& operator=(const TXlsxWriter&) = delete;

  // Names the sheet being written ("Sheet1" unless named). The name is written as given;
  // the caller makes it valid and unique (ExportSheetNames).
  void SetSheetName(const QString& name);
  // Ends the sheet being written (one without rows stays, empty) and starts the next.
  bool NextSheet(const QString& name);
  // The width of column col (from 0) of the sheet being written, in Excel's character
  // units; before the sheet's first row.
  void SetColumnWidth(qsizetype col, double chars);

  bool BeginRow();
  // A number cell. Its value is written exactly: a whole number as its digits, any other
  // in the shortest fixed-point form that reads back as the same number (never an
  // exponent). NaN and infinities have no cell form: the caller writes them as text.
  void AddNumber(double value);
  void AddText(QStringView text);
  bool EndRow();
  qsizetype Rows() const { return m_rows; }  // rows of the sheet being written

  bool Finish();
  // The text of a number cell's value (see AddNumber).
  static std::string NumberText(double value);
  const QString& Error() const { return m_error; }

 private:
  bool Begin();
  bool OpenSheet();
  bool CloseSheet();
  bool WritePart(const char* name, const std::string& xml);
  bool Flush();
  void CellStart();
  bool Fail(const QString& why);

  std::unique_ptr<TZipWriter> m_zip;
  std::vector<QString> m_sheetNames;  // the sheets written and the one being written
  std::vector<std::pair<qsizetype, double>> m_widths;
  std::vector<std::string> m_columnNames;  // "A", "B", … as far as rows have gone
  std::string m_xml;                       // sheet XML not yet handed to the zip
  std::string m_rowNumber;                 // the current row's number, for cell references
  qsizetype m_rows = 0;
  qsizetype m_col = 0;
  bool m_begun = false;
  bool m_sheetOpen = false;
  bool m_inRow = false;
  bool m_failed = false;
  QString m_error;
};

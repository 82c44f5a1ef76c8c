/*
 * Writes a record list row by row into a GBK text file, an .xls or an .xlsx workbook, so that the
 * target name receives a complete file or is left alone. TExportFile checks names and limits and
 * counts rows, then passes each row to the backend that Begin picked for the format. The order is
 * Begin, rows, NextSheet before each further sheet, then Commit. The first failure drops the
 * backend, and later calls return false with that first error kept. The free functions hold the
 * limits, naming rules and messages, which callers can also ask for before any file is opened.
 */
#include "export/ExportFile.h"
#include "export/RecordColumns.h"

#include <QFile>
#include <QSaveFile>
#include <QSet>

#include <utility>
#include <vector>

#include "export/ExportData.h"
#include "export/XlsWriter.h"
#include "export/XlsxWriter.h"
#include "store/SQLiteTable.h"
#include "support/FileCommit.h"
#include "support/Global.h"
#include "support/ProgramFiles.h"
#include "support/TextCodec.h"

namespace {

constexpr qsizetype kXlsxRows = TXlsxWriter::kMaxRows;  // with the header
constexpr qsizetype kXlsxCols = TXlsxWriter::kMaxCols;

QString WriteError(const QString& path, const QString& why) {
  return QStringLiteral("无法写入文件“%1”：%2").arg(path, why);
}

// Only the running number is a number; every other value stays text as given. So does a
// first column that a number cell would not show as given ("007", "1.50", "1e5", more
// digits than a double holds): a workbook shows every value exactly.
bool RunningNumber(qsizetype column, const QString& text, double* number) {
  if (column != 0) return false;
  // Up to 2^53 each integer has its own double; 2^53 + 1 would already round to its neighbour.
  // Printing n back catches the other differences: "007" parses as 7, prints as "7", does not
  // match and stays text.
  constexpr qint64 kExactIntegers = qint64(1) << 53;
  bool ok = false;
  const qint64 n = text.toLongLong(&ok);
  if (!ok || n > kExactIntegers || n < -kExactIntegers || QString::number(n) != text) return false;
  *number = static_cast<double>(n);
  return true;
}

// Why a record's cells cannot go into a workbook of this kind (empty when they can).
QString CellsError(TExportFormat format, const QStringList& cells) {
  for (const QString& c : cells)
    if (QString why = ExportCellError(format, c); !why.isEmpty()) return why;
  return {};
}

}  // namespace

qsizetype ExportRecordLimit(TExportFormat format) {
  switch (format) {
    case TExportFormat::Xls:
      return TXlsWriter::kMaxRows - 1;
    case TExportFormat::Xlsx:
      return kXlsxRows - 1;
    case TExportFormat::Text:
      break;
  }
  return -1;
}

bool ExportHasSheets(TExportFormat format) { return format != TExportFormat::Text; }

// Returns one name per input in the same order, so a caller can index the result by entry. Names
// are made unique without regard to case, as Excel treats "Abc" and "ABC" as the same sheet.
QStringList ExportSheetNames(const QStringList& names) {
  // A name cut to n characters without parting a surrogate pair.
  const auto cut = [](const QString& s, qsizetype n) {
    if (s.size() <= n) return s;
    // When the last unit kept is a high surrogate, its partner lies beyond the cut; keeping one
    // unit fewer drops the whole character.
    return s.left(n > 0 && s[n - 1].isHighSurrogate() ? n - 1 : n);
  };
  QStringList out;
  // Excel reserves this sheet name. Seeding the set sends an entry called "History" through the
  // duplicate loop, which makes it "History (2)".
  QSet<QString> taken{QStringLiteral("history")};  // folded case
  for (qsizetype i = 0; i < names.size(); ++i) {
    QString base;
    // Excel refuses these characters in a sheet name, and an apostrophe at either end. Replacing
    // keeps the length, so "a/b" becomes "a_b".
    for (const QChar c : names[i]) base += QStringView(u"[]:*?/\\").contains(c) || c.unicode() < 0x20 ? QChar(u'_') : c;
    while (base.startsWith(u'\'')) base.remove(0, 1);
    while (base.endsWith(u'\'')) base.chop(1);
    // Nothing visible is left, so the entry's position gives the name: the third entry becomes
    // "Sheet3". It can still clash with a real name and therefore passes through the loop below
    // too.
    if (base.trimmed().isEmpty()) base = QStringLiteral("Sheet%1").arg(i + 1);
    QString name = cut(base, kExportSheetNameLimit);
    // Each try starts again from base, so suffixes do not pile up: a third "A" finds "A" and "A
    // (2)" taken and becomes "A (3)". The suffix length is taken off before the cut, which keeps
    // the joined name within the limit.
    for (int n = 2; taken.contains(name.toCaseFolded()); ++n) {
      const QString suffix = QStringLiteral(" (%1)").arg(n);
      name = cut(base, kExportSheetNameLimit - suffix.size());
      while (name.endsWith(u'\'')) name.chop(1);
      name += suffix;
    }
    taken.insert(name.toCaseFolded());
    out << name;
  }
  return out;
}

qsizetype ExportColumnLimit(TExportFormat format) {
  switch (format) {
    case TExportFormat::Xls:
      return TXlsWriter::kMaxCols;
    case TExportFormat::Xlsx:
      return kXlsxCols;
    case TExportFormat::Text:
      break;
  }
  return -1;
}

// The comparison is case-sensitive and looks at the whole extension: for .xls, "a.xls" stays,
// while "a.XLS" becomes "a.XLS.xls" and "a.xlsx" becomes "a.xlsx.xls". The name tested and written
// must be this result, not the one typed.
QString ExportFileName(TExportFormat format, const QString& chosen) {
  QString ext;
  switch (format) {
    case TExportFormat::Text:
      return chosen;
    case TExportFormat::Xls:
      ext = QStringLiteral(".xls");
      break;
    case TExportFormat::Xlsx:
      ext = QStringLiteral(".xlsx");
      break;
  }
  return chosen.endsWith(ext, Qt::CaseSensitive) ? chosen : chosen + ext;
}

// records leaves out the header row; columns includes the running number. Records are tested
// first, so a list too large both ways reports its rows. Passing 0 records tests the columns
// alone, as Begin and NextSheet do.
QString ExportSizeError(TExportFormat format, qsizetype records, qsizetype columns) {
  const qsizetype maxRecords = ExportRecordLimit(format);
  if (maxRecords >= 0 && records > maxRecords) {
    QString text = QStringLiteral("共有 %1 条记录，超出了 Excel 工作表的上限（%2 行，含标题行），工作簿未保存。")
                       .arg(records)
                       .arg(maxRecords + 1);
    // The larger workbook is suggested just when the records would fit it; otherwise text, which
    // has no row limit here, is the way out.
    text += format == TExportFormat::Xls && records <= ExportRecordLimit(TExportFormat::Xlsx)
                ? QStringLiteral("请改用 Excel 2007 工作簿（*.xlsx）或文本格式导出。")
                : QStringLiteral("请改用文本格式导出。");
    return text;
  }
  const qsizetype maxCols = ExportColumnLimit(format);
  if (maxCols >= 0 && columns > maxCols)
    return QStringLiteral("共有 %1 列，超出了 Excel 工作表的上限（%2 列），工作簿未保存。").arg(columns).arg(maxCols);
  return {};
}

// The length is counted in UTF-16 units, so a character outside the basic plane counts as two.
QString ExportCellError(TExportFormat format, const QString& text) {
  if (format == TExportFormat::Text || text.size() <= kExportCellTextLimit) return {};
  return QStringLiteral("有一个值长 %1 个字符，超出了 Excel 单元格的上限（%2 个字符），工作簿未保存。")
      .arg(text.size())
      .arg(kExportCellTextLimit);
}

QString ExportTargetError(const QString& path, const QString& database) {
  // Replacing the database, its journal or the program's files would lose every search,
  // mark and note, or break the program.
  if (IsProgramOwnFile(path, database, AppDir()))
    return QStringLiteral("不能导出到程序自身的文件：%1。请另选一个文件名。").arg(path);
  // An existing plain file passes: replacing it is allowed at this level, and asking the user is
  // left to the caller.
  switch (FileTargetOf(path)) {
    case TFileTarget::Link:
      return QStringLiteral("无法写入文件“%1”：它是一个链接，文件会被写到链接所指的位置。请另选一个文件名。").arg(path);
    case TFileTarget::NotAFile:
      return QStringLiteral("无法写入文件“%1”：它不是普通文件（文件夹、管道或设备）。请另选一个文件名。").arg(path);
    case TFileTarget::Free:
    case TFileTarget::PlainFile:
      break;
  }
  return {};
}

// What a format has to provide. A method that returns false must have filled *error, which
// TExportFile passes on as the reason before it destroys the backend; a backend therefore need not
// be usable after a failure. error is not null here, since TExportFile hands in a local string.
class TExportFile::TBackend {
 public:
  virtual ~TBackend() = default;
  // Names the first sheet (first) or starts the next one; a text file has one list.
  virtual bool Sheet(const QString&, bool first, QString* error) {
    if (first) return true;
    *error = QStringLiteral("a text file has no sheets");
    return false;
  }
  virtual bool Row(const QStringList& cells, bool header, QString* error) = 0;
  // A stored row (see AddStoredRow); by default its values as text, through Row.
  virtual bool StoredRow(qsizetype number, const TSQLiteTable& row, const std::vector<int>& columns, QString* error) {
    // Building the same cells as AddRow would get keeps both paths alike; the number becomes text
    // here and is turned back into a number cell by a workbook's Row.
    QStringList cells;
    cells.reserve(static_cast<qsizetype>(columns.size()) + 1);
    cells << QString::number(number);
    for (const int c : columns) cells << row.FieldAsString(c);
    return Row(cells, false, error);
  }
  virtual bool Commit(QString* error) = 0;
};

namespace {

// Lines go out as GBK bytes through a buffer of kChunk; QSaveFile keeps them apart from
// the chosen name until the commit. Stored GBK values are copied as they are where that
// gives the bytes that decoding and encoding them would (see DbBytesRoundTrip): a
// comma, a quote, CR and LF are ASCII, and GBK's second bytes (0x40 and above) are none
// of them, so the quoting test works on the bytes as well.
class TTextBackend final : public TExportFile::TBackend {
 public:
  explicit TTextBackend(const QString& path) : m_file(path), m_gbk(TTextCodec::Gbk()) {
    // The room beyond kChunk takes the row that crosses the threshold, so that a row of ordinary
    // length does not make the buffer grow.
    m_buffer.reserve(kChunk + 4096);
  }
  bool Open(QString* error) {
    // Tested before the file is opened, so a missing codec creates no temporary file.
    if (!m_gbk.isValid()) {
      *error = QStringLiteral("本系统不支持 GBK 编码，无法写入文本文件。");
      return false;
    }
    if (!m_file.open(QIODevice::WriteOnly)) {
      *error = WriteError(m_file.fileName(), m_file.errorString());
      return false;
    }
    return true;
  }
  bool Row(const QStringList& cells, bool, QString* error) override {
    m_line.clear();
    for (qsizetype c = 0; c < cells.size(); ++c) {
      if (c > 0) m_line += QLatin1Char(',');
      m_line += ExportField(cells[c], QLatin1Char(','));
    }
    m_line += QLatin1String("\r\n");
    m_buffer += m_gbk.Encode(m_line);
    // Below 1 MiB the row just stays in memory and counts as accepted. A full disk can thus show
    // up many rows later, or as late as Commit.
    return m_buffer.size() < kChunk || Drain(error);
  }
  // Must produce the same bytes as Row for the same values. The running number consists of digits,
  // so it needs neither encoding nor quoting.
  bool StoredRow(qsizetype number, const TSQLiteTable& row, const std::vector<int>& columns, QString* error) override {
    m_buffer += QByteArray::number(number);
    for (const int c : columns) {
      m_buffer += ',';
      QByteArrayView bytes;
      // Both conditions are needed: the field must give its stored bytes, and those must survive
      // decoding and encoding unchanged. Otherwise the value takes the slower way through QString,
      // with the same quoting rule.
      if (row.FieldStoredText(c, &bytes) && DbBytesRoundTrip(bytes.data(), bytes.size()))
        AppendField(bytes);
      else
        m_buffer += m_gbk.Encode(ExportField(row.FieldAsString(c), QLatin1Char(',')));
    }
    m_buffer += "\r\n";
    return m_buffer.size() < kChunk || Drain(error);
  }
  bool Commit(QString* error) override {
    // The last, partly filled chunk is still in memory and has to reach the file before it is put
    // in place.
    if (!Drain(error)) return false;
    QString why;
    if (!CommitSaveFile(m_file, &why)) {
      *error = WriteError(m_file.fileName(), why);
      return false;
    }
    return true;
  }

 private:
  static constexpr qsizetype kChunk = 1024 * 1024;
  // ExportField on the bytes of a value.
  void AppendField(QByteArrayView bytes) {
    // An empty value goes out as one space, as the workbook backends also write it.
    if (bytes.isEmpty()) {
      m_buffer += ' ';
      return;
    }
    bool quote = false;
    for (const char b : bytes)
      if (b == ',' || b == '"' || b == '\r' || b == '\n') {
        quote = true;
        break;
      }
    if (!quote) {
      m_buffer.append(bytes);
      return;
    }
    // The value is wrapped in quotes and each quote inside is doubled: a"b,c goes out as "a""b,c".
    m_buffer += '"';
    for (const char b : bytes) {
      if (b == '"') m_buffer += '"';
      m_buffer += b;
    }
    m_buffer += '"';
  }
  bool Drain(QString* error) {
    if (!WriteAll(m_file, m_buffer)) {
      *error = WriteError(m_file.fileName(), WriteFailureText(m_file));
      // Marks the QSaveFile as failed, so the partial content cannot replace the target even if a
      // commit were still tried.
      m_file.cancelWriting();
      return false;
    }
    m_buffer.resize(0);  // keeps its capacity
    return true;
  }

  QSaveFile m_file;
  TTextCodec m_gbk;
  QString m_line;
  QByteArray m_buffer;
};

// The .xls writer builds the whole workbook in memory (it holds at most 65,536 rows)
// and saves it completely or not at all.
class TXlsBackend final : public TExportFile::TBackend {
 public:
  // Nothing touches the disk before Commit, so there is no Open, and a path that cannot be written
  // is reported after the last row.
  explicit TXlsBackend(QString path) : m_path(std::move(path)) {}
  bool Sheet(const QString& name, bool first, QString*) override {
    if (first)
      m_xls.SetSheetName(name);
    else
      m_xls.AddSheet(name);
    return true;
  }
  bool Row(const QStringList& cells, bool header, QString* error) override {
    if (!header) {
      *error = CellsError(TExportFormat::Xls, cells);
      if (!error->isEmpty()) return false;
    }
    // Widths come from the header captions, so they are set once per sheet, before its data rows.
    // A result of 0 or less leaves the column at the writer's own width.
    if (header)
      for (qsizetype c = 0; c < cells.size(); ++c)
        if (const double w = ListColumnWidth(cells[c]); w > 0) m_xls.SetColumnWidth(static_cast<int>(c), w);
    std::vector<TXlsCell> row;
    row.reserve(static_cast<std::size_t>(cells.size()));
    for (qsizetype c = 0; c < cells.size(); ++c) {
      // Column 0 becomes a number cell when its text is an exact integer; the header is left as
      // text even if a caption looks like a number.
      double n = 0;
      if (!header && RunningNumber(c, cells[c], &n))
        row.emplace_back(n);
      else
        row.emplace_back(cells[c].isEmpty() && !header ? QStringLiteral(" ") : cells[c]);
    }
    if (!m_xls.AddRow(std::move(row))) {
      *error = ExportSizeError(TExportFormat::Xls, m_xls.RowCount(), cells.size());
      return false;
    }
    return true;
  }
  bool Commit(QString* error) override { return m_xls.Save(m_path, error); }

 private:
  QString m_path;
  TXlsWriter m_xls;
};

// The workbook is streamed through TXlsxWriter into a QSaveFile, which keeps it apart
// from the chosen name until it is complete and on the disk.
class TXlsxBackend final : public TExportFile::TBackend {
 public:
  explicit TXlsxBackend(const QString& path) : m_file(path), m_xlsx(&m_file) {}
  bool Open(QString* error) {
    if (!m_file.open(QIODevice::WriteOnly)) {
      *error = WriteError(m_file.fileName(), m_file.errorString());
      return false;
    }
    return true;
  }
  bool Sheet(const QString& name, bool first, QString* error) override {
    if (first) {
      m_xlsx.SetSheetName(name);
      return true;
    }
    return m_xlsx.NextSheet(name) || Failed(error);
  }
  bool Row(const QStringList& cells, bool header, QString* error) override {
    // Cells are checked before BeginRow, so a value that is too long is refused before any part of
    // its row is streamed.
    if (!header) {
      *error = CellsError(TExportFormat::Xlsx, cells);
      if (!error->isEmpty()) return false;
    }
    if (header)
      for (qsizetype c = 0; c < cells.size(); ++c) m_xlsx.SetColumnWidth(c, ListColumnWidth(cells[c]));
    if (!m_xlsx.BeginRow()) return Failed(error);
    for (qsizetype c = 0; c < cells.size(); ++c) {
      double n = 0;
      if (!header && RunningNumber(c, cells[c], &n))
        m_xlsx.AddNumber(n);
      else
        AddText(cells[c], header);
    }
    return m_xlsx.EndRow() || Failed(error);
  }
  bool StoredRow(qsizetype number, const TSQLiteTable& row, const std::vector<int>& columns, QString* error) override {
    if (!m_xlsx.BeginRow()) return Failed(error);
    // The number arrives as an integer, so the text test in RunningNumber is not needed; the other
    // columns stay text, even those holding digits.
    m_xlsx.AddNumber(static_cast<double>(number));
    for (const int c : columns) {
      const QString text = row.FieldAsString(c);
      // Each value is checked as it is read, which saves collecting the row first. A refusal
      // leaves the row half written in the stream; that is harmless because returning false makes
      // TExportFile discard the file.
      if (const QString why = ExportCellError(TExportFormat::Xlsx, text); !why.isEmpty()) {
        *error = why;
        return false;
      }
      AddText(text, false);
    }
    return m_xlsx.EndRow() || Failed(error);
  }
  bool Commit(QString* error) override {
    // Finish has to come before the commit: it lets the writer complete the workbook in m_file,
    // which is then put in place under the chosen name.
    if (!m_xlsx.Finish()) return Failed(error);
    QString why;
    if (!CommitSaveFile(m_file, &why)) {
      *error = WriteError(m_file.fileName(), why);
      return false;
    }
    return true;
  }

 private:
  void AddText(const QString& text, bool header) {
    m_xlsx.AddText(text.isEmpty() && !header ? QStringView(u" ") : QStringView(text));
  }
  // Returns false so that callers can write "step || Failed(error)". The writer knows just the
  // reason; the path is added here.
  bool Failed(QString* error) {
    *error = WriteError(m_file.fileName(), m_xlsx.Error());
    m_file.cancelWriting();
    return false;
  }

  // Must stay declared before m_xlsx, which is given its address: members are built in this order
  // and destroyed in reverse, so the file outlives the writer.
  QSaveFile m_file;
  TXlsxWriter m_xlsx;
};

}  // namespace

TExportFile::TExportFile(TExportFormat format, QString path) : m_format(format), m_path(std::move(path)) {}

// Defined here, where TBackend is a complete type, because destroying m_backend needs its
// destructor. An export dropped without Commit loses its temporary file with the backend.
TExportFile::~TExportFile() = default;

// The failure is final: m_failed makes later calls return false at once, so m_error keeps the
// first reason. The false result allows "return Fail(...)".
bool TExportFile::Fail(const QString& why) {
  m_error = why;
  m_failed = true;
  m_backend.reset();  // gives up the file: nothing is left behind
  return false;
}

bool TExportFile::Begin(const QStringList& header, const QString& sheet) {
  if (m_failed) return false;
  if (m_begun) return Fail(QStringLiteral("export already begun"));
  // Set before the checks, so an object serves one export: a second Begin fails even after a
  // Commit.
  m_begun = true;
  if (m_path.isEmpty()) return Fail(QStringLiteral("没有指定文件名，文件未保存。"));
  if (const QString why = ExportTargetError(m_path); !why.isEmpty()) return Fail(why);
  if (const QString why = ExportSizeError(m_format, 0, header.size()); !why.isEmpty()) return Fail(why);
  QString error;
  switch (m_format) {
    case TExportFormat::Text: {
      auto text = std::make_unique<TTextBackend>(m_path);
      // The backend moves into m_backend only once its file is open; until then the local pointer
      // owns it and cleans up on failure.
      if (!text->Open(&error)) return Fail(error);
      m_backend = std::move(text);
      break;
    }
    case TExportFormat::Xls:
      m_backend = std::make_unique<TXlsBackend>(m_path);
      break;
    case TExportFormat::Xlsx: {
      auto xlsx = std::make_unique<TXlsxBackend>(m_path);
      if (!xlsx->Open(&error)) return Fail(error);
      m_backend = std::move(xlsx);
      break;
    }
  }
  // The sheet has to be named before its header row is written. Without a name the backend keeps
  // its default, which is how a text file or a single list begins.
  if (!sheet.isEmpty() && !m_backend->Sheet(sheet, true, &error)) return Fail(error);
  if (!m_backend->Row(header, true, &error)) return Fail(error);
  return true;
}

bool TExportFile::NextSheet(const QString& sheet, const QStringList& header) {
  if (m_failed) return false;
  if (!m_backend) return Fail(QStringLiteral("export not begun"));
  if (const QString why = ExportSizeError(m_format, 0, header.size()); !why.isEmpty()) return Fail(why);
  QString error;
  if (!m_backend->Sheet(sheet, false, &error) || !m_backend->Row(header, true, &error)) return Fail(error);
  // Only the count for the current sheet starts again, since the row limit holds per sheet; m_rows
  // goes on over all sheets. For a text file this point is not reached, as its Sheet refuses a
  // second list.
  m_sheetRows = 0;
  return true;
}

// Tells why one more row cannot go in, and guards the use of m_backend in both row methods. With
// 65,535 records in an .xls sheet, the next would be number 65,536, over the limit, and gets the
// size message. Below the limit only the width is tested.
QString TExportFile::NextRowError(qsizetype cells) const {
  if (!m_backend) return QStringLiteral("export not begun");
  const qsizetype maxRecords = ExportRecordLimit(m_format);
  if (maxRecords >= 0 && m_sheetRows >= maxRecords) return ExportSizeError(m_format, m_sheetRows + 1, cells);
  return ExportSizeError(m_format, 0, cells);
}

bool TExportFile::AddRow(const QStringList& cells) {
  if (m_failed) return false;
  if (const QString why = NextRowError(cells.size()); !why.isEmpty()) return Fail(why);
  QString error;
  if (!m_backend->Row(cells, false, &error)) return Fail(error);
  // Counted after the backend took the row, so a refused row appears in neither count.
  ++m_rows;
  ++m_sheetRows;
  return true;
}

bool TExportFile::AddStoredRow(qsizetype number, const TSQLiteTable& row, const std::vector<int>& columns) {
  if (m_failed) return false;
  // The extra column is the running number, which is not among columns.
  if (const QString why = NextRowError(static_cast<qsizetype>(columns.size()) + 1); !why.isEmpty()) return Fail(why);
  QString error;
  if (!m_backend->StoredRow(number, row, columns, &error)) return Fail(error);
  ++m_rows;
  ++m_sheetRows;
  return true;
}

bool TExportFile::Commit() {
  if (m_failed) return false;
  if (!m_backend) return Fail(QStringLiteral("export not begun"));
  QString error;
  if (!m_backend->Commit(&error)) return Fail(error);
  // With the backend gone, a later AddRow, NextSheet or Commit fails as not begun; the file
  // already in place is not touched.
  m_backend.reset();
  return true;
}

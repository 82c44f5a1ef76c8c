/*
 * Turns a table or an item model into separated text lines or an export file. The two file writers
 * drive TExportFile in the same order: Begin with the header, AddRow per row, then Commit,
 * stopping at the first step that fails. ModelExportError runs beforehand and looks for a reason
 * to refuse, while ExportTableOf copies a model into a table for the functions that take one.
 */
#include "export/ExportData.h"

#include <QAbstractItemModel>

// With a comma as sep, 3,5" becomes "3,5""" and a;b stays as it is; with a tab as sep, a,b needs
// no quotes either.
QString ExportField(const QString& value, QChar sep) {
  if (value.isEmpty()) return QStringLiteral(" ");
  // Unquoted, a comma or a line break inside a value would shift every later column.
  // One pass over the value: this runs for every field of every exported row.
  const char16_t s = sep.unicode();
  bool quote = false;
  for (const QChar ch : value) {
    const char16_t u = ch.unicode();
    if (u == s || u == u'"' || u == u'\r' || u == u'\n') {
      quote = true;
      break;
    }
  }
  if (quote) {
    QString quoted = value;
    // Inner quotes are doubled before the outer pair is added, or the outer pair would be doubled
    // too.
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
  }
  return value;
}

// Two rows give three entries, the header first. Entries carry no line end, though a quoted value
// may hold a line break inside.
QStringList BuildExportLines(const TExportTable& table, QChar sep) {
  QStringList lines;
  lines.reserve(static_cast<qsizetype>(table.rows.size()) + 1);
  const auto line = [sep](const QStringList& fields) {
    QStringList out;
    out.reserve(fields.size());
    for (const QString& f : fields) out << ExportField(f, sep);
    return out.join(sep);
  };
  lines << line(table.header);
  for (const QStringList& row : table.rows) lines << line(row);
  return lines;
}

bool WriteExport(TExportFormat format, const QString& path, const TExportTable& table, QString* error) {
  TExportFile out(format, path);
  bool ok = out.Begin(table.header);
  for (std::size_t r = 0; ok && r < table.rows.size(); ++r) ok = out.AddRow(table.rows[r]);
  // Commit is reached only when the header and all rows were accepted; after a failure it is
  // skipped and the reason is taken from out.
  ok = ok && out.Commit();
  if (!ok && error) *error = out.Error();
  return ok;
}

bool WriteTextExport(const QString& file, const TExportTable& table, QString* error) {
  return WriteExport(TExportFormat::Text, file, table, error);
}

namespace {

// A column without a caption gives an empty string, so the header keeps one entry per column.
QStringList ModelHeader(const QAbstractItemModel& model) {
  QStringList header;
  const int cols = model.columnCount();
  header.reserve(cols);
  for (int c = 0; c < cols; ++c) header << model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
  return header;
}

}  // namespace

QString ModelExportError(TExportFormat format, const QAbstractItemModel& model) {
  const int rows = model.rowCount();
  const int cols = model.columnCount();
  // The size is checked first because it needs no cell to be read.
  if (QString why = ExportSizeError(format, rows, cols); !why.isEmpty()) return why;
  // Text files skip the cell scan, which would otherwise visit rows times columns values.
  if (format == TExportFormat::Text) return {};
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const QVariant v = model.data(model.index(r, c), Qt::DisplayRole);
      // Only a long value can be too long: most are skipped without building a string.
      if (QString why = ExportCellError(format, v.toString()); !why.isEmpty()) return why;
    }
  return {};
}

bool WriteModelExport(TExportFormat format, const QString& path, const QAbstractItemModel& model, QString* error) {
  TExportFile out(format, path);
  bool ok = out.Begin(ModelHeader(model));
  // The counts are taken once, so the model must keep its rows and columns until the function
  // returns.
  const int rows = model.rowCount();
  const int cols = model.columnCount();
  // One list is refilled for each row, so memory here stays at a single row however long the model
  // is.
  QStringList row;
  for (int r = 0; ok && r < rows; ++r) {
    row.clear();
    for (int c = 0; c < cols; ++c) row << model.data(model.index(r, c), Qt::DisplayRole).toString();
    ok = out.AddRow(row);
  }
  ok = ok && out.Commit();
  if (!ok && error) *error = out.Error();
  return ok;
}

// Holds all cell texts in memory at once, unlike WriteModelExport; the result no longer depends on
// the model.
TExportTable ExportTableOf(const QAbstractItemModel& model) {
  TExportTable t;
  t.header = ModelHeader(model);
  const int cols = model.columnCount();
  const int rows = model.rowCount();
  t.rows.reserve(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    QStringList row;
    row.reserve(cols);
    for (int c = 0; c < cols; ++c) row << model.data(model.index(r, c), Qt::DisplayRole).toString();
    t.rows.push_back(std::move(row));
  }
  return t;
}

/*
 * Saves a whole in-memory table as one .xls workbook, checking name and size first and leaving the
 * writing to WriteExport.
 */
#include "export/ExportData.h"

#include <algorithm>

QString ExcelFileName(const QString& filename) { return ExportFileName(TExportFormat::Xls, filename); }

bool ExportExcel(const QString& filename, const TExportTable& table, QString* error, QString* written) {
  const auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (filename.isEmpty()) return fail(QStringLiteral("没有指定文件名，工作簿未保存。"));
  // A row may be wider than the header, so the widest one is what must fit the column limit.
  qsizetype cols = table.header.size();
  for (const QStringList& r : table.rows) cols = std::max(cols, r.size());
  // Refused before anything is written.
  if (const QString why = ExportSizeError(TExportFormat::Xls, static_cast<qsizetype>(table.rows.size()), cols);
      !why.isEmpty())
    return fail(why);
  const QString target = ExcelFileName(filename);
  if (!WriteExport(TExportFormat::Xls, target, table, error)) return false;
  if (written) *written = target;
  return true;
}

#include "export/ExportData.h"
#include "export/XlsWriter.h"

#include <algorithm>
#include <cmath>

QString ExcelFileName(const QString& filename) {
  return filename.endsWith(QLatin1String(".xls"), Qt::CaseSensitive) ? filename : filename + QLatin1String(".xls");
}

bool ExportExcel(const QString& filename, const TExportTable& table, QString* error, QString* written) {
  const auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (filename.isEmpty()) return fail(QStringLiteral("没有指定文件名，工作簿未保存。"));
  const qsizetype rows = static_cast<qsizetype>(table.rows.size()) + 1;  // with the header
  if (rows > TXlsWriter::kMaxRows)
    return fail(QStringLiteral("共有 %1 条记录，超出了 Excel 工作表的上限（%2 行，含标题行），工作簿未保存。请改用文本格式导出。")
                    .arg(table.rows.size())
                    .arg(TXlsWriter::kMaxRows));
  qsizetype cols = table.header.size();
  for (const QStringList& r : table.rows) cols = std::max(cols, r.size());
  if (cols > TXlsWriter::kMaxCols)
    return fail(QStringLiteral("共有 %1 列，超出了 Excel 工作表的上限（%2 列），工作簿未保存。")
                    .arg(cols)
                    .arg(TXlsWriter::kMaxCols));

  TXlsWriter xls;
  std::vector<TXlsCell> cells;
  for (const QString& h : table.header) cells.emplace_back(h);
  xls.AddRow(std::move(cells));
  for (const QStringList& r : table.rows) {
    cells.clear();
    for (qsizetype c = 0; c < r.size(); ++c) {
      // Only the running number is a number; every other value stays text as shown,
      // so that a telephone keeps its leading zero and all of its digits.
      bool ok = false;
      const double n = c == 0 ? r[c].toDouble(&ok) : 0.0;
      if (ok && std::isfinite(n))
        cells.emplace_back(n);
      else
        cells.emplace_back(r[c].isEmpty() ? QStringLiteral(" ") : r[c]);
    }
    xls.AddRow(std::move(cells));
  }
  const QString target = ExcelFileName(filename);
  if (!xls.Save(target, error)) return false;
  if (written) *written = target;
  return true;
}

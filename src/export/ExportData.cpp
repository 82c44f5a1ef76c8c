#include "export/ExportData.h"

#include <QAbstractItemModel>
#include <QSaveFile>
#include <QStringEncoder>

QString ExportField(const QString& value, QChar sep) {
  if (value.isEmpty()) return QStringLiteral(" ");
  // Unquoted, a comma or a line break inside a value would shift every later column.
  if (value.contains(sep) || value.contains(QLatin1Char('"')) || value.contains(QLatin1Char('\r')) ||
      value.contains(QLatin1Char('\n'))) {
    QString quoted = value;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
  }
  return value;
}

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

bool WriteTextExport(const QString& file, const TExportTable& table, QString* error) {
  QStringEncoder gbk("GBK");
  if (!gbk.isValid()) {
    if (error) *error = QStringLiteral("本系统不支持 GBK 编码，无法写入文本文件。");
    return false;
  }
  QString text;
  for (const QString& l : BuildExportLines(table, QLatin1Char(','))) {
    text += l;
    text += QLatin1String("\r\n");
  }
  const QByteArray bytes = gbk.encode(text);
  // Written completely or not at all: a failed export never leaves half a file.
  QSaveFile f(file);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
    if (error) *error = QStringLiteral("无法写入文件“%1”：%2").arg(file, f.errorString());
    return false;
  }
  return true;
}

TExportTable ExportTableOf(const QAbstractItemModel& model) {
  TExportTable t;
  const int cols = model.columnCount();
  for (int c = 0; c < cols; ++c) t.header << model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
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


#include "cli/Export.h"

#include <QString>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "export/ExportEntry.h"
#include "export/ExportFile.h"
#include "export/RecordColumns.h"
#include "store/DataManager.h"
#include "store/hismanager.h"

namespace {

int ExportFail(const QString& message, int code) {
  const QByteArray b = ("qorv-cli: " + message + "\n").toUtf8();
  std::fwrite(b.constData(), 1, b.size(), stderr);
  return code;
}

}  // namespace

int CliExport(const QStringList& argsIn) {
  QStringList args = argsIn;
  if (!args.isEmpty() && args.first() == QLatin1String("export")) args.removeFirst();
  const QString usage =
      QStringLiteral("用法：qorv-cli export --area 名称 [--kind car] --format xls|xlsx|txt --out 文件");

  QString area, format, out;
  bool car = false;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == QLatin1String("--area") && hasValue)
      area = args[++i];
    else if (a == QLatin1String("--format") && hasValue)
      format = args[++i];
    else if (a == QLatin1String("--out") && hasValue)
      out = args[++i];
    else if (a == QLatin1String("--kind") && hasValue) {
      const QString kind = args[++i];
      if (kind == QLatin1String("car"))
        car = true;
      else if (kind != QLatin1String("house"))
        return ExportFail(QStringLiteral("未知类别：%1（只能是 house 或 car）").arg(kind), 2);
    } else
      return ExportFail(QStringLiteral("未知参数：%1\n%2").arg(a, usage), 2);
  }
  std::optional<TExportFormat> kindOfFile;
  if (format == QLatin1String("txt"))
    kindOfFile = TExportFormat::Text;
  else if (format == QLatin1String("xls"))
    kindOfFile = TExportFormat::Xls;
  else if (format == QLatin1String("xlsx"))
    kindOfFile = TExportFormat::Xlsx;
  if (area.isEmpty() || out.isEmpty() || !kindOfFile) return ExportFail(usage, 2);

  std::unique_ptr<TDataManager> data;
  try {
    // The export is one operation: it waits for another program's lock the busy time in all.
    data = std::make_unique<TDataManager>(QStringLiteral("vx.db"), 0, TBusyWaits::WholeConnection);
  } catch (const std::exception& e) {
    return ExportFail(QStringLiteral("无法打开数据库：%1").arg(QString::fromUtf8(e.what())), 4);
  }
  // The name really written is checked before anything is read: the database itself, its
  // journal and the program's own files are refused, as a link or a pipe is.
  const QString written = ExportFileName(*kindOfFile, out);
  if (const QString why = ExportTargetError(written, data->FileName()); !why.isEmpty()) return ExportFail(why, 5);
  THisManager his(data.get());
  const std::uint8_t kind = car ? 0 : 1;

  std::optional<int> areaid;
  qsizetype stored = 0;
  try {
    his.FOnLoadHis = [&](std::unique_ptr<THisInfo> h) {
      if (!areaid && h->CityName == area && h->GetType == kind) {
        areaid = h->ID;
        stored = h->Count;
      }
    };
    his.LoadHis(kind);
  } catch (const TDataError& e) {
    return ExportFail(QStringLiteral("无法读取数据库：%1").arg(e.DatabaseBusy() ? DatabaseBusyText() : e.Text()), 4);
  } catch (const std::exception& e) {
    return ExportFail(QStringLiteral("无法读取数据库：%1").arg(QString::fromUtf8(e.what())), 4);
  }
  if (!areaid)
    return ExportFail(QStringLiteral("没有名为 %2 的%1搜索（见 qorv-cli history）")
                          .arg(car ? QStringLiteral("二手车") : QStringLiteral("房源"), area),
                      2);
  // A workbook too small for the entry is refused before any work.
  if (const QString why = ExportSizeError(*kindOfFile, stored, (car ? CarListColumns() : HouseListColumns()).size());
      !why.isEmpty())
    return ExportFail(why, 5);

  // Rows go to the file as they are read; the file takes its name only when complete.
  TExportFile file(*kindOfFile, written);
  QString error;
  switch (ExportEntry(his, *areaid, kind, file, &error)) {
    case TEntryExportResult::ReadFailed:
      return ExportFail(QStringLiteral("无法读取数据库：%1").arg(error), 4);
    case TEntryExportResult::WriteFailed:
    case TEntryExportResult::Cancelled:  // nothing here gives up an export
      return ExportFail(error, 5);
    case TEntryExportResult::Written:
      break;
  }
  const QByteArray msg = QStringLiteral("%1：%2 条记录已写入 %3\n").arg(area).arg(file.Rows()).arg(written).toUtf8();
  std::fwrite(msg.constData(), 1, msg.size(), stdout);
  return 0;
}

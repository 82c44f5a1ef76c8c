#include "cli/Export.h"

#include <QString>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "export/ExportData.h"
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
  const QString usage = QStringLiteral("usage: qorv-cli export --area NAME [--kind car] --format xls|txt --out FILE");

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
        return ExportFail(QStringLiteral("unknown kind: %1 (house or car)").arg(kind), 2);
    } else
      return ExportFail(QStringLiteral("unknown argument: %1\n%2").arg(a, usage), 2);
  }
  if (area.isEmpty() || out.isEmpty() || (format != QLatin1String("xls") && format != QLatin1String("txt")))
    return ExportFail(usage, 2);

  std::unique_ptr<TDataManager> data;
  try {
    data = std::make_unique<TDataManager>(QStringLiteral("vx.db"));
  } catch (const std::exception& e) {
    return ExportFail(QStringLiteral("cannot open the database: %1").arg(QString::fromUtf8(e.what())), 4);
  }
  THisManager his(data.get());
  const std::uint8_t kind = car ? 0 : 1;

  TExportTable table;
  table.header = car ? CarListColumns() : HouseListColumns();
  try {
    std::optional<int> areaid;
    his.FOnLoadHis = [&](std::unique_ptr<THisInfo> h) {
      if (!areaid && h->CityName == area && h->GetType == kind) areaid = h->ID;
    };
    his.LoadHis(kind);
    if (!areaid)
      return ExportFail(QStringLiteral("no %1 search named %2 (see qorv-cli history)").arg(car ? "car" : "house", area), 2);

    // Running numbers from 1, as the screen numbers a reloaded list.
    const auto add = [&table](const QStringList& cells) {
      table.rows.push_back(QStringList{QString::number(table.rows.size() + 1)} + cells);
    };
    his.FOnLoadCarList = [&](const TCarInfo& c, bool) { add(CarListCells(c)); };
    his.FOnLoadHouseList = [&](const THourseInfo& h, std::uint8_t, bool) { add(HouseListCells(h)); };
    if (car)
      his.LoadCarList(*areaid);
    else
      his.LoadHouseList(*areaid);
  } catch (const std::exception& e) {
    return ExportFail(QStringLiteral("cannot read the database: %1").arg(QString::fromUtf8(e.what())), 4);
  }

  QString error;
  QString written = out;
  const bool ok = format == QLatin1String("xls") ? ExportExcel(out, table, &error, &written)
                                                 : WriteTextExport(out, table, &error);
  if (!ok) return ExportFail(error, 5);
  const QByteArray msg = QStringLiteral("%1: %2 records written to %3\n").arg(area).arg(table.rows.size()).arg(written).toUtf8();
  std::fwrite(msg.constData(), 1, msg.size(), stdout);
  return 0;
}

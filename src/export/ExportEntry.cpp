#include "export/ExportEntry.h"

#include <QStringList>

#include <exception>
#include <utility>
#include <vector>

#include "export/ExportFile.h"
#include "export/RecordColumns.h"
#include "store/SQLiteTable.h"
#include "store/hismanager.h"

namespace {

// Ends the reload once the file has failed: the rest need not be read.
struct TWriteStopped {};

}  // namespace

TEntryExportResult ExportEntry(THisManager& his, int areaid, std::uint8_t gettype, TExportFile& out, QString* error,
                               const std::function<void()>& afterRow) {
  const bool car = gettype == 0;
  if (!out.Begin(car ? CarListColumns() : HouseListColumns())) {
    if (error) *error = out.Error();
    return TEntryExportResult::WriteFailed;
  }
  auto savedCar = std::exchange(his.FOnLoadCarList, nullptr);
  auto savedHouse = std::exchange(his.FOnLoadHouseList, nullptr);
  const auto restore = [&] {
    his.FOnLoadCarList = std::move(savedCar);
    his.FOnLoadHouseList = std::move(savedHouse);
  };
  std::vector<int> columns;
  qsizetype number = 0;
  const auto add = [&](const TSQLiteTable& row) {
    if (columns.empty())
      for (const char* name : car ? CarListFields() : HouseListFields())
        columns.push_back(row.GetFieldIndex(QLatin1String(name)));
    if (!out.AddStoredRow(++number, row, columns)) throw TWriteStopped{};
    if (afterRow) afterRow();
  };
  try {
    his.ReadStoredRows(gettype, areaid, add);
  } catch (const TWriteStopped&) {
    restore();
    if (error) *error = out.Error();
    return TEntryExportResult::WriteFailed;
  } catch (const std::exception& e) {
    restore();
    if (error) *error = QString::fromUtf8(e.what());
    return TEntryExportResult::ReadFailed;
  }
  restore();
  if (!out.Commit()) {
    if (error) *error = out.Error();
    return TEntryExportResult::WriteFailed;
  }
  return TEntryExportResult::Written;
}

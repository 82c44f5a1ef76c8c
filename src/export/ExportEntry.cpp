#include "export/ExportEntry.h"

#include <QStringList>

#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "export/ExportFile.h"
#include "export/RecordColumns.h"
#include "records/RecordFields.h"
#include "store/RecordReader.h"
#include "store/SQLiteTable.h"
#include "store/hismanager.h"

namespace {

// Ends the reload once the file has failed: the rest need not be read.
struct TWriteStopped {};

// Reads the stored rows of one entry into add (which throws TWriteStopped once the file
// has failed); how that failed, or nothing when every row went in.
std::optional<TEntryExportResult> ReadEntryRows(THisManager& his, std::uint8_t gettype, int areaid,
                                                const std::function<void(const TSQLiteTable&)>& add,
                                                const TExportFile& out, QString* error) {
  try {
    his.ReadStoredRows(gettype, areaid, add);
  } catch (const TWriteStopped&) {
    if (error) *error = out.Error();
    return TEntryExportResult::WriteFailed;
  } catch (const std::exception& e) {
    if (error) *error = QString::fromUtf8(e.what());
    return TEntryExportResult::ReadFailed;
  }
  return std::nullopt;
}

// Puts the written file in place.
TEntryExportResult CommitExport(TExportFile& out, QString* error) {
  if (out.Commit()) return TEntryExportResult::Written;
  if (error) *error = out.Error();
  return TEntryExportResult::WriteFailed;
}

}  // namespace

TEntryExportResult ExportEntry(THisManager& his, int areaid, std::uint8_t gettype, TExportFile& out, QString* error,
                               const std::function<void()>& afterRow) {
  const bool car = gettype == 0;
  if (!out.Begin(car ? CarListColumns() : HouseListColumns())) {
    if (error) *error = out.Error();
    return TEntryExportResult::WriteFailed;
  }
  std::vector<int> columns;
  qsizetype number = 0;
  const auto add = [&](const TSQLiteTable& row) {
    if (columns.empty())
      for (const char* name : car ? CarListFields() : HouseListFields())
        columns.push_back(row.GetFieldIndex(QLatin1String(name)));
    if (!out.AddStoredRow(++number, row, columns)) throw TWriteStopped{};
    if (afterRow) afterRow();
  };
  if (const auto failed = ReadEntryRows(his, gettype, areaid, add, out, error)) return *failed;
  return CommitExport(out, error);
}

QString EntriesExportError(THisManager& his, TSiteKind kind, const std::vector<TExportEntry>& entries,
                           std::size_t fields, TExportFormat format) {
  qint64 records = 0;
  try {
    const TRecordReader reader(his.objdata, kind);
    for (const TExportEntry& e : entries) records += reader.Count(e.hid);
  } catch (const std::exception&) {
    return {};  // the export itself says why the database cannot be read
  }
  const qsizetype columns = static_cast<qsizetype>(fields) + (entries.size() > 1 ? 2 : 1);
  return ExportSizeError(format, static_cast<qsizetype>(records), columns);
}

TEntryExportResult ExportEntries(THisManager& his, TSiteKind kind, const std::vector<TExportEntry>& entries,
                                 std::vector<int> fields, TExportFile& out, QString* error) {
  if (fields.empty()) fields = DefaultListFields(kind);
  const bool several = entries.size() > 1;
  QStringList header = ListCaptions(kind, fields);
  if (several) header.insert(1, QStringLiteral("地区"));
  if (!out.Begin(header)) {
    if (error) *error = out.Error();
    return TEntryExportResult::WriteFailed;
  }
  const auto all = RecordFields(kind);
  std::vector<int> columns;
  qsizetype number = 0;
  QStringList cells;
  for (const TExportEntry& entry : entries) {
    columns.clear();
    const auto add = [&](const TSQLiteTable& row) {
      if (columns.empty())
        for (const int f : fields)
          columns.push_back(row.GetFieldIndex(QLatin1String(all[static_cast<std::size_t>(f)].column)));
      bool written = false;
      if (!several) {
        written = out.AddStoredRow(++number, row, columns);
      } else {
        cells.clear();
        cells << QString::number(++number) << entry.area;
        for (const int c : columns) cells << row.FieldAsString(c);
        written = out.AddRow(cells);
      }
      if (!written) throw TWriteStopped{};
    };
    if (const auto failed = ReadEntryRows(his, SiteKindNumber(kind), entry.hid, add, out, error)) return *failed;
  }
  return CommitExport(out, error);
}

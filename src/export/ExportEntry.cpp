#include "export/ExportEntry.h"

#include <QStringList>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <unordered_map>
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
// Ends the reload once the export was given up.
struct TExportGivenUp {};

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
  } catch (const TExportGivenUp&) {
    return TEntryExportResult::Cancelled;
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
  const bool several = entries.size() > 1;
  // A workbook gives each entry a sheet of its own: the largest one must fit a sheet.
  // A text file holds one list, with the area column when there are several.
  const bool sheets = several && ExportHasSheets(format);
  qint64 records = 0;
  const TExportEntry* largest = nullptr;
  try {
    const TRecordReader reader(his.objdata, kind);
    for (const TExportEntry& e : entries) {
      const qint64 n = reader.Count(e.hid);
      if (!sheets) {
        records += n;
      } else if (!largest || n > records) {
        records = n;
        largest = &e;
      }
    }
  } catch (const std::exception&) {
    return {};  // the export itself says why the database cannot be read
  }
  const qsizetype columns = static_cast<qsizetype>(fields) + (several && !sheets ? 2 : 1);
  const QString why = ExportSizeError(format, static_cast<qsizetype>(records), columns);
  if (why.isEmpty() || !largest || static_cast<qsizetype>(records) <= ExportRecordLimit(format)) return why;
  return QStringLiteral("“%1”").arg(largest->area) + why;
}

TEntryExportResult ExportEntries(THisManager& his, TSiteKind kind, const std::vector<TExportEntry>& entries,
                                 std::vector<int> fields, TExportFile& out, QString* error, const TLeadExport& leads,
                                 const std::function<bool(qint64 rows)>& goOn) {
  if (fields.empty()) fields = DefaultListFields(kind);
  const bool several = entries.size() > 1;
  // Several entries: a sheet each in a workbook, one list with the area column in text.
  const bool sheets = several && ExportHasSheets(out.Format());
  const bool areaColumn = several && !sheets;
  QStringList header = ListCaptions(kind, fields);
  for (const TLeadColumn c : leads.columns) header << LeadColumnCaption(c);
  // The marks and the agents of an entry are read before its rows: they are few, and a
  // look-up per row would cost a query each.
  const bool byRecord = !leads.columns.empty() || leads.withoutAgents;
  const TRecordReader reader(his.objdata, kind);
  std::unordered_map<int, TRecordMark> marks;
  std::vector<int> agents;
  int idColumn = -1;
  QStringList sheetNames;
  if (sheets) {
    QStringList areas;
    for (const TExportEntry& e : entries) areas << e.area;
    sheetNames = ExportSheetNames(areas);
  }
  QStringList listHeader = header;
  if (areaColumn) listHeader.insert(1, QStringLiteral("地区"));
  if (!out.Begin(listHeader, sheets ? sheetNames.front() : QString())) {
    if (error) *error = out.Error();
    return TEntryExportResult::WriteFailed;
  }
  const auto all = RecordFields(kind);
  std::vector<int> columns;
  qsizetype number = 0;
  QStringList cells;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TExportEntry& entry = entries[i];
    if (sheets && i > 0) {
      if (!out.NextSheet(sheetNames[static_cast<qsizetype>(i)], header)) {
        if (error) *error = out.Error();
        return TEntryExportResult::WriteFailed;
      }
      number = 0;  // each sheet numbers its rows from 1
    }
    columns.clear();
    if (byRecord) {
      try {
        marks = reader.EntryMarks(entry.hid);
        agents = reader.AgentIds(entry.hid, leads.agentListings);
      } catch (const std::exception& e) {
        if (error) *error = QString::fromUtf8(e.what());
        return TEntryExportResult::ReadFailed;
      }
    }
    const auto add = [&](const TSQLiteTable& row) {
      if (columns.empty()) {
        for (const int f : fields)
          columns.push_back(row.GetFieldIndex(QLatin1String(all[static_cast<std::size_t>(f)].column)));
        idColumn = row.GetFieldIndex(QStringLiteral("ID"));
      }
      bool agent = false;
      const TRecordMark* mark = nullptr;
      if (byRecord) {
        const int id = row.FieldAsString(idColumn).toInt();
        agent = std::binary_search(agents.begin(), agents.end(), id);
        if (agent && leads.withoutAgents) return;
        const auto it = marks.find(id);
        if (it != marks.end()) mark = &it->second;
      }
      bool written = false;
      if (!areaColumn && leads.columns.empty()) {
        written = out.AddStoredRow(++number, row, columns);
      } else {
        cells.clear();
        cells << QString::number(++number);
        if (areaColumn) cells << entry.area;
        for (const int c : columns) cells << row.FieldAsString(c);
        for (const TLeadColumn c : leads.columns) cells << LeadCell(c, mark ? *mark : TRecordMark{}, agent);
        written = out.AddRow(cells);
      }
      if (!written) throw TWriteStopped{};
      if (goOn && !goOn(out.Rows())) throw TExportGivenUp{};
    };
    if (const auto failed = ReadEntryRows(his, SiteKindNumber(kind), entry.hid, add, out, error)) return *failed;
  }
  return CommitExport(out, error);
}

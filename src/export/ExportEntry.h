#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "export/RecordColumns.h"
#include "records/Kinds.h"

class THisManager;
class TExportFile;
enum class TExportFormat;

enum class TEntryExportResult {
  Written,      // the file is complete under its name
  ReadFailed,   // the database could not be read; nothing written
  WriteFailed,  // the file could not be written; nothing written
  Cancelled,    // given up on request; nothing written, an old file of that name untouched
};

// One history entry to export: its ID and its area name.
struct TExportEntry {
  int hid = 0;
  QString area;
};

// What of the user's work and the agent flag goes into an export: the lead columns after
// the fields, and whether the suspected agents (numbers carried by agentListings or more
// stored listings) are left out.
struct TLeadExport {
  std::vector<TLeadColumn> columns;
  bool withoutAgents = false;
  int agentListings = kDefaultAgentListings;
};

// Writes the records of the entries, read from the store page by page, with the running
// number, the given fields (positions in RecordFields; empty: the designed columns) and
// the lead columns of leads; without the suspected agents when leads says so (the
// running numbers have no gaps).
// One entry: its rows as the list shows them. Several: in a workbook one sheet per entry,
// in their order, named after its area (ExportSheetNames), each with the header and
// numbers from 1 (an entry without records gives a sheet with the header alone); in a
// text file one list, an area column ("地区") after the running number telling the
// entries apart, the numbers running on. The file is complete or not there. *error
// tells why it failed. goOn, when given, runs after each row has gone to the file with
// the rows written so far; false gives the export up (Cancelled).
TEntryExportResult ExportEntries(THisManager& his, TSiteKind kind, const std::vector<TExportEntry>& entries,
                                 std::vector<int> fields, TExportFile& out, QString* error,
                                 const TLeadExport& leads = {}, const std::function<bool(qint64 rows)>& goOn = {});
// Why these entries cannot go into this kind of file (too many records or columns: in a
// workbook of several entries, too many in one entry's sheet, named); empty when they can.
QString EntriesExportError(THisManager& his, TSiteKind kind, const std::vector<TExportEntry>& entries,
                           std::size_t fields, TExportFormat format);

// Writes the records of one history entry (gettype 0 cars, 1 houses) to out as they are
// read, page by page, with running numbers from 1, the columns the screen shows.
// Records stored while it runs are not included: the file holds the entry as it was at
// the start. afterRow, when given, runs after each row has gone to the file. *error
// tells why it failed.
TEntryExportResult ExportEntry(THisManager& his, int areaid, std::uint8_t gettype, TExportFile& out, QString* error,
                               const std::function<void()>& afterRow = {});

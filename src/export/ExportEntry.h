#pragma once

#include <QString>

#include <cstdint>
#include <functional>

class THisManager;
class TExportFile;

enum class TEntryExportResult {
  Written,      // the file is complete under its name
  ReadFailed,   // the database could not be read; nothing written
  WriteFailed,  // the file could not be written; nothing written
};

// Writes the records of one history entry (gettype 0 cars, 1 houses) to out as they are
// read, page by page, with running numbers from 1, the columns the screen shows.
// Records stored while it runs are not included: the file holds the entry as it was at
// the start. afterRow, when given, runs after each row has gone to the file. The
// manager's load callbacks are restored afterwards. *error tells why it failed.
TEntryExportResult ExportEntry(THisManager& his, int areaid, std::uint8_t gettype, TExportFile& out, QString* error,
                               const std::function<void()>& afterRow = {});

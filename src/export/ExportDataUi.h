#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include "export/ExportEntry.h"
#include "export/ExportFile.h"
#include "records/Kinds.h"

class QAbstractItemModel;
class THisManager;
class QFileDialog;
class QWidget;
class TPlugin;

// The window's export of a shown record list (every row and column of model, in order):
// the save dialog, the overwrite question, the file, the notices. bexecl: a workbook (.xls, or
// .xlsx when the dialog's .xlsx filter is chosen), else a text file. Errors end in a message box, never in
// "数据导出成功！". Returns true when a file was written.
bool ExportData(QWidget* owner, QFileDialog* SaveDialog1, TPlugin* plugin, const QAbstractItemModel& ListView,
                const QString& filename, bool bexecl);

// The window's export of history entries read from the store (see ExportEntries): the
// same dialog, questions and notices as ExportData; filename: the name offered; leads: the
// lead columns and whether the suspected agents are left out.
bool ExportEntries(QWidget* owner, QFileDialog* SaveDialog1, TPlugin* plugin, THisManager& his, TSiteKind kind,
                   const std::vector<TExportEntry>& entries, const std::vector<int>& fields, const QString& filename,
                   bool bexecl, const TLeadExport& leads = {});

// The save dialog and the questions of an export of history entries, as ExportEntries
// asks them, without writing anything: the format and the name to write, or nothing when
// the user gave up or the records cannot go into the file chosen (said in a box). The
// workbook kind offered first is the one chosen last (LastExportFormat). columns: those
// written after the running number (the fields and the lead columns).
std::optional<std::pair<TExportFormat, QString>> ChooseEntriesExportFile(QWidget* owner, QFileDialog* SaveDialog1,
                                                                         THisManager& his, TSiteKind kind,
                                                                         const std::vector<TExportEntry>& entries,
                                                                         std::size_t columns, const QString& filename,
                                                                         bool bexecl);
// After a file was written: its folder and format are the ones offered next time.
void RememberExport(TExportFormat format, const QString& target);
// The kind of file the user exported last (kept in the user's settings); a workbook
// (.xls) before the first export.
TExportFormat LastExportFormat();

// The name offered for an export of these entries: the entry's area name for one, the
// first one's and their number for several ("广东-深圳等2个地区").
QString EntriesExportName(const std::vector<TExportEntry>& entries);

// The folder the save dialog opens in: configured (the settings' export folder) when it is
// a folder, else the last export's folder (remembered in the
// user's settings), else the user's documents folder.
QString ExportStartFolder(const QString& configured = QString());
// The property of the export's file dialog that holds the folder the settings name for
// exports ("exportfolder"); the main window sets it.
inline constexpr const char* kExportFolderProperty = "qorvExportFolder";

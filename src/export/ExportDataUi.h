#pragma once

#include <QString>

#include <vector>

#include "export/ExportEntry.h"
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

// The folder the save dialog opens in: configured (the settings' export folder) when it is
// a folder, else the last export's folder (remembered in the
// user's settings), else the user's documents folder.
QString ExportStartFolder(const QString& configured = QString());
// The property of the export's file dialog that holds the folder the settings name for
// exports ("exportfolder"); the main window sets it.
inline constexpr const char* kExportFolderProperty = "qorvExportFolder";

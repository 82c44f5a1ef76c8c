#include "export/ExportDataUi.h"

#include <QAbstractItemModel>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QStandardPaths>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "export/ExportData.h"
#include "export/ExportEntry.h"
#include "export/ExportFile.h"
#include "store/DataManager.h"
#include "store/hismanager.h"
#include "support/DllImport.h"
#include "support/Global.h"

namespace {

const QString kCaption = QStringLiteral("提示");

void Notice(TPlugin* plugin, const QString& text, int ms) {
  if (plugin)
    plugin->FShowdlgInfo(text, ms, true);
  else
    ShowMessageBox(text, kCaption, kBoxInformation);
}

// The user's settings of the window (not the program folder's qorv.cfg).
QSettings UserSettings() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("morvanta"), QStringLiteral("qorv"));
}

const QString kLastExportFolder = QStringLiteral("export/lastfolder");
const QString kLastExportFormat = QStringLiteral("export/lastformat");

}  // namespace

QString ExportStartFolder(const QString& configured) {
  if (!configured.isEmpty() && QFileInfo(configured).isDir()) return configured;
  const QString last = UserSettings().value(kLastExportFolder).toString();
  if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
  return QDir::homePath();
}

namespace {

// The save dialog and the questions before a file is written: the format and the name
// really written, or nothing when the user gave up or the name cannot take a file.
// whyNot tells, for a format, why the data cannot go into that kind of file; database is
// the database file the records come from (empty: the program folder's).
std::optional<std::pair<TExportFormat, QString>> ChooseExportFile(QWidget* owner, QFileDialog* SaveDialog1,
                                                                  const QString& filename, bool bexecl,
                                                                  const std::function<QString(TExportFormat)>& whyNot,
                                                                  const QString& database = {}) {
  std::unique_ptr<QFileDialog> own;
  QFileDialog* dlg = SaveDialog1;
  if (!dlg) {
    own = std::make_unique<QFileDialog>(owner);
    dlg = own.get();
  }
  dlg->setAcceptMode(QFileDialog::AcceptSave);
  dlg->setFileMode(QFileDialog::AnyFile);
  // The overwrite question is ours (below), asked once, about the file really written.
  dlg->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
  // The folder the settings name, else where the user saved last time, else the documents
  // folder; never the program's working folder.
  dlg->setDirectory(ExportStartFolder(dlg->property(kExportFolderProperty).toString()));
  const QString xlsFilter = QStringLiteral("Excel文件 (*.xls)");
  const QString xlsxFilter = QStringLiteral("Excel 2007 工作簿(*.xlsx)");
  QMetaObject::Connection suffixFollowsFilter;
  if (bexecl) {
    dlg->setDefaultSuffix(QStringLiteral("xls"));
    dlg->setNameFilters({xlsFilter, QStringLiteral("所有文件 (*)"), xlsxFilter});
    // The workbook kind chosen last comes first.
    const bool xlsx = LastExportFormat() == TExportFormat::Xlsx;
    dlg->selectNameFilter(xlsx ? xlsxFilter : xlsFilter);
    dlg->setDefaultSuffix(xlsx ? QStringLiteral("xlsx") : QStringLiteral("xls"));
    dlg->selectFile(filename + (xlsx ? QStringLiteral(".xlsx") : QStringLiteral(".xls")));
    // A bare name gets the extension of the kind chosen.
    suffixFollowsFilter = QObject::connect(dlg, &QFileDialog::filterSelected, dlg, [dlg, xlsxFilter](const QString& f) {
      dlg->setDefaultSuffix(f == xlsxFilter ? QStringLiteral("xlsx") : QStringLiteral("xls"));
    });
  } else {
    dlg->setDefaultSuffix(QStringLiteral("txt"));
    dlg->setNameFilters({QStringLiteral("文本文件 (*.txt)"), QStringLiteral("所有文件 (*)")});
    dlg->selectFile(filename + QStringLiteral(".txt"));
  }
  const int answer = dlg->exec();
  QObject::disconnect(suffixFollowsFilter);
  if (answer != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dlg->selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
  const TExportFormat format = !bexecl                                   ? TExportFormat::Text
                               : dlg->selectedNameFilter() == xlsxFilter ? TExportFormat::Xlsx
                                                                         : TExportFormat::Xls;

  // The name really written: a workbook's may be longer than the one chosen (".xls"
  // appended), and only that file is asked about and replaced; the chosen one stays.
  const QString target = ExportFileName(format, chosen.first());
  // What cannot be written is refused before the question, so nothing is at stake yet.
  if (const QString why = whyNot(format); !why.isEmpty()) {
    ShowMessageBox(why, kCaption, kBoxError);
    return std::nullopt;
  }
  // The database, the program's own files, a link or a pipe are no file to replace:
  // refused with the reason, before the question.
  if (const QString why = ExportTargetError(target, database); !why.isEmpty()) {
    ShowMessageBox(why, kCaption, kBoxError);
    return std::nullopt;
  }
  // Nothing is deleted: the finished file replaces the old one in one step, so a write
  // that fails leaves the old file as it was.
  if (QFileInfo::exists(target) &&
      ShowMessageBox(QStringLiteral("文件已存在，是否覆盖?"), kCaption, kBoxQuestion) == IDCANCEL)
    return std::nullopt;

  return std::make_pair(format, target);
}

}  // namespace

TExportFormat LastExportFormat() {
  const QString last = UserSettings().value(kLastExportFormat).toString();
  if (last == QLatin1String("xlsx")) return TExportFormat::Xlsx;
  if (last == QLatin1String("txt")) return TExportFormat::Text;
  return TExportFormat::Xls;
}

void RememberExport(TExportFormat format, const QString& target) {
  QSettings user = UserSettings();
  user.setValue(kLastExportFolder, QFileInfo(target).absolutePath());
  user.setValue(kLastExportFormat, format == TExportFormat::Xlsx  ? QStringLiteral("xlsx")
                                   : format == TExportFormat::Xls ? QStringLiteral("xls")
                                                                  : QStringLiteral("txt"));
}

QString EntriesExportName(const std::vector<TExportEntry>& entries) {
  if (entries.empty()) return {};
  if (entries.size() == 1) return entries.front().area;
  return QStringLiteral("%1等%2个地区").arg(entries.front().area).arg(entries.size());
}

std::optional<std::pair<TExportFormat, QString>> ChooseEntriesExportFile(QWidget* owner, QFileDialog* SaveDialog1,
                                                                         THisManager& his, TSiteKind kind,
                                                                         const std::vector<TExportEntry>& entries,
                                                                         std::size_t columns, const QString& filename,
                                                                         bool bexecl) {
  if (entries.empty()) return std::nullopt;
  return ChooseExportFile(
      owner, SaveDialog1, filename, bexecl,
      [&](TExportFormat f) { return EntriesExportError(his, kind, entries, columns, f); },
      his.objdata ? his.objdata->FileName() : QString());
}

bool ExportData(QWidget* owner, QFileDialog* SaveDialog1, TPlugin* plugin, const QAbstractItemModel& ListView,
                const QString& filename, bool bexecl) {
  if (ListView.rowCount() == 0) {
    Notice(plugin, QStringLiteral("还没有数据,无法导出"), 2000);
    return false;
  }

  const auto chosen = ChooseExportFile(owner, SaveDialog1, filename, bexecl,
                                       [&](TExportFormat f) { return ModelExportError(f, ListView); });
  if (!chosen) return false;
  const TExportFormat format = chosen->first;
  const QString& target = chosen->second;

  if (format == TExportFormat::Xls) {
    // The lines go to the clipboard as well (tab-separated), ready to paste elsewhere,
    // as users of the workbook export are used to.
    QString text;
    const int cols = ListView.columnCount();
    const auto addLine = [&text, cols](const auto& cell) {
      for (int c = 0; c < cols; ++c) {
        if (c > 0) text += QLatin1Char('\t');
        text += ExportField(cell(c), QLatin1Char('\t'));
      }
      text += QLatin1String("\r\n");
    };
    addLine([&](int c) { return ListView.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(); });
    for (int r = 0; r < ListView.rowCount(); ++r)
      addLine([&](int c) { return ListView.data(ListView.index(r, c), Qt::DisplayRole).toString(); });
    if (QClipboard* cb = QGuiApplication::clipboard()) cb->setText(text);
  }
  QString error;
  if (!WriteModelExport(format, target, ListView, &error)) {
    ShowMessageBox(error, kCaption, kBoxError);
    return false;
  }
  RememberExport(format, target);
  // Where the file went, so the user can find it.
  Notice(plugin, QStringLiteral("数据导出成功！\n") + QDir::toNativeSeparators(QFileInfo(target).absoluteFilePath()),
         2000);
  return true;
}

bool ExportEntries(QWidget* owner, QFileDialog* SaveDialog1, TPlugin* plugin, THisManager& his, TSiteKind kind,
                   const std::vector<TExportEntry>& entries, const std::vector<int>& fields, const QString& filename,
                   bool bexecl, const TLeadExport& leads) {
  if (entries.empty()) {
    Notice(plugin, QStringLiteral("还没有数据,无法导出"), 2000);
    return false;
  }
  const auto chosen = ChooseEntriesExportFile(owner, SaveDialog1, his, kind, entries,
                                              fields.size() + leads.columns.size(), filename, bexecl);
  if (!chosen) return false;
  TExportFile file(chosen->first, chosen->second);
  QString error;
  if (ExportEntries(his, kind, entries, fields, file, &error, leads) != TEntryExportResult::Written) {
    ShowMessageBox(error, kCaption, kBoxError);
    return false;
  }
  RememberExport(chosen->first, chosen->second);
  Notice(plugin,
         QStringLiteral("数据导出成功！\n") + QDir::toNativeSeparators(QFileInfo(chosen->second).absoluteFilePath()),
         2000);
  return true;
}

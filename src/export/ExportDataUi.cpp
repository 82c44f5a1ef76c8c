#include "export/ExportDataUi.h"

#include <QAbstractItemModel>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>

#include <memory>

#include "export/ExportData.h"
#include "support/DllImport.h"
#include "support/Global.h"

namespace {

const QString kCaption = QStringLiteral("提示");

void Notice(TPlugin* plugin, const QString& text, int ms) {
  if (plugin)
    plugin->FShowdlgInfo(text, ms, true);
  else
    ShowMessageBox(text, kCaption, 1);
}


}  // namespace

bool ExportData(QWidget* owner, QFileDialog* SaveDialog1, TPlugin* plugin, const QAbstractItemModel& ListView,
                const QString& filename, bool bexecl) {
  if (ListView.rowCount() == 0) {
    Notice(plugin, QStringLiteral("还没有数据,无法导出"), 2000);
    return false;
  }

  std::unique_ptr<QFileDialog> own;
  QFileDialog* dlg = SaveDialog1;
  if (!dlg) {
    own = std::make_unique<QFileDialog>(owner);
    dlg = own.get();
  }
  dlg->setAcceptMode(QFileDialog::AcceptSave);
  dlg->setFileMode(QFileDialog::AnyFile);
  // The overwrite question is ours (below), asked once.
  dlg->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
  if (bexecl) {
    dlg->setDefaultSuffix(QStringLiteral("xls"));
    dlg->setNameFilters({QStringLiteral("Excel文件 (*.xls)"), QStringLiteral("所有文件 (*)")});
    dlg->selectFile(filename + QStringLiteral(".xls"));
  } else {
    dlg->setDefaultSuffix(QStringLiteral("txt"));
    dlg->setNameFilters({QStringLiteral("文本文件 (*.txt)"), QStringLiteral("所有文件 (*)")});
    dlg->selectFile(filename + QStringLiteral(".txt"));
  }
  if (dlg->exec() != QDialog::Accepted) return false;
  const QStringList chosen = dlg->selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return false;
  const QString file = chosen.first();

  // A workbook may be saved under a longer name (".xls" appended): that one is replaced
  // too, so it is asked about as well.
  const QString target = bexecl ? ExcelFileName(file) : file;
  if (QFileInfo::exists(file) || QFileInfo::exists(target)) {
    if (ShowMessageBox(QStringLiteral("文件已存在，是否覆盖?"), kCaption, 4) == IDCANCEL) return false;
    if (QFileInfo::exists(file) && !QFile::remove(file)) {
      ShowMessageBox(QStringLiteral("无法覆盖文件“%1”，数据未导出。").arg(file), kCaption, 3);
      return false;
    }
  }

  const TExportTable table = ExportTableOf(ListView);
  if (bexecl) {
    // The lines go to the clipboard as well (tab-separated), ready to paste elsewhere,
    // as users of the workbook export are used to.
    QString text;
    for (const QString& l : BuildExportLines(table, QLatin1Char('\t'))) text += l + QLatin1String("\r\n");
    if (QClipboard* cb = QGuiApplication::clipboard()) cb->setText(text);
  }
  QString error;
  const bool ok = bexecl ? ExportExcel(file, table, &error) : WriteTextExport(file, table, &error);
  if (!ok) {
    ShowMessageBox(error, kCaption, 3);
    return false;
  }
  Notice(plugin, QStringLiteral("数据导出成功！"), 1000);
  return true;
}

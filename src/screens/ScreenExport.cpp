#include "screens/RecordScreen.h"

// The export of the shown entry, or of the entries selected in the history list: the
// records are read from the store, with the columns the list shows, on a thread of the
// export's own; the window shows its progress and can give it up.

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QUrl>

#include <algorithm>
#include <climits>

#include "export/BackgroundExport.h"
#include "export/ExportDataUi.h"
#include "export/frmformat.h"
#include "screens/RecordModel.h"
#include "store/DataManager.h"

void TRecordScreen::btnexportClick() {
  if (ExportRunning()) {
    Notice(QStringLiteral("正在导出，请等待导出完成或取消导出"));
    return;
  }
  std::vector<TExportEntry> sources;
  for (const THisInfo* e : SelectedEntries()) sources.push_back({e->ID, e->CityName});
  // The shown entry without a history row (its walk reused an entry of an earlier run):
  // named after the choosers.
  if (sources.empty() && SelAreaid > 0)
    sources.push_back({SelAreaid, cbopro->currentText() + QStringLiteral("-") + cbocity->currentText()});
  if (sources.empty() || model->rowCount() == 0) {
    Notice(QStringLiteral("还没有记录！"));
    return;
  }
  btnexport->setEnabled(false);
  struct TEnable {
    TRecordScreen* screen;
    ~TEnable() { screen->btnexport->setEnabled(!screen->ExportRunning()); }
  } enable{this};

  Tfmformat format(this);
  // The kind of file chosen last is offered first.
  if (LastExportFormat() == TExportFormat::Text) format.RadioButton2->setChecked(true);
  if (format.exec() != QDialog::Accepted) return;
  QString name = EntriesExportName(sources);
  if (name.isEmpty()) name = cbopro->currentText() + QStringLiteral("-") + cbocity->currentText();
  const TLeadExport leads{model->LeadColumns(), format.chknoagents->isChecked(), model->AgentListings()};
  const auto chosen =
      ChooseEntriesExportFile(this, m_SaveDialog1, *m_his, m_kind.gettype, sources,
                              model->Fields().size() + leads.columns.size(), name, format.rbexcel->isChecked());
  if (!chosen) return;

  TEntriesExportRequest request;
  request.database = m_his->objdata->FileName();
  request.kind = m_kind.gettype;
  request.entries = std::move(sources);
  request.fields = model->Fields();
  request.format = chosen->first;
  request.target = chosen->second;
  request.leads = leads;
  m_export = std::make_unique<TEntriesExportJob>(std::move(request));
  connect(m_export.get(), &TEntriesExportJob::Progress, this,
          [this](qint64 rows, qint64 total) { ShowExportProgress(rows, total); });
  connect(m_export.get(), &TEntriesExportJob::Ended, this,
          [this](TEntryExportResult result, qint64 rows, const QString& error) { ExportEnded(result, rows, error); });
  pbexport->setRange(0, 0);  // until the records are counted
  pbexport->show();
  btnexportcancel->setEnabled(true);
  btnexportcancel->show();
  m_export->Start();
}

bool TRecordScreen::ExportRunning() const { return m_export && m_export->Running(); }

void TRecordScreen::ShowExportProgress(qint64 rows, qint64 total) {
  if (!ExportRunning()) return;
  const QLocale numbers(QLocale::English);  // digits grouped by commas
  if (total > 0) {
    pbexport->setRange(0, static_cast<int>(std::min<qint64>(total, INT_MAX)));
    pbexport->setValue(static_cast<int>(std::min(rows, total)));
  }
  const QString text = QStringLiteral("正在导出 %1/%2 条").arg(numbers.toString(rows), numbers.toString(total));
  pbexport->setFormat(text);
  emit ExportProgress(text);
}

void TRecordScreen::ExportEnded(TEntryExportResult result, qint64 rows, const QString& error) {
  // The job is done with; it goes once this call has returned.
  if (!m_export) return;
  const TEntriesExportRequest request = m_export->Request();
  m_export.release()->deleteLater();
  pbexport->hide();
  btnexportcancel->hide();
  btnexport->setEnabled(true);
  emit ExportProgress(QString());
  switch (result) {
    case TEntryExportResult::Written: {
      const QString& target = request.target;
      RememberExport(request.format, target);
      const QString path = QDir::toNativeSeparators(QFileInfo(target).absoluteFilePath());
      const QLocale numbers(QLocale::English);
      // A notice that does not hold the window: the user may go on working with it open.
      auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("提示"),
                                  QStringLiteral("导出完成：%1 条 → %2").arg(numbers.toString(rows), path),
                                  QMessageBox::NoButton, this);
      box->setAttribute(Qt::WA_DeleteOnClose);
      QPushButton* open = box->addButton(QStringLiteral("打开文件夹"), QMessageBox::ActionRole);
      box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
      const QString folder = QFileInfo(target).absolutePath();
      connect(open, &QPushButton::clicked, box, [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
      if (exportNotice) exportNotice->close();
      exportNotice = box;
      box->setModal(false);
      box->show();
      break;
    }
    case TEntryExportResult::Cancelled:
      statusbar->showMessage(QStringLiteral("导出已取消"), 5000);
      break;
    case TEntryExportResult::ReadFailed:
      ReportError(QStringLiteral("导出失败，无法读取数据库：") + error);
      break;
    case TEntryExportResult::WriteFailed:
      ReportError(QStringLiteral("导出失败：") + error);
      break;
  }
}

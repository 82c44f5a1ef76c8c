#include "screens/RecordScreen.h"

// The export of the shown entry, or of the entries selected in the history list: the
// records are read from the store, with the columns the list shows.

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>

#include "export/ExportDataUi.h"
#include "export/frmformat.h"
#include "screens/RecordModel.h"

void TRecordScreen::btnexportClick() {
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
    QPushButton* button;
    ~TEnable() { button->setEnabled(true); }
  } enable{btnexport};

  Tfmformat format(this);
  if (format.exec() != QDialog::Accepted) return;
  QString name = sources.size() == 1 ? sources.front().area : GetSelAreaName();
  if (name.isEmpty()) name = cbopro->currentText() + QStringLiteral("-") + cbocity->currentText();
  const TLeadExport leads{model->LeadColumns(), format.chknoagents->isChecked(), model->AgentListings()};
  ExportEntries(this, m_SaveDialog1, m_plugin, *m_his, m_kind.gettype, sources, model->Fields(), name,
                format.rbexcel->isChecked(), leads);
}

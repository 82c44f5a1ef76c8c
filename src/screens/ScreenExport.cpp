#include "screens/RecordScreen.h"

// The export of the shown entry, or of the entries selected in the history list: the
// records are read from the store, with the columns the list shows.

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>

#include "export/ExportDataUi.h"
#include "export/frmformat.h"
#include "screens/RecordModel.h"

void TRecordScreen::btnexportClick() {
  const std::vector<const THisInfo*> entries = SelectedEntries();
  if (entries.empty() || model->rowCount() == 0) {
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
  QString name = entries.size() == 1 ? entries.front()->CityName : GetSelAreaName();
  if (name.isEmpty()) name = cbopro->currentText() + QStringLiteral("-") + cbocity->currentText();
  std::vector<TExportEntry> sources;
  for (const THisInfo* e : entries) sources.push_back({e->ID, e->CityName});
  ExportEntries(this, m_SaveDialog1, m_plugin, *m_his, m_kind.gettype, sources, model->Fields(), name,
                format.rbexcel->isChecked());
}

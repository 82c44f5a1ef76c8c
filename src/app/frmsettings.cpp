/*
 * Shows the user's settings in a form and, on saving, checks them and writes the ones that differ
 * from the file. The values travel as one TEditableSettings record: Show puts it into the widgets
 * and Shown reads it back, so a new setting has to be added to both. Save compares that record
 * with a freshly read configuration, hands the stored result to the m_applyNow callback and tells
 * the user which changes act now and which wait for a restart.
 */
#include "app/frmsettings.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QVBoxLayout>

#include <utility>

namespace {

// A field with its note of when a change takes effect.
QWidget* WithNote(QWidget* field, const QString& note) {
  // The layout makes field a child of row, and row gets its parent when the form takes it, so the
  // caller deletes neither.
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(field, 1);
  auto* label = new QLabel(note);
  label->setStyleSheet(QStringLiteral("color: gray"));
  layout->addWidget(label);
  return row;
}

}  // namespace

// With both flags set the two sentences are joined by "；", the immediate one first; with neither
// set the text says that nothing changed.
QString SettingsSavedText(bool siteChanged, bool othersChanged) {
  if (!siteChanged && !othersChanged) return QStringLiteral("设置没有改动");
  QStringList parts;
  if (othersChanged) parts << QStringLiteral("设置已保存并立即生效（下一次采集起）");
  if (siteChanged) parts << QStringLiteral("网站地址已保存，下次启动程序时生效");
  return parts.join(QStringLiteral("；"));
}

TfmSettings::TfmSettings(QWidget* parent, QString configPath, std::function<void(const TQorvConfig&)> applyNow)
    : QDialog(parent), m_configPath(std::move(configPath)), m_applyNow(std::move(applyNow)) {
  setWindowTitle(QStringLiteral("设置"));
  setObjectName(QStringLiteral("TfmSettings"));
  auto* form = new QFormLayout;
  edHouseSite = new QLineEdit;
  // A placeholder is only displayed while the box is empty. It is not part of text(), so Shown
  // returns an empty string then, not this address.
  edHouseSite->setPlaceholderText(QStringLiteral("http://www.anjuke.com/"));
  edRentHost = new QLineEdit;
  edRentHost->setPlaceholderText(QStringLiteral("zu.anjuke.com"));
  const QString atNextStart = QStringLiteral("下次启动生效");
  const QString atOnce = QStringLiteral("立即生效");
  form->addRow(QStringLiteral("房产网站地址："), WithNote(edHouseSite, atNextStart));
  form->addRow(QStringLiteral("租房网站主机名："), WithNote(edRentHost, atNextStart));

  edExportFolder = new QLineEdit;
  edExportFolder->setPlaceholderText(QStringLiteral("（上次导出的文件夹）"));
  btnBrowse = new QPushButton(QStringLiteral("浏览..."));
  auto* folderRow = new QWidget;
  auto* folderLayout = new QHBoxLayout(folderRow);
  folderLayout->setContentsMargins(0, 0, 0, 0);
  folderLayout->addWidget(edExportFolder, 1);
  folderLayout->addWidget(btnBrowse);
  form->addRow(QStringLiteral("导出文件夹："), WithNote(folderRow, atOnce));
  connect(btnBrowse, &QPushButton::clicked, this, [this] {
    // The dialog starts in the folder now in the box. Cancelling returns an empty string, which
    // must not wipe the text already there.
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("选择导出文件夹"),
                                                             edExportFolder->text(), QFileDialog::DontUseNativeDialog);
    if (!chosen.isEmpty()) edExportFolder->setText(chosen);
  });

  chkSkipSeen = new QCheckBox(QStringLiteral("跳过已采集过的房源"));
  form->addRow(QString(), WithNote(chkSkipSeen, atOnce));

  spSiteGone = new QSpinBox;
  // The range has to be set before a value is shown, because a spin box clamps to its current
  // range: with the default 0 to 99, a stored 300 would turn into 99.
  spSiteGone->setRange(1, TQorvConfig::kMaxSiteGoneSeconds);
  spSiteGone->setSuffix(QStringLiteral(" 秒"));
  form->addRow(QStringLiteral("网站无法连接多久后结束采集："), WithNote(spSiteGone, atOnce));

  spLayoutFailures = new QSpinBox;
  spLayoutFailures->setRange(1, TQorvConfig::kMaxLayoutFailures);
  spLayoutFailures->setSuffix(QStringLiteral(" 页"));
  form->addRow(QStringLiteral("连续多少个详情页读不出内容即判定网站改版："), WithNote(spLayoutFailures, atOnce));

  spAgentListings = new QSpinBox;
  spAgentListings->setRange(TQorvConfig::kMinAgentListings, TQorvConfig::kMaxAgentListings);
  spAgentListings->setSuffix(QStringLiteral(" 条"));
  form->addRow(QStringLiteral("同一号码出现在多少条房源中即为疑似中介："), WithNote(spAgentListings, atOnce));

  // Never faster than the program's pace: the box does not go below it.
  spDetailInterval = new QSpinBox;
  spDetailInterval->setRange(TQorvConfig::kMinDetailIntervalMs, TQorvConfig::kMaxDetailIntervalMs);
  // The step applies to the arrows only; a typed value between two steps is accepted within the
  // range.
  spDetailInterval->setSingleStep(100);
  spDetailInterval->setSuffix(QStringLiteral(" 毫秒"));
  form->addRow(QStringLiteral("两个详情页之间至少间隔："), WithNote(spDetailInterval, atOnce));

  lblResult = new QLabel;
  lblResult->setWordWrap(true);
  btnSave = new QPushButton(QStringLiteral("保存"));
  btnClose = new QPushButton(QStringLiteral("关闭"));
  // Enter pressed in one of the text fields triggers the save.
  btnSave->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(lblResult, 1);
  buttons->addWidget(btnSave);
  buttons->addWidget(btnClose);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  connect(btnSave, &QPushButton::clicked, this, [this] { Save(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);

  // Comes last because Show writes to every input widget, so all of them must exist with their
  // ranges set. A stored number outside its range appears as the nearest limit.
  Show(TEditableSettings::Of(LoadQorvConfig(m_configPath)));
}

// Texts are trimmed, so blanks around a pasted address are dropped and a box holding only spaces
// counts as empty.
TEditableSettings TfmSettings::Shown() const {
  TEditableSettings s;
  s.housesite = edHouseSite->text().trimmed();
  s.renthost = edRentHost->text().trimmed();
  s.exportfolder = edExportFolder->text().trimmed();
  s.skipseen = chkSkipSeen->isChecked();
  s.siteGoneSeconds = spSiteGone->value();
  s.layoutFailures = spLayoutFailures->value();
  s.agentListings = spAgentListings->value();
  s.detailIntervalMs = spDetailInterval->value();
  return s;
}

void TfmSettings::Show(const TEditableSettings& s) {
  edHouseSite->setText(s.housesite);
  edRentHost->setText(s.renthost);
  edExportFolder->setText(s.exportfolder);
  chkSkipSeen->setChecked(s.skipseen);
  spSiteGone->setValue(s.siteGoneSeconds);
  spLayoutFailures->setValue(s.layoutFailures);
  spAgentListings->setValue(s.agentListings);
  spDetailInterval->setValue(s.detailIntervalMs);
}

// Runs in a fixed order: check, compare, write, apply, report. Each failure returns before
// m_applyNow is called, and saving without any change still returns true.
bool TfmSettings::Save() {
  const TEditableSettings shown = Shown();
  if (const QString why = CheckEditableSettings(shown); !why.isEmpty()) {
    lblResult->setStyleSheet(QStringLiteral("color: #c00000"));
    lblResult->setText(why);
    return false;
  }
  // Read at this moment rather than kept from opening, so the comparison uses what the file holds
  // now.
  const TQorvConfig before = LoadQorvConfig(m_configPath);
  const TSettingChanges changes = ChangesOf(before, shown);
  bool siteChanged = false;
  bool othersChanged = false;
  // Sorts the changed keys into two groups for the closing message. If housesite and skipseen both
  // changed, both flags are set and the user sees both sentences.
  for (const auto& change : changes) {
    const bool site = change.first == QLatin1String("housesite") || change.first == QLatin1String("renthost");
    (site ? siteChanged : othersChanged) = true;
  }
  QString why;
  // An empty change list skips the write altogether, so the file is not touched.
  if (!changes.empty() && !WriteQorvSettings(m_configPath, changes, &why)) {
    lblResult->setStyleSheet(QStringLiteral("color: #c00000"));
    lblResult->setText(QStringLiteral("设置未能保存，原来的设置保持不变：") + why);
    return false;
  }
  // The callback gets the configuration as read back from the file, not the form's values. It is
  // called for any change, including one to the site addresses alone.
  if (m_applyNow && !changes.empty()) m_applyNow(LoadQorvConfig(m_configPath));
  // Clears the red left by an earlier refused or failed save.
  lblResult->setStyleSheet(QString());
  lblResult->setText(SettingsSavedText(siteChanged, othersChanged));
  return true;
}

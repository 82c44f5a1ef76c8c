#pragma once

#include <QDialog>
#include <QString>

#include <functional>

#include "app/Settings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// 用户 > 设置: the settings a user may want to change, without editing qorv.cfg by hand.
// Saving checks them first (the site addresses as addresses, the numbers in their ranges,
// the detail pace never faster than the program's) and writes only the keys that changed,
// keeping the file's comments and other keys. What is safe to take at once is handed to
// applyNow; the site addresses take effect at the next start (the window says which).
class TfmSettings : public QDialog {
  Q_OBJECT
 public:
  TfmSettings(QWidget* parent, QString configPath, std::function<void(const TQorvConfig&)> applyNow);

  // Saves what the window shows. False when refused or not written: lblResult says why and
  // the file is as it was.
  bool Save();

  QLineEdit* edHouseSite;
  QLineEdit* edRentHost;
  QLineEdit* edExportFolder;
  QPushButton* btnBrowse;
  QCheckBox* chkSkipSeen;
  QSpinBox* spSiteGone;
  QSpinBox* spLayoutFailures;
  QSpinBox* spAgentListings;  // "agentlistings"
  QSpinBox* spDetailInterval;
  QLabel* lblResult;
  QPushButton* btnSave;
  QPushButton* btnClose;

 private:
  TEditableSettings Shown() const;
  void Show(const TEditableSettings& s);

  QString m_configPath;
  std::function<void(const TQorvConfig&)> m_applyNow;
};

// What the settings window says after saving: what took effect at once, and what waits
// for the next start.
QString SettingsSavedText(bool siteChanged, bool othersChanged);

#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

#include "app/Schedule.h"
#include "collect/BaseThread.h"

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;
class QTimeEdit;
class TProCity;

// 用户 > 定时采集: the searches the program runs by itself, each a province with one city
// or all its cities, daily at a time or every N hours. Saved into qorv.cfg; saved() lets
// the runner read them again.
class TfmSchedule : public QDialog {
  Q_OBJECT
 public:
  using TClock = std::function<QDateTime()>;
  TfmSchedule(QWidget* parent, QString configPath, const TProCity* catalogue, const TCityHash* listed,
              std::function<void()> saved, TClock clock = {});

  // Adds the search the choosers show; false (lblResult says why) without a province.
  bool Add();
  // Takes the selected row out.
  void RemoveSelected();
  // Writes the list into qorv.cfg; false (lblResult says why, the file as it was) when it
  // could not.
  bool Save();
  const std::vector<TScheduledSearch>& Entries() const { return m_entries; }

  QTableWidget* listSchedule;
  QComboBox* cboPro;
  QComboBox* cboCity;
  QRadioButton* rbDaily;
  QTimeEdit* edTime;
  QRadioButton* rbEvery;
  QSpinBox* spHours;
  QPushButton* btnAdd;
  QPushButton* btnDelete;
  QPushButton* btnSave;
  QPushButton* btnClose;
  QLabel* lblResult;

 private:
  void FillCities();
  void ShowEntries();

  QString m_configPath;
  const TProCity* m_catalogue;
  const TCityHash* m_listed;
  std::function<void()> m_saved;
  TClock m_clock;
  std::vector<TScheduledSearch> m_entries;
};

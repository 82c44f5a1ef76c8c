#pragma once

#include <QString>

#include "records/HourseInfo.h"
#include "screens/RecordScreen.h"

// The house-owner screen: choose a province and a city (or all its cities), collect,
// watch the records arrive, reopen, delete and export earlier searches. It looks the
// cities up in the engine's house city table.
class Tfmhouse : public TRecordScreen {
  Q_OBJECT
 public:
  Tfmhouse(QWidget* parent, TCollectionEngine* engine, THisManager* his, TProCity* catalogue, TPlugin* plugin,
           QFileDialog* SaveDialog1);
  ~Tfmhouse() override;

 public slots:
  void AddItem(const THourseInfo& objInfo, bool badd);

 protected:
  void LoadStoredList(int hid) override;
  bool ClearStoredList(int hid) override;
  bool DelStoredList(const QString& sid) override;
  QStringList CollectedCells(const TCollectedRecord& record) const override;
};

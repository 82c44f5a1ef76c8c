#pragma once

#include <QString>

#include <cstdint>

#include "records/HourseInfo.h"
#include "screens/RecordScreen.h"

class TEventPacer;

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

 public:
  // A reloaded row as the window hands it on: the batch marks (istat 1 opens, 2 closes),
  // the row, and whenever pacer says so the rows so far shown and the window's pending
  // events processed, so that a long reload neither freezes the window nor pays for a
  // turn of the event loop on every row.
  void HandOnReloaded(const THourseInfo& objInfo, std::uint8_t istat, TEventPacer& pacer);

 protected:
  void LoadStoredList(int hid) override;
  bool ClearStoredList(int hid) override;
  bool DelStoredList(const QString& sid) override;
  QStringList CollectedCells(const TCollectedRecord& record) const override;
};

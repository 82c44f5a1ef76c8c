#pragma once

#include <QString>

#include "records/CarInfo.h"
#include "screens/RecordScreen.h"

class TEventPacer;

// The car-owner screen: the house-owner screen's twin for the used-car site. The main
// window keeps it on a page the user does not see.
class Tfmcar : public TRecordScreen {
  Q_OBJECT
 public:
  Tfmcar(QWidget* parent, TCollectionEngine* engine, THisManager* his, TProCity* catalogue, TPlugin* plugin,
         QFileDialog* SaveDialog1);
  ~Tfmcar() override;

 public slots:
  // The first registration (StartDate) is stored but has no column.
  void AddItem(const TCarInfo& objcar, bool badd);

 public:
  // A reloaded row as the window hands it on: the row, and whenever pacer says so the
  // window's pending events processed.
  void HandOnReloaded(const TCarInfo& objcar, TEventPacer& pacer);

 protected:
  void LoadStoredList(int hid) override;
  bool ClearStoredList(int hid) override;
  bool DelStoredList(const QString& sid) override;
  QStringList CollectedCells(const TCollectedRecord& record) const override;
};

#include "screens/frmcar.h"

#include <QCoreApplication>
#include <QSize>

#include "export/RecordColumns.h"
#include "support/EventPacer.h"

namespace {

TRecordScreenKind CarKind() {
  TRecordScreenKind k;
  k.gettype = TSiteKind::Car;
  k.frame = QSize(943, 551);
  k.cbopro = {51, 4};
  k.Label2 = {208, 8};
  k.cbocity = {254, 4};
  k.btnstart = {408, 3};
  k.btnstop = {479, 3};
  k.btnclear = {777, 3};
  k.btnexport = {857, 3};
  k.lblcount = {16, 32};
  k.lblpc = {208, 32};
  k.columns = CarListColumns();
  k.widths = {0, 70, 80, 200, 60, 80, 80, 80, 0};
  k.SelAreaid = -1;
  return k;
}

}  // namespace

Tfmcar::Tfmcar(QWidget* parent, TCollectionEngine* engine, THisManager* his, TProCity* catalogue, TPlugin* plugin,
               QFileDialog* SaveDialog1)
    : TRecordScreen(parent, CarKind(), engine, his, catalogue, plugin, SaveDialog1) {
  // Qt paints every widget through its backing store: the frame is double-buffered as it is.
}

Tfmcar::~Tfmcar() = default;

void Tfmcar::AddItem(const TCarInfo& objcar, bool badd) {
  // Collected records arrive through the engine, which knows their entry.
  if (!badd) AddRow(objcar.ID, CarListCells(objcar));
}

void Tfmcar::HandOnReloaded(const TCarInfo& objcar, TEventPacer& pacer) {
  OpenUnmarkedReloadBatch();  // the car list marks no batch of its own
  AddItem(objcar, false);
  if (pacer.Due()) {
    ShowReloadProgress();
    QCoreApplication::processEvents();
  }
}

QStringList Tfmcar::CollectedCells(const TCollectedRecord& record) const {
  return CarListCells(std::get<TCarInfo>(record.value));
}

void Tfmcar::LoadStoredList(int hid) { His()->LoadCarList(hid); }

bool Tfmcar::ClearStoredList(int hid) { return His()->ClearCarList(hid); }

bool Tfmcar::DelStoredList(const QString& sid) { return His()->DelCarList(sid); }

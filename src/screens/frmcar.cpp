#include "screens/frmcar.h"

#include <QSize>

#include "export/RecordColumns.h"

namespace {

TRecordScreenKind CarKind() {
  TRecordScreenKind k;
  k.gettype = 0;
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
  k.paraAreaid = true;
  return k;
}

}  // namespace

Tfmcar::Tfmcar(QWidget* parent, TTaskControl* tc, THisManager* his, TProCity* catalogue, TCityHash* cities,
               TPlugin* plugin, QFileDialog* SaveDialog1)
    : TRecordScreen(parent, CarKind(), tc, his, catalogue, cities, plugin, SaveDialog1) {
  // Qt paints every widget through its backing store: the frame is double-buffered as it is.
}

Tfmcar::~Tfmcar() = default;

void Tfmcar::AddItem(const TCarInfo& objcar, bool badd) { AddRow(objcar.ID, CarListCells(objcar), badd); }

void Tfmcar::LoadStoredList(int hid) { His()->LoadCarList(hid); }

bool Tfmcar::ClearStoredList(int hid) { return His()->ClearCarList(hid); }

bool Tfmcar::DelStoredList(const QString& sid) { return His()->DelCarList(sid); }

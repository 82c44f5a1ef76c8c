#include "screens/frmcar.h"

#include <QSize>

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

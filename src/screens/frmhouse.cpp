/*
 * Supplies the house site's kind and layout to TRecordScreen, which the constructor hands
 * everything it receives.
 */
#include "screens/frmhouse.h"

#include <QSize>

namespace {

// A free function because the base constructor needs the filled value before Tfmhouse itself
// exists.
TRecordScreenKind HouseKind() {
  TRecordScreenKind k;
  k.gettype = TSiteKind::House;
  k.frame = QSize(931, 564);
  k.cbopro = {48, 4};
  k.Label2 = {212, 8};
  k.cbocity = {251, 4};
  k.btnstart = {403, 3};
  k.btnstop = {474, 3};
  k.btnclear = {757, 3};
  k.btnexport = {837, 3};
  k.lblcount = {16, 31};
  k.lblpc = {212, 31};
  // Differs from the car screen, which passes -1.
  k.SelAreaid = 0;
  return k;
}

}  // namespace

Tfmhouse::Tfmhouse(QWidget* parent, TCollectionEngine* engine, THisManager* his, TProCity* catalogue, TPlugin* plugin,
                   QFileDialog* SaveDialog1)
    : TRecordScreen(parent, HouseKind(), engine, his, catalogue, plugin, SaveDialog1) {}

Tfmhouse::~Tfmhouse() = default;

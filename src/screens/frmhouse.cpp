#include "screens/frmhouse.h"

#include <QCoreApplication>
#include <QSize>

#include "collect/SiteCrawler.h"
#include "export/RecordColumns.h"
#include "support/EventPacer.h"

namespace {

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
  k.columns = HouseListColumns();
  k.widths = {0, 60, 80, 70, 60, 80, 80, 0, 100, 140};
  k.SelAreaid = 0;
  return k;
}

}  // namespace

Tfmhouse::Tfmhouse(QWidget* parent, TCollectionEngine* engine, THisManager* his, TProCity* catalogue, TPlugin* plugin,
                   QFileDialog* SaveDialog1)
    : TRecordScreen(parent, HouseKind(), engine, his, catalogue, plugin, SaveDialog1) {}

Tfmhouse::~Tfmhouse() = default;

void Tfmhouse::AddItem(const THourseInfo& objInfo, bool badd) {
  // Collected records arrive through the engine, which knows their entry.
  if (!badd) AddRow(objInfo.ID, HouseListCells(objInfo));
}

void Tfmhouse::HandOnReloaded(const THourseInfo& objInfo, std::uint8_t istat, TEventPacer& pacer) {
  if (istat == 1) BeginListUpdate();
  AddItem(objInfo, false);
  if (pacer.Due()) {
    ShowReloadProgress();
    QCoreApplication::processEvents();
  }
  if (istat == 2) EndListUpdate();
}

QStringList Tfmhouse::CollectedCells(const TCollectedRecord& record) const {
  return HouseListCells(std::get<THourseInfo>(record.value));
}

void Tfmhouse::LoadStoredList(int hid) { His()->LoadHouseList(hid); }

bool Tfmhouse::ClearStoredList(int hid) { return His()->ClearHouseList(hid); }

bool Tfmhouse::DelStoredList(const QString& sid) { return His()->DelHouseList(sid); }

#include "app/TaskControl.h"

#include "collect/CarInfo.h"
#include "collect/HourseInfo.h"
#include "support/DllImport.h"
#include "support/Global.h"

TTaskControl::TTaskControl(QObject* parent) : TRecordReceiver(parent) {}

TTaskControl::~TTaskControl() {
  // Nothing may outlive the objects it uses: stop the collector and every page worker
  // (they all report to this object) and wait for them.
  objGet = nullptr;
  if (TThreadKeeper* keeper = TThreadKeeper::Current()) keeper->StopAndJoinAll();
}

void TTaskControl::SetCollector(std::uint8_t gettype, TCollectorFactory factory) {
  m_factories[gettype] = std::move(factory);
}

void TTaskControl::Notice(const QString& text) {
  if (m_plugin)
    m_plugin->FShowdlgInfo(text, 1000, true);
  else
    ShowMessageBox(text, QStringLiteral("提示"), 1);
}

bool TTaskControl::StartGet(std::unique_ptr<TCJPara>& objCJ) {
  if (objGet) {
    Notice(QStringLiteral("当前有任务正在进行..."));
    return false;
  }
  if (!objCJ) return false;
  auto factory = m_factories.find(objCJ->gettype);
  if (factory == m_factories.end() || !factory->second) return false;

  objCJ->Phandle = this;
  TBaseTh* collector = factory->second(std::move(objCJ));
  // The end notification is bound before the thread runs, so no collector ends unnoticed.
  collector->BindEnd(this, [this](TBaseTh* ended) { TaskEnd(ended); });
  if (!TThreadKeeper::Launch(collector)) return false;  // no keeper: the program is closing
  objGet = collector;
  return true;
}

void TTaskControl::TaskPause() {
  if (objGet) objGet->Pause();
}

void TTaskControl::TaskStart() {
  if (objGet) objGet->Resume();
}

void TTaskControl::TaskStop() {
  if (objGet) objGet->Terminate();
}

void TTaskControl::StartCityListTask() {
  auto para = std::make_unique<TCJPara>();
  para->opr = 0;
  para->gettype = 1;
  StartGet(para);
}

void TTaskControl::TaskEnd(TBaseTh* ended) {
  // Cleared first: a screen's Finish may start the next city at once.
  if (objGet == ended) objGet = nullptr;
  const TCJPara& p = *ended->objPara;
  TTaskScreen* screen = p.gettype == 0 ? m_car : p.gettype == 1 ? m_house : nullptr;
  if (screen) {
    if (p.opr == 0)
      screen->RefAddr();
    else if (p.opr == 1)
      screen->Finish();
  }
  emit TaskEnded(p.opr, p.gettype);
}

void TTaskControl::OnRecord(int wParam, void* lParam) {
  if (!m_store || !lParam) return;
  if (wParam == 1) {
    m_store->AddCarList(*static_cast<TCarInfo*>(lParam), m_car ? m_car->CurAreaid() : 0);
  } else if (wParam == 2) {
    m_store->AddHouseList(*static_cast<THourseInfo*>(lParam), m_house ? m_house->CurAreaid() : 0);
  }
}

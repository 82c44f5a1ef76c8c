#include "collect/BaseThread.h"

#include "support/SyncCall.h"

#include <algorithm>

TBaseTh::TBaseTh(std::unique_ptr<TCJPara> para) : objPara(std::move(para)) {
  if (!objPara) objPara = std::make_unique<TCJPara>();
}

TBaseTh::~TBaseTh() = default;

void TBaseTh::BindEnd(QObject* context, std::function<void(TBaseTh*)> onEnd) {
  m_endContext = context;
  m_onEnd = std::move(onEnd);
}

void TBaseTh::Pause() {
  std::lock_guard<std::mutex> g(m_pauseLock);
  m_paused = true;
}

void TBaseTh::Resume() {
  std::lock_guard<std::mutex> g(m_pauseLock);
  m_paused = false;
  m_pauseCv.notify_all();
}

bool TBaseTh::Paused() const {
  std::lock_guard<std::mutex> g(m_pauseLock);
  return m_paused;
}

void TBaseTh::Terminate() {
  TWorkerTh::Terminate();
  std::lock_guard<std::mutex> g(m_pauseLock);
  m_paused = false;
  m_pauseCv.notify_all();
}

bool TBaseTh::StopCheck() {
  std::unique_lock<std::mutex> g(m_pauseLock);
  m_pauseCv.wait(g, [this] { return !m_paused || Terminated(); });
  return Terminated();
}

int TBaseTh::PoolCount() {
  std::lock_guard<std::mutex> g(CsThread);
  return static_cast<int>(SLThread.size());
}

void TBaseTh::StartWorker(TWorkerTh* worker) {
  connect(
      worker, &QThread::finished, this,
      [this, worker] {
        std::lock_guard<std::mutex> g(CsThread);
        auto it = std::find(SLThread.begin(), SLThread.end(), worker);
        if (it != SLThread.end()) SLThread.erase(it);
      },
      Qt::QueuedConnection);
  {
    std::lock_guard<std::mutex> g(CsThread);
    SLThread.push_back(worker);
  }
  TThreadKeeper::Launch(worker);
}

void TBaseTh::EndOfWalk() {
  if (!Terminated()) m_walkDone = true;
  Terminate();
}

void TBaseTh::Teardown() {
  const bool stopWorkers = !m_walkDone;
  std::lock_guard<std::mutex> g(CsThread);
  for (TWorkerTh* worker : SLThread) {
    worker->disconnect(this);
    if (stopWorkers) worker->Terminate();
  }
  SLThread.clear();
}

void TBaseTh::run() {
  Execute();
  if (m_onEnd) SyncCall(m_endContext, this, [this] { m_onEnd(this); });
  Teardown();
}

bool SendRecord(TWorkerTh& sender, QObject* Phandle, int wParam, void* lParam) {
  auto* receiver = qobject_cast<TRecordReceiver*>(Phandle);
  if (!receiver) return false;
  return SyncCall(receiver, &sender, [receiver, wParam, lParam] { receiver->OnRecord(wParam, lParam); });
}

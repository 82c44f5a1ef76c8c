#include "support/WorkerThread.h"

#include <QCoreApplication>
#include <QObject>

#include <chrono>

TWorkerTh::TWorkerTh(QObject* parent) : QThread(parent) {}

TWorkerTh::~TWorkerTh() {
  // A worker is only freed after its body has ended; wait() covers the last instructions of run().
  QuitAndJoin();
}

void TWorkerTh::QuitAndJoin() {
  Quit();
  wait();
  // QThread's own join happens inside Qt, where a race detector cannot see it; this load
  // pairs with the store at the end of run(), so everything the body did is seen as done.
  (void)m_bodyEnded.load(std::memory_order_acquire);
}

void TWorkerTh::Terminate() {
  m_stop.store(true, std::memory_order_release);
  WakeWaits();
}

void TWorkerTh::Quit() {
  m_quit.store(true, std::memory_order_release);
  Terminate();
}

bool TWorkerTh::StopCheck() { return Terminated(); }

void TWorkerTh::WakeWaits() {
  {
    std::lock_guard<std::mutex> g(m_waitLock);
    m_waitCv.notify_all();
  }
  std::lock_guard<std::mutex> g(m_wakeLock);
  for (const auto& [serial, wake] : m_wakes) wake();
}

TStopWake::TStopWake(const TWorkerTh* th, std::function<void()> wake) : m_th(th) {
  if (!m_th) return;
  std::lock_guard<std::mutex> g(m_th->m_wakeLock);
  m_serial = ++m_th->m_wakeSerial;
  m_th->m_wakes.emplace(m_serial, std::move(wake));
}

TStopWake::~TStopWake() {
  if (!m_th) return;
  // Waits for a wake running now, which uses the waiter's lock and condition.
  std::lock_guard<std::mutex> g(m_th->m_wakeLock);
  m_th->m_wakes.erase(m_serial);
}

bool TWorkerTh::SleepUnlessStopped(int ms) {
  std::unique_lock<std::mutex> g(m_waitLock);
  m_waitCv.wait_for(g, std::chrono::milliseconds(ms), [this] { return Terminated(); });
  return Terminated();
}

void TWorkerTh::run() {
  Execute();
  m_bodyEnded.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------

namespace {
std::atomic<TThreadKeeper*> g_keeper{nullptr};
}

TThreadKeeper::TThreadKeeper() : m_context(std::make_unique<QObject>()) {
  g_keeper.store(this, std::memory_order_release);
}

TThreadKeeper::~TThreadKeeper() {
  StopAndJoinAll();
  g_keeper.store(nullptr, std::memory_order_release);
}

TThreadKeeper* TThreadKeeper::Current() { return g_keeper.load(std::memory_order_acquire); }

bool TThreadKeeper::Launch(TWorkerTh* th) {
  TThreadKeeper* k = Current();
  if (!k) {
    delete th;
    return false;
  }
  if (th->thread() != k->m_context->thread()) th->moveToThread(k->m_context->thread());
  std::lock_guard<std::mutex> g(k->m_lock);
  const std::uint64_t id = ++k->m_serial;
  k->m_threads.emplace(id, th);
  QObject::connect(
      th, &QThread::finished, k->m_context.get(), [k, id] { k->Release(id); }, Qt::QueuedConnection);
  if (k->m_stopping) th->Quit();
  // Started under the lock, so StopAndJoinAll never joins a worker that has not started.
  th->start();
  return true;
}

void TThreadKeeper::Release(std::uint64_t id) {
  TWorkerTh* th = nullptr;
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_threads.find(id);
    if (it == m_threads.end()) return;  // already joined and freed by StopAndJoinAll
    th = it->second;
    m_threads.erase(it);
  }
  th->QuitAndJoin();
  delete th;
}

void TThreadKeeper::StopAndJoinAll() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_stopping = true;
    for (auto& [id, th] : m_threads) th->Quit();
  }
  for (;;) {
    TWorkerTh* th = nullptr;
    {
      std::lock_guard<std::mutex> g(m_lock);
      if (m_threads.empty()) break;
      th = m_threads.begin()->second;
      m_threads.erase(m_threads.begin());
    }
    th->QuitAndJoin();
    delete th;
  }
  std::lock_guard<std::mutex> g(m_lock);
  m_stopping = false;
}

int TThreadKeeper::Count() const {
  std::lock_guard<std::mutex> g(m_lock);
  return static_cast<int>(m_threads.size());
}

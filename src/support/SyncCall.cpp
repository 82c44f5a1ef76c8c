#include "support/SyncCall.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "support/WorkerThread.h"

namespace {

struct CallState {
  enum Stage { Queued, Running, Done, Dropped };
  std::mutex lock;
  std::condition_variable cv;
  Stage stage = Queued;
  std::function<void()> fn;

  void Finish(Stage to) {
    std::lock_guard<std::mutex> g(lock);
    stage = to;
    cv.notify_all();
  }
};

// Lives inside the queued call. When Qt frees the call without running it (its target was
// destroyed), the guard releases the waiter.
struct DropGuard {
  explicit DropGuard(std::shared_ptr<CallState> s) : st(std::move(s)) {}
  DropGuard(const DropGuard&) = delete;
  DropGuard& operator=(const DropGuard&) = delete;
  std::shared_ptr<CallState> st;
  ~DropGuard() {
    std::lock_guard<std::mutex> g(st->lock);
    if (st->stage == CallState::Queued) {
      st->stage = CallState::Dropped;
      st->cv.notify_all();
    }
  }
};

}  // namespace

bool SyncCall(QObject* target, TWorkerTh* waiter, std::function<void()> fn) {
  if (!target) return false;
  if (target->thread() == QThread::currentThread()) {
    fn();
    return true;
  }
  auto st = std::make_shared<CallState>();
  st->fn = std::move(fn);
  auto guard = std::make_shared<DropGuard>(st);
  QMetaObject::invokeMethod(
      target,
      [guard] {
        CallState& s = *guard->st;
        {
          std::lock_guard<std::mutex> g(s.lock);
          if (s.stage != CallState::Queued) return;  // the waiter gave up
          s.stage = CallState::Running;
        }
        s.fn();
        s.Finish(CallState::Done);
      },
      Qt::QueuedConnection);
  guard.reset();

  // The program's end (Quit) wakes the wait: a call not yet begun is given up.
  const TStopWake wake(waiter, [&st] {
    std::lock_guard<std::mutex> g(st->lock);
    st->cv.notify_all();
  });
  std::unique_lock<std::mutex> g(st->lock);
  st->cv.wait(g, [&] {
    return st->stage == CallState::Done || st->stage == CallState::Dropped ||
           (st->stage == CallState::Queued && waiter && waiter->Quitting());
  });
  if (st->stage == CallState::Done) return true;
  st->stage = CallState::Dropped;
  return false;
}

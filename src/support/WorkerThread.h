#pragma once

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <cstdint>
#include <map>

class QObject;

// Base of every background thread of the program (collectors, detail fetchers, the area
// loader, downloads). The body is Execute; the stop flag is raised by Terminate and
// looked at by the body at its stop checks. Every wait a worker makes (sleeps, the
// hand-off of a record, a transfer in flight) ends when the flag is raised.
class TWorkerTh : public QThread {
  Q_OBJECT
 public:
  explicit TWorkerTh(QObject* parent = nullptr);
  ~TWorkerTh() override;

  // Raises the stop flag and wakes the thread's waits.
  virtual void Terminate();
  // The stop flag as it stands; never blocks.
  bool Terminated() const noexcept { return m_stop.load(std::memory_order_acquire); }
  // The thread's stop check. Collectors hold here while paused; detail fetchers do not.
  virtual bool StopCheck();
  // The flag itself, for waits outside this class (the transfer abort).
  const std::atomic<bool>& StopFlag() const noexcept { return m_stop; }

  // The program is closing: stop, and give up waits on the window thread too (a record
  // hand-off or an end notification), which a plain stop still completes.
  void Quit();
  bool Quitting() const noexcept { return m_quit.load(std::memory_order_acquire); }
  // Quits and waits for the body to end; afterwards everything the body wrote is visible
  // here. A derived class whose members the body uses calls it first in its destructor.
  void QuitAndJoin();

  // Sleeps up to ms milliseconds; returns early (true) once stopped.
  bool SleepUnlessStopped(int ms);

 protected:
  // The thread body.
  virtual void Execute() = 0;
  void run() override;

  // Wakes any SleepUnlessStopped of this thread, and every wait of another object that
  // asked to be woken (TStopWake).
  void WakeWaits();

 private:
  friend class TStopWake;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_quit{false};
  std::atomic<bool> m_bodyEnded{false};  // set as the body returns
  std::mutex m_waitLock;
  std::condition_variable m_waitCv;
  // The waits of other objects to wake at a stop (TStopWake), by serial number.
  mutable std::mutex m_wakeLock;
  mutable std::map<std::uint64_t, std::function<void()>> m_wakes;
  mutable std::uint64_t m_wakeSerial = 0;
};

// Lets a stop of a worker wake a wait that the worker's own flag cannot reach: one on the
// lock and condition of another object (a queue, a question to the window). While it
// lives, Terminate and Quit of the worker call wake, which takes that lock and notifies
// its condition. So that no wake-up is lost, it is made before the wait first looks at the
// flag, and is gone once the waiter has let the lock go; and nobody may stop the worker
// while holding that lock (wake is called on the stopping thread).
class TStopWake {
 public:
  // th may be none: then nothing is woken.
  TStopWake(const TWorkerTh* th, std::function<void()> wake);
  ~TStopWake();
  TStopWake(const TStopWake&) = delete;
  TStopWake& operator=(const TStopWake&) = delete;

 private:
  const TWorkerTh* m_th;
  std::uint64_t m_serial = 0;
};

// Keeps every running worker of the process, frees each one on the window thread once its
// body has ended (the workers "free themselves"), and on quit stops and joins them all.
// One keeper exists while the program runs; it is created before the first worker starts.
class TThreadKeeper {
 public:
  TThreadKeeper();
  ~TThreadKeeper();
  TThreadKeeper(const TThreadKeeper&) = delete;
  TThreadKeeper& operator=(const TThreadKeeper&) = delete;

  // The keeper of the process, or none.
  static TThreadKeeper* Current();

  // Takes the worker, starts it, and frees it on the keeper's thread after its body
  // ended. Without a keeper the worker is freed at once and false is returned. While the
  // keeper is stopping, the worker is adopted with its stop flag already raised.
  // A worker created on another thread is moved to the keeper's thread first, so this
  // must be called on the thread that created the worker.
  static bool Launch(TWorkerTh* th);

  // Quits every worker (stop flag and quit flag), waits for each to end and frees it. Workers
  // started meanwhile (a collector handing out its last link) are stopped and joined too.
  void StopAndJoinAll();

  // Number of workers not yet freed.
  int Count() const;
  // The same, of one kind of worker only.
  template <class TKind>
  int CountOf() const {
    std::lock_guard<std::mutex> hold(m_lock);
    int n = 0;
    for (const auto& entry : m_threads)
      if (dynamic_cast<const TKind*>(entry.second)) ++n;
    return n;
  }

 private:
  void Release(std::uint64_t id);

  mutable std::mutex m_lock;
  std::map<std::uint64_t, TWorkerTh*> m_threads;  // by serial number, never reused
  std::uint64_t m_serial = 0;
  bool m_stopping = false;
  std::unique_ptr<QObject> m_context;  // lives on the keeper's thread; receives the end notices
};

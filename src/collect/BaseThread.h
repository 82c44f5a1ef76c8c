#pragma once

#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "support/WorkerThread.h"

// Window message numbers, kept for the records' hand-off and the other notices.
constexpr int WM_CJ_RECORD = 0x08DA;
constexpr int WM_CJ_UPDATE = 0x0BE3;
constexpr int WM_CJ_SHOWME = 0x87DF;

// The window side of WM_CJ_RECORD: receives one record at a time on its own thread.
class TRecordReceiver : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // wParam 1: lParam is a TCarInfo; 2: a THourseInfo. The record stays the sender's:
  // copy what is kept.
  virtual void OnRecord(int wParam, void* lParam) = 0;
};

// Hands a record to the window (WM_CJ_RECORD): runs Phandle's OnRecord on its thread and
// waits for it. The record stays the sender's. False when nothing received it (no
// receiver, or the program is closing).
bool SendRecord(TWorkerTh& sender, QObject* Phandle, int wParam, void* lParam);

// The parameters of one collection task.
struct TCJPara {
  QObject* Phandle = nullptr;  // receives the task's records (the task control)
  std::uint8_t opr = 0;        // 0: read the site's city list; 1: collect one city
  QString Url;                 // the city's address on the site (opr 1)
  std::uint8_t gettype = 0;    // 0: used-car site; 1: house site
  std::int32_t areaid = 0;     // history entry of the task (kept for the car screen)
};

// Base of the two collector threads. Owns its task parameters. The body (Execute) runs on
// the thread; then the end notification runs on the window thread while the collector
// waits; then the collector tears itself down (Teardown) on its own thread.
class TBaseTh : public TWorkerTh {
  Q_OBJECT
 public:
  explicit TBaseTh(std::unique_ptr<TCJPara> para);
  ~TBaseTh() override;

  std::unique_ptr<TCJPara> objPara;

  // The end notification and the object it runs on (the task control). Bound before the
  // thread starts.
  void BindEnd(QObject* context, std::function<void(TBaseTh*)> onEnd);

  // Pause and continue. A paused collector holds at its next stop check.
  void Pause();
  void Resume();
  bool Paused() const;

  void Terminate() override;  // also releases a pause
  bool StopCheck() override;  // holds while paused, then answers the stop flag

  // The page worker pool: the collector's thread adds and counts, the window thread
  // removes a worker that has ended. Guarded by CsThread, held for one operation only.
  std::vector<TWorkerTh*> SLThread;
  std::mutex CsThread;
  int PoolCount();

 protected:
  void Execute() override {}
  void run() override;

  // Registers the worker in the pool and starts it. Its end notice is hooked before the
  // keeper's own, so its entry is gone before the keeper frees it.
  void StartWorker(TWorkerTh* worker);
  // The walk reached the end of the city: the task ends, and the workers still running
  // finish their pages (those are the city's last listings). A stop that came first
  // stays a stop.
  void EndOfWalk();
  // Runs on the collector's thread after the end notification: detaches the running
  // workers from the pool; after a stop they are told to stop too (one waiting at the
  // gate ends without fetching, one that has its page still delivers).
  virtual void Teardown();

 private:
  QObject* m_endContext = nullptr;
  std::function<void(TBaseTh*)> m_onEnd;
  mutable std::mutex m_pauseLock;
  std::condition_variable m_pauseCv;
  bool m_paused = false;
  bool m_walkDone = false;  // set by EndOfWalk
};

#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "app/Schedule.h"
#include "collect/BaseThread.h"
#include "records/Kinds.h"

class TCollectionEngine;
class THisManager;
struct TQorvConfig;
class TProCity;

// Runs the scheduled searches of qorv.cfg while the program runs (shown or in the
// notification area): each when it falls due, one at a time, only ever collecting what is
// new (listings collected before are skipped whatever "skipseen" says). A run that falls
// due while another collection runs waits until it has ended. At start, a search whose
// time came while the program was not running is run once (however many of its times
// went by) and said so. Every run ends with a notice: "定时采集完成：[区域] 新增 N 条".
class TScheduleRunner : public QObject {
  Q_OBJECT
 public:
  // The time of day the runner goes by; tests give their own.
  using TClock = std::function<QDateTime()>;
  // How many page workers are still finishing their pages (a run's count is told once
  // they are done); none: none are waited for.
  using TWorkersRunning = std::function<int()>;

  TScheduleRunner(TCollectionEngine* engine, THisManager* his, TProCity* catalogue, QString configPath,
                  TClock clock = {}, TWorkersRunning workers = {}, QObject* parent = nullptr);

  // Reads the schedule from qorv.cfg. atStart: the searches whose time came while the
  // program was not running are queued now, once each.
  void Load(bool atStart);
  // Queues what has fallen due and starts the first queued run unless a collection runs.
  void Check();
  // The clock from now on (tests move time on).
  void SetClock(TClock clock) { m_clock = std::move(clock); }
  // How often Check runs by itself.
  void StartTimer(int intervalMs = kCheckIntervalMs);

  const std::vector<TScheduledSearch>& Schedule() const { return m_schedule; }
  // The area of the run under way; empty when none.
  const QString& RunningArea() const { return m_running; }
  // Areas waiting for their turn, in order.
  QStringList Waiting() const;

  static constexpr int kCheckIntervalMs = 20000;
  static constexpr int kWorkersPollMs = 200;

 signals:
  // What the user is told (from the notification area while the window is hidden);
  // trouble: something went wrong, rather than news of a run.
  void Notice(const QString& text, bool trouble = true);
  void RunStarted(const QString& area, std::int32_t areaid);
  void RunEnded(const QString& area, int stored);

 private:
  struct TQueued {
    std::size_t index;  // into m_schedule
    bool missed;        // fell due while the program was not running
  };
  void Enqueue(std::size_t index, bool missed);
  void TryStart();
  void WalkEnded(TSiteKind kind, TTaskEnd how);
  // Notes the run's time in qorv.cfg (a failure to write costs a second run at the next
  // start, and is said).
  void SaveLastRun(std::size_t index);
  // Writes the schedule's times over those of before; a failure is said as a notice.
  void SaveSchedule(const TQorvConfig& before, const std::vector<TScheduledSearch>& schedule);
  bool Busy() const;

  TCollectionEngine* m_engine;
  THisManager* m_his;
  TProCity* m_catalogue;
  QString m_configPath;
  TClock m_clock;
  TWorkersRunning m_workers;
  std::vector<TScheduledSearch> m_schedule;
  std::deque<TQueued> m_queue;
  QString m_running;  // the area of the run under way
  QTimer m_timer;
};

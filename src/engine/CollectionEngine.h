#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "area/PubStruct.h"
#include "collect/BaseThread.h"
#include "collect/Get58TC.h"
#include "collect/GetAnjuKe.h"
#include "collect/RateGate.h"
#include "records/CollectedRecord.h"
#include "records/Kinds.h"

class THisManager;
class TPlugin;

// How the records of a walk fared at the store.
struct TWalkCounts {
  int stored = 0;
  int duplicates = 0;  // the seller is stored already (under any entry)
  int failed = 0;      // the database refused the record
  int dropped = 0;     // the record's entry was deleted meanwhile
};

// The collection engine: one per program, shared by the window and the command line. It
// owns the collectors of both sites, their city tables and the detail gate, runs one
// task at a time (the city list, or one city of a walk), walks the cities of a search
// one after the other, and stores every record under the entry of the task that
// collected it. Lives on the window (main) thread; every operation and signal runs there.
class TCollectionEngine : public TRecordSink {
  Q_OBJECT
 public:
  using TCollectorFactory = std::function<TBaseTh*(std::unique_ptr<TCJPara>)>;

  explicit TCollectionEngine(QObject* parent = nullptr);
  // Stops and joins the running collector and every worker, then shuts the gate.
  ~TCollectionEngine() override;

  // Where records are stored, and where notices go (a message box without it).
  void SetStore(THisManager* his) { m_his = his; }
  void SetPlugin(TPlugin* plugin) { m_plugin = plugin; }
  // The real collectors of both sites.
  void UseSites(const THouseSite& house, const TCarSite& car);
  // How long a site may stay unreachable before a walk gives up on it (tasks started
  // from now on).
  void SetSiteGoneAfterMs(int ms) { m_siteGoneMs = ms; }
  // The collector of a site kind (tests give their own).
  void SetCollector(TSiteKind kind, TCollectorFactory factory);

  TCityHash& Cities(TSiteKind kind) { return kind == TSiteKind::Car ? m_carCities : m_houseCities; }
  TDetailRateGate& Gate() { return m_gate; }

  // ---- one task at a time

  // Starts a task. On success the collector owns objCJ (it is moved out); when refused
  // objCJ stays with the caller. A running task is refused with a notice.
  bool StartGet(std::unique_ptr<TCJPara>& objCJ);
  void TaskPause();
  void TaskStart();
  void TaskStop();
  // Reads the site's city list into its table; CityListRead follows.
  void StartCityListTask(TSiteKind kind = TSiteKind::House);
  TBaseTh* objGet = nullptr;  // the running collector, or none

  // ---- a search: its cities one after the other, every record under areaid

  // Starts the first city; false (nothing started) when a task runs or no city is
  // given. Each next city starts when the previous one ends; WalkEnded follows the last.
  bool StartWalk(TSiteKind kind, std::int32_t areaid, std::vector<TCityInfo> cities);
  // Stops the running city; no further city starts.
  void StopWalk();
  bool Walking() const { return m_walk.active; }
  // How the records of the current (or last) walk fared, late records included.
  const TWalkCounts& Counts() const { return m_counts; }

  // Records from the page workers (on this thread, the worker waiting).
  void StoreRecord(TCollectedRecord& record) override;

 signals:
  void CityListRead(TSiteKind kind);
  // index counts from 0 among count cities.
  void CityStarted(TSiteKind kind, int index, int count, const QString& city);
  // how: Stopped when the user stopped the walk, Unreachable when the site could not be
  // reached (no further city is tried), else Finished.
  void WalkEnded(TSiteKind kind, TTaskEnd how);
  // A record was stored under record.areaid (its ID set).
  void RecordStored(const TCollectedRecord& record);
  // The database refused a record; said once per walk.
  void StoreFailed(const QString& why);
  // Any task's collector has ended (after the signals above).
  void TaskEnded(TTaskOperation opr, TSiteKind kind);

 private:
  struct TWalk {
    bool active = false;
    bool stopRequested = false;
    TSiteKind kind = TSiteKind::House;
    std::int32_t areaid = 0;
    std::vector<TCityInfo> cities;
    std::size_t next = 0;
  };

  void TaskEnd(TBaseTh* ended);
  bool StartNextCity();
  void EndWalk(TTaskEnd how);
  void Notice(const QString& text);

  TDetailRateGate m_gate;
  TCityHash m_carCities;
  TCityHash m_houseCities;
  std::map<TSiteKind, TCollectorFactory> m_factories;
  THisManager* m_his = nullptr;
  TPlugin* m_plugin = nullptr;
  TWalk m_walk;
  TWalkCounts m_counts;
  bool m_storeFailureSaid = false;
  int m_siteGoneMs = TBaseTh::kSiteGoneMs;
};

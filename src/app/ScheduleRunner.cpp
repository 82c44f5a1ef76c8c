#include "app/ScheduleRunner.h"

#include <QStringList>

#include <exception>
#include <memory>
#include <utility>

#include "app/Settings.h"
#include "area/PubStruct.h"
#include "engine/CollectionEngine.h"
#include "store/hismanager.h"

TScheduleRunner::TScheduleRunner(TCollectionEngine* engine, THisManager* his, TProCity* catalogue, QString configPath,
                                 TClock clock, TWorkersRunning workers, QObject* parent)
    : QObject(parent),
      m_engine(engine),
      m_his(his),
      m_catalogue(catalogue),
      m_configPath(std::move(configPath)),
      m_clock(clock ? std::move(clock) : TClock([] { return QDateTime::currentDateTime(); })),
      m_workers(std::move(workers)) {
  connect(&m_timer, &QTimer::timeout, this, &TScheduleRunner::Check);
  // A run that waited goes once the collection before it (or the city list) has ended.
  connect(m_engine, &TCollectionEngine::TaskEnded, this, [this] { QTimer::singleShot(0, this, [this] { Check(); }); });
  connect(m_engine, &TCollectionEngine::CityListRead, this,
          [this] { QTimer::singleShot(0, this, [this] { Check(); }); });
  connect(m_engine, &TCollectionEngine::WalkEnded, this, &TScheduleRunner::WalkEnded);
}

void TScheduleRunner::StartTimer(int intervalMs) { m_timer.start(intervalMs); }

void TScheduleRunner::Load(bool atStart) {
  const TQorvConfig cfg = LoadQorvConfig(m_configPath);
  m_schedule = cfg.schedule;
  m_queue.clear();  // indexes of the old schedule; what is due is queued again below
  const QDateTime now = m_clock();
  bool never = false;
  for (TScheduledSearch& s : m_schedule)
    if (!s.lastRun.isValid()) {
      // Set up by hand without a time: its first run is its next time from now on.
      s.lastRun = now;
      never = true;
    }
  if (never) SaveSchedule(cfg, m_schedule);
  if (atStart)
    for (std::size_t i = 0; i < m_schedule.size(); ++i)
      if (m_schedule[i].NextDue() <= now) Enqueue(i, true);
  Check();
}

QStringList TScheduleRunner::Waiting() const {
  QStringList areas;
  for (const TQueued& q : m_queue) areas << m_schedule[q.index].AreaName();
  return areas;
}

void TScheduleRunner::Enqueue(std::size_t index, bool missed) {
  for (const TQueued& q : m_queue)
    if (q.index == index) return;
  m_queue.push_back({index, missed});
  if (missed) emit Notice(MissedRunText(m_schedule[index].AreaName()), false);
}

void TScheduleRunner::Check() {
  const QDateTime now = m_clock();
  for (std::size_t i = 0; i < m_schedule.size(); ++i)
    if (m_schedule[i].NextDue() <= now && !(m_running == m_schedule[i].AreaName())) Enqueue(i, false);
  TryStart();
}

bool TScheduleRunner::Busy() const {
  return !m_running.isEmpty() || m_engine->objGet != nullptr || m_engine->Walking() || (m_workers && m_workers() > 0);
}

void TScheduleRunner::TryStart() {
  if (m_queue.empty()) return;
  if (Busy()) {
    // The last collection's page workers are finishing: nothing else says when they are
    // done, so look again shortly.
    if (m_running.isEmpty() && !m_engine->objGet && !m_engine->Walking())
      QTimer::singleShot(kWorkersPollMs, this, [this] { TryStart(); });
    return;
  }
  // The province's cities come from the catalogue and the site's city list: until both are
  // there, the run waits (CityListRead checks again).
  const TCityHash& listed = m_engine->Cities(TSiteKind::House);
  if (listed.Count() == 0 || !m_catalogue || m_catalogue->SLPro.Count() == 0) return;

  const TQueued next = m_queue.front();
  m_queue.pop_front();
  const TScheduledSearch& search = m_schedule[next.index];
  const QString area = search.AreaName();
  // Its time is taken now: a run that cannot start or is cut short waits for its next time.
  m_schedule[next.index].lastRun = m_clock();
  SaveLastRun(next.index);

  std::vector<TCityInfo> cities;
  for (int i = 0; i < m_catalogue->SLPro.Count(); ++i) {
    const TProInfo* pro = m_catalogue->SLPro.Object(i);
    if (pro->Porname != search.province) continue;
    for (int c = 0; c < pro->SLCity.Count(); ++c) {
      TCityInfo city = *pro->SLCity.Object(c);
      if (!search.AllCities() && city.City != search.city) continue;
      if (const TCityInfo* site = m_engine->Cities(TSiteKind::House).Find(city.City)) {
        city.Url = site->Url;
        cities.push_back(city);
      }
    }
  }
  if (cities.empty()) {
    emit Notice(QStringLiteral("定时采集 [%1] 未能开始：网站没有列出该地区的城市").arg(area));
    QTimer::singleShot(0, this, [this] { TryStart(); });
    return;
  }

  // The entry is made for the run when it is announced now (and is taken away again if the
  // site could not be reached before anything was stored).
  bool made = false;
  THisManager::TOnLoadHis announce = m_his->FOnLoadHis;
  m_his->FOnLoadHis = [&made, &announce](std::unique_ptr<THisInfo> info) {
    made = true;
    if (announce) announce(std::move(info));
  };
  int areaid = 0;
  try {
    areaid = m_his->AddHis(area, SiteKindNumber(TSiteKind::House));
  } catch (const std::exception&) {
    areaid = 0;
  }
  m_his->FOnLoadHis = announce;
  if (areaid <= 0) {
    emit Notice(QStringLiteral("定时采集 [%1] 未能开始：数据库无法写入").arg(area));
    return;
  }
  // Only what is new: listings collected before are not fetched again.
  const bool skipSeen = m_engine->SkipSeen();
  m_engine->SetSkipSeen(true);
  const bool started = m_engine->StartWalk(TSiteKind::House, areaid, std::move(cities), TWalkStart::FirstCity,
                                           made ? TWalkEntry::MadeForTheWalk : TWalkEntry::Kept);
  m_engine->SetSkipSeen(skipSeen);
  if (!started) {
    m_queue.push_front(next);  // another collection came first: wait for it
    return;
  }
  m_running = area;
  emit RunStarted(area, areaid);
}

void TScheduleRunner::WalkEnded(TSiteKind kind, TTaskEnd) {
  if (!m_running.isEmpty() && kind == TSiteKind::House) {
    // Said once the walk's last record is stored: the count is final.
    const QString area = std::exchange(m_running, QString());
    const int stored = m_engine->Counts().stored;
    emit Notice(ScheduledRunDoneText(area, stored), false);
    emit RunEnded(area, stored);
  }
  // A run that waited for this walk (its collector ended before its last listings were
  // read) may go now.
  QTimer::singleShot(0, this, [this] { Check(); });
}

void TScheduleRunner::SaveLastRun(std::size_t index) {
  const TQorvConfig cfg = LoadQorvConfig(m_configPath);
  std::vector<TScheduledSearch> saved = cfg.schedule;
  // The file's schedule may have been edited meanwhile: the time goes to the same search.
  for (TScheduledSearch& s : saved)
    if (s.SameSearch(m_schedule[index])) s.lastRun = m_schedule[index].lastRun;
  SaveSchedule(cfg, saved);
}

void TScheduleRunner::SaveSchedule(const TQorvConfig& before, const std::vector<TScheduledSearch>& schedule) {
  QString why;
  if (!WriteQorvSettings(m_configPath, ScheduleChanges(before, schedule), &why)) emit Notice(ScheduleNotSavedText(why));
}

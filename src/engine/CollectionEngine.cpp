#include "engine/CollectionEngine.h"

#include <variant>

#include "store/CollectionMemory.h"
#include "store/DataManager.h"
#include "store/hismanager.h"
#include "support/DllImport.h"
#include "support/Global.h"
#include "support/SteadyClock.h"

#include <algorithm>
#include <utility>

TCollectionEngine::TCollectionEngine(QObject* parent) : TRecordSink(parent) {}

TCollectionEngine::~TCollectionEngine() {
  // Nothing may outlive what it uses: workers waiting at the gate give up, and the
  // collector and every detail fetcher (they all report here) are stopped and joined.
  m_gate.Close();
  if (m_walk.session) m_walk.session->Stop();
  objGet = nullptr;
  if (TThreadKeeper* keeper = TThreadKeeper::Current()) keeper->StopAndJoinAll();
}

void TCollectionEngine::SetStore(THisManager* his) {
  m_his = his;
  m_memory = his && his->objdata ? std::make_unique<TCollectionMemory>(his->objdata) : nullptr;
}

void TCollectionEngine::UseSites(const THouseSite& house, const TCarSite& car) {
  for (const auto& site :
       {std::pair{TSiteKind::House, SiteAddresses(house)}, std::pair{TSiteKind::Car, SiteAddresses(car)}}) {
    m_addresses[site.first] = site.second;
    // Captured by name: a structured binding cannot be captured by every compiler we build with.
    SetCollector(site.first, [this, kind = site.first, addresses = site.second](std::unique_ptr<TCJPara> p) {
      auto* c = new TSiteCrawler(std::move(p), Rules(kind), addresses, &m_gate);
      c->SetSiteGoneAfterMs(m_siteGoneMs);
      return c;
    });
  }
}

TSiteAddresses TCollectionEngine::Addresses(TSiteKind kind) const {
  const auto a = m_addresses.find(kind);
  return a != m_addresses.end() ? a->second : TSiteAddresses{};
}

void TCollectionEngine::SetRules(TSiteKind kind, std::shared_ptr<const TSiteRules> rules) {
  m_rules[kind] = std::move(rules);
}

std::shared_ptr<const TSiteRules> TCollectionEngine::Rules(TSiteKind kind) const {
  const auto r = m_rules.find(kind);
  return r != m_rules.end() && r->second ? r->second : BuiltInRules(kind);
}

QString TCollectionEngine::LayoutChangedText(TSiteKind kind) const {
  const auto rules = Rules(kind);
  return QStringLiteral("网站页面已改版，当前规则（%1 版本 %2）无法读取房源").arg(rules->name, rules->version);
}

void TCollectionEngine::SetCollector(TSiteKind kind, TCollectorFactory factory) {
  m_factories[kind] = std::move(factory);
}

void TCollectionEngine::Notice(const QString& text) {
  if (m_plugin)
    m_plugin->FShowdlgInfo(text, 1000, true);
  else
    ShowMessageBox(text, QStringLiteral("提示"), kBoxInformation);
}

bool TCollectionEngine::StartGet(std::unique_ptr<TCJPara>& objCJ) {
  if (objGet) {
    Notice(QStringLiteral("当前有任务正在进行..."));
    return false;
  }
  if (!objCJ) return false;
  auto factory = m_factories.find(objCJ->gettype);
  if (factory == m_factories.end() || !factory->second) return false;

  objCJ->Phandle = this;
  if (m_walk.active && objCJ->opr == TTaskOperation::Collect) objCJ->session = m_walk.session;
  // The city list is read into a table of the task's own, starting from the current one.
  if (objCJ->opr == TTaskOperation::CityList) objCJ->cities = Cities(objCJ->gettype);
  TBaseTh* collector = factory->second(std::move(objCJ));
  ConnectToSink(collector, this);
  // The end notification is bound before the thread runs, so no collector ends unnoticed.
  collector->BindEnd(this, [this](TBaseTh* ended) { TaskEnd(ended); });
  if (collector->objPara->opr == TTaskOperation::Collect) {
    // Queued from the collector's thread; a late page of an ended task is not this city's.
    const std::uint32_t task = collector->objPara->task;
    connect(collector, &TBaseTh::ListingPageReached, this, [this, task](int n) {
      if (!m_walk.active || task != m_lastTask) return;
      m_listingPage = n;
      SayProgress();
    });
    connect(collector, &TBaseTh::ListingPageLost, this,
            [this, task](const QString& why) { NoteLoss(task, why, true); });
    connect(collector, &TBaseTh::CityReached, this, [this, task] {
      if (const std::optional<std::size_t> city = CityIndexOf(task)) m_cityCounts[*city].walked = true;
    });
    // Trouble with the site is said while it lasts, and no longer.
    connect(collector, &TBaseTh::ListingFetchRetrying, this, [this, task](TSiteTrouble trouble, int attempt) {
      if (!m_walk.active || task != m_lastTask) return;
      m_fetchRetry = attempt;
      m_siteTrouble = trouble;
      SayProgress();
    });
    connect(collector, &TBaseTh::ListingFetchAnswered, this, [this, task] {
      if (!m_walk.active || task != m_lastTask || m_siteTrouble == TSiteTrouble::None) return;
      m_fetchRetry = 0;
      m_siteTrouble = TSiteTrouble::None;
      SayProgress();
    });
    // A walk paused between its cities holds its next city too.
    if (m_pauseStartMs >= 0) collector->Pause();
  }
  if (collector->objPara->opr == TTaskOperation::CityList) {
    connect(collector, &TBaseTh::ListingFetchRetrying, this,
            [this, kind = collector->objPara->gettype](TSiteTrouble trouble, int attempt) {
              emit CityListRetrying(kind, trouble, attempt);
            });
  }
  if (!TThreadKeeper::Launch(collector)) return false;  // no keeper: the program is closing
  objGet = collector;
  return true;
}

void TCollectionEngine::TaskPause() {
  if (objGet)
    objGet->Pause();
  else if (m_walk.ending)
    m_walk.session->Pause();  // the last listings wait too
  else
    return;
  if (m_walk.active && m_pauseStartMs < 0) {
    m_pauseStartMs = SteadyMs();
    SayProgress();
  }
}

void TCollectionEngine::TaskStart() {
  if (objGet)
    objGet->Resume();
  else if (m_walk.ending)
    m_walk.session->Resume();
  else
    return;
  if (m_pauseStartMs >= 0) {
    m_pausedMs += SteadyMs() - m_pauseStartMs;
    m_pauseStartMs = -1;
    SayProgress();
  }
}

void TCollectionEngine::TaskStop() {
  if (objGet) objGet->Terminate();
}

void TCollectionEngine::StartCityListTask(TSiteKind kind) {
  auto para = std::make_unique<TCJPara>();
  para->opr = TTaskOperation::CityList;
  para->gettype = kind;
  StartGet(para);
}

QString TCollectionEngine::InterruptedCity(TSiteKind kind, std::int32_t areaid,
                                           const std::vector<TCityInfo>& cities) const {
  if (!m_memory || cities.size() < 2) return {};
  const std::optional<TInterruptedWalk> saved = m_memory->Interrupted(kind, areaid);
  if (!saved) return {};
  // Stopped in the first city: going on from there is starting again.
  for (std::size_t i = 1; i < cities.size(); ++i)
    if (cities[i].City == saved->city) return saved->city;
  return {};
}

bool TCollectionEngine::StartWalk(TSiteKind kind, std::int32_t areaid, std::vector<TCityInfo> cities, TWalkStart start,
                                  TWalkEntry entry) {
  if (objGet || m_walk.active) {
    Notice(QStringLiteral("当前有任务正在进行..."));
    return false;
  }
  if (cities.empty()) return false;
  std::size_t first = 0;
  if (start == TWalkStart::Resume) {
    const QString city = InterruptedCity(kind, areaid, cities);
    while (!city.isEmpty() && cities[first].City != city) ++first;
  } else if (m_memory && cities.size() > 1) {
    m_memory->ClearWalk(kind, areaid);
  }
  m_walk = TWalk{};
  m_walk.active = true;
  m_walk.kind = kind;
  m_walk.areaid = areaid;
  m_walk.cities = std::move(cities);
  m_walk.next = first;
  m_walk.entry = entry;
  m_walk.session = std::make_shared<TCrawlSession>(this);
  m_unreadInRow = 0;
  m_place = TWalkPlace{kind, areaid, std::nullopt, false, std::nullopt};
  m_lastWhy.clear();
  m_cityCounts.clear();
  for (std::size_t i = 0; i < m_walk.cities.size(); ++i) {
    TCityCounts city;
    city.city = m_walk.cities[i].City;
    city.finished = i < first;
    m_cityCounts.push_back(city);
  }
  m_cityListings.assign(m_walk.cities.size(), TCityListings{});
  m_taskCity.clear();
  // The addresses are read once a walk, on this thread (the database's): the collectors'
  // look-ups then stay in memory and never wait for the window thread.
  if (m_skipSeen && m_memory) m_walk.known = std::make_shared<TKnownListings>(m_memory->SeenUrls(kind));
  m_counts = TWalkCounts{};
  m_storeFailureSaid = false;
  m_cityIndex = static_cast<int>(first);
  m_firstCity = static_cast<int>(first);
  m_listingPage = 0;
  m_fetchRetry = 0;
  m_siteTrouble = TSiteTrouble::None;
  m_walkEnd = TTaskEnd::Finished;
  m_walkStartMs = SteadyMs();
  m_walkEndMs = -1;
  m_pausedMs = 0;
  m_pauseStartMs = -1;
  m_cityDetailRequests.assign(m_walk.cities.size(), -1);
  m_cityHint = m_memory ? m_memory->CityRecordsHint(kind, areaid) : 0;
  m_holders.clear();
  if (first > 0) {
    QStringList finished;
    for (std::size_t i = 0; i < first; ++i) finished << m_walk.cities[i].City;
    emit CitiesSkipped(kind, finished);
  }
  if (StartNextCity()) return true;
  m_walk.session->Finish();
  m_walk = TWalk{};
  return false;
}

void TCollectionEngine::StopWalk() {
  if (!m_walk.active) return;
  m_walk.stopRequested = true;
  if (WalkCollectorRunning())
    TaskStop();  // its end goes on from TaskEnd
  else if (m_walk.ending)
    StopReadingLastListings(TTaskEnd::Stopped);
}

bool TCollectionEngine::WalkCollectorRunning() const {
  return objGet && objGet->objPara->opr == TTaskOperation::Collect && CityIndexOf(objGet->objPara->task);
}

bool TCollectionEngine::StartNextCity() {
  if (m_walk.next >= m_walk.cities.size()) return false;
  const std::size_t index = m_walk.next++;
  const TCityInfo& city = m_walk.cities[index];
  auto para = std::make_unique<TCJPara>();
  para->opr = TTaskOperation::Collect;
  para->gettype = m_walk.kind;
  para->Url = city.Url;
  para->areaid = m_walk.areaid;
  para->known = m_walk.known;
  para->task = ++m_lastTask;
  m_taskCity[para->task] = index;
  m_cityCounts[index].started = true;
  m_cityIndex = static_cast<int>(index);
  m_listingPage = 0;
  m_fetchRetry = 0;
  m_siteTrouble = TSiteTrouble::None;
  m_cityStartOpenings = m_gate.Openings();
  // Written as the previous city's listing pages end: a walk stopped, ended with the
  // program or crashed from here on goes on with this city next time, or with an earlier
  // one whose listings are still being read or that lost listings.
  SaveWalkPlace();
  // Said first, so a front end shows the city before its first record can arrive.
  emit CityStarted(m_walk.kind, static_cast<int>(index), static_cast<int>(m_walk.cities.size()), city.City);
  const bool started = StartGet(para);
  if (started)
    SayProgress();
  else
    m_cityListings[index].walkEnded = true;  // nothing of it will come
  return started;
}

void TCollectionEngine::EndWalk(TTaskEnd how) {
  m_walk.ending = true;
  m_endingHow = how;
  m_fetchRetry = 0;
  m_siteTrouble = TSiteTrouble::None;
  // The listings still queued are the walk's last, unless it was stopped or the site has
  // gone (they would only fail in turn; not read, they are fetched again next time).
  if (how == TTaskEnd::Finished)
    m_walk.session->Finish();
  else
    StopReadingLastListings(how);
  EndWalkWhenSettled();
}

void TCollectionEngine::StopReadingLastListings(TTaskEnd how) {
  m_endingHow = how;
  for (const std::uint32_t task : m_walk.session->Stop()) ListingSettled(task, false);
  EndWalkWhenSettled();
}

void TCollectionEngine::EndWalkWhenSettled() {
  if (!m_walk.active || !m_walk.ending) return;
  for (std::size_t i = 0; i < m_cityListings.size(); ++i) {
    const TCityListings& l = m_cityListings[i];
    if (m_cityCounts[i].started && (!l.walkEnded || l.settled < l.queued)) return;
  }
  const TTaskEnd how = m_endingHow;
  m_walkEnd = how;
  m_walkEndMs = SteadyMs();
  if (m_pauseStartMs >= 0) {
    m_pausedMs += m_walkEndMs - m_pauseStartMs;
    m_pauseStartMs = -1;
  }
  const TWalk ended = std::exchange(m_walk, TWalk{});
  const TSiteKind kind = ended.kind;
  // Nothing is read any more: the place kept is where the next walk goes on.
  SaveWalkPlace();
  // A search that stored nothing leaves no empty entry behind that it made.
  if (ended.entry == TWalkEntry::MadeForTheWalk && m_counts.stored == 0 && m_his &&
      m_his->DelHis(ended.areaid, SiteKindNumber(kind))) {
    if (m_memory) m_memory->ClearWalk(kind, ended.areaid);
    emit EntryDropped(kind, ended.areaid);
  }
  emit WalkEnded(kind, how);
}

void TCollectionEngine::TaskEnd(TBaseTh* ended) {
  // Cleared first: the next city of a walk starts from here, and a front end may start
  // a task from its end handlers.
  if (objGet == ended) objGet = nullptr;
  const TCJPara& p = *ended->objPara;
  if (p.opr == TTaskOperation::CityList) {
    // Handed over whole, now that no other thread writes it.
    Cities(p.gettype) = std::move(ended->objPara->cities);
    QString& failure = m_cityListFailure[p.gettype];
    failure.clear();
    if (Cities(p.gettype).Count() == 0) {
      failure = ended->CityListFailure();
      if (failure.isEmpty()) failure = QStringLiteral("网站没有给出城市列表");
    }
    emit CityListRead(p.gettype);
    if (!failure.isEmpty()) emit CityListFailed(p.gettype, failure);
  } else if (m_walk.active) {
    // The collector saw the listing pages change: said as the detail pages' change is.
    if (ended->EndReason() == TTaskEnd::LayoutChanged && !m_walk.layoutChanged) NoteLayoutChanged();
    const TTaskEnd how = m_walk.layoutChanged   ? TTaskEnd::LayoutChanged
                         : m_walk.stopRequested ? TTaskEnd::Stopped
                                                : ended->EndReason();
    const std::optional<std::size_t> city = CityIndexOf(p.task);
    if (city) {
      m_cityDetailRequests[*city] = m_gate.Openings() - m_cityStartOpenings;
      if (how == TTaskEnd::Unreachable) m_cityCounts[*city].unreachable = true;
      TCityListings& listings = m_cityListings[*city];
      listings.walkEnded = true;
      listings.walkedToEnd = how == TTaskEnd::Finished;
      listings.queued = ended->ListingsQueued();
    }
    if (how == TTaskEnd::Unreachable && !ended->EndWhy().isEmpty()) m_lastWhy = ended->EndWhy();
    if (m_walk.known) {
      // Listings are skipped by the collector alone, which has ended: the city's count is
      // complete.
      const int before = m_counts.skipped;
      m_counts.skipped = m_walk.known->Skipped();
      if (city) m_cityCounts[*city].counts.skipped += m_counts.skipped - before;
    }
    // Finished now if its listings were all read already (the place kept moves on).
    if (city) UpdateCityFinished(*city);
    if (m_walk.stopRequested || how == TTaskEnd::Unreachable) {
      // A site that cannot be reached serves no other city either.
      EndWalk(how);
    } else if (m_walk.next >= m_walk.cities.size() || !StartNextCity()) {
      // Ran to its end (or a city could not start, which ends the walk instead of leaving
      // it running without a task).
      EndWalk(how);
    }
  }
  emit TaskEnded(p.opr, p.gettype);
}

void TCollectionEngine::ListingSettled(std::uint32_t task, bool read) {
  const std::optional<std::size_t> city = CityIndexOf(task);
  if (!city || !m_walk.active) return;  // a late listing of an earlier walk
  TCityListings& listings = m_cityListings[*city];
  ++listings.settled;
  if (!read) listings.allRead = false;
  UpdateCityFinished(*city);
}

void TCollectionEngine::UpdateCityFinished(std::size_t city) {
  if (!m_walk.active) return;
  const TCityListings& l = m_cityListings[city];
  TCityCounts& counts = m_cityCounts[city];
  if (!counts.finished && l.walkedToEnd && l.settled >= l.queued && l.allRead) {
    counts.finished = true;
    SaveWalkPlace();
    SayProgress();
  }
  EndWalkWhenSettled();
}

QString TCollectionEngine::LastUnreadPage(TSiteKind kind) const {
  const auto page = m_lastUnread.find(kind);
  return page == m_lastUnread.end() ? QString() : page->second;
}

void TCollectionEngine::PageUnread(std::uint32_t task, const QString& url) {
  if (!m_walk.active || !CityIndexOf(task)) return;
  if (!url.isEmpty()) m_lastUnread[m_walk.kind] = url;
  if (m_walk.layoutChanged) return;
  if (++m_unreadInRow < m_layoutFailureLimit) return;
  // Page after page arrives and none is read: the site's pages changed. The walk stops
  // here; the unread listings are not remembered, so a walk with mended rules gets them.
  NoteLayoutChanged();
  if (WalkCollectorRunning())
    TaskStop();
  else if (m_walk.ending)
    StopReadingLastListings(TTaskEnd::LayoutChanged);
}

void TCollectionEngine::NoteLayoutChanged() {
  const QString text = LayoutChangedText(m_walk.kind);
  m_walk.layoutChanged = true;
  m_walk.stopRequested = true;
  m_lastWhy = text;
  emit LayoutChanged(m_walk.kind, text);
}

void TCollectionEngine::PageRead(std::uint32_t task) {
  // A page read into a record or a page without a seller: the rules still read the site.
  if (CityIndexOf(task)) m_unreadInRow = 0;
}

void TCollectionEngine::StoreRecord(TCollectedRecord& record) {
  if (!m_his) return;
  if (record.verdict == TListingVerdict::NothingToKeep) {
    // The listing's page was read and holds no seller to keep; it will say the same next
    // time, so it is not fetched again.
    Remember(record);
    return;
  }
  const TStoreResult r = std::visit(
      [this, &record](auto& info) {
        using T = std::decay_t<decltype(info)>;
        if constexpr (std::is_same_v<T, TCarInfo>)
          return m_his->AddCarList(info, record.areaid);
        else
          return m_his->AddHouseList(info, record.areaid);
      },
      record.value);
  // Counted by the record's own task: a late record of an earlier walk is stored under
  // its own entry but counts for no city of this one, nor for this walk. (A record of no
  // task counts for the walk only.)
  TWalkCounts unused;
  TWalkCounts* const ofCity = CityOf(record);
  TWalkCounts& city = ofCity ? *ofCity : unused;
  TWalkCounts& walk = ofCity || record.task == 0 ? m_counts : unused;
  switch (r) {
    case TStoreResult::Stored:
      ++walk.stored;
      ++city.stored;
      Remember(record);
      emit RecordStored(record);
      break;
    case TStoreResult::Duplicate:
      ++walk.duplicates;
      ++city.duplicates;
      NoteDuplicate(record);
      Remember(record);
      if (const THisManager::THeldRecord held = m_his->LastDuplicate(); held.id > 0 && held.hid != record.areaid)
        emit RecordHeldElsewhere(record, held.id);
      break;
    case TStoreResult::EntryGone:
      ++walk.dropped;
      ++city.dropped;
      break;
    case TStoreResult::Failed:
      ++walk.failed;
      ++city.failed;
      // A database that refuses one record usually refuses them all: said once a walk.
      if (!m_storeFailureSaid) {
        m_storeFailureSaid = true;
        emit StoreFailed(m_his->LastError());
      }
      break;
  }
  SayProgress();
}

// A listing whose record is in the store (stored now, or its seller before), or whose
// page holds nothing to keep, is not fetched again from the next walk on; failed and
// dropped records are not remembered, so they are tried again.
void TCollectionEngine::Remember(const TCollectedRecord& record) {
  if (record.url.isEmpty() || !m_memory) return;
  const int id = std::visit([](const auto& info) { return info.ID; }, record.value);
  m_memory->MarkSeen(record.Kind(), record.url, record.areaid, id);
}

std::optional<std::size_t> TCollectionEngine::CityIndexOf(std::uint32_t task) const {
  const auto city = m_taskCity.find(task);
  return city == m_taskCity.end() ? std::nullopt : std::optional<std::size_t>(city->second);
}

TWalkCounts* TCollectionEngine::CityOf(const TCollectedRecord& record) {
  const std::optional<std::size_t> city = CityIndexOf(record.task);
  return city ? &m_cityCounts[*city].counts : nullptr;
}

void TCollectionEngine::ListingLost(std::uint32_t task, const QString& why) { NoteLoss(task, why, false); }

void TCollectionEngine::NoteLoss(std::uint32_t task, const QString& why, bool page) {
  const std::optional<std::size_t> city = CityIndexOf(task);
  if (!city && task != 0) return;  // a late loss of an earlier walk is not this walk's
  TWalkCounts unused;
  TWalkCounts& ofCity = city ? m_cityCounts[*city].counts : unused;
  if (page) {
    ++m_counts.pagesLost;
    ++ofCity.pagesLost;
  } else {
    ++m_counts.lost;
    ++ofCity.lost;
  }
  m_lastWhy = why;
  if (city && (!m_place.firstIncomplete || *city < *m_place.firstIncomplete)) {
    m_place.firstIncomplete = city;
    SaveWalkPlace();
  }
  emit LossSaid(why);
  SayProgress();
}

void TCollectionEngine::SaveWalkPlace() {
  if (!m_memory || m_cityCounts.size() < 2) return;
  std::optional<std::size_t> at = m_place.firstIncomplete;
  for (std::size_t i = 0; i < m_cityCounts.size() && (!at || i < *at); ++i) {
    if (!m_cityCounts[i].finished) {
      at = i;
      break;
    }
  }
  if (m_place.saved && m_place.at == at) return;
  m_place.saved = true;
  m_place.at = at;
  if (at)
    m_memory->SaveWalk(m_place.kind, m_place.areaid, m_cityCounts[*at].city);
  else
    m_memory->ClearWalk(m_place.kind, m_place.areaid);
}

void TCollectionEngine::NoteDuplicate(const TCollectedRecord& record) {
  if (!m_his) return;
  const QString area = std::visit(
      [this, &record](const auto& info) {
        return m_his->AreaHoldingContact(SiteKindNumber(record.Kind()), info.UName, info.Tel);
      },
      record.value);
  const auto held =
      std::find_if(m_holders.begin(), m_holders.end(), [&area](const TDuplicateHolder& h) { return h.area == area; });
  if (held != m_holders.end())
    ++held->count;
  else
    m_holders.push_back(TDuplicateHolder{area, 1});
}

void TCollectionEngine::SayProgress() {
  if (m_cityCounts.empty()) return;
  emit ProgressChanged(Progress());
}

std::int64_t TCollectionEngine::ActiveMs() const {
  const std::int64_t end = m_walkEndMs >= 0 ? m_walkEndMs : SteadyMs();
  const std::int64_t paused = m_pausedMs + (m_pauseStartMs >= 0 ? end - m_pauseStartMs : 0);
  return std::max<std::int64_t>(0, end - m_walkStartMs - paused);
}

std::int64_t EstimateTimeLeftMs(double perCity, std::int64_t currentRequests, int citiesAfter,
                                std::int64_t msPerRequest) {
  const double leftHere = perCity - static_cast<double>(currentRequests);
  // Past the average, this city's end is anybody's guess.
  if (perCity <= 0 || leftHere <= 0) return -1;
  const double left = perCity * std::max(0, citiesAfter) + leftHere;
  return static_cast<std::int64_t>(left * static_cast<double>(std::max<std::int64_t>(0, msPerRequest)));
}

TWalkProgress TCollectionEngine::Progress() const {
  TWalkProgress p;
  p.kind = m_walk.active ? m_walk.kind : p.kind;
  p.cityIndex = m_cityIndex;
  p.cityCount = static_cast<int>(m_cityCounts.size());
  if (m_cityIndex >= 0 && m_cityIndex < p.cityCount) p.city = m_cityCounts[static_cast<std::size_t>(m_cityIndex)].city;
  p.listingPage = m_listingPage;
  p.citiesFinished = static_cast<int>(
      std::count_if(m_cityCounts.begin(), m_cityCounts.end(), [](const TCityCounts& c) { return c.finished; }));
  p.fetchRetry = m_fetchRetry;
  p.siteTrouble = m_siteTrouble;
  p.counts = m_counts;
  p.paused = m_pauseStartMs >= 0;
  p.elapsedMs = ActiveMs();
  if (p.elapsedMs > 0) p.perMinute = static_cast<int>((p.counts.stored + p.counts.duplicates) * 60000LL / p.elapsedMs);
  if (!m_walk.active) return p;
  // Worked out anew at every call, so every listing page moves it.
  TTimeLeftFigures f;
  const bool resumed = m_firstCity > 0;
  for (std::size_t i = 0; i < m_cityDetailRequests.size(); ++i) {
    if (m_cityDetailRequests[i] < 0) continue;
    f.requestsDone += m_cityDetailRequests[i];
    const bool startedIn = resumed && static_cast<int>(i) == m_firstCity;
    if (startedIn) f.resumedSkipped = m_cityCounts[i].counts.skipped;
    if (m_cityCounts[i].unreachable) continue;
    f.endedCities.push_back(m_cityDetailRequests[i] + (startedIn ? m_cityCounts[i].counts.skipped : 0));
  }
  f.cityHint = m_cityHint;
  f.currentRequests = std::max<std::int64_t>(0, m_gate.Openings() - m_cityStartOpenings);
  // The city walking now passes over listings on the collector's thread: counted as they go.
  f.skippedDone = m_walk.known ? m_walk.known->Skipped() : m_counts.skipped;
  f.currentSkipped = m_cityDetailRequests[static_cast<std::size_t>(m_cityIndex)] < 0
                         ? std::max<std::int64_t>(0, f.skippedDone - m_counts.skipped)
                         : 0;
  f.currentResumed = resumed && m_cityIndex == m_firstCity;
  if (f.currentResumed) f.resumedSkipped = f.currentSkipped;
  f.requestsDone += f.currentRequests;
  f.citiesAfter = p.cityCount - m_cityIndex - 1;
  f.elapsedMs = p.elapsedMs;
  f.intervalMs = m_gate.IntervalMs();
  p.etaMs = WalkTimeLeftMs(f);
  return p;
}

std::int64_t WalkTimeLeftMs(const TTimeLeftFigures& f) {
  if (!f.endedCities.empty()) {
    std::int64_t sum = 0;
    for (const std::int64_t n : f.endedCities) sum += n;
    const double perCity = static_cast<double>(sum) / static_cast<double>(f.endedCities.size());
    // The listings the city a walk resumed in passes over are what its walk before fetched.
    const std::int64_t current = f.currentRequests + (f.currentResumed ? f.currentSkipped : 0);
    const std::int64_t done = f.requestsDone + f.resumedSkipped;
    const std::int64_t pace = std::max<std::int64_t>(f.intervalMs, done > 0 ? f.elapsedMs / done : 0);
    return EstimateTimeLeftMs(perCity, current, f.citiesAfter, pace);
  }
  if (f.cityHint <= 0) return -1;
  // Nothing ended yet: the listings met (fetched or passed over) against those a city
  // holds, at the pace listings have been met so far.
  const std::int64_t met = f.requestsDone + f.skippedDone;
  const std::int64_t pace = met > 0 ? f.elapsedMs / met : f.intervalMs;
  const double leftHere = f.cityHint - static_cast<double>(f.currentRequests + f.currentSkipped);
  if (leftHere <= 0) return -1;
  // The cities after the one a walk resumed in were not begun: each listing is fetched.
  const std::int64_t afterPace = f.currentResumed ? std::max(f.intervalMs, pace) : pace;
  return static_cast<std::int64_t>(leftHere * static_cast<double>(pace) +
                                   f.cityHint * std::max(0, f.citiesAfter) * static_cast<double>(afterPace));
}

TWalkSummary TCollectionEngine::Summary() const {
  TWalkSummary s;
  s.how = m_walkEnd;
  s.counts = m_counts;
  for (std::size_t i = 0; i < static_cast<std::size_t>(m_firstCity) && i < m_cityCounts.size(); ++i)
    if (m_cityCounts[i].finished) ++s.citiesFinished;
  for (std::size_t i = static_cast<std::size_t>(m_firstCity); i < m_cityCounts.size(); ++i) {
    const TCityCounts& c = m_cityCounts[i];
    if (c.finished) ++s.citiesFinished;
    // A city tried whose site never gave a page was not collected.
    if (c.unreachable)
      ++s.citiesUnreachable;
    else if (c.walked)
      ++s.citiesReached;
    else
      ++s.citiesNotReached;
  }
  s.elapsedMs = ActiveMs();
  s.holders = m_holders;
  s.why = m_lastWhy;
  return s;
}

QString TCollectionEngine::CityListFailure(TSiteKind kind) const {
  const auto f = m_cityListFailure.find(kind);
  return f == m_cityListFailure.end() ? QString() : f->second;
}

#include "engine/CollectionEngine.h"

#include <variant>

#include "store/hismanager.h"
#include "support/DllImport.h"
#include "support/Global.h"

TCollectionEngine::TCollectionEngine(QObject* parent) : TRecordSink(parent) {}

TCollectionEngine::~TCollectionEngine() {
  // Nothing may outlive what it uses: workers waiting at the gate give up, and the
  // collector and every page worker (they all report here) are stopped and joined.
  m_gate.Close();
  objGet = nullptr;
  if (TThreadKeeper* keeper = TThreadKeeper::Current()) keeper->StopAndJoinAll();
}

void TCollectionEngine::UseSites(const THouseSite& house, const TCarSite& car) {
  SetCollector(TSiteKind::House, [this, house](std::unique_ptr<TCJPara> p) {
    auto* c = new TGetAnjuKe(std::move(p), house, &m_houseCities, &m_gate);
    c->SetSiteGoneAfterMs(m_siteGoneMs);
    return c;
  });
  SetCollector(TSiteKind::Car, [this, car](std::unique_ptr<TCJPara> p) {
    auto* c = new TGet58TC(std::move(p), car, &m_carCities, &m_gate);
    c->SetSiteGoneAfterMs(m_siteGoneMs);
    return c;
  });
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
  TBaseTh* collector = factory->second(std::move(objCJ));
  // The end notification is bound before the thread runs, so no collector ends unnoticed.
  collector->BindEnd(this, [this](TBaseTh* ended) { TaskEnd(ended); });
  if (!TThreadKeeper::Launch(collector)) return false;  // no keeper: the program is closing
  objGet = collector;
  return true;
}

void TCollectionEngine::TaskPause() {
  if (objGet) objGet->Pause();
}

void TCollectionEngine::TaskStart() {
  if (objGet) objGet->Resume();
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

bool TCollectionEngine::StartWalk(TSiteKind kind, std::int32_t areaid, std::vector<TCityInfo> cities) {
  if (objGet) {
    Notice(QStringLiteral("当前有任务正在进行..."));
    return false;
  }
  if (cities.empty()) return false;
  m_walk = TWalk{true, false, kind, areaid, std::move(cities), 0};
  m_counts = TWalkCounts{};
  m_storeFailureSaid = false;
  if (StartNextCity()) return true;
  m_walk = TWalk{};
  return false;
}

void TCollectionEngine::StopWalk() {
  if (!m_walk.active) return;
  m_walk.stopRequested = true;
  TaskStop();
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
  // Said first, so a front end shows the city before its first record can arrive.
  emit CityStarted(m_walk.kind, static_cast<int>(index), static_cast<int>(m_walk.cities.size()), city.City);
  return StartGet(para);
}

void TCollectionEngine::EndWalk(TTaskEnd how) {
  const TSiteKind kind = m_walk.kind;
  m_walk = TWalk{};
  emit WalkEnded(kind, how);
}

void TCollectionEngine::TaskEnd(TBaseTh* ended) {
  // Cleared first: the next city of a walk starts from here, and a front end may start
  // a task from its end handlers.
  if (objGet == ended) objGet = nullptr;
  const TCJPara& p = *ended->objPara;
  if (p.opr == TTaskOperation::CityList) {
    emit CityListRead(p.gettype);
  } else if (m_walk.active) {
    const TTaskEnd how = m_walk.stopRequested ? TTaskEnd::Stopped : ended->EndReason();
    // A site that cannot be reached serves no other city either. A city that cannot
    // start ends the walk instead of leaving it running without a task.
    if (how != TTaskEnd::Finished || !StartNextCity()) EndWalk(how);
  }
  emit TaskEnded(p.opr, p.gettype);
}

void TCollectionEngine::StoreRecord(TCollectedRecord& record) {
  if (!m_his) return;
  const TStoreResult r = std::visit(
      [this, &record](auto& info) {
        using T = std::decay_t<decltype(info)>;
        if constexpr (std::is_same_v<T, TCarInfo>)
          return m_his->AddCarList(info, record.areaid);
        else
          return m_his->AddHouseList(info, record.areaid);
      },
      record.value);
  switch (r) {
    case TStoreResult::Stored:
      ++m_counts.stored;
      emit RecordStored(record);
      break;
    case TStoreResult::Duplicate:
      ++m_counts.duplicates;
      break;
    case TStoreResult::EntryGone:
      ++m_counts.dropped;
      break;
    case TStoreResult::Failed:
      ++m_counts.failed;
      // A database that refuses one record usually refuses them all: said once a walk.
      if (!m_storeFailureSaid) {
        m_storeFailureSaid = true;
        emit StoreFailed(m_his->LastError());
      }
      break;
  }
}

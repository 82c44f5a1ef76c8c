#include "collect/BaseThread.h"

#include <algorithm>

#include "collect/PageReading.h"
#include "collect/RateGate.h"
#include "support/SteadyClock.h"
#include "support/SyncCall.h"

TBaseTh::TBaseTh(std::unique_ptr<TCJPara> para, TDetailRateGate* gate) : objPara(std::move(para)), m_gate(gate) {
  if (!objPara) objPara = std::make_unique<TCJPara>();
}

TBaseTh::~TBaseTh() {
  // The client and the matcher are the thread's: it must be gone before they go.
  QuitAndJoin();
}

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

TTaskEnd TBaseTh::EndReason() const {
  std::lock_guard<std::mutex> g(m_pauseLock);
  return m_endReason;
}

QString TBaseTh::EndWhy() const {
  std::lock_guard<std::mutex> g(m_pauseLock);
  return m_endWhy;
}

QString TBaseTh::CityListFailure() const {
  std::lock_guard<std::mutex> g(m_pauseLock);
  return m_cityListFailure;
}

void TBaseTh::NoteCityListFailure(const QString& why) {
  std::lock_guard<std::mutex> g(m_pauseLock);
  // The first reason is the one to tell (the home page); empty clears it.
  if (why.isEmpty() || m_cityListFailure.isEmpty()) m_cityListFailure = why;
}

int TBaseTh::PoolCount() {
  std::lock_guard<std::mutex> g(CsThread);
  return static_cast<int>(SLThread.size());
}

void TBaseTh::Execute() {
  if (objPara->opr == TTaskOperation::CityList)
    ReadCityList();
  else
    WalkCity();
}

TWorkerTh* TBaseTh::NewPageWorker(const QString&) { return nullptr; }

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

bool TBaseTh::HandOutListings(const QStringList& anchors) {
  for (const QString& anchor : anchors) {
    if (StopCheck()) return false;
    while (PoolCount() >= kPoolSize) {
      SleepUnlessStopped(50);
      if (StopCheck()) return false;
    }
    if (const TKnownListings* known = objPara->known.get(); known && known->Contains(ListingDetailUrl(anchor))) {
      // Marked as handed out all the same: the city's end is told by pages without
      // links the task has not met yet, known or not.
      objhash.Add(anchor, 1);
      objPara->known->NoteSkipped();
      continue;
    }
    TWorkerTh* worker = NewPageWorker(anchor);
    if (!worker) continue;
    objhash.Add(anchor, 1);
    StartWorker(worker);
  }
  return !StopCheck();
}

TFetchResult TBaseTh::FetchListingPage(const QString& url) {
  // One attempt at a time, so that the first failure is said at once, not after a whole
  // round of attempts.
  int failed = 0;
  for (;;) {
    const std::int64_t started = SteadyMs();
    TFetchAttempt a = FetchAttempt(idhttp, url);
    TFetchResult r{std::move(a.page), a.outcome, failed + 1, std::move(a.error), a.failure};
    if (failed > 0 && (r.Fetched() || r.PermanentFailure())) emit ListingFetchAnswered();
    if (r.Fetched()) {
      // Pages the site said were missing, followed by one it has: they were lost.
      for (; m_missingPages > 0; --m_missingPages) NoteListingPageLost(m_lastMissingWhy);
      m_failingSince = -1;
      return r;
    }
    if (r.outcome == TFetchOutcome::Stopped) return r;
    if (r.PermanentFailure()) {
      // The site answers, but the page is not there: the city may have no more of them.
      m_lastMissingWhy = FetchFailureText(r, url);
      if (++m_missingPages >= kFailedPagesEnd) {
        m_missingPages = 0;  // the city's end, not lost pages
        EndOfWalk(TTaskEnd::Finished);
      }
      return r;
    }
    if (m_failingSince < 0) m_failingSince = started;
    if (r.outcome == TFetchOutcome::Unusable || SteadyMs() - m_failingSince >= m_siteGoneMs) {
      // No page of this site will come: the walk ends here, not finished.
      {
        std::lock_guard<std::mutex> g(m_pauseLock);
        m_endWhy = FetchFailureText(r, url);
      }
      EndOfWalk(TTaskEnd::Unreachable);
      return r;
    }
    // Not reached, or an error that may pass: the same page is asked again while the site
    // may come back, after a wait of the backoff schedule.
    emit ListingFetchRetrying(++failed);
    if (StopCheck() || !WaitBeforeFetchRetry(*this, failed) || StopCheck()) {
      r.outcome = TFetchOutcome::Stopped;
      return r;
    }
  }
}

bool TBaseTh::ReadListingPageWith(const QString& url, const std::function<void()>& read) {
  try {
    read();
    m_unreadablePages = 0;
    return true;
  } catch (const std::exception& e) {
    NoteListingPageLost(QStringLiteral("列表页无法读取（%1） ").arg(QString::fromUtf8(e.what())) + url);
    // A matcher that fails on page after page will not read this city.
    if (++m_unreadablePages >= kFailedPagesEnd) EndOfWalk(TTaskEnd::Finished);
    return false;
  }
}

void TBaseTh::EndOfWalk(TTaskEnd how) {
  {
    std::lock_guard<std::mutex> g(m_pauseLock);
    if (!Terminated()) {
      m_walkDone = true;
      m_endReason = how;
    }
  }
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
  {
    // A body that returned without a stop or an end of walk has done its work (a city
    // list read, or a walk given up on an error): a finished task, whose last workers
    // still deliver.
    std::lock_guard<std::mutex> g(m_pauseLock);
    if (!Terminated() && !m_walkDone) {
      m_walkDone = true;
      m_endReason = TTaskEnd::Finished;
    }
  }
  if (m_onEnd) SyncCall(m_endContext, this, [this] { m_onEnd(this); });
  Teardown();
}

// ---------------------------------------------------------------------------------------

TDetailPageWorker::TDetailPageWorker(TRecordSink* sink, std::int32_t areaid, TDetailRateGate* gate, QString strPara,
                                     std::shared_ptr<const TSiteRules> rules)
    : PHandle(sink), strPara(std::move(strPara)), m_areaid(areaid), m_gate(gate), m_rules(std::move(rules)) {}

TListingVerdict TDetailPageWorker::ReadRecord(const QString& url, const QString& page, TCollectedRecord& record) {
  if (!m_rules) return TListingVerdict::NotTheListing;
  record.value = ReadDetailPage(*m_rules, RegExp1, url, page);
  return JudgeRecord(*m_rules, record.value);
}

TDetailPageWorker::~TDetailPageWorker() {
  // The client watches our stop flag: the thread must be gone before the members go.
  QuitAndJoin();
}

void TDetailPageWorker::Execute() {
  const QString url = ListingDetailUrl(strPara);
  if (url.isEmpty() || !m_gate) return;
  // Waits at the detail gate; no page when every attempt failed or we were stopped meanwhile.
  const TFetchResult fetched = FetchDetailPageResult(*this, *m_gate, idhttp, url);
  if (!fetched.Fetched()) {
    // Not a stop: the listing is lost, and the walk counts it as failed.
    if (!Terminated() && fetched.outcome != TFetchOutcome::Stopped)
      ReportListingLost(*this, PHandle, task, FetchFailureText(fetched, url));
    return;
  }
  TCollectedRecord record;
  record.areaid = m_areaid;
  record.url = url;
  record.task = task;
  try {
    record.verdict = ReadRecord(url, fetched.page, record);
  } catch (const std::exception& e) {
    // A page the matcher cannot read gives no record: lost, and said.
    ReportListingLost(*this, PHandle, task,
                      QStringLiteral("页面无法读取（%1） ").arg(QString::fromUtf8(e.what())) + url);
    return;
  }
  // A page that is not the listing's (an error or block page, or a page the rules no
  // longer read) leaves nothing behind, so the listing is tried again; the sink counts
  // such pages to tell a changed site. The listing's page without a contact to keep is
  // handed on only to be remembered.
  if (record.verdict == TListingVerdict::NotTheListing) {
    ReportPageUnread(*this, PHandle, task, url);
    return;
  }
  CapRecordFields(record);
  // A page that has arrived is delivered even if a stop came meanwhile.
  DeliverRecord(*this, PHandle, record);
}

void ReportListingLost(TWorkerTh& sender, TRecordSink* sink, std::uint32_t task, const QString& why) {
  if (sink) SyncCall(sink, &sender, [sink, task, why] { sink->ListingLost(task, why); });
}

void ReportPageUnread(TWorkerTh& sender, TRecordSink* sink, std::uint32_t task, const QString& url) {
  if (sink) SyncCall(sink, &sender, [sink, task, url] { sink->PageUnread(task, url); });
}

bool DeliverRecord(TWorkerTh& sender, TRecordSink* sink, TCollectedRecord& record) {
  if (!sink) return false;
  return SyncCall(sink, &sender, [sink, &record] {
    sink->PageRead(record.task);
    sink->StoreRecord(record);
  });
}

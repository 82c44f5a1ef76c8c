#include "collect/BaseThread.h"

#include <algorithm>

#include "collect/PageReading.h"
#include "collect/RateGate.h"
#include "support/SteadyClock.h"
#include "support/SyncCall.h"

TBaseTh::TBaseTh(std::unique_ptr<TCJPara> para, TDetailRateGate* gate) : objPara(std::move(para)), m_gate(gate) {
  if (!objPara) objPara = std::make_unique<TCJPara>();
  m_session = objPara->session;
  if (!m_session) {
    m_session = std::make_shared<TCrawlSession>(objPara->Phandle);
    m_ownSession = true;
  }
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
  m_session->Pause();
  std::lock_guard<std::mutex> g(m_pauseLock);
  m_paused = true;
}

void TBaseTh::Resume() {
  m_session->Resume();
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

void TBaseTh::Execute() {
  if (objPara->opr == TTaskOperation::CityList)
    ReadCityList();
  else
    WalkCity();
}

bool TBaseTh::HandOutListings(const QStringList& anchors) {
  for (const QString& anchor : anchors) {
    if (StopCheck()) return false;
    // Marked as handed out whether read or skipped: the city's end is told by pages
    // without links the task has not met yet, known or not.
    objhash.Add(anchor, 1);
    if (const TKnownListings* known = objPara->known.get(); known && known->Contains(ListingDetailUrl(anchor))) {
      objPara->known->NoteSkipped();
      continue;
    }
    if (!m_reader) m_reader = ListingReader();
    if (!m_reader) continue;
    if (!m_session->Queue(TQueuedListing{anchor, objPara->areaid, objPara->task, m_reader}, this)) break;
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
  if (!m_walkDone)
    m_session->Stop();
  else if (m_ownSession)
    m_session->Finish();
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

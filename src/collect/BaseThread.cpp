#include "collect/BaseThread.h"

#include <algorithm>
#include <utility>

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
  WatchForSilence();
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
  // A page with listings came: the city was walked.
  NoteCityReached();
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
    ++m_listingsQueued;
  }
  return !StopCheck();
}

TSiteTrouble SiteTroubleOf(const TFetchResult& failed) {
  switch (failed.outcome) {
    case TFetchOutcome::Unreachable:
      return failed.failure == THttpFailure::NoAnswer ? TSiteTrouble::NoAnswer : TSiteTrouble::NotReached;
    case TFetchOutcome::Failed:
    case TFetchOutcome::Refused:
      return TSiteTrouble::SiteError;
    default:
      return TSiteTrouble::None;
  }
}

void TBaseTh::WatchForSilence() {
  // On this thread, inside a request: the user hears of a silent site within seconds,
  // not when the request gives up.
  idhttp.SetSilenceNotice(THttpClient::kSilenceNoticeMs, [this] {
    m_troubleSaid = true;
    emit ListingFetchRetrying(TSiteTrouble::NoAnswer, m_failedAttempts);
  });
}

void TBaseTh::NoteCityReached() {
  if (!std::exchange(m_cityReached, true)) emit CityReached();
}

TFetchResult TBaseTh::FetchListingPage(const QString& url) {
  // One attempt at a time, so that the first failure is said at once, not after a whole
  // round of attempts.
  m_failedAttempts = 0;
  int& failed = m_failedAttempts;
  int refused = 0;  // attempts the site answered with an error
  const auto sayAnswered = [this] {
    if (std::exchange(m_troubleSaid, false)) emit ListingFetchAnswered();
  };
  for (;;) {
    const std::int64_t started = SteadyMs();
    TFetchAttempt a = FetchAttempt(idhttp, url);
    TFetchResult r{std::move(a.page), a.outcome, failed + 1, std::move(a.error), a.failure};
    if (r.Fetched()) {
      sayAnswered();
      NoteCityReached();
      // Pages the site said were missing, followed by one it has: they were lost.
      for (; m_missingPages > 0; --m_missingPages) NoteListingPageLost(m_lastMissingWhy);
      m_refusedPages = 0;
      m_failingSince = -1;
      return r;
    }
    if (r.outcome == TFetchOutcome::Stopped) return r;
    if (r.PermanentFailure()) {
      // The site answers, but the page is not there: the city may have no more of them.
      sayAnswered();
      m_failingSince = -1;
      m_lastMissingWhy = FetchFailureText(r, url);
      if (++m_missingPages >= kFailedPagesEnd) {
        m_missingPages = 0;  // the city's end, not lost pages
        EndOfWalk(TTaskEnd::Finished);
      }
      return r;
    }
    if (r.outcome == TFetchOutcome::Failed || r.outcome == TFetchOutcome::Refused) {
      // The site answers, so it has not gone; it refuses this page. Asked a few times, then
      // the page is lost and the walk goes on with the next one.
      m_failingSince = -1;
      if (r.outcome == TFetchOutcome::Refused || ++refused >= kFetchAttempts) {
        sayAnswered();
        NoteListingPageLost(QStringLiteral("列表页缺失，") + FetchFailureText(r, url));
        // A site that refuses page after page will not give this city.
        if (++m_refusedPages >= kFailedPagesEnd) {
          m_refusedPages = 0;
          EndOfWalk(TTaskEnd::Finished);
        }
        return r;
      }
    } else {
      // Nothing from the site: it may be down, and is waited for up to the site-gone time.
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
    }
    // The same page is asked again after a wait of the backoff schedule.
    m_troubleSaid = true;
    emit ListingFetchRetrying(SiteTroubleOf(r), ++failed);
    if (StopCheck() || !WaitBeforeFetchRetry(*this, failed) || StopCheck()) {
      r.outcome = TFetchOutcome::Stopped;
      return r;
    }
  }
}

TFetchResult TBaseTh::FetchCityListPage(const QString& url) {
  m_failedAttempts = 0;
  return FetchPageResult(*this, idhttp, url, [this](const TFetchResult& failed) {
    m_failedAttempts = failed.attempts;
    emit ListingFetchRetrying(SiteTroubleOf(failed), failed.attempts);
  });
}

bool TBaseTh::ReadListingPageWith(const QString& url, const std::function<void()>& read) {
  NoteCityReached();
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

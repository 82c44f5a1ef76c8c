#include "collect/CrawlSession.h"

#include <QMetaObject>

#include <algorithm>
#include <utility>

#include "collect/PageReading.h"
#include "collect/RateGate.h"

void ConnectToSink(TRecordSender* sender, TRecordSink* sink) {
  if (!sender || !sink) return;
  // Queued even where both live on one thread, so a record is dealt with in the order it
  // was sent relative to everything else the sender posts (its end notice above all).
  QObject::connect(
      sender, &TRecordSender::RecordReady, sink,
      [sink](const TCollectedRecord& sent) {
        TCollectedRecord record = sent;
        sink->PageRead(record.task);
        sink->StoreRecord(record);
      },
      Qt::QueuedConnection);
  QObject::connect(
      sender, &TRecordSender::ListingLost, sink,
      [sink](quint32 task, const QString& why) { sink->ListingLost(task, why); }, Qt::QueuedConnection);
  QObject::connect(
      sender, &TRecordSender::PageUnread, sink,
      [sink](quint32 task, const QString& url) { sink->PageUnread(task, url); }, Qt::QueuedConnection);
  QObject::connect(
      sender, &TRecordSender::ListingSettled, sink,
      [sink](quint32 task, bool read) { sink->ListingSettled(task, read); }, Qt::QueuedConnection);
}

// ---- the site's reader

TListingVerdict TRulesListingReader::ReadRecord(TRegExp& re, const QString& url, const QString& page,
                                                TCollectedRecord& record) const {
  if (!m_rules) return TListingVerdict::NotTheListing;
  record.value = ReadDetailPage(*m_rules, re, url, page);
  return JudgeRecord(*m_rules, record.value);
}

TListingOutcome TRulesListingReader::Read(const TQueuedListing& listing, TDetailFetcher& fetcher) const {
  TListingOutcome out;
  const QString url = ListingDetailUrl(listing.anchor);
  if (url.isEmpty() || !m_gate) return out;
  // Waits at the detail gate; no page when every attempt failed or the fetcher was stopped.
  const TFetchResult fetched = FetchDetailPageResult(fetcher, *m_gate, fetcher.idhttp, url);
  if (!fetched.Fetched()) {
    // Not a stop: the listing is lost, and the walk counts it as failed.
    if (fetcher.Terminated() || fetched.outcome == TFetchOutcome::Stopped) {
      out.kind = TListingOutcome::TKind::Stopped;
    } else {
      out.kind = TListingOutcome::TKind::Lost;
      out.text = FetchFailureText(fetched, url);
    }
    return out;
  }
  out.record.areaid = listing.areaid;
  out.record.url = url;
  out.record.task = listing.task;
  try {
    out.record.verdict = ReadRecord(fetcher.RegExp1, url, fetched.page, out.record);
  } catch (const std::exception& e) {
    // A page the matcher cannot read gives no record: lost, and said.
    out.kind = TListingOutcome::TKind::Lost;
    out.text = QStringLiteral("页面无法读取（%1） ").arg(QString::fromUtf8(e.what())) + url;
    return out;
  }
  // A page that is not the listing's (an error or block page, or a page the rules no
  // longer read) leaves nothing behind, so the listing is tried again; the sink counts
  // such pages to tell a changed site. The listing's page without a contact to keep is
  // handed on only to be remembered.
  if (out.record.verdict == TListingVerdict::NotTheListing) {
    out.kind = TListingOutcome::TKind::Unread;
    out.text = url;
    return out;
  }
  CapRecordFields(out.record);
  out.kind = TListingOutcome::TKind::Record;
  return out;
}

// ---- the fetchers

TDetailFetcher::TDetailFetcher(std::shared_ptr<TCrawlSession> session) : m_session(std::move(session)) {}

TDetailFetcher::~TDetailFetcher() {
  // The client watches our stop flag: the thread must be gone before the members go.
  QuitAndJoin();
}

void TDetailFetcher::Execute() {
  while (std::optional<TQueuedListing> listing = m_session->Take(*this)) {
    TListingOutcome out;
    if (listing->reader) out = listing->reader->Read(*listing, *this);
    // A page that has arrived is sent even if a stop came meanwhile.
    switch (out.kind) {
      case TListingOutcome::TKind::Record:
        emit RecordReady(out.record);
        break;
      case TListingOutcome::TKind::Lost:
        emit ListingLost(listing->task, out.text);
        break;
      case TListingOutcome::TKind::Unread:
        emit PageUnread(listing->task, out.text);
        break;
      case TListingOutcome::TKind::Nothing:
      case TListingOutcome::TKind::Stopped:
        break;
    }
    // After what it gave, through the same queue: the sink has dealt with that first.
    emit ListingSettled(listing->task, out.kind != TListingOutcome::TKind::Stopped);
    m_session->ListingDone();
  }
  m_session->Leave(*this);
}

// ---- the session

TCrawlSession::TCrawlSession(TRecordSink* sink) : m_sink(sink) {}

bool TCrawlSession::StartFetchers() {
  for (int i = 0; i < kFetchers; ++i) {
    auto* fetcher = new TDetailFetcher(shared_from_this());
    ConnectToSink(fetcher, m_sink);
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_fetchers.push_back(fetcher);
    }
    if (!TThreadKeeper::Launch(fetcher)) {
      // No keeper (the program is closing): the fetcher is gone already.
      std::lock_guard<std::mutex> g(m_lock);
      m_fetchers.erase(std::remove(m_fetchers.begin(), m_fetchers.end(), fetcher), m_fetchers.end());
      return i > 0;
    }
  }
  return true;
}

bool TCrawlSession::Queue(TQueuedListing listing, TWorkerTh* waiter) {
  bool start = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_stopped || m_finished) return false;
    start = !std::exchange(m_started, true);
  }
  if (start && !StartFetchers()) {
    Stop();
    return false;
  }
  const TStopWake wake(waiter, [this] { WakeWaits(); });
  std::unique_lock<std::mutex> g(m_lock);
  m_cv.wait(g, [&] {
    return m_stopped || m_finished || (waiter && waiter->Terminated()) || static_cast<int>(m_queue.size()) < kQueued;
  });
  if (m_stopped || m_finished || (waiter && waiter->Terminated())) return false;
  m_queue.push_back(std::move(listing));
  m_cv.notify_all();
  return true;
}

std::optional<TQueuedListing> TCrawlSession::Take(TDetailFetcher& fetcher) {
  const TStopWake wake(&fetcher, [this] { WakeWaits(); });
  std::unique_lock<std::mutex> g(m_lock);
  m_cv.wait(g, [&] {
    return m_stopped || fetcher.Terminated() || (!m_queue.empty() && !m_paused) || (m_queue.empty() && m_finished);
  });
  if (m_stopped || fetcher.Terminated() || m_queue.empty()) return std::nullopt;
  TQueuedListing listing = std::move(m_queue.front());
  m_queue.pop_front();
  ++m_reading;
  m_cv.notify_all();  // a place in the queue came free
  return listing;
}

void TCrawlSession::ListingDone() {
  std::lock_guard<std::mutex> g(m_lock);
  --m_reading;
}

void TCrawlSession::Leave(TDetailFetcher& fetcher) {
  std::unique_lock<std::mutex> g(m_lock);
  // A Stop that took the fetcher from the list stops it outside the lock: the fetcher
  // (which is freed once its body has ended) stays until that is done.
  m_cv.wait(g, [this] { return m_stopping == 0; });
  m_fetchers.erase(std::remove(m_fetchers.begin(), m_fetchers.end(), &fetcher), m_fetchers.end());
}

void TCrawlSession::Pause() {
  std::lock_guard<std::mutex> g(m_lock);
  m_paused = true;
}

void TCrawlSession::Resume() {
  std::lock_guard<std::mutex> g(m_lock);
  m_paused = false;
  m_cv.notify_all();
}

void TCrawlSession::Finish() {
  std::lock_guard<std::mutex> g(m_lock);
  m_finished = true;
  m_cv.notify_all();
}

std::vector<std::uint32_t> TCrawlSession::Stop() {
  std::vector<std::uint32_t> dropped;
  std::vector<TDetailFetcher*> fetchers;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_stopped = true;
    for (const TQueuedListing& listing : m_queue) dropped.push_back(listing.task);
    m_queue.clear();
    // Each fetcher stays until this stop is done with it: Leave waits for m_stopping.
    fetchers = m_fetchers;
    ++m_stopping;
    m_cv.notify_all();
  }
  // Outside the lock: a fetcher's stop wakes its wait here, which takes the lock.
  for (TDetailFetcher* fetcher : fetchers) fetcher->Terminate();
  std::lock_guard<std::mutex> g(m_lock);
  --m_stopping;
  m_cv.notify_all();
  return dropped;
}

void TCrawlSession::WakeWaits() {
  std::lock_guard<std::mutex> g(m_lock);
  m_cv.notify_all();
}

int TCrawlSession::Pending() const {
  std::lock_guard<std::mutex> g(m_lock);
  return static_cast<int>(m_queue.size()) + m_reading;
}

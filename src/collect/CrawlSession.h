#pragma once

#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "collect/PageFetch.h"
#include "collect/SiteRules.h"
#include "records/CollectedRecord.h"
#include "support/WorkerThread.h"

class TDetailRateGate;
class TDetailFetcher;

// Where the records of a collection go: the collection engine, on the window thread.
// Everything arrives through queued signals (see ConnectToSink), as values, in the order
// it was sent; the sender never waits.
class TRecordSink : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // A record read from a listing's page; fills in the record's ID when it was stored.
  virtual void StoreRecord(TCollectedRecord& record) = 0;
  // A listing of the task was lost (its page never came, or could not be read); why says
  // so in the user's words.
  virtual void ListingLost(std::uint32_t /*task*/, const QString& /*why*/) {}
  // A detail page of the task arrived, but the rules read neither a record nor a listing
  // without a seller from it (url: where it came from).
  virtual void PageUnread(std::uint32_t /*task*/, const QString& /*url*/) {}
  // Before StoreRecord: a detail page of the task was read (a record, or the listing's
  // page without a seller).
  virtual void PageRead(std::uint32_t /*task*/) {}
  // A listing of the task has been dealt with, after whatever it gave (a record, a loss, an
  // unread page) has been handed on: read, or not read because the walk stopped first.
  virtual void ListingSettled(std::uint32_t /*task*/, bool /*read*/) {}
};

// A thread that hands records to a sink: what it reads leaves it through these signals,
// as values, and it goes on at once.
class TRecordSender : public TWorkerTh {
  Q_OBJECT
 public:
  using TWorkerTh::TWorkerTh;

 signals:
  void RecordReady(const TCollectedRecord& record);
  void ListingLost(quint32 task, const QString& why);
  void PageUnread(quint32 task, const QString& url);
  void ListingSettled(quint32 task, bool read);
};

// Queues what sender sends to sink's thread, where the sink deals with it.
void ConnectToSink(TRecordSender* sender, TRecordSink* sink);

// A listing on its way from the listing walk to a detail fetcher.
struct TQueuedListing {
  QString anchor;           // as matched on the listing page
  std::int32_t areaid = 0;  // the history entry its record goes under
  std::uint32_t task = 0;   // the task that found it
  std::shared_ptr<const class TListingReader> reader;
};

// What a detail fetcher made of one listing.
struct TListingOutcome {
  enum class TKind {
    Record,   // record: read (to keep, or only to remember)
    Lost,     // text: why the listing was lost
    Unread,   // text: the address of a page the rules could not read
    Nothing,  // no address to fetch: nothing to tell
    Stopped   // stopped before a page came: the listing was not read
  };
  TKind kind = TKind::Nothing;
  TCollectedRecord record;
  QString text;
};

// Fetches and reads a listing's detail page, on a detail fetcher's thread (its client,
// matcher and stop flag). Shared by the listings of a task; holds nothing of the walk
// that queued them, which may have ended meanwhile.
class TListingReader {
 public:
  virtual ~TListingReader() = default;
  virtual TListingOutcome Read(const TQueuedListing& listing, TDetailFetcher& fetcher) const = 0;
};

// The site's reader: the page through the program's detail gate, read with the rules.
class TRulesListingReader : public TListingReader {
 public:
  TRulesListingReader(std::shared_ptr<const TSiteRules> rules, TDetailRateGate* gate)
      : m_rules(std::move(rules)), m_gate(gate) {}
  TListingOutcome Read(const TQueuedListing& listing, TDetailFetcher& fetcher) const override;

 protected:
  // Reads a fetched page into record and says what it holds. May throw TRegExpError.
  virtual TListingVerdict ReadRecord(TRegExp& re, const QString& url, const QString& page,
                                     TCollectedRecord& record) const;

 private:
  std::shared_ptr<const TSiteRules> m_rules;
  TDetailRateGate* m_gate;
};

class TCrawlSession;

// One of a session's detail fetchers: takes listings from the session's queue, reads
// each with its reader and sends what came of it, until the session has no more.
class TDetailFetcher : public TRecordSender {
  Q_OBJECT
 public:
  explicit TDetailFetcher(std::shared_ptr<TCrawlSession> session);
  ~TDetailFetcher() override;

  THttpClient idhttp{&StopFlag()};
  TRegExp RegExp1;

 protected:
  void Execute() override;

 private:
  std::shared_ptr<TCrawlSession> m_session;
};

// The detail side of a walk: a bounded queue of the listings its listing walk found and
// kFetchers detail fetchers working it, so at most kFetchers detail pages are in flight
// (each through the program's one detail gate). One session serves every city of a walk,
// so a city's last listings are read while the next city's walk begins. Shared by the
// walk's owner, its collectors and its fetchers; thread-safe.
class TCrawlSession : public std::enable_shared_from_this<TCrawlSession> {
 public:
  static constexpr int kFetchers = 3;
  // Listings found but not yet taken: the walk holds while this many wait, so it never
  // runs far ahead of the pages (and the store).
  static constexpr int kQueued = 3;

  explicit TCrawlSession(TRecordSink* sink);

  // Queues a listing (starting the fetchers at the first one); waits while the queue is
  // full. False, with nothing queued, when the session has stopped or finished, or waiter
  // (when given) was stopped meanwhile. Call it from the thread that created the walk's
  // collector or from a collector's own thread (the fetchers are launched there).
  bool Queue(TQueuedListing listing, TWorkerTh* waiter);
  // Holds the fetchers before their next listing; a page in flight still comes.
  void Pause();
  void Resume();
  // No more listings: the fetchers read what is queued, then end.
  void Finish();
  // The walk stopped: the queued listings go, and the fetchers stop (one waiting at the
  // gate ends without fetching; one whose page has come still sends its record). Returns
  // the task of every listing that went unread from the queue (none once stopped).
  std::vector<std::uint32_t> Stop();
  // Listings queued or being read.
  int Pending() const;

 private:
  friend class TDetailFetcher;
  // The next listing for fetcher; none when the session has no more for it.
  std::optional<TQueuedListing> Take(TDetailFetcher& fetcher);
  // The listing fetcher took has been dealt with.
  void ListingDone();
  // fetcher's body is ending: it takes nothing more and is not stopped from here.
  void Leave(TDetailFetcher& fetcher);
  // Launches the fetchers on the calling thread; false when none could start.
  bool StartFetchers();
  // Wakes the waits on the session's queue (a waiter was stopped).
  void WakeWaits();

  TRecordSink* m_sink;
  mutable std::mutex m_lock;
  std::condition_variable m_cv;
  std::deque<TQueuedListing> m_queue;
  std::vector<TDetailFetcher*> m_fetchers;  // running; each leaves the list as its body ends
  int m_reading = 0;                        // listings taken and not yet done
  int m_stopping = 0;                       // Stops stopping fetchers outside the lock
  bool m_started = false;
  bool m_paused = false;
  bool m_finished = false;
  bool m_stopped = false;
};

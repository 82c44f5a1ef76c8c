#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "area/PubStruct.h"
#include "collect/KnownListings.h"
#include "collect/PageFetch.h"
#include "collect/SiteRules.h"
#include "collect/StringHash.h"
#include "records/CollectedRecord.h"
#include "records/Kinds.h"
#include "support/WorkerThread.h"

class TDetailRateGate;

// City name as a site shows it -> the city's address on the site. A name added twice
// keeps both entries; a lookup finds the first. The collection engine owns one table per
// site and hands it to that site's city-list task.
using TCityHash = TStringHash<TCityInfo>;

// Where page workers hand their records: the collection engine, on the window thread.
class TRecordSink : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Runs on the sink's thread while the worker waits; fills in the record's ID when it
  // was stored. The record stays the worker's.
  virtual void StoreRecord(TCollectedRecord& record) = 0;
  // Runs on the sink's thread: a listing of the task was lost (its page never came, or
  // could not be read); why says so in the user's words.
  virtual void ListingLost(std::uint32_t /*task*/, const QString& /*why*/) {}
  // Runs on the sink's thread: a detail page of the task arrived, but the rules read
  // neither a record nor a listing without a seller from it (url: where it came from).
  virtual void PageUnread(std::uint32_t /*task*/, const QString& /*url*/) {}
  // Runs on the sink's thread before StoreRecord: a detail page of the task was read
  // (a record, or the listing's page without a seller).
  virtual void PageRead(std::uint32_t /*task*/) {}
};

// Hands a record to the sink and waits until the sink has dealt with it, so the stored
// row's ID reaches the worker and no worker runs ahead of the store. A stopped worker
// still delivers; only a quitting program gives the wait up. False when nothing
// received the record.
bool DeliverRecord(TWorkerTh& sender, TRecordSink* sink, TCollectedRecord& record);
// A listing's detail page never came (every attempt failed) or could not be read: tells
// the sink why, waiting as DeliverRecord does, so the count is complete when the worker
// has ended.
void ReportListingLost(TWorkerTh& sender, TRecordSink* sink, std::uint32_t task, const QString& why);
// A detail page arrived that the rules could not read: tells the sink, waiting as
// DeliverRecord does.
void ReportPageUnread(TWorkerTh& sender, TRecordSink* sink, std::uint32_t task, const QString& url);

// The parameters of one collection task.
struct TCJPara {
  TRecordSink* Phandle = nullptr;                 // receives the task's records (the engine)
  TTaskOperation opr = TTaskOperation::CityList;  // read the city list, or collect one city
  QString Url;                                    // the city's address on the site (Collect)
  TSiteKind gettype = TSiteKind::Car;             // the site
  std::int32_t areaid = 0;                        // the history entry the task collects into
  // Listings not to fetch again (collected before); none: every listing is fetched.
  std::shared_ptr<TKnownListings> known;
  std::uint32_t task = 0;  // the engine's number of the task; its records carry it
  // CityList: the table the task starts from (a copy of the engine's) and fills; the
  // engine takes it whole when the task has ended, so no other thread reads it meanwhile.
  TCityHash cities;
};

// How a collector's task ended.
enum class TTaskEnd {
  Finished,       // the city list was read, or the walk reached the city's end
  Stopped,        // the user (or the program's end) stopped it
  Unreachable,    // the site could not be reached: listing pages kept failing
  LayoutChanged,  // detail pages kept arriving that the rules could not read: the site changed
};

// Base of the collectors. Owns its task parameters, the task's HTTP client, matcher and
// the anchors already handed out, and the pool of its page workers. The body (Execute)
// runs on the thread; then the end notification runs on the window thread while the
// collector waits; then the collector tears itself down (Teardown) on its own thread.
class TBaseTh : public TWorkerTh {
  Q_OBJECT
 public:
  static constexpr int kPoolSize = 3;        // page workers at once
  static constexpr int kFailedPagesEnd = 3;  // listing pages in a row that do not exist: the city ends
  static constexpr int kSiteGoneMs = 60000;  // listing pages failing this long: the site is gone

  // gate: the program's detail gate, which the collector's page workers wait at.
  TBaseTh(std::unique_ptr<TCJPara> para, TDetailRateGate* gate);
  ~TBaseTh() override;

  std::unique_ptr<TCJPara> objPara;
  // The client watches the stop flag (the base class exists before the members).
  THttpClient idhttp{&StopFlag()};
  TRegExp RegExp1;
  QStringList _SLRes;
  TStringHash<int> objhash;  // anchors already handed to workers in this task

  // The end notification and the object it runs on (the engine). Bound before the
  // thread starts.
  void BindEnd(QObject* context, std::function<void(TBaseTh*)> onEnd);

  // Pause and continue. A paused collector holds at its next stop check and sends no
  // request meanwhile.
  void Pause();
  void Resume();
  bool Paused() const;

  void Terminate() override;  // also releases a pause
  bool StopCheck() override;  // holds while paused, then answers the stop flag

  // How the task ended; meaningful once the body has returned.
  TTaskEnd EndReason() const;
  // Why a city-list task read no city (said in the user's words); empty when it read one
  // or has not said. Meaningful once the body has returned.
  QString CityListFailure() const;
  // Why a walk ended Unreachable: the last listing page's failure, in the user's words.
  // Meaningful once the body has returned.
  QString EndWhy() const;
  // How long listing pages may keep failing to arrive before the walk ends as
  // Unreachable. Set before the thread starts.
  void SetSiteGoneAfterMs(int ms) { m_siteGoneMs = ms; }

  // The page worker pool: the collector's thread adds and counts, the window thread
  // removes a worker that has ended. Guarded by CsThread, held for one operation only.
  std::vector<TWorkerTh*> SLThread;
  std::mutex CsThread;
  int PoolCount();

 protected:
  // The body: the task's operation.
  void Execute() override;
  virtual void ReadCityList() {}
  virtual void WalkCity() {}
  void run() override;

  // The page worker for one listing anchor (a collector with detail pages overrides it).
  virtual TWorkerTh* NewPageWorker(const QString& anchor);
  // The program's detail gate, which the page workers wait at.
  TDetailRateGate* Gate() const { return m_gate; }
  // Registers the worker in the pool and starts it. Its end notice is hooked before the
  // keeper's own, so its entry is gone before the keeper frees it.
  void StartWorker(TWorkerTh* worker);
  // Hands every anchor to a new page worker, at most kPoolSize running at once, marking
  // each as handed out. An anchor whose detail address is among the task's known
  // listings is marked and counted there instead. False when the task was stopped
  // meanwhile.
  bool HandOutListings(const QStringList& anchors);

  // Fetches a listing page (or a city page) with the task's client, asking again while
  // the site may come back: the result is a page, a page the site says does not exist, or
  // a stop. The walk ends as Unreachable once pages have kept failing for the site-gone
  // time (a short outage is ridden out) or the site cannot be used at all (its
  // certificate), and as Finished after kFailedPagesEnd pages in a row that do not exist.
  // Missing pages that a fetched page follows were the city's: they count as lost.
  TFetchResult FetchListingPage(const QString& url);
  // Reads a fetched listing page with read (the collector's matching); false when the
  // matcher could not read it: the page is lost and said, and kFailedPagesEnd of them in a
  // row end the city.
  bool ReadListingPageWith(const QString& url, const std::function<void()>& read);
  // A listing page of the walk was not read (why, in the user's words): the city is not
  // complete.
  void NoteListingPageLost(const QString& why) { emit ListingPageLost(why); }
  // The walk goes on with listing page n of the city (told to the engine's progress).
  void NoteListingPage(int n) { emit ListingPageReached(n); }
  // A city-list source gave no city: why, for the user (the first one said stays; empty
  // clears it).
  void NoteCityListFailure(const QString& why);

  // The walk reached the end of the city: the task ends, and the workers still running
  // finish their pages (those are the city's last listings). A stop that came first
  // stays a stop.
  void EndOfWalk(TTaskEnd how = TTaskEnd::Finished);
  // Runs on the collector's thread after the end notification: detaches the running
  // workers from the pool; after a stop they are told to stop too (one waiting at the
  // gate ends without fetching, one that has its page still delivers).
  virtual void Teardown();

 signals:
  // From the collector's thread: the walk has come to listing page n of its city.
  void ListingPageReached(int n);
  // From the collector's thread: a listing page of the walk was lost (why, for the user).
  void ListingPageLost(const QString& why);
  // From the collector's thread: a listing page could not be fetched and is asked again
  // (attempt: how many attempts at it have failed so far).
  void ListingFetchRetrying(int attempt);
  // From the collector's thread: the site answers again after ListingFetchRetrying.
  void ListingFetchAnswered();

 private:
  TDetailRateGate* m_gate;
  QString m_cityListFailure;  // guarded by m_pauseLock
  QObject* m_endContext = nullptr;
  std::function<void(TBaseTh*)> m_onEnd;
  mutable std::mutex m_pauseLock;
  std::condition_variable m_pauseCv;
  bool m_paused = false;
  bool m_walkDone = false;  // set by EndOfWalk
  TTaskEnd m_endReason = TTaskEnd::Stopped;
  QString m_endWhy;                  // guarded by m_pauseLock
  int m_missingPages = 0;            // listing pages in a row the site says do not exist
  QString m_lastMissingWhy;          // the last of them, in the user's words
  int m_unreadablePages = 0;         // listing pages in a row the matcher could not read
  std::int64_t m_failingSince = -1;  // when the current run of failed pages began (ms), or -1
  int m_siteGoneMs = kSiteGoneMs;
};

// A page worker: fetches one listing's detail page through the detail gate, reads it
// with its site's rules and hands a deliverable record, with its task's entry, to the
// sink.
class TDetailPageWorker : public TWorkerTh {
  Q_OBJECT
 public:
  TDetailPageWorker(TRecordSink* sink, std::int32_t areaid, TDetailRateGate* gate, QString strPara,
                    std::shared_ptr<const TSiteRules> rules = nullptr);
  ~TDetailPageWorker() override;

  THttpClient idhttp{&StopFlag()};
  TRegExp RegExp1;
  TRecordSink* PHandle;    // receives the record
  QString strPara;         // the listing anchor as matched on the listing page
  std::uint32_t task = 0;  // the task that found the listing (set before the start)

 protected:
  void Execute() override;
  // Reads a fetched page into record with the rules and says what it holds. May throw
  // TRegExpError.
  virtual TListingVerdict ReadRecord(const QString& url, const QString& page, TCollectedRecord& record);

 private:
  std::int32_t m_areaid;
  TDetailRateGate* m_gate;
  std::shared_ptr<const TSiteRules> m_rules;
};

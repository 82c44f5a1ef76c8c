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
#include "collect/CrawlSession.h"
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

// The parameters of one collection task.
struct TCJPara {
  TRecordSink* Phandle = nullptr;  // receives the task's records (the engine)
  // The walk's detail side, shared by its cities; none: the task makes one of its own,
  // which ends with it.
  std::shared_ptr<TCrawlSession> session;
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
  LayoutChanged,  // detail pages kept arriving that the rules could not read, or a city's first
                  // listing page held no listing link where listings were collected before:
                  // the site changed
};

// What keeps a page from coming, while it is asked again: what the user is told.
enum class TSiteTrouble {
  None,        // the site answers
  NotReached,  // no connection to the site (name lookup, refused, reset)
  NoAnswer,    // the site takes the connection and says nothing
  SiteError,   // the site answers the page with an error
};

// What an attempt that gave no page says of the site.
TSiteTrouble SiteTroubleOf(const TFetchResult& failed);

// Base of the collectors. Owns its task parameters, the task's HTTP client, matcher and
// the anchors already handed out; the listings it finds go to the walk's crawl session,
// whose fetchers read their detail pages. The body (Execute) runs on the thread; then the
// end notification runs on the window thread while the collector waits; then the
// collector tears itself down (Teardown) on its own thread.
class TBaseTh : public TRecordSender {
  Q_OBJECT
 public:
  static constexpr int kFailedPagesEnd = 3;  // listing pages in a row that do not exist (or are refused): the city ends
  static constexpr int kSiteGoneMs = 60000;  // listing pages failing this long: the site is gone

  // gate: the program's detail gate, which the detail fetchers wait at.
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
  // request meanwhile; its session's fetchers hold before their next listing.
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

  // The session the task's listings go to: the walk's, or the task's own.
  const std::shared_ptr<TCrawlSession>& Session() const { return m_session; }
  // Listings the task queued in its session (each is settled there once). Meaningful once
  // the body has returned.
  int ListingsQueued() const { return m_listingsQueued; }

 protected:
  // The body: the task's operation.
  void Execute() override;
  virtual void ReadCityList() {}
  virtual void WalkCity() {}
  void run() override;

  // What reads the task's listings on the session's fetchers (a collector with detail
  // pages overrides it); none: listings are not read.
  virtual std::shared_ptr<const TListingReader> ListingReader() { return nullptr; }
  // The program's detail gate, which the detail fetchers wait at.
  TDetailRateGate* Gate() const { return m_gate; }
  // Queues every anchor in the session (waiting while its queue is full), marking each
  // as handed out. An anchor whose detail address is among the task's known listings is
  // marked and counted there instead. False when the task was stopped meanwhile.
  bool HandOutListings(const QStringList& anchors);

  // Fetches a listing page (or a city page) with the task's client, asking again while
  // the site may come back: the result is a page, a page the site says does not exist, a
  // page it refuses, or a stop. A site that answers nothing is asked again until the
  // site-gone time has passed (a short outage is ridden out), then the walk ends as
  // Unreachable, as it does at once for a site that cannot be used at all (its
  // certificate). A page the site keeps answering with an error (kFetchAttempts attempts,
  // with growing pauses) or whose redirects never end is lost, said, and the walk goes on;
  // kFailedPagesEnd of them in a row end the city. kFailedPagesEnd pages in a row that do
  // not exist end the city as Finished; missing pages that a fetched page follows were the
  // city's: they count as lost.
  TFetchResult FetchListingPage(const QString& url);
  // Fetches a page of the city list: as FetchPageResult, each failed attempt said through
  // ListingFetchRetrying as it happens.
  TFetchResult FetchCityListPage(const QString& url);
  // Reads a fetched listing page with read (the collector's matching); false when the
  // matcher could not read it: the page is lost and said, and kFailedPagesEnd of them in a
  // row end the city.
  bool ReadListingPageWith(const QString& url, const std::function<void()>& read);
  // A listing page of the walk was not read (why, in the user's words): the city is not
  // complete.
  void NoteListingPageLost(const QString& why) { emit ListingPageLost(why); }
  // The walk goes on with listing page n of the city (told to the engine's progress).
  void NoteListingPage(int n) { emit ListingPageReached(n); }
  // The site gave a page of the city (said once; the listing fetch and the hand-out say it).
  void NoteCityReached();
  // A city-list source gave no city: why, for the user (the first one said stays; empty
  // clears it).
  void NoteCityListFailure(const QString& why);

  // The walk reached the end of the city: the task ends, and the listings it queued are
  // still read (those are the city's last). A stop that came first stays a stop.
  void EndOfWalk(TTaskEnd how = TTaskEnd::Finished);
  // Runs on the collector's thread after the end notification: after a stop the session
  // stops too (a fetcher waiting at the gate ends without fetching, one that has its page
  // still sends it); a session of the task's own is told it gets no more listings.
  virtual void Teardown();

 signals:
  // From the collector's thread: the walk has come to listing page n of its city.
  void ListingPageReached(int n);
  // From the collector's thread: a listing page of the walk was lost (why, for the user).
  void ListingPageLost(const QString& why);
  // From the collector's thread: a listing page (or a page of the city list) could not be
  // fetched and is asked again (attempt: how many attempts at it have failed so far; 0
  // while the first one still waits for a site that says nothing).
  void ListingFetchRetrying(TSiteTrouble trouble, int attempt);
  // From the collector's thread: the site answers again after ListingFetchRetrying.
  void ListingFetchAnswered();
  // From the collector's thread, once: the site gave a page of the task's city (the city
  // was walked, not only tried).
  void CityReached();

 private:
  TDetailRateGate* m_gate;
  std::shared_ptr<TCrawlSession> m_session;        // set once, at construction
  bool m_ownSession = false;                       // made for this task alone
  std::shared_ptr<const TListingReader> m_reader;  // made at the first listing
  QString m_cityListFailure;                       // guarded by m_pauseLock
  QObject* m_endContext = nullptr;
  std::function<void(TBaseTh*)> m_onEnd;
  mutable std::mutex m_pauseLock;
  std::condition_variable m_pauseCv;
  bool m_paused = false;
  bool m_walkDone = false;  // set by EndOfWalk
  TTaskEnd m_endReason = TTaskEnd::Stopped;
  QString m_endWhy;            // guarded by m_pauseLock
  int m_missingPages = 0;      // listing pages in a row the site says do not exist
  QString m_lastMissingWhy;    // the last of them, in the user's words
  int m_unreadablePages = 0;   // listing pages in a row the matcher could not read
  int m_refusedPages = 0;      // listing pages in a row the site kept refusing
  bool m_troubleSaid = false;  // ListingFetchRetrying was said and the site has not answered since
  bool m_cityReached = false;  // CityReached was said
  int m_listingsQueued = 0;
  int m_failedAttempts = 0;          // at the page being fetched (the silence notice says it)
  std::int64_t m_failingSince = -1;  // when the current run of failed pages began (ms), or -1
  int m_siteGoneMs = kSiteGoneMs;

  // Says ListingFetchRetrying while a silent site keeps the next request waiting.
  void WatchForSilence();
};

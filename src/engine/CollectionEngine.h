#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "area/PubStruct.h"
#include "collect/BaseThread.h"
#include "collect/KnownListings.h"
#include "collect/SiteCrawler.h"
#include "collect/SiteRules.h"
#include "collect/RateGate.h"
#include "records/CollectedRecord.h"
#include "records/Kinds.h"

class TCollectionMemory;
class THisManager;
class TPlugin;

// How the records of a walk fared at the store.
struct TWalkCounts {
  int stored = 0;
  int duplicates = 0;  // the seller is stored already (under any entry)
  int failed = 0;      // the database refused the record
  int dropped = 0;     // the record's entry was deleted meanwhile
  int skipped = 0;     // listings collected before ("已采集过"): not fetched again
  int lost = 0;        // listings whose detail page never came (every attempt failed) or could not be read
  int pagesLost = 0;   // listing pages the walk went on without (missing, or unreadable)

  // What the user is told has failed: records the database refused and listings lost.
  int Failed() const { return failed + lost; }
  // Nothing the walk met was lost on the way: every listing reached the store.
  bool Complete() const { return failed == 0 && lost == 0 && pagesLost == 0; }
};

// How one city of a walk went.
struct TCityCounts {
  QString city;
  bool started = false;      // false: passed over (finished by an earlier walk) or not reached
  bool walked = false;       // the site gave a page of it (tried only, it counts as not reached)
  bool unreachable = false;  // the site could not be reached while walking it
  // Walked to its end and every listing found in it read (in this walk, or in the one a
  // resume goes on from).
  bool finished = false;
  TWalkCounts counts;  // its records, late ones included, and its listings skipped
};

// Sellers a walk did not store again because an entry already holds them: how many, and
// the area name of that entry.
struct TDuplicateHolder {
  QString area;
  int count = 0;
};

// Where a walk is, for the front ends' progress displays.
struct TWalkProgress {
  TSiteKind kind = TSiteKind::House;
  int cityIndex = 0;  // from 0
  int cityCount = 0;
  QString city;
  int listingPage = 0;     // 0 until the city's first listing page
  int citiesFinished = 0;  // cities walked to their end, those a resume passes over included
  int fetchRetry = 0;      // the listing page failed and is asked again: the failed attempts so far
  TSiteTrouble siteTrouble = TSiteTrouble::None;  // what keeps the listing page from coming; None: the site answers
  TWalkCounts counts;                             // of the whole walk
  bool paused = false;
  std::int64_t elapsedMs = 0;
  std::int64_t etaMs = -1;  // the time left, estimated; -1 while nothing to estimate from
  int perMinute = 0;        // records collected a minute so far (shown while there is no estimate)
};

// How a walk went, once it has ended.
struct TWalkSummary {
  TTaskEnd how = TTaskEnd::Finished;
  TWalkCounts counts;
  int citiesReached = 0;      // walked (to their end, or until the stop)
  int citiesFinished = 0;     // walked to their end, those a resume passed over included
  int citiesUnreachable = 0;  // the site could not be reached while walking them
  int citiesNotReached = 0;   // left out after a stop or a site that could not be reached
  std::int64_t elapsedMs = 0;
  std::vector<TDuplicateHolder> holders;
  QString why;  // what went wrong last (why the site was given up, or the last loss); empty: nothing
};

// Whether a walk starts with its first city or where the last walk of its search stopped.
enum class TWalkStart { FirstCity, Resume };

// Whether the walk's history entry was there before, or was made for this walk (and is
// taken away again when the site could not be reached before anything was stored).
enum class TWalkEntry { Kept, MadeForTheWalk };

// The time left of a walk: the detail requests a city has taken on average (cities walked
// to their end), what the current city has taken so far, the cities after it and the time
// one request has taken in this walk. -1 when it cannot be told: no city has ended yet, or
// the current city has already taken more than the average.
std::int64_t EstimateTimeLeftMs(double perCity, std::int64_t currentRequests, int citiesAfter,
                                std::int64_t msPerRequest);

// What the time a walk has left is told from.
struct TTimeLeftFigures {
  // The detail requests each city walked to its end took (those the site could not be
  // reached in left out). The city a resumed walk started in counts the listings it passed
  // over as well: the walk before fetched them, and a city not begun would have.
  std::vector<std::int64_t> endedCities;
  // Before any city has ended: the listings a city holds as the store knows them (0: not
  // known, see TCollectionMemory::CityRecordsHint).
  double cityHint = 0;
  std::int64_t currentRequests = 0;  // the current city's detail requests so far
  std::int64_t currentSkipped = 0;   // its listings passed over (collected before)
  bool currentResumed = false;       // it is the city a resumed walk started in
  int citiesAfter = 0;
  std::int64_t elapsedMs = 0;       // walked so far, pauses left out
  std::int64_t requestsDone = 0;    // detail requests of the walk so far
  std::int64_t skippedDone = 0;     // listings of the walk passed over so far
  std::int64_t resumedSkipped = 0;  // of those, in the city a resumed walk started in
  std::int64_t intervalMs = 500;    // the detail gate's
};
// The time left, or -1 when it cannot be told: from the cities ended so far (the requests
// a city takes on average, at the pace of this walk's requests, never faster than the
// gate), or before any has ended from the store's hint (the listings met so far in the
// city against those it holds, at the pace of the listings met).
std::int64_t WalkTimeLeftMs(const TTimeLeftFigures& f);

// The collection engine: one per program, shared by the window and the command line. It
// owns the collectors of both sites, their city tables and the detail gate, runs one
// task at a time (the city list, or one city of a walk), walks the cities of a search
// one after the other, and stores every record under the entry of the task that
// collected it. Lives on the window (main) thread; every operation and signal runs there.
class TCollectionEngine : public TRecordSink {
  Q_OBJECT
 public:
  using TCollectorFactory = std::function<TBaseTh*(std::unique_ptr<TCJPara>)>;

  explicit TCollectionEngine(QObject* parent = nullptr);
  // Stops and joins the running collector and every worker, then shuts the gate.
  ~TCollectionEngine() override;

  // Where records are stored, and where notices go (a message box without it).
  // The store also keeps the listings collected before and where an unfinished walk
  // stopped (its tables are created here when missing).
  void SetStore(THisManager* his);
  void SetPlugin(TPlugin* plugin) { m_plugin = plugin; }
  // The real collectors of both sites, driven by the rules in use (the built-in ones
  // until SetRules says otherwise).
  void UseSites(const THouseSite& house, const TCarSite& car);
  // The site addresses the collectors of a kind use (from UseSites; empty before).
  TSiteAddresses Addresses(TSiteKind kind) const;
  // The rules a kind's collectors use from the next task on.
  void SetRules(TSiteKind kind, std::shared_ptr<const TSiteRules> rules);
  std::shared_ptr<const TSiteRules> Rules(TSiteKind kind) const;
  // Detail pages in a row of one walk that may arrive unread before the walk stops as
  // LayoutChanged (setting "layoutfailures").
  void SetLayoutFailureLimit(int pages) { m_layoutFailureLimit = std::max(1, pages); }
  static constexpr int kLayoutFailures = 10;
  // What the user is told when the rules of kind no longer read the site's pages.
  QString LayoutChangedText(TSiteKind kind) const;
  // The last detail page of a walk of kind that the rules could not read (empty: none
  // since the program started): a page to mend the rules on.
  QString LastUnreadPage(TSiteKind kind) const;
  // How long a site may stay unreachable before a walk gives up on it (tasks started
  // from now on).
  void SetSiteGoneAfterMs(int ms) { m_siteGoneMs = ms; }
  // The collector of a site kind (tests give their own).
  void SetCollector(TSiteKind kind, TCollectorFactory factory);

  TCityHash& Cities(TSiteKind kind) { return kind == TSiteKind::Car ? m_carCities : m_houseCities; }
  TDetailRateGate& Gate() { return m_gate; }

  // Whether listings collected before are skipped (the default) or fetched again.
  void SetSkipSeen(bool skip) { m_skipSeen = skip; }
  bool SkipSeen() const { return m_skipSeen; }

  // ---- one task at a time

  // Starts a task. On success the collector owns objCJ (it is moved out); when refused
  // objCJ stays with the caller. A running task is refused with a notice.
  bool StartGet(std::unique_ptr<TCJPara>& objCJ);
  void TaskPause();
  void TaskStart();
  void TaskStop();
  // Reads the site's city list into its table; CityListRead follows.
  void StartCityListTask(TSiteKind kind = TSiteKind::House);
  TBaseTh* objGet = nullptr;  // the running collector, or none

  // ---- a search: its cities one after the other, every record under areaid

  // Starts the first city; false (nothing started) when a task or a walk runs or no city
  // is given. Each next city starts when the previous one's listing pages end, while that
  // city's last listings are still read; WalkEnded follows once the last city's walk has
  // ended and every listing found has been read and stored (or dropped by a stop), so the
  // counts and the summary are final when it is said. A walk of several cities remembers
  // the first city that is not finished (its listing pages walked and every listing in them
  // read) or that lost listings, and forgets it when it runs to its end complete; Resume
  // starts with the remembered city (the cities before it are skipped, see CitiesSkipped)
  // and FirstCity forgets it.
  bool StartWalk(TSiteKind kind, std::int32_t areaid, std::vector<TCityInfo> cities,
                 TWalkStart start = TWalkStart::FirstCity, TWalkEntry entry = TWalkEntry::Kept);
  // The city an unfinished walk of the entry stopped in, when one of cities; empty
  // otherwise.
  QString InterruptedCity(TSiteKind kind, std::int32_t areaid, const std::vector<TCityInfo>& cities) const;
  // Stops the running city (or the reading of the last city's listings); no further city
  // starts.
  void StopWalk();
  bool Walking() const { return m_walk.active; }
  // How the records of the current (or last) walk fared, late records included.
  const TWalkCounts& Counts() const { return m_counts; }
  // The same per city of the current (or last) walk, in the walk's order.
  const std::vector<TCityCounts>& CityCounts() const { return m_cityCounts; }
  // Where the current (or last) walk is: the front ends' one source of progress figures.
  TWalkProgress Progress() const;
  // How the last walk went (meaningful after WalkEnded; late records count as they come).
  TWalkSummary Summary() const;
  // Why the last city list of the kind gave no city; empty when it gave some.
  QString CityListFailure(TSiteKind kind) const;

  // A listing of task was lost (its detail page never came, or could not be read).
  void ListingLost(std::uint32_t task, const QString& why) override;

  // Records from the detail fetchers (queued to this thread).
  void StoreRecord(TCollectedRecord& record) override;
  // A listing of task has been dealt with (after its record or loss).
  void ListingSettled(std::uint32_t task, bool read) override;
  // A detail page of task arrived that the rules could not read, or was read.
  void PageUnread(std::uint32_t task, const QString& url) override;
  void PageRead(std::uint32_t task) override;

 signals:
  void CityListRead(TSiteKind kind);
  // The city list was read and gave no city (said after CityListRead): why, for the user.
  void CityListFailed(TSiteKind kind, const QString& why);
  // A page of the city list could not be fetched and is asked again (attempt: the failed
  // attempts so far, 0 while the first waits for a site that says nothing).
  void CityListRetrying(TSiteKind kind, TSiteTrouble trouble, int attempt);
  // The figures of Progress() changed (a city, a listing page, a record, a pause).
  void ProgressChanged(const TWalkProgress& progress);
  // index counts from 0 among count cities.
  void CityStarted(TSiteKind kind, int index, int count, const QString& city);
  // how: Stopped when the user stopped the walk, Unreachable when the site could not be
  // reached (no further city is tried), else Finished.
  void WalkEnded(TSiteKind kind, TTaskEnd how);
  // The walk's entry, made for it, was taken away again: the walk ended without storing a
  // record in it (said before WalkEnded).
  void EntryDropped(TSiteKind kind, std::int32_t areaid);
  // A resumed walk passes over the cities its last walk finished (said before the first
  // CityStarted).
  void CitiesSkipped(TSiteKind kind, const QStringList& finished);
  // A record was stored under record.areaid (its ID set).
  void RecordStored(const TCollectedRecord& record);
  // A record's seller was stored before under another entry, as record heldId: the store
  // lists it under record.areaid too, saying where it is.
  void RecordHeldElsewhere(const TCollectedRecord& record, std::int32_t heldId);
  // The database refused a record; said once per walk.
  void StoreFailed(const QString& why);
  // A listing or a listing page of the walk was lost on the way (why, for the user).
  void LossSaid(const QString& why);
  // The walk stops: its detail pages keep arriving, but the rules in use read none of
  // them (said once, before WalkEnded with LayoutChanged).
  void LayoutChanged(TSiteKind kind, const QString& text);
  // Any task's collector has ended (after the signals above).
  void TaskEnded(TTaskOperation opr, TSiteKind kind);

 private:
  struct TWalk {
    bool active = false;
    bool stopRequested = false;
    bool layoutChanged = false;  // stopped because the rules no longer read the pages
    bool ending = false;         // no city walks any more; the last listings are being read
    TSiteKind kind = TSiteKind::House;
    std::int32_t areaid = 0;
    std::vector<TCityInfo> cities;
    std::size_t next = 0;
    std::shared_ptr<TKnownListings> known;  // none: every listing is fetched
    TWalkEntry entry = TWalkEntry::Kept;
    // The walk's detail side: one queue of listings and its fetchers for every city.
    std::shared_ptr<TCrawlSession> session;
  };
  // Where the current (or last) walk keeps its place between runs.
  struct TWalkPlace {
    TSiteKind kind = TSiteKind::House;
    std::int32_t areaid = 0;
    std::optional<std::size_t> firstIncomplete;  // the first city with losses, if any
    bool saved = false;                          // what is kept is `at`
    std::optional<std::size_t> at;               // none: nothing to go on with
  };
  // The listings a city's task found, and how far their reading has come.
  struct TCityListings {
    bool walkEnded = false;    // its collector has ended: queued is final
    bool walkedToEnd = false;  // it ended Finished, not stopped or cut short
    int queued = 0;
    int settled = 0;
    bool allRead = true;  // none went unread for a stop
  };

  void TaskEnd(TBaseTh* ended);
  bool StartNextCity();
  // No city walks any more: the walk ends (how) once the listings already found are read
  // (after a stop: dropped, but for the pages in flight).
  void EndWalk(TTaskEnd how);
  // The walk stops while its last listings are read: those not taken yet are dropped.
  void StopReadingLastListings(TTaskEnd how);
  // Ends the walk once nothing of it is left to come.
  void EndWalkWhenSettled();
  // A city is finished once its pages are walked to their end and every listing read.
  // The walk stops because the site's pages changed: said once.
  void NoteLayoutChanged();
  void UpdateCityFinished(std::size_t city);
  // The collector running is the walk's (not, say, a city list's).
  bool WalkCollectorRunning() const;
  void Notice(const QString& text);
  void Remember(const TCollectedRecord& record);
  // A city of the walk (by its task) lost a listing or a listing page: counted, said, and
  // the walk stays resumable at the first such city.
  void NoteLoss(std::uint32_t task, const QString& why, bool page);
  // Keeps where a walk of several cities goes on next time: the first city that lost
  // listings or is not finished; none: every city is finished complete. Written only when
  // it changes.
  void SaveWalkPlace();
  // The walk's city (its place in m_cityCounts) that a task collects, if any.
  std::optional<std::size_t> CityIndexOf(std::uint32_t task) const;
  TWalkCounts* CityOf(const TCollectedRecord& record);
  // Names the entry that holds a duplicate's seller, for the walk's summary.
  void NoteDuplicate(const TCollectedRecord& record);
  void SayProgress();
  std::int64_t ActiveMs() const;  // time walked so far, pauses left out

  TDetailRateGate m_gate;
  TCityHash m_carCities;
  TCityHash m_houseCities;
  std::map<TSiteKind, TCollectorFactory> m_factories;
  THisManager* m_his = nullptr;
  std::unique_ptr<TCollectionMemory> m_memory;
  bool m_skipSeen = true;
  TPlugin* m_plugin = nullptr;
  TWalk m_walk;
  TWalkPlace m_place;
  QString m_lastWhy;  // of the current (or last) walk
  TWalkCounts m_counts;
  std::vector<TCityCounts> m_cityCounts;
  std::map<std::uint32_t, std::size_t> m_taskCity;  // task number -> its city in m_cityCounts
  std::uint32_t m_lastTask = 0;
  bool m_storeFailureSaid = false;
  // Progress and summary of the current (or last) walk.
  int m_cityIndex = 0;
  int m_firstCity = 0;  // a resumed walk passes over the cities before it
  int m_listingPage = 0;
  int m_fetchRetry = 0;  // failed attempts at the current listing page
  TSiteTrouble m_siteTrouble = TSiteTrouble::None;
  TTaskEnd m_endingHow = TTaskEnd::Finished;  // of a walk that is ending
  std::vector<TCityListings> m_cityListings;  // per city, as m_cityCounts
  TTaskEnd m_walkEnd = TTaskEnd::Finished;
  std::int64_t m_walkStartMs = 0;
  std::int64_t m_walkEndMs = -1;  // -1 while the walk runs
  std::int64_t m_pausedMs = 0;    // time spent paused, ended pauses
  std::int64_t m_pauseStartMs = -1;
  std::int64_t m_cityStartOpenings = 0;
  std::vector<std::int64_t> m_cityDetailRequests;  // per city; -1 until it has ended
  double m_cityHint = 0;                           // see TTimeLeftFigures::cityHint
  std::vector<TDuplicateHolder> m_holders;
  std::map<TSiteKind, QString> m_cityListFailure;
  int m_siteGoneMs = TBaseTh::kSiteGoneMs;
  std::map<TSiteKind, std::shared_ptr<const TSiteRules>> m_rules;
  std::map<TSiteKind, TSiteAddresses> m_addresses;
  int m_layoutFailureLimit = kLayoutFailures;
  int m_unreadInRow = 0;  // detail pages of the current walk in a row read as nothing
  std::map<TSiteKind, QString> m_lastUnread;
};

#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

#include "collect/StringHash.h"

class QIODevice;
class TWorkerTh;
class TDetailRateGate;

// ---- text helpers (positions count UTF-16 code units; markers are exact, first occurrence)

QString TextBetween(const QString& startMarker, const QString& endMarker, const QString& source);
QString TextBetweenAfter(const QString& anchor, const QString& startMarker, const QString& endMarker,
                         const QString& source);
// Splits at the first sep; without sep the left part is empty and the right the whole text.
void SplitAt(const QString& source, QChar sep, QString& left, QString& right);
QString EnsureHttpUrl(const QString& address, bool endWithSlash);
// Removes leading and trailing characters of code 32 or below.
QString TrimLow(const QString& s);

// ---- HTTP client: one per thread

// Why a request failed; it decides whether trying the same request again can help.
enum class THttpFailure {
  Unreachable,   // no reply from the site: name lookup, connection refused, reset or timed out,
                 // a transfer broken off
  ServerError,   // an error status that may pass (5xx, 429 and every 4xx but 404 and 410)
  Gone,          // a status that will not change: 404 or 410
  TooLarge,      // the reply passed the client's size limit
  Refused,       // an address the client will not request: malformed, or not http(s)
  Stopped,       // the abort flag ended the transfer
  Certificate,   // the site's TLS certificate could not be verified: no retry mends it
  RedirectLoop,  // the site answered, but its redirects did not end
  TooSlow,       // the transfer ran below the client's speed floor (a trickling reply)
  NoAnswer,      // the site took the connection, then answered nothing until the client gave up
  Other,         // anything else the client reports (a client that failed to start)
};

// Whether a later attempt of the same request may succeed.
bool HttpFailureMayPass(THttpFailure failure);

class THttpError : public std::runtime_error {
 public:
  explicit THttpError(const std::string& what, THttpFailure failure = THttpFailure::Other, int status = 0)
      : std::runtime_error(what), m_failure(failure), m_status(status) {}
  THttpFailure Failure() const noexcept { return m_failure; }
  // The response status for ServerError and Gone; 0 otherwise.
  int Status() const noexcept { return m_status; }

 private:
  THttpFailure m_failure;
  int m_status;
};

class THttpClient {
 public:
  static constexpr const char* UserAgent = "Mozilla/5.0 (Windows NT 6.1; rv:2.0) Gecko/20100101 Firefox/4.0";

  // abort: when set, a transfer in flight ends (with an error) within about 100 ms of it
  // being raised, a pending name lookup included.
  explicit THttpClient(const std::atomic<bool>* abort = nullptr);
  ~THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  // GET; the body decoded by the charset the response declares. Throws THttpError.
  QString Get(const QString& url);
  // GET of raw bytes (downloads). Throws THttpError.
  QByteArray GetBytes(const QString& url);
  // GET streamed into out (downloads too large for memory); a body longer than maxBytes
  // ends the transfer with an error. Throws THttpError.
  void GetToDevice(const QString& url, QIODevice& out, qint64 maxBytes);
  // The HTTP status of the last completed request (0 before any).
  int LastStatus() const;
  // Where the last completed request ended, its redirects followed (empty before any).
  QString LastUrl() const;
  // Drops the connection: the next request opens a new one.
  void Disconnect();

  // Request options; they hold for the requests made after the call.
  void SetFollowRedirects(bool follow);  // default: followed, up to 15
  void SetHttp10(bool on);               // HTTP/1.0 requests instead of 1.1
  void SetTimeout(int seconds);          // whole-transfer limit; 0 (default): none
  void SetAnyStatus(bool on);            // an error status (4xx, 5xx) is a reply, not an error
  // The largest body accepted; a longer reply fails as TooLarge. Default: kPageMaxBytes.
  void SetMaxBodyBytes(std::int64_t bytes);
  static constexpr std::int64_t kPageMaxBytes = 8 * 1024 * 1024;       // real pages stay under 2 MB
  static constexpr std::int64_t kDownloadMaxBytes = 64 * 1024 * 1024;  // update packages
  // Called during a transfer with the announced total (0 when unknown) and the bytes
  // received so far; on the requesting thread.
  using TProgress = std::function<void(std::int64_t total, std::int64_t now)>;
  void SetProgress(TProgress progress);

  // The slowest transfer accepted: below bytesPerSecond for seconds on end, a transfer
  // fails as TooSlow. Process-wide, for the clients created afterwards; tests shorten it.
  struct TSpeedFloor {
    long bytesPerSecond = 100;
    long seconds = 15;
  };
  static TSpeedFloor SetSpeedFloor(TSpeedFloor floor);
  // Called once a request, on the requesting thread, when the site has taken the
  // connection and then said nothing for silentMs: the caller can tell the user while the
  // request still waits. None: nothing is called.
  void SetSilenceNotice(int silentMs, std::function<void()> notice);
  static constexpr int kSilenceNoticeMs = 3000;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

// Decodes a response body: the charset of contentType, else a byte-order mark, an XML
// declaration or an HTML meta charset, else UTF-8.
QString DecodeBody(const QByteArray& body, const QByteArray& contentType);

// ---- regular expressions: one engine per thread

class TRegExpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TRegExp {
 public:
  bool Global = false;
  bool IgnoreCase = false;
  QString Pattern;

  // Whole texts of the matches: all of them with Global, else the first. Throws TRegExpError.
  QStringList Execute(const QString& text);
  // Replaces the matches (all with Global) by with. Throws TRegExpError.
  QString Replace(const QString& text, const QString& with);
  // The first match's group (the whole match when the pattern has fewer groups); empty
  // without a match. Throws TRegExpError.
  QString FirstMatch(const QString& text, int group);

 private:
  const QRegularExpression& Compiled();
  QRegularExpression m_re;
  QString m_pattern;
  bool m_ignoreCase = false;
  bool m_valid = false;
};

// ---- fetch routines and the match collector

// How a fetch (or one attempt of it) ended.
enum class TFetchOutcome {
  Fetched,      // a page with a body
  Stopped,      // the thread was asked to stop before a page came
  Unreachable,  // the site could not be reached (name lookup, connection, broken transfer)
  Failed,       // the site answered, but with an error status that may pass or an empty body
  Permanent,    // a failure no retry mends: 404 or 410, a reply over the size limit, a refused
                // address; made once, never retried
  Unusable,     // the site cannot be used as it answers (its certificate cannot be verified):
                // made once, never retried, and not a missing page either
  Refused,      // the site answers, but will not give the page as asked (its redirects never
                // end): made once, never retried
};

struct TFetchResult {
  QString page;  // empty unless Fetched
  TFetchOutcome outcome = TFetchOutcome::Failed;
  int attempts = 0;  // requests made
  QString error;     // the last failure as the client told it; empty when fetched
  // The client's reason for the last failure (Other when fetched or not from the client).
  THttpFailure failure = THttpFailure::Other;

  bool Fetched() const { return outcome == TFetchOutcome::Fetched; }
  // The site could not be reached at the last attempt: an outage, not a finished walk.
  bool SiteUnreachable() const { return outcome == TFetchOutcome::Unreachable; }
  // The address will not give a page however often it is asked.
  bool PermanentFailure() const { return outcome == TFetchOutcome::Permanent; }
};

// Why a fetch of url gave no page, in the user's words (for notices and progress texts).
QString FetchFailureText(const TFetchResult& result, const QString& url);

// Told of a failed attempt that is about to be made again (on the fetching thread).
using TRetryNotice = std::function<void(const TFetchResult& failed)>;
// Up to 5 attempts; failed attempts that may pass are retried after a wait of the backoff
// schedule (woken at once by a stop), others end the fetch at once. Stop checks between
// attempts use th; the first attempt is made even when th is already stopped.
TFetchResult FetchPageResult(TWorkerTh& th, THttpClient& http, const QString& url, const TRetryNotice& retrying = {});
// As FetchPageResult, the page alone: empty when no attempt succeeded.
QString FetchPage(TWorkerTh& th, THttpClient& http, const QString& url);

// The building blocks of the fetch routines.
constexpr int kFetchAttempts = 5;
// One request: the page, or why it failed. After a failure the connection is dropped, so the
// next attempt opens a new one.
struct TFetchAttempt {
  QString page;
  TFetchOutcome outcome = TFetchOutcome::Failed;
  QString error;
  THttpFailure failure = THttpFailure::Other;
};
TFetchAttempt FetchAttempt(THttpClient& http, const QString& url);
// Whether an attempt that ended so is worth making again.
bool FetchRetryMayHelp(TFetchOutcome outcome);
// Waits before the next attempt after failedAttempts failed ones (1, 2, 4, ... seconds,
// capped); returns false, at once, when th is asked to stop.
bool WaitBeforeFetchRetry(TWorkerTh& th, int failedAttempts);

// The backoff schedule between failed attempts: first, then doubled each time, at most max.
// Process-wide; tests shorten it.
struct TFetchBackoff {
  int firstMs = 1000;
  int maxMs = 8000;
};
// Installs a schedule and returns the one it replaces.
TFetchBackoff SetFetchBackoff(TFetchBackoff backoff);
// The wait after failedAttempts (1 or more) failed attempts, by the current schedule.
int FetchBackoffMs(int failedAttempts);
// As FetchPageResult, each attempt waiting for the detail gate in 50 ms sleeps. A closed
// gate (the program is closing) stops th.
TFetchResult FetchDetailPageResult(TWorkerTh& th, TDetailRateGate& gate, THttpClient& http, const QString& url);
// Waits until the detail gate lets one request through; false when th is asked to stop (or
// the gate is closed for good) first.
bool WaitForDetailGate(TWorkerTh& th, TDetailRateGate& gate);
// As FetchDetailPageResult, the page alone: empty when no attempt succeeded.
QString FetchDetailPage(TWorkerTh& th, TDetailRateGate& gate, THttpClient& http, const QString& url);

// Appends every match of pattern in text (Global, IgnoreCase) to target, skipping those
// that contain exclusion (when not empty) or are keys of seen (when given).
void CollectMatches(TRegExp& re, const QString& text, const QString& pattern, const QString& exclusion,
                    QStringList& target, const TStringHash<int>* seen = nullptr);

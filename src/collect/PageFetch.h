#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

#include "collect/StringHash.h"
#include "net/HttpClient.h"
#include "net/RegExp.h"
#include "net/TextHelpers.h"

class TWorkerTh;
class TDetailRateGate;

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

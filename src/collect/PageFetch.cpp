/*
 * Turns HTTP requests into typed outcomes and repeats those whose failure may pass. Listing and
 * detail fetches share one retry loop and differ in what runs before an attempt: nothing for the
 * first, a wait at the shared rate gate for the second. The loop classifies each attempt, decides
 * on a retry from the outcome alone, and sleeps by a process-wide backoff schedule, with stop
 * checks on the worker thread in between. The final result keeps both the outcome and the client's
 * reason, from which the user's message is chosen.
 */
#include "collect/PageFetch.h"

#include "collect/RateGate.h"
#include "support/WorkerThread.h"

#include <algorithm>
#include <atomic>

namespace {

// Two separate atomics, so fetching threads read them without a lock. A thread that reads during a
// change of schedule may combine the old value of one with the new value of the other.
std::atomic<int> g_backoffFirstMs{TFetchBackoff{}.firstMs};
std::atomic<int> g_backoffMaxMs{TFetchBackoff{}.maxMs};

}  // namespace

TFetchAttempt FetchAttempt(THttpClient& http, const QString& url) {
  TFetchAttempt attempt;
  try {
    attempt.page = http.Get(url);
    if (!attempt.page.isEmpty()) {
      attempt.outcome = TFetchOutcome::Fetched;
      return attempt;
    }
    attempt.outcome = TFetchOutcome::Failed;
    attempt.error = QStringLiteral("empty page: ") + url;
    return attempt;
  } catch (const THttpError& e) {
    attempt.failure = e.Failure();
    // The outcome steers the retry loop, while the finer reason stays in failure for the message.
    // Only the Unreachable and Failed groups are tried again.
    switch (e.Failure()) {
      case THttpFailure::Unreachable:
      case THttpFailure::TooSlow:
      case THttpFailure::NoAnswer:
        attempt.outcome = TFetchOutcome::Unreachable;
        break;
      case THttpFailure::Certificate:
        attempt.outcome = TFetchOutcome::Unusable;
        break;
      case THttpFailure::Gone:
      case THttpFailure::TooLarge:
      case THttpFailure::Refused:
        attempt.outcome = TFetchOutcome::Permanent;
        break;
      case THttpFailure::Stopped:
        attempt.outcome = TFetchOutcome::Stopped;
        break;
      case THttpFailure::RedirectLoop:
        attempt.outcome = TFetchOutcome::Refused;
        break;
      case THttpFailure::ServerError:
      case THttpFailure::Other:
        attempt.outcome = TFetchOutcome::Failed;
        break;
    }
    attempt.error = QString::fromStdString(e.what());
  } catch (const std::exception& e) {
    attempt.outcome = TFetchOutcome::Failed;
    attempt.error = QString::fromStdString(e.what());
  }
  // A failure of any kind: a fresh connection next time.
  http.Disconnect();
  return attempt;
}

bool FetchRetryMayHelp(TFetchOutcome outcome) {
  return outcome == TFetchOutcome::Unreachable || outcome == TFetchOutcome::Failed;
}

TFetchBackoff SetFetchBackoff(TFetchBackoff backoff) {
  TFetchBackoff old;
  // A negative wait becomes 0, and doubling leaves 0 as it is, so a first wait of 0 means retries
  // without any pause.
  old.firstMs = g_backoffFirstMs.exchange(std::max(0, backoff.firstMs));
  old.maxMs = g_backoffMaxMs.exchange(std::max(0, backoff.maxMs));
  return old;
}

int FetchBackoffMs(int failedAttempts) {
  // With 1000 and 8000 ms, failures 1 to 4 give 1000, 2000, 4000 and 8000, and later ones stay at
  // 8000. Doubling ends once the cap is reached, and 64 bits hold a last doubling beyond the int
  // range.
  const std::int64_t cap = g_backoffMaxMs.load();
  std::int64_t wait = g_backoffFirstMs.load();
  for (int i = 1; i < failedAttempts && wait < cap; ++i) wait *= 2;
  return static_cast<int>(std::min(wait, cap));
}

bool WaitBeforeFetchRetry(TWorkerTh& th, int failedAttempts) {
  return !th.SleepUnlessStopped(FetchBackoffMs(failedAttempts));
}

namespace {

// Up to kFetchAttempts attempts of url, each after mayAttempt (which waits for whatever the
// attempt needs, and says false when th was stopped meanwhile); failures that may pass are
// retried after the backoff schedule's wait.
template <typename TMayAttempt>
TFetchResult FetchWithRetries(TWorkerTh& th, THttpClient& http, const QString& url, TMayAttempt&& mayAttempt,
                              const TRetryNotice& retrying = {}) {
  TFetchResult result;
  // Replaces only the outcome: attempts, error and failure still describe the last request made,
  // if there was one.
  const auto stopped = [&result] {
    result.outcome = TFetchOutcome::Stopped;
    return result;
  };
  for (int attempt = 1; attempt <= kFetchAttempts; ++attempt) {
    if (!mayAttempt()) return stopped();
    TFetchAttempt a = FetchAttempt(http, url);
    result.attempts = attempt;
    result.outcome = a.outcome;
    result.error = std::move(a.error);
    result.failure = a.failure;
    if (a.outcome == TFetchOutcome::Fetched) {
      result.page = std::move(a.page);
      return result;
    }
    // Tested before the stop check, so a failure that no retry mends is reported as itself even
    // when a stop is pending.
    if (!FetchRetryMayHelp(a.outcome)) break;
    if (th.StopCheck()) return stopped();
    // Comes after the stop check, so a stop during the fifth attempt yields Stopped. Otherwise the
    // last failure is returned without a notice or a wait.
    if (attempt == kFetchAttempts) break;
    if (retrying) retrying(result);
    if (!WaitBeforeFetchRetry(th, attempt)) return stopped();
  }
  return result;
}

}  // namespace

TFetchResult FetchPageResult(TWorkerTh& th, THttpClient& http, const QString& url, const TRetryNotice& retrying) {
  // The first attempt is made even when th is already stopped.
  return FetchWithRetries(
      th, http, url, [] { return true; }, retrying);
}

QString FetchFailureText(const TFetchResult& result, const QString& url) {
  switch (result.outcome) {
    case TFetchOutcome::Fetched:
      return {};
    case TFetchOutcome::Stopped:
      return QStringLiteral("已停止");
    default:
      break;
  }
  // The client's own reason first: it names what went wrong more closely than the outcome.
  switch (result.failure) {
    // Refused here is the client's reason, which FetchAttempt maps to Permanent; the outcome named
    // Refused comes from RedirectLoop.
    case THttpFailure::Certificate:
      return QStringLiteral("网站证书无法验证 ") + url;
    case THttpFailure::RedirectLoop:
      return QStringLiteral("网站重定向次数过多 ") + url;
    case THttpFailure::TooSlow:
      return QStringLiteral("网站响应过慢，页面未能取回 ") + url;
    case THttpFailure::NoAnswer:
      return QStringLiteral("网站没有响应 ") + url;
    case THttpFailure::TooLarge:
      return QStringLiteral("页面过大，未能取回 ") + url;
    case THttpFailure::Refused:
      return QStringLiteral("网址无效 ") + url;
    default:
      break;
  }
  switch (result.outcome) {
    case TFetchOutcome::Unreachable:
      return QStringLiteral("无法连接网站 ") + url;
    case TFetchOutcome::Permanent:
      return QStringLiteral("网站上没有该页面 ") + url;
    default:
      break;
  }
  return QStringLiteral("网站出错，页面未能取回 ") + url;
}

QString FetchPage(TWorkerTh& th, THttpClient& http, const QString& url) { return FetchPageResult(th, http, url).page; }

bool WaitForDetailGate(TWorkerTh& th, TDetailRateGate& gate) {
  std::int64_t waitMs = 0;
  while (!gate.TryOpen(&waitMs)) {
    // The program is closing: stop ourselves so the check ends the wait.
    if (gate.Closed()) th.Terminate();
    // A closed gate reports a wait of 0, so without this check the loop would spin instead of
    // ending.
    if (th.StopCheck()) return false;
    // Until the gate opens again; a stop wakes the sleep.
    th.SleepUnlessStopped(static_cast<int>(waitMs));
    // Checked again before the next TryOpen, so that a stopped worker does not use up an opening
    // other workers wait for.
    if (th.StopCheck()) return false;
  }
  return true;
}

TFetchResult FetchDetailPageResult(TWorkerTh& th, TDetailRateGate& gate, THttpClient& http, const QString& url) {
  // The gate is passed before every attempt, so retries count towards the shared pace too, on top
  // of their backoff wait.
  return FetchWithRetries(th, http, url, [&th, &gate] { return WaitForDetailGate(th, gate); });
}

QString FetchDetailPage(TWorkerTh& th, TDetailRateGate& gate, THttpClient& http, const QString& url) {
  return FetchDetailPageResult(th, gate, http, url).page;
}

void CollectMatches(TRegExp& re, const QString& text, const QString& pattern, const QString& exclusion,
                    QStringList& target, const TStringHash<int>* seen) {
  re.Global = true;
  re.Pattern = pattern;
  re.IgnoreCase = true;
  const QStringList matches = re.Execute(text);
  for (const QString& m : matches) {
    // Exclusion is case-sensitive although the pattern is not. Repeated matches within the text
    // are all kept, since seen is only read.
    if (!exclusion.isEmpty() && m.contains(exclusion, Qt::CaseSensitive)) continue;
    if (seen && seen->Contains(m)) continue;
    target.append(m);
  }
}

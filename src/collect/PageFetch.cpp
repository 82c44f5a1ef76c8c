#include "collect/PageFetch.h"

#include "collect/RateGate.h"
#include "support/WorkerThread.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Finds marker in s from the start; an empty marker is never found.
qsizetype FindMarker(const QString& s, const QString& marker) {
  if (marker.isEmpty()) return -1;
  return s.indexOf(marker, 0, Qt::CaseSensitive);
}

// Whether s begins with the lower-case ASCII prefix, comparing ASCII letters without case;
// the text keeps its own case.
bool StartsWithAsciiNoCase(const QString& s, const char* prefix) {
  const qsizetype n = static_cast<qsizetype>(std::strlen(prefix));
  if (s.size() < n) return false;
  for (qsizetype i = 0; i < n; ++i) {
    char16_t c = s[i].unicode();
    if (c >= u'A' && c <= u'Z') c = c - u'A' + u'a';
    if (c != static_cast<char16_t>(prefix[i])) return false;
  }
  return true;
}

std::atomic<int> g_backoffFirstMs{TFetchBackoff{}.firstMs};
std::atomic<int> g_backoffMaxMs{TFetchBackoff{}.maxMs};

}  // namespace

QString TextBetween(const QString& startMarker, const QString& endMarker, const QString& source) {
  const qsizetype at = FindMarker(source, startMarker);
  if (at < 0) return {};
  // Only the piece is copied: a truncated copy of the rest would keep the rest's whole
  // buffer, and a record's fields would hold on to most of a large page.
  const qsizetype from = at + startMarker.size();
  const qsizetype end = endMarker.isEmpty() ? -1 : source.indexOf(endMarker, from, Qt::CaseSensitive);
  return source.mid(from, end < 0 ? -1 : end - from);
}

QString TextBetweenAfter(const QString& anchor, const QString& startMarker, const QString& endMarker,
                         const QString& source) {
  QString work = source;
  const qsizetype at = FindMarker(work, anchor);
  if (at >= 0) work.remove(0, at + anchor.size());
  return TrimLow(TextBetween(startMarker, endMarker, work));
}

void SplitAt(const QString& source, QChar sep, QString& left, QString& right) {
  left.clear();
  right.clear();
  if (source.isEmpty()) return;
  const qsizetype at = source.indexOf(sep, 0, Qt::CaseSensitive);
  if (at < 0) {
    right = source;
    return;
  }
  left = source.left(at);
  right = source.mid(at + 1);
}

QString EnsureHttpUrl(const QString& address, bool endWithSlash) {
  // Sites serve over https today: an https address is kept, and a protocol-relative one
  // ("//host/...", as pages write their links) gets only the scheme.
  QString result;
  if (StartsWithAsciiNoCase(address, "http://") || StartsWithAsciiNoCase(address, "https://"))
    result = address;
  else if (address.startsWith(QLatin1String("//")))
    result = QStringLiteral("http:") + address;
  else
    result = QStringLiteral("http://") + address;
  if (endWithSlash && !result.endsWith(QLatin1Char('/'))) result += QLatin1Char('/');
  return result;
}

QString TrimLow(const QString& s) {
  qsizetype begin = 0;
  qsizetype end = s.size();
  while (begin < end && s[begin].unicode() <= 32) ++begin;
  while (end > begin && s[end - 1].unicode() <= 32) --end;
  if (begin == 0 && end == s.size()) return s;
  return s.mid(begin, end - begin);
}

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
  old.firstMs = g_backoffFirstMs.exchange(std::max(0, backoff.firstMs));
  old.maxMs = g_backoffMaxMs.exchange(std::max(0, backoff.maxMs));
  return old;
}

int FetchBackoffMs(int failedAttempts) {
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
    if (!FetchRetryMayHelp(a.outcome)) break;
    if (th.StopCheck()) return stopped();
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
    if (th.StopCheck()) return false;
    // Until the gate opens again; a stop wakes the sleep.
    th.SleepUnlessStopped(static_cast<int>(waitMs));
    if (th.StopCheck()) return false;
  }
  return true;
}

TFetchResult FetchDetailPageResult(TWorkerTh& th, TDetailRateGate& gate, THttpClient& http, const QString& url) {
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
    if (!exclusion.isEmpty() && m.contains(exclusion, Qt::CaseSensitive)) continue;
    if (seen && seen->Contains(m)) continue;
    target.append(m);
  }
}

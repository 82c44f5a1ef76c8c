#include "collect/PageFetch.h"

#include "collect/RateGate.h"
#include "support/WorkerThread.h"

namespace {

constexpr int kFetchAttempts = 5;
constexpr int kGateSleepMs = 50;

// Finds marker in s from the start; an empty marker is never found.
qsizetype FindMarker(const QString& s, const QString& marker) {
  if (marker.isEmpty()) return -1;
  return s.indexOf(marker, 0, Qt::CaseSensitive);
}

// One attempt: the body, or empty after dropping the connection on any failure.
QString TryGet(THttpClient& http, const QString& url) {
  try {
    return http.Get(url);
  } catch (const std::exception&) {
    // THttpError and anything else the client lets through: a fresh connection next time.
    http.Disconnect();
  }
  return {};
}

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
  static const char kScheme[] = "http://";
  constexpr qsizetype kSchemeLen = sizeof(kScheme) - 1;
  // Lower-case only ASCII letters for the comparison; the address keeps its own case.
  bool hasScheme = address.size() >= kSchemeLen;
  for (qsizetype i = 0; hasScheme && i < kSchemeLen; ++i) {
    char16_t c = address[i].unicode();
    if (c >= u'A' && c <= u'Z') c = c - u'A' + u'a';
    hasScheme = c == static_cast<char16_t>(kScheme[i]);
  }
  QString result = hasScheme ? address : QStringLiteral("http://") + address;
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

QString FetchPage(TWorkerTh& th, THttpClient& http, const QString& url) {
  for (int attempt = 0; attempt < kFetchAttempts; ++attempt) {
    QString body = TryGet(http, url);
    if (!body.isEmpty()) return body;
    if (th.StopCheck()) break;
  }
  return {};
}

QString FetchDetailPage(TWorkerTh& th, TDetailRateGate& gate, THttpClient& http, const QString& url) {
  for (int attempt = 0; attempt < kFetchAttempts; ++attempt) {
    while (!gate.TryOpen()) {
      th.SleepUnlessStopped(kGateSleepMs);
      if (th.StopCheck()) return {};
      // The program is closing: stop ourselves so the next check ends the wait.
      if (gate.Closed()) th.Terminate();
    }
    QString body = TryGet(http, url);
    if (!body.isEmpty()) return body;
    if (th.StopCheck()) break;
  }
  return {};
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

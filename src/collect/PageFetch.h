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

class THttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class THttpClient {
 public:
  static constexpr const char* UserAgent = "Mozilla/5.0 (Windows NT 6.1; rv:2.0) Gecko/20100101 Firefox/4.0";

  // abort: when set, a transfer in flight ends (with an error) within about 100 ms of it
  // being raised.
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
  // Drops the connection: the next request opens a new one.
  void Disconnect();

  // Request options; they hold for the requests made after the call.
  void SetFollowRedirects(bool follow);  // default: followed, up to 15
  void SetHttp10(bool on);               // HTTP/1.0 requests instead of 1.1
  void SetTimeout(int seconds);          // whole-transfer limit; 0 (default): none
  void SetAnyStatus(bool on);            // an error status (4xx, 5xx) is a reply, not an error
  void SetMaxBody(qint64 maxBytes);      // longest body Get/GetBytes keep; default 64 MB
  // Called during a transfer with the announced total (0 when unknown) and the bytes
  // received so far; on the requesting thread.
  using TProgress = std::function<void(std::int64_t total, std::int64_t now)>;
  void SetProgress(TProgress progress);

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

 private:
  const QRegularExpression& Compiled();
  QRegularExpression m_re;
  QString m_pattern;
  bool m_ignoreCase = false;
  bool m_valid = false;
};

// ---- the detail-page gate: one request start per 500 ms in the whole process

void DetailRateGateCreate();   // the window creates the gate's lock at start
void DetailRateGateRelease();  // and releases it at shutdown: from then on the gate stays shut
void DetailRateGateReset();    // a new collector: the next request opens at once
bool DetailRateGate();
// Whether the gate's lock exists (between create and release).
bool DetailRateGateExists();
// The clock the gate reads (monotonic milliseconds); tests replace it. Returns the old one.
using TGateClock = std::function<std::int64_t()>;
TGateClock SetDetailRateGateClock(TGateClock clock);

// ---- fetch routines and the match collector

// Up to 5 attempts; empty when none succeeded. Stop checks between attempts use th.
QString FetchPage(TWorkerTh& th, THttpClient& http, const QString& url);
// As FetchPage, each attempt waiting for DetailRateGate in 50 ms sleeps.
QString FetchDetailPage(TWorkerTh& th, THttpClient& http, const QString& url);

// Appends every match of pattern in text (Global, IgnoreCase) to target, skipping those
// that contain exclusion (when not empty) or are keys of seen (when given).
void CollectMatches(TRegExp& re, const QString& text, const QString& pattern, const QString& exclusion,
                    QStringList& target, const TStringHash<int>* seen = nullptr);

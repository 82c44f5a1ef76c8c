#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

class QIODevice;

// The HTTP client: one per thread.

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

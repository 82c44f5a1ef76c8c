#include "net/HttpClient.h"
#include "support/FileCommit.h"
#include "support/TextCodec.h"

#include <QElapsedTimer>
#include <QIODevice>
#include <QStringDecoder>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

namespace {

constexpr int kPollMs = 50;  // how often a transfer looks at the abort flag
constexpr long kMaxRedirects = 15;
constexpr long kConnectTimeoutS = 15;
std::atomic<long> g_floorBytesPerSecond{THttpClient::TSpeedFloor{}.bytesPerSecond};
std::atomic<long> g_floorSeconds{THttpClient::TSpeedFloor{}.seconds};

// What a failed transfer means for a later attempt. answered: the site had begun to answer
// (a timeout then is a reply too slow, not a site out of reach); connected: it had taken the
// connection (a timeout then is a site that answers nothing).
THttpFailure FailureOf(CURLcode code, bool answered, bool connected) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
#if LIBCURL_VERSION_NUM < 0x073e00
    case CURLE_SSL_CACERT:
#endif
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return THttpFailure::Certificate;
    case CURLE_TOO_MANY_REDIRECTS:
      return THttpFailure::RedirectLoop;
    case CURLE_OPERATION_TIMEDOUT:
      if (answered) return THttpFailure::TooSlow;
      return connected ? THttpFailure::NoAnswer : THttpFailure::Unreachable;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return THttpFailure::Unreachable;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return THttpFailure::Refused;
    default:
      return THttpFailure::Other;
  }
}

std::string MegaBytes(std::int64_t bytes) {
  return bytes % (1024 * 1024) == 0 ? std::to_string(bytes / (1024 * 1024)) + " MB" : std::to_string(bytes) + " bytes";
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct THttpClient::Impl {
  const std::atomic<bool>* abort = nullptr;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  QByteArray body;
  QIODevice* sink = nullptr;  // set: the body goes there instead of into memory
  std::int64_t maxBody = THttpClient::kPageMaxBytes;
  qint64 received = 0;
  bool tooLarge = false;
  bool sinkFailed = false;
  bool anyStatus = false;
  long lastStatus = 0;
  QString lastUrl;  // where the last request ended, after redirects
  THttpClient::TProgress progress;
  int silenceMs = 0;
  std::function<void()> silenceNotice;
  char errbuf[CURL_ERROR_SIZE] = {};

  explicit Impl(const std::atomic<bool>* a) : abort(a) {
    GlobalInit();
    easy = curl_easy_init();
    multi = curl_multi_init();
    if (!easy || !multi) return;
    // An empty header value removes curl's own "Accept: */*": the sites see only the user agent.
    headers = curl_slist_append(nullptr, "Accept:");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // cookie engine on, kept per client
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, THttpClient::UserAgent);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // Plain web pages only: an address taken from a page must not reach files or other schemes.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
#if LIBCURL_VERSION_NUM >= 0x075700
    // Removing a transfer whose name lookup is still running would otherwise wait for the
    // lookup thread (seconds with a silent name server): a stop must not wait for it. The
    // lookup thread is left to finish on its own and frees its data itself.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
  }

  ~Impl() {
    if (multi) curl_multi_cleanup(multi);
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }

  bool Aborted() const { return abort && abort->load(std::memory_order_acquire); }

  // Whether the site has taken the connection, and whether it has begun to answer.
  bool Connected() const {
    curl_off_t connectUs = 0;
    return curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectUs) == CURLE_OK && connectUs > 0;
  }
  bool Answered() const {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    long headerBytes = 0;
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headerBytes);
    return status != 0 || headerBytes > 0 || received > 0;
  }

  // One GET; returns the body and the final response's content type.
  QByteArray Perform(const QString& url, QByteArray& contentType) {
    if (!easy || !multi || !headers) throw THttpError("HTTP client could not be created", THttpFailure::Other);
    // Percent-encode what a page address may carry unencoded (spaces, Chinese text).
    const QUrl parsed(url, QUrl::TolerantMode);
    const QByteArray target = parsed.isValid() ? parsed.toEncoded() : url.toUtf8();
    curl_easy_setopt(easy, CURLOPT_URL, target.constData());
    // A reply that trickles is a failed fetch, not a walk held without a word.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, g_floorBytesPerSecond.load());
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, g_floorSeconds.load());
    body.clear();
    lastStatus = 0;
    lastUrl.clear();
    received = 0;
    tooLarge = false;
    sinkFailed = false;
    errbuf[0] = 0;

    // Driven through our own multi handle so the abort flag is looked at every 50 ms even
    // while the server sends nothing.
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
      throw THttpError("HTTP transfer could not start", THttpFailure::Other);
    struct Detach {
      CURLM* m;
      CURL* e;
      ~Detach() { curl_multi_remove_handle(m, e); }
    } detach{multi, easy};

    CURLcode result = CURLE_OK;
    bool done = false;
    // When the site took the connection and has said nothing since (ms on the poll clock).
    QElapsedTimer silentFor;
    bool silenceSaid = !silenceNotice;
    for (;;) {
      if (Aborted()) throw THttpError("transfer stopped: " + url.toStdString(), THttpFailure::Stopped);
      if (!silenceSaid) {
        if (Answered()) {
          silenceSaid = true;
        } else if (!silentFor.isValid()) {
          if (Connected()) silentFor.start();
        } else if (silentFor.elapsed() >= silenceMs) {
          silenceSaid = true;
          silenceNotice();
        }
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK)
        throw THttpError(std::string("HTTP transfer failed: ") + curl_multi_strerror(mc), THttpFailure::Other);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
          result = msg->data.result;
          done = true;
        }
      }
      if (done || running == 0) break;
      mc = curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
      if (mc != CURLM_OK)
        throw THttpError(std::string("HTTP transfer failed: ") + curl_multi_strerror(mc), THttpFailure::Other);
    }

    if (tooLarge)
      throw THttpError("response larger than " + MegaBytes(maxBody) + ": " + url.toStdString(), THttpFailure::TooLarge);
    if (sinkFailed) throw THttpError("cannot write the response of " + url.toStdString());
    if (result != CURLE_OK) {
      const std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
      throw THttpError(why + ": " + url.toStdString(), FailureOf(result, Answered(), Connected()));
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    lastStatus = status;
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
      lastUrl = QString::fromUtf8(effective);
    if (status >= 400 && !anyStatus) {
      // Missing and removed pages stay so; every other error status may pass.
      const THttpFailure failure = status == 404 || status == 410 ? THttpFailure::Gone : THttpFailure::ServerError;
      throw THttpError("HTTP " + std::to_string(status) + ": " + url.toStdString(), failure, static_cast<int>(status));
    }

    char* type = nullptr;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type);
    contentType = type ? QByteArray(type) : QByteArray();
    return std::move(body);
  }

  static size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* d = static_cast<Impl*>(user);
    const size_t n = size * count;
    if (d->received + static_cast<qint64>(n) > d->maxBody) {
      d->tooLarge = true;
      return 0;  // curl ends the transfer with a write error
    }
    d->received += static_cast<qint64>(n);
    if (d->sink) {
      if (!WriteAll(*d->sink, data, static_cast<qint64>(n))) {
        d->sinkFailed = true;
        return 0;
      }
      return n;
    }
    d->body.append(data, static_cast<qsizetype>(n));
    return n;
  }

  static int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* d = static_cast<Impl*>(user);
    if (d->progress) d->progress(static_cast<std::int64_t>(dltotal), static_cast<std::int64_t>(dlnow));
    return 0;
  }

  void Disconnect() {
    // The connection cache lives in the multi handle: a new one starts with no connection.
    // Cookies stay, as they belong to the easy handle.
    if (multi) curl_multi_cleanup(multi);
    multi = curl_multi_init();
  }
};

THttpClient::THttpClient(const std::atomic<bool>* abort) : d(std::make_unique<Impl>(abort)) {}

THttpClient::~THttpClient() = default;

QString THttpClient::Get(const QString& url) {
  QByteArray contentType;
  const QByteArray body = d->Perform(url, contentType);
  return DecodeBody(body, contentType);
}

QByteArray THttpClient::GetBytes(const QString& url) {
  QByteArray contentType;
  return d->Perform(url, contentType);
}

void THttpClient::GetToDevice(const QString& url, QIODevice& out, qint64 maxBytes) {
  struct Restore {
    Impl* d;
    qint64 max;
    ~Restore() {
      d->sink = nullptr;
      d->maxBody = max;
    }
  } restore{d.get(), d->maxBody};
  d->sink = &out;
  d->maxBody = maxBytes;
  QByteArray contentType;
  d->Perform(url, contentType);
}

int THttpClient::LastStatus() const { return static_cast<int>(d->lastStatus); }

QString THttpClient::LastUrl() const { return d->lastUrl; }

void THttpClient::Disconnect() { d->Disconnect(); }

void THttpClient::SetFollowRedirects(bool follow) {
  if (d->easy) curl_easy_setopt(d->easy, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
}

void THttpClient::SetHttp10(bool on) {
  if (d->easy) curl_easy_setopt(d->easy, CURLOPT_HTTP_VERSION, on ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_NONE);
}

void THttpClient::SetTimeout(int seconds) {
  if (d->easy) curl_easy_setopt(d->easy, CURLOPT_TIMEOUT, static_cast<long>(seconds < 0 ? 0 : seconds));
}

void THttpClient::SetAnyStatus(bool on) { d->anyStatus = on; }

void THttpClient::SetMaxBodyBytes(std::int64_t bytes) { d->maxBody = bytes < 0 ? 0 : bytes; }

bool HttpFailureMayPass(THttpFailure failure) {
  switch (failure) {
    case THttpFailure::Unreachable:
    case THttpFailure::ServerError:
    case THttpFailure::TooSlow:
    case THttpFailure::NoAnswer:
    case THttpFailure::Other:
      return true;
    case THttpFailure::RedirectLoop:  // the same address leads round again
    case THttpFailure::Certificate:
    case THttpFailure::Gone:
    case THttpFailure::TooLarge:
    case THttpFailure::Refused:
    case THttpFailure::Stopped:
      return false;
  }
  return true;
}

THttpClient::TSpeedFloor THttpClient::SetSpeedFloor(TSpeedFloor floor) {
  TSpeedFloor old;
  old.bytesPerSecond = g_floorBytesPerSecond.exchange(std::max(0L, floor.bytesPerSecond));
  old.seconds = g_floorSeconds.exchange(std::max(0L, floor.seconds));
  return old;
}

void THttpClient::SetSilenceNotice(int silentMs, std::function<void()> notice) {
  d->silenceMs = std::max(0, silentMs);
  d->silenceNotice = std::move(notice);
}

void THttpClient::SetProgress(TProgress progress) {
  d->progress = std::move(progress);
  if (!d->easy) return;
  curl_easy_setopt(d->easy, CURLOPT_XFERINFOFUNCTION, d->progress ? &Impl::OnProgress : nullptr);
  curl_easy_setopt(d->easy, CURLOPT_XFERINFODATA, d.get());
  curl_easy_setopt(d->easy, CURLOPT_NOPROGRESS, d->progress ? 0L : 1L);
}

// ---------------------------------------------------------------------------------------

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == ':';
}

// After a key such as "charset" at pos: optional spaces, "=", optional spaces and quote, the
// name. Empty when the text there is not of that form.
QByteArray ValueAfterKey(const QByteArray& s, qsizetype pos) {
  const qsizetype n = s.size();
  while (pos < n && IsSpace(s[pos])) ++pos;
  if (pos >= n || s[pos] != '=') return {};
  ++pos;
  while (pos < n && (IsSpace(s[pos]) || s[pos] == '"' || s[pos] == '\'')) ++pos;
  const qsizetype begin = pos;
  while (pos < n && IsNameChar(s[pos])) ++pos;
  return s.mid(begin, pos - begin);
}

// The first well-formed key=value in s (already lower-cased).
QByteArray FindKeyValue(const QByteArray& s, const QByteArray& key) {
  for (qsizetype at = s.indexOf(key); at >= 0; at = s.indexOf(key, at + 1)) {
    QByteArray v = ValueAfterKey(s, at + key.size());
    if (!v.isEmpty()) return v;
  }
  return {};
}

QByteArray XmlDeclEncoding(const QByteArray& body) {
  qsizetype pos = 0;
  while (pos < body.size() && IsSpace(body[pos])) ++pos;
  if (!body.mid(pos, 5).startsWith("<?xml")) return {};
  const qsizetype end = body.indexOf("?>", pos);
  const QByteArray decl = body.mid(pos, (end < 0 ? body.size() : end) - pos).toLower();
  return FindKeyValue(decl, "encoding");
}

QByteArray MetaCharset(const QByteArray& body) {
  const QByteArray head = body.left(4096).toLower();
  for (qsizetype at = head.indexOf("<meta"); at >= 0; at = head.indexOf("<meta", at + 1)) {
    const qsizetype end = head.indexOf('>', at);
    const QByteArray tag = head.mid(at, (end < 0 ? head.size() : end) - at);
    QByteArray v = FindKeyValue(tag, "charset");
    if (!v.isEmpty()) return v;
  }
  return {};
}

// A decoder for a declared name, or an invalid one when the name is unknown.
TTextCodec DecoderFor(QByteArray name) {
  name = name.trimmed().toLower();
  // Pages that say GB2312 routinely hold GBK characters; GBK is the superset they mean.
  if (name == "gb2312" || name == "gbk" || name == "x-gbk" || name == "cp936" || name == "ms936" ||
      name == "windows-936" || name == "csgb2312" || name == "gb_2312-80")
    name = "GBK";
  return TTextCodec(name);
}

// A lone UTF-16 surrogate (from a UTF-16 page or a broken one) makes the pattern engine
// refuse the whole text; it becomes the replacement character, as other undecodable input does.
QString WithLoneSurrogatesReplaced(QString text) {
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text.at(i);
    if (!c.isSurrogate()) continue;
    if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
      ++i;  // a pair
      continue;
    }
    text[i] = QChar::ReplacementCharacter;
  }
  return text;
}

QString DecodeBodyAsDeclared(const QByteArray& body, const QByteArray& contentType) {
  if (TTextCodec dec = DecoderFor(FindKeyValue(contentType.toLower(), "charset")); dec.isValid())
    return dec.Decode(body);
  // The decoders drop the byte-order mark themselves.
  if (body.startsWith("\xEF\xBB\xBF")) return QStringDecoder(QStringDecoder::Utf8).decode(body);
  if (body.startsWith("\xFF\xFE")) return QStringDecoder(QStringDecoder::Utf16LE).decode(body);
  if (body.startsWith("\xFE\xFF")) return QStringDecoder(QStringDecoder::Utf16BE).decode(body);
  if (TTextCodec dec = DecoderFor(XmlDeclEncoding(body)); dec.isValid()) return dec.Decode(body);
  if (TTextCodec dec = DecoderFor(MetaCharset(body)); dec.isValid()) return dec.Decode(body);
  return QStringDecoder(QStringDecoder::Utf8).decode(body);
}

}  // namespace

QString DecodeBody(const QByteArray& body, const QByteArray& contentType) {
  return WithLoneSurrogatesReplaced(DecodeBodyAsDeclared(body, contentType));
}

#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "support/WorkerThread.h"

// The file names of the update hand-over, kept in one place. The updater is "update.exe" on
// Windows and "update" here (no extension, like every program of the folder).
#ifdef Q_OS_WIN
inline constexpr const char* kUpdaterFile = "update.exe";
#else
inline constexpr const char* kUpdaterFile = "update";
#endif
inline constexpr const char* kPackageFile = "update.zip";                   // the program package, left for the updater
inline constexpr const char* kUpdaterArchive = "up.zip";                    // the updater, unpacked into the folder
inline constexpr const char* kUpdateLogFile = "uplog.txt";                  // names the program the updater restarts
inline constexpr const char* kConfigDocumentPath = "soft/plim/config.txt";  // below the service base
inline constexpr const char* kProgramVersion = "1.21";

// What the configuration document announces.
struct TUpDateInfo {
  bool isplayer = false;
  QString PlayerUrl;
  bool isforce = false;
  std::uint32_t Playercrc = 0;
  bool isupdate = false;
  QString UpdateUrl;
  std::uint32_t Updatecrc = 0;
};
Q_DECLARE_METATYPE(TUpDateInfo)

// True when version a is greater than b, part by part (both split at "."; a trailing empty
// part dropped; different part counts are never greater; a part that is no integer is 0).
bool VersionGreater(const QString& a, const QString& b);

// The CRC value of a "crc" attribute: decimal with an optional sign, or hexadecimal after
// "$" or "0x"; the low 32 bits; 0 when the text is no integer.
std::uint32_t CrcValue(const QString& text);

// The plain document as text: by its byte-order mark (UTF-8, UTF-16), else GBK.
QString DecodePlainText(const QByteArray& plain);

// The program folder whose updater the document's "update" entry is compared with.
struct TUpdaterFolder {
  QString appDir;  // ending in "/"
};

// Reads the plain document: nothing when it is no XML or has no element; otherwise the
// entries of every "version" element, in document order. Reading only looks: an older
// updater stays in the folder (and running) until the newer one has been downloaded and
// checked, which then replaces it (see TAutoUpdate).
std::optional<TUpDateInfo> ReadUpdateInfo(const QByteArray& plain, const TUpdaterFolder& folder);

enum class TUpdateDecision { None, Update, Forced };
TUpdateDecision DecideUpdate(const TUpDateInfo& info);
const char* DecisionName(TUpdateDecision d);

// Deciphers a fetched document with key and reads it; nothing when the reply is empty or
// is no document.
std::optional<TUpDateInfo> ReadServiceConfig(QByteArray reply, const QByteArray& key, const TUpdaterFolder& folder);

// The key text as the single bytes the cipher folds.
QByteArray ConfigKeyBytes(const QString& key);

// GET of url as an HTTP/1.0 request, 90 s time-out, no redirects. True when a reply was
// read, whatever its status; the body is then in body.
bool HttpGetStream(const QString& url, QByteArray& body, const std::atomic<bool>* abort = nullptr);

// One fetch on a thread of its own, handed to the callback on that thread (an empty body
// when there was no reply). Launched through the program's thread keeper, which frees it.
class THttpCreate : public TWorkerTh {
  Q_OBJECT
 public:
  using TOnGeted = std::function<void(QByteArray& SLRtn)>;
  // Starts the fetch at once; false (and nothing started) without a thread keeper.
  static bool Create(const QString& Url, TOnGeted Prc);

 protected:
  void Execute() override;

 private:
  THttpCreate(const QString& url, TOnGeted prc) : _Prc(std::move(prc)), _Url(url) {}
  TOnGeted _Prc;
  QString _Url;
};

#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

#include "support/WorkerThread.h"
#include "update/Minisign.h"

// The longest download the update takes: it is written to its file as it arrives, and its
// signature is checked over the whole of it.
inline constexpr qint64 kMaxDownloadBytes = kMaxSignedFileBytes;

// How a download stands.
enum class TDownloadState : std::int8_t {
  NotDone,     // not finished, or failed (Failure() says why)
  Referenced,  // the reference resolved to the file's address (still on the way)
  Done,
  Rejected,  // a bad reference, a CRC mismatch, or no valid signature (see SignatureRefusal())
};

// Why a download gave no file.
enum class TDownloadFailure {
  None,
  BadAddress,    // no web address, or a reference that names none
  NotFound,      // the server has no such file (404, 410)
  ServerError,   // another error status of the server
  TooLarge,      // longer than the download's limit
  Unreachable,   // the server could not be reached, or the transfer broke off
  CannotWrite,   // the file could not be written in its folder
  CrcMismatch,   // the file is not the one the configuration announced
  Unsigned,      // no valid signature by the maker's key
  CannotUnpack,  // the archive was refused or could not be unpacked
  Stopped,       // the program is closing
};

// Where a running download stands, for the progress bar.
struct TDownloadProgress {
  std::int64_t receivedBytes = 0;
  std::int64_t totalBytes = 0;  // as the server announced it; 0 when it did not
  int percent = 0;              // 0..100
};
Q_DECLARE_METATYPE(TDownloadProgress)

// What the downloaded file is, after its checks.
enum class TDownloadUnpack : std::int8_t {
  ByExtension,  // an archive when the name ends in ".zip", else kept as it is
  Keep,
  Unpack,  // a zip archive, unpacked into the file's folder and then deleted
};

// What a download must satisfy beyond its CRC-32.
struct TDownloadRules {
  // The file is accepted only with a valid minisign signature, fetched from the download's
  // address + ".minisig", made with this public key (the base64 line). An empty or broken
  // key accepts nothing.
  QString publicKey;
  qint64 maxBytes = kMaxDownloadBytes;
  // A program of the folder that the archive replaces: its running processes are ended
  // only once the archive has passed every check, just before it is unpacked.
  QString replacesProgram;
};

// One download on a thread of its own, checked against a CRC-32 and its signature, and
// unpacked when it is an archive; freed by the program's thread keeper when it ends.
class TDownIdHttp : public TWorkerTh {
  Q_OBJECT
 public:
  // Run on the thread of the context given to Create: once the download ended, with the
  // ended download; and at each new percentage of the transfer.
  using TOnEnded = std::function<void(TDownIdHttp&)>;
  using TOnProgress = std::function<void(const TDownloadProgress&)>;

  // Starts the download at once (null without a thread keeper). SavePath is the full path
  // of the file to save.
  static TDownIdHttp* Create(const QString& strurl, const QString& SavePath, bool BRef, std::uint32_t CrcCode,
                             TDownloadUnpack unpack, bool bExec, QObject* context = nullptr, TOnEnded onEnd = nullptr,
                             TOnProgress onProgress = nullptr, TDownloadRules rules = {});

  const QString& FilePath() const { return _SavePath; }
  TDownloadState iStat() const { return m_iStat.load(std::memory_order_acquire); }
  // Why the download gave no file (None when it did). Read these once the download ended.
  TDownloadFailure Failure() const { return m_failure; }
  // The same in the user's words, with what the server or the system said.
  QString FailureText() const;
  // Why the file was refused for its signature (Rejected then); Valid otherwise.
  const TSignatureCheck& SignatureRefusal() const { return m_signatureRefusal; }
  bool RefusedForSignature() const { return !m_signatureRefusal.Valid(); }

 signals:
  // A new percentage of the transfer (from the download's thread).
  void ProgressChanged(const TDownloadProgress& progress);

 protected:
  void Execute() override;

 private:
  TDownIdHttp() = default;
  void WorkProgress(std::int64_t total, std::int64_t now);
  void SetStat(TDownloadState s) { m_iStat.store(s, std::memory_order_release); }
  void Fail(TDownloadFailure why, const QString& detail = QString());

  QString _strurl;
  QString _SavePath;
  TDownloadUnpack m_unpack = TDownloadUnpack::ByExtension;
  bool _bExec = false;
  bool _BRef = false;
  std::uint32_t _CrcCode = 0;
  int m_lastPercent = -1;
  std::atomic<TDownloadState> m_iStat{TDownloadState::NotDone};
  TDownloadRules m_rules;
  TDownloadFailure m_failure = TDownloadFailure::None;
  QString m_failureDetail;
  TSignatureCheck m_signatureRefusal{TSignatureVerdict::Valid, {}, {}};
};

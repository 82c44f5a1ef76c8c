#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

#include "support/WorkerThread.h"
#include "update/Minisign.h"

// Posts a window message to receiver: a queued call of its invokable
// WinMessage(uint msg, int wParam, int lParam). Safe from any thread.
void PostWinMessage(QObject* receiver, unsigned msg, int wParam, int lParam);

// The longest download the update takes: it is written to its file as it arrives.
inline constexpr qint64 kMaxDownloadBytes = 512LL * 1024 * 1024;

// How a download stands, by the numbers the window is told (WM_CJ_UPDATE's wParam of a
// failed download).
enum TDownloadState : std::int8_t {
  kDownloadRejected = -1,   // a bad reference, a CRC mismatch, or no valid signature (see SignatureRefusal())
  kDownloadNotDone = 0,     // not finished, or failed
  kDownloadReferenced = 1,  // the reference resolved to the file's address
  kDownloadDone = 2,
};

// What a download must satisfy beyond its CRC-32.
struct TDownloadRules {
  // The file is accepted only with a valid minisign signature, fetched from the download's
  // address + ".minisig", made with this public key (the base64 line). An empty or broken
  // key accepts nothing.
  QString publicKey;
  qint64 maxBytes = kMaxDownloadBytes;
};

// One download on a thread of its own, checked against a CRC-32 and its signature, and
// unpacked when it is an archive; freed by the program's thread keeper when it ends.
class TDownIdHttp : public TWorkerTh {
  Q_OBJECT
 public:
  // Runs on the thread of context once the download ended, with the ended download.
  using TOnEnded = std::function<void(TDownIdHttp&)>;

  // Starts the download at once (null without a thread keeper). msghandle receives the
  // progress (WinMsg, wParam 2, lParam the percentage); null for none. SavePath is the full
  // path of the file to save. bUnZip: 0 decide by the extension, 1 keep, 2 unpack.
  static TDownIdHttp* Create(QObject* msghandle, const QString& strurl, const QString& SavePath, bool BRef,
                             unsigned WinMsg, std::uint32_t CrcCode, std::int8_t bUnZip, bool bExec,
                             QObject* context = nullptr, TOnEnded onEnd = nullptr, TDownloadRules rules = {});

  const QString& FilePath() const { return _SavePath; }
  TDownloadState iStat() const { return m_iStat.load(std::memory_order_acquire); }
  // Why the file was refused for its signature (iStat -1 then); Valid otherwise. Read it
  // once the download ended.
  const TSignatureCheck& SignatureRefusal() const { return m_signatureRefusal; }
  bool RefusedForSignature() const { return !m_signatureRefusal.Valid(); }

 protected:
  void Execute() override;

 private:
  TDownIdHttp() = default;
  void WorkBegin(std::int64_t total);
  void WorkProgress(std::int64_t now);
  void SetStat(TDownloadState s) { m_iStat.store(s, std::memory_order_release); }

  QString _strurl;
  QString _SavePath;
  std::int8_t _bUnZip = 0;
  bool _bExec = false;
  bool _BRef = false;
  std::uint32_t _CrcCode = 0;
  unsigned _WinMsg = 0;
  std::int64_t iallsize = 0;
  QObject* _msghandle = nullptr;  // outlives the download (the window joins its workers first)
  int m_lastPercent = -1;
  std::atomic<TDownloadState> m_iStat{kDownloadNotDone};
  TDownloadRules m_rules;
  TSignatureCheck m_signatureRefusal{TSignatureVerdict::Valid, {}, {}};
};

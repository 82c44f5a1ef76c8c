#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "update/DownIdHttp.h"
#include "update/ServiceConfig.h"

// How an update ended.
enum class TUpdateOutcome {
  ReadyToHandOver,  // the downloads are done: hand over to the updater
  Refused,          // a download had no valid signature, or there is no key to check one with
  Failed,           // a download failed (not there, too large, broken off, not the announced file)
};

// The update driver: downloads the announced package and, when needed, a newer updater,
// one after the other, and tells the window how far it got and how it ended. It lives on
// the window's thread until the program ends.
class TAutoUpdate : public QObject {
  Q_OBJECT
 public:
  // appDir: the program folder, ending in "/". publicKey: the maker's minisign public key
  // (base64 line) both downloads must be signed with; without a usable one the update is
  // refused at once.
  TAutoUpdate(std::unique_ptr<TUpDateInfo> upInfo, const QString& appDir, const QString& publicKey,
              QObject* parent = nullptr);
  ~TAutoUpdate() override;  // asks a running download to stop

  // The largest download taken (kMaxDownloadBytes unless changed before StartWork).
  void SetMaxDownloadBytes(qint64 bytes) { m_maxDownloadBytes = bytes; }
  void StartWork();

  const TUpDateInfo& UpInfo() const { return *_upInfo; }
  // Why the update was refused for its signature (after Ended with Refused).
  const TSignatureCheck& Refusal() const { return m_refusal; }

 signals:
  // The running download's progress; both downloads use the one bar, one after the other.
  void ProgressChanged(const TDownloadProgress& progress);
  // The update is over: handed over, or stopped, with the notice the user gets then.
  void Ended(TUpdateOutcome outcome, const QString& notice);

 private:
  void PackageDownloadEnded(TDownIdHttp& down);
  void UpdaterDownloadEnded(TDownIdHttp& down);
  void Refuse(const TSignatureCheck& why);
  TDownIdHttp* Download(const QString& url, const QString& file, std::uint32_t crc, TDownloadUnpack unpack,
                        const QString& replaces, void (TAutoUpdate::*ended)(TDownIdHttp&));

  std::unique_ptr<TUpDateInfo> _upInfo;
  QString m_appDir;
  QString m_publicKey;
  qint64 m_maxDownloadBytes = kMaxDownloadBytes;
  TSignatureCheck m_refusal{TSignatureVerdict::Valid, {}, {}};
  QPointer<TDownIdHttp> objdown;
};
Q_DECLARE_METATYPE(TUpdateOutcome)

// The notice the user gets when an update was refused for its signature.
QString UnsignedUpdateNotice(const TSignatureCheck& why);
// The notice the user gets when an update could not be completed, with why.
QString UpdateNotCompletedNotice(const QString& why);

// The hand-over log: the executable's file name and CR LF, in GBK, replacing any old file.
bool WriteUpdateLog(const QString& appDir, const QString& exeFileName);

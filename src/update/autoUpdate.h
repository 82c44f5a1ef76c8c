#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "support/WindowMessages.h"
#include "update/DownIdHttp.h"
#include "update/ServiceConfig.h"

// The update driver: downloads the announced package and, when needed, a newer updater,
// one after the other, and tells the main window when to hand over. It lives on the
// window's thread until the program ends.
class TAutoUpdate : public QObject {
  Q_OBJECT
 public:
  // PHandle: the main window (receives WM_CJ_UPDATE). appDir: the program folder, ending in "/".
  // publicKey: the maker's minisign public key (base64 line) both downloads must be signed
  // with; without a usable one the update is refused at once.
  TAutoUpdate(QObject* PHandle, std::unique_ptr<TUpDateInfo> upInfo, const QString& appDir, const QString& publicKey);
  ~TAutoUpdate() override;  // asks a running download to stop

  void StartWork();

  const TUpDateInfo& UpInfo() const { return *_upInfo; }
  // Why the update was refused (after kUpdateRefusedUnsigned); read on the window's thread.
  const TSignatureCheck& Refusal() const { return m_refusal; }

 private:
  void PackageDownloadEnded(TDownIdHttp& down);
  void UpdaterDownloadEnded(TDownIdHttp& down);
  void Refuse(const TSignatureCheck& why);

  QObject* _PHandle;
  std::unique_ptr<TUpDateInfo> _upInfo;
  QString m_appDir;
  QString m_publicKey;
  TSignatureCheck m_refusal{TSignatureVerdict::Valid, {}, {}};
  QPointer<TDownIdHttp> objdown;
};

// The notice the user gets when an update was refused for its signature.
QString UnsignedUpdateNotice(const TSignatureCheck& why);

// The hand-over log: the executable's file name and CR LF, in GBK, replacing any old file.
bool WriteUpdateLog(const QString& appDir, const QString& exeFileName);

#include "update/autoUpdate.h"

#include "support/TextCodec.h"

#include <QSaveFile>
#include <QStringEncoder>
#include <QThread>

TAutoUpdate::TAutoUpdate(QObject* PHandle, std::unique_ptr<TUpDateInfo> upInfo, const QString& appDir,
                         const QString& publicKey)
    : _PHandle(PHandle), _upInfo(std::move(upInfo)), m_appDir(appDir), m_publicKey(publicKey) {
  // Created on the configuration's fetch thread; its download ends are handled on the
  // window's thread.
  if (PHandle && thread() != PHandle->thread()) moveToThread(PHandle->thread());
}

TAutoUpdate::~TAutoUpdate() {
  if (objdown) objdown->Terminate();
}

void TAutoUpdate::StartWork() {
  if (!_upInfo->isplayer) return;
  // Nothing is fetched that could not be checked.
  QString why;
  if (m_publicKey.trimmed().isEmpty()) {
    Refuse({TSignatureVerdict::NoKey, QStringLiteral("no public key to check updates with"), {}});
    return;
  }
  if (!ParseMinisignPublicKey(m_publicKey, &why)) {
    Refuse({TSignatureVerdict::BadKey, why, {}});
    return;
  }
  objdown = TDownIdHttp::Create(
      _PHandle, _upInfo->PlayerUrl, m_appDir + QLatin1String(kPackageFile), false, WM_CJ_UPDATE, _upInfo->Playercrc, 1,
      false, this, [this](TDownIdHttp& d) { PackageDownloadEnded(d); }, TDownloadRules{m_publicKey});
}

void TAutoUpdate::Refuse(const TSignatureCheck& why) {
  m_refusal = why;
  PostWinMessage(_PHandle, WM_CJ_UPDATE, kUpdateRefusedUnsigned, 0);
}

void TAutoUpdate::PackageDownloadEnded(TDownIdHttp& down) {
  if (down.RefusedForSignature()) {
    Refuse(down.SignatureRefusal());
    return;
  }
  if (down.iStat() != kDownloadDone) {
    PostWinMessage(_PHandle, WM_CJ_UPDATE, down.iStat(), 0);
    return;
  }
  if (_upInfo->isupdate) {
    objdown = TDownIdHttp::Create(
        _PHandle, _upInfo->UpdateUrl, m_appDir + QLatin1String(kUpdaterArchive), false, WM_CJ_UPDATE,
        _upInfo->Updatecrc, 2, false, this, [this](TDownIdHttp& d) { UpdaterDownloadEnded(d); },
        TDownloadRules{m_publicKey});
  } else {
    PostWinMessage(_PHandle, WM_CJ_UPDATE, kUpdateReadyToHandOver, 0);
  }
}

void TAutoUpdate::UpdaterDownloadEnded(TDownIdHttp& down) {
  // An unsigned updater ends the whole update: the package alone is never handed over to
  // whatever "update" the folder may hold then.
  if (down.RefusedForSignature()) {
    Refuse(down.SignatureRefusal());
    return;
  }
  PostWinMessage(_PHandle, WM_CJ_UPDATE, kUpdateReadyToHandOver, 0);
}

QString UnsignedUpdateNotice(const TSignatureCheck& why) {
  if (why.verdict == TSignatureVerdict::NoKey || why.verdict == TSignatureVerdict::BadKey)
    return QStringLiteral("无法升级：本程序没有可用的更新公钥，无法验证更新包的签名，已拒绝本次升级。（%1）")
        .arg(why.why);
  return QStringLiteral("升级已取消：下载的更新没有有效的签名，已被拒绝，程序继续使用当前版本。（%1）").arg(why.why);
}

bool WriteUpdateLog(const QString& appDir, const QString& exeFileName) {
  TTextCodec gbk = TTextCodec::Gbk();
  const QByteArray line = (gbk.isValid() ? gbk.Encode(exeFileName) : exeFileName.toLocal8Bit()) + "\r\n";
  QSaveFile f(appDir + QLatin1String(kUpdateLogFile));
  return f.open(QIODevice::WriteOnly) && f.write(line) == line.size() && f.commit();
}

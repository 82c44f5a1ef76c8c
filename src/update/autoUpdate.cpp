#include "update/autoUpdate.h"

#include "support/TextCodec.h"

#include <QSaveFile>
#include <QStringEncoder>

#include "support/FileCommit.h"

TAutoUpdate::TAutoUpdate(std::unique_ptr<TUpDateInfo> upInfo, const QString& appDir, const QString& publicKey,
                         QObject* parent)
    : QObject(parent), _upInfo(std::move(upInfo)), m_appDir(appDir), m_publicKey(publicKey) {
  qRegisterMetaType<TDownloadProgress>();
  qRegisterMetaType<TUpdateOutcome>();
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
  objdown = Download(_upInfo->PlayerUrl, QLatin1String(kPackageFile), _upInfo->Playercrc, TDownloadUnpack::Keep,
                     QString(), &TAutoUpdate::PackageDownloadEnded);
}

TDownIdHttp* TAutoUpdate::Download(const QString& url, const QString& file, std::uint32_t crc, TDownloadUnpack unpack,
                                   const QString& replaces, void (TAutoUpdate::*ended)(TDownIdHttp&)) {
  TDownIdHttp* down = TDownIdHttp::Create(
      url, m_appDir + file, false, crc, unpack, false, this, [this, ended](TDownIdHttp& d) { (this->*ended)(d); },
      [this](const TDownloadProgress& p) { emit ProgressChanged(p); },
      TDownloadRules{m_publicKey, m_maxDownloadBytes, replaces});
  if (!down) emit Ended(TUpdateOutcome::Failed, UpdateNotCompletedNotice(QStringLiteral("下载无法开始")));
  return down;
}

void TAutoUpdate::Refuse(const TSignatureCheck& why) {
  m_refusal = why;
  emit Ended(TUpdateOutcome::Refused, UnsignedUpdateNotice(why));
}

void TAutoUpdate::PackageDownloadEnded(TDownIdHttp& down) {
  if (down.RefusedForSignature()) {
    Refuse(down.SignatureRefusal());
    return;
  }
  if (down.iStat() != TDownloadState::Done) {
    if (down.Failure() == TDownloadFailure::Stopped) return;  // the program is closing
    emit Ended(TUpdateOutcome::Failed, UpdateNotCompletedNotice(down.FailureText()));
    return;
  }
  if (_upInfo->isupdate) {
    // The folder's updater is replaced only by an archive that passed every check; until
    // then the old one stays, so a bad archive leaves the folder with a working updater.
    objdown = Download(_upInfo->UpdateUrl, QLatin1String(kUpdaterArchive), _upInfo->Updatecrc, TDownloadUnpack::Unpack,
                       m_appDir + QLatin1String(kUpdaterFile), &TAutoUpdate::UpdaterDownloadEnded);
  } else {
    emit Ended(TUpdateOutcome::ReadyToHandOver, QString());
  }
}

void TAutoUpdate::UpdaterDownloadEnded(TDownIdHttp& down) {
  // An unsigned updater ends the whole update: the package alone is never handed over to
  // whatever "update" the folder may hold then.
  if (down.RefusedForSignature()) {
    Refuse(down.SignatureRefusal());
    return;
  }
  if (down.Failure() == TDownloadFailure::Stopped) return;
  // Any other failure left the folder's updater as it was: it takes the package.
  emit Ended(TUpdateOutcome::ReadyToHandOver, QString());
}

QString UnsignedUpdateNotice(const TSignatureCheck& why) {
  if (why.verdict == TSignatureVerdict::NoKey || why.verdict == TSignatureVerdict::BadKey)
    return QStringLiteral("无法升级：本程序没有可用的更新公钥，无法验证更新包的签名，已拒绝本次升级。（%1）")
        .arg(why.why);
  return QStringLiteral("升级已取消：下载的更新没有有效的签名，已被拒绝，程序继续使用当前版本。（%1）").arg(why.why);
}

QString UpdateNotCompletedNotice(const QString& why) {
  return QStringLiteral("升级未能完成：") + why + QStringLiteral("。程序继续使用当前版本。");
}

bool WriteUpdateLog(const QString& appDir, const QString& exeFileName) {
  TTextCodec gbk = TTextCodec::Gbk();
  const QByteArray line = (gbk.isValid() ? gbk.Encode(exeFileName) : exeFileName.toLocal8Bit()) + "\r\n";
  QSaveFile f(appDir + QLatin1String(kUpdateLogFile));
  return f.open(QIODevice::WriteOnly) && f.write(line) == line.size() && CommitSaveFile(f);
}

#include "update/autoUpdate.h"

#include <QSaveFile>
#include <QStringEncoder>
#include <QThread>

TAutoUpdate::TAutoUpdate(QObject* PHandle, std::unique_ptr<TUpDateInfo> upInfo, const QString& appDir)
    : _PHandle(PHandle), _upInfo(std::move(upInfo)), m_appDir(appDir) {
  // Created on the configuration's fetch thread; its download ends are handled on the
  // window's thread.
  if (PHandle && thread() != PHandle->thread()) moveToThread(PHandle->thread());
}

TAutoUpdate::~TAutoUpdate() {
  if (objdown) objdown->Terminate();
}

void TAutoUpdate::StartWork() {
  if (!_upInfo->isplayer) return;
  objdown = TDownIdHttp::Create(_PHandle, _upInfo->PlayerUrl, m_appDir + QLatin1String(kPackageFile), false,
                                WM_CJ_UPDATE, _upInfo->Playercrc, 1, false, this,
                                [this](TDownIdHttp& d) { PackageDownloadEnded(d); });
}

void TAutoUpdate::PackageDownloadEnded(TDownIdHttp& down) {
  if (down.iStat() != 2) {
    PostWinMessage(_PHandle, WM_CJ_UPDATE, down.iStat(), 0);
    return;
  }
  if (_upInfo->isupdate) {
    objdown = TDownIdHttp::Create(_PHandle, _upInfo->UpdateUrl, m_appDir + QLatin1String(kUpdaterArchive), false,
                                  WM_CJ_UPDATE, _upInfo->Updatecrc, 2, false, this,
                                  [this](TDownIdHttp& d) { UpdaterDownloadEnded(d); });
  } else {
    PostWinMessage(_PHandle, WM_CJ_UPDATE, 5, 0);
  }
}

void TAutoUpdate::UpdaterDownloadEnded(TDownIdHttp&) { PostWinMessage(_PHandle, WM_CJ_UPDATE, 5, 0); }

bool WriteUpdateLog(const QString& appDir, const QString& exeFileName) {
  QStringEncoder gbk("GBK");
  const QByteArray line = (gbk.isValid() ? QByteArray(gbk.encode(exeFileName)) : exeFileName.toLocal8Bit()) + "\r\n";
  QSaveFile f(appDir + QLatin1String(kUpdateLogFile));
  return f.open(QIODevice::WriteOnly) && f.write(line) == line.size() && f.commit();
}

#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "support/WindowMessages.h"
#include "update/DownIdHttp.h"
#include "update/ServiceConfig.h"

// WM_CJ_UPDATE (the window messages' numbers are kept together) to the main window:
// wParam 1 an update starts (show the update window), 2 progress (lParam 0..100), 5 the
// downloads are done (hand over to the updater).

// The update driver: downloads the announced package and, when needed, a newer updater,
// one after the other, and tells the main window when to hand over. It lives on the
// window's thread until the program ends.
class TAutoUpdate : public QObject {
  Q_OBJECT
 public:
  // PHandle: the main window (receives WM_CJ_UPDATE). appDir: the program folder, ending in "/".
  TAutoUpdate(QObject* PHandle, std::unique_ptr<TUpDateInfo> upInfo, const QString& appDir);
  ~TAutoUpdate() override;  // asks a running download to stop

  void StartWork();

  const TUpDateInfo& UpInfo() const { return *_upInfo; }

 private:
  void PackageDownloadEnded(TDownIdHttp& down);
  void UpdaterDownloadEnded(TDownIdHttp& down);

  QObject* _PHandle;
  std::unique_ptr<TUpDateInfo> _upInfo;
  QString m_appDir;
  QPointer<TDownIdHttp> objdown;
};

// The hand-over log: the executable's file name and CR LF, in GBK, replacing any old file.
bool WriteUpdateLog(const QString& appDir, const QString& exeFileName);

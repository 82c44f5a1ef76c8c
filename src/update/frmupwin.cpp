/*
 * Builds the fixed-size window that stays on top during an update, sets its bar from the download
 * percentage and ignores every close event.
 */
#include "update/frmupwin.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

#include "update/DownIdHttp.h"

Tfmupwin::Tfmupwin(QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
  setWindowTitle(QStringLiteral("程序正在升级..."));
  setFixedSize(424, 83);
  Label1 = new QLabel(QStringLiteral("正在升级中，请稍后..."), this);
  Label1->setGeometry(16, 14, 392, 18);
  pro1 = new QProgressBar(this);
  pro1->setRange(0, 100);
  pro1->setValue(0);
  pro1->setGeometry(16, 42, 392, 22);
  // rect() starts at (0, 0), so its centre, (211, 41) for 424 x 83, is the distance from the
  // screen's centre back to the window's corner.
  if (const QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
}

void Tfmupwin::ShowProgress(const TDownloadProgress& progress) { pro1->setValue(progress.percent); }

void Tfmupwin::closeEvent(QCloseEvent* e) { e->ignore(); }

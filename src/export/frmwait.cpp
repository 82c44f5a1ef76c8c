/*
 * Builds a frameless notice with one label; its creator must show and close it.
 */
#include "export/frmwait.h"

#include <QLabel>

Tfmwait::Tfmwait(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      Panel1(new QLabel(QStringLiteral("正在处理，请稍后..."), this)) {
  setObjectName(QStringLiteral("fmwait"));
  setFixedSize(255, 73);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setAlignment(Qt::AlignCenter);
  // No layout stretches the label, so this repeats the window's size.
  Panel1->setGeometry(0, 0, 255, 73);
}

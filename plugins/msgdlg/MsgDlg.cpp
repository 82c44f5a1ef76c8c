// The notification plug-in: short notices (toasts) that close themselves, loaded by the
// program from its own folder. Texts arrive as NUL-terminated GBK bytes.

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdint>

#include "support/TextCodec.h"

#ifdef _WIN32
#define MSGDLG_EXPORT extern "C" __declspec(dllexport)
#else
#define MSGDLG_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

QString FromGbk(const char* text) {
  if (!text) return QString();
  TTextCodec gbk = TTextCodec::Gbk();
  if (!gbk.isValid()) return QString::fromLocal8Bit(text);
  return gbk.Decode(QByteArrayView(text));
}

// Widgets need a widget application on its own thread; anything else is ignored.
bool CanShow() {
  return qobject_cast<QApplication*>(QCoreApplication::instance()) &&
         QThread::currentThread() == QCoreApplication::instance()->thread();
}

QWidget* OwnerWindow(std::uintptr_t owner) {
  if (owner == 0) return nullptr;
  QWidget* w = QWidget::find(static_cast<WId>(owner));
  return w ? w->window() : nullptr;
}

// A frameless label that shows without taking the focus away from the program.
QWidget* MakeToast(const QString& text, const QString& objectName) {
  auto* toast = new QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  toast->setObjectName(objectName);
  toast->setAttribute(Qt::WA_ShowWithoutActivating);
  toast->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(toast);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(text, toast);
  label->setObjectName(QStringLiteral("qorvNoticeText"));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(false);
  label->setStyleSheet(
      QStringLiteral("QLabel { background-color: #2b2b2b; color: #ffffff; padding: 12px 20px;"
                     " border: 1px solid #555555; font-size: 14px; }"));
  layout->addWidget(label);
  toast->adjustSize();
  return toast;
}

// Centred over the owner's window when asked and known, else centred on the screen;
// a notice that is not centred sits in the screen's bottom-right corner.
void PlaceToast(QWidget* toast, bool center, QWidget* owner) {
  QRect area;
  if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
  QRect r(QPoint(0, 0), toast->size());
  if (center && owner && owner->isVisible()) {
    r.moveCenter(owner->frameGeometry().center());
  } else if (center || area.isNull()) {
    r.moveCenter(area.center());
  } else {
    r.moveBottomRight(area.bottomRight() - QPoint(8, 8));
  }
  toast->move(r.topLeft());
}

QPointer<QWidget> g_guide;
QPointer<QWidget> g_webUrl;

}  // namespace

MSGDLG_EXPORT void showdlgInfo(const char* text, std::int32_t center, std::uintptr_t owner, std::int32_t ms) {
  if (!CanShow()) return;
  QWidget* toast = MakeToast(FromGbk(text), QStringLiteral("qorvNotice"));
  PlaceToast(toast, center != 0, OwnerWindow(owner));
  toast->show();
  QTimer::singleShot(ms > 0 ? ms : 0, toast, &QWidget::close);
}

MSGDLG_EXPORT void GuideInfo(std::uintptr_t owner, const char* text) {
  if (!CanShow()) return;
  if (g_guide) g_guide->close();
  g_guide = MakeToast(FromGbk(text), QStringLiteral("qorvGuide"));
  PlaceToast(g_guide, true, OwnerWindow(owner));
  g_guide->show();
}

MSGDLG_EXPORT void CloseGuide() {
  if (g_guide) g_guide->close();
}

// The address is only shown as text: the plug-in opens nothing by itself.
MSGDLG_EXPORT void ShowWebUrl(std::uintptr_t owner, const char* url) {
  if (!CanShow()) return;
  if (g_webUrl) g_webUrl->close();
  g_webUrl = MakeToast(FromGbk(url), QStringLiteral("qorvWebUrl"));
  PlaceToast(g_webUrl, false, OwnerWindow(owner));
  g_webUrl->show();
}

// The flag travels in the low byte of a 32-bit argument.
MSGDLG_EXPORT void HideWebUrl(std::uint32_t flag) {
  if (!g_webUrl) return;
  g_webUrl->setVisible((flag & 0xFFu) == 0);
}

MSGDLG_EXPORT void DelWebUrl() {
  if (g_webUrl) g_webUrl->close();
}

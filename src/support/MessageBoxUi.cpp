#include "support/MessageBoxUi.h"

#include "support/Global.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <QPointer>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "support/WorkerThread.h"

namespace {

void Dress(QMessageBox& box, const QString& text, const QString& caption, std::uint8_t kind) {
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.setWindowTitle(caption);
  box.setText(text);
  switch (kind) {
    case 1:
      box.setIcon(QMessageBox::Information);
      break;
    case 2:
      box.setIcon(QMessageBox::Warning);
      break;
    case 3:
      box.setIcon(QMessageBox::Critical);
      break;
    default:
      box.setIcon(QMessageBox::Question);
      break;
  }
}

// A box without modality: the windows stay usable; it frees itself when closed.
void ShowNonBlocking(const QString& text, const QString& caption, std::uint8_t kind, TOnBoxClosed onClosed,
                     TBoxAction action) {
  auto* box = new QMessageBox;
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  Dress(*box, text, caption, kind == 4 ? 1 : kind);
  box->setStandardButtons(QMessageBox::Ok);
  QPushButton* further = action.Offered() ? box->addButton(action.text, QMessageBox::ActionRole) : nullptr;
  box->setDefaultButton(QMessageBox::Ok);
  box->setEscapeButton(QMessageBox::Ok);
  QObject::connect(box, &QDialog::finished, box, [box, further, onClosed, run = std::move(action.run)](int) {
    const bool pressed = further && box->clickedButton() == further;
    if (onClosed) onClosed();
    if (pressed) run();
  });
  box->show();
}

void WidgetNonBlockingBox(const QString& text, const QString& caption, std::uint8_t kind, TOnBoxClosed onClosed,
                          TBoxAction action) {
  if (kind < 1 || kind > 4) {
    if (onClosed) onClosed();
    return;
  }
  QCoreApplication* app = QCoreApplication::instance();
  if (!qobject_cast<QApplication*>(app)) {
    std::fprintf(stderr, "[%s] %s\n", caption.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    if (onClosed) onClosed();
    return;
  }
  if (QThread::currentThread() == app->thread()) {
    ShowNonBlocking(text, caption, kind, std::move(onClosed), std::move(action));
    return;
  }
  QMetaObject::invokeMethod(
      app, [=] { ShowNonBlocking(text, caption, kind, onClosed, action); }, Qt::QueuedConnection);
}

// A question a worker asks: shown by the window thread without either thread being held.
// The worker waits for the answer here; the box lives on the window thread.
struct TAskedQuestion {
  std::mutex lock;
  std::condition_variable answered;
  std::optional<int> answer;
  QPointer<QMessageBox> box;  // window thread only

  void Answer(int result) {
    const std::lock_guard<std::mutex> g(lock);
    if (!answer) answer = result;
    answered.notify_all();
  }
};

// Shows the box for a worker's question (window thread): application-modal like exec(),
// but without a nested event loop; its end answers the question.
void ShowQuestionFor(const std::shared_ptr<TAskedQuestion>& q, const QString& text, const QString& caption,
                     std::uint8_t kind) {
  auto* box = new QMessageBox;
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  Dress(*box, text, caption, kind);
  if (kind == 4) {
    box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Ok);
    box->setEscapeButton(QMessageBox::Cancel);
  } else {
    box->setStandardButtons(QMessageBox::Ok);
  }
  QObject::connect(box, &QDialog::finished, box, [q, box, kind](int) {
    if (kind != 4) {
      q->Answer(0);
      return;
    }
    q->Answer(box->standardButton(box->clickedButton()) == QMessageBox::Ok ? IDOK : IDCANCEL);
  });
  q->box = box;
  box->show();
}

int ShowBox(const QString& text, const QString& caption, std::uint8_t kind) {
  QMessageBox box;  // no owner: the box also serves threads without a window
  Dress(box, text, caption, kind);
  if (kind == 4) {
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  const int pressed = box.exec();
  if (kind != 4) return 0;
  return pressed == QMessageBox::Ok ? IDOK : IDCANCEL;
}

int WidgetMessageBox(const QString& text, const QString& caption, std::uint8_t kind) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!qobject_cast<QApplication*>(app)) {
    // The application is gone (or never had widgets): nobody can answer.
    std::fprintf(stderr, "[%s] %s\n", caption.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    return kind == 4 ? IDCANCEL : 0;
  }
  if (QThread::currentThread() == app->thread()) return ShowBox(text, caption, kind);
  // A worker's box is shown by the window thread, which goes on with its work; the worker
  // waits for the answer, and gives the question up (Cancel, and the box closes) once it
  // is told to stop, so that nobody has to wait for the other.
  auto question = std::make_shared<TAskedQuestion>();
  QMetaObject::invokeMethod(
      app, [question, text, caption, kind] { ShowQuestionFor(question, text, caption, kind); }, Qt::QueuedConnection);
  const auto* worker = qobject_cast<const TWorkerTh*>(QThread::currentThread());
  {
    const TStopWake wake(worker, [&question] {
      std::lock_guard<std::mutex> g(question->lock);
      question->answered.notify_all();
    });
    std::unique_lock<std::mutex> g(question->lock);
    question->answered.wait(g, [&] { return question->answer || (worker && worker->Terminated()); });
    if (question->answer) return *question->answer;
  }
  QMetaObject::invokeMethod(
      app,
      [question] {
        if (question->box) question->box->reject();
      },
      Qt::QueuedConnection);
  return kind == 4 ? IDCANCEL : 0;
}

}  // namespace

void InstallWidgetMessageBoxes() {
  SetMessageBoxHandler(&WidgetMessageBox);
  SetNonBlockingBoxHandler(&WidgetNonBlockingBox);
}

bool InstallQtChineseTexts() {
  static QTranslator* installed = nullptr;  // lives as long as the application
  if (installed) return true;
  auto qtTexts = std::make_unique<QTranslator>();
  if (!qtTexts->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return false;
  qtTexts->setParent(QCoreApplication::instance());
  QCoreApplication::installTranslator(qtTexts.get());
  installed = qtTexts.release();  // owned by the application from here
  return true;
}

void RejectOpenMessageBoxes(const QString& text) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->text() == text) box->reject();
}

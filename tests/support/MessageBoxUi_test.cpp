#include "support/Global.h"
#include "support/MessageBoxUi.h"
#include "common/RecordingBox.h"
#include "support/WorkerThread.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <functional>
#include <thread>

namespace {

QMessageBox* VisibleBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  return nullptr;
}

// What a box looked like when it was answered.
struct SeenBox {
  bool seen = false;
  QString text, title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  bool onTop = false;
  bool owned = true;
};

SeenBox Inspect(QMessageBox* box) {
  SeenBox s;
  s.seen = true;
  s.text = box->text();
  s.title = box->windowTitle();
  s.icon = box->icon();
  s.buttons = box->standardButtons();
  s.onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  s.owned = box->parentWidget() != nullptr;
  return s;
}

// Answers the next box shown on this thread's event loop by pressing `press`.
class BoxAnswerer : public QObject {
 public:
  explicit BoxAnswerer(QMessageBox::StandardButton press) : m_press(press) {
    connect(&m_timer, &QTimer::timeout, this, [this] {
      QMessageBox* box = VisibleBox();
      if (!box) return;
      m_timer.stop();
      seen = Inspect(box);
      if (onSeen) onSeen(box);
      if (QAbstractButton* b = box->button(m_press)) b->click();
    });
    m_timer.start(20);
  }
  SeenBox seen;
  std::function<void(QMessageBox*)> onSeen;

 private:
  QMessageBox::StandardButton m_press;
  QTimer m_timer;
};

struct UiCase {
  std::uint8_t kind;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton press;
  int expected;
};

void PrintTo(const UiCase& c, std::ostream* os) { *os << "kind " << int(c.kind) << " press " << int(c.press); }

class WidgetMessageBoxes : public ::testing::TestWithParam<UiCase> {
 protected:
  NoBoxHandler restore;  // puts back whatever handler was there
  void SetUp() override { InstallWidgetMessageBoxes(); }
};

TEST_P(WidgetMessageBoxes, ShowTheKindsIconAndButtonsAndReturnTheAnswer) {
  const UiCase& c = GetParam();
  BoxAnswerer answerer(c.press);
  const QString text = QStringLiteral("还没有记录！ kind %1").arg(c.kind);
  EXPECT_EQ(ShowMessageBox(text, QStringLiteral("提示"), static_cast<TBoxKind>(c.kind)), c.expected);
  ASSERT_TRUE(answerer.seen.seen);
  EXPECT_EQ(answerer.seen.text, text);
  EXPECT_EQ(answerer.seen.title, QStringLiteral("提示"));
  EXPECT_EQ(answerer.seen.icon, c.icon);
  EXPECT_EQ(answerer.seen.buttons, c.buttons);
  EXPECT_TRUE(answerer.seen.onTop);
  EXPECT_FALSE(answerer.seen.owned);
  EXPECT_EQ(VisibleBox(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WidgetMessageBoxes,
                         ::testing::Values(UiCase{1, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok, 0},
                                           UiCase{2, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok, 0},
                                           UiCase{3, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok, 0},
                                           UiCase{4, QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel,
                                                  QMessageBox::Ok, IDOK},
                                           UiCase{4, QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel,
                                                  QMessageBox::Cancel, IDCANCEL}));

TEST(WidgetMessageBoxesOther, OtherKindsShowNoBox) {
  NoBoxHandler restore;
  InstallWidgetMessageBoxes();
  bool appeared = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] { appeared = appeared || VisibleBox() != nullptr; });
  watch.start(5);
  EXPECT_EQ(ShowMessageBox("x", "提示", static_cast<TBoxKind>(0)), 0);
  EXPECT_EQ(ShowMessageBox("x", "提示", static_cast<TBoxKind>(9)), 0);
  QTest::qWait(50);  // a window in which no box may appear
  EXPECT_FALSE(appeared);
}

TEST(WidgetMessageBoxesOther, AWorkerThreadsBoxIsShownByTheWindowThread) {
  NoBoxHandler restore;
  InstallWidgetMessageBoxes();
  std::atomic<int> result{-1};
  BoxAnswerer answerer(QMessageBox::Cancel);
  int resultWhileShown = 0;
  bool onWindowThread = false;
  answerer.onSeen = [&](QMessageBox* box) {
    resultWhileShown = result.load();
    onWindowThread = box->thread() == QApplication::instance()->thread();
  };
  std::thread worker([&] { result = ShowMessageBox("强制更新", "提示", kBoxQuestion); });
  // The answerer needs this thread's event loop, so wait here rather than in join().
  const bool answered = QTest::qWaitFor([&] { return result.load() != -1; }, 20000);
  worker.join();
  ASSERT_TRUE(answered);
  ASSERT_TRUE(answerer.seen.seen);
  EXPECT_EQ(resultWhileShown, -1);  // the worker waited for the answer
  EXPECT_TRUE(onWindowThread);
  EXPECT_EQ(answerer.seen.text, "强制更新");
  EXPECT_EQ(answerer.seen.buttons, QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(result.load(), IDCANCEL);
}

// A worker whose question is still open when it is told to stop gives the question up (as
// Cancel) and ends: it waits for the answer, not for the window thread, so the window
// thread can join it even while the box is on screen; the box goes with the question.
TEST(WidgetMessageBoxesOther, AWorkerToldToStopGivesUpItsQuestion) {
  NoBoxHandler restore;
  InstallWidgetMessageBoxes();
  class TAsker : public TWorkerTh {
   public:
    std::atomic<int> result{-1};

   protected:
    void Execute() override { result = ShowMessageBox("是否继续？", "提示", kBoxQuestion); }
  };
  TAsker asker;
  bool boxSeen = false, joined = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (boxSeen || !VisibleBox()) return;
    boxSeen = true;
    asker.Quit();
    // The window thread waits for the worker here, the box still open.
    joined = asker.wait(5000);
    if (!joined)
      if (QMessageBox* box = VisibleBox()) box->button(QMessageBox::Cancel)->click();  // lets the worker go
  });
  watch.start(20);
  asker.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return asker.isFinished(); }, 20000));
  watch.stop();
  EXPECT_TRUE(boxSeen);
  EXPECT_TRUE(joined) << "the worker waited for the window thread";
  EXPECT_EQ(asker.result.load(), IDCANCEL);
  EXPECT_TRUE(QTest::qWaitFor([] { return VisibleBox() == nullptr; }, 5000));
}

}  // namespace

namespace {

// Qt's own button texts read Chinese once the program has loaded Qt's translations.
TEST(QtChineseTexts, MessageBoxButtonsReadChinese) {
  ASSERT_TRUE(InstallQtChineseTexts()) << "Qt's translations are not installed (scripts/deps: qt6-translations-l10n)";
  QMessageBox box;
  box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
  EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
  EXPECT_TRUE(InstallQtChineseTexts());  // a second call changes nothing
}

}  // namespace

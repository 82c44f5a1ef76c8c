// What the screen says about a walk's trouble and progress: the end notices, the entry a
// walk that never reached the site leaves behind (none), the city bar, and the stop
// question that holds the collection while it is open.

#include <QImage>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>

#include "ScreenFixture.h"
#include "engine/ProgressText.h"
#include "support/MessageBoxUi.h"

namespace {

const QString kStopQuestion = QStringLiteral("确定要停止任务吗？");

QString Progress(const TRecordScreen& s) { return s.lblprogress->text(); }

// A walk that ended in trouble says what happened and what to do: in a box while the
// window is shown, through the tray while it is hidden; a walk without trouble says nothing.
TEST_P(ScreenTest, AWalkThatEndsInTroubleSaysWhatToDo) {
  struct Case {
    const char* name;
    bool gone;
    bool refuse;
    bool hidden;
    QString notice;  // its start; empty: no notice
  };
  const Case cases[] = {
      {"fine", false, false, false, {}},
      {"site gone", true, false, false, QStringLiteral("无法连接网站，采集已中断。请检查网络连接")},
      {"site gone, hidden", true, false, true, QStringLiteral("无法连接网站，采集已中断。请检查网络连接")},
      {"refused", false, true, false, QStringLiteral("有 2 条记录无法保存到数据库，采集未全部完成。")},
  };
  QStringList trayNotices;
  QObject::connect(screen.get(), &TRecordScreen::TroubleWhileHidden,
                   [&trayNotices](const QString& text) { trayNotices << text; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    trayNotices.clear();
    recordsFor[QStringLiteral("http://zh.example/")] = Records(QStringLiteral("珠"), 2);
    siteGone = c.gone;
    if (c.refuse) {
      ASSERT_EQ(DbExec("create trigger refuse before insert on " + RecordTable() +
                       " begin select raise(abort, 'refused'); end"),
                SQLITE_OK);
    }
    screen->setVisible(!c.hidden);
    Choose(QStringLiteral("广东"), QStringLiteral("珠海"));
    screen->btnstartClick();
    ASSERT_TRUE(Idle());
    QCoreApplication::processEvents();
    QStringList said;
    for (const Box& b : Notices())
      if (b.kind == kBoxWarning) said << b.text;
    if (c.notice.isEmpty()) {
      EXPECT_TRUE(said.isEmpty()) << said.join('|').toStdString();
      EXPECT_TRUE(trayNotices.isEmpty());
    } else if (c.hidden) {
      EXPECT_TRUE(said.isEmpty()) << "no box while the window is hidden";
      ASSERT_EQ(trayNotices.size(), 1);
      EXPECT_TRUE(trayNotices[0].startsWith(c.notice)) << trayNotices[0].toStdString();
    } else {
      ASSERT_EQ(said.size(), 1) << said.join('|').toStdString();
      EXPECT_TRUE(said[0].startsWith(c.notice)) << said[0].toStdString();
      EXPECT_TRUE(trayNotices.isEmpty());
    }
    if (c.refuse) {
      ASSERT_EQ(DbExec("drop trigger refuse"), SQLITE_OK);
    }
    DbExec("delete from " + RecordTable());
    screen->show();
  }
}

// A walk made its entry and never reached the site: the entry goes again, from the list
// and from the database. An entry that was there before stays, and so does one that got
// records.
TEST_P(ScreenTest, AWalkThatNeverReachedTheSiteLeavesNoNewEmptyEntry) {
  siteGone = true;
  Choose(QStringLiteral("广东"), QStringLiteral("珠海"));
  screen->btnstartClick();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(screen->listhis->topLevelItemCount(), 0);
  EXPECT_EQ(DbInt("select count(*) from tbl_his"), 0);
  EXPECT_EQ(screen->lblpc->text(), QStringLiteral("采集已中断：无法连接网站"));

  // There before: stays, empty as it is.
  const int before = StoreEntry(QStringLiteral("广东-珠海"), 0, QStringLiteral("珠"));
  his->LoadHis(KindNumber());
  screen->btnstartClick();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(HisCaptions(), QStringList{QStringLiteral("广东-珠海 (0条)")});
  EXPECT_EQ(DbInt("select count(*) from tbl_his where ID=" + QByteArray::number(before)), 1);

  // Made now, but records came before the site went: stays with them.
  recordsFor[QStringLiteral("http://sz.example/")] = Records(QStringLiteral("深"), 2);
  ChooseCity(QStringLiteral("深圳"));
  screen->btnstartClick();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(HisCaptions(), (QStringList{QStringLiteral("广东-珠海 (0条)"), QStringLiteral("广东-深圳 (2条)")}));
}

// The city bar counts the cities walked to their end: a stop inside a city leaves the
// count as it was, a resume counts the cities it passes over, a walk run to its end shows
// n/n.
TEST_P(ScreenTest, TheCityBarCountsTheFinishedCities) {
  GiveRecords(2, 2);
  ChooseProvince(QStringLiteral("广东"));
  // Stopped inside the second city.
  hold = true;
  screen->btnstartClick();
  ASSERT_TRUE(QTest::qWaitFor([this] { return started.size() == 1; }));
  EXPECT_EQ(screen->pbcities->value(), 0);
  EXPECT_EQ(screen->pbcities->text(), QStringLiteral("城市 0/2"));
  untilStopped = true;
  hold = false;
  ASSERT_TRUE(QTest::qWaitFor([this] { return started.size() == 2; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(screen->pbcities->text(), QStringLiteral("城市 1/2"));
  answers = {IDOK};
  screen->btnstartClick();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(screen->pbcities->text(), QStringLiteral("城市 1/2")) << "the stopped city is not finished";

  // Resumed: 深圳 passed over counts, and the end shows 2/2.
  untilStopped = false;
  answers = {IDOK};
  screen->btnstartClick();
  ASSERT_TRUE(Idle());
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started.back(), QStringLiteral("http://zh.example/"));
  EXPECT_EQ(screen->pbcities->text(), QStringLiteral("城市 2/2"));

  // From the first city to the end.
  screen->btnstartClick();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(screen->pbcities->text(), QStringLiteral("城市 2/2"));
}

// The bar's text is drawn dark over the done part and the rest alike.
TEST_P(ScreenTest, TheCityBarTextIsReadableOnEveryPartOfTheBar) {
  QProgressBar* bar = screen->pbcities;
  bar->show();
  bar->setRange(0, 2);
  bar->setValue(1);
  bar->resize(180, 20);
  const QImage image = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The text stands in the middle; its left half is over the done part, its right half
  // over the rest. Each half holds dark pixels (text) far darker than its background.
  const int mid = image.width() / 2;
  const auto darkest = [&image](int from, int to) {
    int least = 255;
    for (int x = from; x < to; ++x)
      for (int y = 3; y < image.height() - 3; ++y) least = std::min(least, qGray(image.pixel(x, y)));
    return least;
  };
  const auto background = [&image](int x) { return qGray(image.pixel(x, image.height() / 2)); };
  EXPECT_LT(darkest(mid - 40, mid), 100) << "the text over the done part";
  EXPECT_LT(darkest(mid, mid + 40), 100) << "the text over the rest";
  EXPECT_GT(background(10), 150) << "the done part is light";
  EXPECT_GT(background(image.width() - 10), 150) << "the rest is light";
}

// While the stop question is open nothing more is collected; 取消 lets the walk go on,
// 确定 stops it.
TEST_P(ScreenTest, TheStopQuestionHoldsTheCollection) {
  recordsFor[QStringLiteral("http://zh.example/")] = Records(QStringLiteral("珠"), 30);
  Choose(QStringLiteral("广东"), QStringLiteral("珠海"));
  hold = true;
  screen->btnstartClick();
  ASSERT_NE(tc->objGet, nullptr);
  int rowsWhileAsked = -1;
  int rowsAfterAWhile = -1;
  bool pausedWhileAsked = false;
  auto handler = [&](const QString& text, const QString&, std::uint8_t kind) {
    if (kind != kBoxQuestion || text != kStopQuestion) return 0;
    hold = false;  // the collector would go on now, were it not held
    QTest::qWait(50);
    rowsWhileAsked = screen->RecordRows();
    QTest::qWait(300);
    rowsAfterAWhile = screen->RecordRows();
    pausedWhileAsked = tc->objGet && static_cast<TBaseTh*>(tc->objGet)->Paused();
    if (answers.empty()) return IDOK;
    const int a = answers.front();
    answers.pop_front();
    return a;
  };
  const TMessageBoxHandler recorder = SetMessageBoxHandler(handler);
  answers = {IDCANCEL};
  screen->btnstartClick();
  EXPECT_TRUE(pausedWhileAsked);
  EXPECT_EQ(rowsWhileAsked, rowsAfterAWhile) << "records came while the question was open";
  EXPECT_LE(rowsAfterAWhile, 1) << "at most the record already on its way";
  // 取消: the walk goes on to its end.
  ASSERT_TRUE(Idle());
  EXPECT_EQ(screen->RecordRows(), 30);

  // 确定: stopped where it was held.
  hold = true;
  DbExec("delete from " + RecordTable());
  ChooseCity(QStringLiteral("珠海"));
  screen->btnstartClick();
  answers = {IDOK};
  screen->btnstartClick();
  ASSERT_TRUE(Idle());
  EXPECT_LE(screen->RecordRows(), 31) << "no more than one record after the question";
  EXPECT_TRUE(Progress(*screen).startsWith(QStringLiteral("采集已结束（已被用户停止）")))
      << Progress(*screen).toStdString();
  SetMessageBoxHandler(recorder);
}

// A walk the user paused stays paused whatever the answer to the stop question.
TEST_P(ScreenTest, CancellingTheStopQuestionKeepsAPauseOfTheUser) {
  recordsFor[QStringLiteral("http://zh.example/")] = Records(QStringLiteral("珠"), 3);
  Choose(QStringLiteral("广东"), QStringLiteral("珠海"));
  hold = true;
  screen->btnstartClick();
  screen->btnstopClick();  // 暂  停
  answers = {IDCANCEL};
  screen->btnstartClick();
  ASSERT_NE(tc->objGet, nullptr);
  EXPECT_TRUE(static_cast<TBaseTh*>(tc->objGet)->Paused());
  EXPECT_EQ(screen->btnstop->text(), QStringLiteral("继  续"));
  screen->btnstopClick();  // 继  续
  hold = false;
  ASSERT_TRUE(Idle());
  EXPECT_EQ(screen->RecordRows(), 3);
}

}  // namespace

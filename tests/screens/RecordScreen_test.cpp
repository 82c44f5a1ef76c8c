/*
 * Drives a record screen through its click handlers, choosers, history list and menus, once for
 * each site kind, and compares widgets, database rows and recorded message boxes. Records come
 * either from the database, put there by StoreEntry, or from recordsFor, keyed by a city's address
 * and delivered by the test collector. Order matters: LoadHis has to follow StoreEntry before
 * HisRow or ClickHis can find the entry, and Idle is awaited before the end state is read. The
 * flags hold, untilStopped and siteGone shape how the collector behaves, so they are set before
 * the start click or while a city is held. Replies to questions are taken from answers, and once
 * it is used up a question counts as confirmed.
 */
#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QScrollBar>
#include <QRadioButton>
#include <QSplitter>
#include <QTableView>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <set>

#include "app/frmcjmain.h"
#include "export/frmformat.h"
#include "screens/ScreenFixture.h"
#include "support/MessageBoxUi.h"

namespace {

// The caption expected on the notices and on the questions alike.
const QString kTip = QStringLiteral("提示");
// What lblpc shows after a walk that ran to its end or was stopped by the user; a lost site leaves
// a different text there.
const QString kDone = QStringLiteral("采集已结束");

// The status strip's text.
QString Progress(const TRecordScreen& s) { return s.lblprogress->text(); }

// How each kind's screen is laid out.
struct TScreenDesign {
  // Size at creation. The resize check adds 200 to its width, so the expected button positions
  // depend on it.
  QSize size;
  int SelAreaid;  // the shown entry at creation
  // Positions as QWidget::pos() gives them, that is, relative to each widget's parent.
  QPoint cbopro, Label2, cbocity, btnstart, btnstop, btnclear, btnexport, lblcount, lblpc;
  // The designed columns only. The lead columns follow them in the model, so captions.size() is
  // also the index of the first lead column.
  QStringList captions;
  // One width per caption, in the same order. Index 2, the telephone column, is a minimum and not
  // an exact width.
  std::vector<int> widths;
  bool lastTakesTheRest;  // the last column stretches to the list's right edge
};

// Both results are filled in the order of the struct's fields, so moving a field means changing
// both lists. Whatever is not House gets the second layout.
TScreenDesign DesignOf(TSiteKind kind) {
  if (kind == TSiteKind::House)
    return {{931, 564},
            0,
            {48, 4},
            {212, 8},
            {251, 4},
            {403, 3},
            {474, 3},
            {757, 3},
            {837, 3},
            {16, 31},
            {212, 31},
            {"序号", "联系人", "电话", "户型", "面积", "小区", "类型", "朝向", "楼层", "地址"},
            {50, 60, 80, 70, 60, 80, 80, 50, 100, 140},
            false};
  // Nine columns against ten for houses, and the shown entry starts at -1 instead of 0. The last
  // column stretches, so its 50 is only a lower bound.
  return {{943, 551},
          -1,
          {51, 4},
          {208, 8},
          {254, 4},
          {408, 3},
          {479, 3},
          {777, 3},
          {857, 3},
          {16, 32},
          {208, 32},
          {"序号", "联系人", "电话", "车型", "价格(万)", "保险到期", "年检到期", "里程", "排量"},
          {50, 70, 80, 200, 60, 80, 80, 80, 50},
          true};
}

// Reads the screen before any city list or history is loaded, so the texts and counts are those of
// a fresh window. The resize comes last because it moves widgets whose designed places are checked
// first.
TEST_P(ScreenTest, BuiltAsDesigned) {
  const TScreenDesign design = DesignOf(kind);
  EXPECT_EQ(screen->size(), design.size);
  EXPECT_EQ(screen->SelAreaid, design.SelAreaid);
  EXPECT_EQ(screen->cbopro->count(), 0);  // empty until the first city list
  EXPECT_EQ(screen->cbocity->count(), 0);
  EXPECT_EQ(screen->btnstart->text(), QStringLiteral("开  始"));
  EXPECT_EQ(screen->btnstop->text(), QStringLiteral("暂  停"));
  EXPECT_FALSE(screen->btnstop->isVisible());
  EXPECT_EQ(screen->btnclear->text(), QStringLiteral("清空列表"));
  EXPECT_EQ(screen->btnexport->text(), QStringLiteral("导出号码"));
  EXPECT_EQ(screen->lblcount->text(), QStringLiteral("还没开始采集"));
  EXPECT_EQ(screen->Panel1->height(), 49);
  EXPECT_EQ(screen->listhis->headerItem()->text(0), QStringLiteral("搜索历史"));
  EXPECT_EQ(screen->listhis->columnWidth(0), 140);
  // Several entries may be chosen, to export them together.
  EXPECT_EQ(screen->listhis->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(screen->listcar->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(screen->listcar->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(screen->Splitter1->sizes().first(), 153);

  // Pairs each widget with its designed place so that one loop can check them; the object name in
  // the failure message tells which one is off.
  const std::pair<QWidget*, QPoint> places[] = {
      {screen->Label1, {16, 8}},           {screen->cbopro, design.cbopro},       {screen->Label2, design.Label2},
      {screen->cbocity, design.cbocity},   {screen->btnstart, design.btnstart},   {screen->btnstop, design.btnstop},
      {screen->btnclear, design.btnclear}, {screen->btnexport, design.btnexport}, {screen->lblcount, design.lblcount},
      {screen->lblpc, design.lblpc},
  };
  for (const auto& [widget, at] : places) EXPECT_EQ(widget->pos(), at) << widget->objectName().toStdString();
  EXPECT_EQ(screen->btnstart->size(), QSize(65, 25));
  EXPECT_EQ(screen->btnclear->size(), QSize(75, 25));
  EXPECT_EQ(screen->btnexport->size(), QSize(76, 25));
  EXPECT_EQ(screen->lblpc->size(), QSize(274, 16));

  // The designed columns, then the lead columns.
  const QStringList leads{"状态", "下次联系", "备注", "疑似中介"};
  // An ASSERT because the loops below index columns by these counts: 10 + 4 = 14 for houses, 9 + 4
  // = 13 for cars.
  ASSERT_EQ(screen->model->columnCount(), design.captions.size() + leads.size());
  // 状态 is expected at column 10 for houses and 9 for cars, with the other lead columns after it.
  for (int c = 0; c < leads.size(); ++c)
    EXPECT_EQ(screen->model->headerData(static_cast<int>(design.captions.size()) + c, Qt::Horizontal).toString(),
              leads[c]);
  for (int c = 0; c < design.captions.size(); ++c) {
    EXPECT_EQ(screen->model->headerData(c, Qt::Horizontal).toString(), design.captions[c]);
    if (c == 2) {
      // The telephone column: at least its width, and wide enough for a mobile number.
      EXPECT_GE(screen->listcar->columnWidth(c), design.widths[c]);
      EXPECT_GE(screen->listcar->columnWidth(c),
                screen->listcar->fontMetrics().horizontalAdvance(QStringLiteral("13800000000")));
    } else if (c == design.captions.size() - 1 && design.lastTakesTheRest) {
      // The stretched column takes whatever room is left, so it may be wider than designed but not
      // narrower.
      EXPECT_GE(screen->listcar->columnWidth(c), design.widths[c]);
    } else {
      EXPECT_EQ(screen->listcar->columnWidth(c), design.widths[c]) << c;
    }
  }
  EXPECT_EQ(screen->N1->text(), QStringLiteral("删除选中"));
  EXPECT_EQ(screen->N2->text(), QStringLiteral("清空列表"));
  EXPECT_EQ(screen->N3->text(), QStringLiteral("删除记录"));

  // The two right-hand buttons keep their distance to the right edge.
  screen->resize(design.size.width() + 200, 600);
  // Lets pending resize and layout events run before the new positions are read.
  QCoreApplication::processEvents();
  // For houses 757 + 200 = 957, for cars 777 + 200 = 977: the button moves by exactly what the
  // window gained.
  EXPECT_EQ(screen->btnclear->x(), design.btnclear.x() + 200);
  EXPECT_EQ(screen->btnexport->x(), design.btnexport.x() + 200);
  // The left-hand buttons must not move with the right edge.
  EXPECT_EQ(screen->btnstart->pos(), design.btnstart);
}

// RefAddr fills the province chooser; after that a change of province alone has to refill the city
// chooser, without any further call from the test.
TEST_P(ScreenTest, ChoosersShowTheProvincesAndTheCitiesTheSiteLists) {
  screen->RefAddr();
  // The placeholder and two provinces. The item texts are read by index next, hence the ASSERT.
  ASSERT_EQ(screen->cbopro->count(), 3);
  EXPECT_EQ(screen->cbopro->itemText(0), QStringLiteral("--选择省份--"));
  EXPECT_EQ(screen->cbopro->itemText(1), QStringLiteral("广东"));
  EXPECT_EQ(screen->cbopro->itemText(2), QStringLiteral("西藏"));
  EXPECT_EQ(screen->cbopro->currentIndex(), 0);
  ASSERT_EQ(screen->cbocity->count(), 1);
  EXPECT_EQ(screen->cbocity->itemText(0), QStringLiteral("--选择城市--"));

  struct Case {
    const char* province;
    // The complete expected content of the city chooser, placeholder or message included, in
    // order.
    QStringList cities;
  };
  // Each choice must replace the cities of the one before. The last case goes back to the
  // placeholder, which must leave no city of an earlier province behind.
  const Case cases[] = {
      {"广东", {"--全部城市--", "深圳", "珠海"}},  // two of four, in catalogue order
      {"西藏", {"该省份在网站上没有城市"}},        // none listed by the site: said so
      {"--选择省份--", {"--选择城市--"}},
  };
  for (const Case& c : cases) {
    // Changing the index is what makes the screen refill cbocity. The position is looked up by
    // text, so the cases don't depend on the order of the provinces.
    screen->cbopro->setCurrentIndex(screen->cbopro->findText(QString::fromUtf8(c.province)));
    QStringList shown;
    for (int i = 0; i < screen->cbocity->count(); ++i) shown << screen->cbocity->itemText(i);
    EXPECT_EQ(shown, c.cities) << c.province;
    EXPECT_EQ(screen->cbocity->currentIndex(), 0);
  }
  // A listed city takes its address on the screen's own site; 广州, which only the other
  // site lists, has none.
  EXPECT_EQ(catalogue.FindPro("44")->SLCity.Find(QStringLiteral("深圳"))->Url, QStringLiteral("http://sz.example/"));
  EXPECT_TRUE(catalogue.FindPro("44")->SLCity.Find(QStringLiteral("广州"))->Url.isEmpty());
}

// A start without a usable city has to end at the notice: no history entry, no task and the start
// button still idle.
TEST_P(ScreenTest, StartWithoutACityCreatesNothing) {
  // Before the first city list, then with a province whose cities the site lacks.
  screen->btnstartClick();
  // The one item the city chooser then holds is a message, and a start must not take it for a
  // city.
  ChooseProvince(QStringLiteral("西藏"));
  screen->btnstartClick();

  const auto notices = Notices();
  // One notice for each of the two start clicks.
  ASSERT_EQ(notices.size(), 2u);
  for (const Box& b : notices) {
    EXPECT_EQ(b.text, QStringLiteral("必须选择一个市/区"));
    EXPECT_EQ(b.caption, kTip);
    // Kind 1 is the plain notice; the database errors tested further down come as kind 3.
    EXPECT_EQ(b.kind, 1);
  }
  EXPECT_EQ(DbInt("select count(*) from tbl_his"), 0);
  EXPECT_EQ(screen->listhis->topLevelItemCount(), 0);
  EXPECT_TRUE(started.empty());
  // Tag 0 means idle, and it turns 1 while a task runs. The later tests use it to tell the two
  // states apart.
  EXPECT_EQ(TRecordScreen::Tag(screen->btnstart), 0);
}

// Checks one run at two moments: while hold keeps the collector from delivering, and after it has
// been released and the task has ended.
TEST_P(ScreenTest, StartWithACityListsItsRecordsAndReturnsToIdle) {
  // Keyed by the address the catalogue holds for 深圳, which is what the start passes to the
  // collector.
  recordsFor[QStringLiteral("http://sz.example/")] = Records(QStringLiteral("张"), 3);
  hold = true;
  ChooseProvince(QStringLiteral("广东"));
  ChooseCity(QStringLiteral("深圳"));
  screen->btnstartClick();

  // Running: the entry is there and shown, the controls say so.
  EXPECT_EQ(HisCaptions(), QStringList{QStringLiteral("广东-深圳 (0条)")});
  EXPECT_EQ(screen->lblpc->text(), QStringLiteral("正在采集 [深圳] 地区数据..."));
  EXPECT_EQ(screen->btnstart->text(), QStringLiteral("停  止"));
  EXPECT_EQ(TRecordScreen::Tag(screen->btnstart), 1);
  EXPECT_FALSE(screen->cbopro->isEnabled());
  EXPECT_FALSE(screen->cbocity->isEnabled());
  EXPECT_TRUE(screen->btnstop->isVisible());
  // A start switches the list to the entry it collects into, so shown and running entry are the
  // same here.
  EXPECT_EQ(screen->SelAreaid, screen->CurAreaid());
  EXPECT_TRUE(screen->listhis->topLevelItem(0)->isSelected());
  EXPECT_EQ(started, std::vector<QString>{QStringLiteral("http://sz.example/")});
  const int entry = screen->CurAreaid();
  // A stored entry has a positive ID; 0 and -1 are what SelAreaid holds on a fresh screen.
  ASSERT_GT(entry, 0);
  // The type is stored with the name because the entries of both sites share tbl_his; LoadHis
  // picks the entries by this number.
  EXPECT_EQ(Db("select areaname || ':' || gettype from tbl_his"),
            QStringList{QStringLiteral("广东-深圳:%1").arg(KindNumber())});
  ASSERT_EQ(paras.size(), 1u);
  EXPECT_EQ(paras[0].opr, TTaskOperation::Collect);
  EXPECT_EQ(paras[0].gettype, kind);
  EXPECT_EQ(paras[0].areaid, entry);  // the task carries its entry

  // Releasing the collector lets its three records arrive and the task end, so everything below is
  // the final state.
  hold = false;
  ASSERT_TRUE(Idle());
  EXPECT_EQ(HisCaptions(), QStringList{QStringLiteral("广东-深圳 (3条)")});
  EXPECT_EQ(Rows(), RowsOf(recordsFor[QStringLiteral("http://sz.example/")]));
  EXPECT_EQ(Column(1), (QStringList{"张0", "张1", "张2"}));
  // The rows carry the IDs of their database records in the same order, which deleting selected
  // rows depends on.
  EXPECT_EQ(ShownIDs(), DbIDs(screen->CurAreaid()));
  EXPECT_EQ(screen->lblcount->text(), QStringLiteral("已获取3条记录"));
  EXPECT_EQ(screen->lblpc->text(), QStringLiteral("采集已结束"));
  EXPECT_EQ(screen->btnstart->text(), QStringLiteral("开  始"));
  EXPECT_TRUE(screen->cbopro->isEnabled());
  EXPECT_FALSE(screen->btnstop->isVisible());
  EXPECT_TRUE(Notices().empty());
}

// A walk over the whole province makes one task per listed city but keeps a single history entry,
// named 广东-全部, that gathers the records of both.
TEST_P(ScreenTest, AllCitiesWalkCollectsEveryListedCityUnderOneEntry) {
  GiveRecords(2, 2);
  StartAllCities();
  ASSERT_TRUE(Idle());

  EXPECT_EQ(started, (std::vector<QString>{"http://sz.example/", "http://zh.example/"}));
  // The text is captured as each city starts, since by the time the walk is idle only the closing
  // text is left.
  EXPECT_EQ(progressAtStart, (std::vector<QString>{"正在采集 [深圳] 地区数据...", "正在采集 [珠海] 地区数据..."}));
  EXPECT_EQ(HisCaptions(), QStringList{QStringLiteral("广东-全部 (4条)")});
  EXPECT_EQ(Column(1), (QStringList{"深0", "深1", "珠0", "珠1"}));
  // The running number goes on from one city to the next: 珠海's first record is 3, not 1.
  EXPECT_EQ(Column(0), (QStringList{"1", "2", "3", "4"}));
  EXPECT_EQ(screen->lblpc->text(), QStringLiteral("采集已结束"));
  // Two cities were collected, yet only one history row was written.
  EXPECT_EQ(DbInt("select count(*) from tbl_his"), 1);
}

// A site that stops answering ends the search, and the screen says why instead of
// calling it finished; the rest of the province is not tried against a dead site.
TEST_P(ScreenTest, AWalkThatLosesTheSiteSaysSo) {
  GiveRecords(2, 2);
  // The site is lost in 深圳, after its two records have come in. Those stay listed, and 珠海 is not
  // started.
  siteGone = true;
  StartAllCities();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(started, (std::vector<QString>{"http://sz.example/"}));
  EXPECT_EQ(Column(1), (QStringList{"深0", "深1"}));
  // Differs from the normal closing text, so a broken walk can't be read as a finished one.
  EXPECT_EQ(screen->lblpc->text(), QStringLiteral("采集已中断：无法连接网站"));
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_TRUE(Notices()[0].text.startsWith(QStringLiteral("无法连接网站，采集已中断。请检查网络连接")))
      << Notices()[0].text.toStdString();
  EXPECT_EQ(screen->btnstart->text(), QStringLiteral("开  始"));
  // The failure must still bring the controls back to idle, or no new start would be possible.
  EXPECT_TRUE(screen->cbopro->isEnabled());
}

// Clicking the start button during a run means stop, and it asks first. Cancel leaves the run as
// it was; OK ends the walk, not just the current city.
TEST_P(ScreenTest, StopDuringTheWalkAsksAndEndsAfterTheCurrentCity) {
  GiveRecords(2, 2);
  // Keeps 深圳 open after its records have arrived, so that the stop falls inside a running city.
  untilStopped = true;
  StartAllCities();
  // Waits for both rows first; otherwise the final count of 2 would depend on how far the
  // collector had got when it was stopped.
  ASSERT_TRUE(QTest::qWaitFor([this] { return screen->RecordRows() == 2; }));

  // A single reply: the first click uses it up, and the second one finds none left and is
  // confirmed.
  answers = {IDCANCEL};
  screen->btnstartClick();
  ASSERT_EQ(Questions().size(), 1u);
  EXPECT_EQ(Questions()[0].text, QStringLiteral("确定要停止任务吗？"));
  EXPECT_EQ(Questions()[0].caption, kTip);
  // Gives a stop that was started in spite of Cancel time to take effect before the task is
  // checked.
  QTest::qWait(50);
  EXPECT_NE(tc->objGet, nullptr);  // Cancel: still running
  EXPECT_EQ(screen->btnstart->text(), QStringLiteral("停  止"));

  screen->btnstartClick();  // OK this time
  EXPECT_EQ(screen->btnstart->text(), QStringLiteral("正在停止"));
  // Disabled until the task has ended, so a second stop can't be asked for in between.
  EXPECT_FALSE(screen->btnstart->isEnabled());
  ASSERT_TRUE(Idle());
  EXPECT_EQ(started, std::vector<QString>{QStringLiteral("http://sz.example/")});
  EXPECT_EQ(screen->btnstart->text(), QStringLiteral("开  始"));
  EXPECT_TRUE(screen->btnstart->isEnabled());
  EXPECT_EQ(screen->lblpc->text(), QStringLiteral("采集已结束"));
  EXPECT_EQ(HisCaptions(), QStringList{QStringLiteral("广东-全部 (2条)")});
}

// Breaks a walk off in its second city and then starts it again, once for each answer to the
// question whether to go on there.
TEST_P(ScreenTest, AnAllCitiesWalkStoppedInALaterCityAsksToGoOnThere) {
  GiveRecords(2, 1);
  ChooseProvince(QStringLiteral("广东"));
  // A walk from the first city (no question: nothing to go on with) stopped in the second.
  const auto stopInTheSecondCity = [this] {
    // Holds the first city open while untilStopped is switched on for the second; the first one
    // must still finish by itself, so that the break falls in 珠海.
    hold = true;
    started.clear();
    screen->btnstartClick();
    // A failed ASSERT in here returns from the lambda only; the test goes on after the call.
    ASSERT_TRUE(QTest::qWaitFor([this] { return started.size() == 1; }));
    untilStopped = true;  // the second city runs until stopped
    hold = false;
    ASSERT_TRUE(QTest::qWaitFor([this] { return started.size() == 2; }));
    answers = {IDOK};
    screen->btnstartClick();  // stop
    ASSERT_TRUE(Idle());
    // Switched off again so that the restarted walk can run to its end.
    untilStopped = false;
    // Exactly one question, the one about stopping, also proves that this start did not offer to
    // go on from an earlier walk.
    EXPECT_TRUE(Questions().size() == 1 && Questions()[0].text == QStringLiteral("确定要停止任务吗？"));
    boxes.clear();
  };

  // The answer to the question about going on, the cities that must then be collected, and the
  // progress text at the first of them.
  struct Case {
    int answer;
    std::vector<QString> cities;
    QString progress;
  };
  const Case cases[] = {
      // 确定: on with 珠海, 深圳 named as finished.
      {IDOK, {"http://zh.example/"}, QStringLiteral("正在采集 [珠海] 地区数据...（已完成：深圳）")},
      // 取消: again from the first city.
      {IDCANCEL, {"http://sz.example/", "http://zh.example/"}, QStringLiteral("正在采集 [深圳] 地区数据...")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    stopInTheSecondCity();
    // Cleared after the broken walk, so that only the cities of the restarted one are compared.
    started.clear();
    progressAtStart.clear();
    answers = {c.answer};
    screen->btnstartClick();
    ASSERT_TRUE(Idle());
    ASSERT_EQ(Questions().size(), 1u);
    // The question names 珠海, where the walk was broken off, and not the last city that was
    // completed.
    EXPECT_EQ(Questions()[0].text, QStringLiteral("上次的采集在 [珠海] 中断，是否从该城市继续？"));
    EXPECT_EQ(Questions()[0].caption, kTip);
    EXPECT_EQ(started, c.cities);
    ASSERT_FALSE(progressAtStart.empty());
    EXPECT_EQ(progressAtStart.front(), c.progress);
    // Ran to its end: nothing is left to go on with.
    EXPECT_EQ(DbInt("select count(*) from tbl_walk"), 0);
    boxes.clear();
  }
}

// A second start for the same city reuses its entry: the rows stay, new records are added below
// them and the numbering goes on.
TEST_P(ScreenTest, RestartOfTheShownAreaKeepsItsRowsAndNumbersOn) {
  recordsFor[QStringLiteral("http://sz.example/")] = Records(QStringLiteral("张"), 3);
  ChooseProvince(QStringLiteral("广东"));
  ChooseCity(QStringLiteral("深圳"));
  screen->btnstartClick();
  ASSERT_TRUE(Idle());
  const int entry = screen->CurAreaid();

  // The second run finds two of its sellers stored already: they count nowhere.
  std::vector<TScreenRecord> again = Records(QStringLiteral("张"), 2);
  // Four records in all: 张0 and 张1 are already stored, 李0 and 李1 are new. The entry therefore
  // grows from 3 to 5 and the task counts 2 duplicates.
  for (const TScreenRecord& r : Records(QStringLiteral("李"), 2)) again.push_back(r);
  recordsFor[QStringLiteral("http://sz.example/")] = again;
  screen->btnstartClick();
  ASSERT_TRUE(Idle());

  EXPECT_EQ(screen->CurAreaid(), entry);
  EXPECT_EQ(HisCaptions(), QStringList{QStringLiteral("广东-深圳 (5条)")});
  EXPECT_EQ(Column(0), (QStringList{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(Column(1), (QStringList{"张0", "张1", "张2", "李0", "李1"}));
  EXPECT_EQ(tc->Counts().duplicates, 2);
}

// When another entry is on show, the start has to load the stored rows of its own entry first and
// only then add what arrives.
TEST_P(ScreenTest, StartOfAnAreaWhileAnotherEntryIsShownReloadsIt) {
  // Named exactly as a start for this province and city names its entry, which is how the start
  // finds it again instead of making a second one.
  const int sz = StoreEntry(QStringLiteral("广东-深圳"), 2, QStringLiteral("旧"));
  const int other = StoreEntry(QStringLiteral("广东-珠海"), 1, QStringLiteral("珠"));
  his->LoadHis(KindNumber());
  ClickHis(other);
  ASSERT_EQ(screen->SelAreaid, other);
  recordsFor[QStringLiteral("http://sz.example/")] = Records(QStringLiteral("新"), 1);

  ChooseProvince(QStringLiteral("广东"));
  ChooseCity(QStringLiteral("深圳"));
  screen->btnstartClick();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(screen->CurAreaid(), sz);
  EXPECT_EQ(screen->SelAreaid, sz);
  EXPECT_TRUE(HisRow(sz)->isSelected());
  EXPECT_FALSE(HisRow(other)->isSelected());
  // The two stored rows come first and the new record after them; had the list not been reloaded,
  // 珠0 would still be in it.
  EXPECT_EQ(Column(1), (QStringList{"旧0", "旧1", "新0"}));
  EXPECT_EQ(Column(0), (QStringList{"1", "2", "3"}));
  EXPECT_EQ(HisCaptions(), (QStringList{"广东-深圳 (3条)", "广东-珠海 (1条)"}));
}

// Records are added to the list only while their own entry is shown. Otherwise they go to the
// database and raise the count in the history list.
TEST_P(ScreenTest, RecordsOfTheRunningTaskOnlyCountWhileAnotherEntryIsShown) {
  const int other = StoreEntry(QStringLiteral("广东-东莞"), 2, QStringLiteral("莞"));
  his->LoadHis(KindNumber());
  recordsFor[QStringLiteral("http://sz.example/")] = Records(QStringLiteral("深"), 3);
  // Nothing may arrive before the other entry has been chosen, so the collector is held until
  // after that click.
  hold = true;
  ChooseProvince(QStringLiteral("广东"));
  ChooseCity(QStringLiteral("深圳"));
  screen->btnstartClick();
  const int running = screen->CurAreaid();
  ClickHis(other);  // allowed while the task runs
  ASSERT_EQ(screen->SelAreaid, other);

  hold = false;
  ASSERT_TRUE(Idle());
  // The three new records must not slip in among the rows of 东莞, though the history count of 深圳
  // rises to 3.
  EXPECT_EQ(Column(1), (QStringList{"莞0", "莞1"}));
  EXPECT_EQ(HisCaptions(), (QStringList{"广东-东莞 (2条)", "广东-深圳 (3条)"}));

  ClickHis(running);  // coming back shows them all
  EXPECT_EQ(Column(1), (QStringList{"深0", "深1", "深2"}));
  EXPECT_EQ(screen->lblcount->text(), QStringLiteral("已获取3条记录"));
}

// Takes the delete through its four outcomes: no rows in the list, rows but none selected, Cancel
// and OK. List, database and history count must agree after each.
TEST_P(ScreenTest, DeleteSelectedRemovesThoseRowsAndSetsTheCount) {
  const int id = StoreEntry(QStringLiteral("广东-深圳"), 5, QStringLiteral("张"));
  his->LoadHis(KindNumber());
  // The history is loaded but no entry is chosen, so the list is empty and a notice comes up in
  // place of the question.
  screen->N1Click();  // nothing shown yet
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0].text, QStringLiteral("还没有选中记录！"));
  EXPECT_TRUE(Questions().empty());

  ClickHis(id);
  ASSERT_EQ(screen->model->rowCount(), 5);
  const std::vector<int> ids = ShownIDs();

  // Rows shown, none selected: asked, nothing deleted.
  screen->listcar->clearSelection();
  screen->N1Click();
  ASSERT_EQ(Questions().size(), 1u);
  EXPECT_EQ(Questions()[0].text, QStringLiteral("确定要删除选中的记录吗？"));
  EXPECT_EQ(DbIDs(id), ids);
  EXPECT_EQ(screen->model->rowCount(), 5);
  EXPECT_EQ(HisCaptions(), QStringList{QStringLiteral("广东-深圳 (5条)")});

  // Cancel deletes nothing either.
  auto* sel = screen->listcar->selectionModel();
  // Row 3 is selected before row 1, so the delete can't count on the order of selection. Taking
  // row 1 out first would move 张3 from index 3 to 2, where going by the old index would hit 张4.
  sel->select(screen->model->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  sel->select(screen->model->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  answers = {IDCANCEL};
  screen->N1Click();
  EXPECT_EQ(DbIDs(id), ids);

  screen->N1Click();
  // Rows 1 and 3 are gone; the IDs at 0, 2 and 4 remain.
  EXPECT_EQ(DbIDs(id), (std::vector<int>{ids[0], ids[2], ids[4]}));
  EXPECT_EQ(ShownIDs(), DbIDs(id));
  EXPECT_EQ(Column(1), (QStringList{"张0", "张2", "张4"}));
  EXPECT_EQ(HisCaptions(), QStringList{QStringLiteral("广东-深圳 (3条)")});
}

// Clearing needs two confirmations. It removes the records but keeps the history entry, with a
// count of 0.
TEST_P(ScreenTest, ClearListAsksTwiceThenEmptiesTheEntry) {
  const int id = StoreEntry(QStringLiteral("广东-深圳"), 3, QStringLiteral("张"));
  his->LoadHis(KindNumber());
  screen->btnclearClick();
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0].text, QStringLiteral("还没有记录！"));

  ClickHis(id);
  // Refused at the first question, then at the second. Either way the three records must still be
  // in the database and in the list.
  for (const std::deque<int>& refuse : {std::deque<int>{IDCANCEL}, std::deque<int>{IDOK, IDCANCEL}}) {
    answers = refuse;
    screen->btnclearClick();
    EXPECT_EQ(DbIDs(id).size(), 3u);
    EXPECT_EQ(screen->model->rowCount(), 3);
  }
  // Drops the boxes of the refused tries, so that only the two questions of the menu action are
  // counted.
  boxes.clear();
  screen->N2->trigger();  // the menu entry does the same
  const auto q = Questions();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].text, QStringLiteral("确定要清空所有列表记录吗？"));
  EXPECT_EQ(q[1].text, QStringLiteral("清空后将无法再次导出数据，确定继续吗？"));
  EXPECT_TRUE(DbIDs(id).empty());
  EXPECT_EQ(screen->model->rowCount(), 0);
  EXPECT_EQ(HisCaptions(), QStringList{QStringLiteral("广东-深圳 (0条)")});
  EXPECT_EQ(screen->iMaxID, 3);  // the running number goes on
}

// Deletes first an entry that is not shown and then the shown one; only the second may empty the
// list.
TEST_P(ScreenTest, DeleteHistoryEntryRemovesItAndItsRecords) {
  const int shown = StoreEntry(QStringLiteral("广东-深圳"), 3, QStringLiteral("深"));
  const int other = StoreEntry(QStringLiteral("广东-珠海"), 2, QStringLiteral("珠"));
  his->LoadHis(KindNumber());
  screen->N3Click();  // nothing selected
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0].text, QStringLiteral("还没有选中记录！"));

  ClickHis(shown);
  // Another entry than the shown one: the list stays.
  screen->listhis->setCurrentItem(HisRow(other));
  answers = {IDCANCEL};
  screen->N3Click();
  EXPECT_EQ(DbIDs(other).size(), 2u);
  // The Cancel has been used up, so this time the question is confirmed.
  screen->N3Click();
  EXPECT_EQ(Questions().back().text, QStringLiteral("删除历史记录会同时删除已采集的数据,确定要删除选中的历史记录吗？"));
  EXPECT_TRUE(DbIDs(other).empty());
  EXPECT_EQ(DbInt("select count(*) from tbl_his where ID=" + QByteArray::number(other)), 0);
  EXPECT_EQ(HisCaptions(), QStringList{QStringLiteral("广东-深圳 (3条)")});
  EXPECT_EQ(screen->model->rowCount(), 3);

  // The shown entry: the list empties.
  screen->listhis->setCurrentItem(HisRow(shown));
  screen->N3Click();
  EXPECT_TRUE(HisCaptions().isEmpty());
  EXPECT_EQ(screen->model->rowCount(), 0);
  // With no entry shown the count line is blank, whereas a cleared entry still reads 已获取0条记录.
  EXPECT_TRUE(screen->lblcount->text().isEmpty());
  // Both entries are gone by now, so no record at all may be left in the table.
  EXPECT_EQ(DbInt("select count(*) from " + RecordTable()), 0);
}

// The entry being collected may be deleted, but an extra question comes first, and confirming it
// ends the whole walk.
TEST_P(ScreenTest, DeletingTheRunningTasksEntryAsksFirstAndStopsTheTask) {
  recordsFor[QStringLiteral("http://sz.example/")] = Records(QStringLiteral("深"), 1);
  untilStopped = true;
  StartAllCities();  // all cities: the walk must not go on to 珠海
  // Waits until a record is stored, so that the delete has something to remove besides the entry.
  ASSERT_TRUE(QTest::qWaitFor([this] { return screen->RecordRows() == 1; }));
  const int running = screen->CurAreaid();
  screen->listhis->setCurrentItem(HisRow(running));

  answers = {IDCANCEL};
  screen->N3Click();
  // Cancel at the first question ends the matter; the usual delete question must not follow.
  ASSERT_EQ(Questions().size(), 1u);
  EXPECT_EQ(Questions()[0].text, QStringLiteral("该记录正在采集中,删除将停止采集任务,确定要删除吗？"));
  QTest::qWait(30);
  EXPECT_NE(tc->objGet, nullptr);

  screen->N3Click();
  // Three in total: the one cancelled before, then both questions of this confirmed delete.
  ASSERT_EQ(Questions().size(), 3u);
  EXPECT_EQ(Questions()[2].text, QStringLiteral("删除历史记录会同时删除已采集的数据,确定要删除选中的历史记录吗？"));
  // The remaining checks wait for the end of the task, so they would also catch an entry or record
  // put back while it was stopping.
  ASSERT_TRUE(Idle());
  EXPECT_EQ(started, std::vector<QString>{QStringLiteral("http://sz.example/")});
  EXPECT_TRUE(HisCaptions().isEmpty());
  EXPECT_EQ(DbInt("select count(*) from tbl_his"), 0);
  EXPECT_EQ(DbInt("select count(*) from " + RecordTable()), 0);
  EXPECT_EQ(screen->model->rowCount(), 0);
}

// Loads an entry of 100,000 records in one go and then a small one, to see that the list takes the
// size and lets go of it again.
TEST_P(ScreenTest, EntryOfOneHundredThousandRecordsReloads) {
  // Created without records; StoreBulk fills it next.
  const int id = StoreEntry(QStringLiteral("广东-深圳"), 0, QString());
  const int small = StoreEntry(QStringLiteral("广东-珠海"), 1, QStringLiteral("珠"));
  ASSERT_EQ(StoreBulk(id, 100000), SQLITE_OK);
  his->LoadHis(KindNumber());
  EXPECT_EQ(HisCaptions(), (QStringList{"广东-深圳 (100000条)", "广东-珠海 (1条)"}));
  ClickHis(id);
  ASSERT_EQ(screen->model->rowCount(), 100000);
  EXPECT_EQ(screen->model->Cell(0, 1), QStringLiteral("u1"));
  // Row indexes start at 0 and the running number at 1, so index 99999 holds number 100000.
  EXPECT_EQ(screen->model->Cell(99999, 0), QStringLiteral("100000"));
  EXPECT_EQ(screen->model->Cell(99999, static_cast<int>(screen->model->Fields().size())), QStringLiteral("z100000"));
  EXPECT_EQ(screen->lblcount->text(), QStringLiteral("已获取100000条记录"));
  // Makes the view lay out its last rows, which reading cells from the model alone would not do.
  screen->listcar->scrollToBottom();
  QCoreApplication::processEvents();

  ClickHis(small);
  EXPECT_EQ(Column(1), QStringList{QStringLiteral("珠0")});
}

// Breaks the database step by step and checks that each failure gives one notice and leaves the
// screen usable.
TEST_P(ScreenTest, DatabaseErrorsAreReportedAndTheScreenGoesOn) {
  const int a = StoreEntry(QStringLiteral("广东-深圳"), 2, QStringLiteral("深"));
  const int b = StoreEntry(QStringLiteral("广东-珠海"), 2, QStringLiteral("珠"));
  his->LoadHis(KindNumber());
  ClickHis(a);
  ASSERT_EQ(screen->model->rowCount(), 2);
  // Dropped while the two rows of 深圳 are on show, so the list is still full when the next query
  // fails.
  ASSERT_EQ(DbExec("drop table " + RecordTable()), SQLITE_OK);

  ClickHis(b);  // the reload fails
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0].kind, 3);
  EXPECT_EQ(Notices()[0].caption, kTip);
  // The notice passes on the database's own message, which names the table it could not find.
  EXPECT_TRUE(Notices()[0].text.contains(QString::fromLatin1(RecordTable()))) << Notices()[0].text.toStdString();
  // The list is emptied; otherwise the rows of 深圳 would stand there as if they belonged to 珠海.
  EXPECT_EQ(screen->model->rowCount(), 0);

  // A delete that the database refuses says so and keeps the entry.
  screen->listhis->setCurrentItem(HisRow(a));
  screen->N3Click();
  ASSERT_EQ(Notices().size(), 2u);
  EXPECT_EQ(Notices()[1].kind, 3);
  EXPECT_TRUE(Notices()[1].text.startsWith(QStringLiteral("删除失败："))) << Notices()[1].text.toStdString();
  // Both entries are still listed, since a refused delete must not take the row out of the history
  // list.
  EXPECT_EQ(screen->listhis->topLevelItemCount(), 2);

  // A start whose reload fails stays idle and starts no task; so does one whose entry
  // cannot even be looked up.
  const struct {
    const char* city;
    QByteArray breakFirst;
  } starts[] = {{"深圳", {}}, {"珠海", "drop table tbl_his"}};
  ChooseProvince(QStringLiteral("广东"));
  for (const auto& s : starts) {
    SCOPED_TRACE(s.city);
    if (!s.breakFirst.isEmpty()) {
      ASSERT_EQ(DbExec(s.breakFirst), SQLITE_OK);
    }
    // Notices pile up over the whole test, so each start is measured against the number before it.
    const std::size_t before = Notices().size();
    ChooseCity(QString::fromUtf8(s.city));
    screen->btnstartClick();
    ASSERT_EQ(Notices().size(), before + 1);
    EXPECT_EQ(Notices().back().kind, 3);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(TRecordScreen::Tag(screen->btnstart), 0);
    EXPECT_TRUE(screen->btnstart->isEnabled());
  }
}

// The engine runs one task at a time. A start it refuses must leave the button, the choosers and
// the progress text as if nothing had been clicked.
TEST_P(ScreenTest, StartWhileAnotherTaskRunsLeavesTheControlsIdle) {
  // Another task (a city list of the other site) holds the engine.
  tc->SetCollector(OtherKind(), [](std::unique_ptr<TCJPara> p) {
    // Has no records to deliver and keeps the engine busy until TaskStop is called at the end of
    // the test.
    return new TScreenTestCollector(std::move(p), std::vector<TScreenRecord>{}, nullptr, true);
  });
  auto other = std::make_unique<TCJPara>();
  other->gettype = OtherKind();
  ASSERT_TRUE(tc->StartGet(other));

  ChooseProvince(QStringLiteral("广东"));
  ChooseCity(QStringLiteral("深圳"));
  const QString progress = screen->lblpc->text();
  screen->btnstartClick();
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0].text, QStringLiteral("当前有任务正在进行..."));
  // The entry is made before the engine refuses the task, so it stays in the history with no
  // records.
  EXPECT_EQ(HisCaptions(), QStringList{QStringLiteral("广东-深圳 (0条)")});
  EXPECT_EQ(screen->lblpc->text(), progress) << "nothing is being collected";
  EXPECT_EQ(TRecordScreen::Tag(screen->btnstart), 0);
  EXPECT_TRUE(screen->cbopro->isEnabled());
  // The other task is stopped and its end awaited, so that it is not still running when the test
  // is taken down.
  tc->TaskStop();
  ASSERT_TRUE(QTest::qWaitFor([this] { return tc->objGet == nullptr; }));
}

// Takes the export through an empty list, a cancelled format question and a complete run to a text
// file.
TEST_P(ScreenTest, ExportWritesTheShownListUnderTheEntrysName) {
  screen->btnexportClick();
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0].text, QStringLiteral("还没有记录！"));

  const int id = StoreEntry(QStringLiteral("广东-深圳"), 2, QStringLiteral("张"));
  his->LoadHis(KindNumber());
  ClickHis(id);

  // Cancel in the format question: nothing written, the button comes back.
  bool disabledMeanwhile = false;
  // Set up before the click, because btnexportClick does not return while the format dialog is
  // open. The lambda acts from inside that wait.
  WhenModal<Tfmformat>([this, &disabledMeanwhile](Tfmformat* dlg) {
    // Can be seen only while the dialog is up; by the time the click returns, the button is
    // enabled again.
    disabledMeanwhile = !screen->btnexport->isEnabled();
    dlg->reject();
  });
  screen->btnexportClick();
  EXPECT_TRUE(disabledMeanwhile);
  EXPECT_TRUE(screen->btnexport->isEnabled());

  QString offered;
  const QStringList lines = ExportAsText(QStringLiteral("广东-深圳.txt"), &offered);
  EXPECT_TRUE(offered.endsWith(QStringLiteral("广东-深圳.txt"))) << offered.toStdString();
  // One line of captions and two records.
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], DesignOf(kind).captions.join(QLatin1Char(',')) + kLeadCaptions);
  // The second record carries running number 2 and the name 张1, since the names count from 0.
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("2,张1,")));
  EXPECT_TRUE(lines[2].endsWith(kNewLeadCells)) << lines[2].toStdString();
  // The notice says how many rows went where, without holding the window.
  ASSERT_NE(screen->exportNotice, nullptr);
  EXPECT_EQ(screen->exportNotice->text(), QStringLiteral("导出完成：2 条 → ") +
                                              QDir::toNativeSeparators(dir.filePath(QStringLiteral("广东-深圳.txt"))));
  // A modal notice would block the window until it was closed.
  EXPECT_FALSE(screen->exportNotice->isModal());
  EXPECT_TRUE(screen->btnexport->isEnabled());
}

}  // namespace

namespace {

// ---- what the user sees: progress, states, counts

// Where the chooser offers no city it says why, and a start only gives the notice.
TEST_P(ScreenTest, AProvinceWithoutListedCitiesSaysSoAndStartGivesTheNotice) {
  // The second case empties the kind's city table and does not fill it again, so it has to stay
  // last.
  struct Case {
    const char* name;
    const char* province;
    bool emptyTable;  // the site's city list never ran
    QString why;
  };
  const Case cases[] = {
      {"none listed", "西藏", false, QStringLiteral("该省份在网站上没有城市")},
      {"no city list", "广东", true, QStringLiteral("--未获取城市列表--")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.emptyTable) tc->Cities(kind).Clear();
    // Each case expects exactly one notice, so those of the case before must go.
    boxes.clear();
    ChooseProvince(QString::fromUtf8(c.province));
    ASSERT_EQ(screen->cbocity->count(), 1);
    EXPECT_EQ(screen->cbocity->itemText(0), c.why);
    screen->btnstartClick();
    ASSERT_EQ(Notices().size(), 1u);
    EXPECT_EQ(Notices()[0].text, QStringLiteral("必须选择一个市/区"));
    EXPECT_EQ(DbInt("select count(*) from tbl_his"), 0);
    EXPECT_TRUE(started.empty());
  }
}

// During an all-cities walk the strip shows the city (k of n) and the counts, and the bar
// the cities; the end says how it went: ran to its end, stopped, or the site was gone.
TEST_P(ScreenTest, AWalkShowsItsProgressAndEndsWithASummary) {
  GiveRecords(2, 2);
  // Holds 深圳 right after its start, so the counts in the strip are still zero and can be compared
  // exactly.
  hold = true;
  StartAllCities();
  ASSERT_TRUE(QTest::qWaitFor([this] { return started.size() == 1; }));
  EXPECT_EQ(Progress(*screen),
            QStringLiteral("第 1/2 个城市 [深圳]；入库 0 条，重复 0 条，已采集过 0 条，失败 0 条；每分钟 0 条"));
  EXPECT_TRUE(screen->pbcities->isVisible());
  EXPECT_EQ(screen->pbcities->maximum(), 2);
  // The bar counts finished cities: 0 while the first one runs, 2 at the end.
  EXPECT_EQ(screen->pbcities->value(), 0);
  hold = false;
  ASSERT_TRUE(Idle());
  EXPECT_EQ(screen->lblpc->text(), kDone);
  // Compared only up to the start of the elapsed time, which differs from run to run.
  EXPECT_TRUE(
      Progress(*screen).startsWith(QStringLiteral("采集已结束（全部完成）：入库 4 条，重复 0 条，已采集过 0 条，失败 0 "
                                                  "条；城市：已采集 2 个，无法连接 0 个；用时 0:")))
      << Progress(*screen).toStdString();
  EXPECT_EQ(screen->pbcities->value(), 2);

  // One city only: no bar.
  ChooseCity(QStringLiteral("珠海"));
  screen->btnstartClick();
  ASSERT_TRUE(Idle());
  EXPECT_FALSE(screen->pbcities->isVisible());
}

// Ends a walk in its first city, once by the user and once by losing the site, and checks the
// wording and the city counts of each summary.
TEST_P(ScreenTest, TheSummarySaysHowTheWalkEnded) {
  GiveRecords(1, 1);
  struct Case {
    const char* name;
    bool stop;
    bool gone;
    QString summary;
  };
  // The cases share one database, so their order matters: the stopped walk stores 深圳's record, and
  // the second walk meets the same record as a duplicate. That is why it reads 入库 0 and 重复 1.
  const Case cases[] = {
      {"stopped", true, false,
       QStringLiteral("采集已结束（已被用户停止）：入库 1 条，重复 0 条，已采集过 0 条，失败 0 条；城市：已采集 1 "
                      "个，无法连接 0 个，未采集 1 个；用时 ")},
      {"site gone", false, true,
       QStringLiteral("采集已结束（无法连接网站，已中断）：入库 0 条，重复 1 条，已采集过 0 条，失败 0 "
                      "条；城市：已采集 0 个，无法连接 1 个，未采集 1 个；用时 ")},
  };
  ChooseProvince(QStringLiteral("广东"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    started.clear();
    untilStopped = c.stop;
    siteGone = c.gone;
    screen->btnstartClick();
    if (c.stop) {
      // The summary expects one stored record, so the stop must wait until it is there.
      ASSERT_TRUE(QTest::qWaitFor([this] { return screen->RecordRows() >= 1 && started.size() == 1; }));
      answers = {IDOK};
      screen->btnstartClick();
    }
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(Progress(*screen).startsWith(c.summary)) << Progress(*screen).toStdString();
    // A reply left over would answer a question of the next case.
    answers.clear();
  }
}

// Listings whose page never came count as failed, during the walk and in the summary.
TEST_P(ScreenTest, LostListingsCountAsFailed) {
  // 深圳 delivers 2 records and loses 3 listings, 珠海 has no records and loses 2. That makes 2 stored
  // and 5 failed, and the walk ends as 未全部完成.
  recordsFor[QStringLiteral("http://sz.example/")] = Records(QStringLiteral("深"), 2);
  lostFor[QStringLiteral("http://sz.example/")] = 3;
  lostFor[QStringLiteral("http://zh.example/")] = 2;
  StartAllCities();
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(Progress(*screen).startsWith(
      QStringLiteral("采集已结束（未全部完成）：入库 2 条，重复 0 条，已采集过 0 条，失败 5 条；")))
      << Progress(*screen).toStdString();
  // The counts per city are kept in the order of the walk, 深圳 first.
  EXPECT_EQ(tc->CityCounts()[0].counts.lost, 3);
  EXPECT_EQ(tc->CityCounts()[1].counts.lost, 2);
}

// Sellers another entry already holds are counted and the entry named.
TEST_P(ScreenTest, DuplicatesNameTheEntryThatHoldsThem) {
  StoreEntry(QStringLiteral("广东-深圳"), 3, QStringLiteral("王"));
  std::vector<TScreenRecord> again;
  // Rebuilds the three stored sellers by name and number. The index is padded to four digits, so i
  // = 1 gives 13900000001.
  for (int i = 0; i < 3; ++i)
    again.push_back(Record(QStringLiteral("王%1").arg(i), QStringLiteral("1390000%1").arg(i, 4, 10, QChar('0'))));
  // The only seller not stored yet, hence 入库 1 beside 重复 3.
  again.push_back(Record(QStringLiteral("新"), QStringLiteral("13700000000")));
  recordsFor[QStringLiteral("http://zh.example/")] = again;
  StartAllCities();
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(Progress(*screen).contains(QStringLiteral("入库 1 条，重复 3 条")));
  EXPECT_TRUE(Progress(*screen).endsWith(QStringLiteral("；3 条已存在于 广东-深圳")))
      << Progress(*screen).toStdString();
}

// A seller another entry holds is listed under the search that met it, saying where it is
// stored, as it arrives and after the entry is opened again; taking the row off the list
// leaves the record where it is stored.
TEST_P(ScreenTest, ASellerHeldElsewhereIsListedWithWhereItIsStored) {
  const int shenzhen = StoreEntry(QStringLiteral("广东-深圳"), 2, QStringLiteral("王"));
  his->LoadHis(KindNumber());
  recordsFor[QStringLiteral("http://zh.example/")] = {
      Record(QStringLiteral("新"), QStringLiteral("13700000000")),
      Record(QStringLiteral("王1"), QStringLiteral("13900000001")),
  };
  Choose(QStringLiteral("广东"), QStringLiteral("珠海"));
  screen->btnstartClick();
  ASSERT_TRUE(Idle());
  // Joins each row's contact and area cell. For a record stored under this very entry the area is
  // empty, as in 新| below.
  const auto shown = [&] {
    QStringList out;
    for (int r = 0; r < screen->model->rowCount(); ++r)
      out << screen->model->Cell(r, 1) + QLatin1Char('|') + screen->model->Cell(r, screen->model->AreaColumn());
    return out;
  };
  // 新 is delivered first, yet 王1 is expected on top, both as the records arrive and after the
  // entry is opened again.
  const QStringList expected{QStringLiteral("王1|已存在于 广东-深圳"), QStringLiteral("新|")};
  // AreaColumn is -1 when the list has no such column, as for 深圳 further down; shown() reads cells
  // at this index, so it has to exist.
  ASSERT_GT(screen->model->AreaColumn(), 0);
  EXPECT_EQ(shown(), expected);
  // The line counts listed rows, so the seller stored under 深圳 is included.
  EXPECT_EQ(screen->lblcount->text(), QStringLiteral("已获取2条记录"));
  EXPECT_GE(screen->listcar->columnWidth(screen->model->AreaColumn()),
            screen->listcar->fontMetrics().horizontalAdvance(QStringLiteral("已存在于 广东-深圳")));
  EXPECT_TRUE(Progress(*screen).endsWith(QStringLiteral("；1 条已存在于 广东-深圳")))
      << Progress(*screen).toStdString();

  const int zhuhai = screen->CurAreaid();
  ClickHis(shenzhen);
  EXPECT_EQ(screen->model->AreaColumn(), -1);
  ClickHis(zhuhai);
  EXPECT_EQ(shown(), expected);
  // Row 0 is 王1, the one held by the other entry.
  screen->listcar->selectRow(0);
  screen->N1Click();  // delete selected: OK
  EXPECT_EQ(shown(), QStringList{QStringLiteral("新|")});
  EXPECT_EQ(DbIDs(shenzhen).size(), 2u) << "the record stays under its own entry";
}

// A walk of one city tells its time left from the start when the store knows how many
// sellers a city holds (its searches of single cities); before that, its pace.
TEST_P(ScreenTest, AWalkOfOneCityTellsItsTimeLeftFromTheCitiesStoredBefore) {
  recordsFor[QStringLiteral("http://zh.example/")] = Records(QStringLiteral("珠"), 3);
  recordsFor[QStringLiteral("http://sz.example/")] = Records(QStringLiteral("深"), 3);
  // The order matters. 珠海 runs with no single-city search stored and can give only its pace; its 3
  // records are then the estimate for 深圳: 3 × 500 ms = 1.5 s, shown as 0:02.
  const struct {
    const char* city;
    const char* says;
  } walks[] = {{"珠海", "；每分钟 "}, {"深圳", "；预计还需 0:02"}};  // 3 records of 珠海, 500 ms each
  for (const auto& walk : walks) {
    SCOPED_TRACE(walk.city);
    // Held so that the text is read at the very start, before a record of this city could feed the
    // estimate.
    hold = true;
    Choose(QStringLiteral("广东"), QString::fromUtf8(walk.city));
    screen->btnstartClick();
    ASSERT_EQ(TRecordScreen::Tag(screen->btnstart), 1);
    EXPECT_TRUE(Progress(*screen).contains(QString::fromUtf8(walk.says))) << Progress(*screen).toStdString();
    hold = false;
    ASSERT_TRUE(Idle());
  }
}

// "全部记录" shows where each record is stored, and the combo beside it one province's.
TEST_P(ScreenTest, EveryEntryCanBeNarrowedToOneProvince) {
  const int shenzhen = StoreEntry(QStringLiteral("广东-深圳"), 2, QStringLiteral("张"));
  StoreEntry(QStringLiteral("北京-北京"), 1, QStringLiteral("李"));
  his->LoadHis(KindNumber());
  ClickHis(shenzhen);
  // The province combo works only together with the check box, so it is disabled while a single
  // entry is shown.
  EXPECT_FALSE(screen->cboprovince->isEnabled());
  screen->chkall->setChecked(true);
  ASSERT_TRUE(screen->cboprovince->isEnabled());
  QStringList offered;
  for (int i = 0; i < screen->cboprovince->count(); ++i) offered << screen->cboprovince->itemText(i);
  EXPECT_EQ(offered, (QStringList{QStringLiteral("全部省份"), QStringLiteral("广东"), QStringLiteral("北京")}));
  const int area = screen->model->AreaColumn();
  ASSERT_GT(area, 0);
  EXPECT_EQ(screen->model->headerData(area, Qt::Horizontal).toString(), QStringLiteral("地区"));
  EXPECT_EQ(Column(area),
            (QStringList{QStringLiteral("广东-深圳"), QStringLiteral("广东-深圳"), QStringLiteral("北京-北京")}));
  screen->cboprovince->setCurrentIndex(screen->cboprovince->findText(QStringLiteral("北京")));
  EXPECT_EQ(Column(area), QStringList{QStringLiteral("北京-北京")});
  EXPECT_EQ(screen->lblcount->text(), QStringLiteral("已获取1条记录"));
  screen->edfind->setText(QStringLiteral("李"));
  // The total is that of the narrowed list, 1 for 北京, and not the 3 records stored in all.
  EXPECT_EQ(screen->lblcount->text(), QStringLiteral("找到 1 条 / 共 1 条"));
  screen->edfind->clear();
  screen->chkall->setChecked(false);
  EXPECT_FALSE(screen->cboprovince->isEnabled());
  // Unticking brings back the entry chosen before, 深圳 with its 2 records, and the area column goes
  // away.
  EXPECT_EQ(screen->RecordRows(), 2);
  EXPECT_EQ(screen->model->AreaColumn(), -1);
}

// While a text is sought, the count line says how many rows hold it among how many.
TEST_P(ScreenTest, TheCountLineSaysHowManyTheFindFoundAmongAll) {
  const int id = StoreEntry(QStringLiteral("广东-深圳"), 0, QStringLiteral("王"));
  StoreBulk(id, 1200);
  his->LoadHis(KindNumber());
  ClickHis(id);
  EXPECT_EQ(screen->lblcount->text(), QStringLiteral("已获取1200条记录"));
  // The bulk names run from u1 to u1200. u119 is found in u119 itself and in u1190 to u1199, so 1
  // + 10 = 11 rows. The total has a thousands separator here but none in the plain count line.
  const struct {
    const char* text;
    const char* count;
  } cases[] = {
      {"u1199", "找到 1 条 / 共 1,200 条"},
      {"u119", "找到 11 条 / 共 1,200 条"},
      {"无此", "找到 0 条 / 共 1,200 条"},
      {"", "已获取1200条记录"},
  };
  for (const auto& c : cases) {
    screen->edfind->setText(QString::fromUtf8(c.text));
    EXPECT_EQ(screen->lblcount->text(), QString::fromUtf8(c.count)) << c.text;
  }
}

// A stop question still open when the walk ends by itself closes; nothing is stopped.
// (The question holds the collection, so only a collector already past its last stop
// check can end meanwhile: one finishing its last page.)
TEST_P(ScreenTest, AnOpenStopQuestionClosesWhenTheWalkEndsByItself) {
  SetMessageBoxHandler(oldBox);  // real boxes
  InstallWidgetMessageBoxes();
  // Keeps the collector from finishing until the timer below has seen the question.
  holdEnd = true;
  ChooseProvince(QStringLiteral("广东"));
  ChooseCity(QStringLiteral("珠海"));
  screen->btnstartClick();
  ASSERT_NE(tc->objGet, nullptr);
  bool asked = false;
  // The open question blocks btnstartClick in its own event loop. A timer still fires in there, so
  // it can look for the box and act on it.
  QTimer watch;
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && !asked) {
        // Records whether the box found is the stop question. Nothing here clicks it, so the click
        // can return only if the screen closes the box itself.
        asked = box->text() == QStringLiteral("确定要停止任务吗？");
        holdEnd = false;  // the walk ends by itself while the question is open
      }
  });
  watch.start();
  screen->btnstartClick();  // returns once the question has closed
  watch.stop();
  EXPECT_TRUE(asked);
  ASSERT_TRUE(Idle());
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(qobject_cast<QMessageBox*>(w) && w->isVisible()) << "a box is still open";
  EXPECT_EQ(screen->btnstart->text(), QStringLiteral("开  始"));
  EXPECT_TRUE(screen->btnstart->isEnabled());
  // 全部完成, and not 已被用户停止, shows that closing the question was not taken for an OK.
  EXPECT_TRUE(Progress(*screen).startsWith(QStringLiteral("采集已结束（全部完成）")))
      << Progress(*screen).toStdString();
}

// The record count follows the shown list.
TEST_P(ScreenTest, TheRecordCountFollowsTheShownList) {
  const int full = StoreEntry(QStringLiteral("广东-深圳"), 3, QStringLiteral("张"));
  const int empty = StoreEntry(QStringLiteral("广东-珠海"), 0, QStringLiteral("李"));
  his->LoadHis(KindNumber());
  ClickHis(full);
  EXPECT_EQ(screen->lblcount->text(), QStringLiteral("已获取3条记录"));
  screen->listcar->selectRow(0);
  screen->N1Click();  // delete selected
  EXPECT_EQ(screen->lblcount->text(), QStringLiteral("已获取2条记录"));
  screen->btnclearClick();  // both questions: OK
  EXPECT_EQ(screen->RecordRows(), 0);
  // Cleared but still shown, so the line reads 0 rather than going blank.
  EXPECT_EQ(screen->lblcount->text(), QStringLiteral("已获取0条记录"));
  ClickHis(full);
  ClickHis(empty);
  EXPECT_EQ(screen->lblcount->text(), QStringLiteral("已获取0条记录"));
}

// A right-click highlights an entry only while its menu is open; afterwards the shown
// entry is the highlighted one again.
TEST_P(ScreenTest, ARightClickLeavesTheShownEntryHighlighted) {
  const int shown = StoreEntry(QStringLiteral("广东-深圳"), 2, QStringLiteral("张"));
  const int other = StoreEntry(QStringLiteral("广东-珠海"), 1, QStringLiteral("李"));
  his->LoadHis(KindNumber());
  ClickHis(shown);
  ASSERT_TRUE(HisRow(shown)->isSelected());
  // In viewport coordinates, which both the mouse events and the context menu signal of an item
  // view use.
  const QPoint at = screen->listhis->visualItemRect(HisRow(other)).center();
  struct Case {
    const char* name;
    // What happens while the menu is open; afterwards the highlight must be back on the shown
    // entry.
    std::function<void()> inMenu;
  };
  const Case cases[] = {
      {"menu dismissed", [this] { screen->poptask->hide(); }},
      {"delete cancelled",
       [this] {
         // Cancel for the delete question, so that the right-clicked entry is still there to be
         // checked.
         answers = {IDCANCEL};
         screen->poptask->hide();
         screen->N3->trigger();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTest::mousePress(screen->listhis->viewport(), Qt::RightButton, {}, at);
    QTest::mouseRelease(screen->listhis->viewport(), Qt::RightButton, {}, at);
    // Emitted by hand, so the test doesn't depend on the synthetic mouse events to bring up the
    // menu.
    emit screen->listhis->customContextMenuRequested(at);
    ASSERT_TRUE(QTest::qWaitFor([this] { return screen->poptask->isVisible(); }, 2000));
    c.inMenu();
    // Waits rather than checks at once, as the highlight may return only after the menu has
    // closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return HisRow(shown)->isSelected() && !HisRow(other)->isSelected(); }, 2000));
    EXPECT_EQ(screen->SelAreaid, shown);
    EXPECT_EQ(Column(1), (QStringList{"张0", "张1"}));
  }
}

// Choosing a history entry shows its province and city in the choosers.
TEST_P(ScreenTest, ChoosingAHistoryEntrySelectsItsProvinceAndCity) {
  const int city = StoreEntry(QStringLiteral("广东-珠海"), 1, QStringLiteral("李"));
  const int all = StoreEntry(QStringLiteral("广东-全部"), 1, QStringLiteral("王"));
  his->LoadHis(KindNumber());
  // Fills the province chooser first; without its items there would be nothing for the history
  // click to select.
  screen->RefAddr();
  ClickHis(city);
  EXPECT_EQ(screen->cbopro->currentText(), QStringLiteral("广东"));
  EXPECT_EQ(screen->cbocity->currentText(), QStringLiteral("珠海"));
  ClickHis(all);
  EXPECT_EQ(screen->cbopro->currentText(), QStringLiteral("广东"));
  // An entry for a whole province has no city of its own, so it maps to the first item, 全部城市.
  EXPECT_EQ(screen->cbocity->currentIndex(), 0);
  EXPECT_EQ(screen->cbocity->currentText(), QStringLiteral("--全部城市--"));
}

// New rows scroll into view unless the user has scrolled up to read; the columns fill a
// wide window.
TEST_P(ScreenTest, TheListFollowsNewRowsUnlessScrolledUpAndFillsTheWidth) {
  // Low enough that 60 rows don't fit and the list has to scroll.
  screen->resize(900, 400);
  recordsFor[QStringLiteral("http://zh.example/")] = Records(QStringLiteral("珠"), 60);
  ChooseProvince(QStringLiteral("广东"));
  ChooseCity(QStringLiteral("珠海"));
  screen->btnstartClick();
  ASSERT_TRUE(Idle());
  QCoreApplication::processEvents();
  const QScrollBar* bar = screen->listcar->verticalScrollBar();
  // Without a scroll range both value and maximum would be 0 and the next check would prove
  // nothing.
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  screen->listcar->scrollToTop();
  // Twenty sellers not stored yet for the same city, so the entry grows from 60 to 80 rows.
  recordsFor[QStringLiteral("http://zh.example/")] = Records(QStringLiteral("海"), 20);
  screen->btnstartClick();  // the same entry: its rows stay, new ones follow
  ASSERT_TRUE(Idle());
  QCoreApplication::processEvents();
  EXPECT_EQ(screen->RecordRows(), 80);
  EXPECT_EQ(bar->value(), 0) << "scrolled up: the list stays where the user reads";

  screen->resize(1600, 400);
  QCoreApplication::processEvents();
  int sum = 0;
  for (int c = 0; c < screen->model->columnCount(); ++c) sum += screen->listcar->columnWidth(c);
  // The designed columns add up to 770 pixels for houses and 750 for cars. In a window 1600 wide
  // the lead columns and the stretching have to make up the rest.
  EXPECT_GE(sum, screen->listcar->viewport()->width());
}

// ---- records of an earlier run, pause, delete, export

TEST_P(ScreenTest, StoredRecordsReloadWhenTheirEntryIsChosen) {
  const std::vector<TScreenRecord> a = Records(QStringLiteral("甲"), 3);
  const std::vector<TScreenRecord> b = Records(QStringLiteral("乙"), 1);
  const int ida = StoreEntry(QStringLiteral("广东-深圳"), a);
  const int idb = StoreEntry(QStringLiteral("广东-珠海"), b);
  his->LoadHis(SiteKindNumber(OtherKind()));  // the other site's history is not this screen's
  EXPECT_TRUE(HisCaptions().isEmpty());
  his->LoadHis(KindNumber());
  EXPECT_EQ(HisCaptions(), (QStringList{"广东-深圳 (3条)", "广东-珠海 (1条)"}));

  ClickHis(ida);
  EXPECT_EQ(screen->SelAreaid, ida);
  EXPECT_EQ(Rows(), RowsOf(a));
  EXPECT_EQ(ShownIDs(), DbIDs(ida));
  EXPECT_EQ(screen->lblcount->text(), QStringLiteral("已获取3条记录"));

  // Back and forth between entries must swap the rows and the count line together.
  ClickHis(idb);
  EXPECT_EQ(Rows(), RowsOf(b));
  EXPECT_EQ(screen->lblcount->text(), QStringLiteral("已获取1条记录"));
}

// The pause button holds the task where it is and says so after the progress text;
// continue resumes it.
TEST_P(ScreenTest, PauseHoldsTheTaskAndContinueResumesIt) {
  recordsFor[QStringLiteral("http://zh.example/")] = Records(QStringLiteral("珠"), 3);
  hold = true;
  Choose(QStringLiteral("广东"), QStringLiteral("珠海"));
  screen->btnstartClick();
  ASSERT_NE(tc->objGet, nullptr);
  const QString running = QStringLiteral("正在采集 [珠海] 地区数据...");
  EXPECT_EQ(screen->lblpc->text(), running);

  // What each click must lead to. Tag 1 goes with the caption for continuing, and the odd number
  // of clicks leaves the task paused for the check after the loop.
  const struct {
    const char* caption;
    int tag;
    bool paused;
  } steps[] = {{"继  续", 1, true}, {"暂  停", 0, false}, {"继  续", 1, true}};
  for (const auto& s : steps) {
    screen->btnstopClick();
    EXPECT_EQ(screen->btnstop->text(), QString::fromUtf8(s.caption));
    EXPECT_EQ(TRecordScreen::Tag(screen->btnstop), s.tag);
    EXPECT_EQ(tc->objGet->Paused(), s.paused);
    EXPECT_EQ(screen->lblpc->text(), s.paused ? running + QStringLiteral("（已暂停）") : running);
    EXPECT_EQ(Progress(*screen).endsWith(QStringLiteral("（已暂停）")), s.paused) << Progress(*screen).toStdString();
    // Checked besides the ending, so that after continuing no pause mark is left anywhere in the
    // strip.
    EXPECT_EQ(Progress(*screen).contains(QStringLiteral("已暂停")), s.paused) << Progress(*screen).toStdString();
  }
  EXPECT_EQ(screen->btnstart->text(), QStringLiteral("停  止"));

  hold = false;  // the collector would go on, but the pause holds it
  // Time enough for a collector that ignored the pause to deliver; no row may appear.
  QTest::qWait(100);
  EXPECT_EQ(screen->RecordRows(), 0);
  EXPECT_NE(tc->objGet, nullptr);

  screen->btnstopClick();  // continue: the task resumes where it halted
  EXPECT_EQ(screen->btnstop->text(), QStringLiteral("暂  停"));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(screen->RecordRows(), 3);
  EXPECT_EQ(HisCaptions(), QStringList{QStringLiteral("广东-珠海 (3条)")});
}

// A stop while paused still ends the task, and the end is not "paused".
TEST_P(ScreenTest, StopWhilePausedEndsTheTaskAndResetsThePauseButton) {
  // The collector would run on until stopped, so the end seen below can come only from the stop.
  untilStopped = true;
  Choose(QStringLiteral("广东"), QStringLiteral("深圳"));
  screen->btnstartClick();
  ASSERT_NE(tc->objGet, nullptr);
  screen->btnstopClick();
  ASSERT_TRUE(tc->objGet->Paused());

  screen->btnstartClick();
  ASSERT_EQ(Questions().size(), 1u);
  EXPECT_EQ(Questions()[0].text, QStringLiteral("确定要停止任务吗？"));
  EXPECT_EQ(screen->btnstart->text(), QStringLiteral("正在停止"));
  EXPECT_FALSE(screen->btnstart->isEnabled());
  ASSERT_TRUE(Idle());
  EXPECT_EQ(screen->btnstart->text(), QStringLiteral("开  始"));
  EXPECT_TRUE(screen->btnstart->isEnabled());
  EXPECT_FALSE(screen->btnstop->isVisible());
  // Caption and tag are reset, so the next run doesn't begin with the button offering to continue.
  EXPECT_EQ(screen->btnstop->text(), QStringLiteral("暂  停"));
  EXPECT_EQ(TRecordScreen::Tag(screen->btnstop), 0);
  EXPECT_EQ(screen->lblpc->text(), kDone);
  EXPECT_TRUE(Progress(*screen).startsWith(QStringLiteral("采集已结束（已被用户停止）")))
      << Progress(*screen).toStdString();
  EXPECT_TRUE(screen->cbopro->isEnabled());
}

// Runs the three ways of removing records one after another, all confirmed, and compares the full
// list of questions at the end.
TEST_P(ScreenTest, DeletesAndClearsWorkOnTheEntrysRecords) {
  const int id = StoreEntry(QStringLiteral("广东-深圳"), 4, QStringLiteral("张"));
  const int other = StoreEntry(QStringLiteral("广东-珠海"), 2, QStringLiteral("李"));
  his->LoadHis(KindNumber());
  ClickHis(id);
  const std::vector<int> ids = ShownIDs();
  ASSERT_EQ(ids.size(), 4u);

  // Delete selected: rows 1 and 3.
  auto* sel = screen->listcar->selectionModel();
  // Selected from the bottom up, so the result must not depend on the order of selection.
  for (const int r : {3, 1})
    sel->select(screen->model->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  screen->N1Click();
  EXPECT_EQ(DbIDs(id), (std::vector<int>{ids[0], ids[2]}));
  EXPECT_EQ(ShownIDs(), DbIDs(id));
  EXPECT_EQ(HisCaptions(), (QStringList{"广东-深圳 (2条)", "广东-珠海 (2条)"}));

  // Clear the list: asked twice, the entry stays with no records.
  screen->btnclearClick();
  EXPECT_TRUE(DbIDs(id).empty());
  EXPECT_EQ(screen->model->rowCount(), 0);
  EXPECT_EQ(HisCaptions(), (QStringList{"广东-深圳 (0条)", "广东-珠海 (2条)"}));
  // Clearing empties an entry but must not delete it from the history table.
  EXPECT_EQ(DbInt("select count(*) from tbl_his where ID=" + QByteArray::number(id)), 1);

  // Delete a history entry: the entry and its records go.
  screen->listhis->setCurrentItem(HisRow(other));
  screen->N3Click();
  EXPECT_EQ(HisCaptions(), QStringList{QStringLiteral("广东-深圳 (0条)")});
  EXPECT_TRUE(DbIDs(other).empty());
  EXPECT_EQ(DbInt("select count(*) from tbl_his where ID=" + QByteArray::number(other)), 0);

  // Boxes are not cleared during this test, so this covers every step: one question for the rows,
  // two for the clear and one for the history entry.
  QStringList asked;
  for (const Box& b : Questions()) asked << b.text;
  EXPECT_EQ(asked, (QStringList{"确定要删除选中的记录吗？", "确定要清空所有列表记录吗？",
                                "清空后将无法再次导出数据，确定继续吗？",
                                "删除历史记录会同时删除已采集的数据,确定要删除选中的历史记录吗？"}));
  EXPECT_TRUE(Notices().empty());
}

// The export usually takes its file name from the history row. With no such row it has to build
// the same name from the chosen province and city.
TEST_P(ScreenTest, ExportBeforeAnyEntryIsShownInTheHistoryNamesTheFileAfterTheChoosers) {
  // The entry comes from an earlier run and the window never loaded the history, so the
  // history list has no row for it when the collection reuses it.
  const int id = StoreEntry(QStringLiteral("广东-深圳"), {});
  const std::vector<TScreenRecord> records = Records(QStringLiteral("张"), 2);
  recordsFor[QStringLiteral("http://sz.example/")] = records;
  Choose(QStringLiteral("广东"), QStringLiteral("深圳"));
  screen->btnstartClick();
  ASSERT_TRUE(Idle());
  // The stored entry was found and reused, although the history list doesn't show it.
  EXPECT_EQ(screen->CurAreaid(), id);
  EXPECT_TRUE(HisCaptions().isEmpty());
  ASSERT_EQ(screen->model->rowCount(), 2);

  QString offered;
  const QStringList lines = ExportAsText(QStringLiteral("广东-深圳.txt"), &offered);
  EXPECT_TRUE(offered.endsWith(QStringLiteral("广东-深圳.txt"))) << offered.toStdString();
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], DesignOf(kind).captions.join(QLatin1Char(',')) + kLeadCaptions);
  // Each line is the row as the list shows it (a car's first registration not either).
  EXPECT_EQ(lines[1], RowOf(1, records[0]).join(QLatin1Char(',')) + kNewLeadCells);
  // RowOf takes the running number, which starts at 1, so the second record goes with 2.
  EXPECT_EQ(lines[2], RowOf(2, records[1]).join(QLatin1Char(',')) + kNewLeadCells);
}

// Runs each test above once per kind, with the kind in its name. A test that expects different
// values for the two has to look at kind, as BuiltAsDesigned does through DesignOf.
INSTANTIATE_TEST_SUITE_P(BothKinds, ScreenTest, ::testing::Values(TSiteKind::House, TSiteKind::Car), SiteKindName);

}  // namespace

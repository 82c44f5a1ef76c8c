#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QSplitter>
#include <QStringDecoder>
#include <QTableView>
#include <QTimer>

#include <functional>

#include "export/frmformat.h"
#include "screens/CarScreenFixture.h"

namespace {

// Runs act on the first modal dialog of type T that opens (the test's stand-in for the user).
template <typename T>
void WhenModal(std::function<void(T*)> act) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(10);
  auto ticks = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, act, ticks] {
    if (++*ticks > 1000) {  // never opened: give up rather than act in a later test
      timer->stop();
      timer->deleteLater();
      return;
    }
    if (auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(dlg);
    }
  });
  timer->start();
}

// A record's row as the list shows it: no first registration (StartDate) anywhere.
QStringList RowOf(int number, const TCarInfo& c) {
  return {QString::number(number), c.UName, c.Tel, c.CarName, c.price, c.safedate, c.checkdate, c.licheng, c.pailang};
}

TEST_F(CarScreenTest, BuiltAsDesigned) {
  EXPECT_EQ(screen->size(), QSize(943, 551));
  EXPECT_EQ(screen->SelAreaid, -1);
  EXPECT_EQ(screen->cbopro->count(), 0);  // empty until the used-car city list
  EXPECT_EQ(screen->btnstart->text(), QStringLiteral("开  始"));
  EXPECT_EQ(screen->btnstop->text(), QStringLiteral("暂  停"));
  EXPECT_FALSE(screen->btnstop->isVisible());
  EXPECT_EQ(screen->lblcount->text(), QStringLiteral("还没开始采集"));
  EXPECT_EQ(screen->listhis->headerItem()->text(0), QStringLiteral("搜索历史"));
  EXPECT_EQ(screen->Panel1->height(), 49);
  EXPECT_EQ(screen->Splitter1->sizes().first(), 153);

  const std::pair<QWidget*, QPoint> places[] = {
      {screen->Label1, {16, 8}},     {screen->cbopro, {51, 4}},     {screen->Label2, {208, 8}},
      {screen->cbocity, {254, 4}},   {screen->btnstart, {408, 3}},  {screen->btnstop, {479, 3}},
      {screen->btnclear, {777, 3}},  {screen->btnexport, {857, 3}}, {screen->lblcount, {16, 32}},
      {screen->lblpc, {208, 32}},
  };
  for (const auto& [widget, at] : places) EXPECT_EQ(widget->pos(), at) << widget->metaObject()->className();
  EXPECT_EQ(screen->btnstart->size(), QSize(65, 25));
  EXPECT_EQ(screen->btnclear->size(), QSize(75, 25));
  EXPECT_EQ(screen->btnexport->size(), QSize(76, 25));
  EXPECT_EQ(screen->lblpc->width(), 274);

  const QStringList captions{"序号", "联系人", "电话", "车型", "价格(万)", "保险到期", "年检到期", "里程", "排量"};
  const int widths[] = {50, 70, 80, 200, 60, 80, 80, 80, 50};
  ASSERT_EQ(screen->model->columnCount(), captions.size());
  for (int c = 0; c < captions.size(); ++c) {
    EXPECT_EQ(screen->model->headerData(c, Qt::Horizontal).toString(), captions[c]);
    if (c == 2) {
      EXPECT_GE(screen->listcar->columnWidth(c), widths[c]);
      EXPECT_GE(screen->listcar->columnWidth(c),
                screen->listcar->fontMetrics().horizontalAdvance(QStringLiteral("13800000000")));
    } else if (c == captions.size() - 1) {
      EXPECT_GE(screen->listcar->columnWidth(c), widths[c]);  // the last one takes the rest
    } else {
      EXPECT_EQ(screen->listcar->columnWidth(c), widths[c]) << c;
    }
  }

  // The two right-hand buttons keep their distance to the right edge.
  screen->resize(1143, 600);
  QCoreApplication::processEvents();
  EXPECT_EQ(screen->btnclear->x(), 977);
  EXPECT_EQ(screen->btnexport->x(), 1057);
  EXPECT_EQ(screen->btnstart->x(), 408);
}

TEST_F(CarScreenTest, CitiesComeFromTheUsedCarSitesTable) {
  screen->RefAddr();
  ASSERT_EQ(screen->cbopro->count(), 2);
  screen->cbopro->setCurrentIndex(1);
  QStringList shown;
  for (int i = 0; i < screen->cbocity->count(); ++i) shown << screen->cbocity->itemText(i);
  // 广州 and 深圳 in catalogue order; 东莞, which only the house site lists, is not offered.
  EXPECT_EQ(shown, (QStringList{"--全部城市--", "广州", "深圳"}));
  EXPECT_EQ(catalogue.FindPro("44")->SLCity.Find(QStringLiteral("深圳"))->Url, QStringLiteral("http://sz.car/"));

  // With an empty table (the used-car city list never ran) there is nothing to start,
  // and the chooser says why.
  tc->Cities(TSiteKind::Car).Clear();
  screen->RefAddr();
  screen->cbopro->setCurrentIndex(1);
  ASSERT_EQ(screen->cbocity->count(), 1);
  EXPECT_EQ(screen->cbocity->itemText(0), QStringLiteral("--未获取城市列表--"));
  screen->btnstartClick();
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0].text, QStringLiteral("必须选择一个市/区"));
  EXPECT_TRUE(Db("select ID from tbl_his").isEmpty());
  EXPECT_TRUE(paras.empty());
}

TEST_F(CarScreenTest, CollectedRecordsAreStoredUnderACarEntryAndListedWithoutTheirStartDate) {
  const std::vector<TCarInfo> records = CarRecords(QStringLiteral("张"), 3);
  recordsFor[QStringLiteral("http://sz.car/")] = records;
  hold = true;
  Choose(QStringLiteral("广东"), QStringLiteral("深圳"));
  screen->btnstartClick();

  const int entry = screen->CurAreaid();
  ASSERT_GT(entry, 0);
  EXPECT_EQ(screen->SelAreaid, entry);
  EXPECT_EQ(Db("select areaname || ':' || gettype from tbl_his"), QStringList{QStringLiteral("广东-深圳:0")});
  EXPECT_EQ(HisCaptions(), QStringList{QStringLiteral("广东-深圳 (0条)")});
  EXPECT_TRUE(screen->listhis->topLevelItem(0)->isSelected());
  ASSERT_EQ(paras.size(), 1u);
  EXPECT_EQ(paras[0].opr, TTaskOperation::Collect);
  EXPECT_EQ(paras[0].gettype, TSiteKind::Car);
  EXPECT_EQ(paras[0].Url, QStringLiteral("http://sz.car/"));
  EXPECT_EQ(paras[0].areaid, entry);  // the car task carries its entry
  EXPECT_EQ(screen->lblpc->text(), QStringLiteral("正在采集 [深圳] 地区数据..."));
  EXPECT_EQ(screen->btnstart->text(), QStringLiteral("停  止"));
  EXPECT_TRUE(screen->btnstop->isVisible());

  hold = false;
  ASSERT_TRUE(Idle());
  const std::vector<QStringList> expected{RowOf(1, records[0]), RowOf(2, records[1]), RowOf(3, records[2])};
  EXPECT_EQ(Rows(), expected);
  EXPECT_EQ(ShownIDs(), DbIDs(entry));
  // The first registration is kept in the database all the same.
  EXPECT_EQ(Db("select StartDate from tbl_car where hid=" + QByteArray::number(entry)),
            QStringList(3, QStringLiteral("2015-03")));
  EXPECT_EQ(HisCaptions(), QStringList{QStringLiteral("广东-深圳 (3条)")});
  EXPECT_EQ(screen->lblcount->text(), QStringLiteral("已获取3条记录"));
  EXPECT_EQ(screen->lblpc->text(), QStringLiteral("采集已结束"));
  EXPECT_FALSE(screen->btnstop->isVisible());
  EXPECT_TRUE(Notices().empty());
}

TEST_F(CarScreenTest, StoredRecordsReloadWhenTheirEntryIsChosen) {
  const std::vector<TCarInfo> a = CarRecords(QStringLiteral("甲"), 3);
  const std::vector<TCarInfo> b = CarRecords(QStringLiteral("乙"), 1);
  const int ida = StoreEntry(QStringLiteral("广东-深圳"), a);
  const int idb = StoreEntry(QStringLiteral("广东-广州"), b);
  his->LoadHis(1);  // the house site's history is not this screen's
  EXPECT_TRUE(HisCaptions().isEmpty());
  his->LoadHis(0);
  EXPECT_EQ(HisCaptions(), (QStringList{"广东-深圳 (3条)", "广东-广州 (1条)"}));

  ClickHis(ida);
  EXPECT_EQ(screen->SelAreaid, ida);
  EXPECT_EQ(Rows(), (std::vector<QStringList>{RowOf(1, a[0]), RowOf(2, a[1]), RowOf(3, a[2])}));
  EXPECT_EQ(ShownIDs(), DbIDs(ida));
  EXPECT_EQ(screen->lblcount->text(), QStringLiteral("已获取3条记录"));

  ClickHis(idb);
  EXPECT_EQ(Rows(), std::vector<QStringList>{RowOf(1, b[0])});
  EXPECT_EQ(screen->lblcount->text(), QStringLiteral("已获取1条记录"));
}

TEST_F(CarScreenTest, PauseHoldsTheTaskAndContinueResumesIt) {
  recordsFor[QStringLiteral("http://gz.car/")] = CarRecords(QStringLiteral("广"), 3);
  hold = true;
  Choose(QStringLiteral("广东"), QStringLiteral("广州"));
  screen->btnstartClick();
  ASSERT_NE(tc->objGet, nullptr);

  const struct {
    const char* caption;
    int tag;
    bool paused;
  } steps[] = {{"继  续", 1, true}, {"暂  停", 0, false}, {"继  续", 1, true}};
  for (const auto& s : steps) {
    screen->btnstopClick();
    EXPECT_EQ(screen->btnstop->text(), QString::fromUtf8(s.caption));
    EXPECT_EQ(Tfmcar::Tag(screen->btnstop), s.tag);
    EXPECT_EQ(tc->objGet->Paused(), s.paused);
  }
  EXPECT_EQ(screen->btnstart->text(), QStringLiteral("停  止"));

  hold = false;  // the collector would go on, but the pause holds it
  QTest::qWait(100);
  EXPECT_EQ(screen->RecordRows(), 0);
  EXPECT_NE(tc->objGet, nullptr);

  screen->btnstopClick();  // continue: the task resumes where it halted
  EXPECT_EQ(screen->btnstop->text(), QStringLiteral("暂  停"));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(screen->RecordRows(), 3);
  EXPECT_EQ(HisCaptions(), QStringList{QStringLiteral("广东-广州 (3条)")});
}

TEST_F(CarScreenTest, StopWhilePausedEndsTheTaskAndResetsThePauseButton) {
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
  EXPECT_EQ(screen->btnstop->text(), QStringLiteral("暂  停"));
  EXPECT_EQ(Tfmcar::Tag(screen->btnstop), 0);
  EXPECT_EQ(screen->lblpc->text(), QStringLiteral("采集已结束"));
  EXPECT_TRUE(screen->cbopro->isEnabled());
}

TEST_F(CarScreenTest, DeletesAndClearsWorkOnTheCarRecords) {
  const int id = StoreEntry(QStringLiteral("广东-深圳"), CarRecords(QStringLiteral("张"), 4));
  const int other = StoreEntry(QStringLiteral("广东-广州"), CarRecords(QStringLiteral("李"), 2));
  his->LoadHis(0);
  ClickHis(id);
  const std::vector<int> ids = ShownIDs();
  ASSERT_EQ(ids.size(), 4u);

  // Delete selected: rows 1 and 3.
  auto* sel = screen->listcar->selectionModel();
  for (const int r : {3, 1}) sel->select(screen->model->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  screen->N1Click();
  EXPECT_EQ(DbIDs(id), (std::vector<int>{ids[0], ids[2]}));
  EXPECT_EQ(ShownIDs(), DbIDs(id));
  EXPECT_EQ(HisCaptions(), (QStringList{"广东-深圳 (2条)", "广东-广州 (2条)"}));

  // Clear the list: asked twice, the entry stays with no records.
  screen->btnclearClick();
  EXPECT_TRUE(DbIDs(id).empty());
  EXPECT_EQ(screen->model->rowCount(), 0);
  EXPECT_EQ(HisCaptions(), (QStringList{"广东-深圳 (0条)", "广东-广州 (2条)"}));
  EXPECT_EQ(Db("select count(*) from tbl_his where ID=" + QByteArray::number(id)), QStringList{"1"});

  // Delete a history entry: the entry and its car records go.
  screen->listhis->setCurrentItem(HisRow(other));
  screen->N3Click();
  EXPECT_EQ(HisCaptions(), QStringList{QStringLiteral("广东-深圳 (0条)")});
  EXPECT_TRUE(DbIDs(other).empty());
  EXPECT_EQ(Db("select count(*) from tbl_his where ID=" + QByteArray::number(other)), QStringList{"0"});

  QStringList asked;
  for (const Box& b : Questions()) asked << b.text;
  EXPECT_EQ(asked, (QStringList{"确定要删除选中的记录吗？", "确定要清空所有列表记录吗？",
                                "清空后将无法再次导出数据，确定继续吗？",
                                "删除历史记录会同时删除已采集的数据,确定要删除选中的历史记录吗？"}));
  EXPECT_TRUE(Notices().empty());
}

TEST_F(CarScreenTest, ExportBeforeAnyEntryIsShownInTheHistoryNamesTheFileAfterTheChoosers) {
  // The entry comes from an earlier run and the window never loaded the car history, so
  // the history list has no row for it when the collection reuses it.
  const int id = StoreEntry(QStringLiteral("广东-深圳"), {});
  recordsFor[QStringLiteral("http://sz.car/")] = CarRecords(QStringLiteral("张"), 2);
  Choose(QStringLiteral("广东"), QStringLiteral("深圳"));
  screen->btnstartClick();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(screen->CurAreaid(), id);
  EXPECT_TRUE(HisCaptions().isEmpty());
  ASSERT_EQ(screen->model->rowCount(), 2);

  QString offered;
  WhenModal<Tfmformat>([](Tfmformat* dlg) {
    dlg->RadioButton2->setChecked(true);  // a text file
    dlg->accept();
  });
  WhenModal<QFileDialog>([this, &offered](QFileDialog* dlg) {
    offered = dlg->selectedFiles().value(0);
    dlg->setDirectory(dir.path());
    static_cast<QDialog*>(dlg)->accept();
  });
  screen->btnexportClick();
  EXPECT_TRUE(offered.endsWith(QStringLiteral("广东-深圳.txt"))) << offered.toStdString();
  QFile out(dir.filePath(QStringLiteral("广东-深圳.txt")));
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  const QString text = QStringDecoder("GBK").decode(out.readAll());
  const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], QStringLiteral("序号,联系人,电话,车型,价格(万),保险到期,年检到期,里程,排量"));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("1,张0,13700000000,"))) << lines[1].toStdString();
  EXPECT_FALSE(lines[1].contains(QStringLiteral("2015-03")));
}

}  // namespace

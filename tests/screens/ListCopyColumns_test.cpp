#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>
#include <QTimer>

#include "screens/ScreenFixture.h"

// The record list's copying (复制电话, 复制整行, Ctrl+C of several rows) and the columns
// the user chooses through the header's menu, remembered for the next start.

namespace {

QString Clipboard() { return QApplication::clipboard()->text(); }

// The clipboard's text as rows of tab-separated cells, as a spreadsheet pastes it.
std::vector<QStringList> ClipboardTable() {
  std::vector<QStringList> rows;
  for (const QString& line : Clipboard().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    rows.push_back(line.split(QLatin1Char('\t')));
  return rows;
}

class ListCopyTest : public ScreenTest {
 protected:
  QTableView* List() const { return screen->listcar; }
  // A click on row r of the list, with the modifiers given (Ctrl adds it to the selection).
  void ClickRow(int r, Qt::KeyboardModifiers modifiers = {}) {
    const QRect cell = List()->visualRect(screen->model->index(r, 1));
    ASSERT_TRUE(cell.isValid());
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, modifiers, cell.center());
  }
};

// 复制电话 copies the telephone of each selected row, one a line; 复制整行 and Ctrl+C
// copy the selected rows whole (every shown column, the marks too), a line each, the
// cells tab-separated, so that they paste into a spreadsheet as rows and columns. A tab
// or a line break inside a value becomes a space: it would split the cell.
TEST_P(ListCopyTest, CopiesTelephonesAndWholeRowsAsTabSeparatedLines) {
  std::vector<TScreenRecord> records{Record(QStringLiteral("王先生"), QStringLiteral("13800000001")),
                                     Record(QStringLiteral("李\t女士\n"), QStringLiteral("0755-88886666")),
                                     Record(QStringLiteral("赵先生"), QStringLiteral("13900000003"))};
  const int id = StoreEntry(QStringLiteral("广东-深圳"), records);
  his->LoadHis(KindNumber());
  ClickHis(id);
  ASSERT_EQ(screen->model->rowCount(), 3);
  // Marks on the first row: they are columns of the list as well.
  TRecordModel& model = *screen->model;
  ASSERT_TRUE(model.setData(model.index(0, model.StateColumn()), 1, Qt::EditRole));
  ASSERT_TRUE(model.setData(model.index(0, model.NextContactColumn()), QDate(2026, 12, 20), Qt::EditRole));
  ASSERT_TRUE(model.setData(model.index(0, model.NoteColumn()), QStringLiteral("下午再打"), Qt::EditRole));
  const auto shown = [&](int number) {
    QStringList row = RowOf(number, records[static_cast<std::size_t>(number - 1)]);
    row.replaceInStrings(QStringLiteral("\t"), QStringLiteral(" ")).replaceInStrings(QStringLiteral("\n"), " ");
    return row << (number == 1 ? QStringLiteral("已联系") : QStringLiteral("未联系"))
               << (number == 1 ? QStringLiteral("2026-12-20") : QString())
               << (number == 1 ? QStringLiteral("下午再打") : QString()) << QString();
  };

  struct Case {
    const char* name;
    std::vector<int> rows;  // clicked, the later ones with Ctrl
    std::function<void()> copy;
    std::vector<QStringList> expected;
  };
  const Case cases[] = {
      {"复制电话, one row", {1}, [this] { screen->NCopyTel->trigger(); }, {{"0755-88886666"}}},
      {"复制电话, two rows", {2, 0}, [this] { screen->NCopyTel->trigger(); }, {{"13800000001"}, {"13900000003"}}},
      {"复制整行", {1}, [this] { screen->NCopyRow->trigger(); }, {shown(2)}},
      {"Ctrl+C over several rows",
       {2, 0},
       [this] { QTest::keyClick(List(), Qt::Key_C, Qt::ControlModifier); },
       {shown(1), shown(3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    List()->clearSelection();
    for (std::size_t i = 0; i < c.rows.size(); ++i) ClickRow(c.rows[i], i == 0 ? Qt::NoModifier : Qt::ControlModifier);
    ASSERT_EQ(List()->selectionModel()->selectedRows().size(), static_cast<qsizetype>(c.rows.size()));
    c.copy();
    EXPECT_EQ(ClipboardTable(), c.expected) << Clipboard().toStdString();
  }
  // Lines end in a line break, every one.
  EXPECT_TRUE(Clipboard().endsWith(QLatin1Char('\n')));
  EXPECT_EQ(Clipboard().count(QLatin1Char('\n')), 2);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, ListCopyTest, ::testing::Values(TSiteKind::House, TSiteKind::Car), SiteKindName);

class ChosenColumnsTest : public HouseScreenTest {
 protected:
  QHeaderView* Header() const { return screen->listcar->horizontalHeader(); }
  QStringList Captions() const {
    QStringList out;
    for (int c = 0; c < screen->model->columnCount(); ++c)
      out << screen->model->headerData(c, Qt::Horizontal).toString();
    return out;
  }
  int ColumnOf(const QString& caption) const { return static_cast<int>(Captions().indexOf(caption)); }
  // A right-click on the header and a click on caption in the menu it opens, as the user
  // makes them; false when the menu did not open or did not offer caption. *checked: the
  // item's tick as the menu showed it.
  bool PickInHeaderMenu(const QString& caption, bool* checked) {
    bool picked = false;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      timer.stop();
      for (QAction* a : menu->actions())
        if (a->text() == caption) {
          *checked = a->isChecked();
          picked = true;
          QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
          return;
        }
      menu->close();
    });
    timer.start();
    // The menu runs its own loop until a click closes it.
    emit Header()->customContextMenuRequested(QPoint(10, 5));
    timer.stop();
    return picked;
  }
  // Closes the screen and opens it again, as the next start of the program does.
  void Reopen() {
    screen.reset();
    screen = std::make_unique<Tfmhouse>(nullptr, tc.get(), his.get(), &catalogue, plugin.get(), saveDialog.get());
    Wire();
    screen->show();
  }
};

// 标题 is offered in the header's menu and shown once ticked, with the records' titles;
// the choice and the widths the user gave the columns are there again after the screen
// was closed and opened anew; unticked, the column goes, and stays gone after a reopen.
TEST_F(ChosenColumnsTest, ColumnsAndWidthsAreRememberedAcrossAReopen) {
  const int id = StoreEntry(QStringLiteral("广东-深圳"), 2, QStringLiteral("张"));
  his->LoadHis(KindNumber());
  ClickHis(id);
  const QString title = QStringLiteral("标题");
  ASSERT_EQ(ColumnOf(title), -1) << "not shown until asked for";

  bool wasChecked = true;
  ASSERT_TRUE(PickInHeaderMenu(title, &wasChecked));
  EXPECT_FALSE(wasChecked);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ColumnOf(title) > 0; }, 2000)) << Captions().join(',').toStdString();
  // The fields keep the table's order: 标题 after 地址, before the lead columns.
  EXPECT_EQ(Captions(), (QStringList{"序号", "联系人", "电话", "户型", "面积", "小区", "类型", "朝向", "楼层", "地址",
                                     "标题", "状态", "下次联系", "备注", "疑似中介"}));
  EXPECT_EQ(Column(ColumnOf(title)), (QStringList{QStringLiteral("精装两房 张0"), QStringLiteral("精装两房 张1")}));

  // Widths the user drags: the title's and the telephone's.
  Header()->resizeSection(ColumnOf(title), 233);
  Header()->resizeSection(ColumnOf(QStringLiteral("电话")), 171);

  Reopen();
  EXPECT_EQ(ColumnOf(title), 10);
  EXPECT_EQ(screen->listcar->columnWidth(ColumnOf(title)), 233);
  EXPECT_EQ(screen->listcar->columnWidth(ColumnOf(QStringLiteral("电话"))), 171);
  his->LoadHis(KindNumber());
  ClickHis(id);
  EXPECT_EQ(Column(ColumnOf(title)), (QStringList{QStringLiteral("精装两房 张0"), QStringLiteral("精装两房 张1")}));

  ASSERT_TRUE(PickInHeaderMenu(title, &wasChecked));
  EXPECT_TRUE(wasChecked);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ColumnOf(title) < 0; }, 2000)) << Captions().join(',').toStdString();

  Reopen();
  EXPECT_EQ(Captions(), (QStringList{"序号", "联系人", "电话", "户型", "面积", "小区", "类型", "朝向", "楼层", "地址",
                                     "状态", "下次联系", "备注", "疑似中介"}));
  EXPECT_EQ(screen->listcar->columnWidth(ColumnOf(QStringLiteral("电话"))), 171);
}

// The lead columns are chosen in the same menu: 疑似中介 unticked goes, and stays gone
// after a reopen; ticked again, it comes back in its place after 备注.
TEST_F(ChosenColumnsTest, LeadColumnsAreChosenLikeTheFields) {
  const QString agent = QStringLiteral("疑似中介");
  bool checked = false;
  ASSERT_TRUE(PickInHeaderMenu(agent, &checked));
  EXPECT_TRUE(checked);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ColumnOf(agent) < 0; }, 2000)) << Captions().join(',').toStdString();
  ASSERT_TRUE(PickInHeaderMenu(QStringLiteral("下次联系"), &checked));
  EXPECT_TRUE(checked);
  Reopen();
  EXPECT_EQ(Captions(), (QStringList{"序号", "联系人", "电话", "户型", "面积", "小区", "类型", "朝向", "楼层", "地址",
                                     "状态", "备注"}));
  EXPECT_EQ(screen->model->AgentColumn(), -1);
  ASSERT_TRUE(PickInHeaderMenu(agent, &checked));
  EXPECT_FALSE(checked);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ColumnOf(agent) > 0; }, 2000)) << Captions().join(',').toStdString();
  EXPECT_EQ(Captions().mid(10), (QStringList{"状态", "备注", "疑似中介"}));
}

// The list never shows no field: with every field but the contact unticked, unticking
// the contact changes nothing, now or after a reopen.
TEST_F(ChosenColumnsTest, TheLastFieldLeftIsKept) {
  const QStringList fields{"电话", "户型", "面积", "小区", "类型", "朝向", "楼层", "地址"};
  bool checked = false;
  for (const QString& f : fields) {
    ASSERT_TRUE(PickInHeaderMenu(f, &checked)) << f.toStdString();
    EXPECT_TRUE(checked) << f.toStdString();
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return Captions().size() == 6; }, 2000)) << Captions().join(',').toStdString();
  ASSERT_TRUE(PickInHeaderMenu(QStringLiteral("联系人"), &checked));
  EXPECT_TRUE(checked);
  EXPECT_EQ(Captions(), (QStringList{"序号", "联系人", "状态", "下次联系", "备注", "疑似中介"}));
  Reopen();
  EXPECT_EQ(Captions(), (QStringList{"序号", "联系人", "状态", "下次联系", "备注", "疑似中介"}));
}

}  // namespace

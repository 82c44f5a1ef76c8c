#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QTableView>
#include <QUrl>

#include "screens/ScreenFixture.h"
#include "store/CollectionMemory.h"

// Working the leads in the list: the state from a combo and the next contact from a date
// editor, the filters of every state, 今日待联系 and 只看个人房东, the 疑似中介 column, the
// lead columns in the export, and 打开房源页面.

namespace {

// Where QDesktopServices sends the addresses it is asked to open: here, not a browser.
class TOpenedUrls : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  void Open(const QUrl& url) { urls << url; }
};

class LeadListTest : public HouseScreenTest {
 protected:
  // Four sellers of 广东-深圳, the first one's number also on two listings of other searches.
  void StoreLeads() {
    shenzhen = StoreEntry(QStringLiteral("广东-深圳"), {Record(QStringLiteral("甲"), QStringLiteral("13800000001")),
                                                        Record(QStringLiteral("乙"), QStringLiteral("13800000002")),
                                                        Record(QStringLiteral("丙"), QStringLiteral("13800000003")),
                                                        Record(QStringLiteral("丁"), QStringLiteral("13800000004"))});
    StoreEntry(QStringLiteral("广东-广州"), {Record(QStringLiteral("甲二"), QStringLiteral("+86 138-0000-0001"))});
    StoreEntry(QStringLiteral("广东-东莞"), {Record(QStringLiteral("甲三"), QStringLiteral("0086 13800000001"))});
    his->LoadHis(KindNumber());
    ClickHis(shenzhen);
    ASSERT_EQ(screen->model->rowCount(), 4);
  }
  QStringList Contacts() const {
    QStringList out;
    for (int r = 0; r < screen->model->rowCount(); ++r) out << screen->model->Cell(r, 1);
    return out;
  }
  QStringList ColumnText(int column) const {
    QStringList out;
    for (int r = 0; r < screen->model->rowCount(); ++r) out << screen->model->Cell(r, column);
    return out;
  }
  // Opens the editor of a cell as a double-click does.
  template <typename Editor>
  Editor* EditCell(int row, int column) {
    const QModelIndex index = screen->model->index(row, column);
    screen->listcar->setCurrentIndex(index);
    screen->listcar->edit(index);
    return screen->listcar->viewport()->findChild<Editor*>();
  }
  // Enter in the editor, as the user ends an edit; the view takes the value a moment later.
  void Commit(QWidget* editor) {
    QTest::keyClick(editor, Qt::Key_Return);
    const QPointer<QWidget> open(editor);
    EXPECT_TRUE(QTest::qWaitFor([&open] { return !open || !open->isVisible(); }, 2000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the editor goes
  }
  void ChooseFilter(const QString& text) {
    const int i = screen->cbomark->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    screen->cbomark->setCurrentIndex(i);
  }

  int shenzhen = 0;
};

// The state is chosen from the five in a combo, the next contact in a date editor whose
// first day means none; both are stored and shown. The mark filter offers every state and
// 今日待联系 (the due ones by their date); 只看个人房东 leaves out the agent's listing,
// which the 疑似中介 column names.
TEST_F(LeadListTest, StatesDatesAndFiltersWorkInTheList) {
  StoreLeads();
  TRecordModel& model = *screen->model;
  const QDate today = QDate::currentDate();

  auto* box = EditCell<QComboBox>(1, model.StateColumn());
  ASSERT_NE(box, nullptr);
  QStringList offered;
  for (int i = 0; i < box->count(); ++i) offered << box->itemText(i);
  EXPECT_EQ(offered, (QStringList{"未联系", "已联系", "有意向", "无意向", "号码无效"}));
  box->setCurrentIndex(2);
  Commit(box);
  EXPECT_EQ(model.Cell(1, model.StateColumn()), QStringLiteral("有意向"));

  auto* date = EditCell<QDateEdit>(1, model.NextContactColumn());
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->date(), today) << "an empty date starts at today";
  date->setDate(today.addDays(2));
  Commit(date);
  EXPECT_EQ(model.Cell(1, model.NextContactColumn()), today.addDays(2).toString(Qt::ISODate));
  date = EditCell<QDateEdit>(1, model.NextContactColumn());
  ASSERT_NE(date, nullptr);
  date->setDate(date->minimumDate());  // shown as 无
  EXPECT_EQ(date->text(), QStringLiteral("无"));
  Commit(date);
  EXPECT_EQ(model.Cell(1, model.NextContactColumn()), QString());

  ASSERT_TRUE(model.SetMark(1, {TLeadState::Interested, today, {}}));
  ASSERT_TRUE(model.SetMark(2, {TLeadState::NotInterested, today.addDays(-5), {}}));
  ASSERT_TRUE(model.SetMark(3, {TLeadState::Contacted, today.addDays(1), QStringLiteral("明天")}));
  EXPECT_EQ(ColumnText(model.AgentColumn()), (QStringList{"是", "", "", ""}));

  QStringList filters;
  for (int i = 0; i < screen->cbomark->count(); ++i) filters << screen->cbomark->itemText(i);
  EXPECT_EQ(filters, (QStringList{"全部", "未联系", "已联系", "有意向", "无意向", "号码无效", "今日待联系"}));
  const struct {
    const char* filter;
    QStringList contacts;
  } cases[] = {
      {"未联系", {"甲"}},
      {"已联系", {"丁"}},
      {"有意向", {"乙"}},
      {"无意向", {"丙"}},
      {"号码无效", {}},
      {"今日待联系", {"丙", "乙"}},
      {"全部", {"甲", "乙", "丙", "丁"}},
  };
  for (const auto& c : cases) {
    ChooseFilter(QString::fromUtf8(c.filter));
    EXPECT_EQ(Contacts(), c.contacts) << c.filter;
    EXPECT_EQ(screen->lblcount->text(), QStringLiteral("已获取%1条记录").arg(c.contacts.size())) << c.filter;
  }
  screen->chkowners->setChecked(true);
  EXPECT_EQ(Contacts(), (QStringList{"乙", "丙", "丁"}));
  ChooseFilter(QStringLiteral("未联系"));
  EXPECT_EQ(Contacts(), QStringList{});
  // The threshold of the settings: at four listings the number is no agent's.
  model.SetAgentListings(4);
  ChooseFilter(QStringLiteral("全部"));
  EXPECT_EQ(Contacts(), (QStringList{"甲", "乙", "丙", "丁"}));
  EXPECT_EQ(ColumnText(model.AgentColumn()), (QStringList{"", "", "", ""}));
}

// The export writes the lead columns the list shows, and leaves the suspected agents out
// when the format question says so.
TEST_F(LeadListTest, TheExportCarriesTheLeadColumnsAndCanLeaveAgentsOut) {
  StoreLeads();
  TRecordModel& model = *screen->model;
  ASSERT_TRUE(model.SetMark(1, {TLeadState::Interested, QDate(2026, 12, 20), QStringLiteral("周末看房")}));
  for (const bool withoutAgents : {false, true}) {
    SCOPED_TRACE(withoutAgents ? "without agents" : "all");
    WhenModal<Tfmformat>([withoutAgents](Tfmformat* dlg) {
      dlg->RadioButton2->setChecked(true);
      dlg->chknoagents->setChecked(withoutAgents);
      dlg->accept();
    });
    QString offered;
    WhenModal<QFileDialog>([this, &offered](QFileDialog* dlg) {
      offered = QFileInfo(dlg->selectedFiles().value(0)).fileName();
      dlg->setDirectory(dir.path());         // the offered name, in the test's folder
      static_cast<QDialog*>(dlg)->accept();  // the save button
    });
    screen->btnexportClick();
    ASSERT_FALSE(offered.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !screen->ExportRunning(); }, 20000));
    QFile out(dir.filePath(offered));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QStringList lines = TTextCodec::Gbk().Decode(out.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("地址,状态,下次联系,备注,疑似中介"))) << lines[0].toStdString();
    QStringList tails;
    for (const QString& line : lines.mid(1))
      tails << line.section(QLatin1Char(','), 0, 1) + "|" + line.section(QLatin1Char(','), -4);
    if (withoutAgents)
      EXPECT_EQ(tails, (QStringList{"1,乙|有意向,2026-12-20,周末看房, ", "2,丙|未联系, , , ", "3,丁|未联系, , , "}));
    else
      EXPECT_EQ(tails, (QStringList{"1,甲|未联系, , ,是", "2,乙|有意向,2026-12-20,周末看房, ", "3,丙|未联系, , , ",
                                    "4,丁|未联系, , , "}));
  }
}

// 打开房源页面 opens the address the record was collected from, in the browser; a record
// whose address the store does not know has the item disabled and is told so.
TEST_F(LeadListTest, OpensTheListingPageTheRecordCameFrom) {
  StoreLeads();
  TOpenedUrls opened;
  QDesktopServices::setUrlHandler(QStringLiteral("http"), &opened, "Open");
  struct TUnset {
    ~TUnset() { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
  } unset;
  const int id = screen->model->RecordID(2);
  TCollectionMemory memory(his->objdata);
  ASSERT_TRUE(memory.MarkSeen(TSiteKind::House, QStringLiteral("http://sz.example/fangyuan/3003.html"), shenzhen, id));
  // The same number under another entry (a record since deleted): not this record's page.
  ASSERT_TRUE(memory.MarkSeen(TSiteKind::House, QStringLiteral("http://sz.example/fangyuan/1.html"), shenzhen + 9,
                              screen->model->RecordID(0)));

  const QRect cell = screen->listcar->visualRect(screen->model->index(2, 1));
  emit screen->listcar->customContextMenuRequested(cell.center());
  EXPECT_TRUE(screen->NOpenListing->isEnabled());
  EXPECT_EQ(screen->listcar->currentIndex().row(), 2);
  screen->poplist->close();
  screen->NOpenListing->trigger();
  EXPECT_EQ(opened.urls, QList<QUrl>{QUrl(QStringLiteral("http://sz.example/fangyuan/3003.html"))});

  const QRect first = screen->listcar->visualRect(screen->model->index(0, 1));
  emit screen->listcar->customContextMenuRequested(first.center());
  EXPECT_FALSE(screen->NOpenListing->isEnabled());
  screen->poplist->close();
  EXPECT_FALSE(screen->OpenListing(0));
  EXPECT_EQ(opened.urls.size(), 1);
  ASSERT_FALSE(Notices().empty());
  EXPECT_EQ(Notices().back().text, QStringLiteral("没有这条记录的房源地址"));
}

}  // namespace

#include "LeadList_test.moc"

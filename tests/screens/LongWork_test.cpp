// Work on many records that must leave the window free: a sort of a large list, the
// export of an entry, a copy of many rows. The real screen, offscreen, over a database
// in a temporary folder.
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QLocale>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QUrl>

#include <algorithm>
#include <utility>

#include "export/ExportDataUi.h"
#include "screens/ScreenFixture.h"

namespace {

// Takes what QDesktopServices would hand to the file manager.
class TUrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  void Open(const QUrl& url) { urls << url; }
};

class LongWorkTest : public HouseScreenTest {
 protected:
  static constexpr int kMany = 30000;  // above what the list sorts and copies at once

  // Entry name with kMany records, stored in one statement as a large earlier run left
  // them: contact u1, u2, ..., area "Nm2" with N scattered over 0..996, last column z1,
  // z2, ...; shown in the screen.
  int ShowManyRecords(const QString& name = QStringLiteral("广东-深圳")) {
    const int id = StoreEntry(name, {});
    EXPECT_EQ(
        DbExec("begin; with recursive n(i) as (select 1 union all select i+1 from n where i<" +
               QByteArray::number(kMany) +
               ") insert into tbl_house (hid,HName,UName,Tel,hx,mj,xq,lx,cx,lc,dz) select " + QByteArray::number(id) +
               ",'t'||i,'u'||i,'1'||i,'hx',((i*7919)%997)||'m2','xq','lx','cx','lc','z'||i from n; commit;"),
        SQLITE_OK);
    QString error;
    EXPECT_TRUE(his->Index().Build(kind, {}, &error)) << error.toStdString();
    return id;
  }
  void Open(int id) {
    his->LoadHis(KindNumber());
    ClickHis(id);
  }
  int Col(const char* column) const {
    for (int c = 0; c < screen->model->columnCount(); ++c)
      if (screen->model->FieldOfColumn(c) == RecordFieldIndex(kind, QString::fromUtf8(column))) return c;
    return -1;
  }
  // The contacts in the order of the records' area, ties by ID, as the sort must give them.
  static QStringList ByArea(bool descending) {
    std::vector<std::pair<int, int>> keys;
    for (int i = 1; i <= kMany; ++i) keys.emplace_back((i * 7919) % 997, i);
    std::sort(keys.begin(), keys.end());
    if (descending) std::reverse(keys.begin(), keys.end());
    QStringList out;
    for (const auto& k : keys) out << QStringLiteral("u%1").arg(k.second);
    return out;
  }
  void ClickHeader(int column, Qt::SortOrder order) {
    screen->listcar->horizontalHeader()->setSortIndicator(column, order);
  }
  bool SortShown() {
    return QTest::qWaitFor([this] { return !screen->model->Sorting(); }, 30000);
  }
  // Answers the format question and the save dialog of the next export as the user
  // does: the kind of file, and the name (empty: the one offered) in the test's folder.
  void AnswerExport(TExportFormat format, const QString& fileName = {}, QString* offered = nullptr,
                    QString* filter = nullptr) {
    WhenModal<Tfmformat>([format](Tfmformat* dlg) {
      (format == TExportFormat::Text ? dlg->RadioButton2 : dlg->rbexcel)->setChecked(true);
      dlg->accept();
    });
    WhenModal<QFileDialog>([this, format, fileName, offered, filter](QFileDialog* dlg) {
      if (offered) *offered = dlg->selectedFiles().value(0);
      if (filter) *filter = dlg->selectedNameFilter();
      if (format == TExportFormat::Xlsx) dlg->selectNameFilter(QStringLiteral("Excel 2007 工作簿(*.xlsx)"));
      dlg->setDirectory(dir.path());
      // Typed into the name field, as a user does (selectFile leaves a focused field alone).
      if (!fileName.isEmpty()) {
        if (auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
          edit->setText(fileName);
        else
          dlg->selectFile(dir.filePath(fileName));
      }
      static_cast<QDialog*>(dlg)->accept();
    });
  }
  QStringList FolderFiles() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
};

TEST_F(LongWorkTest, ALargeSortIsWorkedOutBesideTheWindowAndANewerOneWins) {
  const int id = ShowManyRecords();
  Open(id);
  ASSERT_EQ(screen->model->rowCount(), kMany);
  const int area = Col("mj");
  const int contact = Col("UName");

  ClickHeader(area, Qt::AscendingOrder);
  // At once: the rows keep their order and stay readable, and the count says why.
  EXPECT_TRUE(screen->model->Sorting());
  EXPECT_TRUE(screen->lblcount->text().endsWith(QStringLiteral("（排序中…）")))
      << screen->lblcount->text().toStdString();
  EXPECT_EQ(screen->model->rowCount(), kMany);
  EXPECT_EQ(screen->model->Cell(0, contact), QStringLiteral("u1"));
  EXPECT_EQ(screen->model->Cell(kMany - 1, contact), QStringLiteral("u%1").arg(kMany));
  ASSERT_TRUE(SortShown());
  EXPECT_EQ(Column(contact), ByArea(false));
  EXPECT_FALSE(screen->lblcount->text().contains(QStringLiteral("排序中")));

  ClickHeader(area, Qt::DescendingOrder);
  ASSERT_TRUE(SortShown());
  EXPECT_EQ(Column(contact), ByArea(true));

  // A sort by the contact, then at once by the area again: only the later order is shown.
  QSignalSpy resets(screen->model, &QAbstractItemModel::modelReset);
  ClickHeader(contact, Qt::AscendingOrder);
  ClickHeader(area, Qt::AscendingOrder);
  ASSERT_TRUE(SortShown());
  QTest::qWait(50);  // a late answer of the dropped sort would come now
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(Column(contact), ByArea(false));

  // By the contact as text; the running number brings back the order of collection.
  ClickHeader(contact, Qt::DescendingOrder);
  ASSERT_TRUE(SortShown());
  QStringList contacts;
  for (int i = 1; i <= kMany; ++i) contacts << QStringLiteral("u%1").arg(i);
  QStringList byText = contacts;
  std::sort(byText.begin(), byText.end(), [](const QString& a, const QString& b) { return a > b; });
  EXPECT_EQ(Column(contact), byText);
  ClickHeader(0, Qt::AscendingOrder);
  EXPECT_FALSE(screen->model->Sorting());
  EXPECT_EQ(Column(contact), contacts);
  // Backwards: every ID of the entry is read, beside the window too.
  ClickHeader(0, Qt::DescendingOrder);
  EXPECT_TRUE(screen->model->Sorting());
  ASSERT_TRUE(SortShown());
  std::reverse(contacts.begin(), contacts.end());
  EXPECT_EQ(Column(contact), contacts);
}

TEST_F(LongWorkTest, AFindInALargeEntryIsLookedUpBesideTheWindowAndTheLastTextWins) {
  const int id = ShowManyRecords();
  Open(id);
  QSignalSpy resets(screen->model, &QAbstractItemModel::modelReset);
  screen->edfind->setText(QStringLiteral("u2"));
  // At once: the rows shown stay, and the count says why.
  EXPECT_TRUE(screen->model->Finding());
  EXPECT_TRUE(screen->lblcount->text().endsWith(QStringLiteral("（查找中…）")))
      << screen->lblcount->text().toStdString();
  EXPECT_EQ(screen->model->rowCount(), kMany);
  screen->edfind->setText(QStringLiteral("u29"));  // typed on before the first was found
  ASSERT_TRUE(SortShown());
  QTest::qWait(50);  // a late answer of the first text would come now
  EXPECT_EQ(resets.count(), 1);
  QStringList expected;
  for (int i = 1; i <= kMany; ++i)
    if (QStringLiteral("u%1").arg(i).contains(QStringLiteral("u29"))) expected << QStringLiteral("u%1").arg(i);
  EXPECT_EQ(Column(Col("UName")), expected);
  EXPECT_EQ(screen->lblcount->text(),
            QStringLiteral("找到 %1 条 / 共 %2 条")
                .arg(QLocale(QLocale::English).toString(expected.size()), QLocale(QLocale::English).toString(kMany)));
  // Cleared: the whole entry again, at once.
  screen->edfind->clear();
  EXPECT_FALSE(screen->model->Sorting());
  EXPECT_EQ(screen->model->rowCount(), kMany);
}

// 全部记录 narrowed to one province: a large sort and a find beside the window keep to it.
TEST_F(LongWorkTest, OneProvincesLargeListIsSortedAndSearchedWithinIt) {
  ShowManyRecords(QStringLiteral("广东-深圳"));
  // Another province's sellers, whose contacts hold the text sought as well.
  StoreEntry(QStringLiteral("北京-北京"), 5, QStringLiteral("u29b"));
  his->LoadHis(KindNumber());
  screen->chkall->setChecked(true);
  screen->cboprovince->setCurrentIndex(screen->cboprovince->findData(QStringLiteral("广东")));
  ASSERT_EQ(screen->model->rowCount(), kMany);
  ClickHeader(Col("mj"), Qt::AscendingOrder);
  ASSERT_TRUE(SortShown());
  EXPECT_EQ(Column(Col("UName")), ByArea(false));
  screen->edfind->setText(QStringLiteral("u29"));
  ASSERT_TRUE(SortShown());
  for (const QString& contact : Column(Col("UName")))
    EXPECT_FALSE(contact.startsWith(QStringLiteral("u29b"))) << contact.toStdString() << " is stored under 北京";
  EXPECT_FALSE(Column(Col("UName")).isEmpty());
}

TEST_F(LongWorkTest, AFindTypedWhileASortIsWorkedOutIsSortedToo) {
  const int id = ShowManyRecords();
  Open(id);
  ClickHeader(Col("mj"), Qt::AscendingOrder);
  ASSERT_TRUE(screen->model->Sorting());
  // "z" is in every record's address: found records, more than the list sorts at once.
  screen->edfind->setText(QStringLiteral("z"));
  EXPECT_TRUE(screen->model->Sorting());
  ASSERT_TRUE(SortShown());
  ASSERT_GT(kMany, TRecordModel::kSortAtOnce);
  EXPECT_EQ(Column(Col("UName")), ByArea(false));
}

TEST_F(LongWorkTest, AnExportRunsBesideTheWindowAndEndsWithItsNotice) {
  const int id = ShowManyRecords();
  Open(id);
  QSignalSpy tray(screen.get(), &TRecordScreen::ExportProgress);
  AnswerExport(TExportFormat::Text, QStringLiteral("广东-深圳.txt"));
  screen->btnexportClick();
  // Back at once: the file is written on the export's own thread.
  EXPECT_TRUE(screen->ExportRunning());
  EXPECT_TRUE(screen->pbexport->isVisible());
  EXPECT_TRUE(screen->btnexportcancel->isVisible());
  EXPECT_FALSE(screen->btnexport->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([this] { return !screen->ExportRunning(); }, 30000));

  QFile file(dir.filePath(QStringLiteral("广东-深圳.txt")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = TTextCodec::Gbk().Decode(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), kMany + 1);
  EXPECT_EQ(lines[1], QStringLiteral("1,u1,11,hx,%1m2,xq,lx,cx,lc,z1").arg(7919 % 997) + kNewLeadCells);
  EXPECT_EQ(lines[kMany],
            QStringLiteral("%1,u%1,1%1,hx,%2m2,xq,lx,cx,lc,z%1").arg(kMany).arg((kMany * 7919) % 997) + kNewLeadCells);

  ASSERT_NE(screen->exportNotice, nullptr);
  EXPECT_EQ(screen->exportNotice->text(),
            QStringLiteral("导出完成：30,000 条 → ") + QDir::toNativeSeparators(file.fileName()));
  EXPECT_TRUE(screen->exportNotice->isVisible());
  EXPECT_FALSE(screen->exportNotice->isModal());
  EXPECT_FALSE(screen->pbexport->isVisible());
  EXPECT_TRUE(screen->btnexport->isEnabled());
  // The tray's tooltip followed the export and was cleared at its end.
  ASSERT_GE(tray.count(), 2);
  EXPECT_TRUE(tray.first().at(0).toString().startsWith(QStringLiteral("正在导出 ")));
  EXPECT_EQ(tray.last().at(0).toString(), QString());

  // "打开文件夹" hands the file's folder to the file manager.
  TUrlCatcher catcher;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
  QAbstractButton* open = nullptr;
  for (QAbstractButton* b : screen->exportNotice->buttons())
    if (b->text() == QStringLiteral("打开文件夹")) open = b;
  ASSERT_NE(open, nullptr);
  open->click();
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  ASSERT_EQ(catcher.urls.size(), 1);
  EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(QFileInfo(file.fileName()).absolutePath()));
}

TEST_F(LongWorkTest, ACancelledExportLeavesTheOldFileAsItWas) {
  const int id = ShowManyRecords();
  Open(id);
  const QByteArray old = "an earlier export\r\n";
  {
    QFile f(dir.filePath(QStringLiteral("old.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(old);
  }
  const QStringList before = FolderFiles();
  answers.push_back(IDOK);  // "文件已存在，是否覆盖?"
  AnswerExport(TExportFormat::Text, QStringLiteral("old.txt"));
  screen->btnexportClick();
  ASSERT_TRUE(screen->ExportRunning());
  ASSERT_EQ(Questions().size(), 1u) << "the export replaces old.txt";
  EXPECT_EQ(Questions()[0].text, QStringLiteral("文件已存在，是否覆盖?"));
  screen->btnexportcancel->click();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !screen->ExportRunning(); }, 30000));

  QFile f(dir.filePath(QStringLiteral("old.txt")));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), old);
  EXPECT_EQ(FolderFiles(), before) << "no temporary file is left";
  EXPECT_EQ(screen->exportNotice, nullptr);
  EXPECT_EQ(screen->statusbar->currentMessage(), QStringLiteral("导出已取消"));
  EXPECT_TRUE(screen->btnexport->isEnabled());
  EXPECT_FALSE(screen->btnexportcancel->isVisible());
}

TEST_F(LongWorkTest, ClosingTheScreenDuringAnExportStopsIt) {
  const int id = ShowManyRecords();
  Open(id);
  const QStringList before = FolderFiles();
  AnswerExport(TExportFormat::Xls, QStringLiteral("广东-深圳.xls"));
  screen->btnexportClick();
  ASSERT_TRUE(screen->ExportRunning());
  QElapsedTimer clock;
  clock.start();
  screen.reset();
  EXPECT_LT(clock.elapsed(), 5000) << "the export's thread ends at its next row";
  EXPECT_EQ(FolderFiles(), before) << "neither the file nor a temporary one";
}

TEST_F(LongWorkTest, SeveralEntriesAreOfferedUnderTheirNamesInTheLastFormatUsed) {
  const int a = StoreEntry(QStringLiteral("广东-深圳"), Records(QStringLiteral("张"), 2));
  const int b = StoreEntry(QStringLiteral("广东-珠海"), Records(QStringLiteral("李"), 3, QStringLiteral("1390000")));
  Open(a);
  AnswerExport(TExportFormat::Xlsx, QStringLiteral("one.xlsx"));
  screen->btnexportClick();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !screen->ExportRunning(); }, 20000));
  ASSERT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("one.xlsx"))));
  EXPECT_EQ(LastExportFormat(), TExportFormat::Xlsx);

  HisRow(a)->setSelected(true);
  HisRow(b)->setSelected(true);
  QString offered, filter;
  AnswerExport(TExportFormat::Xlsx, {}, &offered, &filter);
  screen->btnexportClick();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !screen->ExportRunning(); }, 20000));
  // Named after the first of them in the history list, and how many they are.
  const QString first = TRecordScreen::HisInfoOf(screen->listhis->topLevelItem(0))->CityName;
  EXPECT_EQ(QFileInfo(offered).fileName(), first + QStringLiteral("等2个地区.xlsx"));
  EXPECT_EQ(filter, QStringLiteral("Excel 2007 工作簿(*.xlsx)"));
  EXPECT_TRUE(QFileInfo::exists(dir.filePath(first + QStringLiteral("等2个地区.xlsx"))))
      << FolderFiles().join(' ').toStdString();
}

TEST_F(LongWorkTest, ACopyOfManyRowsIsPutTogetherInSlicesWithItsProgress) {
  const int id = ShowManyRecords();
  Open(id);
  QApplication::clipboard()->setText(QStringLiteral("before"));
  screen->listcar->selectAll();
  screen->CopySelectedRows();
  // Nothing is copied yet: the rows are put together between the window's other work.
  EXPECT_TRUE(screen->CopyRunning());
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
  EXPECT_TRUE(screen->statusbar->currentMessage().startsWith(QStringLiteral("正在复制 ")));
  ASSERT_TRUE(QTest::qWaitFor([this] { return !screen->CopyRunning(); }, 60000));
  const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), kMany);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("1\tu1\t11\t")));
  EXPECT_TRUE(lines[kMany - 1].startsWith(QStringLiteral("%1\tu%1\t").arg(kMany)));
  EXPECT_EQ(QApplication::clipboard()->text(), screen->SelectedRowsText());
  EXPECT_EQ(screen->statusbar->currentMessage(), QStringLiteral("已复制 30000 行"));

  // A copy whose list changes meanwhile is given up.
  screen->listcar->selectAll();
  screen->CopySelectedRows();
  ASSERT_TRUE(screen->CopyRunning());
  screen->chkall->setChecked(true);  // every entry's records: the list is read anew
  EXPECT_FALSE(screen->CopyRunning());
  EXPECT_EQ(screen->statusbar->currentMessage(), QStringLiteral("列表已改变，复制已取消"));
}

}  // namespace

#include "LongWork_test.moc"

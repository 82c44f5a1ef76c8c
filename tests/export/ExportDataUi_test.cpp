#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "XlsRead.h"
#include "export/ExportDataUi.h"
#include "export/RecordColumns.h"
#include "store/DataManager.h"
#include "store/RecordReader.h"
#include "store/hismanager.h"
#include "support/Global.h"
#ifndef Q_OS_WIN
#include "common/FileSizeLimit.h"
#endif
#include "common/RecordingBox.h"
#include "support/TextCodec.h"
#include "common/Platform.h"

namespace {

// What the save dialog looked like when it came up.
struct SeenDialog {
  bool shown = false;
  int others = 0;  // further modal windows (none expected)
  QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
  QString suffix;
  QStringList filters;
  QString proposed;
  QStringList chosen;  // what the dialog held when accepted
  QString folder;      // where it opened
};

// The house list as a screen shows it: running numbers and the record fields.
void Fill(QStandardItemModel& m, int rows) {
  m.setHorizontalHeaderLabels(HouseListColumns());
  for (int r = 0; r < rows; ++r) {
    THourseInfo h;
    h.UName = QStringLiteral("联系人%1").arg(r);
    h.Tel = QStringLiteral("0755-%1").arg(1234 + r);
    h.hx = QStringLiteral("2室1厅");
    h.mj = r == 1 ? QString() : QStringLiteral("%1平米").arg(60 + r);
    h.dz = QStringLiteral("深圳");
    QList<QStandardItem*> items{new QStandardItem(QString::number(r + 1))};
    for (const QString& c : HouseListCells(h)) items << new QStandardItem(c);
    m.appendRow(items);
  }
}

// A list of any length whose rows are made when asked for, so that a list too long for a
// workbook costs no memory. cell: the text of every cell past the running number.
class GeneratedList : public QAbstractTableModel {
 public:
  GeneratedList(int rows, QString cell) : m_rows(rows), m_cell(std::move(cell)) {}
  int rowCount(const QModelIndex& p = QModelIndex()) const override { return p.isValid() ? 0 : m_rows; }
  int columnCount(const QModelIndex& p = QModelIndex()) const override {
    return p.isValid() ? 0 : static_cast<int>(HouseListColumns().size());
  }
  QVariant data(const QModelIndex& i, int role) const override {
    if (role != Qt::DisplayRole) return {};
    return i.column() == 0 ? QString::number(i.row() + 1) : m_cell;
  }
  QVariant headerData(int s, Qt::Orientation o, int role) const override {
    return o == Qt::Horizontal && role == Qt::DisplayRole ? QVariant(HouseListColumns().value(s)) : QVariant();
  }

 private:
  int m_rows;
  QString m_cell;
};

class ExportDataUiTest : public ::testing::Test {
 protected:
  // The user's settings and documents folder live in the temporary folder.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    FreshUserSettings(dir.filePath("config"));
    qputenv("HOME", dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());  // no user-dirs.dirs: ~/Documents
  }
  // Runs ExportData with the window's save dialog; the dialog is answered with choose
  // (a path; empty cancels) as soon as it is up.
  bool Run(const QAbstractItemModel& model, const QString& filename, bool bexecl, const QString& choose,
           const QString& filter = QString()) {
    return Answered(choose, filter, [&](QFileDialog* SaveDialog1) {
      return ExportData(nullptr, SaveDialog1, nullptr, model, filename, bexecl);
    });
  }
  // Runs an export (exportWith, given the save dialog) whose dialog is answered with choose.
  bool Answered(const QString& choose, const QString& filter, const std::function<bool(QFileDialog*)>& exportWith) {
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      QWidget* w = QApplication::activeModalWidget();
      if (!w) return;
      auto* d = qobject_cast<QFileDialog*>(w);
      if (!d || seen.shown) {
        ++seen.others;
        if (d) d->reject();
        return;
      }
      seen.shown = true;
      seen.folder = d->directory().absolutePath();
      seen.mode = d->acceptMode();
      seen.suffix = d->defaultSuffix();
      seen.filters = d->nameFilters();
      const QStringList sel = d->selectedFiles();
      seen.proposed = sel.isEmpty() ? QString() : QFileInfo(sel.first()).fileName();
      if (!filter.isEmpty()) {
        // As the user's choice in the file type box does.
        d->selectNameFilter(filter);
        Q_EMIT d->filterSelected(filter);
        seen.suffix = d->defaultSuffix();
      }
      if (choose.isEmpty()) {
        d->reject();
      } else {
        // Typed into the name field, as a user does (selectFile leaves a focused field alone).
        auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (edit)
          edit->setText(choose);
        else
          d->selectFile(choose);
        seen.chosen = d->selectedFiles();
        QMetaObject::invokeMethod(d, "accept");  // a protected slot: as the Save button does
      }
    });
    timer.start();
    QFileDialog SaveDialog1;
    return exportWith(&SaveDialog1);
  }
  QString Path(const QString& name) const { return dir.filePath(name); }
  static void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
  }
  static QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QTemporaryDir dir;
  SeenDialog seen;
};

TEST_F(ExportDataUiTest, EmptyListGivesTheNoticeAndNoDialog) {
  RecordingBox box;
  QStandardItemModel m;
  m.setHorizontalHeaderLabels(HouseListColumns());
  EXPECT_FALSE(Run(m, QStringLiteral("广东-深圳"), false, Path("x.txt")));
  EXPECT_FALSE(seen.shown);
  const auto boxes = box.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QStringLiteral("还没有数据,无法导出"));
  EXPECT_EQ(boxes[0].caption, QStringLiteral("提示"));
  EXPECT_EQ(boxes[0].kind, 1);
}

TEST_F(ExportDataUiTest, DialogIsPreparedForEachFormat) {
  struct Case {
    bool bexecl;
    QString suffix;
    QStringList filters;
    QString proposed;
  };
  const Case cases[] = {
      {true,
       "xls",
       {QStringLiteral("Excel文件 (*.xls)"), QStringLiteral("所有文件 (*)"),
        QStringLiteral("Excel 2007 工作簿(*.xlsx)")},
       QStringLiteral("广东-深圳.xls")},
      {false,
       "txt",
       {QStringLiteral("文本文件 (*.txt)"), QStringLiteral("所有文件 (*)")},
       QStringLiteral("广东-深圳.txt")},
  };
  QStandardItemModel m;
  Fill(m, 2);
  for (const Case& c : cases) {
    RecordingBox box;
    seen = SeenDialog();
    EXPECT_FALSE(Run(m, QStringLiteral("广东-深圳"), c.bexecl, QString()));  // cancelled
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.mode, QFileDialog::AcceptSave);
    EXPECT_EQ(seen.suffix, c.suffix);
    EXPECT_EQ(seen.filters, c.filters);
    EXPECT_EQ(seen.proposed, c.proposed);
    EXPECT_EQ(seen.others, 0);
    EXPECT_TRUE(box.Boxes().empty()) << "a cancel says nothing";
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
  }
}

TEST_F(ExportDataUiTest, TextExportWritesTheListAndSaysSo) {
  RecordingBox box;
  QStandardItemModel m;
  Fill(m, 3);
  const QString file = Path("list.txt");
  ASSERT_TRUE(Run(m, QStringLiteral("广东-深圳"), false, file));
  const QString text = TTextCodec::Gbk().Decode(ReadAll(file));
  const QStringList lines = text.split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), 5);  // 4 lines, each ended by CR LF
  EXPECT_EQ(lines[0], HouseListColumns().join(','));
  EXPECT_EQ(lines[2], QStringLiteral("2,联系人1,0755-1235,2室1厅, , , , , ,深圳"));
  const auto boxes = box.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  // The notice says where the file went.
  EXPECT_EQ(boxes[0].text, QStringLiteral("数据导出成功！\n") + QDir::toNativeSeparators(file));
  EXPECT_EQ(boxes[0].kind, 1);
}

TEST_F(ExportDataUiTest, ExistingFileIsReplacedOnOkAndKeptOnCancel) {
  QStandardItemModel m;
  Fill(m, 2);
  struct Case {
    int answer;
    bool replaced;
  };
  for (const Case c : {Case{IDOK, true}, Case{IDCANCEL, false}}) {
    const QString file = Path(QStringLiteral("old%1.txt").arg(c.answer));
    {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("old content");
    }
    RecordingBox box(c.answer);
    seen = SeenDialog();
    EXPECT_EQ(Run(m, "x", false, file), c.replaced) << seen.chosen.join('|').toStdString();
    const auto boxes = box.Boxes();
    ASSERT_GE(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("文件已存在，是否覆盖?"));
    EXPECT_EQ(boxes[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(boxes[0].kind, 4);
    if (c.replaced) {
      EXPECT_TRUE(ReadAll(file).startsWith("\xD0\xF2\xBA\xC5,"));
      ASSERT_EQ(boxes.size(), 2u);
      EXPECT_TRUE(boxes[1].text.startsWith(QStringLiteral("数据导出成功！\n"))) << boxes[1].text.toStdString();
    } else {
      EXPECT_EQ(ReadAll(file), QByteArray("old content"));
      EXPECT_EQ(boxes.size(), 1u) << "no notice after Cancel";
    }
  }
}

TEST_F(ExportDataUiTest, WorkbookNameGetsXlsAppendedAfterUpperCaseExtension) {
  QStandardItemModel m;
  Fill(m, 2);
  struct Case {
    QString typed;
    QString saved;
  };
  // The dialog adds its default suffix to a bare name; the writer adds ".xls" after ".XLS".
  for (const Case& c : {Case{"bare", "bare.xls"}, Case{"upper.XLS", "upper.XLS.xls"}}) {
    RecordingBox box;
    seen = SeenDialog();
    ASSERT_TRUE(Run(m, "x", true, Path(c.typed))) << c.typed.toStdString() << seen.chosen.join('|').toStdString();
    EXPECT_TRUE(QFileInfo::exists(Path(c.saved))) << c.saved.toStdString();
    const TXlsRead r = ReadWorkbook(Path(c.saved));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const QJsonArray cells = r.books[0].toObject()["cells"].toArray();
    ASSERT_EQ(cells.size(), 3);
    EXPECT_EQ(cells[0].toArray()[0].toArray()[1].toString(), QStringLiteral("序号"));
    EXPECT_EQ(cells[2].toArray()[0].toArray()[0].toInt(), kXlNumber);
    EXPECT_EQ(cells[2].toArray()[2].toArray()[1].toString(), QStringLiteral("0755-1235"));
    ASSERT_EQ(box.Boxes().size(), 1u);
    EXPECT_TRUE(box.Boxes()[0].text.startsWith(QStringLiteral("数据导出成功！\n")))
        << box.Boxes()[0].text.toStdString();
    // The clipboard holds the exported lines, tab-separated.
    const QStringList clip = QApplication::clipboard()->text().split(QStringLiteral("\r\n"));
    ASSERT_EQ(clip.size(), 4);
    EXPECT_EQ(clip[0], HouseListColumns().join('\t'));
    EXPECT_EQ(clip[2], QStringLiteral("2\t联系人1\t0755-1235\t2室1厅\t \t \t \t \t \t深圳"));
    EXPECT_TRUE(clip[3].isEmpty());
  }
}

TEST_F(ExportDataUiTest, UnwritableTargetIsAnErrorNeverASuccess) {
  QStandardItemModel m;
  Fill(m, 1);
  struct Case {
    QString target;
    bool bexecl;
  };
  const Case cases[] = {{Path("missing/out.txt"), false}, {Path("missing/out.xls"), true}};
  for (const Case& c : cases) {
    RecordingBox box(IDOK);
    seen = SeenDialog();
    EXPECT_FALSE(Run(m, "x", c.bexecl, c.target)) << c.target.toStdString();
    ASSERT_TRUE(seen.shown);
    const auto boxes = box.Boxes();
    ASSERT_EQ(boxes.size(), 1u) << c.target.toStdString();
    EXPECT_EQ(boxes[0].kind, 3);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("提示"));
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("missing/out."))) << boxes[0].text.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(Path("missing")));
}

// A disk that fills up during the export: the user is told why, never that it worked, and
// the old file keeps its content.
TEST_F(ExportDataUiTest, AFullDiskIsAnErrorAndTheOldFileStays) {
#ifdef Q_OS_WIN
  GTEST_SKIP() << "Windows has no file size limit per process (the POSIX RLIMIT_FSIZE) to stand for a full disk";
#else
  QStandardItemModel m;
  Fill(m, 32);
  for (const bool bexecl : {false, true}) {
    const QString file = Path(bexecl ? "full.xls" : "full.txt");
    {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("old content");
    }
    RecordingBox box(IDOK);
    seen = SeenDialog();
    bool exported = true;
    {
      TFileSizeLimit full(1024);
      ASSERT_TRUE(full.Ok());
      exported = Run(m, "x", bexecl, file);
    }
    EXPECT_FALSE(exported) << file.toStdString();
    EXPECT_EQ(ReadAll(file), QByteArray("old content"));
    const auto boxes = box.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("文件已存在，是否覆盖?"));
    EXPECT_EQ(boxes[1].kind, 3);
    EXPECT_TRUE(boxes[1].text.contains(QStringLiteral("无法写入文件"))) << boxes[1].text.toStdString();
    EXPECT_TRUE(boxes[1].text.contains(file)) << boxes[1].text.toStdString();
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"full.txt", "full.xls"}));
#endif
}

// A chosen file that is a link or a named pipe is refused with the reason before the
// overwrite question; neither it nor the file a link points to is touched.
TEST_F(ExportDataUiTest, ATargetThatIsNoPlainFileIsRefused) {
#ifdef Q_OS_WIN
  GTEST_SKIP() << "Windows has no named pipe in the file system, and QFile::link makes a shell link (.lnk), "
                  "an ordinary file there (the folder case: WriteFailure_test)";
#endif
  QStandardItemModel m;
  Fill(m, 2);
  const QString elsewhere = Path("elsewhere.txt");
  {
    QFile f(elsewhere);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("someone else's file");
  }
  ASSERT_TRUE(QFile::link(elsewhere, Path("link.txt")));
  ASSERT_EQ(QProcess::execute("mkfifo", {Path("pipe.txt")}), 0);
  for (const char* name : {"link.txt", "pipe.txt"}) {
    SCOPED_TRACE(name);
    RecordingBox box(IDOK);
    seen = SeenDialog();
    EXPECT_FALSE(Run(m, "x", false, Path(name)));
    const auto boxes = box.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, 3);
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("链接")) ||
                boxes[0].text.contains(QStringLiteral("不是普通文件")))
        << boxes[0].text.toStdString();
  }
  EXPECT_EQ(ReadAll(elsewhere), QByteArray("someone else's file"));
  EXPECT_TRUE(QFileInfo(Path("link.txt")).isSymLink());
  EXPECT_FALSE(QFileInfo(Path("pipe.txt")).isFile());
}

// The database the records come from, its journal, a second name of it, and the program's
// own files are refused with the reason before the overwrite question; the database keeps
// every record.
TEST_F(ExportDataUiTest, TheDatabaseAndTheProgramsFilesAreRefused) {
  const QString database = Path("db/vx.db");
  ASSERT_TRUE(QDir().mkpath(Path("db")));
  QByteArray stored;
  {
    TDataManager data(TDbPath{database});
    THisManager his(&data);
    const int hid = his.AddHis(QStringLiteral("广东-深圳"), 1);
    ASSERT_GT(hid, 0);
    THourseInfo h;
    h.UName = QStringLiteral("王先生");
    h.Tel = QStringLiteral("13800000000");
    ASSERT_EQ(his.AddHouseList(h, hid), TStoreResult::Stored);
    const std::vector<TExportEntry> entries{{hid, QStringLiteral("广东-深圳")}};
    stored = ReadAll(database);
    QStringList targets{database, database + "-journal"};
#ifndef Q_OS_WIN
    ASSERT_TRUE(QFile::link(database, Path("second-name.db")));
    targets << Path("second-name.db");
#endif
    for (const QString& target : targets) {
      SCOPED_TRACE(target.toStdString());
      RecordingBox box(IDOK);
      seen = SeenDialog();
      EXPECT_FALSE(Answered(target, QString(), [&](QFileDialog* d) {
        return ExportEntries(nullptr, d, nullptr, his, TSiteKind::House, entries, {}, QStringLiteral("广东-深圳"),
                             false);
      }));
      EXPECT_TRUE(seen.shown);
      const auto boxes = box.Boxes();
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].kind, 3);
      EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("不能导出到程序自身的文件"))) << boxes[0].text.toStdString();
    }
    EXPECT_EQ(TRecordReader(&data, TSiteKind::House).Count(hid), 1);
  }
  EXPECT_EQ(ReadAll(database), stored);
  EXPECT_FALSE(QFileInfo::exists(database + "-journal"));

  // The list's export: the program folder's database and rules (in a folder the test
  // programs' folder does not have, so that nothing could be written there anyway).
  QStandardItemModel m;
  Fill(m, 2);
  for (const QString& target :
       {AppDir() + QStringLiteral("data/vx.db"), AppDir() + QStringLiteral("data/rules/house.toml")}) {
    SCOPED_TRACE(target.toStdString());
    RecordingBox box(IDOK);
    seen = SeenDialog();
    EXPECT_FALSE(Run(m, "x", false, target));
    const auto boxes = box.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("不能导出到程序自身的文件"))) << boxes[0].text.toStdString();
  }
}

// The chosen name is not the one written (".xls" appended): the chosen file is neither
// asked about nor touched, and the workbook goes beside it.
TEST_F(ExportDataUiTest, ChosenFileIsKeptWhenTheWorkbookGetsALongerName) {
  QStandardItemModel m;
  Fill(m, 2);
  struct Case {
    QString typed;
    QString filter;  // empty: the first (.xls)
    QString saved;
  };
  const Case cases[] = {
      {"list.XLS", QString(), "list.XLS.xls"},
      {"contacts.txt", QStringLiteral("所有文件 (*)"), "contacts.txt.xls"},
      {"book.XLSX", QStringLiteral("Excel 2007 工作簿(*.xlsx)"), "book.XLSX.xlsx"},
  };
  for (const Case& c : cases) {
    WriteFile(Path(c.typed), "old content");
    RecordingBox box(IDOK);
    seen = SeenDialog();
    ASSERT_TRUE(Run(m, "x", true, Path(c.typed), c.filter)) << c.typed.toStdString();
    EXPECT_EQ(ReadAll(Path(c.typed)), QByteArray("old content")) << c.typed.toStdString();
    EXPECT_TRUE(QFileInfo::exists(Path(c.saved))) << c.saved.toStdString();
    const auto boxes = box.Boxes();
    ASSERT_EQ(boxes.size(), 1u) << "no question about a file that is not replaced";
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("数据导出成功！\n"))) << boxes[0].text.toStdString();
  }
  // When the longer name exists, that one is asked about and replaced. (The .xls kind is
  // chosen again: the dialog now offers the .xlsx kind chosen last.)
  RecordingBox box(IDOK);
  seen = SeenDialog();
  ASSERT_TRUE(Run(m, "x", true, Path("list.XLS"), QStringLiteral("Excel文件 (*.xls)")));
  ASSERT_EQ(box.Boxes().size(), 2u);
  EXPECT_EQ(box.Boxes()[0].text, QStringLiteral("文件已存在，是否覆盖?"));
  EXPECT_EQ(ReadAll(Path("list.XLS")), QByteArray("old content"));
}

// What a workbook cannot take is refused before the question, and the existing file
// stays as it was.
TEST_F(ExportDataUiTest, LimitsAreCheckedBeforeAskingAndTheOldFileStays) {
  struct Case {
    int rows;
    QString cell;
    QString filter;
    QString name;
  };
  const Case cases[] = {
      {65536, QStringLiteral("x"), QString(), "many.xls"},
      {2, QString(32768, QLatin1Char('x')), QString(), "long.xls"},
      {2, QString(32768, QLatin1Char('x')), QStringLiteral("Excel 2007 工作簿(*.xlsx)"), "long.xlsx"},
  };
  for (const Case& c : cases) {
    GeneratedList m(c.rows, c.cell);
    WriteFile(Path(c.name), "old content");
    RecordingBox box(IDOK);
    seen = SeenDialog();
    EXPECT_FALSE(Run(m, "x", true, Path(c.name), c.filter)) << c.name.toStdString();
    const auto boxes = box.Boxes();
    ASSERT_EQ(boxes.size(), 1u) << c.name.toStdString();
    EXPECT_EQ(boxes[0].kind, 3);
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("上限"))) << boxes[0].text.toStdString();
    EXPECT_EQ(ReadAll(Path(c.name)), QByteArray("old content"));
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3) << "nothing written beside the old files";
}

TEST_F(ExportDataUiTest, XlsxFilterWritesAnXlsxWorkbook) {
  QStandardItemModel m;
  Fill(m, 3);
  struct Case {
    QString typed;
    QString saved;
  };
  // The dialog's default suffix follows the chosen filter.
  for (const Case& c : {Case{"bare", "bare.xlsx"}, Case{"named.xlsx", "named.xlsx"}}) {
    RecordingBox box;
    seen = SeenDialog();
    ASSERT_TRUE(Run(m, "x", true, Path(c.typed), QStringLiteral("Excel 2007 工作簿(*.xlsx)"))) << c.typed.toStdString();
    EXPECT_EQ(seen.suffix, QStringLiteral("xlsx"));
    ASSERT_TRUE(QFileInfo::exists(Path(c.saved))) << c.saved.toStdString();
    const TXlsRead r = ReadXlsxWorkbook(Path(c.saved));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const QJsonArray rows = r.books[0].toObject()["cells"].toArray();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].toArray()[2].toArray()[1].toString(), QStringLiteral("电话"));
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(rows[i].toArray()[0].toArray()[0].toString(), QStringLiteral("n"));
      EXPECT_EQ(rows[i].toArray()[2].toArray()[0].toString(), QStringLiteral("s"));
      EXPECT_EQ(rows[i].toArray()[2].toArray()[1].toString(), QStringLiteral("0755-%1").arg(1233 + i));
    }
    EXPECT_EQ(rows[2].toArray()[4].toArray()[1].toString(), QStringLiteral(" ")) << "an empty value as a single space";
    ASSERT_EQ(box.Boxes().size(), 1u);
    EXPECT_TRUE(box.Boxes()[0].text.startsWith(QStringLiteral("数据导出成功！\n")))
        << box.Boxes()[0].text.toStdString();
  }
}

}  // namespace

namespace {

// The save dialog opens where the user saved last time; before any export, in the
// documents folder (never the program's working folder).
TEST_F(ExportDataUiTest, SaveDialogOpensInTheLastExportFolder) {
  RecordingBox box;
  QStandardItemModel m;
  Fill(m, 2);
  ASSERT_TRUE(QDir().mkpath(dir.filePath("Documents")));
  ASSERT_TRUE(QDir().mkpath(dir.filePath("exports/2026")));
  // The documents folder: below HOME here; on Windows the user's known folder, which no
  // variable moves.
#ifdef Q_OS_WIN
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
#else
  const QString documents = QFileInfo(dir.filePath("Documents")).absoluteFilePath();
#endif
  ASSERT_TRUE(Run(m, QStringLiteral("广东-深圳"), false, dir.filePath("exports/2026/a.txt")));
  EXPECT_EQ(seen.folder, documents);
  EXPECT_NE(seen.folder, QDir::currentPath());
  seen = SeenDialog{};
  ASSERT_TRUE(Run(m, QStringLiteral("广东-深圳"), false, dir.filePath("exports/2026/b.txt")));
  EXPECT_EQ(seen.folder, QFileInfo(dir.filePath("exports/2026")).absoluteFilePath());
  // A remembered folder that is gone: the documents folder again.
  ASSERT_TRUE(QDir(dir.filePath("exports")).removeRecursively());
  EXPECT_EQ(ExportStartFolder(), documents);
}

}  // namespace

namespace {

TEST(EntriesExportNameTest, NamesTheFirstEntryAndHowManyThereAre) {
  struct Case {
    std::vector<TExportEntry> entries;
    QString name;
  };
  const Case cases[] = {
      {{}, QString()},
      {{{1, QStringLiteral("广东-深圳")}}, QStringLiteral("广东-深圳")},
      {{{1, QStringLiteral("广东-深圳")}, {2, QStringLiteral("广东-珠海")}}, QStringLiteral("广东-深圳等2个地区")},
      {{{3, QStringLiteral("江苏-南京")}, {1, QStringLiteral("广东-深圳")}, {2, QStringLiteral("广东-珠海")}},
       QStringLiteral("江苏-南京等3个地区")},
  };
  for (const Case& c : cases) EXPECT_EQ(EntriesExportName(c.entries), c.name) << c.name.toStdString();
}

}  // namespace

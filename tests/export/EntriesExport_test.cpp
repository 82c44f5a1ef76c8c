#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "XlsRead.h"
#include "common/RawDb.h"
#include "common/SampleRecords.h"
#include "export/ExportEntry.h"
#include "export/ExportFile.h"
#include "export/RecordColumns.h"
#include "records/RecordFields.h"
#include "store/DataManager.h"
#include "store/RecordReader.h"
#include "store/hismanager.h"
#include "support/TextCodec.h"

// Several history entries exported together: a workbook gives each its own sheet, a text
// file keeps one list with the area column.

namespace {

// A sheet as the reader gave it: each row's cells as text, the running number (column 0
// of every row after the header) written as a whole number; *numbers is false when a
// running number was not a number cell.
std::vector<QStringList> SheetRows(const QJsonObject& sheet, bool* numbers) {
  std::vector<QStringList> rows;
  *numbers = true;
  const QJsonArray cells = sheet["cells"].toArray();
  for (qsizetype r = 0; r < cells.size(); ++r) {
    QStringList row;
    const QJsonArray cellsOfRow = cells[r].toArray();
    for (qsizetype c = 0; c < cellsOfRow.size(); ++c) {
      const QJsonArray cell = cellsOfRow[c].toArray();
      // xlrd gives the type as a number (2: number), openpyxl as a letter ("n").
      const bool number = cell[0].isDouble() ? cell[0].toInt() == kXlNumber : cell[0].toString() == QLatin1String("n");
      if (r > 0 && c == 0 && !number) *numbers = false;
      row << (number ? QString::number(cell[1].toDouble()) : cell[1].toString());
    }
    rows.push_back(row);
  }
  return rows;
}

TXlsRead ReadBack(TExportFormat format, const QString& path) {
  return format == TExportFormat::Xls ? ReadWorkbook(path) : ReadXlsxWorkbook(path);
}

const char* FormatName(TExportFormat format) { return format == TExportFormat::Xls ? "xls" : "xlsx"; }

class EntriesExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    data = std::make_unique<TDataManager>(TDbPath{dir.filePath("vx.db")});
    his = std::make_unique<THisManager>(data.get());
    his->PageSize = 2;  // several pages per entry
    shenzhen =
        Entry(QStringLiteral("广东-深圳"),
              {SampleHouse(QStringLiteral("王先生"), QStringLiteral("13800000001"), QStringLiteral("南山区翠湖路1号")),
               SampleHouse(QStringLiteral("李女士"), QStringLiteral("0755-8888")),
               SampleHouse(QStringLiteral("赵先生"), QStringLiteral("13900000003"))});
    zhuhai = Entry(QStringLiteral("广东-珠海"), {});
    nanjing =
        Entry(QStringLiteral("江苏-南京"), {SampleHouse(QStringLiteral("钱女士"), QStringLiteral("02566660001")),
                                            SampleHouse(QStringLiteral("孙先生"), QStringLiteral("02566660002"))});
  }

  // A history entry with these records, as a collection stores them.
  TExportEntry Entry(const QString& area, const std::vector<THourseInfo>& records) {
    const int hid = his->AddHis(area, 1);
    EXPECT_GT(hid, 0);
    for (THourseInfo h : records) EXPECT_EQ(his->AddHouseList(h, hid), TStoreResult::Stored);
    stored[hid] = records;
    return {hid, area};
  }
  // The rows an entry's sheet must hold: the header, then its records numbered from 1,
  // with the given fields.
  std::vector<QStringList> Expected(const TExportEntry& e, const std::vector<int>& fields) const {
    std::vector<QStringList> rows{ListCaptions(TSiteKind::House, fields)};
    const std::vector<THourseInfo>& records = stored.at(e.hid);
    for (std::size_t i = 0; i < records.size(); ++i) {
      QStringList row{QString::number(i + 1)};
      for (const int f : fields) row << FieldText(TRecordValue{records[i]}, static_cast<std::size_t>(f));
      rows.push_back(row);
    }
    return rows;
  }
  QString Path(const QString& name) const { return dir.filePath(name); }
  QStringList Files() const {
    QStringList f = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    f.removeAll(QStringLiteral("vx.db"));
    return f;
  }

  QTemporaryDir dir;
  std::unique_ptr<TDataManager> data;
  std::unique_ptr<THisManager> his;
  std::map<int, std::vector<THourseInfo>> stored;
  TExportEntry shenzhen, zhuhai, nanjing;
};

// Each entry gets a sheet named after its area, in the order given, with the header of
// the chosen columns (no area column) and running numbers from 1; an entry without
// records gives a sheet with the header alone. One entry stays a single "Sheet1".
TEST_F(EntriesExportTest, WorkbooksGiveEachEntryASheetOfItsOwn) {
  const int tel = RecordFieldIndex(TSiteKind::House, u"Tel");
  const int title = RecordFieldIndex(TSiteKind::House, u"HName");
  const int estate = RecordFieldIndex(TSiteKind::House, u"xq");
  struct Case {
    const char* name;
    std::vector<TExportEntry> entries;
    std::vector<int> fields;  // empty: the designed columns
    QStringList sheets;
  };
  const Case cases[] = {
      {"three, one empty", {shenzhen, zhuhai, nanjing}, {}, {"广东-深圳", "广东-珠海", "江苏-南京"}},
      {"chosen columns, another order", {nanjing, shenzhen}, {tel, title, estate}, {"江苏-南京", "广东-深圳"}},
      {"one entry", {shenzhen}, {}, {"Sheet1"}},
  };
  for (const TExportFormat format : {TExportFormat::Xls, TExportFormat::Xlsx}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(FormatName(format)) + ": " + c.name);
      const QString path = Path(QStringLiteral("entries.") + FormatName(format));
      TExportFile out(format, path);
      QString error;
      ASSERT_EQ(ExportEntries(*his, TSiteKind::House, c.entries, c.fields, out, &error), TEntryExportResult::Written)
          << error.toStdString();
      const TXlsRead r = ReadBack(format, path);
      ASSERT_TRUE(r.ok) << r.error.toStdString();
      EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.toStdString();
      const QJsonObject book = r.books[0].toObject();
      QStringList names;
      for (const QJsonValue& n : book["names"].toArray()) names << n.toString();
      EXPECT_EQ(names, c.sheets);
      const QJsonArray sheets = book["sheets"].toArray();
      ASSERT_EQ(sheets.size(), static_cast<qsizetype>(c.entries.size()));
      const std::vector<int> fields = c.fields.empty() ? DefaultListFields(TSiteKind::House) : c.fields;
      for (qsizetype s = 0; s < sheets.size(); ++s) {
        SCOPED_TRACE(c.sheets[s].toStdString());
        const QJsonObject sheet = sheets[s].toObject();
        EXPECT_EQ(sheet["name"].toString(), c.sheets[s]);
        bool numbers = false;
        EXPECT_EQ(SheetRows(sheet, &numbers), Expected(c.entries[static_cast<std::size_t>(s)], fields));
        EXPECT_TRUE(numbers) << "the running numbers are number cells";
        // Every sheet sets its own column widths: the telephone's shows a whole number.
        const QString telColumn =
            QString::number(ListCaptions(TSiteKind::House, fields).indexOf(QStringLiteral("电话")));
        EXPECT_GE(sheet["widths"].toObject()[telColumn].toDouble(), 12.0);
      }
    }
  }
}

// A text file holds one list: the area column after the running number, the numbers
// running on across the entries, the text in GBK.
TEST_F(EntriesExportTest, TextKeepsOneListWithTheAreaColumn) {
  const QString path = Path("entries.txt");
  TExportFile out(TExportFormat::Text, path);
  QString error;
  ASSERT_EQ(ExportEntries(*his, TSiteKind::House, {shenzhen, zhuhai, nanjing}, {}, out, &error),
            TEntryExportResult::Written)
      << error.toStdString();
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  // 王 in GBK: the stored text goes out as GBK bytes.
  EXPECT_TRUE(bytes.contains("\xcd\xf5")) << bytes.left(120).toHex().toStdString();
  const QStringList lines = TTextCodec::Gbk().Decode(bytes).split(QStringLiteral("\r\n"));
  QStringList expected{
      (QStringList{QStringLiteral("序号"), QStringLiteral("地区")} + HouseListColumns().mid(1)).join(',')};
  int number = 0;
  for (const TExportEntry& e : {shenzhen, zhuhai, nanjing})
    for (const THourseInfo& h : stored.at(e.hid))
      expected << (QStringList{QString::number(++number), e.area} + HouseListCells(h)).join(',');
  expected << QString();  // the last line ends in CR LF too
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(out.Rows(), 5);
}

// The lead columns after the fields, in all three kinds of file: the state's text, the
// next contact as a date, the note and 疑似中介; the suspected agents left out when asked,
// the running numbers without gaps.
TEST_F(EntriesExportTest, TheLeadColumnsGoIntoEveryKindOfFile) {
  // 王先生's number on two more listings of another search, written otherwise.
  Entry(QStringLiteral("广东-东莞"), {SampleHouse(QStringLiteral("王二"), QStringLiteral("+86 138-0000-0001")),
                                      SampleHouse(QStringLiteral("王三"), QStringLiteral("0086 13800000001"))});
  TRecordReader reader(data.get(), TSiteKind::House);
  const std::vector<int> ids = reader.AllIds(shenzhen.hid);
  ASSERT_EQ(ids.size(), 3u);
  ASSERT_TRUE(reader.SetMark(ids[1], {TLeadState::Interested, QDate(2026, 12, 20), QStringLiteral("周末看房")}));
  ASSERT_TRUE(reader.SetMark(ids[2], {TLeadState::BadNumber, {}, {}}));
  const int tel = RecordFieldIndex(TSiteKind::House, u"Tel");
  const std::vector<int> fields{tel};
  const std::vector<TLeadColumn> leads{std::begin(kLeadColumns), std::end(kLeadColumns)};
  const QStringList header{"序号", "电话", "状态", "下次联系", "备注", "疑似中介"};
  const std::vector<QStringList> all{header,
                                     {"1", "13800000001", "未联系", "", "", "是"},
                                     {"2", "0755-8888", "有意向", "2026-12-20", "周末看房", ""},
                                     {"3", "13900000003", "号码无效", "", "", ""}};
  const std::vector<QStringList> owners{
      header, {"1", "0755-8888", "有意向", "2026-12-20", "周末看房", ""}, {"2", "13900000003", "号码无效", "", "", ""}};
  for (const TExportFormat format : {TExportFormat::Xls, TExportFormat::Xlsx, TExportFormat::Text}) {
    for (const bool withoutAgents : {false, true}) {
      const QString name = QStringLiteral("leads%1.%2")
                               .arg(withoutAgents)
                               .arg(format == TExportFormat::Text ? "txt" : FormatName(format));
      SCOPED_TRACE(name.toStdString());
      const QString path = Path(name);
      TExportFile out(format, path);
      QString error;
      ASSERT_EQ(ExportEntries(*his, TSiteKind::House, {shenzhen}, fields, out, &error, {leads, withoutAgents, 3}),
                TEntryExportResult::Written)
          << error.toStdString();
      const std::vector<QStringList>& expected = withoutAgents ? owners : all;
      std::vector<QStringList> rows;
      if (format == TExportFormat::Text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        for (const QString& line : TTextCodec::Gbk().Decode(f.readAll()).split("\r\n", Qt::SkipEmptyParts))
          rows.push_back(line.split(QLatin1Char(',')));
      } else {
        const TXlsRead r = ReadBack(format, path);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        bool numbers = false;
        rows = SheetRows(r.books[0].toObject()["sheets"].toArray()[0].toObject(), &numbers);
        for (QStringList& row : rows)
          while (row.size() < header.size()) row << QString();  // a reader may end a row at its last value
      }
      // An empty value is written as a single space.
      for (QStringList& row : rows) row.replaceInStrings(QRegularExpression("^ $"), QString());
      EXPECT_EQ(rows, expected);
    }
  }
  // A number below the threshold is no agent's.
  const QString path = Path("four.txt");
  TExportFile out(TExportFormat::Text, path);
  QString error;
  ASSERT_EQ(ExportEntries(*his, TSiteKind::House, {shenzhen}, fields, out, &error, {leads, true, 4}),
            TEntryExportResult::Written);
  EXPECT_EQ(out.Rows(), 3);
}

// Sheet names as Excel takes them: its forbidden characters replaced, no apostrophe at
// either end, at most 31 characters (a surrogate pair kept whole), unique case aside
// with a numbered suffix inside the 31 characters.
TEST(ExportSheetNames, ValidAndUnique) {
  const QString x40(40, QLatin1Char('x'));
  const QString han40(40, QChar(0x6DF1));  // 深
  QString faces;
  for (int i = 0; i < 16; ++i) faces += QString::fromUcs4(U"\U0001F600", 1);
  struct Case {
    const char* name;
    QStringList in, out;
  };
  const Case cases[] = {
      {"kept", {"广东-深圳", "江苏-南京"}, {"广东-深圳", "江苏-南京"}},
      {"duplicates", {"广东-深圳", "广东-深圳", "广东-深圳"}, {"广东-深圳", "广东-深圳 (2)", "广东-深圳 (3)"}},
      {"a suffix already taken",
       {"广东-深圳 (2)", "广东-深圳", "广东-深圳"},
       {"广东-深圳 (2)", "广东-深圳", "广东-深圳 (3)"}},
      {"case aside", {"Shenzhen", "SHENZHEN"}, {"Shenzhen", "SHENZHEN (2)"}},
      {"forbidden characters", {"a[b]c:d*e?f/g\\h", "tab\there"}, {"a_b_c_d_e_f_g_h", "tab_here"}},
      {"apostrophes at the ends", {"'广州'", "'''"}, {"广州", "Sheet2"}},
      {"empty and reserved", {"", "History", "Sheet1"}, {"Sheet1", "History (2)", "Sheet1 (2)"}},
      {"long", {x40, x40}, {x40.left(31), x40.left(27) + " (2)"}},
      {"long Chinese", {han40, han40}, {han40.left(31), han40.left(27) + " (2)"}},
      {"surrogate pairs", {faces}, {faces.left(30)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList names = ExportSheetNames(c.in);
    EXPECT_EQ(names, c.out);
    for (const QString& n : names) EXPECT_LE(n.size(), kExportSheetNameLimit);
  }
}

// Entries whose areas give duplicate or invalid sheet names: both readers see the made
// names, each sheet with its own rows.
TEST_F(EntriesExportTest, DuplicateAndInvalidAreasGiveValidUniqueSheets) {
  const QString longArea = QStringLiteral("内蒙古自治区-") + QString(30, QChar(0x5DDE));  // 州…
  const TExportEntry a{shenzhen.hid, QStringLiteral("广东/深圳")};
  const TExportEntry b{nanjing.hid, QStringLiteral("广东/深圳")};
  const TExportEntry c{zhuhai.hid, longArea};
  const QStringList expected{QStringLiteral("广东_深圳"), QStringLiteral("广东_深圳 (2)"), longArea.left(31)};
  ASSERT_EQ(ExportSheetNames({a.area, b.area, c.area}), expected);
  for (const TExportFormat format : {TExportFormat::Xls, TExportFormat::Xlsx}) {
    SCOPED_TRACE(FormatName(format));
    const QString path = Path(QStringLiteral("names.") + FormatName(format));
    TExportFile out(format, path);
    QString error;
    ASSERT_EQ(ExportEntries(*his, TSiteKind::House, {a, b, c}, {}, out, &error), TEntryExportResult::Written)
        << error.toStdString();
    const TXlsRead r = ReadBack(format, path);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const QJsonArray sheets = r.books[0].toObject()["sheets"].toArray();
    ASSERT_EQ(sheets.size(), 3);
    const int rows[] = {4, 3, 1};
    for (int s = 0; s < 3; ++s) {
      EXPECT_EQ(sheets[s].toObject()["name"].toString(), expected[s]);
      EXPECT_EQ(sheets[s].toObject()["nrows"].toInt(), rows[s]) << s;
    }
  }
}

// A workbook sheet takes 65,535 records for .xls: the limit counts each sheet's rows, so
// two full sheets go into one file, and one row more in a sheet does not.
TEST(ExportFileSheets, TheRowLimitCountsEachSheet) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const qsizetype limit = ExportRecordLimit(TExportFormat::Xls);
  ASSERT_EQ(limit, 65535);
  const QStringList header{QStringLiteral("序号"), QStringLiteral("电话")};
  const auto fill = [&](TExportFile& out, qsizetype rows, const QString& prefix) {
    for (qsizetype i = 1; i <= rows; ++i)
      if (!out.AddRow({QString::number(i), prefix + QString::number(i)})) return false;
    return true;
  };
  {
    const QString path = dir.filePath("two.xls");
    TExportFile out(TExportFormat::Xls, path);
    ASSERT_TRUE(out.Begin(header, QStringLiteral("甲")));
    ASSERT_TRUE(fill(out, limit, QStringLiteral("a"))) << out.Error().toStdString();
    ASSERT_TRUE(out.NextSheet(QStringLiteral("乙"), header)) << out.Error().toStdString();
    ASSERT_TRUE(fill(out, 2, QStringLiteral("b"))) << out.Error().toStdString();
    ASSERT_TRUE(out.Commit()) << out.Error().toStdString();
    EXPECT_EQ(out.Rows(), limit + 2);
    const TXlsRead r = ReadWorkbook(path);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const QJsonArray sheets = r.books[0].toObject()["sheets"].toArray();
    ASSERT_EQ(sheets.size(), 2);
    EXPECT_EQ(sheets[0].toObject()["name"].toString(), QStringLiteral("甲"));
    EXPECT_EQ(sheets[0].toObject()["nrows"].toInt(), limit + 1);
    const QJsonArray last = sheets[0].toObject()["cells"].toArray().last().toArray();
    EXPECT_EQ(last[1].toArray()[1].toString(), QStringLiteral("a%1").arg(limit));
    EXPECT_EQ(sheets[1].toObject()["name"].toString(), QStringLiteral("乙"));
    bool numbers = false;
    EXPECT_EQ(SheetRows(sheets[1].toObject(), &numbers), (std::vector<QStringList>{header, {"1", "b1"}, {"2", "b2"}}));
    EXPECT_TRUE(numbers);
  }
  {
    const QString path = dir.filePath("over.xls");
    TExportFile out(TExportFormat::Xls, path);
    ASSERT_TRUE(out.Begin(header, QStringLiteral("甲")));
    ASSERT_TRUE(out.NextSheet(QStringLiteral("乙"), header));
    ASSERT_TRUE(fill(out, limit, QStringLiteral("b")));
    EXPECT_FALSE(out.AddRow({QStringLiteral("65536"), QStringLiteral("x")}));
    EXPECT_TRUE(out.Error().contains(QStringLiteral("65536 行"))) << out.Error().toStdString();
    EXPECT_FALSE(out.Commit());
    EXPECT_FALSE(QFile::exists(path));
  }
  {
    TExportFile text(TExportFormat::Text, dir.filePath("list.txt"));
    ASSERT_TRUE(text.Begin(header));
    EXPECT_FALSE(text.NextSheet(QStringLiteral("乙"), header)) << "a text file has one list";
    EXPECT_FALSE(QFile::exists(dir.filePath("list.txt")));
  }
}

// Before anything is asked, the check of several entries follows the file: a workbook
// must take the largest entry in one sheet (and names it when it cannot), a text file
// takes any number of records.
TEST_F(EntriesExportTest, TheSizeCheckOfSeveralEntriesIsPerSheet) {
  // Stored in one statement each, as a large earlier run left them; the counts come
  // from the store's spans, rebuilt as for an older database.
  const auto bulk = [&](const QString& area, int n) {
    const int hid = his->AddHis(area, 1);
    EXPECT_GT(hid, 0);
    EXPECT_EQ(RawDb(Path("vx.db"))
                  .Exec("with recursive n(i) as (select 1 union all select i+1 from n where i<" +
                        QByteArray::number(n) + ") insert into tbl_house (hid,UName,Tel) select " +
                        QByteArray::number(hid) + ",'u'||i,'1'||i from n;"),
              SQLITE_OK);
    return TExportEntry{hid, area};
  };
  const TExportEntry a = bulk(QStringLiteral("广东-广州"), 40000);
  const TExportEntry b = bulk(QStringLiteral("广东-东莞"), 40000);
  const TExportEntry big = bulk(QStringLiteral("广东-佛山"), 70000);
  QString error;
  ASSERT_TRUE(his->Index().Build(TSiteKind::House, {}, &error)) << error.toStdString();
  const std::size_t fields = DefaultListFields(TSiteKind::House).size();
  struct Case {
    const char* name;
    std::vector<TExportEntry> entries;
    TExportFormat format;
    bool fits;
  };
  const Case cases[] = {
      {"two sheets under the limit each", {a, b}, TExportFormat::Xls, true},
      {"one sheet over it", {a, big}, TExportFormat::Xls, false},
      {"the same in a larger workbook", {a, big}, TExportFormat::Xlsx, true},
      {"one entry over it", {big}, TExportFormat::Xls, false},
      {"text", {a, b, big}, TExportFormat::Text, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString why = EntriesExportError(*his, TSiteKind::House, c.entries, fields, c.format);
    EXPECT_EQ(why.isEmpty(), c.fits) << why.toStdString();
    if (!c.fits) {
      EXPECT_TRUE(why.contains(QStringLiteral("共有 70000 条记录"))) << why.toStdString();
      EXPECT_EQ(why.startsWith(QStringLiteral("“广东-佛山”")), c.entries.size() > 1) << why.toStdString();
    }
  }
}

// A value too long for a cell in a later entry ends the export with nothing written:
// the file already under the name keeps its content, no temporary file stays.
TEST_F(EntriesExportTest, AFailureInALaterSheetLeavesTheOldFile) {
  THourseInfo tooLong = SampleHouse(QStringLiteral("周先生"), QStringLiteral("13700000000"));
  tooLong.dz = QString(40000, QLatin1Char('x'));
  const TExportEntry bad = Entry(QStringLiteral("广东-中山"), {tooLong});
  for (const TExportFormat format : {TExportFormat::Xls, TExportFormat::Xlsx}) {
    SCOPED_TRACE(FormatName(format));
    const QString path = Path(QStringLiteral("old.") + FormatName(format));
    {
      QFile old(path);
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.write("the old file");
    }
    TExportFile out(format, path);
    QString error;
    EXPECT_EQ(ExportEntries(*his, TSiteKind::House, {shenzhen, nanjing, bad}, {}, out, &error),
              TEntryExportResult::WriteFailed);
    EXPECT_TRUE(error.contains(QStringLiteral("上限"))) << error.toStdString();
    {
      QFile old(path);
      ASSERT_TRUE(old.open(QIODevice::ReadOnly));
      EXPECT_EQ(old.readAll(), QByteArray("the old file"));
    }  // closed: Windows removes no open file
    EXPECT_EQ(Files(), QStringList{QStringLiteral("old.") + FormatName(format)});
    QFile::remove(path);
  }
}

}  // namespace

/*
 * Exports tables to .xls files and reads them back with xlrd, so that text, running numbers and
 * column widths are judged by an independent reader and not by the writer's own code. Most tests
 * go through ExportExcel, which takes a whole table. Those that need exact bytes drive TXlsWriter
 * directly: rows are added first, then the stream, the file bytes or a saved file is asked for.
 * The refused exports must give a reason and leave no new file behind. Each test works in a
 * temporary directory of its own.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "XlsRead.h"
#include "export/ExportData.h"
#include "export/RecordColumns.h"
#include "export/XlsWriter.h"

namespace {

// One record of the stream: its type and its payload, without the four header bytes.
struct Rec {
  std::uint16_t type;
  QByteArray data;
};

// The records of a workbook stream.
std::vector<Rec> Records(const QByteArray& s) {
  // Each record is a two-byte type, a two-byte payload length and the payload, both numbers low
  // byte first. Fewer than four bytes left at the end are ignored, and a length running past the
  // end gives a shortened payload and ends the loop.
  std::vector<Rec> out;
  qsizetype at = 0;
  while (at + 4 <= s.size()) {
    // The bytes go through an unsigned type first: where char is signed, 0xFC would widen to a
    // negative number and set all the high bits of the result.
    const auto type =
        static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1]) << 8);
    const auto len =
        static_cast<qsizetype>(static_cast<std::uint8_t>(s[at + 2]) | static_cast<std::uint8_t>(s[at + 3]) << 8);
    out.push_back({type, s.mid(at + 4, len)});
    at += 4 + len;
  }
  return out;
}

// A cell arrives as a pair of type and value. Checking the type as well catches a text such as
// "007" that came back as the number 7.
void ExpectText(const QJsonValue& cell, const QString& text) {
  const QJsonArray c = cell.toArray();
  EXPECT_EQ(c[0].toInt(), kXlText) << text.toStdString();
  EXPECT_EQ(c[1].toString(), text);
}

class ExcelExportTest : public ::testing::Test {
 protected:
  QString Path(const QString& name) const { return dir.filePath(name); }
  QTemporaryDir dir;
};

TEST_F(ExcelExportTest, XlrdReadsEveryCellBackExactly) {
  TExportTable t;
  t.header = HouseListColumns();
  // The values are ones a spreadsheet likes to convert or a writer may mangle: a date-like
  // "12/18", quotes, a line break, leading zeros, "1E5", an empty text and characters outside the
  // 16-bit range, which take a surrogate pair.
  t.rows.push_back({"1", QStringLiteral("王先生"), "0755-1234", QStringLiteral("3室2厅"), QStringLiteral("89平米"),
                    QStringLiteral("碧海花园"), QStringLiteral("普通住宅"), QStringLiteral("南北"), "12/18",
                    QStringLiteral("南山区科技园 A-3, \"东\"座\n2楼")});
  t.rows.push_back(
      {"2", "Mr. Li", "13800000000", "2", QString(), "007", "1E5", "3.50", "0012", QStringLiteral("𠀀 emoji 😀")});
  const QString file = Path("mixed.xls");
  QString error, written;
  ASSERT_TRUE(ExportExcel(file, t, &error, &written)) << error.toStdString();
  EXPECT_EQ(written, file);

  const TXlsRead r = ReadWorkbook(file);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.toStdString();
  const QJsonObject book = r.books[0].toObject();
  // xlrd reports BIFF8 as 80; code page 1200 is UTF-16.
  EXPECT_EQ(book["biff"].toInt(), 80);
  EXPECT_EQ(book["codepage"].toInt(), 1200);
  EXPECT_EQ(book["names"].toArray().size(), 1);
  ASSERT_EQ(book["nrows"].toInt(), 3);
  ASSERT_EQ(book["ncols"].toInt(), 10);
  const QJsonArray cells = book["cells"].toArray();
  for (int c = 0; c < 10; ++c) ExpectText(cells[0].toArray()[c], t.header[c]);
  // The header is sheet row 0, so the sheet row r is also the running number expected in it. This
  // r hides the read result above, whose cells were taken out beforehand.
  for (int r = 1; r <= 2; ++r) {
    const QJsonArray row = cells[r].toArray();
    const QJsonArray no = row[0].toArray();
    EXPECT_EQ(no[0].toInt(), kXlNumber);
    EXPECT_EQ(no[1].toDouble(), r);
    // Only the first column may turn into numbers: the second record's "2" in column 3 must still
    // be text. An empty value comes back as a single space.
    for (int c = 1; c < 10; ++c) {
      const QString v = t.rows[r - 1][c];
      ExpectText(row[c], v.isEmpty() ? QStringLiteral(" ") : v);
    }
  }
}

// Large running numbers are numbers of exactly that value; a first column that a number
// cell would change ("007", "1.50", more digits than a double holds) stays text.
TEST_F(ExcelExportTest, LargeRunningNumbersReadBackExactly) {
  TExportTable t;
  t.header = QStringList{QStringLiteral("序号"), QStringLiteral("联系人")};
  const QStringList numbers{"1000000", "1234567", "1048575"};
  const QStringList texts{"007", "1.50", "12345678901234567890"};
  for (const QString& n : numbers + texts) t.rows.push_back({n, QStringLiteral("业主") + n});
  const QString file = Path("numbers.xls");
  QString error;
  ASSERT_TRUE(ExportExcel(file, t, &error)) << error.toStdString();
  const TXlsRead r = ReadWorkbook(file);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const QJsonArray cells = r.books[0].toObject()["cells"].toArray();
  ASSERT_EQ(cells.size(), numbers.size() + texts.size() + 1);
  for (qsizetype i = 0; i < numbers.size(); ++i) {
    const QJsonArray no = cells[i + 1].toArray()[0].toArray();
    EXPECT_EQ(no[0].toInt(), kXlNumber);
    EXPECT_EQ(no[1].toDouble(), numbers[i].toDouble());
  }
  // The texts follow the header and the three numbers, so the first of them is in sheet row 4.
  for (qsizetype i = 0; i < texts.size(); ++i) ExpectText(cells[numbers.size() + i + 1].toArray()[0], texts[i]);
}

// The telephone and address columns are wide enough to show an 11-digit number and an
// address whole (a Chinese character takes about two character widths).
TEST_F(ExcelExportTest, ColumnsAreWideEnoughForATelephoneAndAnAddress) {
  TExportTable t;
  t.header = HouseListColumns();
  const QString address = QStringLiteral("广东省深圳市南山区科技园南路八十八号碧海花园三栋");
  t.rows.push_back({"1", QStringLiteral("王先生"), "13800000000", "", "", "", "", "", "", address});
  const QString file = Path("widths.xls");
  QString error, written;
  ASSERT_TRUE(ExportExcel(file, t, &error, &written)) << error.toStdString();
  const TXlsRead r = ReadWorkbook(file);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const QJsonObject widths = r.books[0].toObject()["widths"].toObject();
  // The widths are keyed by the column's index written as text. A caption that is not found gives
  // the key "-1", whose width reads as 0 and fails the check.
  const int tel = static_cast<int>(t.header.indexOf(QStringLiteral("电话")));
  const int addr = static_cast<int>(t.header.indexOf(QStringLiteral("地址")));
  EXPECT_GE(widths[QString::number(tel)].toDouble(), 12.0);
  // The address has 24 characters, so at least 48 character widths are asked for.
  EXPECT_GE(widths[QString::number(addr)].toDouble(), 2.0 * address.size());
}

TEST_F(ExcelExportTest, XlsIsAppendedUnlessTheNameEndsInExactlyXls) {
  struct Case {
    QString typed;
    QString saved;
  };
  // The ending is compared with case, so "c.XLS" gets a second ending.
  const Case cases[] = {
      {"a", "a.xls"}, {"b.xls", "b.xls"}, {"c.XLS", "c.XLS.xls"}, {"d.xlsx", "d.xlsx.xls"}, {"e.txt", "e.txt.xls"}};
  TExportTable t;
  t.header = {QStringLiteral("序号")};
  t.rows.push_back({"1"});
  for (const Case& c : cases) {
    EXPECT_EQ(ExcelFileName(c.typed), c.saved);
    QString error, written;
    ASSERT_TRUE(ExportExcel(Path(c.typed), t, &error, &written)) << error.toStdString();
    EXPECT_EQ(written, Path(c.saved));
    EXPECT_TRUE(QFileInfo::exists(Path(c.saved))) << c.saved.toStdString();
    // Where the name was changed, nothing may be left under the typed one.
    if (c.typed != c.saved) {
      EXPECT_FALSE(QFileInfo::exists(Path(c.typed))) << c.typed.toStdString();
    }
  }
}

TEST_F(ExcelExportTest, LargeSharedStringTableIsContinuedAndReadsBack) {
  TExportTable t;
  t.header = {"n", "text"};
  for (int i = 0; i < 3000; ++i)
    t.rows.push_back({QString::number(i + 1), QStringLiteral("联系人%1-tel%2").arg(i).arg(i * 7)});
  QString longWide, longAscii;
  // Both texts are longer than two full records, one with two bytes a character and one with a
  // single byte, so each has to be continued more than once.
  for (int i = 0; i < 9000; ++i) longWide += QChar(0x4E00 + i % 500);  // 18,000 bytes
  for (int i = 0; i < 20000; ++i) longAscii += QChar('a' + i % 26);    // 20,000 bytes, one byte a character
  t.rows.push_back({"3001", longWide});
  t.rows.push_back({"3002", longAscii});
  t.rows.push_back({"3003", QStringLiteral("联系人0-tel0")});  // repeated: one more total, no more unique

  const QString file = Path("big.xls");
  QString error;
  ASSERT_TRUE(ExportExcel(file, t, &error)) << error.toStdString();

  // Structure: no record longer than 8,224 bytes, and the table is continued.
  TXlsWriter w;
  // The same rows go through a writer directly, because the check needs the raw record stream. The
  // first column is passed as a double to keep it out of the string table; otherwise the counts
  // below would be wrong.
  w.AddRow({QString("n"), QString("text")});
  for (const QStringList& r : t.rows) w.AddRow({r[0].toDouble(), r[1]});
  QByteArray stream;
  ASSERT_TRUE(w.WorkbookStream(&stream, &error));
  int continues = 0;
  std::uint32_t total = 0, unique = 0;
  for (const Rec& rec : Records(stream)) {
    EXPECT_LE(rec.data.size(), 8224);
    if (rec.type == 0x003C) ++continues;
    if (rec.type == 0x00FC) {
      // Three of each count's four bytes are enough here: 3,005 is 0x0BBD, stored as BD 0B 00 00.
      total = static_cast<std::uint8_t>(rec.data[0]) | static_cast<std::uint8_t>(rec.data[1]) << 8 |
              static_cast<std::uint8_t>(rec.data[2]) << 16;
      unique = static_cast<std::uint8_t>(rec.data[4]) | static_cast<std::uint8_t>(rec.data[5]) << 8 |
               static_cast<std::uint8_t>(rec.data[6]) << 16;
    }
  }
  EXPECT_GE(continues, 5);
  EXPECT_EQ(total, 3003u + 2u);   // every text cell, the header included
  EXPECT_EQ(unique, 3002u + 2u);  // the repeated one counts once

  const TXlsRead r = ReadWorkbook(file);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.toStdString();
  const QJsonArray cells = r.books[0].toObject()["cells"].toArray();
  ASSERT_EQ(cells.size(), 3004);
  for (int i = 0; i < 3003; ++i) {
    const QJsonArray row = cells[i + 1].toArray();
    EXPECT_EQ(row[0].toArray()[1].toDouble(), i + 1);
    ExpectText(row[1], t.rows[i][1]);
    // Stops at the first bad row, so that one shift in the table does not print thousands of
    // failures.
    if (HasFailure()) break;
  }
}

// A string that starts near the end of a record is split at every possible place;
// xlrd must get the same text back from each.
TEST_F(ExcelExportTest, StringsSplitAtEveryBoundaryOffset) {
  QStringList files;
  std::vector<QStringList> expected;
  // With pad 0 the filler ends exactly at the record's end; with pad 5 the next string has five
  // bytes left, its three-byte header and one two-byte character. An even or odd remainder also
  // decides whether a character would be cut in half.
  for (int pad = 0; pad < 12; ++pad) {
    TXlsWriter w;
    // The SST record holds 8 bytes of counts, then this filler (3 bytes of header).
    const QString filler(8224 - 8 - 3 - pad, QChar('x'));
    // The 9,000 letters share a string with Chinese text and so take two bytes each, which forces
    // further splits. The short last text shows that the reader is still in step after them.
    const QStringList texts = {filler, QStringLiteral("中文跨记录的字符串"), QStringLiteral("ascii after"),
                               QStringLiteral("混合 mixed 文本") + QString(9000, QChar('y')), QStringLiteral("尾")};
    for (const QString& s : texts) w.AddRow({s});
    const QString file = Path(QStringLiteral("split%1.xls").arg(pad));
    QString error;
    ASSERT_TRUE(w.Save(file, &error)) << error.toStdString();
    files << file;
    expected.push_back(texts);
  }
  // All twelve files are read in one call; the books are matched to the files by position.
  const TXlsRead r = ReadWorkbooks(files);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.toStdString();
  ASSERT_EQ(r.books.size(), files.size());
  for (qsizetype i = 0; i < files.size(); ++i) {
    const QJsonArray cells = r.books[i].toObject()["cells"].toArray();
    ASSERT_EQ(cells.size(), expected[i].size());
    for (qsizetype row = 0; row < cells.size(); ++row) ExpectText(cells[row].toArray()[0], expected[i][row]);
  }
}

TEST_F(ExcelExportTest, RowLimitIsAClearErrorAndNothingIsWritten) {
  TExportTable t;
  t.header = {QStringLiteral("序号"), QStringLiteral("电话")};
  for (int i = 0; i < 65535; ++i) t.rows.push_back({QString::number(i + 1), QStringLiteral("0%1").arg(i)});

  // 65,535 records and the header fill the sheet exactly.
  const QString full = Path("full.xls");
  QString error;
  ASSERT_TRUE(ExportExcel(full, t, &error)) << error.toStdString();

  // One record more makes 65,537 rows with the header. The message must name the 65,536 records.
  t.rows.push_back({"65536", "065536"});
  const QString over = Path("over.xls");
  error.clear();
  EXPECT_FALSE(ExportExcel(over, t, &error));
  EXPECT_TRUE(error.contains("65536")) << error.toStdString();
  EXPECT_FALSE(QFileInfo::exists(over));

  const TXlsRead r = ReadWorkbook(full);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const QJsonObject book = r.books[0].toObject();
  ASSERT_EQ(book["nrows"].toInt(), 65536);
  // Records count from 1 but their texts from 0, so the last row pairs 65535 with "065534".
  const QJsonArray last = book["cells"].toArray()[65535].toArray();
  EXPECT_EQ(last[0].toArray()[1].toDouble(), 65535);
  ExpectText(last[1], "065534");
}

// Past 109 FAT sectors (about 7 MB) the compound file needs DIFAT sectors.
TEST_F(ExcelExportTest, LargeWorkbookUsesDifatSectors) {
  TExportTable t;
  t.header = {"n", "a", "b", "c", "d", "e"};
  for (int i = 0; i < 1300; ++i) {
    QStringList row{QString::number(i + 1)};
    // The "row/column" prefix makes every text different; equal ones would be stored once and the
    // file would stay too small. 6,500 texts of over 1,200 bytes give about 7.8 million bytes.
    for (int c = 0; c < 5; ++c)
      row << QStringLiteral("%1/%2 ").arg(i).arg(c) + QString(1200, QChar('a' + (i + c) % 26));
    t.rows.push_back(row);
  }
  const QString file = Path("difat.xls");
  QString error;
  ASSERT_TRUE(ExportExcel(file, t, &error)) << error.toStdString();
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray head = f.read(512);
  EXPECT_GT(f.size(), 7 * 1024 * 1024);
  const auto u32 = [&head](int at) {
    return static_cast<std::uint32_t>(
        static_cast<std::uint8_t>(head[at]) | static_cast<std::uint8_t>(head[at + 1]) << 8 |
        static_cast<std::uint8_t>(head[at + 2]) << 16 | static_cast<std::uint8_t>(head[at + 3]) << 24);
  };
  // The file header itself has room for the positions of 109 FAT sectors; only a larger count
  // makes the extra list necessary.
  EXPECT_GT(u32(0x2C), 109u);  // FAT sectors
  EXPECT_GE(u32(0x48), 1u);    // DIFAT sectors
  EXPECT_EQ(f.size() % 512, 0);

  const TXlsRead r = ReadWorkbook(file);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.toStdString();
  const QJsonArray cells = r.books[0].toObject()["cells"].toArray();
  ASSERT_EQ(cells.size(), 1301);
  for (int i = 0; i < 1300; ++i) {
    const QJsonArray row = cells[i + 1].toArray();
    for (int c = 1; c < 6; ++c) ExpectText(row[c], t.rows[i][c]);
    if (HasFailure()) break;
  }
}

TEST_F(ExcelExportTest, SmallWorkbookIsPaddedPastTheMiniStreamCutoff) {
  TXlsWriter w;
  w.AddRow({QString("x")});
  QByteArray stream, bytes;
  QString error;
  ASSERT_TRUE(w.WorkbookStream(&stream, &error));
  // Guards the test's premise: a stream that reached 4,096 bytes by itself would need no padding.
  ASSERT_LT(stream.size(), 4096);
  ASSERT_TRUE(w.FileBytes(&bytes, &error));
  // Header, 8 stream sectors, the directory, one FAT sector.
  EXPECT_EQ(bytes.size(), 512 * (1 + 8 + 1 + 1));
  EXPECT_TRUE(bytes.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"));
  // The directory follows the header and the eight stream sectors. Its entries are 128 bytes long
  // and the first is the root, so the workbook's entry starts at 128, with its name in UTF-16.
  const QByteArray dir = bytes.mid(512 * 9, 512);
  EXPECT_EQ(dir.mid(128, 16), QByteArray("W\0o\0r\0k\0b\0o\0o\0k\0", 16));
  // The entry must give the padded size, 4,096, since a smaller one would send readers to the mini
  // stream.
  EXPECT_EQ(static_cast<std::uint8_t>(dir[128 + 0x78]) | static_cast<std::uint8_t>(dir[128 + 0x79]) << 8, 4096);
}

TEST_F(ExcelExportTest, TooLongCellTextIsRefused) {
  TExportTable t;
  t.header = {"n", "x"};
  // One character over the 32,767 that an Excel cell can hold.
  t.rows.push_back({"1", QString(32768, QChar('z'))});
  QString error;
  EXPECT_FALSE(ExportExcel(Path("long.xls"), t, &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(Path("long.xls")));
}

TEST_F(ExcelExportTest, UnwritableTargetsFailWithAReason) {
  TExportTable t;
  t.header = {"n"};
  t.rows.push_back({"1"});
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder.xls"));
  // A name taken by a directory, a parent directory that does not exist, and an empty name.
  const QString targets[] = {Path("folder.xls"), Path("missing/out.xls"), QString()};
  for (const QString& target : targets) {
    QString error;
    EXPECT_FALSE(ExportExcel(target, t, &error)) << target.toStdString();
    EXPECT_FALSE(error.isEmpty());
  }
  // The failed attempts must neither replace the directory nor create the missing parent.
  EXPECT_TRUE(QFileInfo(Path("folder.xls")).isDir());
  EXPECT_FALSE(QFileInfo::exists(Path("missing")));
}

}  // namespace

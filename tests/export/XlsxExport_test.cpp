/*
 * Checks the .xlsx export by writing workbooks and reading them back with openpyxl, so that the
 * writer is not judged by its own reading. Most tests fill a TExportTable and pass it to
 * WriteExport; those about failure and size drive TExportFile step by step, with Begin for the
 * header, AddRow for each record and Commit to put the file under its name. The rules for saved
 * names, for record, column and cell limits and for number texts are called directly, partly for
 * the .xls and text formats too.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "XlsRead.h"
#include "export/ExportData.h"
#include "export/ExportFile.h"
#include "export/RecordColumns.h"
#include "export/XlsxWriter.h"

namespace {

class XlsxExportTest : public ::testing::Test {
 protected:
  QString Path(const QString& name) const { return dir.filePath(name); }
  // Hidden and system files are listed too, so that a temporary file left beside the target shows
  // up whatever its name.
  QStringList Files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }
  static QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // A failed ASSERT leaves only this helper; the calling test runs on with the failure recorded.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QTemporaryDir dir;
};

// A cell is a pair of type and value. toString() gives an empty string for a JSON number, so a
// text that was stored as a number fails on the value as well as on the type.
void ExpectCell(const QJsonValue& cell, const char* type, const QString& text) {
  const QJsonArray c = cell.toArray();
  EXPECT_EQ(c[0].toString(), QLatin1String(type)) << text.toStdString();
  EXPECT_EQ(c[1].toString(), text);
}

TEST_F(XlsxExportTest, OpenpyxlReadsEveryValueBackAsText) {
  TExportTable t;
  t.header = HouseListColumns();
  // Values a number reader would spoil: leading zeros, long digit runs, exponents, trailing zeros.
  t.rows.push_back({"1", QStringLiteral("王先生"), "0755-12345678", QStringLiteral("3室2厅"), QStringLiteral("89平米"),
                    QStringLiteral("碧海花园"), QStringLiteral("普通住宅"), QStringLiteral("南北"), "12/18",
                    QStringLiteral("南山区科技园 A-3, \"东\"座\n2楼 <&>")});
  t.rows.push_back({"2", "Mr. Li", "013800000000", "2", QString(), "007", "1E5", "3.50", "0012",
                    QStringLiteral("𠀀 emoji 😀 tab\there")});
  t.rows.push_back({"3", "x", "13800000000123456789", "", "", "", "", "", "", ""});
  const QString file = Path("mixed.xlsx");
  QString error;
  ASSERT_TRUE(WriteExport(TExportFormat::Xlsx, file, t, &error)) << error.toStdString();

  const TXlsRead r = ReadXlsxWorkbook(file);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.toStdString();
  const QJsonObject book = r.books[0].toObject();
  EXPECT_EQ(book["names"].toArray()[0].toString(), QStringLiteral("Sheet1"));
  // The header counts as a row: 1 + 3 records.
  ASSERT_EQ(book["nrows"].toInt(), 4);
  const QJsonArray rows = book["cells"].toArray();
  const QJsonArray header = rows[0].toArray();
  ASSERT_EQ(header.size(), 10);
  for (int c = 0; c < 10; ++c) ExpectCell(header[c], "s", t.header[c]);
  // Inside this loop r is the sheet row and hides the read result of the same name. Row 0 is the
  // header, so sheet row r belongs to t.rows[r - 1].
  for (int r = 1; r <= 3; ++r) {
    const QJsonArray row = rows[r].toArray();
    ASSERT_EQ(row.size(), 10) << r;
    // The running number in the first column is the one value stored as a number; the other nine
    // columns must be text even where they look numeric, such as 007 or 1E5.
    EXPECT_EQ(row[0].toArray()[0].toString(), QStringLiteral("n"));
    EXPECT_EQ(row[0].toArray()[1].toDouble(), r);
    for (int c = 1; c < 10; ++c) {
      const QString& v = t.rows[static_cast<std::size_t>(r - 1)][c];
      // An empty value is written as a single space, so it reads back as a text cell and not as an
      // empty one.
      ExpectCell(row[c], "s", v.isEmpty() ? QStringLiteral(" ") : v);
    }
  }
}

// A number cell holds its value exactly as a person writes it: whole numbers as digits
// (a million is 1000000, not 1e+06), others in the shortest form that reads back as the
// same number, never with an exponent.
TEST(XlsxNumberTextTest, NumbersAreWrittenExactlyWithoutExponent) {
  struct Case {
    double value;
    const char* text;
  };
  // The cases sit where a general number format goes wrong: 1000000 is where six significant
  // digits turn to an exponent, 9007199254740992 is 2^53, up to which a double holds every whole
  // number, and 1e-7 must be spelled out as 0.0000001.
  const Case cases[] = {
      {0, "0"},
      {1, "1"},
      {-42, "-42"},
      {999999, "999999"},
      {1000000, "1000000"},
      {1234567, "1234567"},
      {1048575, "1048575"},
      {1e15, "1000000000000000"},
      {9007199254740992.0, "9007199254740992"},
      {1e20, "100000000000000000000"},
      {0.1, "0.1"},
      {12345678.5, "12345678.5"},
      {123456789.125, "123456789.125"},
      {1e-7, "0.0000001"},
  };
  for (const Case& c : cases) {
    const std::string text = TXlsxWriter::NumberText(c.value);
    EXPECT_EQ(text, c.text) << c.text;
    // Parsing the text must give the identical double, so exact comparison is intended here and no
    // tolerance is needed.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value) << c.text;
  }
}

// Running numbers past a million read back from the workbook as the numbers they are, as
// written in the sheet; a first column that a number cell would change stays text.
TEST_F(XlsxExportTest, LargeRunningNumbersReadBackExactly) {
  TExportTable t;
  t.header = QStringList{QStringLiteral("序号"), QStringLiteral("联系人")};
  const QStringList numbers{"999999", "1000000", "1000001", "1234567", "1048575"};
  for (const QString& n : numbers) t.rows.push_back({n, QStringLiteral("业主") + n});
  // Each of these would change as a number: 007 loses its zeros, 1.50 its last zero, 1e5 its
  // spelling and " 12" its space, while the 20 digits are more than a double can hold exactly.
  const QStringList texts{"007", "1.50", "1e5", "12345678901234567890", " 12"};
  for (const QString& n : texts) t.rows.push_back({n, QStringLiteral("业主") + n});
  const QString file = Path("numbers.xlsx");
  QString error;
  ASSERT_TRUE(WriteExport(TExportFormat::Xlsx, file, t, &error)) << error.toStdString();

  const TXlsRead r = ReadXlsxWorkbook(file);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const QJsonObject sheet = r.books[0].toObject()["sheets"].toArray()[0].toObject();
  QStringList written;
  for (const QJsonValue v : sheet["number_texts"].toArray()) written << v.toString();
  // The whole list is compared in order, so a text value stored as a number would show up here as
  // an extra entry.
  EXPECT_EQ(written, numbers);
  const QJsonArray rows = sheet["cells"].toArray();
  ASSERT_EQ(rows.size(), numbers.size() + texts.size() + 1);
  for (qsizetype i = 0; i < numbers.size(); ++i) {
    const QJsonArray cell = rows[i + 1].toArray()[0].toArray();
    EXPECT_EQ(cell[0].toString(), QStringLiteral("n"));
    EXPECT_EQ(cell[1].toInteger(), numbers[i].toLongLong());
  }
  // The texts follow the header and the five numbers, so texts[0] is in row 5 + 0 + 1 = 6.
  for (qsizetype i = 0; i < texts.size(); ++i) ExpectCell(rows[numbers.size() + i + 1].toArray()[0], "s", texts[i]);
}

// Texts XML cannot carry as they are (markup, control characters, a run that looks like
// the sheet's own character escape, spaces at either end, an unpaired surrogate) read
// back as they were written.
TEST_F(XlsxExportTest, AwkwardTextsReadBackAsWritten) {
  // The two differ only for the unpaired surrogate, which has no valid encoding and comes back as
  // the replacement character U+FFFD.
  struct Case {
    QString written;
    QString read;
  };
  // In a sheet _x0041_ means the letter A, so text that looks like it has to be escaped itself.
  // The unfinished _x0041 before \x04 is the subtle case: with the control character written as
  // _x0004_, the two join to _x0041_x0004_, and a reader would find the escape for A at its start.
  const Case cases[] = {
      {QStringLiteral("a & b < c > d \" ' e"), QStringLiteral("a & b < c > d \" ' e")},
      {QStringLiteral("bell\x07 and nul-free \x01\x1f"), QStringLiteral("bell\x07 and nul-free \x01\x1f")},
      {QStringLiteral("line\r\nbreak"), QStringLiteral("line\r\nbreak")},
      {QStringLiteral("_x0041_ stays"), QStringLiteral("_x0041_ stays")},
      {QStringLiteral("_x00 short _x"), QStringLiteral("_x00 short _x")},
      {QStringLiteral("_x0041\x04 then an escaped character"), QStringLiteral("_x0041\x04 then an escaped character")},
      {QStringLiteral("  both ends  "), QStringLiteral("  both ends  ")},
      {QStringLiteral("\ttab first"), QStringLiteral("\ttab first")},
      {QStringView(u"lone \xd800 surrogate").toString(), QStringLiteral("lone \uFFFD surrogate")},
      {QStringLiteral("𠀀😀"), QStringLiteral("𠀀😀")},
  };
  TExportTable t;
  t.header = QStringList{QStringLiteral("序号"), QStringLiteral("值")};
  int n = 0;
  for (const Case& c : cases) t.rows.push_back({QString::number(++n), c.written});
  const QString file = Path("awkward.xlsx");
  QString error;
  ASSERT_TRUE(WriteExport(TExportFormat::Xlsx, file, t, &error)) << error.toStdString();
  const TXlsRead r = ReadXlsxWorkbook(file);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const QJsonArray rows = r.books[0].toObject()["cells"].toArray();
  ASSERT_EQ(rows.size(), static_cast<qsizetype>(std::size(cases)) + 1);
  n = 0;
  // Counting up before the access skips the header in row 0; cell 1 is the value beside the
  // running number.
  for (const Case& c : cases) ExpectCell(rows[++n].toArray()[1], "s", c.read);
}

// The telephone and address columns are wide enough to show an 11-digit number and an
// address whole.
TEST_F(XlsxExportTest, ColumnsAreWideEnoughForATelephoneAndAnAddress) {
  TExportTable t;
  t.header = HouseListColumns();
  const QString address = QStringLiteral("广东省深圳市南山区科技园南路八十八号碧海花园三栋");
  t.rows.push_back({"1", QStringLiteral("王先生"), "13800000000", "", "", "", "", "", "", address});
  const QString file = Path("widths.xlsx");
  QString error;
  ASSERT_TRUE(WriteExport(TExportFormat::Xlsx, file, t, &error)) << error.toStdString();
  const TXlsRead r = ReadXlsxWorkbook(file);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const QJsonObject widths = r.books[0].toObject()["widths"].toObject();
  // The columns are found by their captions, so the test survives a change of order. The widths
  // are keyed by the zero-based column index as a string.
  const int tel = static_cast<int>(t.header.indexOf(QStringLiteral("电话")));
  const int addr = static_cast<int>(t.header.indexOf(QStringLiteral("地址")));
  EXPECT_GE(widths[QString::number(tel)].toDouble(), 12.0);
  // Chinese characters take about two digit widths each, so the 24 characters of this address need
  // at least 48. The telephone's 11 digits need 11 and a little margin, hence 12 above.
  EXPECT_GE(widths[QString::number(addr)].toDouble(), 2.0 * address.size());
}

TEST_F(XlsxExportTest, SavedNameFollowsTheExtensionRule) {
  struct Case {
    TExportFormat format;
    QString chosen;
    QString saved;
  };
  // The extension is compared with case: a.XLSX does not count as .xlsx and becomes a.XLSX.xlsx. A
  // foreign extension is kept and the right one added after it, while names for the text format
  // stay as chosen.
  const Case cases[] = {
      {TExportFormat::Xlsx, "a", "a.xlsx"},
      {TExportFormat::Xlsx, "a.xlsx", "a.xlsx"},
      {TExportFormat::Xlsx, "a.XLSX", "a.XLSX.xlsx"},
      {TExportFormat::Xlsx, "a.xls", "a.xls.xlsx"},
      {TExportFormat::Xls, "a", "a.xls"},
      {TExportFormat::Xls, "a.XLS", "a.XLS.xls"},
      {TExportFormat::Xls, "a.txt", "a.txt.xls"},
      {TExportFormat::Xls, "a.xls", "a.xls"},
      {TExportFormat::Text, "a.csv", "a.csv"},
      {TExportFormat::Text, "a", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExportFileName(c.format, c.chosen), c.saved) << c.chosen.toStdString();
}

TEST_F(XlsxExportTest, LimitsAreCheckedBeforeWriting) {
  // The limits count records without the header: 65535 + 1 fills the 65536 rows of an .xls sheet,
  // and 1048575 + 1 the 1048576 rows of an .xlsx sheet.
  EXPECT_EQ(ExportRecordLimit(TExportFormat::Xls), 65535);
  EXPECT_EQ(ExportRecordLimit(TExportFormat::Xlsx), 1048575);
  struct Case {
    TExportFormat format;
    qsizetype records;
    qsizetype columns;
    bool refused;
  };
  // The record counts are tried at the limit and one past it. For columns only the first refused
  // count is tried: 257 for .xls, which holds 256, and 16385 for .xlsx, which holds 16384. Text
  // has neither limit.
  const Case cases[] = {
      {TExportFormat::Xls, 65535, 10, false},       {TExportFormat::Xls, 65536, 10, true},
      {TExportFormat::Xls, 10, 257, true},          {TExportFormat::Xlsx, 1048575, 10, false},
      {TExportFormat::Xlsx, 1048576, 10, true},     {TExportFormat::Xlsx, 10, 16385, true},
      {TExportFormat::Text, 5000000, 20000, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(!ExportSizeError(c.format, c.records, c.columns).isEmpty(), c.refused) << c.records << " " << c.columns;
  // The .xls refusal points to the workbook that takes the records.
  EXPECT_TRUE(ExportSizeError(TExportFormat::Xls, 70000, 10).contains(QStringLiteral("xlsx")));
  // A workbook cell holds at most 32767 characters, so one more is refused; the text format takes
  // longer values.
  EXPECT_TRUE(ExportCellError(TExportFormat::Xlsx, QString(32767, 'x')).isEmpty());
  EXPECT_FALSE(ExportCellError(TExportFormat::Xlsx, QString(32768, 'x')).isEmpty());
  EXPECT_TRUE(ExportCellError(TExportFormat::Text, QString(100000, 'x')).isEmpty());
}

// A write that fails part-way leaves neither the file nor a temporary one, and an old
// file of that name as it was.
TEST_F(XlsxExportTest, FailedWriteLeavesNoHalfFile) {
  struct Case {
    TExportFormat format;
    QString name;
    bool oldFile;
  };
  const Case cases[] = {
      {TExportFormat::Xlsx, "new.xlsx", false},
      {TExportFormat::Xlsx, "old.xlsx", true},
      {TExportFormat::Xls, "old.xls", true},
      {TExportFormat::Text, "old.txt", true},
  };
  for (const Case& c : cases) {
    const QString file = Path(c.name);
    if (c.oldFile) WriteFile(file, "old content");
    // Taken anew in each case, because the folder is shared and already holds the old files of
    // earlier cases.
    const QStringList before = Files();
    {
      // The block ends the life of out before the folder is looked at: an export that was not
      // committed must be gone once its object is destroyed.
      TExportFile out(c.format, file);
      ASSERT_TRUE(out.Begin(HouseListColumns())) << out.Error().toStdString();
      QStringList row{"0", QStringLiteral("王"), "0755-1", "a", "b", "c", "d", "e", "f", "g"};
      // Many good rows come first, so the failure meets a file that is well under way and not one
      // still empty.
      for (int i = 1; i <= 3000; ++i) {
        row[0] = QString::number(i);
        ASSERT_TRUE(out.AddRow(row)) << out.Error().toStdString();
      }
      if (c.format == TExportFormat::Text) {
        // Text takes any value: the file is given up by not committing it.
      } else {
        // One character past the cell limit makes this row fail. The failure sticks to the object:
        // Commit must refuse even though the 3000 rows before it were accepted.
        row[9] = QString(32768, QLatin1Char('x'));
        EXPECT_FALSE(out.AddRow(row));
        EXPECT_FALSE(out.Error().isEmpty());
        EXPECT_FALSE(out.Commit()) << "a failed file is never committed";
      }
    }
    // For new.xlsx, which had no old file, an unchanged list means that the target was not created
    // either.
    EXPECT_EQ(Files(), before) << c.name.toStdString();
    if (c.oldFile) {
      EXPECT_EQ(ReadAll(file), QByteArray("old content")) << c.name.toStdString();
    }
  }
}

// More records than an .xls takes, each telephone read back whole. (Three cells a row:
// the reader's time goes by the cell.)
TEST_F(XlsxExportTest, TakesMoreRecordsThanTheXlsWorkbook) {
  // One record more than the 65535 an .xls takes; with the header the sheet has 65537 rows.
  const int records = 65536;
  const QString file = Path("big.xlsx");
  WriteFile(file, "old content");
  TExportFile out(TExportFormat::Xlsx, file);
  ASSERT_TRUE(out.Begin(HouseListColumns()));
  // The leading zero shows whether the number stayed text: i = 1 gives 013800000001, which a
  // number cell would cut to 13800000001. The sum needs 64 bits.
  const auto tel = [](int i) { return QStringLiteral("0%1").arg(13800000000LL + i); };
  for (int i = 1; i <= records; ++i)
    ASSERT_TRUE(out.AddRow({QString::number(i), QStringLiteral("业主%1").arg(i), tel(i)}));
  EXPECT_EQ(ReadAll(file), QByteArray("old content")) << "the old file stays until the new one is complete";
  ASSERT_TRUE(out.Commit()) << out.Error().toStdString();
  // Only the finished workbook remains, so Commit has replaced the old file and left no temporary
  // one beside it.
  EXPECT_EQ(Files(), QStringList{"big.xlsx"});
  // The permissions of any new file of the user, not those of a private temporary file.
  WriteFile(Path("plain"), "x");
  // The plain file is created by the same process, so both get the same default permissions and
  // the test needs no fixed value.
  EXPECT_EQ(QFileInfo(file).permissions(), QFileInfo(Path("plain")).permissions());
  QFile::remove(Path("plain"));

  const TXlsRead r = ReadXlsxWorkbook(file);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const QJsonObject book = r.books[0].toObject();
  ASSERT_EQ(book["nrows"].toInt(), records + 1);
  const QJsonArray rows = book["cells"].toArray();
  // Row 0 is the header, so record i is in row i. ASSERT stops at the first mismatch, where EXPECT
  // could report tens of thousands.
  for (int i = 1; i <= records; ++i) {
    const QJsonArray row = rows[i].toArray();
    ASSERT_EQ(row[0].toArray()[1].toInt(), i);
    ASSERT_EQ(row[2].toArray()[0].toString(), QStringLiteral("s"));
    ASSERT_EQ(row[2].toArray()[1].toString(), tel(i)) << i;
  }
}

}  // namespace

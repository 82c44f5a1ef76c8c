/*
 * Checks the comma-separated text export from the record to the bytes on disk. Sample records
 * become a table through the column functions, WriteTextExport writes it, and the tests look at
 * the raw bytes, at the text decoded from GBK, or at the fields a small CSV reader finds. Quoting
 * is also checked directly on ExportField, and targets that cannot be written must give an error
 * naming them.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "export/ExportData.h"
#include "common/SampleRecords.h"
#include "export/RecordColumns.h"
#include "support/TextCodec.h"

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so callers need a
// check on expected content as well.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString FromGbk(const QByteArray& b) { return TTextCodec::Gbk().Decode(b); }

// Splits CSV text (RFC 4180: quoted fields may hold commas, quotes and line breaks)
// into records of fields; the reader a spreadsheet program would apply.
std::vector<QStringList> ParseCsv(const QString& text) {
  std::vector<QStringList> records;
  QStringList fields;
  QString field;
  bool quoted = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one, and the second is skipped; a single one
      // closes the field. So "say ""hi""" with its outer quotes reads as say "hi". This test must
      // come before the closing one.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields << field;
      // Only CR LF outside quotes ends a record; a lone CR or LF there is kept as part of the
      // field.
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      fields << field;
      field.clear();
      records.push_back(fields);
      fields.clear();
      ++i;
    } else {
      field += c;
    }
  }
  // Picks up a last record without a line break. After a final CR LF both are empty, so no extra
  // record appears.
  if (!field.isEmpty() || !fields.isEmpty()) records.push_back(fields << field);
  return records;
}

// A sample record of the given area (mj), which may be empty.
THourseInfo House(const QString& name, const QString& tel, const QString& mj) {
  THourseInfo h = SampleHouse(name, tel, QStringLiteral("南山区科技园"));
  h.mj = mj;
  return h;
}

TExportTable HouseTable(const std::vector<THourseInfo>& houses) {
  TExportTable t;
  t.header = HouseListColumns();
  // The running number is not part of HouseListCells. It is the row count before the push plus
  // one, so the first house gets 1.
  for (const THourseInfo& h : houses)
    t.rows.push_back(QStringList{QString::number(t.rows.size() + 1)} + HouseListCells(h));
  return t;
}

class TextExportTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
};

TEST_F(TextExportTest, EmptyAreaIsASingleSpaceAndEveryLineHasTenFields) {
  const TExportTable t = HouseTable({House(QStringLiteral("王先生"), "13800000000", QStringLiteral("89平米")),
                                     House(QStringLiteral("李女士"), "0755-1234", QString()),
                                     House(QStringLiteral("张"), "13900000001", QStringLiteral("120平米"))});
  const QString file = dir.filePath("out.txt");
  QString error;
  ASSERT_TRUE(WriteTextExport(file, t, &error)) << error.toStdString();

  const QByteArray bytes = ReadAll(file);
  // Every line, the last one too, ends in CR LF, and no other line break occurs.
  ASSERT_TRUE(bytes.endsWith("\r\n"));
  // One header and three records make 4 line ends. Equal counts of CR LF, LF and CR mean that
  // neither character occurs alone.
  EXPECT_EQ(bytes.count("\r\n"), 4);
  EXPECT_EQ(bytes.count('\n'), 4);
  EXPECT_EQ(bytes.count('\r'), 4);
  // Dropping the final CR LF keeps split() from returning an empty fifth line. The other lines
  // still carry their CR, which the loop removes.
  QList<QByteArray> lines = bytes.chopped(2).split('\n');
  ASSERT_EQ(lines.size(), 4);
  for (QByteArray& l : lines) {
    if (l.endsWith('\r')) l.chop(1);
    // Counting commas gives the number of fields only because no value in this table holds a
    // comma: 9 commas make 10 fields.
    EXPECT_EQ(l.count(',') + 1, 10) << l.toStdString();
  }
  EXPECT_EQ(FromGbk(lines[0]), QStringLiteral("序号,联系人,电话,户型,面积,小区,类型,朝向,楼层,地址"));
  EXPECT_EQ(FromGbk(lines[2]),
            QStringLiteral("2,李女士,0755-1234,2室1厅, ,科技园小区,普通住宅,南北,中层(共32层),南山区科技园"));
  EXPECT_EQ(FromGbk(lines[1]).section(',', 4, 4), QStringLiteral("89平米"));
}

TEST_F(TextExportTest, HeaderFirstGbkBytesWithoutByteOrderMark) {
  const QString file = dir.filePath("gbk.txt");
  QString error;
  ASSERT_TRUE(WriteTextExport(file, HouseTable({House(QStringLiteral("王"), "1", "2")}), &error));
  const QByteArray bytes = ReadAll(file);
  EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
  EXPECT_FALSE(bytes.startsWith("\xFF\xFE"));
  // "序号," in code page 936.
  EXPECT_TRUE(bytes.startsWith("\xD0\xF2\xBA\xC5,")) << bytes.left(8).toHex().toStdString();
  EXPECT_TRUE(bytes.contains("\xCD\xF5")) << "王 in GBK";
  EXPECT_FALSE(bytes.contains("\xE7\x8E\x8B")) << "王 in UTF-8";
}

TEST_F(TextExportTest, FieldsNeedingItAreQuoted) {
  struct Case {
    QString value;
    QString field;
  };
  // An empty value becomes one space and is not quoted, and a value that is just a space stays as
  // it is. Quotes go around a field with a separator, a quote or a line break in it.
  const Case cases[] = {
      {QStringLiteral("plain"), QStringLiteral("plain")},
      {QString(), QStringLiteral(" ")},
      {QStringLiteral("福田区,华强北"), QStringLiteral("\"福田区,华强北\"")},
      {QStringLiteral("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\"")},
      {QStringLiteral("line\nbreak"), QStringLiteral("\"line\nbreak\"")},
      {QStringLiteral("cr\r\nlf"), QStringLiteral("\"cr\r\nlf\"")},
      {QStringLiteral(" "), QStringLiteral(" ")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExportField(c.value, ','), c.field) << c.value.toStdString();
  }
  // With a tab separator the comma is harmless but the tab is not.
  EXPECT_EQ(ExportField(QStringLiteral("a,b"), '\t'), QStringLiteral("a,b"));
  EXPECT_EQ(ExportField(QStringLiteral("a\tb"), '\t'), QStringLiteral("\"a\tb\""));
}

TEST_F(TextExportTest, CommasQuotesAndLineBreaksKeepTheirColumn) {
  THourseInfo h = House(QStringLiteral("陈,先生"), "0755-1234", QStringLiteral("90"));
  // Comma, quotes and CR LF sit in one value, so a mistake in any of them would shift the columns
  // or split the record.
  h.dz = QStringLiteral("福田区\"华强北\",\r\n深南大道");
  h.xq = QStringLiteral("A\nB");
  const TExportTable t = HouseTable({h, House(QStringLiteral("周"), "13800000000", QString())});
  const QString file = dir.filePath("quoted.txt");
  QString error;
  ASSERT_TRUE(WriteTextExport(file, t, &error));

  const std::vector<QStringList> records = ParseCsv(FromGbk(ReadAll(file)));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], t.header);
  QStringList expect1 = t.rows[0];
  EXPECT_EQ(records[1], expect1);
  QStringList expect2 = t.rows[1];
  // Column 4 is the area, left empty for this house, so it comes back as the single space written
  // in its place.
  expect2[4] = QStringLiteral(" ");
  EXPECT_EQ(records[2], expect2);
}

TEST_F(TextExportTest, CarColumnsFollowTheCarList) {
  const TCarInfo c = SampleCar(QStringLiteral("赵先生"), QStringLiteral("13800000000"));
  EXPECT_EQ(CarListColumns(),
            (QStringList{"序号", "联系人", "电话", "车型", "价格(万)", "保险到期", "年检到期", "里程", "排量"}));
  // The cells leave out the running number that heads the columns: 8 cells for 9 columns.
  EXPECT_EQ(CarListCells(c),
            (QStringList{c.UName, c.Tel, c.CarName, c.price, c.safedate, c.checkdate, c.licheng, c.pailang}));
  EXPECT_EQ(HouseListColumns().size(), HouseListCells(THourseInfo()).size() + 1);
}

TEST_F(TextExportTest, UnwritableTargetsFailWithAReason) {
  const TExportTable t = HouseTable({House(QStringLiteral("王"), "1", "2")});
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
  // One target is an existing folder, the other lies in a folder that does not exist. Afterwards
  // the first must still be a folder and the second still be absent.
  const QString targets[] = {dir.filePath("folder"), dir.filePath("missing/out.txt")};
  for (const QString& target : targets) {
    QString error;
    EXPECT_FALSE(WriteTextExport(target, t, &error)) << target.toStdString();
    EXPECT_TRUE(error.contains(target)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(target).isDir() || !QFileInfo::exists(target));
  }
}

}  // namespace

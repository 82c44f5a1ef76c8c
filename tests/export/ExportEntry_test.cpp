#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <iterator>

#include "XlsRead.h"
#include "common/SampleRecords.h"
#include "export/ExportData.h"
#include "export/ExportEntry.h"
#include "export/ExportFile.h"
#include "export/RecordColumns.h"
#include "store/DataManager.h"
#include "store/hismanager.h"
#include "support/TextCodec.h"

namespace {

THourseInfo House(int i) {
  THourseInfo h;
  h.UName = QStringLiteral("业主%1").arg(i);
  h.Tel = QStringLiteral("0755-%1").arg(10000 + i);
  h.hx = QStringLiteral("2室1厅");
  h.dz = QStringLiteral("深圳");
  return h;
}

class ExportEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    data = std::make_unique<TDataManager>(TDbPath{dir.filePath("vx.db")});
    his = std::make_unique<THisManager>(data.get());
    hid = his->AddHis(QStringLiteral("广东-深圳"), 1);
    ASSERT_GT(hid, 0);
    for (int i = 0; i < kStored; ++i) {
      THourseInfo h = House(i);
      ASSERT_EQ(his->AddHouseList(h, hid), TStoreResult::Stored);
    }
  }
  QString Path(const QString& name) const { return dir.filePath(name); }
  QStringList Files() const {
    QStringList f = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    f.removeAll(QStringLiteral("vx.db"));
    return f;
  }

  static constexpr int kStored = 25;
  QTemporaryDir dir;
  std::unique_ptr<TDataManager> data;
  std::unique_ptr<THisManager> his;
  int hid = 0;
};

// The entry grows while its export is written (a running task stores through its own
// connection, and the window through this one): the file holds exactly the records
// the entry had at the start, numbered without a gap.
TEST_F(ExportEntryTest, EntryGrowingDuringTheExportGivesAConsistentSet) {
  TDataManager otherData(TDbPath{dir.filePath("vx.db")});
  THisManager other(&otherData);
  int serial = 1000;  // contacts not stored yet
  for (const int pageSize : {1, 4, 1000}) {
    SCOPED_TRACE(pageSize);
    his->PageSize = pageSize;
    // The entry as it is now, read in one query: what the file must hold.
    QStringList expected;
    {
      const auto t = data->GetTable("select UName, Tel from tbl_house where hid=? order by ID", {std::int64_t{hid}});
      for (; !t->Eof(); t->Next()) expected << t->FieldAsString(0) + u',' + t->FieldAsString(1);
    }
    ASSERT_GE(expected.size(), kStored);
    int live = 0;
    bool liveShown = false;
    his->FOnLoadHouseList = [&](const THourseInfo&, std::uint8_t, bool badd) { liveShown = liveShown || badd; };
    const QString file = Path(QStringLiteral("grow%1.txt").arg(pageSize));
    TExportFile out(TExportFormat::Text, file);
    QString error;
    const auto grow = [&] {
      ++live;
      THourseInfo a = House(serial++);
      ASSERT_EQ(other.AddHouseList(a, hid), TStoreResult::Stored);
      ++live;
      THourseInfo b = House(serial++);
      ASSERT_EQ(his->AddHouseList(b, hid), TStoreResult::Stored);
    };
    ASSERT_EQ(ExportEntry(*his, hid, 1, out, &error, grow), TEntryExportResult::Written) << error.toStdString();
    EXPECT_EQ(out.Rows(), expected.size());
    EXPECT_EQ(live, 2 * expected.size());
    // The export reads the store without touching the manager's callbacks: a record
    // stored meanwhile through this manager is announced as ever.
    EXPECT_TRUE(liveShown);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = TTextCodec::Gbk().Decode(f.readAll()).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), expected.size() + 2);
    EXPECT_EQ(lines[0], HouseListColumns().join(','));
    for (int i = 0; i < expected.size(); ++i)
      EXPECT_EQ(lines[i + 1], QStringLiteral("%1,%2,2室1厅, , , , , ,深圳").arg(i + 1).arg(expected[i]));
  }
}

// The text export copies stored GBK values as they are where it can: the file must be
// byte for byte the one that decoding every value and writing the texts gives, for
// values that need quoting, empty and NULL values, and bytes that are not clean GBK.
TEST_F(ExportEntryTest, StoredTextGivesTheSameBytesAsTheDecodedValues) {
  const int other = his->AddHis(QStringLiteral("广东-珠海"), 1);
  ASSERT_GT(other, 0);
  const QByteArray values[] = {
      "\xc0\xee\xc5\xae\xca\xbf",  // 李女士
      "",
      "a,b",
      "\xd6\xd0,\xce\xc4",
      "say \"\xd6\xd0\"",
      "line\r\nbreak",
      "\xd6\xd0\xce",  // a first byte at the end
      "x\x80y",
      "\xff\xfe",
      "\xd6,",
      "\xa1\xa1\xa3\xac",  // full-width space and comma
  };
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir.filePath("vx.db").toUtf8().constData(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "insert into tbl_house (hid,UName,Tel,hx,mj,xq,lx,cx,lc,dz) values (?,?,?,?,?,?,?,?,?,?)",
                         -1, &st, nullptr),
      SQLITE_OK);
  const int n = static_cast<int>(std::size(values));
  for (int r = 0; r < n; ++r) {
    sqlite3_bind_int(st, 1, other);
    for (int c = 0; c < 9; ++c) {
      const QByteArray& v = values[(r + c) % n];
      if (c == 8 && r % 3 == 0)
        sqlite3_bind_null(st, c + 2);
      else
        sqlite3_bind_text(st, c + 2, v.constData(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);

  // The texts as the database layer reads them, written through the text path.
  TExportTable table;
  table.header = HouseListColumns();
  {
    const auto t = data->GetTable("select UName,Tel,hx,mj,xq,lx,cx,lc,dz from tbl_house where hid=? order by ID",
                                  {std::int64_t{other}});
    for (int r = 1; !t->Eof(); t->Next(), ++r) {
      QStringList row{QString::number(r)};
      for (int c = 0; c < 9; ++c) row << t->FieldAsString(c);
      table.rows.push_back(row);
    }
  }
  ASSERT_EQ(static_cast<int>(table.rows.size()), n);
  QString error;
  ASSERT_TRUE(WriteExport(TExportFormat::Text, Path("decoded.txt"), table, &error)) << error.toStdString();
  for (const int pageSize : {1, 3, 1000}) {
    SCOPED_TRACE(pageSize);
    his->PageSize = pageSize;
    TExportFile out(TExportFormat::Text, Path("stored.txt"));
    ASSERT_EQ(ExportEntry(*his, other, 1, out, &error), TEntryExportResult::Written) << error.toStdString();
    QFile a(Path("stored.txt")), b(Path("decoded.txt"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    const QByteArray stored = a.readAll();
    EXPECT_EQ(stored, b.readAll());
    EXPECT_TRUE(
        stored.contains("\r\n1,\xc0\xee\xc5\xae\xca\xbf, ,\"a,b\",\"\xd6\xd0,\xce\xc4\",\"say \"\"\xd6\xd0\"\"\","))
        << stored.left(200).toHex().toStdString();
  }
}

// A write that fails part-way ends the export with nothing written and nothing left.
TEST_F(ExportEntryTest, FailedWriteLeavesNoHalfFile) {
  THourseInfo tooLong = House(500);
  tooLong.dz = QString(40000, QLatin1Char('x'));
  ASSERT_EQ(his->AddHouseList(tooLong, hid), TStoreResult::Stored);
  his->PageSize = 4;
  for (const TExportFormat format : {TExportFormat::Xlsx, TExportFormat::Xls}) {
    TExportFile out(format, Path("fail.book"));
    QString error;
    int rows = 0;
    EXPECT_EQ(ExportEntry(*his, hid, 1, out, &error, [&] { ++rows; }), TEntryExportResult::WriteFailed);
    EXPECT_EQ(rows, kStored) << "the rows before the long one were written";
    EXPECT_TRUE(error.contains(QStringLiteral("上限"))) << error.toStdString();
    EXPECT_TRUE(Files().isEmpty()) << Files().join(' ').toStdString();
  }
}

// Read from the table by column name, an entry's rows are the rows of the shown list:
// every field distinct, so a column out of its place shows.
TEST_F(ExportEntryTest, AnEntrysTextIsTheShownListsTextForBothKinds) {
  const THourseInfo h = SampleHouse(QStringLiteral("王先生"), QStringLiteral("13800000001"));
  const TCarInfo c = SampleCar(QStringLiteral("李女士"), QStringLiteral("13900000002"));
  const int houseEntry = his->AddHis(QStringLiteral("广东-珠海"), 1);
  const int carEntry = his->AddHis(QStringLiteral("广东-珠海"), 0);
  THourseInfo storedHouse = h;
  TCarInfo storedCar = c;
  ASSERT_EQ(his->AddHouseList(storedHouse, houseEntry), TStoreResult::Stored);
  ASSERT_EQ(his->AddCarList(storedCar, carEntry), TStoreResult::Stored);

  struct Case {
    int entry;
    std::uint8_t kind;
    QStringList header, cells;
  };
  for (const Case& k : {Case{houseEntry, 1, HouseListColumns(), HouseListCells(h)},
                        Case{carEntry, 0, CarListColumns(), CarListCells(c)}}) {
    SCOPED_TRACE(k.kind);
    TExportFile out(TExportFormat::Text, Path("entry.txt"));
    QString error;
    ASSERT_EQ(ExportEntry(*his, k.entry, k.kind, out, &error), TEntryExportResult::Written) << error.toStdString();
    TExportTable shown;
    shown.header = k.header;
    shown.rows.push_back(QStringList{QStringLiteral("1")} + k.cells);
    ASSERT_TRUE(WriteTextExport(Path("shown.txt"), shown, &error)) << error.toStdString();
    QFile a(Path("entry.txt")), b(Path("shown.txt"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());
  }
}

TEST_F(ExportEntryTest, XlsxOfAnEntryKeepsEveryTelephone) {
  his->PageSize = 7;
  TExportFile out(TExportFormat::Xlsx, Path("entry.xlsx"));
  QString error;
  ASSERT_EQ(ExportEntry(*his, hid, 1, out, &error), TEntryExportResult::Written) << error.toStdString();
  const TXlsRead r = ReadXlsxWorkbook(Path("entry.xlsx"));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const QJsonArray rows = r.books[0].toObject()["cells"].toArray();
  ASSERT_EQ(rows.size(), kStored + 1);
  for (int i = 0; i < kStored; ++i) {
    const QJsonArray row = rows[i + 1].toArray();
    EXPECT_EQ(row[0].toArray()[1].toInt(), i + 1);
    EXPECT_EQ(row[2].toArray()[0].toString(), QStringLiteral("s"));
    EXPECT_EQ(row[2].toArray()[1].toString(), House(i).Tel);
  }
}

}  // namespace

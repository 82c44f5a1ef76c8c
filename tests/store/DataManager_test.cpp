#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QStringDecoder>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include "store/DataManager.h"
#include "store/StoreTestUtil.h"
#include "support/Global.h"
#include "support/TextCodec.h"

namespace {

const char* const kStoreObjects[] = {"tbl_his",     "tbl_car",           "tbl_house",    "idx_car_contact",
                                     "idx_car_hid", "idx_house_contact", "idx_house_hid"};

QString Error(const std::function<void()>& read) {
  try {
    read();
  } catch (const TDataError& e) {
    return e.Text();
  }
  return "<no error>";
}

class DataManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath("vx.db");
    dm = std::make_unique<TDataManager>(TDbPath{path});
  }

  // Inserts one house row with the given name under entry hid; returns its ID.
  int AddHouse(int hid, const QString& uname, const QString& tel = "13800000000") {
    dm->ReSet();
    dm->AddField("hid", hid);
    dm->AddField("UName", uname);
    dm->AddField("Tel", tel);
    return dm->InsertTable("tbl_house");
  }

  QTemporaryDir dir;
  QString path;
  std::unique_ptr<TDataManager> dm;
};

TEST_F(DataManagerTest, MissingOrEmptyFileGetsTheTablesAndIndexes) {
  // SetUp opened a missing file; an empty file (0 bytes) is the other case.
  const QString empty = dir.filePath("empty.db");
  QFile f(empty);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  TDataManager second{TDbPath{empty}};
  for (const QString& file : {path, empty}) {
    RawDb raw(file);
    for (const char* name : kStoreObjects)
      EXPECT_EQ(raw.Int(QByteArray("select count(*) from sqlite_master where name='") + name + "'"), 1)
          << name << " in " << file.toStdString();
  }
}

TEST_F(DataManagerTest, OpeningKeepsTheRowsOfAnExistingDatabase) {
  const int id = AddHouse(3, "王先生");
  dm.reset();
  dm = std::make_unique<TDataManager>(TDbPath{path});
  dm->SqlCmd = "select UName from tbl_house where ID=" + QString::number(id);
  EXPECT_EQ(dm->GetTable()->FieldAsString(0), "王先生");
}

TEST_F(DataManagerTest, ShippedDatabaseHasTheSchema) {
  const QString shipped = QStringLiteral(QORV_BIN_DIR) + "/data/vx.db";
  ASSERT_TRUE(QFile::exists(shipped)) << shipped.toStdString();
  // Only looked at: it may be a developer's database by now.
  RawDb raw(shipped, SQLITE_OPEN_READONLY);
  for (const char* name : {"tbl_his", "tbl_car", "tbl_house"})
    EXPECT_EQ(raw.Int(QByteArray("select count(*) from sqlite_master where type='table' and name='") + name + "'"), 1)
        << name;
}

TEST_F(DataManagerTest, OpenFailuresNameThePathAndTheReason) {
  const QString noFolder = dir.filePath("nosuch/vx.db");
  EXPECT_EQ(Error([&] { TDataManager d{TDbPath{noFolder}}; }),
            "Failed to open database \"" + noFolder + "\" : unable to open database file");
  // The name form opens in the program folder's data folder.
  EXPECT_EQ(Error([] { TDataManager d("nosuch/vx.db", 0); }),
            "Failed to open database \"" + AppDir() + "data/nosuch/vx.db\" : unable to open database file");
  // A file that is not a database is refused at once and left as it was.
  const QString text = dir.filePath("notes.db");
  QFile f(text);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  const QByteArray content(4096, 'x');
  f.write(content);
  f.close();
  EXPECT_EQ(Error([&] { TDataManager d{TDbPath{text}}; }),
            "Failed to open database \"" + text + "\" : file is not a database");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), content);
}

TEST_F(DataManagerTest, GetMaxIdOfEmptyTableIsZeroThenTheNewRow) {
  EXPECT_EQ(dm->GetMaxID("tbl_house", "ID"), 0);
  EXPECT_EQ(dm->SqlCmd, "select Max(ID) from tbl_house");
  const int id = AddHouse(1, "a");
  EXPECT_GT(id, 0);
  EXPECT_EQ(dm->GetMaxID("tbl_house", "ID"), id);
  EXPECT_EQ(AddHouse(1, "b"), id + 1);
  // Not a number: 0.
  EXPECT_EQ(dm->GetMaxID("tbl_house", "UName"), 0);
}

TEST_F(DataManagerTest, BlankFieldNamesAddNothingAndNamesAreTrimmed) {
  dm->ReSet();
  for (const QString& blank : {QString(), QString("   "), QString("\t\r\n "), QString(QChar(1))})
    dm->AddField(blank, QString("lost"));
  dm->AddField("  ", 5);
  dm->AddField("", 2.5);
  EXPECT_TRUE(dm->SLField.empty());
  dm->AddField(" \tUName\n", QString("王先生"));
  dm->AddField("hid", 7);
  dm->AddField("mj", 89.5);
  ASSERT_EQ(dm->SLField.size(), 3u);
  EXPECT_EQ(dm->SLField[0].Field, "UName");
  EXPECT_EQ(dm->SLField[0].iType, 0);
  EXPECT_EQ(dm->SLField[1].sValue, "7");
  EXPECT_EQ(dm->SLField[1].iType, 1);
  EXPECT_EQ(dm->SLField[2].sValue, "89.5");
  dm->AddField("   ", QString("x"));
  const int id = dm->InsertTable("tbl_house");
  ASSERT_GT(id, 0);
  EXPECT_EQ(dm->SqlCmd, "insert into tbl_house (UName,hid,mj) values (?,?,?)");
  RawDb raw(path);
  EXPECT_EQ(raw.Int("select hid from tbl_house where ID=" + QByteArray::number(id)), 7);
  EXPECT_EQ(raw.Int("select typeof(hid)='integer' from tbl_house"), 1);
}

TEST_F(DataManagerTest, BlankConditionKeepsTheOldOneAndResetClearsIt) {
  dm->SetCondition("  hid=3 ");
  EXPECT_EQ(dm->Condition(), "hid=3");
  dm->SetCondition("   ");
  dm->SetCondition("");
  EXPECT_EQ(dm->Condition(), "hid=3");
  dm->SetCondition("hid=4");
  EXPECT_EQ(dm->Condition(), "hid=4");
  dm->SqlCmd = "select 1";
  dm->AddField("x", 1);
  dm->ReSet();
  EXPECT_EQ(dm->Condition(), "");
  EXPECT_EQ(dm->SqlCmd, "");
  EXPECT_TRUE(dm->SLField.empty());
}

TEST_F(DataManagerTest, UpdateAndDeleteFollowTheCondition) {
  const int a = AddHouse(1, "a");
  const int b = AddHouse(1, "b");
  const int c = AddHouse(2, "c");
  dm->ReSet();
  dm->AddField("UName", QString("O'Brien"));
  dm->AddField("hid", 9);
  dm->SetCondition("ID=" + QString::number(b));
  EXPECT_TRUE(dm->UpdateTable("tbl_house"));
  EXPECT_EQ(dm->SqlCmd, "update tbl_house set UName=?,hid=? where ID=" + QString::number(b));
  EXPECT_EQ(dm->GetAllCount("select count(*) from tbl_house where hid=9 and UName='O''Brien'"), 1);
  dm->ReSet();
  dm->SetCondition("hid=1");
  EXPECT_TRUE(dm->DeleteTable("tbl_house"));
  EXPECT_EQ(dm->SqlCmd, "delete from tbl_house where hid=1");
  RawDb raw(path);
  EXPECT_EQ(raw.Int("select count(*) from tbl_house where ID=" + QByteArray::number(a)), 0);
  EXPECT_EQ(raw.Int("select count(*) from tbl_house"), 2);
  // Empty table names do nothing.
  EXPECT_EQ(dm->InsertTable(""), 0);
  EXPECT_FALSE(dm->UpdateTable(" "));
  EXPECT_FALSE(dm->DeleteTable(""));
  dm->ReSet();
  EXPECT_TRUE(dm->DeleteTable("tbl_house"));
  EXPECT_EQ(raw.Int("select count(*) from tbl_house"), 0);
  (void)c;
}

// Values that must come back exactly as stored and must not change what a statement
// does; characters outside GBK come back as "?".
struct HostileCase {
  const char* name;
  QString value;
  QString stored;
};

std::vector<HostileCase> HostileCases() {
  return {
      {"quote", "O'Brien", "O'Brien"},
      {"quotes only", "''''", "''''"},
      {"injection", "'); drop table tbl_house; --", "'); drop table tbl_house; --"},
      {"injection2", "x' or '1'='1", "x' or '1'='1"},
      {"backslashes", "C:\\data\\\\'\\", "C:\\data\\\\'\\"},
      {"nul", QString::fromUtf16(u"a\0b'\0", 5), QString::fromUtf16(u"a\0b'\0", 5)},
      {"gbk", "王先生'的\"房子\"€", "王先生'的\"房子\"€"},
      {"outside gbk", "房😀x\u0127", "房?x?"},
      {"percent", "%1 %s %d", "%1 %s %d"},
      {"long", QString(300000, QChar(u'房')) + "'" + QString(300000, QChar(u'x')),
       QString(300000, QChar(u'房')) + "'" + QString(300000, QChar(u'x'))},
      {"empty", "", ""},
  };
}

TEST_F(DataManagerTest, HostileValuesAreStoredReadAndFoundUnchanged) {
  RawDb raw(path);
  int hid = 0;
  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    ++hid;
    const int id = AddHouse(hid, c.value, c.value);
    ASSERT_GT(id, 0) << dm->LastError().toStdString();
    // Read back through the layer.
    dm->ReSet();
    dm->SqlCmd = "select UName, Tel from tbl_house where ID=" + QString::number(id);
    auto t = dm->GetTable();
    ASSERT_EQ(t->RowCount(), 1);
    EXPECT_EQ(t->FieldAsString(0), c.stored);
    EXPECT_EQ(t->FieldAsString(1), c.stored);
    // Found as a quoted literal and as a bound value, and only that row.
    dm->SqlCmd = "select ID from tbl_house where UName=" + SqlQuote(c.value) + " and hid=" + QString::number(hid);
    t = dm->GetTable();
    ASSERT_EQ(t->RowCount(), 1);
    EXPECT_EQ(t->FieldAsString(0), QString::number(id));
    t = dm->GetTable("select ID from tbl_house where UName=? and Tel=?", {c.value, c.value});
    ASSERT_EQ(t->RowCount(), 1);
    EXPECT_EQ(t->FieldAsString(0), QString::number(id));
    // A literal through ExecSql works the same.
    EXPECT_TRUE(dm->ExecSql("update tbl_house set dz=" + SqlQuote(c.value) + " where ID=" + QString::number(id)));
    dm->SqlCmd = "select dz from tbl_house where ID=" + QString::number(id);
    EXPECT_EQ(dm->GetTable()->FieldAsString(0), c.stored);
  }
  EXPECT_EQ(raw.Int("select count(*) from tbl_house"), hid);
  EXPECT_EQ(raw.Int("select count(*) from sqlite_master where name in ('tbl_house','tbl_his','tbl_car')"), 3);
}

TEST_F(DataManagerTest, TextIsStoredAsGbkBytes) {
  TTextCodec gbk = TTextCodec::Gbk();
  const QString name = "王先生€";
  const int id = AddHouse(1, name);
  RawDb raw(path);
  const QByteArray stored = raw.Bytes("select UName from tbl_house where ID=" + QByteArray::number(id));
  EXPECT_EQ(stored, QByteArray("\xcd\xf5\xcf\xc8\xc9\xfa\x80"));
  EXPECT_EQ(stored, gbk.Encode(name));
  // A character outside GBK is stored as "?".
  const int other = AddHouse(1, "房😀");
  EXPECT_EQ(raw.Bytes("select UName from tbl_house where ID=" + QByteArray::number(other)), QByteArray("\xb7\xbf?"));
  // A row written as GBK by another program reads back as text.
  ASSERT_EQ(raw.Exec("insert into tbl_house (hid, UName, dz) values (5, '\xc0\xee\xc5\xae\xca\xbf', "
                     "'\xc9\xee\xdb\xda\xca\xd0')"),
            SQLITE_OK);
  dm->SqlCmd = "select UName, dz from tbl_house where hid=5";
  auto t = dm->GetTable();
  EXPECT_EQ(t->FieldAsString(0), "李女士");
  EXPECT_EQ(t->FieldAsString(1), "深圳市");
  // The statement text itself is GBK as well: a literal in it matches the stored bytes.
  dm->SqlCmd = "select count(*) from tbl_house where UName='李女士'";
  EXPECT_EQ(dm->GetTable()->FieldAsString(0), "1");
}

TEST(DbCodecTest, EncodesAndDecodesGbk) {
  EXPECT_EQ(DbEncode(u"abc'\\"), QByteArray("abc'\\"));
  EXPECT_EQ(DbEncode(u"中文"), QByteArray("\xd6\xd0\xce\xc4"));
  EXPECT_EQ(DbEncode(QString::fromUtf16(u"中\0", 2)), QByteArray("\xd6\xd0\0", 3));
  EXPECT_EQ(DbDecode(QByteArray("\xd6\xd0\xce\xc4")), "中文");
  EXPECT_EQ(DbDecode(QByteArray("x\0y", 3)), QString::fromUtf16(u"x\0y", 3));
  EXPECT_EQ(DbDecode(QByteArray()), "");
}

// Stored text is decoded from a table of GBK's character pairs where it can be: every
// pair, whatever stands around it, decodes exactly as the converter decodes it, and
// bytes said to round-trip do encode back into themselves.
TEST(DbCodecTest, EveryGbkPairDecodesAsTheConverterDecodesIt) {
  TTextCodec gbk = TTextCodec::Gbk();
  ASSERT_TRUE(gbk.isValid());
  const auto check = [&](const QByteArray& bytes) {
    const QString expected = gbk.Decode(bytes);
    EXPECT_EQ(DbDecode(bytes), expected) << bytes.toHex().toStdString();
    if (DbBytesRoundTrip(bytes.constData(), bytes.size())) {
      EXPECT_EQ(gbk.Encode(expected), bytes) << bytes.toHex().toStdString();
    }
  };
  int roundTrips = 0;
  for (int lead = 0x80; lead <= 0xFF; ++lead)
    for (int trail = 0x00; trail <= 0xFF; ++trail) {
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      const QByteArray bytes = "a" + QByteArray(pair, 2) + "\xd6\xd0";
      check(bytes);
      roundTrips += DbBytesRoundTrip(bytes.constData(), bytes.size()) ? 1 : 0;
    }
  // GBK holds 21,886 characters in pairs; nearly all of them are taken from the table.
  EXPECT_GT(roundTrips, 21000);
  struct Case {
    const char* name;
    QByteArray bytes;
    bool roundTrip;
  };
  const Case cases[] = {
      {"ascii", "abc,\"\r\n", true},
      {"two characters", "\xd6\xd0\xce\xc4", true},
      {"a first byte at the end", "\xd6\xd0\xce", false},
      {"a lone first byte", "\xd6", false},
      {"0x80", "x\x80y", false},
      {"0xFF", "x\xffy", false},
      {"a first byte before ASCII", "\xd6,", false},
      {"a first byte before 0x7F", "\xd6\x7f", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c.bytes);
    EXPECT_EQ(DbBytesRoundTrip(c.bytes.constData(), c.bytes.size()), c.roundTrip);
  }
}

TEST_F(DataManagerTest, ExecSqlFailuresChangeNothing) {
  AddHouse(1, "keep");
  RawDb raw(path);
  const QByteArray before = raw.Dump();
  struct Case {
    const char* name;
    QString sql;
  };
  const Case cases[] = {
      {"missing table", "insert into tbl_nothere (a) values (1)"},
      {"syntax", "insert into tbl_house (UName) values ('x"},
      {"two statements", "insert into tbl_house (UName) values ('x'); delete from tbl_house"},
      {"nul cuts a literal", "insert into tbl_house (UName) values ('x" + QString(QChar(0)) + "')"},
      {"nul hides a second statement", "delete from tbl_his where 1=0" + QString(QChar(0)) + "; delete from tbl_house"},
      {"empty", "  -- nothing "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(dm->ExecSql(c.sql));
    EXPECT_EQ(dm->SqlCmd, c.sql);
    EXPECT_FALSE(dm->LastError().isEmpty());
    EXPECT_EQ(raw.Dump(), before);
  }
  EXPECT_TRUE(dm->ExecSql("delete from tbl_house where UName='none'; -- fine\n;"));
  EXPECT_TRUE(dm->LastError().isEmpty());
}

TEST_F(DataManagerTest, GetTableWithoutStatementRunsNothing) {
  dm->ReSet();
  EXPECT_EQ(dm->GetTable(), nullptr);
}

TEST_F(DataManagerTest, PagedReadCountsRowsAndPages) {
  for (int i = 0; i < 45; ++i) AddHouse(1, "n" + QString::number(i));
  for (int i = 0; i < 7; ++i) AddHouse(2, "other" + QString::number(i));
  struct Case {
    int page;
    bool desc;
    int rows;
    QString first;
  };
  const Case cases[] = {{1, false, 20, "n0"}, {2, false, 20, "n20"}, {3, false, 5, "n40"},
                        {4, false, 0, ""},    {1, true, 20, "n44"},  {3, true, 5, "n4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    dm->ReSet();
    dm->SetCondition("hid=1");
    int sum = -1;
    auto t = dm->GetTable("UName, ID", "tbl_house", "ID", "ID", c.desc, 20, c.page, sum);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sum, 45);
    EXPECT_EQ(t->RowCount(), c.rows);
    if (c.rows > 0) {
      EXPECT_EQ(t->FieldAsString(0), c.first);
    }
  }
  EXPECT_EQ(dm->SqlCmd, "select UName, ID from tbl_house where hid=1 order by ID desc limit 40,20");
  int sum = -1;
  dm->ReSet();
  EXPECT_EQ(dm->GetTable("*", "tbl_nothere", "ID", "ID", false, 20, 1, sum), nullptr);
  EXPECT_EQ(sum, 0);
}

TEST_F(DataManagerTest, ReadErrorsCarryTheSpecifiedTexts) {
  EXPECT_EQ(Error([&] {
              dm->SqlCmd = "select * from nosuch";
              dm->GetTable();
            }),
            "Error executing SQL.\nError [1]: SQL logic error.\n\"select * from nosuch\": no such table: nosuch");
  EXPECT_EQ(Error([&] { dm->GetMaxID("nosuch", "ID"); }),
            "Error executing SQL.\nError [1]: SQL logic error.\n\"select Max(ID) from nosuch\": no such table: nosuch");
  EXPECT_EQ(Error([&] { dm->GetAllCount("select count(x) from tbl_house"); }),
            "Error executing SQL.\nError [1]: SQL logic error.\n\"select count(x) from tbl_house\": no such column: x");
  EXPECT_EQ(Error([&] { dm->GetAllCount("  /* nothing */ "); }), "Could not prepare SQL statement");
  EXPECT_EQ(Error([&] { dm->GetAllCount("select abs(-9223372036854775807 - 1)"); }),
            "Could not retrieve data.\nError [1]: SQL logic error.\n\"select abs(-9223372036854775807 - 1)\": "
            "integer overflow");
  EXPECT_EQ(Error([&] { dm->GetAllCount("select 1; select 2"); }), "Error executing SQL");
  AddHouse(1, "a");
  dm->SqlCmd = "select * from tbl_house";
  auto t = dm->GetTable();
  EXPECT_EQ(t->GetFieldIndex("uname"), t->GetFieldIndex("UNAME"));
  EXPECT_EQ(Error([&] { t->GetFieldIndex("Nope"); }), "Field not found in dataset: Nope");
  dm->SqlCmd = "select * from tbl_house where hid=99";
  auto empty = dm->GetTable();
  EXPECT_EQ(empty->RowCount(), 0);
  EXPECT_EQ(Error([&] { empty->GetFieldIndex("UName"); }), "Field UName Not found. Empty dataset");
}

TEST_F(DataManagerTest, ValuesReadAsTextByDeclaredType) {
  ASSERT_TRUE(dm->ExecSql("create table t (a integer, b real, c text, d boolean, e, f float, g numeric)"));
  ASSERT_TRUE(dm->ExecSql("insert into t values (42, 2.5, 'x', 1, 7, 0.1, 3)"));
  ASSERT_TRUE(dm->ExecSql("insert into t values (null, 3, 12, null, 'txt', null, 1e20)"));
  ASSERT_TRUE(dm->ExecSql("insert into t values ('9', null, null, 0, 1.5, -2, null)"));
  dm->SqlCmd = "select * from t order by rowid";
  auto t = dm->GetTable();
  ASSERT_EQ(t->RowCount(), 3);
  const QStringList expected[] = {{"42", "2.5", "x", "1", "7", "0.1", "3"},
                                  {"", "3", "12", "", "txt", "", "1e+20"},
                                  {"9", "", "", "0", "1.5", "-2", ""}};
  for (const QStringList& row : expected) {
    ASSERT_FALSE(t->Eof());
    for (int c = 0; c < row.size(); ++c) EXPECT_EQ(t->Fields(c), row[c]) << "row " << t->Row() << " col " << c;
    t->Next();
  }
  EXPECT_TRUE(t->Eof());
  EXPECT_THROW(t->FieldAsString(0), TDataError);
  t->MoveFirst();
  EXPECT_EQ(t->FieldByName("C"), "x");
  EXPECT_THROW(t->FieldAsString(7), TDataError);
}

TEST_F(DataManagerTest, GetAllCountLeavesSqlCmd) {
  AddHouse(4, "a");
  AddHouse(4, "b");
  dm->SqlCmd = "select 1";
  EXPECT_EQ(dm->GetAllCount("select count(ID) from tbl_house where hid = 4"), 2);
  EXPECT_EQ(dm->GetAllCount("select count(ID) from tbl_house where hid = 5"), 0);
  EXPECT_EQ(dm->GetAllCount("select UName from tbl_house where hid = 5"), 0);  // no row
  EXPECT_EQ(dm->GetAllCount("select 'abc'"), 0);                               // not a number
  EXPECT_EQ(dm->SqlCmd, "select 1");
}

TEST_F(DataManagerTest, LockedDatabaseFailsWritesAndReadsWithoutLoss) {
  AddHouse(1, "keep");
  dm->SetBusyTimeout(50);  // a lock held longer than the wait
  RawDb other(path);
  const QByteArray before = other.Dump();
  ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  EXPECT_EQ(AddHouse(1, "new"), 0);
  EXPECT_EQ(dm->LastError(), "database is locked");
  EXPECT_FALSE(dm->ExecSql("delete from tbl_house"));
  EXPECT_EQ(Error([&] {
              dm->SqlCmd = "select * from tbl_house";
              dm->GetTable();
            }),
            "Could not prepare SQL statement.\nError [5]: database is locked.\n\"select * from tbl_house\": "
            "database is locked");
  ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);
  EXPECT_EQ(other.Dump(), before);
  EXPECT_GT(AddHouse(1, "new"), 0);
}

// Another connection's write lock that is released within the busy time-out is waited
// for: the store succeeds instead of losing the record.
TEST_F(DataManagerTest, ShortLockByAnotherConnectionIsWaitedFor) {
  AddHouse(1, "keep");
  RawDb other(path);
  ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  std::atomic<bool> released{false};
  std::thread holder([&] {
    // The other program's write, held for a time within the busy time-out: the time is what is tested.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    released = true;
    other.Exec("COMMIT");
  });
  const int id = AddHouse(1, "waited");
  holder.join();
  EXPECT_TRUE(released);
  EXPECT_GT(id, 0) << dm->LastError().toStdString();
  dm->SqlCmd = "select count(*) from tbl_house";
  EXPECT_EQ(dm->GetTable()->FieldAsString(0), "2");
}

// Another connection ends its write lock a while after the test asks: within a fresh
// busy time, so a statement that still had its busy time gets through.
class TLaterRelease {
 public:
  TLaterRelease(RawDb& holder, int afterMs)
      : m_thread([&holder, afterMs] {
          std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
          holder.Exec("COMMIT");
        }) {}
  ~TLaterRelease() { m_thread.join(); }
  TLaterRelease(const TLaterRelease&) = delete;
  TLaterRelease& operator=(const TLaterRelease&) = delete;

 private:
  std::thread m_thread;
};

// The statements of one operation share the busy time: once it was spent on a lock that
// was not let go, the operation's next statement fails at once instead of waiting again.
// A later operation gets the busy time anew; a connection opened as one operation
// (a short command) never does.
TEST_F(DataManagerTest, AnOperationWaitsTheBusyTimeOnceForAllItsStatements) {
  AddHouse(1, "keep");
  // The release comes well within a fresh busy time and well after a statement that no
  // longer waits has failed.
  constexpr int kBusyMs = 2000;
  constexpr int kReleaseAfterMs = 700;
  struct TCase {
    const char* name;
    TBusyWaits waits;
    bool laterOperationWaits;
  };
  for (const TCase& c : {TCase{"an operation", TBusyWaits::PerOperation, true},
                         TCase{"a connection opened as one operation", TBusyWaits::WholeConnection, false}}) {
    SCOPED_TRACE(c.name);
    TDataManager data(TDbPath{path}, c.waits);
    data.SetBusyTimeout(kBusyMs);
    const auto busyRead = [&data] {
      try {
        data.GetAllCount("select count(*) from tbl_house");
      } catch (const TDataError& e) {
        return e.DatabaseBusy();
      }
      return false;
    };
    RawDb other(path);
    {
      const TDbOperation operation(&data);
      ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
      EXPECT_TRUE(busyRead()) << "the lock is held past the busy time";
      const TLaterRelease release(other, kReleaseAfterMs);
      EXPECT_TRUE(busyRead()) << "the operation's busy time is spent";
    }
    ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    const TDbOperation later(&data);
    const TLaterRelease release(other, kReleaseAfterMs);
    if (c.laterOperationWaits)
      EXPECT_EQ(data.GetAllCount("select count(*) from tbl_house"), 1);
    else
      EXPECT_TRUE(busyRead());
  }
}

// A failure because another connection holds the file is told apart from other failures,
// for reads and writes alike.
TEST_F(DataManagerTest, AFailureForAHeldDatabaseIsToldApart) {
  AddHouse(1, "keep");
  dm->SetBusyTimeout(50);  // a lock held longer than the wait
  const auto readFailure = [&](const QString& sql) -> std::optional<bool> {
    try {
      dm->GetAllCount(sql);
    } catch (const TDataError& e) {
      return e.DatabaseBusy();
    }
    return std::nullopt;
  };
  EXPECT_EQ(readFailure("select count(*) from no_such_table"), false);
  EXPECT_FALSE(dm->ExecSql("delete from no_such_table"));
  EXPECT_FALSE(dm->LastErrorBusy());
  RawDb other(path);
  ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  EXPECT_EQ(readFailure("select count(*) from tbl_house"), true);
  EXPECT_EQ(AddHouse(1, "new"), 0);
  EXPECT_TRUE(dm->LastErrorBusy()) << dm->LastError().toStdString();
  EXPECT_FALSE(dm->ExecSql("delete from tbl_house"));
  EXPECT_TRUE(dm->LastErrorBusy()) << dm->LastError().toStdString();
  ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);
  EXPECT_GT(AddHouse(1, "new"), 0);
  EXPECT_FALSE(dm->LastErrorBusy());
}

// A row number beyond the int range: the insert is undone and reported failed, so the
// record is not left stored under a failure (where it would block the seller for good).
TEST_F(DataManagerTest, RowIdBeyondIntRangeIsUndone) {
  RawDb raw(path);
  ASSERT_EQ(raw.Exec("insert into tbl_house (ID, hid, UName, Tel) values (2147483647, 1, 'last', '1')"), SQLITE_OK);
  const QByteArray before = raw.Dump();
  EXPECT_EQ(AddHouse(1, "beyond", "2"), 0);
  EXPECT_EQ(dm->LastError(), "row number out of range");
  EXPECT_EQ(raw.Int("select count(*) from tbl_house where UName='beyond'"), 0);
  EXPECT_EQ(raw.Dump(), before);
  // The connection is left usable: no transaction stays open.
  dm->ReSet();
  dm->SetCondition("ID=2147483647");
  EXPECT_TRUE(dm->DeleteTable("tbl_house"));
  EXPECT_EQ(AddHouse(1, "fits", "3"), 1);
}

// A write-protected database file. As root, permissions do not stop writes, so the
// file is made immutable instead; either way the program opens it as it would any
// file it may only read.
TEST_F(DataManagerTest, ReadOnlyFileFailsWritesAndStillReads) {
  const int id = AddHouse(1, "keep");
  dm.reset();
  const TReadOnlyFile readOnly(path);
  if (!readOnly.Ok()) GTEST_SKIP() << TReadOnlyFile::WhyNot();
  QByteArray before;
  {
    RawDb raw(path, SQLITE_OPEN_READONLY);
    before = raw.Dump();
  }
  dm = std::make_unique<TDataManager>(TDbPath{path});
  EXPECT_EQ(AddHouse(1, "new"), 0);
  EXPECT_EQ(dm->LastError(), "attempt to write a readonly database");
  EXPECT_FALSE(dm->ExecSql("delete from tbl_house"));
  dm->ReSet();
  dm->SetCondition("ID=" + QString::number(id));
  EXPECT_FALSE(dm->DeleteTable("tbl_house"));
  dm->SqlCmd = "select UName from tbl_house";
  EXPECT_EQ(dm->GetTable()->FieldAsString(0), "keep");
  dm.reset();
  RawDb raw(path, SQLITE_OPEN_READONLY);
  EXPECT_EQ(raw.Dump(), before);
}

// Statements are kept prepared between runs: a query run again inside its own callback,
// a kept statement stopped early (it must not keep the file's read lock), and many texts
// used once each (the cache starts again) all give what a fresh statement gives.
TEST_F(DataManagerTest, KeptStatementsGiveWhatFreshOnesGive) {
  for (int i = 1; i <= 3; ++i)
    ASSERT_GT(AddHouse(1, QStringLiteral("客户%1").arg(i), QStringLiteral("13%1").arg(i)), 0);
  const QString names = "select UName from tbl_house where hid=? order by ID";
  QStringList outer, inner;
  dm->ForEachRow(names, {std::int64_t{1}}, [&](const TStreamRow& r) {
    outer << r.Text(0);
    dm->ForEachRow(names, {std::int64_t{1}}, [&](const TStreamRow& n) {
      inner << n.Text(0);
      return true;
    });
    return true;
  });
  EXPECT_EQ(outer, QStringList({"客户1", "客户2", "客户3"}));
  EXPECT_EQ(inner.size(), 9);
  // Stopped after the first row: another connection can still write.
  dm->ForEachRow(names, {std::int64_t{1}}, [](const TStreamRow&) { return false; });
  {
    RawDb other(path);
    EXPECT_EQ(other.Exec("pragma busy_timeout=0; update tbl_house set UName='moved' where ID=1"), SQLITE_OK);
  }
  for (int i = 0; i < 200; ++i) {
    int count = -1;
    dm->ForEachRow("select count(*) from tbl_house where ID <= " + QString::number(i % 5), {},
                   [&](const TStreamRow& r) {
                     count = static_cast<int>(r.Int(0));
                     return false;
                   });
    ASSERT_EQ(count, std::min(i % 5, 3)) << i;
    ASSERT_TRUE(dm->Run("update tbl_house set Tel=? where ID=" + QString::number(i % 3 + 1), {QString::number(i)}));
  }
  QStringList after;
  dm->ForEachRow(names, {std::int64_t{1}}, [&](const TStreamRow& r) {
    after << r.Text(0);
    return true;
  });
  EXPECT_EQ(after, QStringList({"moved", "客户2", "客户3"}));
  EXPECT_EQ(RawDb(path).Bytes("select Tel from tbl_house where ID=3"), "197");
}

}  // namespace

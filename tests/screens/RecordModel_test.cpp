// The record list's model over the store: real SQLite files in a temporary folder.
#include <QDate>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/RawDb.h"
#include "common/SampleRecords.h"
#include "records/RecordFields.h"
#include "screens/RecordModel.h"
#include "store/DataManager.h"
#include "store/RecordReader.h"
#include "store/hismanager.h"

namespace {

class RecordModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath(QStringLiteral("vx.db"));
    Open();
  }
  void Open() {
    model.reset();
    his.reset();
    dm = std::make_unique<TDataManager>(TDbPath{path});
    his = std::make_unique<THisManager>(dm.get());
    model = std::make_unique<TRecordModel>(TSiteKind::House, dm.get(), &his->Index());
  }
  int Store(int hid, THourseInfo h) {
    EXPECT_EQ(his->AddHouseList(h, hid), TStoreResult::Stored);
    return h.ID;
  }
  // Column of a field by its database column.
  int Col(const char* column) const {
    for (int c = 0; c < model->columnCount(); ++c)
      if (model->FieldOfColumn(c) == RecordFieldIndex(TSiteKind::House, QString::fromUtf8(column))) return c;
    return -1;
  }
  QStringList Column(const char* column) const {
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r) out << model->Cell(r, Col(column));
    return out;
  }

  QTemporaryDir dir;
  QString path;
  std::unique_ptr<TDataManager> dm;
  std::unique_ptr<THisManager> his;
  std::unique_ptr<TRecordModel> model;
};

TEST_F(RecordModelTest, ShowsAnEntryReadingOnlyThePagesAskedFor) {
  const int a = his->AddHis(QStringLiteral("广东-深圳"), 1);
  const int b = his->AddHis(QStringLiteral("广东-珠海"), 1);
  // 1,000 records, with another entry's records between them.
  for (int i = 0; i < 1000; ++i) {
    Store(a, SampleHouse(QStringLiteral("a%1").arg(i), QStringLiteral("138%1").arg(i)));
    if (i % 100 == 0) Store(b, SampleHouse(QStringLiteral("b%1").arg(i), QStringLiteral("139%1").arg(i)));
  }
  model->ShowEntry(a);
  ASSERT_EQ(model->rowCount(), 1000);
  // The last row first: read from the entry's end, not through every row before it.
  EXPECT_EQ(model->Cell(999, Col("UName")), QStringLiteral("a999"));
  EXPECT_EQ(model->Cell(0, Col("UName")), QStringLiteral("a0"));
  EXPECT_EQ(model->Cell(500, Col("UName")), QStringLiteral("a500"));
  EXPECT_EQ(model->Cell(999, 0), QStringLiteral("1000"));
  // Every row once, in order, none of the other entry.
  QStringList expected;
  for (int i = 0; i < 1000; ++i) expected << QStringLiteral("a%1").arg(i);
  EXPECT_EQ(Column("UName"), expected);
}

TEST_F(RecordModelTest, ARecordCollectedNowAppearsAtOnceAndOnlyInItsEntry) {
  const int a = his->AddHis(QStringLiteral("广东-深圳"), 1);
  const int b = his->AddHis(QStringLiteral("广东-珠海"), 1);
  for (int i = 0; i < 300; ++i) Store(a, SampleHouse(QStringLiteral("a%1").arg(i), QStringLiteral("1%1").arg(i)));
  model->ShowEntry(a);
  EXPECT_EQ(model->Cell(299, Col("UName")), QStringLiteral("a299"));  // the end is read
  QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
  THourseInfo live = SampleHouse(QStringLiteral("新"), QStringLiteral("18800000000"));
  const int id = Store(a, live);
  model->Collected(a, id, TRecordValue{live});
  THourseInfo other = SampleHouse(QStringLiteral("外"), QStringLiteral("18800000001"));
  const int otherId = Store(b, other);
  model->Collected(b, otherId, TRecordValue{other});
  EXPECT_EQ(inserted.count(), 1);
  ASSERT_EQ(model->rowCount(), 301);
  EXPECT_EQ(model->Cell(300, Col("UName")), QStringLiteral("新"));
  EXPECT_EQ(model->RecordID(300), id);
  model->Reload();  // and the store agrees
  EXPECT_EQ(model->rowCount(), 301);
  EXPECT_EQ(model->Cell(300, Col("UName")), QStringLiteral("新"));
}

// What the find box finds: any position, Chinese or digits, in the contact, telephone,
// estate, address or title; never a character made of two others' halves.
TEST_F(RecordModelTest, FindsTextInTheSearchedFieldsOnCharacterBoundaries) {
  const int a = his->AddHis(QStringLiteral("广东-深圳"), 1);
  THourseInfo cuihu = SampleHouse(QStringLiteral("王先生"), QStringLiteral("13800001111"));
  cuihu.xq = QStringLiteral("翠湖花园");  // GBK B4E4 BAFE: its middle bytes are those of 浜 (E4BA)
  THourseInfo bang = SampleHouse(QStringLiteral("李女士"), QStringLiteral("13922223333"));
  bang.xq = QStringLiteral("浜江苑");
  THourseInfo titled = SampleHouse(QStringLiteral("赵"), QStringLiteral("13700000000"));
  titled.HName = QStringLiteral("急售 学区房");
  titled.hx = QStringLiteral("湖景");  // not a searched field
  Store(a, cuihu);
  Store(a, bang);
  Store(a, titled);
  const struct {
    const char* text;
    QStringList contacts;
  } cases[] = {
      {"浜", {QStringLiteral("李女士")}},
      {"翠湖", {QStringLiteral("王先生")}},
      {"湖", {QStringLiteral("王先生")}},  // 湖景 is a layout, not searched
      {"2222", {QStringLiteral("李女士")}},
      {"138", {QStringLiteral("王先生")}},
      {"学区", {QStringLiteral("赵")}},
      {"女士", {QStringLiteral("李女士")}},
      {"南山", {QStringLiteral("王先生"), QStringLiteral("李女士"), QStringLiteral("赵")}},
      {"不存在", {}},
  };
  model->ShowEntry(a);
  for (const auto& c : cases) {
    model->SetFindText(QString::fromUtf8(c.text));
    EXPECT_EQ(Column("UName"), c.contacts) << c.text;
  }
  model->SetFindText(QString());
  EXPECT_EQ(model->rowCount(), 3);
}

TEST_F(RecordModelTest, FindsInEveryEntryWhenAsked) {
  const int a = his->AddHis(QStringLiteral("广东-深圳"), 1);
  const int b = his->AddHis(QStringLiteral("广东-珠海"), 1);
  Store(a, SampleHouse(QStringLiteral("甲"), QStringLiteral("13800000001")));
  Store(b, SampleHouse(QStringLiteral("乙"), QStringLiteral("13800000002")));
  Store(b, SampleHouse(QStringLiteral("丙"), QStringLiteral("13900000003")));
  model->ShowEntry(a);
  model->SetFindText(QStringLiteral("1380000"));
  EXPECT_EQ(Column("UName"), QStringList{QStringLiteral("甲")});
  model->SetAllEntries(true);
  EXPECT_EQ(Column("UName"), (QStringList{QStringLiteral("甲"), QStringLiteral("乙")}));
}

TEST_F(RecordModelTest, SortsAreaAndFloorByTheirNumbers) {
  const int a = his->AddHis(QStringLiteral("广东-深圳"), 1);
  const char* areas[] = {"120平米", "89平米", "1000平米", "面议", "9.5平米"};
  for (int i = 0; i < 5; ++i) {
    THourseInfo h = SampleHouse(QStringLiteral("u%1").arg(i), QStringLiteral("1%1").arg(i));
    h.mj = QString::fromUtf8(areas[i]);
    h.lc = QStringLiteral("第%1层 共30层").arg(20 - i * 4);
    Store(a, h);
  }
  model->ShowEntry(a);
  model->sort(Col("mj"), Qt::AscendingOrder);
  EXPECT_EQ(Column("mj"), (QStringList{"9.5平米", "89平米", "120平米", "1000平米", "面议"}));
  model->sort(Col("mj"), Qt::DescendingOrder);
  EXPECT_EQ(Column("mj").first(), QStringLiteral("面议"));
  model->sort(Col("lc"), Qt::AscendingOrder);
  EXPECT_EQ(Column("lc"),
            (QStringList{"第4层 共30层", "第8层 共30层", "第12层 共30层", "第16层 共30层", "第20层 共30层"}));
  model->sort(0, Qt::AscendingOrder);  // the running number: back to collection order
  EXPECT_EQ(Column("UName"), (QStringList{"u0", "u1", "u2", "u3", "u4"}));
}

TEST_F(RecordModelTest, MarksFilterSurviveReopeningAndGoWithTheirRecord) {
  const int a = his->AddHis(QStringLiteral("广东-深圳"), 1);
  for (int i = 0; i < 4; ++i) Store(a, SampleHouse(QStringLiteral("u%1").arg(i), QStringLiteral("1%1").arg(i)));
  model->ShowEntry(a);
  // The state by its index or its text, the date as a date or its text (empty: none).
  ASSERT_TRUE(model->setData(model->index(1, model->StateColumn()), 1, Qt::EditRole));
  ASSERT_TRUE(model->setData(model->index(3, model->StateColumn()), QStringLiteral("号码无效"), Qt::EditRole));
  EXPECT_FALSE(model->setData(model->index(3, model->StateColumn()), QStringLiteral("中介"), Qt::EditRole));
  EXPECT_FALSE(model->setData(model->index(3, model->StateColumn()), 5, Qt::EditRole));
  ASSERT_TRUE(model->setData(model->index(1, model->NextContactColumn()), QDate(2026, 12, 31), Qt::EditRole));
  ASSERT_TRUE(model->setData(model->index(2, model->NextContactColumn()), QStringLiteral("2027-01-02"), Qt::EditRole));
  EXPECT_FALSE(model->setData(model->index(2, model->NextContactColumn()), QStringLiteral("明天"), Qt::EditRole));
  ASSERT_TRUE(model->setData(model->index(2, model->NoteColumn()), QStringLiteral("下午再打"), Qt::EditRole));
  EXPECT_FALSE(model->setData(model->index(2, model->AgentColumn()), QStringLiteral("是"), Qt::EditRole));
  EXPECT_FALSE(model->flags(model->index(2, model->AgentColumn())).testFlag(Qt::ItemIsEditable));
  EXPECT_TRUE(model->flags(model->index(2, model->StateColumn())).testFlag(Qt::ItemIsEditable));
  const int markedId = model->RecordID(1);

  Open();  // the program started again
  model->ShowEntry(a);
  EXPECT_EQ(model->Cell(1, model->StateColumn()), QStringLiteral("已联系"));
  EXPECT_EQ(model->data(model->index(1, model->StateColumn()), Qt::EditRole).toInt(), 1);
  EXPECT_EQ(model->Cell(0, model->StateColumn()), QStringLiteral("未联系"));
  EXPECT_EQ(model->Cell(3, model->StateColumn()), QStringLiteral("号码无效"));
  EXPECT_EQ(model->Cell(1, model->NextContactColumn()), QStringLiteral("2026-12-31"));
  EXPECT_EQ(model->data(model->index(2, model->NextContactColumn()), Qt::EditRole).toDate(), QDate(2027, 1, 2));
  EXPECT_EQ(model->Cell(2, model->NoteColumn()), QStringLiteral("下午再打"));
  model->SetToday(QDate(2027, 1, 1));
  const struct {
    TMarkFilter filter;
    QStringList contacts;
  } filters[] = {
      {TMarkFilter::Contacted, {"u1"}}, {TMarkFilter::NotContacted, {"u0", "u2"}},    {TMarkFilter::BadNumber, {"u3"}},
      {TMarkFilter::DueToday, {"u1"}},  {TMarkFilter::All, {"u0", "u1", "u2", "u3"}},
  };
  for (const auto& f : filters) {
    model->SetMarkFilter(f.filter);
    EXPECT_EQ(Column("UName"), f.contacts) << static_cast<int>(f.filter);
  }

  // Deleted with its record; a record stored later under the same number starts unmarked.
  ASSERT_TRUE(his->DelHouseList(QString::number(markedId)));
  EXPECT_EQ(RawDb(path).Int("select count(*) from tbl_house_mark where ID=" + QByteArray::number(markedId)), 0);
  ASSERT_TRUE(his->ClearHouseList(a));
  EXPECT_EQ(RawDb(path).Int("select count(*) from tbl_house_mark"), 0);
}

// Every entry at once: each record says where it is stored, and one province's entries
// can be shown alone, with a find text too.
TEST_F(RecordModelTest, EveryEntryShowsItsAreaAndNarrowsToOneProvince) {
  const int sz = his->AddHis(QStringLiteral("广东-深圳"), 1);
  const int bj = his->AddHis(QStringLiteral("北京-北京"), 1);
  const int gd = his->AddHis(QStringLiteral("广东-全部"), 1);
  Store(sz, SampleHouse(QStringLiteral("甲"), QStringLiteral("13800000001")));
  Store(bj, SampleHouse(QStringLiteral("乙"), QStringLiteral("13800000002")));
  Store(gd, SampleHouse(QStringLiteral("丙"), QStringLiteral("13900000003")));
  model->ShowEntry(sz);
  EXPECT_EQ(model->AreaColumn(), -1) << "one entry's own records need no area";
  model->SetAllEntries(true);
  ASSERT_EQ(model->AreaColumn(), model->AgentColumn() + 1) << "after the lead columns";
  EXPECT_EQ(model->columnCount(), model->AreaColumn() + 1);
  EXPECT_EQ(model->headerData(model->AreaColumn(), Qt::Horizontal).toString(), QStringLiteral("地区"));
  EXPECT_EQ(model->Provinces(), (QStringList{QStringLiteral("广东"), QStringLiteral("北京")}));
  const struct {
    const char* province;
    const char* find;
    QStringList contacts;
    QStringList areas;
    qint64 unfiltered;
  } cases[] = {
      {"", "", {"甲", "乙", "丙"}, {"广东-深圳", "北京-北京", "广东-全部"}, 3},
      {"广东", "", {"甲", "丙"}, {"广东-深圳", "广东-全部"}, 2},
      {"北京", "", {"乙"}, {"北京-北京"}, 1},
      {"广东", "1380000", {"甲"}, {"广东-深圳"}, 2},
      {"西藏", "", {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.province);
    model->SetProvince(QString::fromUtf8(c.province));
    model->SetFindText(QString::fromUtf8(c.find));
    EXPECT_EQ(Column("UName"), c.contacts);
    QStringList areas;
    for (int r = 0; r < model->rowCount(); ++r) areas << model->Cell(r, model->AreaColumn());
    EXPECT_EQ(areas, c.areas);
    EXPECT_EQ(model->UnfilteredRows(), c.unfiltered);
  }
  // A record collected now shows only where its province is chosen.
  model->SetFindText(QString());
  model->SetProvince(QStringLiteral("北京"));
  THourseInfo live = SampleHouse(QStringLiteral("丁"), QStringLiteral("13700000004"));
  model->Collected(gd, Store(gd, live), TRecordValue{live});
  EXPECT_EQ(Column("UName"), QStringList{QStringLiteral("乙")});
  model->SetProvince(QStringLiteral("广东"));
  EXPECT_EQ(Column("UName"), (QStringList{QStringLiteral("甲"), QStringLiteral("丙"), QStringLiteral("丁")}));
}

// A seller stored under 广东-深圳 whom a search of 广东-全部 meets again is not stored twice;
// the later search's list shows the seller all the same, saying where it is stored, also
// after a restart, until the record or the row goes.
TEST_F(RecordModelTest, ASellerStoredUnderAnotherEntryIsListedWithWhereItIs) {
  const int sz = his->AddHis(QStringLiteral("广东-深圳"), 1);
  const int all = his->AddHis(QStringLiteral("广东-全部"), 1);
  const int held = Store(sz, SampleHouse(QStringLiteral("王先生"), QStringLiteral("13800001111")));
  const int other = Store(sz, SampleHouse(QStringLiteral("李女士"), QStringLiteral("13800002222")));
  Store(all, SampleHouse(QStringLiteral("新"), QStringLiteral("13900000000")));
  model->ShowEntry(all);
  ASSERT_EQ(model->rowCount(), 1);

  THourseInfo again = SampleHouse(QStringLiteral("王先生"), QStringLiteral("13800001111"));
  ASSERT_EQ(his->AddHouseList(again, all), TStoreResult::Duplicate);
  EXPECT_EQ(his->LastDuplicate().id, held);
  EXPECT_EQ(his->LastDuplicate().hid, sz);
  // Met again under its own entry: nothing to list there.
  THourseInfo same = SampleHouse(QStringLiteral("李女士"), QStringLiteral("13800002222"));
  ASSERT_EQ(his->AddHouseList(same, sz), TStoreResult::Duplicate);
  EXPECT_EQ(RawDb(path).Int("select count(*) from tbl_house_elsewhere"), 1);

  QSignalSpy columns(model.get(), &QAbstractItemModel::columnsInserted);
  model->HeldElsewhere(all, held);
  model->HeldElsewhere(all, held);  // told twice, listed once
  EXPECT_EQ(columns.count(), 1);
  const auto rows = [&] {
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r)
      out << model->Cell(r, Col("UName")) + QLatin1Char('|') + model->Cell(r, model->AreaColumn());
    return out;
  };
  const QStringList expected{QStringLiteral("王先生|已存在于 广东-深圳"), QStringLiteral("新|")};
  EXPECT_EQ(rows(), expected);
  EXPECT_TRUE(model->IsHeldElsewhere(0));
  EXPECT_FALSE(model->IsHeldElsewhere(1));
  EXPECT_EQ(model->headerData(model->AreaColumn(), Qt::Horizontal).toString(), QStringLiteral("地区"));

  Open();  // the program started again
  model->ShowEntry(all);
  EXPECT_EQ(rows(), expected);
  EXPECT_EQ(model->UnfilteredRows(), 2);
  // Found, filtered and sorted with the entry's own records.
  model->SetFindText(QStringLiteral("王"));
  EXPECT_EQ(rows(), QStringList{expected[0]});
  model->SetFindText(QString());
  model->sort(Col("Tel"), Qt::DescendingOrder);
  EXPECT_EQ(rows(), (QStringList{expected[1], expected[0]}));
  model->sort(0, Qt::AscendingOrder);
  model->SetMarkFilter(TMarkFilter::NotContacted);
  EXPECT_EQ(rows(), expected);
  model->SetMarkFilter(TMarkFilter::All);
  // Not listed in its own entry, nor twice in every entry.
  model->ShowEntry(sz);
  EXPECT_EQ(Column("UName"), (QStringList{QStringLiteral("王先生"), QStringLiteral("李女士")}));
  EXPECT_EQ(model->AreaColumn(), -1);
  model->SetAllEntries(true);
  EXPECT_EQ(model->rowCount(), 3);

  // Taken off the list: the record stays under its own entry.
  model->SetAllEntries(false);
  model->ShowEntry(all);
  ASSERT_TRUE(model->Reader().ForgetHeldElsewhere(all, {held}));
  model->Reload();
  EXPECT_EQ(Column("UName"), QStringList{QStringLiteral("新")});
  EXPECT_EQ(model->AreaColumn(), -1);
  EXPECT_EQ(RawDb(path).Int("select count(*) from tbl_house where ID=" + QByteArray::number(held)), 1);

  // The record deleted where it is stored: gone from every list, and its number never
  // brings another record into this one.
  ASSERT_EQ(his->AddHouseList(again, all), TStoreResult::Duplicate);
  model->Reload();
  EXPECT_EQ(model->rowCount(), 2);
  ASSERT_TRUE(his->DelHouseList(QString::number(held)));
  model->Reload();
  EXPECT_EQ(Column("UName"), QStringList{QStringLiteral("新")});
  EXPECT_EQ(RawDb(path).Int("select count(*) from tbl_house_elsewhere"), 0);
  ASSERT_EQ(his->AddHouseList(again, all), TStoreResult::Stored);  // nobody holds the seller now
  // The same when the holding entry's list is cleared.
  ASSERT_EQ(his->AddHouseList(same, all), TStoreResult::Duplicate);
  EXPECT_EQ(RawDb(path).Int("select count(*) from tbl_house_elsewhere where ID=" + QByteArray::number(other)), 1);
  ASSERT_TRUE(his->ClearHouseList(sz));
  EXPECT_EQ(RawDb(path).Int("select count(*) from tbl_house_elsewhere"), 0);
}

// A database written before the find index: its tables are added, the record tables are
// left as they were, and the index is built once from the records already there.
TEST_F(RecordModelTest, AnOlderDatabaseGainsTheNewTablesAndItsIndex) {
  model.reset();
  his.reset();
  dm.reset();
  QFile::remove(path);
  {
    RawDb raw(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_EQ(raw.Exec("create table tbl_his (ID integer PRIMARY KEY AUTOINCREMENT, areaname text, gettype integer);"
                       "create table tbl_car (ID integer PRIMARY KEY, hid integer, CarName text, UName text, Tel text,"
                       " price text, safedate text, checkdate text, StartDate text, licheng text, pailang text);"
                       "create table tbl_house (ID integer PRIMARY KEY, hid integer, HName text, UName text, Tel text,"
                       " hx text, mj text, xq text, lx text, cx text, lc text, dz text);"
                       "insert into tbl_his (areaname, gettype) values ('old', 1);"
                       "insert into tbl_house (hid, UName, Tel, xq) values (1, 'wang', '13800000000', 'abc');"
                       "insert into tbl_house (hid, UName, Tel, xq) values (1, 'li', '13900000000', 'xyz');"),
              SQLITE_OK);
  }
  const QByteArray houseBefore =
      RawDb(path).Rows("select sql from sqlite_master where name='tbl_house'").value(0).value(0);
  Open();
  for (const char* table : {"tbl_house_find", "tbl_car_find", "tbl_his_span", "tbl_house_mark", "tbl_car_mark"})
    EXPECT_EQ(RawDb(path).Int(QByteArray("select count(*) from sqlite_master where name='") + table + "'"), 1) << table;
  EXPECT_EQ(RawDb(path).Rows("select sql from sqlite_master where name='tbl_house'").value(0).value(0), houseBefore);
  EXPECT_FALSE(his->Index().Built(TSiteKind::House));
  EXPECT_TRUE(his->Index().Built(TSiteKind::Car));  // nothing of the kind to index
  std::vector<std::pair<qint64, qint64>> progress;
  QString error;
  ASSERT_TRUE(his->Index().Build(
      TSiteKind::House, [&](qint64 done, qint64 total) { progress.emplace_back(done, total); }, &error))
      << error.toStdString();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(qint64{2}, qint64{2}));
  EXPECT_TRUE(his->Index().Built(TSiteKind::House));
  model->ShowEntry(1);
  EXPECT_EQ(model->rowCount(), 2);
  model->SetFindText(QStringLiteral("xyz"));
  EXPECT_EQ(Column("UName"), QStringList{QStringLiteral("li")});
}

}  // namespace

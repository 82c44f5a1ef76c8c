// What the user notes about a seller (state, next contact, note) and the suspected agents
// the store tells by their numbers: real SQLite files in a temporary folder.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/RawDb.h"
#include "common/SampleRecords.h"
#include "store/DataManager.h"
#include "store/RecordIndex.h"
#include "store/RecordReader.h"
#include "store/hismanager.h"

namespace {

class LeadStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath(QStringLiteral("vx.db"));
    Open();
  }
  void Open() {
    reader.reset();
    his.reset();
    dm = std::make_unique<TDataManager>(TDbPath{path});
    his = std::make_unique<THisManager>(dm.get());
    reader = std::make_unique<TRecordReader>(dm.get(), TSiteKind::House);
  }
  int Store(int hid, const QString& name, const QString& tel) {
    THourseInfo h = SampleHouse(name, tel);
    EXPECT_EQ(his->AddHouseList(h, hid), TStoreResult::Stored) << name.toStdString();
    return h.ID;
  }
  TRecordMark MarkOf(int id) const {
    const auto marks = reader->Marks({id});
    const auto it = marks.find(id);
    return it == marks.end() ? TRecordMark{} : it->second;
  }
  int ListingsOf(int id) const {
    const auto listings = reader->Listings({id});
    const auto it = listings.find(id);
    return it == listings.end() ? 0 : it->second;
  }

  QTemporaryDir dir;
  QString path;
  std::unique_ptr<TDataManager> dm;
  std::unique_ptr<THisManager> his;
  std::unique_ptr<TRecordReader> reader;
};

TEST(LeadStateTexts, EveryStateAndFilterHasItsTextBothWays) {
  const char* states[] = {"未联系", "已联系", "有意向", "无意向", "号码无效"};
  for (std::size_t i = 0; i < std::size(kLeadStates); ++i) {
    EXPECT_EQ(LeadStateText(kLeadStates[i]), QString::fromUtf8(states[i]));
    EXPECT_EQ(LeadStateOfText(QString::fromUtf8(states[i])), kLeadStates[i]);
  }
  EXPECT_FALSE(LeadStateOfText(QStringLiteral("联系")).has_value());
  EXPECT_EQ(MarkFilterOfText(QStringLiteral("今日待联系")), TMarkFilter::DueToday);
  EXPECT_EQ(MarkFilterOfText(QStringLiteral("有意向")), TMarkFilter::Interested);
  EXPECT_FALSE(MarkFilterOfText(QStringLiteral("中介")).has_value());
}

// Every state, a date and a note stay across a reopen; the check an older build reads
// (contacted) is set for every state but 未联系; the marks go with their records, one by
// one, with their entry's clearing and with the entry.
TEST_F(LeadStoreTest, StatesAndDatesAreKeptAcrossAReopenAndGoWithTheRecord) {
  const int a = his->AddHis(QStringLiteral("广东-深圳"), 1);
  const int b = his->AddHis(QStringLiteral("广东-珠海"), 1);
  std::vector<int> ids;
  for (int i = 0; i < 5; ++i)
    ids.push_back(Store(a, QStringLiteral("u%1").arg(i), QStringLiteral("1380000000%1").arg(i)));
  const int other = Store(b, QStringLiteral("v"), QStringLiteral("13900000000"));
  const QDate day(2026, 12, 24);
  std::vector<TRecordMark> marks;
  for (std::size_t i = 0; i < std::size(kLeadStates); ++i)
    marks.push_back(
        {kLeadStates[i], i % 2 ? day.addDays(static_cast<int>(i)) : QDate(), QStringLiteral("备注%1").arg(i)});
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_TRUE(reader->SetMark(ids[i], marks[i])) << i;
  ASSERT_TRUE(reader->SetMark(other, {TLeadState::Interested, day, {}}));

  Open();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(MarkOf(ids[i]), marks[i]) << i;
    EXPECT_EQ(RawDb(path).Int("select contacted from tbl_house_mark where ID=" + QByteArray::number(ids[i])),
              i == 0 ? 0 : 1)
        << i;
  }
  EXPECT_EQ(reader->StateIds(0, TLeadState::Interested), (std::vector<int>{ids[2], other}));
  EXPECT_EQ(reader->StateIds(a, TLeadState::Interested), std::vector<int>{ids[2]});

  // An empty mark is no row at all.
  ASSERT_TRUE(reader->SetMark(ids[0], TRecordMark{}));
  EXPECT_EQ(RawDb(path).Int("select count(*) from tbl_house_mark where ID=" + QByteArray::number(ids[0])), 0);

  ASSERT_TRUE(his->DelHouseList(QString::number(ids[1])));
  EXPECT_EQ(RawDb(path).Int("select count(*) from tbl_house_mark where ID=" + QByteArray::number(ids[1])), 0);
  ASSERT_TRUE(his->ClearHouseList(a));
  EXPECT_EQ(RawDb(path).Int("select count(*) from tbl_house_mark"), 1);  // the other entry's
  ASSERT_TRUE(his->DelHis(b, 1));
  EXPECT_EQ(RawDb(path).Int("select count(*) from tbl_house_mark"), 0);
  // A record stored later under a freed number starts unmarked.
  const int again = Store(a, QStringLiteral("新"), QStringLiteral("13700000000"));
  EXPECT_TRUE(MarkOf(again).Empty());
}

// The filters: each state (未联系 being every record without another), and 今日待联系:
// next contact today or earlier, in the order of that date, a later date left out.
TEST_F(LeadStoreTest, FiltersKeepTheirStateAndDueRecordsComeByDate) {
  const int a = his->AddHis(QStringLiteral("广东-深圳"), 1);
  std::vector<int> ids;
  for (int i = 0; i < 6; ++i)
    ids.push_back(Store(a, QStringLiteral("u%1").arg(i), QStringLiteral("1380000000%1").arg(i)));
  const QDate today(2026, 12, 18);
  ASSERT_TRUE(reader->SetMark(ids[0], {TLeadState::Interested, today.addDays(1), {}}));  // due tomorrow
  ASSERT_TRUE(reader->SetMark(ids[1], {TLeadState::Interested, today, {}}));             // due today
  ASSERT_TRUE(reader->SetMark(ids[2], {TLeadState::Contacted, today.addDays(-3), {}}));  // overdue
  ASSERT_TRUE(reader->SetMark(ids[3], {TLeadState::BadNumber, {}, QStringLiteral("空号")}));
  ASSERT_TRUE(reader->SetMark(ids[4], {TLeadState::NotContacted, today.addDays(-1), {}}));  // due, not called yet
  const std::vector<int> all = reader->AllIds(a);
  struct Case {
    TMarkFilter filter;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {TMarkFilter::All, all},
      {TMarkFilter::NotContacted, {ids[4], ids[5]}},
      {TMarkFilter::Contacted, {ids[2]}},
      {TMarkFilter::Interested, {ids[0], ids[1]}},
      {TMarkFilter::NotInterested, {}},
      {TMarkFilter::BadNumber, {ids[3]}},
      {TMarkFilter::DueToday, {ids[2], ids[4], ids[1]}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reader->Filtered(all, a, c.filter, today), c.ids) << MarkFilterText(c.filter).toStdString();
  // Narrowing a list that lacks some of them keeps only its own.
  EXPECT_EQ(reader->Filtered({ids[1], ids[3]}, a, TMarkFilter::DueToday, today), std::vector<int>{ids[1]});
}

// A database whose marks knew only the check: the state and date columns are added once,
// checked rows read as 已联系, and a row an older build writes afterwards (the check, no
// state) reads so too.
TEST_F(LeadStoreTest, OlderChecksBecomeContacted) {
  reader.reset();
  his.reset();
  dm.reset();
  QFile::remove(path);
  {
    RawDb raw(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_EQ(raw.Exec("create table tbl_his (ID integer PRIMARY KEY AUTOINCREMENT, areaname text, gettype integer);"
                       "create table tbl_house (ID integer PRIMARY KEY, hid integer, HName text, UName text, Tel text,"
                       " hx text, mj text, xq text, lx text, cx text, lc text, dz text);"
                       "create table tbl_house_mark (ID integer PRIMARY KEY, contacted integer NOT NULL DEFAULT 0,"
                       " note text NOT NULL DEFAULT '');"
                       "insert into tbl_his (areaname, gettype) values ('old', 1);"
                       "insert into tbl_house (hid, UName, Tel) values (1, 'a', '13800000001');"
                       "insert into tbl_house (hid, UName, Tel) values (1, 'b', '13800000002');"
                       "insert into tbl_house (hid, UName, Tel) values (1, 'c', '13800000003');"
                       "insert into tbl_house_mark (ID, contacted, note) values (1, 1, 'called');"
                       "insert into tbl_house_mark (ID, contacted, note) values (2, 0, 'later');"),
              SQLITE_OK);
  }
  Open();
  EXPECT_EQ(MarkOf(1), (TRecordMark{TLeadState::Contacted, {}, QStringLiteral("called")}));
  EXPECT_EQ(MarkOf(2), (TRecordMark{TLeadState::NotContacted, {}, QStringLiteral("later")}));
  EXPECT_EQ(RawDb(path).Int("select state from tbl_house_mark where ID=1"), 1);
  // The older build checks record 3, as it writes its rows.
  ASSERT_EQ(RawDb(path).Exec("insert or replace into tbl_house_mark (ID, contacted, note) values (3, 1, '')"),
            SQLITE_OK);
  Open();  // and the upgrade is not run twice
  EXPECT_EQ(MarkOf(3).state, TLeadState::Contacted);
  EXPECT_EQ(reader->Filtered(reader->AllIds(1), 1, TMarkFilter::Contacted, QDate(2026, 1, 1)),
            (std::vector<int>{1, 3}));
}

TEST(NumberKey, ComparesTheDigitsWithoutTheCountryCode) {
  const struct {
    const char* tel;
    const char* key;
  } cases[] = {
      {"13800000001", "13800000001"},
      {"138 0000 0001", "13800000001"},
      {"138-0000-0001", "13800000001"},
      {"+86 138 0000 0001", "13800000001"},
      {"+8613800000001", "13800000001"},
      {"0086-138-0000-0001", "13800000001"},
      {"008613800000001", "13800000001"},
      {" 0755-88886666 ", "075588886666"},
      {"86 13800000001", "8613800000001"},  // no plus: not the country code
      {"", ""},
      {"面议", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TRecordIndex::NumberKey(QString::fromUtf8(c.tel)), QString::fromUtf8(c.key)) << c.tel;
}

// A number is counted over every stored listing of the kind, whatever its search, written
// in any of its forms; a number of threshold listings or more marks every listing with
// it; deletes (a record, an entry's clearing, an entry) lower the count.
TEST_F(LeadStoreTest, AgentsAreNumbersOfManyListingsAcrossSearches) {
  const int a = his->AddHis(QStringLiteral("广东-深圳"), 1);
  const int b = his->AddHis(QStringLiteral("江苏-南京"), 1);
  const int c = his->AddHis(QStringLiteral("广东-广州"), 1);
  const int x1 = Store(a, QStringLiteral("甲"), QStringLiteral("13800000001"));
  const int x2 = Store(b, QStringLiteral("乙"), QStringLiteral("+86 138-0000-0001"));
  const int owner = Store(a, QStringLiteral("丙"), QStringLiteral("13900000009"));
  const int x3 = Store(c, QStringLiteral("丁"), QStringLiteral("0086 13800000001"));
  EXPECT_EQ(ListingsOf(x1), 3);
  EXPECT_EQ(ListingsOf(x2), 3);
  EXPECT_EQ(ListingsOf(owner), 1);
  EXPECT_EQ(reader->AgentIds(0, 3), (std::vector<int>{x1, x2, x3}));
  EXPECT_EQ(reader->AgentIds(a, 3), std::vector<int>{x1});
  EXPECT_EQ(reader->AgentIds(0, 4), std::vector<int>{});
  EXPECT_EQ(reader->AgentIds(0, 1), (std::vector<int>{x1, x2, owner, x3}));
  // A car seller with the same number is another kind: not counted.
  const int garage = his->AddHis(QStringLiteral("广东-深圳"), 0);
  TCarInfo car = SampleCar(QStringLiteral("戊"), QStringLiteral("13800000001"));
  ASSERT_EQ(his->AddCarList(car, garage), TStoreResult::Stored);
  EXPECT_EQ(ListingsOf(x1), 3);
  EXPECT_EQ(TRecordReader(dm.get(), TSiteKind::Car).Listings({car.ID}).at(car.ID), 1);

  ASSERT_TRUE(his->DelHouseList(QString::number(x3)));
  EXPECT_EQ(ListingsOf(x1), 2);
  EXPECT_EQ(reader->AgentIds(0, 3), std::vector<int>{});
  const int x4 = Store(c, QStringLiteral("己"), QStringLiteral("138 0000 0001"));
  EXPECT_EQ(reader->AgentIds(0, 3), (std::vector<int>{x1, x2, x4}));
  ASSERT_TRUE(his->ClearHouseList(b));
  EXPECT_EQ(ListingsOf(x1), 2);
  ASSERT_TRUE(his->DelHis(c, 1));
  EXPECT_EQ(ListingsOf(x1), 1);
  ASSERT_TRUE(his->DelHis(a, 1));
  EXPECT_EQ(RawDb(path).Int("select count(*) from tbl_house_number_count"), 0);
  EXPECT_EQ(RawDb(path).Int("select count(*) from tbl_house_number"), 0);
}

// Records stored by a build that kept no numbers: the kind counts as not built until the
// numbers are built from the records, once; the find index is not made again.
TEST_F(LeadStoreTest, TheNumbersOfAnOlderDatabaseAreBuiltOnce) {
  const int a = his->AddHis(QStringLiteral("广东-深圳"), 1);
  Store(a, QStringLiteral("甲"), QStringLiteral("13800000001"));
  ASSERT_EQ(RawDb(path).Exec("insert into tbl_house (hid, UName, Tel) values (1, 'b', '138-0000-0001');"
                             "insert into tbl_house (hid, UName, Tel) values (1, 'c', '+8613800000001');"
                             "delete from tbl_number_ready;"
                             // A block no build would make: gone if the find index were made anew.
                             "insert into tbl_house_find (hid, first, body) values (999, 1, x'00');"),
            SQLITE_OK);
  Open();
  EXPECT_EQ(his->Index().State(TSiteKind::House), TIndexState::NotBuilt);
  QString error;
  ASSERT_TRUE(his->Index().Build(TSiteKind::House, {}, &error)) << error.toStdString();
  EXPECT_EQ(his->Index().State(TSiteKind::House), TIndexState::Built);
  EXPECT_EQ(reader->AgentIds(a, 3), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(RawDb(path).Int("select count(*) from tbl_house_find where hid=999"), 1);
}

}  // namespace

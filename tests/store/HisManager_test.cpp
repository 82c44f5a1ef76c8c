/*
 * Runs THisManager against an SQLite file in a temporary folder and checks the calls it makes to
 * the screens as well as the rows it leaves behind. The fixture opens a TDataManager, lends it to
 * the manager and hooks callbacks that copy every entry, car and house they receive into vectors.
 * Tests store, reload or delete through the manager, then compare those vectors with the expected
 * calls and often read the tables over a second connection, RawDb. The vectors keep growing, so a
 * test calls Forget() between storing and reloading if it wants to see the reload alone. Tests of
 * failed writes compare a dump taken before with one taken after.
 */
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "common/SampleRecords.h"
#include "store/DataManager.h"
#include "store/StoreTestUtil.h"
#include "store/hismanager.h"
#include "support/Global.h"

namespace {

// What reached the screens through the callbacks.
struct HouseCall {
  THourseInfo info;
  // Position in a reload: 1 for the first row, 2 for the last, 0 for rows between, for a lone row
  // and for a record just stored.
  std::uint8_t istat;
  // True when the call came from storing a record, false when it came from a reload.
  bool badd;
};

class HisManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath("vx.db");
    Open();
  }

  // Also used to reopen the file in the middle of a test, after path or the file behind it has
  // changed.
  void Open() {
    // The manager holds a plain pointer to dm, so it has to go before dm is replaced.
    hm.reset();
    dm = std::make_unique<TDataManager>(TDbPath{path});
    hm = std::make_unique<THisManager>(dm.get());
    // The callback receives ownership of the entry; the copy stays in his and the original is
    // freed when the lambda returns.
    hm->FOnLoadHis = [this](std::unique_ptr<THisInfo> info) { his.push_back(*info); };
    hm->FOnLoadCarList = [this](const TCarInfo& c, bool badd) {
      cars.push_back(c);
      carAdds.push_back(badd);
    };
    hm->FOnLoadHouseList = [this](const THourseInfo& h, std::uint8_t istat, bool badd) {
      houses.push_back({h, istat, badd});
      // The hook runs after the push, so it can look at houses.back(). If it stores a house
      // itself, this lambda is entered again before the outer call returns.
      if (onHouse) onHouse(h);
    };
  }

  void Forget() {
    his.clear();
    cars.clear();
    carAdds.clear();
    houses.clear();
  }

  std::vector<std::uint8_t> Marks() const {
    std::vector<std::uint8_t> out;
    for (const HouseCall& c : houses) out.push_back(c.istat);
    return out;
  }

  // Members are destroyed in reverse order: hm before the dm it points to, and dm closes the file
  // before dir removes the folder.
  QTemporaryDir dir;
  QString path;
  std::unique_ptr<TDataManager> dm;
  std::unique_ptr<THisManager> hm;
  std::vector<THisInfo> his;
  std::vector<TCarInfo> cars;
  std::vector<bool> carAdds;
  std::vector<HouseCall> houses;
  // Optional hook for acting in the middle of a reload. Tests that set it capture their own locals
  // by reference and clear it again before those go out of scope.
  std::function<void(const THourseInfo&)> onHouse;
};

TEST_F(HisManagerTest, AddHisCreatesOnceAndPerSiteKind) {
  const int sz = hm->AddHis("广东-深圳", 1);
  ASSERT_GT(sz, 0);
  ASSERT_EQ(his.size(), 1u);
  EXPECT_EQ(his[0].CityName, "广东-深圳");
  EXPECT_EQ(his[0].ID, sz);
  EXPECT_EQ(his[0].GetType, 1);
  EXPECT_EQ(his[0].Count, 0);
  // Finding an existing entry returns its number without a callback, so his still holds one
  // element.
  EXPECT_EQ(hm->AddHis("广东-深圳", 1), sz);
  EXPECT_EQ(his.size(), 1u);
  // The same name with the other kind is a separate entry: 1 is used for houses, 0 for cars.
  const int car = hm->AddHis("广东-深圳", 0);
  EXPECT_NE(car, sz);
  EXPECT_EQ(his.size(), 2u);
  // If this name were pasted unescaped into the statement, its quote would end the literal. It has
  // to be stored as plain text and found again by the same text.
  const int quoted = hm->AddHis("O'Neil-'); drop table tbl_his; --", 1);
  EXPECT_EQ(hm->AddHis("O'Neil-'); drop table tbl_his; --", 1), quoted);
  RawDb raw(path);
  // Three rows: the house entry, the car entry of the same name and the quoted name. The repeated
  // calls added none.
  EXPECT_EQ(raw.Int("select count(*) from tbl_his"), 3);
}

TEST_F(HisManagerTest, StoredHouseGetsItsOwnRowIdAndKeepsEveryField) {
  const int hid = hm->AddHis("广东-深圳", 1);
  THourseInfo h = SampleHouse("王先生", "13800138000");
  EXPECT_EQ(hm->AddHouseList(h, hid), TStoreResult::Stored);
  ASSERT_EQ(houses.size(), 1u);
  EXPECT_EQ(houses[0].istat, 0);
  EXPECT_TRUE(houses[0].badd);
  // The new row's ID reaches both the caller's record and the copy given to the callback, so
  // either can be used to delete the row.
  EXPECT_EQ(houses[0].info.ID, h.ID);
  RawDb raw(path);
  EXPECT_EQ(raw.Int("select max(ID) from tbl_house"), h.ID);
  EXPECT_EQ(raw.Int("select hid from tbl_house where ID=" + QByteArray::number(h.ID)), hid);
  // Deleting it right away deletes that row.
  EXPECT_TRUE(hm->DelHouseList(QString::number(h.ID)));
  EXPECT_EQ(raw.Int("select count(*) from tbl_house"), 0);

  // The same name and telephone may be stored again because the row that held them has just been
  // deleted.
  THourseInfo again = SampleHouse("王先生", "13800138000");
  ASSERT_EQ(hm->AddHouseList(again, hid), TStoreResult::Stored);
  Forget();
  hm->LoadHouseList(hid);
  ASSERT_EQ(houses.size(), 1u);
  const THourseInfo& got = houses[0].info;
  EXPECT_EQ(got.ID, again.ID);
  for (auto field : {&THourseInfo::HName, &THourseInfo::UName, &THourseInfo::Tel, &THourseInfo::hx, &THourseInfo::mj,
                     &THourseInfo::xq, &THourseInfo::lx, &THourseInfo::cx, &THourseInfo::lc, &THourseInfo::dz})
    EXPECT_EQ(got.*field, again.*field);
  EXPECT_FALSE(houses[0].badd);
}

TEST_F(HisManagerTest, DuplicateIsTheSameNameAndTelephoneAnywhere) {
  const int sz = hm->AddHis("广东-深圳", 1);
  const int gz = hm->AddHis("广东-广州", 1);
  THourseInfo first = SampleHouse("O'Brien", "13800138000");
  ASSERT_EQ(hm->AddHouseList(first, sz), TStoreResult::Stored);
  struct Case {
    const char* name;
    QString uname, tel;
    int area;
    TStoreResult expected;
  };
  // Name and telephone are compared exactly: a different letter case or a trailing blank makes
  // another seller, while the area plays no part. Each stored case stays in the table, so the
  // cases use distinct pairs unless a duplicate is expected.
  const Case cases[] = {
      {"same area", "O'Brien", "13800138000", sz, TStoreResult::Duplicate},
      {"other area", "O'Brien", "13800138000", gz, TStoreResult::Duplicate},
      {"other telephone", "O'Brien", "13900139000", sz, TStoreResult::Stored},
      {"other name", "O'brien", "13800138000", gz, TStoreResult::Stored},
      {"trailing blank", "O'Brien ", "13800138000", sz, TStoreResult::Stored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    THourseInfo h = SampleHouse(c.uname, c.tel);
    EXPECT_EQ(hm->AddHouseList(h, c.area), c.expected);
    EXPECT_EQ(houses.size(), c.expected == TStoreResult::Stored ? 1u : 0u);
    if (c.expected == TStoreResult::Duplicate) {
      EXPECT_EQ(h.ID, 0);
    }
  }
  Forget();
  hm->LoadHis(1);
  ASSERT_EQ(his.size(), 2u);
  EXPECT_EQ(his[0].ID, sz);
  // Three under the first area: the original, the one with the other telephone and the one with
  // the trailing blank. The other name went to the second area, and the two duplicates are counted
  // nowhere.
  EXPECT_EQ(his[0].Count, 3);
  EXPECT_EQ(his[1].Count, 1);
  // The quoted name comes back unchanged.
  Forget();
  hm->LoadHouseList(sz);
  ASSERT_FALSE(houses.empty());
  EXPECT_EQ(houses[0].info.UName, "O'Brien");
}

TEST_F(HisManagerTest, CarsFollowTheSameRules) {
  const int bj = hm->AddHis("北京-北京", 0);
  const int sh = hm->AddHis("上海-上海", 0);
  TCarInfo a = SampleCar("张先生", "13700000001");
  TCarInfo b = SampleCar("张先生", "13700000001");
  TCarInfo c = SampleCar("李先生", "13700000002");
  EXPECT_EQ(hm->AddCarList(a, bj), TStoreResult::Stored);
  // A duplicate even though it is stored under another entry, which is why that entry's count is
  // still 0 below.
  EXPECT_EQ(hm->AddCarList(b, sh), TStoreResult::Duplicate);
  EXPECT_EQ(hm->AddCarList(c, bj), TStoreResult::Stored);
  ASSERT_EQ(cars.size(), 2u);
  EXPECT_EQ(cars[0].ID, a.ID);
  EXPECT_TRUE(carAdds[0]);
  Forget();
  hm->LoadCarList(bj);
  ASSERT_EQ(cars.size(), 2u);
  EXPECT_EQ(cars[0].ID, a.ID);
  EXPECT_EQ(cars[1].ID, c.ID);
  EXPECT_EQ(cars[1].pailang, "1.6L");
  EXPECT_EQ(cars[1].licheng, "8.5万公里");
  EXPECT_FALSE(carAdds[0]);
  Forget();
  hm->LoadHis(0);
  ASSERT_EQ(his.size(), 2u);
  EXPECT_EQ(his[0].Count, 2);
  EXPECT_EQ(his[1].Count, 0);
}

// expected[n] holds the marks for a reload of n rows: none for an empty entry, 0 for a lone row,
// otherwise 1, zeros and 2.
TEST_F(HisManagerTest, ReloadMarksBatchesAndKeepsIdOrder) {
  const int hid = hm->AddHis("广东-深圳", 1);
  const int other = hm->AddHis("广东-广州", 1);
  // A row under a different entry; it would show up in the marks and IDs if the reload ignored the
  // entry number.
  THourseInfo elsewhere = SampleHouse("别处", "1");
  hm->AddHouseList(elsewhere, other);
  const std::vector<std::vector<std::uint8_t>> expected = {{}, {0}, {1, 2}, {1, 0, 2}, {1, 0, 0, 2}};
  // The same marks and order whatever the page size: page ends fall on every row, on
  // some rows, and nowhere.
  for (const int pageSize : {1, 2, 3, 1000})
    for (size_t n = 0; n < expected.size(); ++n) {
      SCOPED_TRACE(testing::Message() << "page " << pageSize << ", rows " << n);
      // With two rows and a page size of 2 the page is full although nothing follows, yet the
      // second row must be marked 2. With three rows and the same page size, the second row ends
      // its page and must be marked 0.
      hm->PageSize = pageSize;
      // Empties the entry so that the names n0, n1 and so on are not refused as duplicates of the
      // round before.
      ASSERT_TRUE(hm->ClearHouseList(hid));
      std::vector<int> ids;
      for (size_t i = 0; i < n; ++i) {
        THourseInfo h = SampleHouse("n" + QString::number(i), "1");
        ASSERT_EQ(hm->AddHouseList(h, hid), TStoreResult::Stored);
        ids.push_back(h.ID);
      }
      Forget();
      hm->LoadHouseList(hid);
      EXPECT_EQ(Marks(), expected[n]);
      std::vector<int> got;
      for (const HouseCall& c : houses) got.push_back(c.info.ID);
      EXPECT_EQ(got, ids);
    }
}

TEST_F(HisManagerTest, StoringDuringReloadDoesNotDisturbIt) {
  const int hid = hm->AddHis("广东-深圳", 1);
  for (int i = 0; i < 3; ++i) {
    THourseInfo h = SampleHouse("n" + QString::number(i), "1");
    hm->AddHouseList(h, hid);
  }
  Forget();
  int arrived = 0;
  onHouse = [&](const THourseInfo& h) {
    if (h.ID == 0 || arrived >= 2) return;  // only while reloading, twice
    // The counter rises before the store, and that ends the recursion: storing new0 calls this
    // hook again, which stores new1, whose own call finds arrived at 2 and returns.
    THourseInfo fresh = SampleHouse("new" + QString::number(arrived++), "2");
    EXPECT_EQ(hm->AddHouseList(fresh, hid), TStoreResult::Stored);
  };
  hm->LoadHouseList(hid);
  onHouse = nullptr;
  std::vector<QString> reloaded;
  for (const HouseCall& c : houses)
    if (!c.badd) reloaded.push_back(c.info.UName);
  EXPECT_EQ(reloaded, (std::vector<QString>{"n0", "n1", "n2"}));
  // Call order is n0, new0, new1, n1, n2. The two stored records carry 0, and the reload still
  // marks its own first and last rows.
  EXPECT_EQ(Marks(), (std::vector<std::uint8_t>{1, 0, 0, 0, 2}));
  EXPECT_EQ(dm->GetAllCount("select count(*) from tbl_house"), 5);
}

// A record stored while a paged reload runs, from inside its callback or by another
// connection (a running task), is neither lost nor handed on twice.
TEST_F(HisManagerTest, RecordStoredDuringPagedReloadArrivesOnce) {
  for (const int pageSize : {1, 2, 4, 1000}) {
    SCOPED_TRACE(pageSize);
    ASSERT_TRUE(dm->ExecSql("delete from tbl_house"));
    const int hid = hm->AddHis("广东-深圳", 1);
    for (int i = 0; i < 7; ++i) {
      THourseInfo h = SampleHouse("n" + QString::number(i), "1");
      ASSERT_EQ(hm->AddHouseList(h, hid), TStoreResult::Stored);
    }
    hm->PageSize = pageSize;
    Forget();
    RawDb other(path);
    int reloaded = 0;
    onHouse = [&](const THourseInfo& h) {
      // A record stored by this hook comes back through it; returning here keeps the counter and
      // the second connection's inserts to reloaded rows.
      if (houses.back().badd) return;
      ++reloaded;
      // The second and fifth reloaded rows are n1 and n4. With a page size of 2, n1 ends a page;
      // with 4, n4 begins one, so records arrive on both sides of a page boundary.
      if (reloaded == 2 || reloaded == 5) {
        THourseInfo fresh = SampleHouse("live" + QString::number(reloaded), "2");
        EXPECT_EQ(hm->AddHouseList(fresh, hid), TStoreResult::Stored);
      }
      // Another connection stores under the same entry meanwhile: not part of this reload.
      const QByteArray sql = "insert into tbl_house (hid, UName, Tel) values (" + QByteArray::number(hid) + ", 'other" +
                             QByteArray::number(h.ID) + "', '3')";
      // The insert has to succeed at once inside the callback, so the reload may not hold a lock
      // there that keeps another connection from writing.
      EXPECT_EQ(other.Exec(sql), SQLITE_OK);
    };
    hm->LoadHouseList(hid);
    onHouse = nullptr;
    std::map<int, int> seen;
    std::vector<QString> names;
    for (const HouseCall& c : houses) {
      ++seen[c.info.ID];
      names.push_back(c.info.UName + (c.badd ? "+" : ""));
    }
    for (const auto& [id, n] : seen) EXPECT_EQ(n, 1) << "record " << id;
    EXPECT_EQ(names, (std::vector<QString>{"n0", "n1", "live2+", "n2", "n3", "n4", "live5+", "n5", "n6"}));
    // The mark 2 falls on n6 although the table by then has rows with higher IDs under the same
    // entry: the end of a reload is settled without counting rows that arrive during it.
    EXPECT_EQ(Marks(), (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 2}));
    // The next reload shows everything stored, each once.
    Forget();
    hm->LoadHouseList(hid);
    // Seven original rows, two stored from the hook, and one by the other connection for each of
    // the seven reloaded rows.
    EXPECT_EQ(houses.size(), 7u + 2u + 7u);
    ASSERT_TRUE(hm->DelHis(hid, 1));
  }
}

TEST_F(HisManagerTest, DeletesRemoveExactlyTheirRows) {
  const int sz = hm->AddHis("广东-深圳", 1);
  const int gz = hm->AddHis("广东-广州", 1);
  const int car = hm->AddHis("广东-深圳", 0);
  std::vector<int> szIds;
  for (int i = 0; i < 4; ++i) {
    THourseInfo h = SampleHouse("s" + QString::number(i), "1");
    hm->AddHouseList(h, sz);
    szIds.push_back(h.ID);
  }
  THourseInfo g = SampleHouse("g", "1");
  hm->AddHouseList(g, gz);
  TCarInfo c = SampleCar("c", "1");
  hm->AddCarList(c, car);
  RawDb raw(path);

  // A list of IDs, blanks allowed; empty or anything but numbers deletes nothing.
  const QByteArray before = raw.Dump();
  // A list is taken whole or not at all: the one that starts with an existing ID and ends in x
  // must not delete that first row either.
  for (const QString& bad : {QString(""), QString("  "), QString("1) or (1=1"), QString("1,,2"), QString("1;2"),
                             QString::number(szIds[0]) + ",x", QString("0x10")}) {
    SCOPED_TRACE(bad.toStdString());
    hm->DelHouseList(bad);
    hm->DelCarList(bad);
    EXPECT_EQ(raw.Dump(), before);
  }
  EXPECT_TRUE(hm->DelHouseList(QString::number(szIds[1]) + ", " + QString::number(szIds[3])));
  EXPECT_EQ(dm->GetAllCount("select count(*) from tbl_house where hid=" + QString::number(sz)), 2);
  EXPECT_EQ(dm->GetAllCount("select count(*) from tbl_house where ID in (" + QString::number(szIds[0]) + "," +
                            QString::number(szIds[2]) + ")"),
            2);

  // Clearing keeps the entry, with a count of 0.
  EXPECT_TRUE(hm->ClearHouseList(sz));
  Forget();
  hm->LoadHis(1);
  ASSERT_EQ(his.size(), 2u);
  EXPECT_EQ(his[0].Count, 0);
  EXPECT_EQ(his[1].Count, 1);

  // DelHis removes the entry and its records and nothing else.
  THourseInfo s = SampleHouse("s", "9");
  hm->AddHouseList(s, sz);
  // The kind passed to DelHis picks the table whose records go with the entry: 1 for houses, 0 for
  // cars.
  EXPECT_TRUE(hm->DelHis(sz, 1));
  EXPECT_EQ(raw.Int("select count(*) from tbl_his where ID=" + QByteArray::number(sz)), 0);
  EXPECT_EQ(raw.Int("select count(*) from tbl_house where hid=" + QByteArray::number(sz)), 0);
  EXPECT_EQ(raw.Int("select count(*) from tbl_house where hid=" + QByteArray::number(gz)), 1);
  // The car entry has the same name as the deleted house entry; its record has to survive.
  EXPECT_EQ(raw.Int("select count(*) from tbl_car"), 1);
  EXPECT_TRUE(hm->DelHis(car, 0));
  EXPECT_EQ(raw.Int("select count(*) from tbl_car"), 0);
  EXPECT_EQ(raw.Int("select count(*) from tbl_his"), 1);
  // A deleted entry's number is not handed out again.
  EXPECT_GT(hm->AddHis("广东-珠海", 1), car);
}

TEST_F(HisManagerTest, MissingColumnSurfacesAtTheFirstRow) {
  hm.reset();
  dm.reset();
  {
    RawDb raw(path);
    // The replacement table has every house column except dz.
    ASSERT_EQ(raw.Exec("drop table tbl_house; create table tbl_house (ID integer primary key, hid integer, "
                       "HName text, UName text, Tel text, hx text, mj text, xq text, lx text, cx text, lc text)"),
              SQLITE_OK);
  }
  Open();
  // Columns are looked up by name once there is a row to read, so an empty result raises nothing.
  EXPECT_NO_THROW(hm->LoadHouseList(1));  // no rows, no complaint
  RawDb raw(path);
  ASSERT_EQ(raw.Exec("insert into tbl_house (hid, UName) values (1, 'x')"), SQLITE_OK);
  try {
    hm->LoadHouseList(1);
    FAIL() << "no error";
  } catch (const TDataError& e) {
    EXPECT_EQ(e.Text(), "Field not found in dataset: dz");
  }
  // The lookup fails before the first callback, so no half-filled record is shown.
  EXPECT_TRUE(houses.empty());
}

// Failed stores: nothing is written, nothing is shown, the record keeps no borrowed ID
// and the caller is told.
TEST_F(HisManagerTest, FailedInsertsAreReportedNotShown) {
  const int hid = hm->AddHis("广东-深圳", 1);
  THourseInfo old = SampleHouse("old", "1");
  ASSERT_EQ(hm->AddHouseList(old, hid), TStoreResult::Stored);
  TCarInfo oldCar = SampleCar("old", "1");
  const int carHid = hm->AddHis("广东-深圳", 0);
  ASSERT_EQ(hm->AddCarList(oldCar, carHid), TStoreResult::Stored);
  RawDb raw(path);
  // The triggers make SQLite refuse inserts with a known text, and that text has to come through
  // LastError() unchanged.
  ASSERT_EQ(raw.Exec("create trigger no_house before insert on tbl_house begin select raise(abort, 'refused'); end;"
                     "create trigger no_car before insert on tbl_car begin select raise(abort, 'refused'); end;"
                     "create trigger no_his before insert on tbl_his begin select raise(abort, 'refused'); end;"),
            SQLITE_OK);
  const QByteArray before = raw.Dump();
  Forget();
  THourseInfo h = SampleHouse("new", "2");
  EXPECT_EQ(hm->AddHouseList(h, hid), TStoreResult::Failed);
  EXPECT_EQ(h.ID, 0);
  EXPECT_EQ(hm->LastError(), "refused");
  TCarInfo c = SampleCar("new", "2");
  EXPECT_EQ(hm->AddCarList(c, carHid), TStoreResult::Failed);
  EXPECT_EQ(c.ID, 0);
  EXPECT_EQ(hm->AddHis("广东-广州", 1), 0);
  EXPECT_EQ(hm->LastError(), "refused");
  EXPECT_TRUE(his.empty());
  EXPECT_TRUE(houses.empty());
  EXPECT_TRUE(cars.empty());
  EXPECT_EQ(raw.Dump(), before);

  // No entry: nothing is stored under it. An entry the user deleted meanwhile takes
  // its late records with it, quietly (no error to report).
  ASSERT_EQ(raw.Exec("drop trigger no_house; drop trigger no_car"), SQLITE_OK);
  const struct {
    int area;
    // Zero and negative numbers cannot be entries and count as failures with a message. A number
    // that could be an entry but has no row gives EntryGone.
    TStoreResult expected;
  } cases[] = {{0, TStoreResult::Failed}, {-1, TStoreResult::Failed}, {hid + 1000, TStoreResult::EntryGone}};
  for (const auto& c : cases) {
    THourseInfo lost = SampleHouse("lost", "3");
    EXPECT_EQ(hm->AddHouseList(lost, c.area), c.expected) << c.area;
    TCarInfo lostCar = SampleCar("lost", "3");
    EXPECT_EQ(hm->AddCarList(lostCar, c.area), c.expected) << c.area;
    // The EntryGone case follows two failures, so it also shows that a store clears the message
    // left by an earlier one.
    EXPECT_EQ(hm->LastError().isEmpty(), c.expected == TStoreResult::EntryGone) << c.area;
  }
  EXPECT_EQ(raw.Dump(), before);
}

TEST_F(HisManagerTest, MissingTableFailsStoresAndRaisesOnReload) {
  const int hid = hm->AddHis("广东-深圳", 1);
  RawDb raw(path);
  ASSERT_EQ(raw.Exec("drop table tbl_house"), SQLITE_OK);
  THourseInfo h = SampleHouse("new", "2");
  EXPECT_EQ(hm->AddHouseList(h, hid), TStoreResult::Failed);
  EXPECT_TRUE(hm->LastError().contains("no such table: tbl_house")) << hm->LastError().toStdString();
  EXPECT_TRUE(houses.empty());
  EXPECT_THROW(hm->LoadHouseList(hid), TDataError);
  EXPECT_FALSE(hm->DelHouseList("1"));
  EXPECT_FALSE(hm->DelHis(hid, 1));  // records could not be cleared: the entry stays
  EXPECT_EQ(raw.Int("select count(*) from tbl_his"), 1);
  // tbl_his is still there; listing the entries fails because their record counts need the dropped
  // table.
  EXPECT_THROW(hm->LoadHis(1), TDataError);
}

TEST_F(HisManagerTest, LockedDatabaseLosesNothing) {
  const int hid = hm->AddHis("广东-深圳", 1);
  THourseInfo old = SampleHouse("old", "1");
  hm->AddHouseList(old, hid);
  dm->SetBusyTimeout(50);  // a lock held longer than the wait
  RawDb other(path);
  const QByteArray before = other.Dump();
  ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  Forget();
  THourseInfo h = SampleHouse("new", "2");
  EXPECT_EQ(hm->AddHouseList(h, hid), TStoreResult::Failed);
  EXPECT_TRUE(hm->LastError().contains("database is locked")) << hm->LastError().toStdString();
  EXPECT_FALSE(hm->DelHis(hid, 1));
  EXPECT_FALSE(hm->DelHouseList(QString::number(old.ID)));
  EXPECT_THROW(hm->LoadHouseList(hid), TDataError);
  EXPECT_TRUE(houses.empty());
  ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);
  EXPECT_EQ(other.Dump(), before);
  // The same record object can be stored once the lock is gone; the failed attempt did not spoil
  // it.
  EXPECT_EQ(hm->AddHouseList(h, hid), TStoreResult::Stored);
}

TEST_F(HisManagerTest, ReadOnlyFileLosesNothing) {
  const int hid = hm->AddHis("广东-深圳", 1);
  THourseInfo old = SampleHouse("old", "1");
  hm->AddHouseList(old, hid);
  // The file is closed before it is protected, so that Open() below meets it as a file it may only
  // read.
  hm.reset();
  dm.reset();
  const TReadOnlyFile readOnly(path);
  if (!readOnly.Ok()) GTEST_SKIP() << TReadOnlyFile::WhyNot();
  QByteArray before;
  {
    RawDb raw(path, SQLITE_OPEN_READONLY);
    before = raw.Dump();
  }
  Open();
  Forget();
  THourseInfo h = SampleHouse("new", "2");
  EXPECT_EQ(hm->AddHouseList(h, hid), TStoreResult::Failed);
  EXPECT_EQ(hm->LastError(), "attempt to write a readonly database");
  EXPECT_EQ(hm->AddHis("广东-广州", 1), 0);
  EXPECT_EQ(hm->AddHis("广东-深圳", 1), hid);  // finding needs no write
  EXPECT_FALSE(hm->DelHis(hid, 1));
  EXPECT_FALSE(hm->ClearHouseList(hid));
  hm->LoadHouseList(hid);
  ASSERT_EQ(houses.size(), 1u);
  EXPECT_EQ(houses[0].info.UName, "old");
  hm.reset();
  dm.reset();
  RawDb raw(path, SQLITE_OPEN_READONLY);
  EXPECT_EQ(raw.Dump(), before);
}

// The disk runs full while records arrive: a real small file system when this test
// may mount one, else the page limit set on the program's own connection.
TEST_F(HisManagerTest, FullDiskLosesNothingStored) {
  hm.reset();
  dm.reset();
  const QString small = dir.filePath("small");
  TSmallFs fs(small, "200k");  // the empty database, its journal and a few dozen records
  path = small + "/vx.db";
  Open();
  RecordProperty("full_disk", fs.Ok() ? "tmpfs of 200k" : "max_page_count on the program's connection");
  // The limit belongs to the connection, so it is set after Open() on dm itself. It leaves 16
  // pages to grow: a database of 12 pages could reach 28.
  if (!fs.Ok()) {
    // Room for the tables of an empty database (a page each) and a few dozen records.
    ASSERT_TRUE(dm->ExecSql("PRAGMA max_page_count=" + QString::number(dm->GetAllCount("PRAGMA page_count") + 16)));
  }
  const int hid = hm->AddHis("广东-深圳", 1);
  ASSERT_GT(hid, 0);
  std::vector<int> stored;
  TStoreResult last = TStoreResult::Stored;
  // Each character takes two bytes in GBK, so this adds 800 bytes to a record. The 5000 rounds
  // below would need about 4 MB, so the loop should end on a refused store and not on its own
  // limit.
  const QString filler(400, QChar(u'房'));
  for (int i = 0; i < 5000 && last == TStoreResult::Stored; ++i) {
    THourseInfo h = SampleHouse("n" + QString::number(i), "1", filler);
    last = hm->AddHouseList(h, hid);
    if (last == TStoreResult::Stored) {
      stored.push_back(h.ID);
    } else {
      EXPECT_EQ(h.ID, 0);
    }
  }
  ASSERT_EQ(last, TStoreResult::Failed) << "the disk never ran full";
  EXPECT_FALSE(hm->LastError().isEmpty());
  // Each stored record was shown once and the refused one was not shown.
  EXPECT_EQ(houses.size(), stored.size());
  ASSERT_GT(stored.size(), 5u);
  // Every record reported stored is there, whole; the database is sound.
  Forget();
  hm->LoadHouseList(hid);
  ASSERT_EQ(houses.size(), stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(houses[i].info.ID, stored[i]);
    EXPECT_EQ(houses[i].info.UName, "n" + QString::number(i));
    EXPECT_EQ(houses[i].info.dz, filler);
  }
  dm->SqlCmd = "PRAGMA integrity_check";
  EXPECT_EQ(dm->GetTable()->FieldAsString(0), "ok");
  // fs is a local and ends before the fixture's members, so the database is closed here while its
  // folder still exists.
  hm.reset();
  dm.reset();
}

#ifdef Q_OS_WIN
// Windows lets no one delete, rename or replace a file the program holds open (SQLite opens
// it without FILE_SHARE_DELETE): the file stays the program's own and records go on to it.
TEST_F(HisManagerTest, TheOpenFileCannotBeDeletedOrReplaced) {
  const int hid = hm->AddHis("广东-深圳", 1);
  ASSERT_GT(hid, 0);
  THourseInfo first = SampleHouse("before", "1", "a");
  ASSERT_EQ(hm->AddHouseList(first, hid), TStoreResult::Stored);
  EXPECT_FALSE(QFile::rename(path, path + ".moved"));
  EXPECT_FALSE(QFile::remove(path));
  THourseInfo second = SampleHouse("after", "2", "b");
  EXPECT_EQ(hm->AddHouseList(second, hid), TStoreResult::Stored) << hm->LastError().toStdString();
  Forget();
  hm->LoadHouseList(hid);
  ASSERT_EQ(houses.size(), 2u);
  EXPECT_EQ(houses[0].info.UName, "before");
  EXPECT_EQ(houses[1].info.UName, "after");
}
#else
// The database file is deleted, or another file is put in its place, while records
// arrive: the store says so instead of writing into a file nobody will ever see.
TEST_F(HisManagerTest, DeletedOrReplacedFileFailsStoresLoudly) {
  for (const bool replace : {false, true}) {
    const int hid = hm->AddHis(replace ? "广东-广州" : "广东-深圳", 1);
    ASSERT_GT(hid, 0);
    const QString tag = replace ? "r" : "d";  // sellers of the first round are duplicates in the second
    THourseInfo first = SampleHouse("before" + tag, "1", "a");
    ASSERT_EQ(hm->AddHouseList(first, hid), TStoreResult::Stored);
    const QString moved = path + ".moved";
    // On these systems an open file can be renamed; the program's connection stays attached to the
    // moved file while path is empty or, in the second round, names a copy.
    ASSERT_TRUE(QFile::rename(path, moved));
    if (replace) {
      // The copy has the same contents as the program's file, so looking at the rows could not
      // tell them apart; the store has to notice that path now leads to a different file.
      ASSERT_TRUE(QFile::copy(moved, path));
    }
    THourseInfo second = SampleHouse("after" + tag, "2", "b");
    EXPECT_EQ(hm->AddHouseList(second, hid), TStoreResult::Failed);
    EXPECT_TRUE(hm->LastError().contains("deleted or replaced")) << hm->LastError().toStdString();
    EXPECT_EQ(second.ID, 0);
    // Put back, the program's file takes records again and kept the earlier ones.
    hm.reset();
    dm.reset();
    // In the second round the copy has to go first, because QFile::rename does not overwrite. In
    // the first round there is nothing to remove and the result is ignored.
    QFile::remove(path);
    ASSERT_TRUE(QFile::rename(moved, path));
    Open();
    THourseInfo third = SampleHouse("again" + tag, "3", "c");
    EXPECT_EQ(hm->AddHouseList(third, hid), TStoreResult::Stored);
    Forget();
    hm->LoadHouseList(hid);
    // Two rows, before and again: the refused record was not written into the moved file either.
    ASSERT_EQ(houses.size(), 2u);
    EXPECT_EQ(houses[0].info.UName, "before" + tag);
    EXPECT_EQ(houses[1].info.UName, "again" + tag);
  }
}
#endif

}  // namespace

// Deleting an entry is one transaction: when the entry cannot be deleted, its records
// stay as well.
TEST_F(HisManagerTest, DelHisDeletesRecordsAndEntryTogetherOrNeither) {
  for (const int kind : {1, 0}) {
    SCOPED_TRACE(kind);
    const int hid = hm->AddHis("广东-深圳", kind);
    if (kind == 1) {
      THourseInfo h = SampleHouse("kept", "1");
      ASSERT_EQ(hm->AddHouseList(h, hid), TStoreResult::Stored);
    } else {
      TCarInfo c = SampleCar("kept", "1");
      ASSERT_EQ(hm->AddCarList(c, hid), TStoreResult::Stored);
    }
    RawDb raw(path);
    // The trigger blocks only the deletion of the entry, so the records' own deletion can succeed
    // and has to be rolled back with it.
    ASSERT_EQ(raw.Exec("create trigger keep_his before delete on tbl_his begin select raise(abort, 'refused'); end;"),
              SQLITE_OK);
    const QByteArray before = raw.Dump();
    EXPECT_FALSE(hm->DelHis(hid, kind));
    EXPECT_EQ(hm->LastError(), "refused");
    EXPECT_EQ(raw.Dump(), before);  // the records are still there
    ASSERT_EQ(raw.Exec("drop trigger keep_his"), SQLITE_OK);
    // The same call succeeds once the trigger is gone, so the failed attempt left no transaction
    // open. It also empties the tables for the next round.
    EXPECT_TRUE(hm->DelHis(hid, kind));
    EXPECT_EQ(raw.Int("select count(*) from tbl_his"), 0);
    EXPECT_EQ(raw.Int(kind == 1 ? "select count(*) from tbl_house" : "select count(*) from tbl_car"), 0);
  }
}

// The find index over many blocks: what a search finds is exactly what a look at every
// record finds, as records come and go. Real SQLite files in a temporary folder.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "common/RawDb.h"
#include "common/SampleRecords.h"
#include "store/DataManager.h"
#include "store/RecordIndex.h"
#include "store/hismanager.h"

namespace {

class RecordIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    dm = std::make_unique<TDataManager>(TDbPath{dir.filePath(QStringLiteral("vx.db"))});
    his = std::make_unique<THisManager>(dm.get());
  }
  void Store(int hid, THourseInfo h) {
    ASSERT_EQ(his->AddHouseList(h, hid), TStoreResult::Stored);
    stored[h.ID] = {hid, h};
  }
  void Delete(int id) {
    ASSERT_TRUE(his->DelHouseList(QString::number(id)));
    stored.erase(id);
  }
  // The IDs a look at every stored record finds.
  std::vector<int> Expected(int hid, const QString& text) const {
    std::vector<int> ids;
    for (const auto& [id, r] : stored)
      if ((hid == 0 || r.first == hid) && TRecordIndex::Matches(TRecordValue{r.second}, text)) ids.push_back(id);
    return ids;
  }

  QTemporaryDir dir;
  std::unique_ptr<TDataManager> dm;
  std::unique_ptr<THisManager> his;
  std::map<int, std::pair<int, THourseInfo>> stored;
};

// Records from a small alphabet, so that texts repeat across blocks and the sketches of
// many blocks share bits; searched for with pieces of stored texts, texts that cut a
// character in two, and texts that are nowhere.
TEST_F(RecordIndexTest, FindsWhatALookAtEveryRecordFindsAsRecordsComeAndGo) {
  const int a = his->AddHis(QStringLiteral("广东-深圳"), 1);
  const int b = his->AddHis(QStringLiteral("广东-珠海"), 1);
  std::mt19937 random(7);
  const QString letters = QStringLiteral("翠湖浜江花园王李先生女士南山");
  const auto word = [&](int length) {
    QString w;
    for (int i = 0; i < length; ++i) w += letters[static_cast<qsizetype>(random() % letters.size())];
    return w;
  };
  for (int i = 0; i < 700; ++i) {
    THourseInfo h = SampleHouse(word(3), QStringLiteral("1%1").arg(random() % 10000000000ULL, 10, 10, QChar('0')),
                                word(6) + QString::number(i % 37) + QStringLiteral("号"));
    h.xq = word(4);
    h.HName = word(8);
    Store(i % 5 == 0 ? b : a, h);
  }
  const auto needles = [&] {
    QStringList texts = {QStringLiteral("浜"),   QStringLiteral("湖浜"),     QStringLiteral("12号"),
                         QStringLiteral("0000"), QStringLiteral("没有的字"), QStringLiteral("1")};
    for (const auto& [id, r] : stored) {
      if (random() % 40 != 0) continue;
      const THourseInfo& h = r.second;
      texts << h.Tel << h.Tel.mid(3, 5) << h.UName.left(2) << h.xq.mid(1, 3) << h.dz.right(4) << h.HName.mid(2, 5);
    }
    return texts;
  };
  const auto check = [&](const char* when) {
    for (const QString& text : needles())
      for (const int hid : {a, b, 0})
        ASSERT_EQ(his->Index().Find(TSiteKind::House, hid, text), Expected(hid, text))
            << when << ": " << text.toStdString() << " in " << hid;
    // Every record by its own telephone number (no two share one).
    for (const auto& [id, r] : stored)
      ASSERT_EQ(his->Index().Find(TSiteKind::House, r.first, r.second.Tel), std::vector<int>{id})
          << when << ": " << r.second.Tel.toStdString();
  };
  check("stored");
  // Records deleted here and there, among them whole blocks' worth in a row.
  std::vector<int> ids;
  for (const auto& [id, r] : stored) ids.push_back(id);
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (i % 7 == 3 || (i >= 200 && i < 300)) Delete(ids[i]);
  check("after deletes");
  // New records after the deletes go into the entries' last blocks.
  for (int i = 0; i < 80; ++i)
    Store(i % 2 ? a : b, SampleHouse(word(3), QStringLiteral("1860000%1").arg(i, 4, 10, QChar('0'))));
  check("after more records");
  ASSERT_TRUE(his->ClearHouseList(a));
  for (auto it = stored.begin(); it != stored.end();) it = it->second.first == a ? stored.erase(it) : std::next(it);
  check("after clearing an entry");
}

// Records another connection stores into the same entry (a second program on the file,
// or a build that keeps no index) reach no block when they are stored: a search still
// finds them, and the next records stored here pack them into whole blocks.
TEST_F(RecordIndexTest, RecordsStoredByAnotherConnectionAreFoundAndPackedLater) {
  const int a = his->AddHis(QStringLiteral("广东-深圳"), 1);
  const auto house = [](int i) {
    return SampleHouse(QStringLiteral("客户%1").arg(i), QStringLiteral("1380000%1").arg(i, 4, 10, QChar('0')),
                       QStringLiteral("南山路%1号").arg(i));
  };
  for (int i = 0; i < 10; ++i) Store(a, house(i));
  // Stored by a second connection that keeps no index.
  TDataManager other{TDbPath{dir.filePath(QStringLiteral("vx.db"))}};
  const auto storeElsewhere = [&](int from, int to) {
    ASSERT_TRUE(other.InTransaction([&] {
      for (int i = from; i < to; ++i) {
        THourseInfo h = house(i);
        other.ReSet();
        other.AddField(QStringLiteral("hid"), a);
        other.AddField(QStringLiteral("UName"), h.UName);
        other.AddField(QStringLiteral("Tel"), h.Tel);
        other.AddField(QStringLiteral("dz"), h.dz);
        h.ID = other.InsertTable(QStringLiteral("tbl_house"));
        if (h.ID <= 0) return false;
        h.HName.clear();
        h.xq.clear();
        stored[h.ID] = {a, h};
      }
      return true;
    })) << other.LastError().toStdString();
  };
  storeElsewhere(10, 110);
  const auto check = [&](const char* when) {
    for (const QString& text : {QStringLiteral("客户1"), QStringLiteral("南山路5"), QStringLiteral("13800000")})
      ASSERT_EQ(his->Index().Find(TSiteKind::House, a, text), Expected(a, text)) << when << ": " << text.toStdString();
    for (const auto& [id, r] : stored)
      ASSERT_EQ(his->Index().Find(TSiteKind::House, 0, r.second.Tel), std::vector<int>{id})
          << when << ": " << r.second.Tel.toStdString();
  };
  check("stored elsewhere");
  for (int i = 110; i < 180; ++i) Store(a, house(i));
  check("packed");
  const QString path = dir.filePath(QStringLiteral("vx.db"));
  const auto blocks = [&](const char* table) {
    return RawDb(path).Int(QByteArray("select count(*) from ") + table + " where hid=" + QByteArray::number(a));
  };
  EXPECT_EQ(blocks("tbl_house_find"), 2);  // 180 records: 2 blocks, 52 in none
  EXPECT_EQ(blocks("tbl_house_find_sketch"), 2);
  // A long run in no block is packed a part (64 blocks) at a time: the 12th record stored
  // here packs 4,096 of the 5,064 records after the blocks, the 13th the rest but 9.
  storeElsewhere(1000, 6000);
  for (int i = 180; i < 193; ++i) Store(a, house(i));
  EXPECT_EQ(blocks("tbl_house_find"), 2 + 64 + 15);
  EXPECT_EQ(blocks("tbl_house_find_sketch"), 2 + 64 + 15);
  check("packed in parts");
}

// A file an earlier build opened again after this one (it keeps its index unsketched and
// marks it in a table of its own): the index is built anew, and what it holds is found.
TEST_F(RecordIndexTest, AnIndexAnEarlierBuildWroteToIsBuiltAgain) {
  const int a = his->AddHis(QStringLiteral("广东-深圳"), 1);
  for (int i = 0; i < 3; ++i)
    Store(a, SampleHouse(QStringLiteral("客户%1").arg(i), QStringLiteral("1390000000%1").arg(i)));
  his.reset();
  dm.reset();
  const QString path = dir.filePath(QStringLiteral("vx.db"));
  {
    RawDb raw(path, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(raw.Exec("create table tbl_find_built (kind integer PRIMARY KEY); insert into tbl_find_built values (1);"
                       "delete from tbl_house_find_sketch;"),
              SQLITE_OK);
  }
  dm = std::make_unique<TDataManager>(TDbPath{path});
  his = std::make_unique<THisManager>(dm.get());
  EXPECT_FALSE(his->Index().Built(TSiteKind::House));
  EXPECT_EQ(RawDb(path).Int("select count(*) from sqlite_master where name='tbl_find_built'"), 0);
  QString error;
  ASSERT_TRUE(his->Index().Build(TSiteKind::House, {}, &error)) << error.toStdString();
  for (const auto& [id, r] : stored)
    EXPECT_EQ(his->Index().Find(TSiteKind::House, a, r.second.Tel), std::vector<int>{id});
}

// A look at the index that fails (another program holds the file) is an error, not a
// missing index: nothing is taken for built or for missing, and once the file is free the
// index is what it was.
TEST_F(RecordIndexTest, ALookThatFailsIsNoMissingIndex) {
  const int a = his->AddHis(QStringLiteral("广东-深圳"), 1);
  Store(a, SampleHouse(QStringLiteral("客户"), QStringLiteral("13900000001")));
  const QString path = dir.filePath(QStringLiteral("vx.db"));
  RawDb(path).Exec("delete from tbl_find_ready");  // as a database from before the index
  dm->SetBusyTimeout(50);                          // a lock held longer than the wait
  for (const TIndexState before : {TIndexState::NotBuilt, TIndexState::Built}) {
    if (before == TIndexState::Built) {
      QString error;
      ASSERT_TRUE(his->Index().Build(TSiteKind::House, {}, &error)) << error.toStdString();
    }
    ASSERT_EQ(his->Index().State(TSiteKind::House), before);
    RawDb other(path);
    ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    bool busy = false;
    try {
      his->Index().State(TSiteKind::House);
      ADD_FAILURE() << "a look at a held file gave an answer";
    } catch (const TDataError& e) {
      busy = e.DatabaseBusy();
    }
    EXPECT_TRUE(busy);
    QString error;
    EXPECT_FALSE(his->Index().Build(TSiteKind::House, {}, &error));
    EXPECT_EQ(error, DatabaseBusyText());
    ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);
    EXPECT_EQ(his->Index().State(TSiteKind::House), before);
  }
}

}  // namespace

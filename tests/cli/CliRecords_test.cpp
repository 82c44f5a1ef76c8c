#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "cli/CliFixture.h"
#include "common/DemoSiteProcess.h"
#include "common/SampleRecords.h"
#include "common/RawDb.h"
#include "store/DataManager.h"
#include "store/RecordReader.h"
#include "store/hismanager.h"

// qorv-cli records: the stored records as JSON lines, of every search or one, of either
// kind, found as the window's find box finds them.

namespace {

// The keys of a record's JSON line, as collect prints them: the fields, then what the user
// noted and the agent flag.
const QStringList kLeadKeys{"state", "note", "next_contact", "agent"};
const QStringList kHouseKeys =
    QStringList{"ID", "HName", "UName", "Tel", "hx", "mj", "xq", "lx", "cx", "lc", "dz"} + kLeadKeys;
const QStringList kCarKeys =
    QStringList{"ID", "CarName", "UName", "Tel", "price", "safedate", "checkdate", "StartDate", "licheng", "pailang"} +
    kLeadKeys;

QJsonObject Parsed(const QString& line) { return QJsonDocument::fromJson(line.toUtf8()).object(); }

QStringList SortedKeys(const QJsonObject& o) {
  QStringList keys = o.keys();
  keys.sort();
  return keys;
}

QStringList Sorted(QStringList l) {
  l.sort();
  return l;
}

class CliRecordsTest : public CliProgramTest {
 protected:
  // The program's database with searches of both kinds, stored as a collection stores them.
  void StoreSearches() {
    TDataManager data(TDbPath{dir.filePath("data/vx.db")});
    THisManager his(&data);
    const int shenzhen = his.AddHis(QStringLiteral("广东-深圳"), 1);
    const int nanjing = his.AddHis(QStringLiteral("江苏-南京"), 1);
    const int guangzhou = his.AddHis(QStringLiteral("广东-广州"), 0);
    ASSERT_TRUE(shenzhen > 0 && nanjing > 0 && guangzhou > 0);
    // 翠湖 is B4E4 BAFE in GBK: its middle bytes E4BA are 浜, which must not find it.
    houses = {SampleHouse(QStringLiteral("王先生"), QStringLiteral("13800000001")),
              SampleHouse(QStringLiteral("李女士"), QStringLiteral("13800000002")),
              SampleHouse(QStringLiteral("钱女士"), QStringLiteral("02566660001"))};
    houses[0].xq = QStringLiteral("翠湖花园");
    houses[1].dz = QStringLiteral("宝安区浜海路9号");
    houses[2].xq = QStringLiteral("浜江小区");
    const int entries[] = {shenzhen, shenzhen, nanjing};
    for (std::size_t i = 0; i < houses.size(); ++i) {
      THourseInfo h = houses[i];
      ASSERT_EQ(his.AddHouseList(h, entries[i]), TStoreResult::Stored);
    }
    TCarInfo car = SampleCar(QStringLiteral("赵先生"), QStringLiteral("13900000000"));
    ASSERT_EQ(his.AddCarList(car, guangzhou), TStoreResult::Stored);
    cars = {car};
  }
  // The contacts of the printed records, in order; each line checked against its stored
  // record: the keys of collect, every field's value.
  QStringList Contacts(const Result& r, bool car) {
    QStringList out;
    for (const QString& line : JsonLines(r.out)) {
      const QJsonObject o = Parsed(line);
      EXPECT_EQ(SortedKeys(o), Sorted(car ? kCarKeys : kHouseKeys)) << line.toStdString();
      EXPECT_GT(o.value("ID").toInt(), 0);
      const QString contact = o.value("UName").toString();
      out << contact;
      if (car) {
        for (const TCarInfo& c : cars)
          if (c.UName == contact) {
            EXPECT_EQ(o.value("CarName").toString(), c.CarName);
            EXPECT_EQ(o.value("StartDate").toString(), c.StartDate);
            EXPECT_EQ(o.value("Tel").toString(), c.Tel);
          }
        continue;
      }
      for (const THourseInfo& h : houses)
        if (h.UName == contact) {
          const THourseInfo& e = h;
          const std::pair<const char*, QString> fields[] = {{"HName", e.HName}, {"Tel", e.Tel}, {"hx", e.hx},
                                                            {"mj", e.mj},       {"xq", e.xq},   {"lx", e.lx},
                                                            {"cx", e.cx},       {"lc", e.lc},   {"dz", e.dz}};
          for (const auto& [key, value] : fields) EXPECT_EQ(o.value(key).toString(), value) << key;
        }
    }
    return out;
  }

  std::vector<THourseInfo> houses;
  std::vector<TCarInfo> cars;
};

// What records prints of a search is what collect printed as it stored it: the same
// lines, key for key and value for value, with the same IDs.
TEST_F(CliRecordsTest, PrintsTheLinesCollectPrinted) {
  TDemoSiteProcess site({"--cities", "4", "--listings", "6"});
  WriteConfig("housesite=" + site.Url() + "\nrenthost=127.0.0.1\n");
  const Result collected = Run({"collect", "--province", QStringLiteral("广东"), "--city", QStringLiteral("广州")});
  ASSERT_EQ(collected.code, 0) << collected.err.toStdString();
  ASSERT_GE(collected.out.size(), 2);
  for (const QString& line : collected.out) EXPECT_EQ(SortedKeys(Parsed(line)), Sorted(kHouseKeys));
  for (const QStringList& args :
       {QStringList{"records"}, QStringList{"records", "--area", QStringLiteral("广东-广州")}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, collected.out);
  }
}

// --area keeps one search, --kind car reads the car searches, --match finds text in the
// fields the window's find box looks in, on whole characters of the stored GBK text.
TEST_F(CliRecordsTest, AreaKindAndMatchChooseTheRecords) {
  StoreSearches();
  // The boundary case is real: the bytes of 浜 are inside those of 翠湖 as stored.
  EXPECT_TRUE(Db().Bytes("select xq from tbl_house where Tel='13800000001'").contains("\xe4\xba"));
  struct Case {
    QStringList args;
    bool car;
    QStringList contacts;
  };
  const Case cases[] = {
      {{}, false, {"王先生", "李女士", "钱女士"}},
      {{"--area", "广东-深圳"}, false, {"王先生", "李女士"}},
      {{"--kind", "car"}, true, {"赵先生"}},
      {{"--kind", "car", "--area", "广东-广州"}, true, {"赵先生"}},
      {{"--kind", "car", "--match", "朗逸"}, true, {"赵先生"}},
      {{"--match", "翠湖"}, false, {"王先生"}},
      {{"--match", "浜"}, false, {"李女士", "钱女士"}},
      {{"--match", "浜", "--area", "江苏-南京"}, false, {"钱女士"}},
      {{"--match", "0000000"}, false, {"王先生", "李女士"}},
      {{"--match", "火星"}, false, {}},
      {{"--kind", "car", "--match", "翠湖"}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const Result r = Run(QStringList{"records"} + c.args);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(Contacts(r, c.car), c.contacts);
  }
}

// Every line carries the record's state, note, next contact and agent flag; --state keeps
// one state (or the records due today or before, by date), --no-agents leaves out the
// numbers of three or more stored listings, with the other filters.
TEST_F(CliRecordsTest, MarksAndAgentsArePrintedAndFilter) {
  StoreSearches();
  {
    TDataManager data(TDbPath{dir.filePath("data/vx.db")});
    THisManager his(&data);
    const int guangzhou = his.AddHis(QStringLiteral("广东-佛山"), 1);
    // 王先生's number on two more listings, written otherwise.
    for (const char* tel : {"+86 138 0000 0001", "0086-13800000001"}) {
      THourseInfo h = SampleHouse(QString::fromUtf8(tel), QString::fromUtf8(tel));
      ASSERT_EQ(his.AddHouseList(h, guangzhou), TStoreResult::Stored);
    }
    TRecordReader reader(&data, TSiteKind::House);
    const auto idOf = [&](const char* tel) {
      return static_cast<int>(
          RawDb(dir.filePath("data/vx.db")).Int(QByteArray("select ID from tbl_house where Tel='") + tel + "'"));
    };
    const QDate today = QDate::currentDate();
    ASSERT_TRUE(reader.SetMark(idOf("13800000002"), {TLeadState::Interested, today, QStringLiteral("周末\"看房\"")}));
    ASSERT_TRUE(reader.SetMark(idOf("02566660001"), {TLeadState::Contacted, today.addDays(-2), {}}));
    ASSERT_TRUE(reader.SetMark(idOf("13800000001"), {TLeadState::Interested, today.addDays(9), {}}));
  }
  const Result all = Run({"records", "--area", QStringLiteral("广东-深圳")});
  ASSERT_EQ(all.code, 0) << all.err.toStdString();
  const QStringList lines = JsonLines(all.out);
  ASSERT_EQ(lines.size(), 2);
  const QJsonObject wang = Parsed(lines[0]);
  const QJsonObject li = Parsed(lines[1]);
  EXPECT_EQ(wang.value("state").toString(), QStringLiteral("有意向"));
  EXPECT_EQ(wang.value("next_contact").toString(), QDate::currentDate().addDays(9).toString(Qt::ISODate));
  EXPECT_EQ(wang.value("note").toString(), QString());
  EXPECT_TRUE(wang.value("agent").isBool());
  EXPECT_TRUE(wang.value("agent").toBool());
  EXPECT_EQ(li.value("state").toString(), QStringLiteral("有意向"));
  EXPECT_EQ(li.value("note").toString(), QStringLiteral("周末\"看房\""));
  EXPECT_EQ(li.value("next_contact").toString(), QDate::currentDate().toString(Qt::ISODate));
  EXPECT_FALSE(li.value("agent").toBool());
  struct Case {
    QStringList args;
    QStringList contacts;
  };
  const Case cases[] = {
      {{"--state", "有意向"}, {"王先生", "李女士"}},
      {{"--state", "已联系"}, {"钱女士"}},
      {{"--state", "未联系"}, {"+86 138 0000 0001", "0086-13800000001"}},
      {{"--state", "号码无效"}, {}},
      {{"--state", "今日待联系"}, {"钱女士", "李女士"}},
      {{"--no-agents"}, {"李女士", "钱女士"}},
      {{"--no-agents", "--state", "有意向"}, {"李女士"}},
      {{"--no-agents", "--match", "浜"}, {"李女士", "钱女士"}},
      {{"--state", "有意向", "--area", "江苏-南京"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const Result r = Run(QStringList{"records"} + c.args);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QStringList contacts;
    for (const QString& line : JsonLines(r.out)) {
      EXPECT_EQ(SortedKeys(Parsed(line)), Sorted(kHouseKeys)) << line.toStdString();
      contacts << Parsed(line).value("UName").toString();
    }
    EXPECT_EQ(contacts, c.contacts);
  }
}

// A search that does not exist (or is of the other kind) and bad arguments exit 2 with
// the reason on stderr and nothing on stdout.
TEST_F(CliRecordsTest, AnUnknownSearchOrBadArgumentsExitTwo) {
  StoreSearches();
  const QString usage =
      QStringLiteral("用法：qorv-cli records [--area 名称] [--kind car] [--match 文字] [--state 状态] [--no-agents]");
  struct Case {
    QStringList args;
    QString err;
  };
  const Case cases[] = {
      {{"--area", "火星"}, QStringLiteral("没有名为 火星 的搜索（见 qorv-cli history）")},
      {{"--area", "广东-广州"}, QStringLiteral("没有名为 广东-广州 的搜索（见 qorv-cli history）")},
      {{"--kind", "car", "--area", "广东-深圳"}, QStringLiteral("没有名为 广东-深圳 的搜索（见 qorv-cli history）")},
      {{"--kind", "bike"}, QStringLiteral("--kind 只能是 car 或 house")},
      {{"--area"}, QStringLiteral("--area 后面缺少值\n") + usage},
      {{"--where", "x"}, QStringLiteral("未知参数：--where\n") + usage},
      {{"--area", "广东-深圳", "--foo"}, QStringLiteral("未知参数：--foo\n") + usage},
      {{"--state"}, QStringLiteral("--state 后面缺少值\n") + usage},
      {{"--state", "中介"}, QStringLiteral("--state 只能是 未联系、已联系、有意向、无意向、号码无效 或 今日待联系")},
      {{"--state", "全部"}, QStringLiteral("--state 只能是 未联系、已联系、有意向、无意向、号码无效 或 今日待联系")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const Result r = Run(QStringList{"records"} + c.args);
    EXPECT_EQ(r.code, 2);
    // The reason comes last (a first run may say before it that the find index is built).
    EXPECT_TRUE(r.err.endsWith(QStringLiteral("qorv-cli: ") + c.err + QLatin1Char('\n'))) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.join('\n').toStdString();
  }
}

// A database another program holds (its write lock kept): a command waits the busy time
// once in all, names the reason, exits 4, and does not take the failed look at the find
// index for an index to build. Once the file is free the index is built then.
TEST_F(CliRecordsTest, ADatabaseHeldByAnotherProgramIsNamedAfterTheBusyTime) {
  StoreSearches();
  RawDb other(dir.filePath("data/vx.db"), SQLITE_OPEN_READWRITE);
  ASSERT_EQ(other.Exec("delete from tbl_find_ready"), SQLITE_OK);  // as a database from before the index
  const QByteArray before = other.Dump();
  ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  const QString busy = QStringLiteral("数据库正被其他程序使用");
  struct Case {
    QStringList args;
    QString err;
  };
  const Case cases[] = {
      {{"records"}, QStringLiteral("qorv-cli: ") + busy},
      {{"history"}, QStringLiteral("qorv-cli: 无法读取数据库：") + busy},
      {{"export", "--area", "广东-深圳", "--format", "txt", "--out", dir.filePath("out.txt")},
       QStringLiteral("qorv-cli: 无法读取数据库：") + busy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    // A command that waited the busy time for each of its statements would still be
    // waiting when this generous bound ends it (its code is then -1).
    const Result r = Run(c.args, 3 * kBusyTimeoutMs);
    EXPECT_EQ(r.code, 4) << r.err.toStdString();
    EXPECT_EQ(r.errLines.value(r.errLines.size() - 1), c.err) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("建立查找索引"))) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.join('\n').toStdString();
  }
  EXPECT_FALSE(QFile::exists(dir.filePath("out.txt")));
  ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);
  EXPECT_EQ(other.Dump(), before);

  const Result r = Run({"records"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("正在为已有记录建立查找索引..."))) << r.err.toStdString();
  EXPECT_EQ(JsonLines(r.out).size(), 3);
}

}  // namespace

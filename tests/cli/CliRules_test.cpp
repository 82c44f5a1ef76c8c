// The sites as rules files, through qorv-cli in a program folder of its own: the rules
// commands, a redesigned demo site that the shipped rules stop on, and the same walk
// mended by a rules file alone.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <vector>

#include <gtest/gtest.h>

#include "cli/CliFixture.h"
#include "collect/SiteRules.h"
#include "common/DemoSiteProcess.h"

namespace {

const QString kLayout2Rules = QStringLiteral(QORV_SOURCE_DIR "/tests/rules/house-layout2.toml");
const QString kShippedHouse = QStringLiteral(QORV_SOURCE_DIR "/data/rules/house.toml");

class CliRulesTest : public CliProgramTest {
 protected:
  // Puts a rules file into the program folder's data/rules/ as name.
  void DropRules(const QString& from, const QString& name) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath("data/rules")));
    const QString to = dir.filePath("data/rules/" + name);
    QFile::remove(to);
    ASSERT_TRUE(QFile::copy(from, to));
  }
  void WriteRules(const QString& name, const QByteArray& text) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath("data/rules")));
    QFile f(dir.filePath("data/rules/" + name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
  QByteArray Shipped() const {
    QFile f(kShippedHouse);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // A demo house site with one city of n listings in the given design.
  std::unique_ptr<TDemoSiteProcess> Site(int layout, int listings, const QString& extraConfig = QString()) {
    auto site = std::make_unique<TDemoSiteProcess>(
        QStringList{"--cities", "1", "--listings", QString::number(listings), "--layout", QString::number(layout)});
    EXPECT_FALSE(site->Url().isEmpty());
    WriteConfig("housesite=" + site->Url() + "\nrenthost=" + site->HostPort() + "/zu/\nfetchretrywaitms=10\n" +
                extraConfig);
    return site;
  }
  Result CollectBeijing() { return Run({"collect", "--province", "北京", "--city", "北京"}); }
  int Stored() const { return Db().Column("SELECT count(*) FROM tbl_house").value(0).toInt(); }
  int Remembered() const { return Db().Column("SELECT count(*) FROM tbl_seen").value(0).toInt(); }
};

// ---- rules list, rules check, parse --rules

TEST_F(CliRulesTest, ListSaysWhichRulesAreInUseAndWhereTheyComeFrom) {
  // No files: the built-in copy of both kinds, quietly.
  Result r = Run({"rules", "list"});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  ASSERT_EQ(r.out.size(), 2);
  EXPECT_EQ(r.out[0], "house\t房产网站规则\t1\t内置");
  EXPECT_EQ(r.out[1], "car\t二手车网站规则\t1\t内置");
  EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();

  // The shipped file: the maker's. Someone else's file: said so.
  DropRules(kShippedHouse, "house.toml");
  DropRules(kLayout2Rules, "car.toml");  // the other kind's file: refused
  r = Run({"rules", "list"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.out[0], "house\t房产网站规则\t1\t文件 data/rules/house.toml");
  EXPECT_EQ(r.out[1], "car\t二手车网站规则\t1\t内置");
  EXPECT_TRUE(r.err.contains("规则文件有误，已改用内置规则：data/rules/car.toml")) << r.err.toStdString();

  DropRules(kLayout2Rules, "house.toml");
  r = Run({"rules", "list"});
  EXPECT_EQ(r.out.value(0), "house\t房产网站规则（改版）\t2\t文件 data/rules/house.toml（非官方）");
}

TEST_F(CliRulesTest, CheckNamesTheFileTheLineAndTheKey) {
  struct TCase {
    const char* name;
    QByteArray from, to;  // a change to the shipped file
    int line;
    QString says;  // what the line holds after "file:line: "
  };
  const QByteArray shipped = Shipped();
  ASSERT_FALSE(shipped.isEmpty());
  const auto lineOf = [&shipped](const QByteArray& text) {
    return int(shipped.left(shipped.indexOf(text)).count('\n')) + 1;
  };
  const TCase cases[] = {
      {"NotToml", "end_after_empty_pages = 2", "end_after_empty_pages = = 2", lineOf("end_after_empty_pages = 2"), ""},
      {"UnknownKey", "page_gap_ms = 0", "page_gap_ms = 0\ncolour = \"red\"", lineOf("page_gap_ms = 0") + 1,
       "walk.colour: 未知的键"},
      {"MissingKey", "page = \"${base}fangyuan/l2-p${n}/\"\n", "", lineOf("[walk]"), "walk.page: 缺少此项"},
      {"BadListingPattern", R"(listing_link = '<a[^>]*(()", R"(listing_link = '<a[^>]*((()", lineOf("listing_link"),
       "walk.listing_link: 正则表达式在第"},
      {"UnknownField", "field = \"dz\"", "field = \"address\"", lineOf("field = \"dz\""),
       "detail.field[0].field: 此类记录没有字段 \"address\""},
      {"UnknownStep", "{ op = \"floor\" }", "{ op = \"storey\" }", lineOf("{ op = \"floor\" }"),
       "detail.facts.label[4].clean[0].op: 未知的步骤"},
      {"UnknownPlaceholder", "${renthost}", "${rent_host}", lineOf("${renthost}"),
       "walk.base_link_text: 未知的占位符 ${rent_host}"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray text = shipped;
    ASSERT_TRUE(text.contains(c.from));
    text.replace(text.indexOf(c.from), c.from.size(), c.to);
    QFile f(dir.filePath("broken.toml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    const Result r = Run({"rules", "check", f.fileName()});
    EXPECT_EQ(r.code, 1);
    ASSERT_EQ(r.out.size(), 1) << r.err.toStdString();
    const QString prefix = f.fileName() + ":";
    EXPECT_TRUE(r.out[0].startsWith(prefix)) << r.out[0].toStdString();
    if (c.line > 0) {
      EXPECT_TRUE(r.out[0].startsWith(prefix + QString::number(c.line) + ": ")) << r.out[0].toStdString();
    }
    EXPECT_TRUE(r.out[0].contains(c.says)) << r.out[0].toStdString();
  }
  Result r = Run({"rules", "check", kShippedHouse});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, QStringList{QStringLiteral("有效")});
  r = Run({"rules", "check", kLayout2Rules});
  EXPECT_EQ(r.out, QStringList{QStringLiteral("有效")});
  r = Run({"rules", "check", dir.filePath("no-such.toml")});
  EXPECT_EQ(r.code, 2);
}

// Files that would hang or crash every command are refused at once: a rules text nested
// thousands deep, a device that never ends, a named pipe nobody writes to, a file larger
// than rules are; and a listing-link pattern that can match nothing. A hang ends the run
// at its time limit, which fails the case.
TEST_F(CliRulesTest, CheckRefusesFilesThatWouldHangOrCrashAtOnce) {
  const QString deep = dir.filePath("deep.toml");
  const QString big = dir.filePath("big.toml");
  const QString empty = dir.filePath("empty-match.toml");
  {
    QFile f(deep);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray key = "k";
    for (int i = 0; i < 29999; ++i) key += ".k";
    f.write(key + "=1\n");
    QFile b(big);
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    b.write(Shipped() + QByteArray(kRulesFileMaxBytes, '#'));
    QFile e(empty);
    ASSERT_TRUE(e.open(QIODevice::WriteOnly));
    QByteArray text = Shipped();
    const qsizetype at = text.indexOf("listing_link = '");
    ASSERT_GE(at, 0);
    text.insert(at, "listing_link = '(a)?'\n#");
    e.write(text);
  }
  struct TCase {
    QString file;
    int code;
    QString says;  // the one line on stdout
  };
  std::vector<TCase> cases{
      {deep, 1, deep + QStringLiteral(":1: 键或表的嵌套超过 32 层")},
      {big, 2, big + QStringLiteral(": 无法读取：大于 256 KB")},
      {dir.path(), 2, dir.path() + QStringLiteral(": 无法读取：不是普通文件")},
  };
  {
    const QByteArray shipped = Shipped();
    const int line = int(shipped.left(shipped.indexOf("listing_link = '")).count('\n')) + 1;
    cases.push_back(
        {empty, 1,
         empty +
             QStringLiteral(":%1: walk.listing_link: 正则表达式能匹配空文字：此处每个匹配都必须含有文字").arg(line)});
  }
#ifndef Q_OS_WIN
  const QString pipe = dir.filePath("pipe.toml");
  ASSERT_EQ(QProcess::execute("mkfifo", {pipe}), 0);
  cases.push_back({pipe, 2, pipe + QStringLiteral(": 无法读取：不是普通文件")});
  cases.push_back({QStringLiteral("/dev/zero"), 2, QStringLiteral("/dev/zero: 无法读取：不是普通文件")});
#endif
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    const Result r = Run({"rules", "check", c.file}, 30000);
    EXPECT_EQ(r.code, c.code) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringList{c.says});
  }
}

// The same files in the program folder's place of the rules are refused at every start,
// and the command goes on with the built-in copy.
TEST_F(CliRulesTest, RulesThatWouldHangOrCrashAreRefusedAtStart) {
  QByteArray deep = "k";
  for (int i = 0; i < 29999; ++i) deep += ".k";
  WriteRules("house.toml", deep + "=1\n");
  Result r = Run({"rules", "list"}, 30000);
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(r.out.value(0), "house\t房产网站规则\t1\t内置");
  EXPECT_TRUE(r.err.contains("规则文件有误，已改用内置规则：data/rules/house.toml:1: 键或表的嵌套超过 32 层"))
      << r.err.toStdString();
#ifndef Q_OS_WIN
  ASSERT_TRUE(QFile::remove(dir.filePath("data/rules/house.toml")));
  ASSERT_EQ(QProcess::execute("mkfifo", {dir.filePath("data/rules/house.toml")}), 0);
  r = Run({"rules", "list"}, 30000);
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(r.out.value(0), "house\t房产网站规则\t1\t内置");
  EXPECT_TRUE(r.err.contains("无法读取：不是普通文件")) << r.err.toStdString();

  // Someone else's rules, with the maker's list or its signature a pipe: the list is not
  // read, and the rules are not the maker's.
  ASSERT_TRUE(QFile::remove(dir.filePath("data/rules/house.toml")));
  DropRules(kLayout2Rules, "house.toml");
  WriteConfig(
      QStringLiteral("updatekey=%1\n").arg(QString::fromLatin1(QByteArray("Ed" + QByteArray(40, 'k')).toBase64())));
  const QString list = dir.filePath("data/rules/maker.sha256");
  for (const QString& pipe : {list, list + ".minisig"}) {
    SCOPED_TRACE(pipe.toStdString());
    QFile::remove(list);
    QFile::remove(list + ".minisig");
    QFile l(list);
    ASSERT_TRUE(l.open(QIODevice::WriteOnly));
    l.close();
    QFile::remove(pipe);
    ASSERT_EQ(QProcess::execute("mkfifo", {pipe}), 0);
    r = Run({"rules", "list"}, 30000);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.value(0), "house\t房产网站规则（改版）\t2\t文件 data/rules/house.toml（非官方）");
  }
#endif
}

// verify reads the file and its signature only as plain files: the file itself none is
// exit 2 (it cannot be read); a signature that is none is no signature (exit 1).
TEST_F(CliRulesTest, VerifyRefusesWhatIsNoPlainFileAtOnce) {
  const QString key = QString::fromLatin1(QByteArray("Ed" + QByteArray(40, 'k')).toBase64());
  QFile f(dir.filePath("update.zip"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("zip");
  f.close();
  struct TCase {
    const char* name;
    QString file;
    int code;
    QString says;
  };
  std::vector<TCase> cases{
      {"a folder", dir.path(), 2, QStringLiteral("无效：无法读取 %1：不是普通文件").arg(dir.path())},
  };
#ifndef Q_OS_WIN
  cases.push_back({"the endless device", "/dev/zero", 2, QStringLiteral("无效：无法读取 /dev/zero：不是普通文件")});
  const QString sig = f.fileName() + ".minisig";
  ASSERT_EQ(QProcess::execute("mkfifo", {sig}), 0);
  cases.push_back(
      {"a pipe as signature", f.fileName(), 1, QStringLiteral("无效：没有签名（无法读取 %1：不是普通文件）").arg(sig)});
  const QString other = dir.filePath("other.zip");
  ASSERT_TRUE(QFile::copy(f.fileName(), other));
  ASSERT_TRUE(QFile::link("/dev/zero", other + ".minisig"));
  cases.push_back({"the endless device as signature", other, 1,
                   QStringLiteral("无效：没有签名（无法读取 %1.minisig：不是普通文件）").arg(other)});
#endif
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Run({"verify", c.file, "--key", key}, 30000);
    EXPECT_EQ(r.code, c.code) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringList{c.says});
  }
}

TEST_F(CliRulesTest, ParseReadsASavedPageWithTheRulesGiven) {
  const auto site = Site(2, 3);
  const QString url = site->Url() + "zu/1/rent/10000.html";
  const QString page = site->Text("zu/1/rent/10000.html");
  ASSERT_FALSE(page.isEmpty());
  QFile f(dir.filePath("saved.html"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(page.toUtf8());
  f.close();
  QMap<QString, QString> truth;
  for (const QString& line : site->Text("truth/1/0.txt").split('\n'))
    if (line.contains('=')) truth.insert(line.section('=', 0, 0), line.section('=', 1));

  // The shipped rules read nothing from the redesigned page; the rules made for it read all.
  Result r = Run({"parse", "house", url, f.fileName()});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  QJsonObject o = QJsonDocument::fromJson(r.out.value(0).toUtf8()).object();
  EXPECT_EQ(o.value("HName").toString(), "");
  EXPECT_EQ(o.value("Tel").toString(), "");
  EXPECT_FALSE(o.value("deliver").toBool());
  r = Run({"parse", "house", url, f.fileName(), "--rules", kLayout2Rules});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  o = QJsonDocument::fromJson(r.out.value(0).toUtf8()).object();
  for (const char* field : {"HName", "UName", "Tel", "hx", "mj", "xq", "lx", "cx", "lc", "dz"})
    EXPECT_EQ(o.value(field).toString(), truth.value(field)) << field;
  EXPECT_EQ(o.value("deliver").toBool(), truth.value("deliverable") == "1");
  // Rules that do not load are said, not used.
  r = Run({"parse", "house", url, f.fileName(), "--rules", kShippedHouse + ".missing"});
  EXPECT_EQ(r.code, 2);
  r = Run({"parse", "car", url, f.fileName(), "--rules", kLayout2Rules});
  EXPECT_EQ(r.code, 1);
}

// ---- a redesigned site

TEST_F(CliRulesTest, ShippedRulesOnARedesignedSiteStopTheWalkAndSaySo) {
  struct TCase {
    const char* name;
    QString config;
    int limit;
  };
  for (const TCase& c : {TCase{"Default", QString(), 10}, TCase{"Setting", "layoutfailures=4\n", 4}}) {
    SCOPED_TRACE(c.name);
    const auto site = Site(2, 45, c.config);
    QFile::remove(dir.filePath("data/vx.db"));
    const Result r = CollectBeijing();
    EXPECT_EQ(r.code, 8) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("网站页面已改版，当前规则（房产网站规则 版本 1）无法读取房源")) << r.err.toStdString();
    EXPECT_TRUE(JsonLines(r.out).isEmpty());
    // Stopped after the limit, plus the pages already on their way (at most three workers).
    const int details = DetailRequests(*site);
    EXPECT_GE(details, c.limit);
    EXPECT_LE(details, c.limit + 3);
    // Nothing stored, and none of those listings remembered: mended rules fetch them again.
    EXPECT_EQ(Stored(), 0);
    EXPECT_EQ(Remembered(), 0);
  }
}

TEST_F(CliRulesTest, ARulesFileForTheRedesignStoresEveryRecordOfTheSite) {
  const int listings = 45;
  const auto site = Site(2, listings);
  DropRules(kLayout2Rules, "house.toml");
  const Result r = CollectBeijing();
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // Every deliverable listing of the demo's truth, read field for field.
  QMap<QString, QMap<QString, QString>> expected;  // by telephone
  for (int i = 0; i < listings; ++i) {
    QMap<QString, QString> t;
    for (const QString& line : site->Text(QStringLiteral("truth/1/%1.txt").arg(i)).split('\n'))
      if (line.contains('=')) t.insert(line.section('=', 0, 0), line.section('=', 1));
    if (t.value("deliverable") == "1") expected.insert(t.value("Tel"), t);
  }
  ASSERT_FALSE(expected.isEmpty());
  const QStringList records = JsonLines(r.out);
  EXPECT_EQ(records.size(), expected.size());
  QSet<QString> seen;
  for (const QString& line : records) {
    const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
    const QString tel = o.value("Tel").toString();
    ASSERT_TRUE(expected.contains(tel)) << tel.toStdString();
    seen.insert(tel);
    for (const char* field : {"HName", "UName", "hx", "mj", "xq", "lx", "cx", "lc", "dz"})
      EXPECT_EQ(o.value(field).toString(), expected[tel].value(field)) << field << " of " << tel.toStdString();
  }
  EXPECT_EQ(seen.size(), expected.size());
  EXPECT_EQ(Stored(), expected.size());
  EXPECT_FALSE(r.err.contains("网站页面已改版"));
}

}  // namespace

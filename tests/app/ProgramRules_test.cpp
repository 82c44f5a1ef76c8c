// The rules of a program folder: which file is used, which is refused for the built-in
// copy, and which counts as the maker's.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/ProgramRules.h"
#include "common/MinisignTool.h"

namespace {

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Write(const QString& path, const QByteArray& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
}

class ProgramRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    appDir = dir.filePath("prog") + "/";
    ASSERT_TRUE(QDir().mkpath(appDir + "data/rules"));
    shipped = ReadAll(QStringLiteral(QORV_SOURCE_DIR "/data/rules/house.toml"));
    ASSERT_FALSE(shipped.isEmpty());
    // Another version of the same rules: a file of someone's own.
    edited = shipped;
    edited.replace("version = \"1\"", "version = \"1.1\"");
  }
  QString House() const { return appDir + "data/rules/house.toml"; }

  QTemporaryDir dir;
  QString appDir;
  QByteArray shipped, edited;
};

TEST_F(ProgramRulesTest, EachFileIsUsedRefusedOrLeftToTheBuiltInCopy) {
  struct TCase {
    const char* name;
    QByteArray house;  // empty: no file
    TRulesOrigin origin;
    QString version;
    bool fromMaker;
    QString refused;  // the start of the refusal, when refused
  };
  QByteArray broken = shipped;
  broken.replace("table = \"replace\"", "table = \"replace\"\ncolour = 1");
  const int brokenLine = int(broken.left(broken.indexOf("colour")).count('\n')) + 1;
  const TCase cases[] = {
      {"NoFile", {}, TRulesOrigin::BuiltIn, "1", true, {}},
      {"Shipped", shipped, TRulesOrigin::File, "1", true, {}},
      {"SomeonesOwn", edited, TRulesOrigin::File, "1.1", false, {}},
      {"Broken", broken, TRulesOrigin::BuiltIn, "1", true,
       QStringLiteral("data/rules/house.toml:%1: cities.colour: 未知的键").arg(brokenLine)},
      {"NotToml", "kind = ", TRulesOrigin::BuiltIn, "1", true, "data/rules/house.toml:1: "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(House());
    if (!c.house.isEmpty()) Write(House(), c.house);
    const TProgramRules rules = LoadProgramRules(appDir, QString());
    const auto house = rules.Of(TSiteKind::House);
    EXPECT_EQ(house->origin, c.origin);
    EXPECT_EQ(house->version, c.version);
    EXPECT_EQ(house->fromMaker, c.fromMaker);
    EXPECT_EQ(rules.ForeignInUse(), !c.fromMaker);
    if (c.refused.isEmpty()) {
      EXPECT_TRUE(rules.refused.isEmpty()) << rules.refused.join('\n').toStdString();
    } else {
      ASSERT_EQ(rules.refused.size(), 1);
      EXPECT_TRUE(rules.refused[0].startsWith(c.refused)) << rules.refused[0].toStdString();
    }
    EXPECT_EQ(rules.Of(TSiteKind::Car)->origin, TRulesOrigin::BuiltIn);
  }
  Write(House(), edited);
  EXPECT_EQ(RulesInUseText(*LoadProgramRules(appDir, QString()).Of(TSiteKind::House)),
            QStringLiteral("房产网站规则 版本 1.1（非官方文件 data/rules/house.toml）"));
  EXPECT_EQ(RulesInUseText(*BuiltInRules(TSiteKind::House)), QStringLiteral("房产网站规则 版本 1（内置）"));
}

// The maker's list of rules files, signed with the update key, makes a file the maker's;
// the same list unsigned, or signed by another key, does not.
TEST_F(ProgramRulesTest, RulesListedInTheMakersSignedListAreTheMakers) {
  if (!TMinisignTool::Available()) GTEST_SKIP() << "the minisign tool is not installed (scripts/deps)";
  TMinisignTool maker(dir.path(), "maker");
  TMinisignTool other(dir.path(), "other");
  ASSERT_TRUE(maker.Ok() && other.Ok());
  Write(House(), edited);
  const QString list = appDir + "data/rules/" + kMakerRulesList;
  Write(list, QCryptographicHash::hash(edited, QCryptographicHash::Sha256).toHex() + "  house.toml\n");

  EXPECT_FALSE(LoadProgramRules(appDir, maker.PublicKey()).Of(TSiteKind::House)->fromMaker) << "unsigned";
  ASSERT_TRUE(other.Sign(list));
  EXPECT_FALSE(LoadProgramRules(appDir, maker.PublicKey()).Of(TSiteKind::House)->fromMaker) << "another key";
  ASSERT_TRUE(maker.Sign(list));
  EXPECT_TRUE(LoadProgramRules(appDir, maker.PublicKey()).Of(TSiteKind::House)->fromMaker);
  // A file changed after the maker listed it is someone's own again.
  Write(House(), edited + "\n# changed\n");
  EXPECT_FALSE(LoadProgramRules(appDir, maker.PublicKey()).Of(TSiteKind::House)->fromMaker);
}

}  // namespace

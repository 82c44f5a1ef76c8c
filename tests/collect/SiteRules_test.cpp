// The shipped rules files: the built-in copy is theirs, the program folder carries them,
// and a detail layout is chosen as the address and the page say.
#include <QFile>

#include <gtest/gtest.h>

#include "collect/SiteRules.h"

namespace {

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(ShippedRules, TheBuiltInCopyAndTheProgramFolderHoldTheShippedFiles) {
  for (const auto& [kind, file] : {std::pair{TSiteKind::House, "house.toml"}, std::pair{TSiteKind::Car, "car.toml"}}) {
    SCOPED_TRACE(file);
    const QByteArray shipped = ReadAll(QStringLiteral(QORV_SOURCE_DIR "/data/rules/") + file);
    ASSERT_FALSE(shipped.isEmpty());
    EXPECT_EQ(BuiltInRulesText(kind), shipped);
    EXPECT_EQ(ReadAll(QStringLiteral(QORV_BIN_DIR "/data/rules/") + file), shipped);
    const TRulesLoad load = ParseSiteRules(shipped, QString::fromLatin1(file));
    ASSERT_TRUE(load.rules) << load.error->Text().toStdString();
    EXPECT_EQ(load.rules->kind, kind);
    EXPECT_EQ(load.rules->version, "1");
    const auto builtIn = BuiltInRules(kind);
    EXPECT_EQ(builtIn->origin, TRulesOrigin::BuiltIn);
    EXPECT_TRUE(builtIn->fromMaker);
  }
}

TEST(ShippedRules, TheHouseLayoutIsChosenByTheDetailAddress) {
  const auto rules = BuiltInRules(TSiteKind::House);
  struct TCase {
    const char* url;
    const char* layout;
  };
  for (const TCase& c : {TCase{"http://h/zu/1/rent/1.html", "rent"}, TCase{"http://h/zu/1/gfangyuan/2/", "gfangyuan"},
                         TCase{"http://h/zu/1/fangyuan/3/", "fangyuan"},
                         // The rent test comes first: a path holding both names is a rent page.
                         TCase{"http://h/rent/gfangyuan/4/", "rent"}, TCase{"http://h/other/5", "fangyuan"}}) {
    const TDetailLayout* l = ChooseLayout(*rules, QString::fromLatin1(c.url), QString());
    ASSERT_NE(l, nullptr) << c.url;
    EXPECT_EQ(l->name, QString::fromLatin1(c.layout)) << c.url;
  }
}

TEST(ShippedRules, TheListingWalkAddressesFollowTheTemplates) {
  const auto house = BuiltInRules(TSiteKind::House);
  const auto car = BuiltInRules(TSiteKind::Car);
  EXPECT_EQ(ListingPageAddress(*house, {}, "http://h/zu/1/", 3), "http://h/zu/1/fangyuan/l2-p3/");
  EXPECT_EQ(ListingPageAddress(*car, {}, "http://h/bj/ershouche/", 1), "http://h/bj/ershouche/0/");
  EXPECT_EQ(ListingPageAddress(*car, {}, "http://h/bj/ershouche/", 2), "http://h/bj/ershouche/0/pn2");
  // Addresses stand for themselves in a pattern, for what they are in an address.
  EXPECT_EQ(FillAddresses("${a}x${b}", {{"a", "h.c?"}, {"b", "("}}, false), "h.c?x(");
  EXPECT_EQ(FillAddresses("${a}x${b}", {{"a", "h.c?"}, {"b", "("}}, true), "h\\.c\\?x\\(");
}

}  // namespace

#include <gtest/gtest.h>

#include <QStringList>

#include <type_traits>

#include "area/PubStruct.h"
#include "collect/StringHash.h"

using namespace Qt::StringLiterals;

namespace {

QStringList ProIds(const TProCity& pc) {
  QStringList out;
  for (int i = 0; i < pc.SLPro.Count(); ++i) out << pc.SLPro.Key(i);
  return out;
}

QStringList Cities(const TProInfo& pro) {
  QStringList out;
  for (int i = 0; i < pro.SLCity.Count(); ++i) out << pro.SLCity.Object(i)->City;
  return out;
}

}  // namespace

TEST(ProCity, AddProKeepsFileOrderAndFirstOfARepeatedId) {
  TProCity pc;
  pc.AddPro(u"广东"_s, u"44"_s);
  pc.AddPro(u"北京"_s, u"11"_s);
  pc.AddPro(u"Guangdong again"_s, u"44"_s);
  pc.AddPro(u"Letters"_s, u"gd"_s);
  pc.AddPro(u"Other case"_s, u"GD"_s);
  pc.AddPro(QString(), u"99"_s);
  pc.AddPro(u"No id"_s, QString());

  EXPECT_EQ(ProIds(pc), (QStringList{u"44"_s, u"11"_s, u"gd"_s}));
  ASSERT_NE(pc.FindPro(u"44"_s), nullptr);
  EXPECT_EQ(pc.FindPro(u"44"_s)->Porname, u"广东"_s);
  EXPECT_EQ(pc.FindPro(u"44"_s)->ProID, u"44"_s);
  EXPECT_EQ(pc.FindPro(u"Gd"_s)->Porname, u"Letters"_s);
  EXPECT_TRUE(pc.FindPro(u"11"_s)->SLCity.IsEmpty());
}

TEST(ProCity, CityNameRuleLooksAtTheFirstShiOnly) {
  struct Case {
    QString in, stored;
  };
  const Case cases[] = {
      {u"北京市"_s, u"北京"_s},                              // the usual full name
      {u"石家庄市"_s, u"石家庄"_s},   {u"沙市"_s, u"沙"_s},  // two characters lose it too
      {u"市中区"_s, u"市中区"_s},                            // first 市 is not the last character
      {u"市辖市"_s, u"市辖市"_s},                            // an earlier 市 keeps all of them
      {u"香港"_s, u"香港"_s},                                // nothing to remove
      {u"Shanghai"_s, u"Shanghai"_s},
  };
  for (const Case& c : cases) {
    TProCity pc;
    pc.AddPro(u"P"_s, u"1"_s);
    pc.AddCity(c.in, u"1"_s);
    ASSERT_EQ(pc.FindPro(u"1"_s)->SLCity.Count(), 1) << c.in.toStdString();
    const TCityInfo* city = pc.FindPro(u"1"_s)->SLCity.Find(c.stored);
    ASSERT_NE(city, nullptr) << c.in.toStdString();
    EXPECT_EQ(city->City, c.stored);
    EXPECT_TRUE(city->Url.isEmpty());
    EXPECT_EQ(TProCity::CatalogueCityName(c.in), c.stored);
  }
}

TEST(ProCity, AddCitySkipsWhatCannotBePlaced) {
  TProCity pc;
  pc.AddPro(u"广东"_s, u"GD"_s);
  pc.AddPro(u"北京"_s, u"11"_s);
  pc.AddCity(u"广州市"_s, u"gd"_s);  // province id in other letter case
  pc.AddCity(u"广州"_s, u"GD"_s);    // same name once the rule applied
  pc.AddCity(u"深圳市"_s, u"GD"_s);
  pc.AddCity(u"Abc"_s, u"GD"_s);
  pc.AddCity(u"ABC"_s, u"GD"_s);     // names compare ignoring letter case
  pc.AddCity(u"佛山市"_s, u"99"_s);  // no such province
  pc.AddCity(QString(), u"GD"_s);
  pc.AddCity(u"东莞市"_s, QString());
  pc.AddCity(u"市"_s, u"GD"_s);      // would leave no name at all
  pc.AddCity(u"广州市"_s, u"11"_s);  // the same name under another province is its own entry

  EXPECT_EQ(Cities(*pc.FindPro(u"GD"_s)), (QStringList{u"广州"_s, u"深圳"_s, u"Abc"_s}));
  EXPECT_EQ(Cities(*pc.FindPro(u"11"_s)), (QStringList{u"广州"_s}));
  EXPECT_NE(pc.FindPro(u"GD"_s)->SLCity.Find(u"广州"_s), pc.FindPro(u"11"_s)->SLCity.Find(u"广州"_s));
  EXPECT_EQ(pc.FindPro(u"GD"_s)->SLCity.Key(1), u"深圳"_s);
}

TEST(ProCity, ClearEmptiesTheCatalogueAndItCanBeFilledAgain) {
  TProCity pc;
  for (int p = 0; p < 5; ++p) {
    const QString id = QString::number(p);
    pc.AddPro(u"P"_s + id, id);
    for (int c = 0; c < 20; ++c) pc.AddCity(QStringLiteral("C%1").arg(c), id);
  }
  ASSERT_EQ(pc.SLPro.Count(), 5);
  pc.Clear();
  EXPECT_EQ(pc.SLPro.Count(), 0);
  EXPECT_EQ(pc.FindPro(u"1"_s), nullptr);
  pc.AddPro(u"P1"_s, u"1"_s);  // an id seen before the clear is new again
  EXPECT_EQ(ProIds(pc), QStringList{u"1"_s});
}

TEST(ProCity, CityPointersStayValidWhileTheListGrows) {
  // The screens keep pointers to catalogue cities to fill their Url.
  TProCity pc;
  pc.AddPro(u"P"_s, u"1"_s);
  pc.AddCity(u"First"_s, u"1"_s);
  TCityInfo* first = pc.FindPro(u"1"_s)->SLCity.Object(0);
  for (int c = 0; c < 200; ++c) pc.AddCity(QStringLiteral("C%1").arg(c), u"1"_s);
  first->Url = u"http://example.invalid/first/"_s;
  EXPECT_EQ(pc.FindPro(u"1"_s)->SLCity.Find(u"first"_s)->Url, u"http://example.invalid/first/"_s);
}

TEST(CityInfo, IsAPlainRecordForTheSiteTables) {
  static_assert(std::is_copy_constructible_v<TCityInfo> && std::is_copy_assignable_v<TCityInfo>);
  TStringHash<TCityInfo> table;
  table.Add(u"深圳"_s, TCityInfo{u"深圳"_s, u"https://sz.example.invalid/"_s});
  TCityInfo copy = *table.Find(u"深圳"_s);
  copy.Url.clear();
  EXPECT_EQ(table.Find(u"深圳"_s)->Url, u"https://sz.example.invalid/"_s);
  EXPECT_EQ(table.Find(u"深圳"_s)->City, u"深圳"_s);
}

// The key index follows removals: a removed key is gone, an earlier equal key is found
// again, and a re-added key is found at its new place.
TEST(OwnedList, IndexFollowsAddsAndRemovals) {
  TOwnedList<TCityInfo> list;
  list.Add(QStringLiteral("Alpha"), std::make_unique<TCityInfo>());
  list.Add(QStringLiteral("Beta"), std::make_unique<TCityInfo>());
  list.Add(QStringLiteral("ALPHA"), std::make_unique<TCityInfo>());  // a repeat: the first wins
  EXPECT_EQ(list.IndexOf(QStringLiteral("alpha")), 0);
  list.RemoveLast();
  EXPECT_EQ(list.IndexOf(QStringLiteral("alpha")), 0);
  list.RemoveLast();
  EXPECT_EQ(list.IndexOf(QStringLiteral("beta")), -1);
  list.Add(QStringLiteral("beta"), std::make_unique<TCityInfo>());
  EXPECT_EQ(list.IndexOf(QStringLiteral("BETA")), 1);
  list.Clear();
  EXPECT_EQ(list.IndexOf(QStringLiteral("Alpha")), -1);
  EXPECT_EQ(list.Count(), 0);
}

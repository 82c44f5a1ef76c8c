#include <gtest/gtest.h>

#include <QMap>
#include <QSet>
#include <QStringList>
#include <QXmlStreamReader>

#include "area/AreaInit.h"
#include "area/PubStruct.h"
#include "collect/SiteCrawler.h"

using namespace Qt::StringLiterals;

namespace {

// The data files that ship with the program.
const QString kDataDir = QStringLiteral(QORV_SOURCE_DIR "/data");

struct CityRow {
  QString pid, name;
};

// The City rows of the shipped city file, read independently of the loader.
std::vector<CityRow> ShippedCityRows() {
  std::vector<CityRow> rows;
  QXmlStreamReader xml(ReadAreaFileText(kDataDir + u"/Cities.xml"_s));
  while (!xml.atEnd()) {
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"City"_s)
      rows.push_back({xml.attributes().value(u"PID"_s).toString(), xml.attributes().value(u"CityName"_s).toString()});
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return rows;
}

class ShippedData : public ::testing::Test {
 protected:
  void SetUp() override { LoadAreaCatalogue(pc, kDataDir); }
  TProCity pc;
};

TEST_F(ShippedData, HasAllProvincialLevelDivisions) {
  const QStringList expected = {u"北京"_s,   u"天津"_s, u"河北"_s, u"山西"_s, u"内蒙古"_s, u"辽宁"_s, u"吉林"_s,
                                u"黑龙江"_s, u"上海"_s, u"江苏"_s, u"浙江"_s, u"安徽"_s,   u"福建"_s, u"江西"_s,
                                u"山东"_s,   u"河南"_s, u"湖北"_s, u"湖南"_s, u"广东"_s,   u"广西"_s, u"海南"_s,
                                u"重庆"_s,   u"四川"_s, u"贵州"_s, u"云南"_s, u"西藏"_s,   u"陕西"_s, u"甘肃"_s,
                                u"青海"_s,   u"宁夏"_s, u"新疆"_s, u"台湾"_s, u"香港"_s,   u"澳门"_s};
  ASSERT_EQ(expected.size(), 34);
  QStringList names;
  for (int i = 0; i < pc.SLPro.Count(); ++i) names << pc.SLPro.Object(i)->Porname;
  EXPECT_EQ(names, expected);
  for (int i = 0; i < pc.SLPro.Count(); ++i)
    EXPECT_FALSE(pc.SLPro.Object(i)->SLCity.IsEmpty()) << names[i].toStdString();
}

TEST_F(ShippedData, CitiesCarryTheNamesTheSitesShow) {
  const auto find = [&](const QString& porname) -> const TProInfo* {
    for (int i = 0; i < pc.SLPro.Count(); ++i)
      if (pc.SLPro.Object(i)->Porname == porname) return pc.SLPro.Object(i);
    return nullptr;
  };
  const TProInfo* gd = find(u"广东"_s);
  ASSERT_NE(gd, nullptr);
  for (const QString& city : {u"广州"_s, u"深圳"_s, u"东莞"_s}) {
    const TCityInfo* c = gd->SLCity.Find(city);
    ASSERT_NE(c, nullptr) << city.toStdString();
    EXPECT_EQ(c->City, city);  // stored exactly as the site's short name
    EXPECT_TRUE(c->Url.isEmpty());
  }
  // The municipalities hold themselves as their one city.
  for (const QString& m : {u"北京"_s, u"天津"_s, u"上海"_s, u"重庆"_s}) {
    const TProInfo* pro = find(m);
    ASSERT_NE(pro, nullptr) << m.toStdString();
    ASSERT_EQ(pro->SLCity.Count(), 1) << m.toStdString();
    EXPECT_EQ(pro->SLCity.Object(0)->City, m);
  }
  const TProInfo* jl = find(u"吉林"_s);
  ASSERT_NE(jl, nullptr);
  EXPECT_NE(jl->SLCity.Find(u"吉林"_s), nullptr);
  EXPECT_NE(jl->SLCity.Find(u"长春"_s), nullptr);
}

TEST_F(ShippedData, EveryCityRowLandsInItsProvince) {
  const std::vector<CityRow> rows = ShippedCityRows();
  ASSERT_FALSE(rows.empty());
  QSet<QString> seen;  // province id + stored name, to see that no row repeats another
  for (const CityRow& r : rows) {
    const TProInfo* pro = pc.FindPro(r.pid);
    ASSERT_NE(pro, nullptr) << r.pid.toStdString() << " " << r.name.toStdString();
    const QString stored = TProCity::CatalogueCityName(r.name);
    EXPECT_FALSE(stored.endsWith(u'市')) << r.name.toStdString();
    EXPECT_NE(pro->SLCity.Find(stored), nullptr) << r.name.toStdString();
    EXPECT_FALSE(seen.contains(r.pid + u'|' + stored)) << "repeated: " << r.name.toStdString();
    seen.insert(r.pid + u'|' + stored);
  }
  int loaded = 0;
  for (int i = 0; i < pc.SLPro.Count(); ++i) loaded += pc.SLPro.Object(i)->SLCity.Count();
  EXPECT_EQ(loaded, static_cast<int>(rows.size()));
}

// The autonomous prefectures, prefectures and leagues under the short names the property
// sites use, and county-level cities that the sites list as cities of their own.
TEST_F(ShippedData, HoldsThePrefecturesLeaguesAndCountyLevelCities) {
  struct Case {
    const char16_t* province;
    const char16_t* city;
  };
  const Case cases[] = {
      {u"云南", u"大理"},     {u"吉林", u"延边"},       {u"湖北", u"恩施"},   {u"湖南", u"湘西"},
      {u"云南", u"西双版纳"}, {u"新疆", u"伊犁"},       {u"新疆", u"喀什"},   {u"内蒙古", u"阿拉善"},
      {u"西藏", u"阿里"},     {u"黑龙江", u"大兴安岭"}, {u"青海", u"海南州"}, {u"四川", u"凉山"},
      {u"江苏", u"昆山"},     {u"江苏", u"江阴"},       {u"浙江", u"义乌"},   {u"福建", u"晋江"},
      {u"江苏", u"张家港"},   {u"江苏", u"常熟"},       {u"江苏", u"太仓"},   {u"浙江", u"慈溪"},
      {u"浙江", u"余姚"},     {u"浙江", u"海宁"},       {u"湖北", u"仙桃"},   {u"新疆", u"石河子"},
  };
  for (const Case& c : cases) {
    const QString province = QString::fromUtf16(c.province);
    const TProInfo* pro = nullptr;
    for (int i = 0; i < pc.SLPro.Count(); ++i)
      if (pc.SLPro.Object(i)->Porname == province) pro = pc.SLPro.Object(i);
    ASSERT_NE(pro, nullptr) << province.toStdString();
    EXPECT_NE(pro->SLCity.Find(QString::fromUtf16(c.city)), nullptr) << QString::fromUtf16(c.city).toStdString();
  }
  // 30 autonomous prefectures, 7 prefectures and 3 leagues beside the 308 cities before them.
  EXPECT_GE(ShippedCityRows().size(), 308u + 40u);
}

// The screens' match of the catalogue against the site's city list (exact names): the
// new names find their site entries, and a name the site uses for something else (海南,
// the province) is not taken for 青海's prefecture.
TEST_F(ShippedData, SiteCityListMatchesTheNewNames) {
  TCityHash site;
  const QStringList listed = {u"大理"_s, u"延边"_s, u"伊犁"_s, u"阿拉善"_s, u"昆山"_s, u"义乌"_s, u"晋江"_s, u"海南"_s};
  for (const QString& name : listed) site.Add(name, TCityInfo{name, u"http://"_s + name + u".example/"_s});
  QMap<QString, QStringList> matched;  // province -> cities found on the site
  for (int i = 0; i < pc.SLPro.Count(); ++i) {
    const TProInfo* pro = pc.SLPro.Object(i);
    for (int j = 0; j < pro->SLCity.Count(); ++j)
      if (site.Find(pro->SLCity.Object(j)->City)) matched[pro->Porname] << pro->SLCity.Object(j)->City;
  }
  const QMap<QString, QStringList> expected = {
      {u"云南"_s, {u"大理"_s}}, {u"吉林"_s, {u"延边"_s}}, {u"新疆"_s, {u"伊犁"_s}}, {u"内蒙古"_s, {u"阿拉善"_s}},
      {u"江苏"_s, {u"昆山"_s}}, {u"浙江"_s, {u"义乌"_s}}, {u"福建"_s, {u"晋江"_s}},
  };
  EXPECT_EQ(matched, expected);
}

}  // namespace

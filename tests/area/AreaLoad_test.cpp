/*
 * Writes small province and city files into a temporary folder, loads them with LoadAreaCatalogue
 * and compares the whole catalogue as one line of text. Comparing everything at once shows wrong
 * order, extra entries and missing ones alike. The cases cover the encoding of the files, which
 * XML elements and attributes count, how repeats and unplaceable rows are dropped, and what is
 * left when a file is missing or incomplete. Tests that load several times mostly use a new
 * TProCity for each load, so that no result leans on an earlier one.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QStringDecoder>
#include <QStringList>
#include <QTemporaryDir>

#include "AreaFiles.h"
#include "area/AreaInit.h"
#include "area/PubStruct.h"

using namespace Qt::StringLiterals;

namespace {

// Each province as "id:name", each followed by its cities: "id:name[city,city]".
QString Describe(const TProCity& pc) {
  QStringList out;
  for (int i = 0; i < pc.SLPro.Count(); ++i) {
    const TProInfo* pro = pc.SLPro.Object(i);
    QStringList cities;
    for (int c = 0; c < pro->SLCity.Count(); ++c) cities << pro->SLCity.Object(c)->City;
    out << pro->ProID + u":"_s + pro->Porname + u"["_s + cities.join(u',') + u"]"_s;
  }
  return out.join(u' ');
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty folder and an
// empty catalogue, and the files are deleted with dir at its end.
class AreaLoad : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  void Write(const QString& name, const QString& text, AreaEnc enc = AreaEnc::Utf8Bom) {
    WriteAreaFile(dir.filePath(name), EncodeArea(text, enc));
  }
  void Provinces(const QString& text, AreaEnc enc = AreaEnc::Utf8Bom) { Write(u"Provinces.xml"_s, text, enc); }
  void CitiesFile(const QString& text, AreaEnc enc = AreaEnc::Utf8Bom) { Write(u"Cities.xml"_s, text, enc); }

  // Loads into the shared pc, so a second call in one test starts from what the first one left
  // there. MissingFiles calls it twice, which works because its first load adds nothing.
  QString Load() {
    LoadAreaCatalogue(pc, dir.path());
    return Describe(pc);
  }

  QTemporaryDir dir;
  TProCity pc;
};

const QString kTwoProvinces =
    u"<Provinces><Province ID=\"44\" ProvinceName=\"广东\"/><Province ID=\"11\" ProvinceName=\"北京\"/></Provinces>"_s;

TEST_F(AreaLoad, EveryEncodingWithAByteOrderMarkAndWithout) {
  // The declaration names another encoding on purpose: the bytes decide, not the declaration.
  const QString pro = u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"_s + kTwoProvinces;
  const QString cities =
      u"<?xml version=\"1.0\"?>\n<Cities><City PID=\"44\" CityName=\"广州市\"/>"
      u"<City PID=\"11\" CityName=\"北京市\"/><City PID=\"44\" CityName=\"深圳市\"/></Cities>"_s;
  for (AreaEnc enc : {AreaEnc::Utf8Bom, AreaEnc::Utf16LeBom, AreaEnc::Utf16BeBom, AreaEnc::Gbk, AreaEnc::Utf8NoBom}) {
    SCOPED_TRACE(AreaEncName(enc));
    // A new catalogue for each encoding: with a shared one, entries from the first pass could hide
    // a later failure to decode.
    TProCity fresh;
    Provinces(pro, enc);
    CitiesFile(cities, enc);
    LoadAreaCatalogue(fresh, dir.path());
    // Provinces stand in file order, not by id, so 44 comes before 11. The city rows alternate
    // between provinces (44, 11, 44), yet each lands under its own PID, and the closing 市 is gone.
    EXPECT_EQ(Describe(fresh), u"44:广东[广州,深圳] 11:北京[北京]"_s);
  }
}

TEST_F(AreaLoad, FileWithoutByteOrderMarkIsUtf8WhenValidElseGbk) {
  // Valid UTF-8 without a mark (the Linux norm) is UTF-8; bytes that are no valid UTF-8 are
  // GBK, as the data files of the old systems are. Each file is judged on its own.
  struct Case {
    const char* what;
    AreaEnc provinces, cities;
  } cases[] = {
      {"both UTF-8", AreaEnc::Utf8NoBom, AreaEnc::Utf8NoBom},
      {"both GBK", AreaEnc::Gbk, AreaEnc::Gbk},
      {"UTF-8 provinces, GBK cities", AreaEnc::Utf8NoBom, AreaEnc::Gbk},
      {"GBK provinces, UTF-8 cities", AreaEnc::Gbk, AreaEnc::Utf8NoBom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TProCity fresh;
    Provinces(
        u"<P><Province ID=\"44\" ProvinceName=\"广东\"/><Province ID=\"65\" ProvinceName=\"新疆维吾尔自治区\"/></P>"_s,
        c.provinces);
    CitiesFile(u"<C><City PID=\"44\" CityName=\"东莞市\"/><City PID=\"65\" CityName=\"乌鲁木齐市\"/></C>"_s, c.cities);
    LoadAreaCatalogue(fresh, dir.path());
    // Only a closing 市 is removed, and only from city names; the province keeps its full 新疆维吾尔自治区.
    EXPECT_EQ(Describe(fresh), u"44:广东[东莞] 65:新疆维吾尔自治区[乌鲁木齐]"_s);
  }
}

// A province with very many cities loads in one pass (the name lookup is indexed), keeping
// the file order, dropping repeats (letter case ignored) and keeping the first of them.
TEST_F(AreaLoad, ManyCitiesOfOneProvinceLoadWholeAndInOrder) {
  constexpr int kCities = 60000;
  QString cities = u"<C>"_s;
  // A row is at most 37 characters long (Town59999), so 48 a city also covers the repeats without
  // the string having to grow.
  cities.reserve(kCities * 48);
  for (int i = 0; i < kCities; ++i) {
    cities += u"<City PID=\"44\" CityName=\"Town%1\"/>"_s.arg(i);
    // Hits i = 0, 1000, up to 59000: 60 extra rows, so the file has 60060 rows of which 60000 may
    // stay.
    if (i % 1000 == 0) cities += u"<City PID=\"44\" CityName=\"TOWN%1\"/>"_s.arg(i);  // a repeat in other case
  }
  cities += u"</C>"_s;
  Provinces(u"<P><Province ID=\"44\" ProvinceName=\"广东\"/></P>"_s);
  CitiesFile(cities);
  Load();
  ASSERT_EQ(pc.SLPro.Count(), 1);
  const TOwnedList<TCityInfo>& list = pc.SLPro.Object(0)->SLCity;
  ASSERT_EQ(list.Count(), kCities);
  // The samples sit around the repeats at 0 and 1000. Had TOWN0 been kept, index 1 would hold it
  // instead of Town1, and every later town would be shifted.
  for (int i : {0, 1, 999, 1000, 1001, kCities - 1}) EXPECT_EQ(list.Object(i)->City, u"Town%1"_s.arg(i));
  EXPECT_EQ(list.IndexOf(u"town1000"_s), 1000);
  EXPECT_EQ(list.IndexOf(u"TOWN59999"_s), kCities - 1);
  EXPECT_EQ(list.IndexOf(u"Town60000"_s), -1);
}

TEST_F(AreaLoad, MissingFiles) {
  // No province file: nothing, even with a city file there.
  CitiesFile(u"<Cities><City PID=\"44\" CityName=\"广州市\"/></Cities>"_s);
  EXPECT_EQ(Load(), QString());

  // Provinces but no city file: provinces without cities.
  QFile::remove(dir.filePath(u"Cities.xml"_s));
  Provinces(kTwoProvinces);
  EXPECT_EQ(Load(), u"44:广东[] 11:北京[]"_s);

  // A folder that does not exist at all.
  TProCity other;
  LoadAreaCatalogue(other, dir.filePath(u"nowhere"_s));
  EXPECT_EQ(other.SLPro.Count(), 0);
}

TEST_F(AreaLoad, CityFileIsIgnoredWhenNoProvinceWasAdded) {
  // An empty ID and a missing one are treated alike: neither province is added, so the city row
  // has nowhere to go.
  Provinces(u"<Provinces><Province ID=\"\" ProvinceName=\"广东\"/><Province ProvinceName=\"北京\"/></Provinces>"_s);
  CitiesFile(u"<Cities><City PID=\"44\" CityName=\"广州市\"/></Cities>"_s);
  EXPECT_EQ(Load(), QString());
}

// Provinces are read from the children of the first top-level element, and they count only once
// that element has been closed. An error before its end therefore discards even the well-formed
// rows already read, while anything after its end, be it a second element or broken markup, has no
// effect. The container's own name and attributes are not looked at: in the last case ID 1 gives
// no province, its child 44 does.
TEST_F(AreaLoad, OnlyACompleteFirstTopLevelElementCounts) {
  struct Case {
    const char* what;
    QString provinces;
    QString expected;
  };
  const Case cases[] = {
      {"never closed", u"<Provinces><Province ID=\"44\" ProvinceName=\"广东\"/>"_s, QString()},
      {"broken inside", u"<Provinces><Province ID=\"44\" ProvinceName=\"广东\"/><x></y></Provinces>"_s, QString()},
      {"empty file", QString(), QString()},
      {"no element", u"<?xml version=\"1.0\"?><!-- nothing -->"_s, QString()},
      {"later top-level elements ignored",
       u"<A><Province ID=\"44\" ProvinceName=\"广东\"/></A><B><Province ID=\"11\" ProvinceName=\"北京\"/></B>"_s,
       u"44:广东[]"_s},
      {"trailing garbage after the container", u"<A><Province ID=\"44\" ProvinceName=\"广东\"/></A><unclosed"_s,
       u"44:广东[]"_s},
      {"container itself named Province",
       u"<Province ID=\"1\" ProvinceName=\"X\"><Province ID=\"44\" ProvinceName=\"广东\"/></Province>"_s,
       u"44:广东[]"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TProCity fresh;
    Provinces(c.provinces);
    QFile::remove(dir.filePath(u"Cities.xml"_s));
    LoadAreaCatalogue(fresh, dir.path());
    EXPECT_EQ(Describe(fresh), c.expected);
  }

  // The same for the city file: an unclosed container adds no city.
  TProCity fresh;
  // Good provinces with a cut-off city file: the provinces must survive although the city row is
  // dropped.
  Provinces(kTwoProvinces);
  CitiesFile(u"<Cities><City PID=\"44\" CityName=\"广州市\"/>"_s);
  LoadAreaCatalogue(fresh, dir.path());
  EXPECT_EQ(Describe(fresh), u"44:广东[] 11:北京[]"_s);
}

// Element and attribute names are case-sensitive, a prefix makes a different name, and only direct
// children of the container count. Of all the province rows just GD and BJ pass; their extra
// attribute, nested City and text content do no harm.
TEST_F(AreaLoad, NamesMustMatchExactly) {
  Provinces(
      u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      u"<!-- provinces -->\n<?note ignored?>\n<Provinces>\n"
      u"  text between\n"
      u"  <province ID=\"1\" ProvinceName=\"lower element\"/>\n"
      u"  <PROVINCE ID=\"2\" ProvinceName=\"upper element\"/>\n"
      u"  <x:Province ID=\"3\" ProvinceName=\"prefixed\"/>\n"
      u"  <Group><Province ID=\"4\" ProvinceName=\"nested\"/></Group>\n"
      u"  <Province id=\"5\" ProvinceName=\"lower id\"/>\n"
      u"  <Province ID=\"6\" provincename=\"lower name\"/>\n"
      u"  <Province ID=\"GD\" ProvinceName=\"广东\" Extra=\"ignored\"><City PID=\"GD\" CityName=\"nested "
      u"city\"/></Province>\n"
      u"  <Province ID=\"BJ\" ProvinceName=\"北京\">content</Province>\n"
      u"</Provinces>\n"_s);
  // Unlike the names, the PID values are compared ignoring letter case, so "gd" finds GD and "Bj"
  // finds BJ. PID 4 finds nothing because that province was nested in Group and never added.
  CitiesFile(
      u"<Cities>\n"
      u"  <city PID=\"GD\" CityName=\"lower element\"/>\n"
      u"  <City pid=\"GD\" CityName=\"lower pid\"/>\n"
      u"  <City PID=\"GD\" cityname=\"lower name\"/>\n"
      u"  <Wrap><City PID=\"GD\" CityName=\"nested\"/></Wrap>\n"
      u"  <City PID=\"gd\" CityName=\"广州市\"/>\n"
      u"  <City PID=\"Bj\" CityName=\"北京市\"/>\n"
      u"  <City PID=\"4\" CityName=\"of a skipped province\"/>\n"
      u"  <City CityName=\"no province\"/>\n"
      u"</Cities>\n"_s);
  EXPECT_EQ(Load(), u"GD:广东[广州] BJ:北京[北京]"_s);
}

TEST_F(AreaLoad, FileOrderIsKeptAndRepeatsKeepTheFirst) {
  Provinces(
      u"<r>"
      u"<Province ID=\"44\" ProvinceName=\"广东\"/>"
      u"<Province ID=\"11\" ProvinceName=\"北京\"/>"
      u"<Province ID=\"32\" ProvinceName=\"江苏\"/>"
      u"<Province ID=\"11\" ProvinceName=\"repeated\"/>"
      u"</r>"_s);
  // Repeats are judged on the stored name: 深圳市 becomes 深圳, so the later plain 深圳 is dropped. 市中区
  // stays whole because its 市 is not the last character, and PID 99 has no province to go to.
  CitiesFile(
      u"<r>"
      u"<City PID=\"32\" CityName=\"南京市\"/>"
      u"<City PID=\"44\" CityName=\"深圳市\"/>"
      u"<City PID=\"32\" CityName=\"苏州市\"/>"
      u"<City PID=\"44\" CityName=\"广州市\"/>"
      u"<City PID=\"44\" CityName=\"深圳\"/>"
      u"<City PID=\"11\" CityName=\"北京市\"/>"
      u"<City PID=\"32\" CityName=\"市中区\"/>"
      u"<City PID=\"99\" CityName=\"无省市\"/>"
      u"</r>"_s);
  EXPECT_EQ(Load(), u"44:广东[深圳,广州] 11:北京[北京] 32:江苏[南京,苏州,市中区]"_s);
}

TEST_F(AreaLoad, FolderMayEndInASeparatorOrNot) {
  Provinces(kTwoProvinces);
  TProCity a, b;
  LoadAreaCatalogue(a, dir.path());
  // The path of a QTemporaryDir has no closing separator, so adding one gives the second form.
  LoadAreaCatalogue(b, dir.path() + QDir::separator());
  EXPECT_EQ(Describe(a), u"44:广东[] 11:北京[]"_s);
  EXPECT_EQ(Describe(b), Describe(a));
}

TEST_F(AreaLoad, ReadAreaFileTextDecodesAndToleratesMissingFiles) {
  WriteAreaFile(dir.filePath(u"t.xml"_s), EncodeArea(u"深圳"_s, AreaEnc::Utf16BeBom));
  EXPECT_EQ(ReadAreaFileText(dir.filePath(u"t.xml"_s)), u"深圳"_s);
  EXPECT_EQ(ReadAreaFileText(dir.filePath(u"missing.xml"_s)), QString());
  EXPECT_EQ(ReadAreaFileText(dir.path()), QString());  // a folder is not a readable file
}

}  // namespace

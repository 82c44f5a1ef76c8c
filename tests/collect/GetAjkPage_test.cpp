#include "collect/GetAjkPage.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "collect/BaseThread.h"
#include "collect/PageReading.h"
#include "collect/RateGate.h"
#include "common/RecordCopy.h"
#include "common/TestServer.h"

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// ---- the detail address of an anchor

struct TUrlCase {
  const char* name;
  const char* anchor;
  const char* expected;
};

class ListingDetailUrlTest : public ::testing::TestWithParam<TUrlCase> {};

TEST_P(ListingDetailUrlTest, TakesFirstHrefBeginningWithHttp) {
  EXPECT_EQ(ListingDetailUrl(U(GetParam().anchor)), U(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListingDetailUrlTest,
    ::testing::Values(
        TUrlCase{"Absolute", "<a href=\"http://h/zu/rent/1.html\" class=\"t\">房</a>", "http://h/zu/rent/1.html"},
        TUrlCase{"FirstHrefWins", "<a href=\"http://h/a\" data-x href=\"http://h/b\">x</a>", "http://h/a"},
        TUrlCase{"HttpsBeginsWithHttp", "<a href=\"https://h/rent/1\">x</a>", "https://h/rent/1"},
        TUrlCase{"Relative", "<a href=\"/zu/rent/1.html\">x</a>", ""},
        TUrlCase{"SchemeInCapitals", "<a href=\"HTTP://h/rent/1\">x</a>", ""},
        TUrlCase{"SingleQuoted", "<a href='http://h/rent/1'>x</a>", ""},
        TUrlCase{"NoHref", "<a class=\"t\">x</a>", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- title clean-up

struct TTextCase {
  const char* name;
  const char* raw;
  const char* expected;
};

class AjkCleanTitleTest : public ::testing::TestWithParam<TTextCase> {};

TEST_P(AjkCleanTitleTest, CleansTitle) { EXPECT_EQ(AjkCleanTitle(U(GetParam().raw)), U(GetParam().expected)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, AjkCleanTitleTest,
    ::testing::Values(
        TTextCase{"Plain", "阳光花园两室一厅", "阳光花园两室一厅"},
        TTextCase{"BracketAtFiveCuts", "阳光花园两[押一付三]", "阳光花园两"},
        TTextCase{"BracketLaterCuts", "阳光花园两室一厅 [押一付三]", "阳光花园两室一厅"},
        TTextCase{"BracketAtFourStays", "阳光花园[整租]两室", "阳光花园[整租]两室"},
        TTextCase{"BracketAtStartStays", "[整租]阳光花园", "[整租]阳光花园"},
        TTextCase{"OnlyFirstBracketLooked", "[整租]阳光花园[押一付三]", "[整租]阳光花园[押一付三]"},
        TTextCase{"LenticularCutsAnywhere", "阳【免中介】花园", "阳"},
        TTextCase{"LenticularAfterShortBracket", "[租]阳光【免中介】", "[租]阳光"},
        TTextCase{"NbspAnyCase", "阳光&nbsp;花园&NBSP;两室&NbSp;一厅", "阳光花园两室一厅"},
        TTextCase{"TrimmedAfter", " \t阳光花园&nbsp;\r\n", "阳光花园"},
        TTextCase{"NoBreakSpaceStays", "\u00a0阳光花园", "\u00a0阳光花园"},
        TTextCase{"OnlyNbspBecomesEmpty", "&nbsp;", ""},
        TTextCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- floor formatting

class AjkFloorTextTest : public ::testing::TestWithParam<TTextCase> {};

TEST_P(AjkFloorTextTest, FormatsFloor) { EXPECT_EQ(AjkFloorText(U(GetParam().raw)), U(GetParam().expected)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, AjkFloorTextTest,
    ::testing::Values(TTextCase{"FloorOfTotal", "5/18", "第5层 共18层"},
                      TTextCase{"FloorOnly", "5/", "第5层"},
                      TTextCase{"ZeroTotalEmpty", "共0层", ""},
                      TTextCase{"OtherTotalStays", "共6层", "共6层"},
                      TTextCase{"NoSlashStays", "高层", "高层"},
                      TTextCase{"LeadingSlashStays", "/18", "/18"},
                      TTextCase{"SecondSlashKeptRight", "5/18/2", "第5层 共18/2层"},
                      TTextCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- reading whole pages

// A detail page in the gfangyuan layout, built from its parts; a null part is left out.
QString GPage(const char* title, const char* contact, const char* phone, const char* address, const char* facts) {
  QString p = U("<html><head><title>示例</title></head><body>\n");
  if (title) p += U("<div class=\"tit\"><h3 class=\"fl\">%1</h3></div>\n").arg(U(title));
  if (contact) p += U("<h2 id=\"broker_true_name\" class=\"f16\">%1</h2>\n").arg(U(contact));
  if (phone) p += U("<div class=\"tel\"><i class=\"icon_tel\"></i>%1</div>\n").arg(U(phone));
  if (address) p += U("<dl class=\"addr\"><dt>地址</dt>%1</dl>\n").arg(U(address));
  if (facts) p += U("<div class=\"phraseobox cf\">\n%1\n</div>\n<div class=\"pro_detail\">详情</div>\n").arg(U(facts));
  return p + U("</body></html>");
}

const char* const kGUrl = "http://h/zu/1/gfangyuan/10001/";

// Every marker of the three layouts on one page, each with its own value.
QString AllLayoutsPage() {
  return U("<h3>R标题一二三</h3>\n<h3 class=\"fl\">G标题一二三</h3>\n"
           "<span class=\"dark_grey f16 t_c\">R先生</span>\n"
           "<h2 id=\"broker_true_name\" class=\"f16\">G先生</h2>\n"
           "<h2 id=\"broker_true_name\" class=\"f16\" title=\"F先生\">F先生</h2>\n"
           "<div><i class=\"p_icon icon_tel\"></i>138 0000 0001</div>\n"
           "<div><i class=\"icon_tel\"></i>138 0000 0002</div>\n");
}

struct TLayoutCase {
  const char* name;
  const char* url;
  const char* title;
  const char* contact;
  const char* tel;
};

class AjkLayoutTest : public ::testing::TestWithParam<TLayoutCase> {};

TEST_P(AjkLayoutTest, PathChoosesMarkers) {
  const TLayoutCase& c = GetParam();
  TRegExp re;
  const THourseInfo info = ReadAjkPage(re, U(c.url), AllLayoutsPage());
  EXPECT_EQ(info.HName, U(c.title));
  EXPECT_EQ(info.UName, U(c.contact));
  EXPECT_EQ(info.Tel, U(c.tel));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AjkLayoutTest,
    ::testing::Values(
        TLayoutCase{"Rent", "http://h/zu/1/rent/10000.html", "R标题一二三", "R先生", "13800000001"},
        TLayoutCase{"Gfangyuan", "http://h/zu/1/gfangyuan/10001/", "G标题一二三", "G先生", "13800000002"},
        TLayoutCase{"Fangyuan", "http://h/zu/1/fangyuan/10002/", "G标题一二三", "F先生", "13800000002"},
        TLayoutCase{"RentBeforeGfangyuan", "http://h/gfangyuan/rent/1", "R标题一二三", "R先生", "13800000001"},
        TLayoutCase{"RentAfterGfangyuan", "http://h/rent/gfangyuan/1", "R标题一二三", "R先生", "13800000001"},
        TLayoutCase{"OtherPathIsFangyuan", "http://h/zu/1/other/1", "G标题一二三", "F先生", "13800000002"}),
    [](const auto& info) { return std::string(info.param.name); });

// Title, contact, telephone and address, and whether the record goes to the window.
struct TPageCase {
  const char* name;
  const char* title;
  const char* contact;
  const char* phone;
  const char* address;
  const char* HName;
  const char* UName;
  const char* Tel;
  const char* dz;
  bool deliverable;
};

class AjkPageTest : public ::testing::TestWithParam<TPageCase> {};

TEST_P(AjkPageTest, ReadsHeadItems) {
  const TPageCase& c = GetParam();
  TRegExp re;
  const THourseInfo info = ReadAjkPage(re, U(kGUrl), GPage(c.title, c.contact, c.phone, c.address, nullptr));
  EXPECT_EQ(info.ID, 0);
  EXPECT_EQ(info.HName, U(c.HName));
  EXPECT_EQ(info.UName, U(c.UName));
  EXPECT_EQ(info.Tel, U(c.Tel));
  EXPECT_EQ(info.dz, U(c.dz));
  EXPECT_EQ(AjkDeliverable(info), c.deliverable);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AjkPageTest,
    ::testing::Values(
        TPageCase{"Complete", "阳光花园两室[押一付三]", "测试先生", "13800001234",
                  "<dd> 示例路1号 <a href=\"#map\">地图</a></dd>", "阳光花园两室", "测试先生", "13800001234", "示例路1号",
                  true},
        TPageCase{"PhoneSpacesRemoved", "阳光花园", "测试女士", " 138 0000 1234 ", "<dd>示例路2号</dd>", "阳光花园",
                  "测试女士", "13800001234", "示例路2号", true},
        TPageCase{"OnlySpacesRemoved", "阳光花园", "测试女士", "\t138-0000\r1234", nullptr, "阳光花园", "测试女士",
                  "\t138-0000\r1234", "", true},
        TPageCase{"ContactUntrimmed", "阳光花园", " 测试先生 ", "13800001234", nullptr, "阳光花园", " 测试先生 ",
                  "13800001234", "", true},
        TPageCase{"ServiceNumber", "阳光花园", "测试先生", "400 820 1234", nullptr, "阳光花园", "测试先生",
                  "4008201234", "", false},
        TPageCase{"ServiceNumberAfterSpace", "阳光花园", "测试先生", " 400 820 1234", nullptr, "阳光花园",
                  "测试先生", "4008201234", "", false},
        TPageCase{"FourHundredInside", "阳光花园", "测试先生", "13840001234", nullptr, "阳光花园", "测试先生",
                  "13840001234", "", true},
        TPageCase{"NoPhone", "阳光花园", "测试先生", nullptr, nullptr, "阳光花园", "测试先生", "", "", false},
        TPageCase{"OnlySpacesPhone", "阳光花园", "测试先生", "   ", nullptr, "阳光花园", "测试先生", "", "", false},
        TPageCase{"NoTitle", nullptr, "测试先生", "13800001234", nullptr, "", "测试先生", "13800001234", "", false},
        TPageCase{"TitleOnlyNbsp", "&Nbsp;", "测试先生", "13800001234", nullptr, "", "测试先生", "13800001234", "",
                  false},
        TPageCase{"NoContactStillDelivered", "阳光花园", nullptr, "13800001234", nullptr, "阳光花园", "",
                  "13800001234", "", true},
        TPageCase{"AddressWithoutDd", "阳光花园", "测试先生", "13800001234", "示例路3号", "阳光花园", "测试先生",
                  "13800001234", "", true},
        TPageCase{"AddressCutAtFirstLink", "阳光花园", "测试先生", "13800001234",
                  "<dd>\r\n示例路4号<a>地图</a><a>街景</a></dd>", "阳光花园", "测试先生", "13800001234", "示例路4号",
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// The six facts from the definition blocks.
struct TFactsCase {
  const char* name;
  const char* facts;
  const char* hx;
  const char* mj;
  const char* xq;
  const char* lx;
  const char* cx;
  const char* lc;
};

class AjkFactsTest : public ::testing::TestWithParam<TFactsCase> {};

TEST_P(AjkFactsTest, ReadsFacts) {
  const TFactsCase& c = GetParam();
  TRegExp re;
  const THourseInfo info =
      ReadAjkPage(re, U(kGUrl), GPage("阳光花园", "测试先生", "13800001234", "<dd>示例路1号</dd>", c.facts));
  EXPECT_EQ(info.hx, U(c.hx));
  EXPECT_EQ(info.mj, U(c.mj));
  EXPECT_EQ(info.xq, U(c.xq));
  EXPECT_EQ(info.lx, U(c.lx));
  EXPECT_EQ(info.cx, U(c.cx));
  EXPECT_EQ(info.lc, U(c.lc));
  // The head items do not depend on the facts.
  EXPECT_EQ(info.HName, U("阳光花园"));
  EXPECT_EQ(info.dz, U("示例路1号"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AjkFactsTest,
    ::testing::Values(
        TFactsCase{"AllSix",
                   "<dl><dt>房型</dt><dd>2室1厅1卫</dd></dl>\n<dl><dt>面积</dt><dd>89平米</dd></dl>\n"
                   "<dl><dt>所在小区</dt><dd><a href=\"/xq/1/\">示例花园</a></dd></dl>\n"
                   "<dl><dt>类型</dt><dd>普通住宅</dd></dl>\n<dl><dt>朝向</dt><dd>南北</dd></dl>\n"
                   "<dl><dt>楼层</dt><dd>5/18</dd></dl>",
                   "2室1厅1卫", "89平米", "示例花园", "普通住宅", "南北", "第5层 共18层"},
        TFactsCase{"LayoutBeatsArea", "<dl><dt>房型</dt><dd>2室</dd><dt>面积</dt><dd>89平米</dd></dl>", "2室", "", "",
                   "", "", ""},
        TFactsCase{"AreaBeatsType", "<dl><dt>类型</dt><dd>公寓</dd><dt>面积</dt><dd>50平米</dd></dl>", "", "公寓", "",
                   "", "", ""},
        TFactsCase{"EstateLinkTextTrimmed",
                   "<dl><dt>所在小区</dt><dd><a href=\"/xq/7/\" title=\"x\"> 测试家园 </a>（示例区）</dd></dl>", "", "",
                   "测试家园", "", "", ""},
        TFactsCase{"EstateLinkAfterLabel",
                   "<dl><dd><a href=\"/other/\">别处</a></dd><dt>所在小区</dt><dd><a href=\"/xq/8/\">样板小区</a></dd></dl>",
                   "", "", "样板小区", "", "", ""},
        TFactsCase{"ValuesUntrimmed", "<dl><dt>朝向</dt><dd> 南 </dd></dl>", "", "", "", "", " 南 ", ""},
        TFactsCase{"LaterBlockOverwrites", "<dl><dt>朝向</dt><dd>南</dd></dl><dl><dt>朝向</dt><dd>北</dd></dl>", "",
                   "", "", "", "北", ""},
        TFactsCase{"UnlabelledBlockIgnored", "<dl><dt>押金</dt><dd>押一付三</dd></dl>", "", "", "", "", "", ""},
        TFactsCase{"BlocksAcrossLinesWithAttributes",
                   "<DL class=\"item\">\r\n  <dt>楼层</dt>\r\n  <dd>3/7</dd>\r\n</DL>\n"
                   "<dl id=\"t\">\n<dt>类型</dt><dd>别墅</dd>\n</dl>",
                   "", "", "", "别墅", "", "第3层 共7层"},
        TFactsCase{"FloorWithoutTotal", "<dl><dt>楼层</dt><dd>12/</dd></dl>", "", "", "", "", "", "第12层"},
        TFactsCase{"FloorLeadingSlash", "<dl><dt>楼层</dt><dd>/6</dd></dl>", "", "", "", "", "", "/6"},
        TFactsCase{"EmptyBlockText", "   ", "", "", "", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AjkPage, PageWithoutFactsBlockKeepsHeadItems) {
  TRegExp re;
  // The facts' labels stand on the page, but not inside the facts block: they are not read.
  QString page = GPage("阳光花园", "测试先生", "138 0000 1234", "<dd>示例路1号<a>地图</a></dd>", nullptr);
  page += U("<dl><dt>房型</dt><dd>2室</dd></dl><div class=\"pro_detail\"></div>");
  const THourseInfo info = ReadAjkPage(re, U(kGUrl), page);
  EXPECT_EQ(info.HName, U("阳光花园"));
  EXPECT_EQ(info.UName, U("测试先生"));
  EXPECT_EQ(info.Tel, U("13800001234"));
  EXPECT_EQ(info.dz, U("示例路1号"));
  EXPECT_TRUE(info.hx.isEmpty());
  EXPECT_TRUE(info.lc.isEmpty());
  EXPECT_TRUE(AjkDeliverable(info));
}

TEST(AjkPage, FactsBlockWithoutEndMarkerRunsToPageEnd) {
  TRegExp re;
  const QString page = U("<h3 class=\"fl\">阳光花园</h3><div class=\"phraseobox cf\">"
                         "<dl><dt>朝向</dt><dd>东</dd></dl></body>");
  EXPECT_EQ(ReadAjkPage(re, U(kGUrl), page).cx, U("东"));
}

struct TVerdictCase {
  const char* name;
  const char* HName;
  const char* Tel;
  TListingVerdict verdict;
};

class AjkVerdictTest : public ::testing::TestWithParam<TVerdictCase> {};

TEST_P(AjkVerdictTest, KeepsTitleWithPersonalNumberAndTellsTheListingsPageFromAnother) {
  THourseInfo info;
  info.HName = U(GetParam().HName);
  info.Tel = U(GetParam().Tel);
  EXPECT_EQ(AjkVerdict(info), GetParam().verdict);
  EXPECT_EQ(AjkDeliverable(info), GetParam().verdict == TListingVerdict::Keep);
}

INSTANTIATE_TEST_SUITE_P(Cases, AjkVerdictTest,
                         ::testing::Values(TVerdictCase{"Both", "房", "13800000000", TListingVerdict::Keep},
                                           TVerdictCase{"NoTitle", "", "13800000000", TListingVerdict::NothingToKeep},
                                           TVerdictCase{"NoTel", "房", "", TListingVerdict::NothingToKeep},
                                           TVerdictCase{"ServiceLine", "房", "4008000000", TListingVerdict::NothingToKeep},
                                           TVerdictCase{"JustFourHundred", "房", "400", TListingVerdict::NothingToKeep},
                                           TVerdictCase{"FortyOnly", "房", "40", TListingVerdict::Keep},
                                           TVerdictCase{"Neither", "", "", TListingVerdict::NotTheListing}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

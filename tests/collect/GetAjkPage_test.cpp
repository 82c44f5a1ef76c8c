/*
 * Checks how the text of a house detail page becomes a record, using pages built in memory rather
 * than fetched. The first tables try single text rules alone: the address of an anchor, the title
 * clean-up and the floor text. The later suites pass a URL and a page to ReadHousePage, where the
 * URL's path decides which markers are looked for, then compare the record's fields and ask
 * HouseDeliverable whether the record may be handed on. The page builders write the same markers
 * that the reader searches for, so a change to the reader's markers has to be matched here.
 */
#include "collect/SiteRules.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "collect/BaseThread.h"
#include "collect/PageCases.h"
#include "collect/PageReading.h"
#include "collect/RateGate.h"
#include "common/RecordCopy.h"
#include "common/TestServer.h"

namespace {

// The shipped house rules' clean-ups of a field's text (every layout cleans the title alike).
QString HouseCleanup(const char* field, const QString& raw) {
  // A matcher made for each call, so no case can depend on what an earlier one left in it.
  TRegExp re;
  // The field name picks the steps, so the tests run the shipped rules and not a copy of them. A
  // changed rule shows up here without a page around it.
  return ApplyTextSteps(re, FieldCleanup(*BuiltInRules(TSiteKind::House), QString::fromLatin1(field)), raw);
}
// Binds the field so that RuleCases gets a plain text-to-text function. A square bracket cuts the
// title only from offset 5 on: in 阳光花园两[押一付三] it stands at 5 and 阳光花园两 is left, while in
// 阳光花园[整租]两室 it stands at 4 and the title stays whole. Only the first square bracket is looked at,
// but 【 cuts wherever it stands.
QString HouseTitleCleanup(const QString& raw) { return HouseCleanup("HName", raw); }
// Text splits at its first slash, provided something stands before it: 5/18 gives 第5层 共18层 and 5/
// gives 第5层, but /18 stays as it is. A second slash remains in the total, so 5/18/2 gives 共18/2层.
// The text 共0层, a total of zero without a floor, becomes empty.
QString HouseFloorText(const QString& raw) { return HouseCleanup("lc", raw); }

// ---- the detail address of an anchor (the house site's anchors)

INSTANTIATE_TEST_SUITE_P(
    ListingDetailUrlOfHouseAnchors, TextRuleTest,
    RuleCases(&ListingDetailUrl,
              {{"Absolute", "<a href=\"http://h/zu/rent/1.html\" class=\"t\">房</a>", "http://h/zu/rent/1.html"},
               {"FirstHrefWins", "<a href=\"http://h/a\" data-x href=\"http://h/b\">x</a>", "http://h/a"},
               {"HttpsBeginsWithHttp", "<a href=\"https://h/rent/1\">x</a>", "https://h/rent/1"},
               {"Relative", "<a href=\"/zu/rent/1.html\">x</a>", ""},
               {"SchemeInCapitals", "<a href=\"HTTP://h/rent/1\">x</a>", ""},
               {"SingleQuoted", "<a href='http://h/rent/1'>x</a>", ""},
               {"NoHref", "<a class=\"t\">x</a>", ""}}),
    CaseName());

// ---- title clean-up

INSTANTIATE_TEST_SUITE_P(HouseTitleCleanup, TextRuleTest,
                         RuleCases(&HouseTitleCleanup,
                                   {{"Plain", "阳光花园两室一厅", "阳光花园两室一厅"},
                                    {"BracketAtFiveCuts", "阳光花园两[押一付三]", "阳光花园两"},
                                    {"BracketLaterCuts", "阳光花园两室一厅 [押一付三]", "阳光花园两室一厅"},
                                    {"BracketAtFourStays", "阳光花园[整租]两室", "阳光花园[整租]两室"},
                                    {"BracketAtStartStays", "[整租]阳光花园", "[整租]阳光花园"},
                                    {"OnlyFirstBracketLooked", "[整租]阳光花园[押一付三]", "[整租]阳光花园[押一付三]"},
                                    {"LenticularCutsAnywhere", "阳【免中介】花园", "阳"},
                                    {"LenticularAfterShortBracket", "[租]阳光【免中介】", "[租]阳光"},
                                    {"NbspAnyCase", "阳光&nbsp;花园&NBSP;两室&NbSp;一厅", "阳光花园两室一厅"},
                                    {"TrimmedAfter", " \t阳光花园&nbsp;\r\n", "阳光花园"},
                                    {"NoBreakSpaceStays", "\u00a0阳光花园", "\u00a0阳光花园"},
                                    {"OnlyNbspBecomesEmpty", "&nbsp;", ""},
                                    {"Empty", "", ""}}),
                         CaseName());

// ---- floor formatting

INSTANTIATE_TEST_SUITE_P(HouseFloorText, TextRuleTest,
                         RuleCases(&HouseFloorText, {{"FloorOfTotal", "5/18", "第5层 共18层"},
                                                     {"FloorOnly", "5/", "第5层"},
                                                     {"ZeroTotalEmpty", "共0层", ""},
                                                     {"OtherTotalStays", "共6层", "共6层"},
                                                     {"NoSlashStays", "高层", "高层"},
                                                     {"LeadingSlashStays", "/18", "/18"},
                                                     {"SecondSlashKeptRight", "5/18/2", "第5层 共18/2层"},
                                                     {"Empty", "", ""}}),
                         CaseName());

// ---- reading whole pages

// A detail page in the gfangyuan layout, built from its parts; a null part is left out.
QString GPage(const char* title, const char* contact, const char* phone, const char* address, const char* facts) {
  // The head's title differs from the titles the tests pass in, so a reader that took it for the
  // listing's title would fail the comparisons. Each part below is filled into its own piece
  // before being appended, so a percent sign in one part is never taken as a placeholder for the
  // next.
  QString p = U("<html><head><title>示例</title></head><body>\n");
  if (title) p += U("<div class=\"tit\"><h3 class=\"fl\">%1</h3></div>\n").arg(U(title));
  // No title attribute here: that is what sets this contact heading apart from the one of the
  // fangyuan layout.
  if (contact) p += U("<h2 id=\"broker_true_name\" class=\"f16\">%1</h2>\n").arg(U(contact));
  if (phone) p += U("<div class=\"tel\"><i class=\"icon_tel\"></i>%1</div>\n").arg(U(phone));
  // The address goes in raw, so a case must bring its own dd element. AddressWithoutDd leaves it
  // out on purpose and expects an empty address.
  if (address) p += U("<dl class=\"addr\"><dt>地址</dt>%1</dl>\n").arg(U(address));
  // The pro_detail block closes the facts block for the reader, so both are written together or
  // not at all.
  if (facts) p += U("<div class=\"phraseobox cf\">\n%1\n</div>\n<div class=\"pro_detail\">详情</div>\n").arg(U(facts));
  return p + U("</body></html>");
}

// The path must keep gfangyuan in it, since GPage writes that layout's markers and another path
// would make the reader look for a different contact marker.
const char* const kGUrl = "http://h/zu/1/gfangyuan/10001/";

// Every marker of the three layouts on one page, each with its own value.
QString AllLayoutsPage() {
  // The letter at the front of a title or contact names the layout it belongs to. The gfangyuan
  // and fangyuan layouts share the title and telephone markers and differ only in the contact, so
  // there is no F title and no third number. The titles hold no brackets, which keeps the clean-up
  // from altering them.
  return U(
      "<h3>R标题一二三</h3>\n<h3 class=\"fl\">G标题一二三</h3>\n"
      "<span class=\"dark_grey f16 t_c\">R先生</span>\n"
      "<h2 id=\"broker_true_name\" class=\"f16\">G先生</h2>\n"
      "<h2 id=\"broker_true_name\" class=\"f16\" title=\"F先生\">F先生</h2>\n"
      "<div><i class=\"p_icon icon_tel\"></i>138 0000 0001</div>\n"
      "<div><i class=\"icon_tel\"></i>138 0000 0002</div>\n");
}

// One address and what must be read from AllLayoutsPage for it. The expected values are those
// after clean-up, so the telephone is written without the spaces it has on the page.
struct TLayoutCase {
  const char* name;
  const char* url;
  const char* title;
  const char* contact;
  const char* tel;
};

class AjkLayoutTest : public ::testing::TestWithParam<TLayoutCase> {};

// The page is the same for every case, so a difference between two results can come only from the
// address.
TEST_P(AjkLayoutTest, PathChoosesMarkers) {
  const TLayoutCase& c = GetParam();
  TRegExp re;
  const THourseInfo info = ReadHousePage(re, U(c.url), AllLayoutsPage());
  EXPECT_EQ(info.HName, U(c.title));
  EXPECT_EQ(info.UName, U(c.contact));
  EXPECT_EQ(info.Tel, U(c.tel));
}

// A rent path wins wherever it stands, before or after gfangyuan. A gfangyuan path also contains
// the word fangyuan, yet must still get its own contact, G先生. Any path with neither falls back to
// the fangyuan markers, as /other/ shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, AjkLayoutTest,
    ::testing::Values(
        TLayoutCase{"Rent", "http://h/zu/1/rent/10000.html", "R标题一二三", "R先生", "13800000001"},
        TLayoutCase{"Gfangyuan", "http://h/zu/1/gfangyuan/10001/", "G标题一二三", "G先生", "13800000002"},
        TLayoutCase{"Fangyuan", "http://h/zu/1/fangyuan/10002/", "G标题一二三", "F先生", "13800000002"},
        TLayoutCase{"RentBeforeGfangyuan", "http://h/gfangyuan/rent/1", "R标题一二三", "R先生", "13800000001"},
        TLayoutCase{"RentAfterGfangyuan", "http://h/rent/gfangyuan/1", "R标题一二三", "R先生", "13800000001"},
        TLayoutCase{"OtherPathIsFangyuan", "http://h/zu/1/other/1", "G标题一二三", "F先生", "13800000002"}),
    CaseName());

// Title, contact, telephone and address (the parts), and the record's HName, UName, Tel
// and dz.
using TAjkHeadCase = TPageCase<4, 4>;

// The order matters twice: the parts go to GPage as title, contact, telephone and address, and the
// field pointers must follow the order of the expected values in each case. The facts are passed
// as null, so these cases show the head items being read without a facts block.
const TPageReader<THourseInfo, 4, 4> kAjkHead{
    kGUrl,
    [](const std::array<const char*, 4>& p) { return GPage(p[0], p[1], p[2], p[3], nullptr); },
    ReadHousePage,
    {&THourseInfo::HName, &THourseInfo::UName, &THourseInfo::Tel, &THourseInfo::dz},
    HouseDeliverable,
    {}};

class AjkPageTest : public ::testing::TestWithParam<TAjkHeadCase> {};

TEST_P(AjkPageTest, ReadsHeadItems) { ExpectPageReads(kAjkHead, GetParam()); }

// Taken together the cases fix what makes a record deliverable: a title and a telephone that are
// not empty after clean-up, and a telephone that does not begin with 400. Contact and address may
// be missing. Spaces go before the prefix counts, so " 400 820 1234" becomes 4008201234 and is
// refused, while 13840001234 has 400 only inside and passes. Tabs, hyphens and carriage returns
// stay in the number.
INSTANTIATE_TEST_SUITE_P(
    Cases, AjkPageTest,
    ::testing::Values(
        TAjkHeadCase{
            "Complete",
            {"阳光花园两室[押一付三]", "测试先生", "13800001234", "<dd> 示例路1号 <a href=\"#map\">地图</a></dd>"},
            {"阳光花园两室", "测试先生", "13800001234", "示例路1号"},
            true},
        TAjkHeadCase{"PhoneSpacesRemoved",
                     {"阳光花园", "测试女士", " 138 0000 1234 ", "<dd>示例路2号</dd>"},
                     {"阳光花园", "测试女士", "13800001234", "示例路2号"},
                     true},
        TAjkHeadCase{"OnlySpacesRemoved",
                     {"阳光花园", "测试女士", "\t138-0000\r1234", nullptr},
                     {"阳光花园", "测试女士", "\t138-0000\r1234", ""},
                     true},
        TAjkHeadCase{"ContactUntrimmed",
                     {"阳光花园", " 测试先生 ", "13800001234", nullptr},
                     {"阳光花园", " 测试先生 ", "13800001234", ""},
                     true},
        TAjkHeadCase{"ServiceNumber",
                     {"阳光花园", "测试先生", "400 820 1234", nullptr},
                     {"阳光花园", "测试先生", "4008201234", ""},
                     false},
        TAjkHeadCase{"ServiceNumberAfterSpace",
                     {"阳光花园", "测试先生", " 400 820 1234", nullptr},
                     {"阳光花园", "测试先生", "4008201234", ""},
                     false},
        TAjkHeadCase{"FourHundredInside",
                     {"阳光花园", "测试先生", "13840001234", nullptr},
                     {"阳光花园", "测试先生", "13840001234", ""},
                     true},
        TAjkHeadCase{"NoPhone", {"阳光花园", "测试先生", nullptr, nullptr}, {"阳光花园", "测试先生", "", ""}, false},
        TAjkHeadCase{
            "OnlySpacesPhone", {"阳光花园", "测试先生", "   ", nullptr}, {"阳光花园", "测试先生", "", ""}, false},
        TAjkHeadCase{
            "NoTitle", {nullptr, "测试先生", "13800001234", nullptr}, {"", "测试先生", "13800001234", ""}, false},
        TAjkHeadCase{"TitleOnlyNbsp",
                     {"&Nbsp;", "测试先生", "13800001234", nullptr},
                     {"", "测试先生", "13800001234", ""},
                     false},
        TAjkHeadCase{"NoContactStillDelivered",
                     {"阳光花园", nullptr, "13800001234", nullptr},
                     {"阳光花园", "", "13800001234", ""},
                     true},
        TAjkHeadCase{"AddressWithoutDd",
                     {"阳光花园", "测试先生", "13800001234", "示例路3号"},
                     {"阳光花园", "测试先生", "13800001234", ""},
                     true},
        TAjkHeadCase{"AddressCutAtFirstLink",
                     {"阳光花园", "测试先生", "13800001234", "<dd>\r\n示例路4号<a>地图</a><a>街景</a></dd>"},
                     {"阳光花园", "测试先生", "13800001234", "示例路4号"},
                     true}),
    CaseName());

// The definition blocks (the part) and the six facts read from them: hx, mj, xq, lx, cx, lc.
using TAjkFactsCase = TPageCase<1, 6>;

// The head is fixed and deliverable, and only the facts vary. Each case therefore expects true at
// its end, even when no fact is found. The six pointers must keep the order of the expected
// values.
const TPageReader<THourseInfo, 1, 6> kAjkFacts{
    kGUrl,
    [](const std::array<const char*, 1>& p) {
      return GPage("阳光花园", "测试先生", "13800001234", "<dd>示例路1号</dd>", p[0]);
    },
    ReadHousePage,
    {&THourseInfo::hx, &THourseInfo::mj, &THourseInfo::xq, &THourseInfo::lx, &THourseInfo::cx, &THourseInfo::lc},
    HouseDeliverable,
    [](const THourseInfo& info) {
      // The head items do not depend on the facts.
      EXPECT_EQ(info.HName, U("阳光花园"));
      // The address stands in a dl element just as the facts do, so this also shows that the
      // facts' blocks are not mistaken for it.
      EXPECT_EQ(info.dz, U("示例路1号"));
    }};

class AjkFactsTest : public ::testing::TestWithParam<TAjkFactsCase> {};

TEST_P(AjkFactsTest, ReadsFacts) { ExpectPageReads(kAjkFacts, GetParam()); }

// A dl block yields one fact at most. Its labels are tried in a fixed order, layout before area
// before type, and the value is the block's first dd, whichever label that dd belongs to. So 类型 公寓
// 面积 50平米 in one block puts 公寓 into mj and leaves lx empty. The estate differs: its value is the
// trimmed text of the first link after the label, while the plain values keep their spaces. When
// two blocks carry the same label, the later one wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, AjkFactsTest,
    ::testing::Values(
        TAjkFactsCase{"AllSix",
                      {"<dl><dt>房型</dt><dd>2室1厅1卫</dd></dl>\n<dl><dt>面积</dt><dd>89平米</dd></dl>\n"
                       "<dl><dt>所在小区</dt><dd><a href=\"/xq/1/\">示例花园</a></dd></dl>\n"
                       "<dl><dt>类型</dt><dd>普通住宅</dd></dl>\n<dl><dt>朝向</dt><dd>南北</dd></dl>\n"
                       "<dl><dt>楼层</dt><dd>5/18</dd></dl>"},
                      {"2室1厅1卫", "89平米", "示例花园", "普通住宅", "南北", "第5层 共18层"},
                      true},
        TAjkFactsCase{"LayoutBeatsArea",
                      {"<dl><dt>房型</dt><dd>2室</dd><dt>面积</dt><dd>89平米</dd></dl>"},
                      {"2室", "", "", "", "", ""},
                      true},
        TAjkFactsCase{"AreaBeatsType",
                      {"<dl><dt>类型</dt><dd>公寓</dd><dt>面积</dt><dd>50平米</dd></dl>"},
                      {"", "公寓", "", "", "", ""},
                      true},
        TAjkFactsCase{"EstateLinkTextTrimmed",
                      {"<dl><dt>所在小区</dt><dd><a href=\"/xq/7/\" title=\"x\"> 测试家园 </a>（示例区）</dd></dl>"},
                      {"", "", "测试家园", "", "", ""},
                      true},
        TAjkFactsCase{
            "EstateLinkAfterLabel",
            {"<dl><dd><a href=\"/other/\">别处</a></dd><dt>所在小区</dt><dd><a href=\"/xq/8/\">样板小区</a></dd></dl>"},
            {"", "", "样板小区", "", "", ""},
            true},
        TAjkFactsCase{"ValuesUntrimmed", {"<dl><dt>朝向</dt><dd> 南 </dd></dl>"}, {"", "", "", "", " 南 ", ""}, true},
        TAjkFactsCase{"LaterBlockOverwrites",
                      {"<dl><dt>朝向</dt><dd>南</dd></dl><dl><dt>朝向</dt><dd>北</dd></dl>"},
                      {"", "", "", "", "北", ""},
                      true},
        TAjkFactsCase{
            "UnlabelledBlockIgnored", {"<dl><dt>押金</dt><dd>押一付三</dd></dl>"}, {"", "", "", "", "", ""}, true},
        TAjkFactsCase{"BlocksAcrossLinesWithAttributes",
                      {"<DL class=\"item\">\r\n  <dt>楼层</dt>\r\n  <dd>3/7</dd>\r\n</DL>\n"
                       "<dl id=\"t\">\n<dt>类型</dt><dd>别墅</dd>\n</dl>"},
                      {"", "", "", "别墅", "", "第3层 共7层"},
                      true},
        TAjkFactsCase{
            "FloorWithoutTotal", {"<dl><dt>楼层</dt><dd>12/</dd></dl>"}, {"", "", "", "", "", "第12层"}, true},
        TAjkFactsCase{"FloorLeadingSlash", {"<dl><dt>楼层</dt><dd>/6</dd></dl>"}, {"", "", "", "", "", "/6"}, true},
        TAjkFactsCase{"EmptyBlockText", {"   "}, {"", "", "", "", "", ""}, true}),
    CaseName());

TEST(AjkPage, PageWithoutFactsBlockKeepsHeadItems) {
  TRegExp re;
  // The facts' labels stand on the page, but not inside the facts block: they are not read.
  QString page = GPage("阳光花园", "测试先生", "138 0000 1234", "<dd>示例路1号<a>地图</a></dd>", nullptr);
  // Added after the closing html tag, with the end marker but no opening phraseobox. The reader
  // must need the opening marker, not just a label followed by the end marker.
  page += U("<dl><dt>房型</dt><dd>2室</dd></dl><div class=\"pro_detail\"></div>");
  const THourseInfo info = ReadHousePage(re, U(kGUrl), page);
  EXPECT_EQ(info.HName, U("阳光花园"));
  EXPECT_EQ(info.UName, U("测试先生"));
  EXPECT_EQ(info.Tel, U("13800001234"));
  EXPECT_EQ(info.dz, U("示例路1号"));
  EXPECT_TRUE(info.hx.isEmpty());
  EXPECT_TRUE(info.lc.isEmpty());
  // Missing facts do not hold a record back; the title and the telephone are enough.
  EXPECT_TRUE(HouseDeliverable(info));
}

// A page cut short, or one lacking the pro_detail block, must still give its facts. The markup has
// only a title and the facts, so cx is the one field worth comparing.
TEST(AjkPage, FactsBlockWithoutEndMarkerRunsToPageEnd) {
  TRegExp re;
  const QString page =
      U("<h3 class=\"fl\">阳光花园</h3><div class=\"phraseobox cf\">"
        "<dl><dt>朝向</dt><dd>东</dd></dl></body>");
  EXPECT_EQ(ReadHousePage(re, U(kGUrl), page).cx, U("东"));
}

}  // namespace

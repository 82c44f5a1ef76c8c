/*
 * Checks how the text of a used-car detail page becomes a TCarInfo, from single clean-up steps up
 * to whole pages. Table rows feed the small functions directly. For whole pages, CarPage assembles
 * HTML from a row's parts, and ExpectPageReads takes a reader description (address, page builder,
 * read function, record fields, deliverable test) together with the row. The order of the markers
 * matters: the telephone is expected after the contact, and the facts after both, so the page
 * builder can also place the fact list too early. Two separate tests pin that order down with
 * pages the tables do not cover.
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

// The shipped used-car rules' clean-up of the listing title.
QString CarTitleCleanup(const QString& raw) {
  TRegExp re;
  // The steps come from the built-in car rules and are not repeated here, so a change to the
  // CarName clean-up in those rules shows up in the title cases below.
  return ApplyTextSteps(re, FieldCleanup(*BuiltInRules(TSiteKind::Car), QStringLiteral("CarName")), raw);
}
// The rules' step that removes every match of a pattern (the telephone's tags).
QString RemoveMatches(TRegExp& re, const QString& text, const QString& pattern) {
  TTextStep step;
  step.op = TTextOp::RemovePattern;
  step.a = pattern;
  // The pattern is wrapped in a list of one step, so the removal runs through the same
  // ApplyTextSteps as the full clean-ups do.
  return ApplyTextSteps(re, {step}, text);
}

// ---- small helpers of the reader

// The used-car site's anchors (the rows both sites' anchors share stand in the house
// site's table).
INSTANTIATE_TEST_SUITE_P(ListingDetailUrlOfCarAnchors, TextRuleTest,
                         RuleCases(&ListingDetailUrl,
                                   {{"Absolute", "<a href=\"http://bj.h/ershouche/1x.shtml\" class=\"t\">车</a>",
                                     "http://bj.h/ershouche/1x.shtml"},
                                    {"AdRedirector", "<a target=\"_blank\" href=\"http://clk.h/clk?id=1\">车</a>",
                                     "http://clk.h/clk?id=1"},
                                    {"Relative", "<a href=\"/ershouche/1x.shtml\">x</a>", ""},
                                    {"SchemeInCapitals", "<a href=\"HTTP://h/1x.shtml\">x</a>", ""}}),
                         CaseName());

// The rows fix how the steps combine. The title is cut at whichever bracket comes first, of either
// kind: "本田【个人】雅阁[急]" keeps only "本田". A title that begins with a bracket therefore ends up empty.
// &nbsp; is dropped in any mix of case without leaving a space, while a real space inside the
// title survives and only the ends are trimmed.
INSTANTIATE_TEST_SUITE_P(CarTitleCleanup, TextRuleTest,
                         RuleCases(&CarTitleCleanup,
                                   {{"Plain", "大众朗逸 2012款 1.6L", "大众朗逸 2012款 1.6L"},
                                    {"BracketCutsWhereverItStands", "大众朗逸 2012款[急售]", "大众朗逸 2012款"},
                                    {"BracketNearStartCutsToo", "大众[个人]朗逸", "大众"},
                                    {"BracketAtStartEmpties", "[急售]大众朗逸", ""},
                                    {"LenticularCuts", "本田雅阁 【个人一手车】", "本田雅阁"},
                                    {"LenticularBeforeBracket", "本田【个人】雅阁[急]", "本田"},
                                    {"NbspAnyCase", "丰田&nbsp;卡罗拉&NBSP;2010款&NbSp;", "丰田卡罗拉2010款"},
                                    {"TrimmedAfter", " \t丰田 卡罗拉&nbsp;\r\n", "丰田 卡罗拉"},
                                    {"NbspRemovedAfterCut", "&nbsp;丰田[急]&nbsp;", "丰田"},
                                    {"Empty", "", ""}}),
                         CaseName());

TEST(RemovePatternStep, RemovesEveryMatchIgnoringCase) {
  // One TRegExp serves all four calls, with two different patterns, so nothing a call leaves in it
  // may influence the next one.
  TRegExp re;
  // The lazy quantifier ends each match at the nearest ">", so the digits between two tags
  // survive. The [\r\n] alternative lets a tag run over a line break even where the dot does not
  // match one.
  const QString tags = QStringLiteral("<(?:.|[\\r\\n])*?>");
  // QString compares null and empty as equal, so this accepts either as the result for a null
  // text.
  EXPECT_EQ(RemoveMatches(re, QString(), tags), QString());
  EXPECT_EQ(RemoveMatches(re, U("138<em>0000</em><B\r\nclass=\"x\">1234</b>"), tags), U("13800001234"));
  EXPECT_EQ(RemoveMatches(re, U("no tags"), tags), U("no tags"));
  EXPECT_EQ(RemoveMatches(re, U("aXbxc"), QStringLiteral("x")), U("abc"));
}

// ---- reading whole pages

// A detail page built from its parts; a null part is left out. The fact list stands
// after the telephone, or before the contact when factsFirst.
QString CarPage(const char* title, const char* price, const char* contact, const char* phone, const char* facts,
                bool factsFirst = false) {
  QString p = U("<html><head><title>二手车</title></head><body>\n");
  // Null facts give a null string, and appending that adds nothing, so the block can be added
  // below without another check.
  const QString block = facts ? U("<ul class=\"car_info_param\">\n%1\n</ul>\n").arg(U(facts)) : QString();
  if (title) p += U("<div class=\"col_title\"><h1 class=\"h1\">%1</h1></div>\n").arg(U(title));
  if (price) p += U("<p>售价：<span class=\"font_jiage\">%1</span>万元</p>\n").arg(U(price));
  if (factsFirst) p += block;
  p += U("<ul class=\"suUl\">\n");
  if (contact)
    p += U("<li><span class=\"left_title\">联系</span><a href=\"#\" style=\"color:#f60;\">%1</a></li>\n")
             .arg(U(contact));
  // The note nested after the number holds no digits, so it cannot add any to the telephone a case
  // expects.
  if (phone)
    p += U("<li><span class=\"left_title\">电话</span><span class=\"phone\">%1<span "
           "class=\"note\">（说明来自本站）</span>"
           "</span></li>\n")
             .arg(U(phone));
  p += U("</ul>\n");
  if (!factsFirst) p += block;
  return p + U("</body></html>");
}

const char* const kUrl = "http://bj.h/ershouche/1x.shtml";

// Title, price, contact and telephone (the parts), and the record's CarName, price, UName
// and Tel.
using TCarHeadCase = TPageCase<4, 4>;

// The member pointers stand in the same order as the expected values of a TCarHeadCase, so the two
// must be changed together. The page is built without a fact list, and the empty last entry means
// there is no extra check on the record.
const TPageReader<TCarInfo, 4, 4> kCarHead{
    kUrl,           [](const std::array<const char*, 4>& p) { return CarPage(p[0], p[1], p[2], p[3], nullptr); },
    ReadCarPage,    {&TCarInfo::CarName, &TCarInfo::price, &TCarInfo::UName, &TCarInfo::Tel},
    CarDeliverable, {}};

class Car58PageTest : public ::testing::TestWithParam<TCarHeadCase> {};

TEST_P(Car58PageTest, ReadsHeadItems) { ExpectPageReads(kCarHead, GetParam()); }

// The last value of a row says whether the record may be delivered. It is false where the title or
// the telephone comes out empty, and for a number that starts with 400; "138-4000-1234" has 400
// only inside and passes. A missing price or contact does not hinder delivery. Unlike &nbsp; in
// titles, &yen; is removed only in lower case: " 6.8&yen; 万&yen;" becomes "6.8 万", but "&YEN;6.8"
// stays whole. The contact keeps even its outer spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, Car58PageTest,
    ::testing::Values(
        TCarHeadCase{"Complete",
                     {"大众朗逸[急售]", "&yen;6.80", "王先生", "13800001234"},
                     {"大众朗逸", "6.80", "王先生", "13800001234"},
                     true},
        TCarHeadCase{"YenAnywhereRemovedThenTrimmed",
                     {"大众朗逸", " 6.8&yen; 万&yen;", "王先生", "13800001234"},
                     {"大众朗逸", "6.8 万", "王先生", "13800001234"},
                     true},
        TCarHeadCase{"YenInCapitalsStays",
                     {"大众朗逸", "&YEN;6.8", "王先生", "13800001234"},
                     {"大众朗逸", "&YEN;6.8", "王先生", "13800001234"},
                     true},
        TCarHeadCase{"NoPriceStillDelivered",
                     {"大众朗逸", nullptr, "王先生", "13800001234"},
                     {"大众朗逸", "", "王先生", "13800001234"},
                     true},
        TCarHeadCase{"ContactTakenExactly",
                     {"大众朗逸", "6.8", " 王 先生 ", "13800001234"},
                     {"大众朗逸", "6.8", " 王 先生 ", "13800001234"},
                     true},
        TCarHeadCase{"NoContactStillDelivered",
                     {"大众朗逸", "6.8", nullptr, "13800001234"},
                     {"大众朗逸", "6.8", "", "13800001234"},
                     true},
        TCarHeadCase{"DashesAndTagsLeaveDigits",
                     {"大众朗逸", "6.8", "王先生", " 138-<em>0000</em>-<b\r\n>1234</b> "},
                     {"大众朗逸", "6.8", "王先生", "13800001234"},
                     true},
        TCarHeadCase{"OnlyAsciiDigitsKept",
                     {"大众朗逸", "6.8", "王先生", "电话:138 0000 1234(王)"},
                     {"大众朗逸", "6.8", "王先生", "13800001234"},
                     true},
        TCarHeadCase{"FullWidthDigitsGiveNothing",
                     {"大众朗逸", "6.8", "王先生", "１３８００００１２３４"},
                     {"大众朗逸", "6.8", "王先生", ""},
                     false},
        TCarHeadCase{"ServiceLine",
                     {"大众朗逸", "6.8", "王先生", "400-800-1234"},
                     {"大众朗逸", "6.8", "王先生", "4008001234"},
                     false},
        TCarHeadCase{"FourHundredInside",
                     {"大众朗逸", "6.8", "王先生", "138-4000-1234"},
                     {"大众朗逸", "6.8", "王先生", "13840001234"},
                     true},
        TCarHeadCase{"NoPhoneMarker", {"大众朗逸", "6.8", "王先生", nullptr}, {"大众朗逸", "6.8", "王先生", ""}, false},
        TCarHeadCase{"TitleBeginsWithBracket",
                     {"[急售]大众朗逸", "6.8", "王先生", "13800001234"},
                     {"", "6.8", "王先生", "13800001234"},
                     false},
        TCarHeadCase{"TitleLenticularAfterText",
                     {"大众朗逸 【个人】", "6.8", "王先生", "13800001234"},
                     {"大众朗逸", "6.8", "王先生", "13800001234"},
                     true},
        TCarHeadCase{"TitleNbspInCapitals",
                     {"大众&NBSP;朗逸", "6.8", "王先生", "13800001234"},
                     {"大众朗逸", "6.8", "王先生", "13800001234"},
                     true},
        TCarHeadCase{
            "NoTitle", {nullptr, "6.8", "王先生", "13800001234"}, {"", "6.8", "王先生", "13800001234"}, false}),
    CaseName());

TEST(Car58Page, TelephoneIsSoughtOnlyAfterTheContact) {
  TRegExp re;
  // The telephone marker stands before the contact marker: once the page is narrowed to
  // what follows the contact, there is no telephone any more.
  const QString page =
      U("<h1 class=\"h1\">大众朗逸</h1>"
        "<span class=\"left_title\">电话</span><span class=\"phone\">13800001234<span></span>"
        "<span class=\"left_title\">联系</span><a style=\"x;\">王先生</a>");
  const TCarInfo info = ReadCarPage(re, U(kUrl), page);
  EXPECT_EQ(info.UName, U("王先生"));
  EXPECT_TRUE(info.Tel.isEmpty());
  // The title is there and a missing price does not matter, so the empty telephone is what stops
  // the delivery.
  EXPECT_FALSE(CarDeliverable(info));
}

QString FactLine(const char* label, const char* value) {
  // The two-argument arg() fills both places in one pass, so a percent sign in the label is not
  // taken for a place to fill.
  return U("<li><span class=\"lbl\">%1</span><span class=\"val\">%2</span></li>").arg(U(label), U(value));
}

// The fact list (the part) and the facts read from it: StartDate, licheng, pailang,
// checkdate, safedate.
using TCarFactsCase = TPageCase<1, 5>;

// Title, price, contact and telephone are fixed to good values and only the fact list varies.
// Every row therefore expects a deliverable record, whatever facts are missing or cleared.
const TPageReader<TCarInfo, 1, 5> kCarFacts{
    kUrl,
    [](const std::array<const char*, 1>& p) { return CarPage("大众朗逸", "6.8", "王先生", "13800001234", p[0]); },
    ReadCarPage,
    {&TCarInfo::StartDate, &TCarInfo::licheng, &TCarInfo::pailang, &TCarInfo::checkdate, &TCarInfo::safedate},
    CarDeliverable,
    [](const TCarInfo& info) {
      // The head items do not depend on the facts.
      EXPECT_EQ(info.Tel, U("13800001234"));
    }};

class Car58FactsTest : public ::testing::TestWithParam<TCarFactsCase> {};

TEST_P(Car58FactsTest, ReadsFacts) { ExpectPageReads(kCarFacts, GetParam()); }

// The cases store bare c_str() pointers into these strings, so the strings must be named constants
// that outlive the tests; temporaries would leave the pointers dangling.
const std::string kAllFive =
    (FactLine("上牌时间", "2012年5月") + FactLine("行驶里程", "8.5万公里") + FactLine("车辆排量", "1.6L") +
     FactLine("年检到期", "2015年5月") + FactLine("交强险", "2015年6月"))
        .toStdString();
// This and the next string stand on either side of the length limit for the displacement: "1.598"
// has five characters and is kept, while "1.6T涡轮" has six and is cleared entirely, not shortened.
const std::string kFiveChars = FactLine("车辆排量", "1.598").toStdString();
const std::string kSixChars = FactLine("车辆排量", "1.6T涡轮").toStdString();
// Both lines carry the same label, so the later value must replace the earlier one.
const std::string kLastWins = (FactLine("行驶里程", "1万公里") + FactLine("行驶里程", "2万公里")).toStdString();
const std::string kUnlabelled = (FactLine("变速箱", "手动") + "<li>  </li>").toStdString();

// In "FirstLabelInTheTableDecides" one line holds two labels. The mileage label comes first in the
// text, yet the value goes to StartDate and licheng stays empty, so the order of the label table
// decides, not the position in the line. The next row puts a span before the label, which must not
// be taken for the value.
INSTANTIATE_TEST_SUITE_P(
    Cases, Car58FactsTest,
    ::testing::Values(
        TCarFactsCase{
            "AllFive", {kAllFive.c_str()}, {"2012年5月", "8.5万公里", "1.6L", "2015年5月", "2015年6月"}, true},
        TCarFactsCase{"DisplacementOfFiveStays", {kFiveChars.c_str()}, {"", "", "1.598", "", ""}, true},
        TCarFactsCase{"LongerDisplacementCleared", {kSixChars.c_str()}, {"", "", "", "", ""}, true},
        TCarFactsCase{"LastLineWins", {kLastWins.c_str()}, {"", "2万公里", "", "", ""}, true},
        TCarFactsCase{"UnlabelledAndBlankLinesIgnored", {kUnlabelled.c_str()}, {"", "", "", "", ""}, true},
        TCarFactsCase{"FirstLabelInTheTableDecides",
                      {"<li>行驶里程 上牌时间<span class=\"v\">2012年</span></li>"},
                      {"2012年", "", "", "", ""},
                      true},
        TCarFactsCase{"ValueTrimmedAndTakenAfterTheLabel",
                      {"<li><span class=\"a\">x</span>交强险<span class=\"v\"> 2015年6月 </span></li>"},
                      {"", "", "", "", "2015年6月"},
                      true},
        TCarFactsCase{"LinesAcrossBreaksAnyCase",
                      {"<LI>\r\n<span>年检到期</span><span class=\"v\">2016年1月</span>\r\n</LI>"},
                      {"", "", "", "2016年1月", ""},
                      true}),
    CaseName());

// With the fact list ahead of the contact, narrowing the page to what follows the markers leaves
// the list behind. The second page has neither contact nor telephone, so nothing is cut off and
// the same list is found.
TEST(Car58Page, FactsBeforeTheMarkersAreNotRead) {
  TRegExp re;
  const QString facts = FactLine("上牌时间", "2012年5月");
  const std::string f = facts.toStdString();
  const TCarInfo before =
      ReadCarPage(re, U(kUrl), CarPage("大众朗逸", "6.8", "王先生", "13800001234", f.c_str(), true));
  EXPECT_TRUE(before.StartDate.isEmpty());
  EXPECT_EQ(before.Tel, U("13800001234"));
  // The lost facts do not block the delivery, which here rests on the title and the telephone.
  EXPECT_TRUE(CarDeliverable(before));
  // Without either marker the whole page is searched.
  const TCarInfo bare = ReadCarPage(re, U(kUrl), CarPage("大众朗逸", nullptr, nullptr, nullptr, f.c_str(), true));
  EXPECT_EQ(bare.StartDate, U("2012年5月"));
}

}  // namespace

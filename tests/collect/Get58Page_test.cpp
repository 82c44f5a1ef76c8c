#include "collect/Get58Page.h"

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

// ---- small helpers of the reader

struct TTextCase {
  const char* name;
  const char* raw;
  const char* expected;
};

class ListingDetailUrlOfCarAnchorsTest : public ::testing::TestWithParam<TTextCase> {};

TEST_P(ListingDetailUrlOfCarAnchorsTest, TakesFirstHrefBeginningWithHttp) {
  EXPECT_EQ(ListingDetailUrl(U(GetParam().raw)), U(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListingDetailUrlOfCarAnchorsTest,
    ::testing::Values(
        TTextCase{"Absolute", "<a href=\"http://bj.h/ershouche/1x.shtml\" class=\"t\">车</a>",
                  "http://bj.h/ershouche/1x.shtml"},
        TTextCase{"AdRedirector", "<a target=\"_blank\" href=\"http://clk.h/clk?id=1\">车</a>", "http://clk.h/clk?id=1"},
        TTextCase{"FirstHrefWins", "<a href=\"http://h/a\" data-x href=\"http://h/b\">x</a>", "http://h/a"},
        TTextCase{"Relative", "<a href=\"/ershouche/1x.shtml\">x</a>", ""},
        TTextCase{"SchemeInCapitals", "<a href=\"HTTP://h/1x.shtml\">x</a>", ""},
        TTextCase{"NoHref", "<a class=\"t\">x</a>", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class Car58CleanTitleTest : public ::testing::TestWithParam<TTextCase> {};

TEST_P(Car58CleanTitleTest, CleansTitle) { EXPECT_EQ(Car58CleanTitle(U(GetParam().raw)), U(GetParam().expected)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Car58CleanTitleTest,
    ::testing::Values(TTextCase{"Plain", "大众朗逸 2012款 1.6L", "大众朗逸 2012款 1.6L"},
                      TTextCase{"BracketCutsWhereverItStands", "大众朗逸 2012款[急售]", "大众朗逸 2012款"},
                      TTextCase{"BracketNearStartCutsToo", "大众[个人]朗逸", "大众"},
                      TTextCase{"BracketAtStartEmpties", "[急售]大众朗逸", ""},
                      TTextCase{"LenticularCuts", "本田雅阁 【个人一手车】", "本田雅阁"},
                      TTextCase{"LenticularBeforeBracket", "本田【个人】雅阁[急]", "本田"},
                      TTextCase{"NbspAnyCase", "丰田&nbsp;卡罗拉&NBSP;2010款&NbSp;", "丰田卡罗拉2010款"},
                      TTextCase{"TrimmedAfter", " \t丰田 卡罗拉&nbsp;\r\n", "丰田 卡罗拉"},
                      TTextCase{"NbspRemovedAfterCut", "&nbsp;丰田[急]&nbsp;", "丰田"},
                      TTextCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TagStrip, RemovesEveryMatchIgnoringCase) {
  TRegExp re;
  const QString tags = QStringLiteral("<(?:.|[\\r\\n])*?>");
  EXPECT_EQ(TagStrip(re, QString(), tags), QString());
  EXPECT_EQ(TagStrip(re, U("138<em>0000</em><B\r\nclass=\"x\">1234</b>"), tags), U("13800001234"));
  EXPECT_EQ(TagStrip(re, U("no tags"), tags), U("no tags"));
  EXPECT_EQ(TagStrip(re, U("aXbxc"), QStringLiteral("x")), U("abc"));
}

// ---- reading whole pages

// A detail page built from its parts; a null part is left out. The fact list stands
// after the telephone, or before the contact when factsFirst.
QString CarPage(const char* title, const char* price, const char* contact, const char* phone, const char* facts,
                bool factsFirst = false) {
  QString p = U("<html><head><title>二手车</title></head><body>\n");
  const QString block = facts ? U("<ul class=\"car_info_param\">\n%1\n</ul>\n").arg(U(facts)) : QString();
  if (title) p += U("<div class=\"col_title\"><h1 class=\"h1\">%1</h1></div>\n").arg(U(title));
  if (price) p += U("<p>售价：<span class=\"font_jiage\">%1</span>万元</p>\n").arg(U(price));
  if (factsFirst) p += block;
  p += U("<ul class=\"suUl\">\n");
  if (contact)
    p += U("<li><span class=\"left_title\">联系</span><a href=\"#\" style=\"color:#f60;\">%1</a></li>\n").arg(U(contact));
  if (phone)
    p += U("<li><span class=\"left_title\">电话</span><span class=\"phone\">%1<span class=\"note\">（说明来自本站）</span>"
           "</span></li>\n")
             .arg(U(phone));
  p += U("</ul>\n");
  if (!factsFirst) p += block;
  return p + U("</body></html>");
}

const char* const kUrl = "http://bj.h/ershouche/1x.shtml";

// Title, price, contact and telephone, and whether the record goes to the window.
struct TPageCase {
  const char* name;
  const char* title;
  const char* price;
  const char* contact;
  const char* phone;
  const char* CarName;
  const char* priceOut;
  const char* UName;
  const char* Tel;
  bool deliverable;
};

class Car58PageTest : public ::testing::TestWithParam<TPageCase> {};

TEST_P(Car58PageTest, ReadsHeadItems) {
  const TPageCase& c = GetParam();
  TRegExp re;
  const TCarInfo info = Read58Page(re, U(kUrl), CarPage(c.title, c.price, c.contact, c.phone, nullptr));
  EXPECT_EQ(info.ID, 0);
  EXPECT_EQ(info.CarName, U(c.CarName));
  EXPECT_EQ(info.price, U(c.priceOut));
  EXPECT_EQ(info.UName, U(c.UName));
  EXPECT_EQ(info.Tel, U(c.Tel));
  EXPECT_EQ(Car58Deliverable(info), c.deliverable);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Car58PageTest,
    ::testing::Values(
        TPageCase{"Complete", "大众朗逸[急售]", "&yen;6.80", "王先生", "13800001234", "大众朗逸", "6.80", "王先生",
                  "13800001234", true},
        TPageCase{"YenAnywhereRemovedThenTrimmed", "大众朗逸", " 6.8&yen; 万&yen;", "王先生", "13800001234", "大众朗逸",
                  "6.8 万", "王先生", "13800001234", true},
        TPageCase{"YenInCapitalsStays", "大众朗逸", "&YEN;6.8", "王先生", "13800001234", "大众朗逸", "&YEN;6.8",
                  "王先生", "13800001234", true},
        TPageCase{"NoPriceStillDelivered", "大众朗逸", nullptr, "王先生", "13800001234", "大众朗逸", "", "王先生",
                  "13800001234", true},
        TPageCase{"ContactTakenExactly", "大众朗逸", "6.8", " 王 先生 ", "13800001234", "大众朗逸", "6.8", " 王 先生 ",
                  "13800001234", true},
        TPageCase{"NoContactStillDelivered", "大众朗逸", "6.8", nullptr, "13800001234", "大众朗逸", "6.8", "",
                  "13800001234", true},
        TPageCase{"DashesAndTagsLeaveDigits", "大众朗逸", "6.8", "王先生", " 138-<em>0000</em>-<b\r\n>1234</b> ",
                  "大众朗逸", "6.8", "王先生", "13800001234", true},
        TPageCase{"OnlyAsciiDigitsKept", "大众朗逸", "6.8", "王先生", "电话:138 0000 1234(王)", "大众朗逸", "6.8",
                  "王先生", "13800001234", true},
        TPageCase{"FullWidthDigitsGiveNothing", "大众朗逸", "6.8", "王先生", "１３８００００１２３４", "大众朗逸", "6.8",
                  "王先生", "", false},
        TPageCase{"ServiceLine", "大众朗逸", "6.8", "王先生", "400-800-1234", "大众朗逸", "6.8", "王先生",
                  "4008001234", false},
        TPageCase{"FourHundredInside", "大众朗逸", "6.8", "王先生", "138-4000-1234", "大众朗逸", "6.8", "王先生",
                  "13840001234", true},
        TPageCase{"NoPhoneMarker", "大众朗逸", "6.8", "王先生", nullptr, "大众朗逸", "6.8", "王先生", "", false},
        TPageCase{"TitleBeginsWithBracket", "[急售]大众朗逸", "6.8", "王先生", "13800001234", "", "6.8", "王先生",
                  "13800001234", false},
        TPageCase{"TitleLenticularAfterText", "大众朗逸 【个人】", "6.8", "王先生", "13800001234", "大众朗逸", "6.8",
                  "王先生", "13800001234", true},
        TPageCase{"TitleNbspInCapitals", "大众&NBSP;朗逸", "6.8", "王先生", "13800001234", "大众朗逸", "6.8", "王先生",
                  "13800001234", true},
        TPageCase{"NoTitle", nullptr, "6.8", "王先生", "13800001234", "", "6.8", "王先生", "13800001234", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Car58Page, TelephoneIsSoughtOnlyAfterTheContact) {
  TRegExp re;
  // The telephone marker stands before the contact marker: once the page is narrowed to
  // what follows the contact, there is no telephone any more.
  const QString page = U("<h1 class=\"h1\">大众朗逸</h1>"
                         "<span class=\"left_title\">电话</span><span class=\"phone\">13800001234<span></span>"
                         "<span class=\"left_title\">联系</span><a style=\"x;\">王先生</a>");
  const TCarInfo info = Read58Page(re, U(kUrl), page);
  EXPECT_EQ(info.UName, U("王先生"));
  EXPECT_TRUE(info.Tel.isEmpty());
  EXPECT_FALSE(Car58Deliverable(info));
}

// The facts from the lines of the fact list.
struct TFactsCase {
  const char* name;
  const char* facts;
  const char* StartDate;
  const char* licheng;
  const char* pailang;
  const char* checkdate;
  const char* safedate;
};

QString FactLine(const char* label, const char* value) {
  return U("<li><span class=\"lbl\">%1</span><span class=\"val\">%2</span></li>").arg(U(label), U(value));
}

class Car58FactsTest : public ::testing::TestWithParam<TFactsCase> {};

TEST_P(Car58FactsTest, ReadsFacts) {
  const TFactsCase& c = GetParam();
  TRegExp re;
  const TCarInfo info = Read58Page(re, U(kUrl), CarPage("大众朗逸", "6.8", "王先生", "13800001234", c.facts));
  EXPECT_EQ(info.StartDate, U(c.StartDate));
  EXPECT_EQ(info.licheng, U(c.licheng));
  EXPECT_EQ(info.pailang, U(c.pailang));
  EXPECT_EQ(info.checkdate, U(c.checkdate));
  EXPECT_EQ(info.safedate, U(c.safedate));
  // The head items do not depend on the facts.
  EXPECT_EQ(info.Tel, U("13800001234"));
  EXPECT_TRUE(Car58Deliverable(info));
}

const std::string kAllFive =
    (FactLine("上牌时间", "2012年5月") + FactLine("行驶里程", "8.5万公里") + FactLine("车辆排量", "1.6L") +
     FactLine("年检到期", "2015年5月") + FactLine("交强险", "2015年6月"))
        .toStdString();
const std::string kFiveChars = FactLine("车辆排量", "1.598").toStdString();
const std::string kSixChars = FactLine("车辆排量", "1.6T涡轮").toStdString();
const std::string kLastWins = (FactLine("行驶里程", "1万公里") + FactLine("行驶里程", "2万公里")).toStdString();
const std::string kUnlabelled = (FactLine("变速箱", "手动") + "<li>  </li>").toStdString();

INSTANTIATE_TEST_SUITE_P(
    Cases, Car58FactsTest,
    ::testing::Values(
        TFactsCase{"AllFive", kAllFive.c_str(), "2012年5月", "8.5万公里", "1.6L", "2015年5月", "2015年6月"},
        TFactsCase{"DisplacementOfFiveStays", kFiveChars.c_str(), "", "", "1.598", "", ""},
        TFactsCase{"LongerDisplacementCleared", kSixChars.c_str(), "", "", "", "", ""},
        TFactsCase{"LastLineWins", kLastWins.c_str(), "", "2万公里", "", "", ""},
        TFactsCase{"UnlabelledAndBlankLinesIgnored", kUnlabelled.c_str(), "", "", "", "", ""},
        TFactsCase{"FirstLabelInTheTableDecides",
                   "<li>行驶里程 上牌时间<span class=\"v\">2012年</span></li>", "2012年", "", "", "", ""},
        TFactsCase{"ValueTrimmedAndTakenAfterTheLabel",
                   "<li><span class=\"a\">x</span>交强险<span class=\"v\"> 2015年6月 </span></li>", "", "", "", "",
                   "2015年6月"},
        TFactsCase{"LinesAcrossBreaksAnyCase",
                   "<LI>\r\n<span>年检到期</span><span class=\"v\">2016年1月</span>\r\n</LI>", "", "", "", "2016年1月",
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Car58Page, FactsBeforeTheMarkersAreNotRead) {
  TRegExp re;
  const QString facts = FactLine("上牌时间", "2012年5月");
  const std::string f = facts.toStdString();
  const TCarInfo before = Read58Page(re, U(kUrl), CarPage("大众朗逸", "6.8", "王先生", "13800001234", f.c_str(), true));
  EXPECT_TRUE(before.StartDate.isEmpty());
  EXPECT_EQ(before.Tel, U("13800001234"));
  EXPECT_TRUE(Car58Deliverable(before));
  // Without either marker the whole page is searched.
  const TCarInfo bare = Read58Page(re, U(kUrl), CarPage("大众朗逸", nullptr, nullptr, nullptr, f.c_str(), true));
  EXPECT_EQ(bare.StartDate, U("2012年5月"));
}

struct TDeliverCase {
  const char* name;
  const char* CarName;
  const char* Tel;
  bool deliverable;
};

class Car58DeliverableTest : public ::testing::TestWithParam<TDeliverCase> {};

TEST_P(Car58DeliverableTest, NeedsTitleAndPersonalNumber) {
  TCarInfo info;
  info.CarName = U(GetParam().CarName);
  info.Tel = U(GetParam().Tel);
  EXPECT_EQ(Car58Deliverable(info), GetParam().deliverable);
}

INSTANTIATE_TEST_SUITE_P(Cases, Car58DeliverableTest,
                         ::testing::Values(TDeliverCase{"Both", "车", "13800000000", true},
                                           TDeliverCase{"NoTitle", "", "13800000000", false},
                                           TDeliverCase{"NoTel", "车", "", false},
                                           TDeliverCase{"ServiceLine", "车", "4008000000", false},
                                           TDeliverCase{"JustFourHundred", "车", "400", false},
                                           TDeliverCase{"FortyOnly", "车", "40", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

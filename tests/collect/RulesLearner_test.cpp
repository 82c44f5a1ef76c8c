// Learning rules from pages whose readings are known: small pages that each show one rule.

#include <gtest/gtest.h>

#include <QString>

#include "collect/PageFetch.h"
#include "collect/RulesLearner.h"
#include "collect/SiteRules.h"
#include "records/RecordFields.h"

namespace {

// One listing as the store holds it.
struct TListingValues {
  QString title, contact, tel, floor, address, layout;
};

const TListingValues kListings[] = {
    {"阳光花园 2室1厅 精装修", "测试先生", "13800010000", "第5层 共18层", "北京示例区示例路12号", "2室1厅1卫"},
    {"示例家园 3室2厅", "示例女士", "13900020001", "第12层 共30层", "北京样板区样板街7号", "3室2厅2卫"},
    {"测试小区 1室", "样板先生", "13700030002", "第1层 共6层", "北京测试区测试路1号", "1室0厅1卫"},
};

// A redesigned page: how the values are shown is up to show.
using TShow = std::function<QString(const TListingValues&)>;

std::vector<TLearnSample> Samples(const TShow& show, int n = 3) {
  std::vector<TLearnSample> samples;
  for (int i = 0; i < n; ++i) {
    const TListingValues& v = kListings[i];
    TLearnSample s;
    s.url = QStringLiteral("http://127.0.0.1/zu/1/house/%1.html").arg(10000 + i);
    s.page = QStringLiteral("<html><head><title>%1 - 示例房产网</title></head><body>\n").arg(v.title) + show(v) +
             QStringLiteral("\n<div class=\"foot\">示例房产网 版权所有</div></body></html>");
    s.known = {{"HName", v.title}, {"UName", v.contact}, {"Tel", v.tel},
               {"lc", v.floor},    {"dz", v.address},    {"hx", v.layout}};
    samples.push_back(std::move(s));
  }
  return samples;
}

// What the learnt rules read from each sample, field by field, equals what is known.
void ExpectReadsKnown(const TSiteRules& learnt, const std::vector<TLearnSample>& samples) {
  TRegExp re;
  for (const TLearnSample& s : samples) {
    const TRecordValue read = ReadDetailPage(learnt, re, s.url, s.page);
    for (auto it = s.known.cbegin(); it != s.known.cend(); ++it) {
      const int i = RecordFieldIndex(TSiteKind::House, it.key());
      ASSERT_GE(i, 0);
      EXPECT_EQ(FieldText(read, static_cast<std::size_t>(i)), it.value()) << it.key().toStdString();
    }
  }
}

QString Digits(const QString& tel, const QString& sep) { return tel.left(3) + sep + tel.mid(3, 4) + sep + tel.mid(7); }

QString FloorShown(const QString& stored) {
  // "第5层 共18层" as the page shows it: "5/18".
  QString s = stored;
  return s.remove(QStringLiteral("第"))
      .replace(QStringLiteral("层 共"), QStringLiteral("/"))
      .remove(QStringLiteral("层"));
}

// The shape most redesigns have: markup around each value, facts in a list of labels.
QString Plain(const TListingValues& v, const QString& tel, const QString& title, const QString& floor) {
  return QStringLiteral(
             "<h1 class=\"house-title\">%1</h1>\n<div class=\"agent\"><span class=\"agent-name\">%2</span>"
             "<em class=\"agent-phone\">%3</em></div>\n<p class=\"addr\">\n  %4 <a href=\"#map\">地图</a></p>\n"
             "<ul class=\"facts\"><li><b>户型</b><i>%5</i></li><li><b>所在楼层</b><i>%6</i></li>"
             "<li><b>押金</b><i>押一付三</i></li></ul>")
      .arg(title, v.contact, tel, v.address, v.layout, floor);
}

}  // namespace

TEST(RulesLearner, FindsAFieldAsThePageShowsItBeforeItsCleanStepsMadeItWhatWasStored) {
  // The number with spaces between its groups, the title with a tail the rules cut off, the
  // floor as "5/18": none of them stands in the page as it was stored.
  const auto samples = Samples([](const TListingValues& v) {
    return Plain(v, Digits(v.tel, QStringLiteral(" ")), v.title + QStringLiteral("【急租】"), FloorShown(v.floor));
  });
  const auto current = BuiltInRules(TSiteKind::House);
  const TDetailLesson lesson = LearnDetailRules(*current, samples);
  for (const char* field : {"Tel", "HName", "lc", "UName", "dz", "hx"}) {
    const TFieldLesson* f = lesson.Field(QString::fromLatin1(field));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->result, TFieldLearnt::Learnt) << field;
    EXPECT_EQ(f->foundOn, 3) << field;
  }
  EXPECT_TRUE(lesson.Complete());
  const TSiteRules learnt = WithLearntDetail(*current, lesson, QStringLiteral("2026-12-18"));
  ExpectReadsKnown(learnt, samples);
  // The clean steps in use came along: the spaces are taken out of the number, the title
  // cut, the floor formatted.
  ASSERT_EQ(learnt.layouts.size(), 1u);
  auto cleanOf = [&learnt](const QString& field) -> TTextSteps {
    for (const TFieldRule& f : learnt.layouts[0].fields)
      if (f.field == field) return f.clean;
    if (learnt.layouts[0].facts)
      for (const TFactLabel& l : learnt.layouts[0].facts->labels)
        if (l.rule.field == field) return l.rule.clean;
    return {};
  };
  auto hasOp = [](const TTextSteps& steps, TTextOp op) {
    return std::any_of(steps.begin(), steps.end(), [op](const TTextStep& s) { return s.op == op; });
  };
  EXPECT_TRUE(hasOp(cleanOf("Tel"), TTextOp::Remove));
  EXPECT_TRUE(hasOp(cleanOf("HName"), TTextOp::CutAt));
  EXPECT_TRUE(hasOp(cleanOf("lc"), TTextOp::FloorText));
  // A page of a listing not among the samples is read too (the steps are not the samples').
  TListingValues other{"另一个小区 4室", "另外先生", "13600040003", "第9层 共9层", "北京别处路3号", "4室2厅2卫"};
  TRegExp re;
  const TRecordValue read =
      ReadDetailPage(learnt, re, QStringLiteral("http://127.0.0.1/zu/1/house/20000.html"),
                     QStringLiteral("<html><body>") +
                         Plain(other, Digits(other.tel, QStringLiteral(" ")), other.title, FloorShown(other.floor)) +
                         QStringLiteral("</body></html>"));
  const auto& house = std::get<THourseInfo>(read);
  EXPECT_EQ(house.Tel, other.tel);
  EXPECT_EQ(house.lc, other.floor);
  EXPECT_EQ(house.hx, other.layout);
}

TEST(RulesLearner, LearnsFactsAsLabelsAndValues) {
  // Facts in a table whose rows are told apart by their labels only.
  const auto samples = Samples([](const TListingValues& v) {
    return QStringLiteral(
               "<h2>%1</h2><p>联系人：%2 电话：<b>%3</b></p><table class=\"info\">"
               "<tr><th>户型</th><td>%4</td></tr><tr><th>位置</th><td>%5</td></tr>"
               "<tr><th>楼层</th><td>%6</td></tr></table>")
        .arg(v.title, v.contact, v.tel, v.layout, v.address, FloorShown(v.floor));
  });
  const auto current = BuiltInRules(TSiteKind::House);
  const TDetailLesson lesson = LearnDetailRules(*current, samples);
  EXPECT_TRUE(lesson.Complete());
  ASSERT_EQ(lesson.layouts.size(), 1u);
  ASSERT_TRUE(lesson.layouts[0].facts);
  const TFieldLesson* hx = lesson.Field(QStringLiteral("hx"));
  const TFieldLesson* lc = lesson.Field(QStringLiteral("lc"));
  ASSERT_TRUE(hx && lc);
  EXPECT_EQ(hx->label, QStringLiteral("户型"));
  EXPECT_EQ(lc->label, QStringLiteral("楼层"));
  ExpectReadsKnown(WithLearntDetail(*current, lesson, QStringLiteral("2026-12-18")), samples);
}

TEST(RulesLearner, AFieldTheSiteNoLongerShowsIsLeftOutAndSaid) {
  // The address is gone from every page; the rest is learnt.
  const auto samples = Samples([](const TListingValues& v) {
    return QStringLiteral(
               "<h1>%1</h1><span class=\"n\">%2</span><span class=\"t\">%3</span>"
               "<ul><li>户型：<i>%4</i></li><li>楼层：<i>%5</i></li></ul>")
        .arg(v.title, v.contact, v.tel, v.layout, FloorShown(v.floor));
  });
  const auto current = BuiltInRules(TSiteKind::House);
  const TDetailLesson lesson = LearnDetailRules(*current, samples);
  const TFieldLesson* dz = lesson.Field(QStringLiteral("dz"));
  ASSERT_NE(dz, nullptr);
  EXPECT_EQ(dz->result, TFieldLearnt::NotShown);
  EXPECT_EQ(dz->samples, 3);
  EXPECT_EQ(dz->foundOn, 0);
  // Shown fields all learnt: the lesson is complete without it, and its rule is left out.
  EXPECT_TRUE(lesson.Complete());
  EXPECT_FALSE(lesson.RequiredMissing(current->delivery));
  const QByteArray text = WriteSiteRules(WithLearntDetail(*current, lesson, QStringLiteral("2026-12-18")));
  EXPECT_FALSE(text.contains("field = 'dz'"));
  EXPECT_TRUE(text.contains("field = 'Tel'"));
  // A field no sample has a value for is nothing to learn from, and no fault either.
  const TFieldLesson* cx = lesson.Field(QStringLiteral("cx"));
  ASSERT_NE(cx, nullptr);
  EXPECT_EQ(cx->result, TFieldLearnt::NoValue);
}

TEST(RulesLearner, ARequiredFieldNotFoundLeavesTheLessonWanting) {
  // The number is shown only as a picture now.
  const auto samples = Samples([](const TListingValues& v) {
    return QStringLiteral("<h1>%1</h1><span class=\"n\">%2</span><img src=\"/tel/%3.png\" alt=\"电话\">")
        .arg(v.title, v.contact, QString::number(qHash(v.tel)));
  });
  const auto current = BuiltInRules(TSiteKind::House);
  const TDetailLesson lesson = LearnDetailRules(*current, samples);
  EXPECT_EQ(lesson.Field(QStringLiteral("Tel"))->result, TFieldLearnt::NotShown);
  EXPECT_TRUE(lesson.RequiredMissing(current->delivery));
  EXPECT_EQ(lesson.Field(QStringLiteral("HName"))->result, TFieldLearnt::Learnt);
  // What was learnt still makes a file that loads.
  const QByteArray text = WriteSiteRules(WithLearntDetail(*current, lesson, QStringLiteral("2026-12-18")));
  const TRulesLoad load = ParseSiteRules(text, QStringLiteral("learnt.toml"));
  ASSERT_TRUE(load.rules) << load.error->Text().toStdString();
  EXPECT_EQ(load.rules->learnt, QStringLiteral("2026-12-18"));
}

TEST(RulesLearner, AValueFoundWithoutMarkersEveryPageSharesIsNotLearnt) {
  // The contact stands in a different place on every page: no steps read it on all.
  std::vector<TLearnSample> samples = Samples(
      [](const TListingValues& v) { return QStringLiteral("<h1>%1</h1><em class=\"t\">%2</em>").arg(v.title, v.tel); });
  samples[0].page += QStringLiteral("<div class=\"a\">%1</div>").arg(samples[0].known["UName"]);
  samples[1].page += QStringLiteral("<p>留言：请联系%1</p>").arg(samples[1].known["UName"]);
  samples[2].page += QStringLiteral("<span data-x=\"%1\"></span>").arg(samples[2].known["UName"]);
  const TDetailLesson lesson = LearnDetailRules(*BuiltInRules(TSiteKind::House), samples);
  const TFieldLesson* u = lesson.Field(QStringLiteral("UName"));
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->result, TFieldLearnt::NotLearnt);
  EXPECT_EQ(u->foundOn, 3);
  EXPECT_FALSE(lesson.Complete());
  for (const QString& r : u->readings) EXPECT_TRUE(r.isEmpty());
}

TEST(RulesLearner, ValuesInAttributesAndInEmbeddedJson) {
  const TShow designs[] = {
      [](const TListingValues& v) {
        return QStringLiteral(
                   "<meta property=\"og:title\" content=\"%1\"><div class=\"broker\" data-name=\"%2\" "
                   "data-phone=\"%3\" data-addr=\"%4\"></div><span class=\"fact\" data-label=\"户型\" "
                   "data-value=\"%5\"></span><span class=\"fact\" data-label=\"楼层\" data-value=\"%6\"></span>")
            .arg(v.title, v.contact, v.tel, v.address, v.layout, FloorShown(v.floor));
      },
      [](const TListingValues& v) {
        return QStringLiteral(
                   "<div id=\"app\">加载中…</div><script>window.__HOUSE__ = {\"title\":\"%1\",\"broker\":"
                   "{\"name\":\"%2\",\"phone\":\"%3\"},\"address\":\"%4\",\"facts\":{\"layout\":\"%5\","
                   "\"floor\":\"%6\"}};</script>")
            .arg(v.title, v.contact, v.tel, v.address, v.layout, FloorShown(v.floor));
      },
  };
  for (const TShow& show : designs) {
    const auto samples = Samples(show);
    const auto current = BuiltInRules(TSiteKind::House);
    const TDetailLesson lesson = LearnDetailRules(*current, samples);
    EXPECT_TRUE(lesson.Complete());
    ExpectReadsKnown(WithLearntDetail(*current, lesson, QStringLiteral("2026-12-18")), samples);
  }
}

// ---- the listing walk

namespace {

QString ListingPage(const QStringList& hrefs, const QString& extra) {
  QString s = QStringLiteral(
      "<html><body><div class=\"nav\"><a class=\"house-link\" href=\"http://h/zu/1/house/"
      "hot.html\">热门</a> <a href=\"http://h/help/\">帮助</a></div>\n");
  for (const QString& h : hrefs)
    s += QStringLiteral(
             "<div class=\"item\"><a class=\"house-link\" href=\"%1\"><img src=\"x.jpg\"></a>"
             "<h3><a class=\"house-link\" href=\"%1\">房源</a></h3></div>\n")
             .arg(h);
  return s + extra + QStringLiteral("<a href=\"http://h/zu/1/list/p2.html\">下一页</a></body></html>");
}

}  // namespace

TEST(RulesLearner, LearnsTheListingLinkFromLinksToKnownListingsAndRefusesOneThatTakesOtherLinks) {
  const QString base = QStringLiteral("http://h/zu/1/");
  QStringList page1Hrefs;
  for (int i = 0; i < 6; ++i) page1Hrefs << QStringLiteral("http://h/zu/1/house/%1.html").arg(10010 + i);
  // Page 1 also links to the photos of a listing: an address under the same path, with the
  // listing's number, of another shape.
  const QString page1 = ListingPage(
      page1Hrefs, QStringLiteral("<a class=\"house-link\" href=\"http://h/zu/1/house/10010-photos.html\">图</a>"));
  const QString page2 = ListingPage({QStringLiteral("http://h/zu/1/house/10020.html")}, QString());
  // Known: the first four (stored); the others are new listings of the same shape.
  const QSet<QString> stored(page1Hrefs.begin(), page1Hrefs.begin() + 4);
  const auto known = [&stored](const QString& h) { return stored.contains(h); };
  const auto current = BuiltInRules(TSiteKind::House);
  const TListingLinkLesson lesson = LearnListingLink(page1, page2, base, known, *current);
  ASSERT_TRUE(lesson.learnt) << lesson.why.toStdString();
  EXPECT_EQ(lesson.known, 4);
  EXPECT_TRUE(lesson.pattern.contains(QStringLiteral("${base}")));
  // The walk with the learnt link finds every listing, new ones too, and nothing else.
  TSiteRules rules = *current;
  rules.walk.listingLink = lesson.pattern;
  rules.walk.exclude = lesson.exclude;
  TRegExp re;
  QStringList found;
  CollectMatches(re, page1 + page2, ListingLinkPattern(rules, {}, base), rules.walk.exclude, found);
  QSet<QString> hrefs;
  for (const QString& f : found) hrefs.insert(TextBetween(QStringLiteral("href=\""), QStringLiteral("\""), f));
  QSet<QString> expected(page1Hrefs.begin(), page1Hrefs.end());
  expected.insert(QStringLiteral("http://h/zu/1/house/10020.html"));
  EXPECT_EQ(hrefs, expected);
  // The links all share their class: a rule by class alone would take the hot-listings and
  // photos links too; the common start of the addresses would take the photos link. Both
  // were refused for the rule of the addresses' whole shape.
  EXPECT_FALSE(lesson.pattern.contains(QStringLiteral("class=")));
  EXPECT_FALSE(hrefs.contains(QStringLiteral("http://h/zu/1/house/10010-photos.html")));
}

TEST(RulesLearner, AListingLinkIsNotLearntFromTooFewKnownLinks) {
  const QString page = ListingPage({QStringLiteral("http://h/zu/1/house/1.html")}, QString());
  const TListingLinkLesson lesson = LearnListingLink(
      page, page, QStringLiteral("http://h/zu/1/"), [](const QString&) { return false; },
      *BuiltInRules(TSiteKind::House));
  EXPECT_FALSE(lesson.learnt);
  EXPECT_FALSE(lesson.why.isEmpty());
}

TEST(RulesLearner, ListingPageAddressesFromWhereTheyNowAre) {
  struct TCase {
    const char* page1;
    const char* page2;
    const char* page;
    const char* firstPage;
  };
  const QString base = QStringLiteral("http://h/zu/1/");
  const TCase cases[] = {
      {"http://h/zu/1/list/p1.html", "http://h/zu/1/list/p2.html", "${base}list/p${n}.html", ""},
      {"http://h/zu/1/fangyuan/l2-p1/", "http://h/zu/1/fangyuan/l2-p2/", "${base}fangyuan/l2-p${n}/", ""},
      {"http://h/zu/1/", "http://h/zu/1/pn2/", "${base}pn${n}/", "${base}"},
      {"http://h/zu/1/?page=1&s=2", "http://h/zu/1/?page=2&s=2", "${base}?page=${n}&s=2", ""},
  };
  for (const TCase& c : cases) {
    const TListingPageLesson l = LearnListingPages(QString::fromUtf8(c.page1), QString::fromUtf8(c.page2), base);
    ASSERT_TRUE(l.learnt) << c.page1;
    EXPECT_EQ(l.page, QString::fromUtf8(c.page)) << c.page1;
    EXPECT_EQ(l.firstPage, QString::fromUtf8(c.firstPage)) << c.page1;
  }
  // Pages that left the city's address are not learnt.
  EXPECT_FALSE(LearnListingPages(QStringLiteral("http://other/p1"), QStringLiteral("http://other/p2"), base).learnt);
}

TEST(RulesLearner, TheBaseOfAStoredListingIsWhereTheRulesInUseFoundIt) {
  const auto house = BuiltInRules(TSiteKind::House);
  for (const char* url : {"http://127.0.0.1:8/zu/3/rent/10001.html", "http://127.0.0.1:8/zu/3/gfangyuan/10002/",
                          "http://127.0.0.1:8/zu/3/fangyuan/10003/"})
    EXPECT_EQ(BaseOfStoredListing(*house, {}, QString::fromUtf8(url)), QStringLiteral("http://127.0.0.1:8/zu/3/"))
        << url;
  EXPECT_TRUE(BaseOfStoredListing(*house, {}, QStringLiteral("http://127.0.0.1:8/elsewhere/1.html")).isEmpty());
}

// ---- writing rules

TEST(RulesWriter, TheShippedRulesWrittenOutReadBackAsTheSameRules) {
  for (const TSiteKind kind : {TSiteKind::House, TSiteKind::Car}) {
    const auto shipped = BuiltInRules(kind);
    TRulesNotes notes;
    notes.headComments << QStringLiteral("a comment");
    notes.fieldComments.insert(QStringLiteral("Tel"), QStringLiteral("从 5/5 个页面学得"));
    const QByteArray text = WriteSiteRules(*shipped, notes);
    const TRulesLoad load = ParseSiteRules(text, QStringLiteral("written.toml"));
    ASSERT_TRUE(load.rules) << load.error->Text().toStdString() << "\n" << text.toStdString();
    // Written again, the same text: nothing was lost or changed on the way.
    EXPECT_EQ(WriteSiteRules(*load.rules, notes), text);
    EXPECT_EQ(load.rules->layouts.size(), shipped->layouts.size());
    EXPECT_EQ(load.rules->walk.listingLink, shipped->walk.listingLink);
    EXPECT_EQ(load.rules->delivery.refusedPrefixes, shipped->delivery.refusedPrefixes);
  }
  // Texts that a literal string cannot hold (a quote, a line break) are escaped.
  TSiteRules odd = *BuiltInRules(TSiteKind::House);
  odd.name = QStringLiteral("it's \"odd\"\n\\");
  const TRulesLoad load = ParseSiteRules(WriteSiteRules(odd), QStringLiteral("odd.toml"));
  ASSERT_TRUE(load.rules);
  EXPECT_EQ(load.rules->name, odd.name);
}

TEST(RulesLearner, ATitleTheCleanStepsShortenedIsFoundWhereverItStands) {
  // Raw titles as sites write them: a bracketed tail, "&nbsp;" in any case, a bracket in
  // front; stored as the rules in use cleaned them.
  struct TTitle {
    const char* raw;
    const char* stored;
  };
  const TTitle titles[] = {{"测试家园3室2厅[押一付三]", "测试家园3室2厅"},
                           {"样板小区&nbsp;2室&NBSP;精装修", "样板小区2室精装修"},
                           {"测试家园 3室【免中介费】", "测试家园 3室"},
                           {"[整租]阳光示例苑2室", "[整租]阳光示例苑2室"},
                           {"模拟公寓 2室1厅 近地铁", "模拟公寓 2室1厅 近地铁"}};
  const auto current = BuiltInRules(TSiteKind::House);
  for (const bool json : {true, false}) {
    std::vector<TLearnSample> samples;
    int i = 0;
    for (const TTitle& t : titles) {
      TLearnSample s;
      s.url = QStringLiteral("http://h/d/%1.html").arg(i);
      const QString tel = QStringLiteral("1380000%1").arg(1000 + i++);
      s.page = json ? QStringLiteral("<html><script>var d = {\"title\":\"%1\",\"phone\":\"%2\"};</script></html>")
                          .arg(QString::fromUtf8(t.raw), tel)
                    : QStringLiteral("<html><h1 class=\"t\">%1</h1><b class=\"p\">%2</b></html>")
                          .arg(QString::fromUtf8(t.raw), tel);
      s.known = {{"HName", QString::fromUtf8(t.stored)}, {"Tel", tel}};
      samples.push_back(std::move(s));
    }
    const TDetailLesson lesson = LearnDetailRules(*current, samples);
    EXPECT_EQ(lesson.Field(QStringLiteral("HName"))->result, TFieldLearnt::Learnt) << (json ? "json" : "html");
    ExpectReadsKnown(WithLearntDetail(*current, lesson, QStringLiteral("2026-12-18")), samples);
  }
}

TEST(RulesLearner, ANumberSplitByTagsAndAPriceBehindASignSomePagesShow) {
  // The used-car site: digits kept only, so tags and dashes may split the number; a price
  // with "&yen;" in front on some pages.
  const auto car = BuiltInRules(TSiteKind::Car);
  struct TCarPage {
    const char* phoneShown;
    const char* tel;
    const char* priceShown;
    const char* price;
  };
  const TCarPage pages[] = {{"139<em>0001</em>-<b>0017</b>", "13900010017", "23.35", "23.35"},
                            {"139-0001-0016", "13900010016", "&yen;11.71", "11.71"},
                            {"13900010015", "13900010015", "&yen;8.20", "8.20"}};
  std::vector<TLearnSample> samples;
  int i = 0;
  for (const TCarPage& p : pages) {
    TLearnSample s;
    s.url = QStringLiteral("http://h/bj/ershouche/%1x.shtml").arg(10015 + i);
    s.page = QStringLiteral(
                 "<html><h1 class=\"h1\">车 %1</h1><p>售价：<span class=\"font_jiage\">%2</span>万元</p>"
                 "<li><span class=\"left_title\">电话</span><span class=\"phone\">%3<span class=\"note\">"
                 "（请说明来自示例网）</span></span></li></html>")
                 .arg(i++)
                 .arg(QString::fromUtf8(p.priceShown), QString::fromUtf8(p.phoneShown));
    s.known = {{"Tel", QString::fromUtf8(p.tel)}, {"price", QString::fromUtf8(p.price)}};
    samples.push_back(std::move(s));
  }
  const TDetailLesson lesson = LearnDetailRules(*car, samples);
  EXPECT_EQ(lesson.Field(QStringLiteral("Tel"))->result, TFieldLearnt::Learnt);
  EXPECT_EQ(lesson.Field(QStringLiteral("price"))->result, TFieldLearnt::Learnt);
  TRegExp re;
  const TSiteRules learnt = WithLearntDetail(*car, lesson, QStringLiteral("2026-12-18"));
  for (const TLearnSample& s : samples) {
    const auto info = std::get<TCarInfo>(ReadDetailPage(learnt, re, s.url, s.page));
    EXPECT_EQ(info.Tel, s.known["Tel"]);
    EXPECT_EQ(info.price, s.known["price"]);
  }
}

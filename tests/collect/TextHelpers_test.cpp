/*
 * Checks the helpers that cut, trim and complete text, the regular-expression class with its
 * collecting scan, and the gate that spaces out openings. The table-driven tests give one struct
 * row to each test case and compare the helper's result with the row's expected text. The
 * expression tests set public options on a TRegExp and then call Execute, Replace or
 * CollectMatches, so what one call leaves in the object matters to the next. The gate tests mostly
 * run on a clock moved by hand, so 500 ms limits are checked to the millisecond without sleeping.
 */
#include "collect/PageFetch.h"
#include "collect/SiteCrawler.h"
#include "collect/RateGate.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Decodes a literal as UTF-8, so the Chinese rows are compared by character and not by byte. Only
// a pointer comes in, so the text ends at its first zero byte.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// ---- TextBetween / TextBetweenAfter

struct TBetweenCase {
  // Becomes the last part of the test's name through the lambda at the end of the table, so it
  // must be unique in the suite and hold only letters, digits or underscores.
  const char* name;
  const char* startMarker;
  const char* endMarker;
  const char* source;
  const char* expected;
};

class TextBetweenTest : public ::testing::TestWithParam<TBetweenCase> {};

// The end marker is looked for only behind the start marker. In "a;b=c;d" the ";" at index 1
// stands before the "=" at index 3 and is passed over; the one at index 5 ends the text, which
// gives "c". A missing start gives nothing, while a missing end gives the rest of the source.
TEST_P(TextBetweenTest, TakesTextBetweenFirstMarkers) {
  const TBetweenCase& c = GetParam();
  EXPECT_EQ(TextBetween(U(c.startMarker), U(c.endMarker), U(c.source)), U(c.expected));
}

// The two empty markers are special cases that a plain indexOf would not give, as it finds an
// empty string at once: an empty start counts as absent and gives nothing, an empty end counts as
// absent and keeps the rest.
INSTANTIATE_TEST_SUITE_P(Cases, TextBetweenTest,
                         ::testing::Values(TBetweenCase{"Both", "<b>", "</b>", "x<b> 深圳 </b>y",
                                                        " 深圳 "},  // never trimmed
                                           TBetweenCase{"FirstOccurrence", "[", "]", "a[1]b[2]", "1"},
                                           TBetweenCase{"StartAbsent", "<b>", "</b>", "no markers here", ""},
                                           TBetweenCase{"EndAbsent", "<b>", "</b>", "x<b>rest of text", "rest of text"},
                                           TBetweenCase{"StartAtEnd", "<b>", "</b>", "text<b>", ""},
                                           TBetweenCase{"CaseSensitive", "<B>", "</b>", "x<b>y</b>", ""},
                                           TBetweenCase{"EmptyStartNeverFound", "", "</b>", "x</b>", ""},
                                           TBetweenCase{"EmptyEndKeepsRest", "<b>", "", "x<b>y</b>", "y</b>"},
                                           TBetweenCase{"EndSearchedAfterStart", "=", ";", "a;b=c;d", "c"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TBetweenAfterCase {
  const char* name;
  // Moves the start of the search behind its first occurrence; when it is absent the search covers
  // the whole source instead of failing.
  const char* anchor;
  const char* startMarker;
  const char* endMarker;
  const char* source;
  const char* expected;
};

class TextBetweenAfterTest : public ::testing::TestWithParam<TBetweenAfterCase> {};

// Unlike TextBetween, the result is trimmed. In the first row "<dd>1</dd>" stands before the
// anchor and is skipped, and the next cell's "\r\n 3室2厅\t" loses its outer blanks.
TEST_P(TextBetweenAfterTest, SearchesAfterAnchorAndTrims) {
  const TBetweenAfterCase& c = GetParam();
  EXPECT_EQ(TextBetweenAfter(U(c.anchor), U(c.startMarker), U(c.endMarker), U(c.source)), U(c.expected));
}

// StartOnlyBeforeAnchor shows that the fallback to the whole source belongs to a missing anchor
// only: once the anchor is found, a start marker before it does not count. The last row rules out
// QString::trimmed, which would also take the no-break and the ideographic space.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextBetweenAfterTest,
    ::testing::Values(
        TBetweenAfterCase{"AfterAnchor", "户型", "<dd>", "</dd>", "<dd>1</dd>户型<dd>\r\n 3室2厅\t</dd>", "3室2厅"},
        TBetweenAfterCase{"AnchorAbsentUsesWholeSource", "面积", "<dd>", "</dd>", "<dd> 1 </dd><dd>2</dd>", "1"},
        TBetweenAfterCase{"StartAbsent", "户型", "<li>", "</li>", "户型<dd>x</dd>", ""},
        TBetweenAfterCase{"StartOnlyBeforeAnchor", "B", "<i>", "</i>", "<i>a</i>B", ""},
        TBetweenAfterCase{"KeepsNoBreakAndIdeographicSpace", "a", "[", "]", "a[\u00a0x\u3000]", "\u00a0x\u3000"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- SplitAt

struct TSplitCase {
  const char* name;
  const char* source;
  char sep;
  const char* left;
  const char* right;
};

class SplitAtTest : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(SplitAtTest, SplitsAtFirstSeparator) {
  const TSplitCase& c = GetParam();
  // Both outputs start with a value no row expects, so a row with an empty side proves that
  // SplitAt overwrites it and does not merely leave it alone.
  QString left = QStringLiteral("old");
  QString right = QStringLiteral("old");
  SplitAt(U(c.source), QLatin1Char(c.sep), left, right);
  EXPECT_EQ(left, U(c.left));
  EXPECT_EQ(right, U(c.right));
}

// Without a separator the whole source goes to the right side, so "abc" and "|abc" give the same
// pair and a caller cannot tell them apart. Later separators stay in the right side: "a|b|c" gives
// "a" and "b|c".
INSTANTIATE_TEST_SUITE_P(Cases, SplitAtTest,
                         ::testing::Values(TSplitCase{"Once", "广东|深圳", '|', "广东", "深圳"},
                                           TSplitCase{"Twice", "a|b|c", '|', "a", "b|c"},
                                           TSplitCase{"Absent", "abc", '|', "", "abc"},
                                           TSplitCase{"Empty", "", '|', "", ""},
                                           TSplitCase{"AtStart", "|abc", '|', "", "abc"},
                                           TSplitCase{"AtEnd", "abc|", '|', "abc", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- EnsureHttpUrl

struct TUrlCase {
  const char* name;
  const char* address;
  // Asks for a closing slash, which is added only when the completed address does not end in one.
  bool slash;
  const char* expected;
};

class EnsureHttpUrlTest : public ::testing::TestWithParam<TUrlCase> {};

// The scheme is recognised in any mix of capitals, but the address keeps its own spelling; text is
// only added at the ends.
TEST_P(EnsureHttpUrlTest, CompletesAddress) {
  const TUrlCase& c = GetParam();
  EXPECT_EQ(EnsureHttpUrl(U(c.address), c.slash), U(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnsureHttpUrlTest,
    ::testing::Values(TUrlCase{"AlreadyHttp", "http://sz.example.com", false, "http://sz.example.com"},
                      TUrlCase{"CapitalsKeptAsWritten", "HTTP://SZ.Example.com/", false, "HTTP://SZ.Example.com/"},
                      TUrlCase{"MixedCase", "hTtP://a.b", true, "hTtP://a.b/"},
                      TUrlCase{"NoScheme", "sz.example.com", false, "http://sz.example.com"},
                      TUrlCase{"HttpsKept", "https://a.b", false, "https://a.b"},
                      TUrlCase{"HttpsCapitalsKept", "HTTPS://A.b/x", true, "HTTPS://A.b/x/"},
                      TUrlCase{"HttpsMixedCaseKept", "hTtPs://a.b/", false, "hTtPs://a.b/"},
                      TUrlCase{"ProtocolRelative", "//sz.example.com/zu/", false, "http://sz.example.com/zu/"},
                      TUrlCase{"ProtocolRelativeWithSlash", "//a.b", true, "http://a.b/"},
                      TUrlCase{"HttpsNotASchemeHere", "https:/a.b", false, "http://https:/a.b"},
                      TUrlCase{"SingleSlashIsNotProtocolRelative", "/zu/1", false, "http:///zu/1"},
                      TUrlCase{"OtherScheme", "ftp://a.b", false, "http://ftp://a.b"},
                      TUrlCase{"SlashAdded", "http://a.b", true, "http://a.b/"},
                      TUrlCase{"NoSecondSlash", "http://a.b/", true, "http://a.b/"},
                      TUrlCase{"SchemeAndSlash", "a.b", true, "http://a.b/"}, TUrlCase{"Empty", "", false, "http://"},
                      TUrlCase{"EmptyWithSlash", "", true, "http://"},
                      TUrlCase{"ShortPrefix", "http:", false, "http://http:"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- TrimLow

TEST(TrimLowTest, RemovesOnlyCodesUpTo32) {
  EXPECT_EQ(TrimLow(U(" \t\r\n\x01 深圳 \x1f\x20")), U("深圳"));
  // Blanks inside the text stay; only the two ends are trimmed.
  EXPECT_EQ(TrimLow(U(" a b ")), U("a b"));
  EXPECT_EQ(TrimLow(U("\u00a0a\u3000")), U("\u00a0a\u3000"));
  // QString treats null and empty as equal, so these two checks do not fix which of them comes
  // back.
  EXPECT_EQ(TrimLow(U(" \r\n ")), QString());
  EXPECT_EQ(TrimLow(QString()), QString());
}

// ---- regular expressions

struct TPatternCase {
  const char* name;
  const char* pattern;
  const char* text;
  // The whole matches in the order they stand in the text, spelled as the text has them and not as
  // the pattern does; empty when nothing should match.
  std::vector<const char*> matches;
};

class RegExpPatternTest : public ::testing::TestWithParam<TPatternCase> {};

TEST_P(RegExpPatternTest, FindsAllMatchesIgnoringCase) {
  const TPatternCase& c = GetParam();
  TRegExp re;
  re.Global = true;
  re.Pattern = U(c.pattern);
  // Set after the pattern on purpose or not, the order has no effect: the options count at the
  // time of Execute.
  re.IgnoreCase = true;
  QStringList expected;
  for (const char* m : c.matches) expected << U(m);
  EXPECT_EQ(re.Execute(U(c.text)), expected);
}

// DotStopsAtLineFeed fixes which line ends the dot crosses: "\n" stops it, so the first paragraph
// is not found, but "\r" does not, so the second is. A pattern that must run over line feeds needs
// the "(?:.|[\r\n])" form of the row after it. The lazy and greedy rows use one text to show two
// matches against a single one from the first "<b>" to the last "</b>".
INSTANTIATE_TEST_SUITE_P(
    Dialect, RegExpPatternTest,
    ::testing::Values(
        TPatternCase{"Alternation", "cat|dog", "a dog, a cat, a DOG", {"dog", "cat", "DOG"}},
        TPatternCase{"NonCapturingGroup", "(?:ab)+c", "ababc abc ac", {"ababc", "abc"}},
        TPatternCase{"LazyQuantifier", "<b>.*?</b>", "<b>1</b><b>2</b>", {"<b>1</b>", "<b>2</b>"}},
        TPatternCase{"GreedyQuantifier", "<b>.*</b>", "<b>1</b><b>2</b>", {"<b>1</b><b>2</b>"}},
        TPatternCase{"NegatedClass", "<a [^>]*>", "<a href=\"x\">t</a><A class=y>", {"<a href=\"x\">", "<A class=y>"}},
        TPatternCase{"LineEndClass", "a[\\r\\n]+b", "a\r\nb a b a\nb", {"a\r\nb", "a\nb"}},
        TPatternCase{"Digits", "p\\d+", "p12 px p3", {"p12", "p3"}},
        TPatternCase{"OptionalQuantifier", "https?://", "http:// HTTPS://", {"http://", "HTTPS://"}},
        TPatternCase{"CaseInsensitiveChinese", "房源/L2", "房源/l2 房源/L2", {"房源/l2", "房源/L2"}},
        TPatternCase{"DotStopsAtLineFeed", "<p>.*</p>", "<p>a\n</p><p>b\r</p>", {"<p>b\r</p>"}},
        TPatternCase{"DotOrLineEndCrosses", "<p>(?:.|[\\r\\n])*?</p>", "<p>a\n</p>", {"<p>a\n</p>"}},
        TPatternCase{"NoMatch", "zzz", "abc", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegExpTest, WithoutGlobalOnlyFirstMatch) {
  TRegExp re;
  // Global is left as constructed here, so this also fixes its default as off.
  re.Pattern = QStringLiteral("\\d+");
  EXPECT_EQ(re.Execute(QStringLiteral("a1 b22 c333")), QStringList{QStringLiteral("1")});
  re.Global = true;
  EXPECT_EQ(re.Execute(QStringLiteral("a1 b22 c333")),
            (QStringList{QStringLiteral("1"), QStringLiteral("22"), QStringLiteral("333")}));
}

TEST(RegExpTest, CaseSensitiveUnlessIgnoreCase) {
  TRegExp re;
  re.Global = true;
  re.Pattern = QStringLiteral("abc");
  EXPECT_EQ(re.Execute(QStringLiteral("ABC abc")), QStringList{QStringLiteral("abc")});
  re.IgnoreCase = true;  // a changed option takes effect on the cached pattern
  EXPECT_EQ(re.Execute(QStringLiteral("ABC abc")), (QStringList{QStringLiteral("ABC"), QStringLiteral("abc")}));
  // A new pattern replaces the cached one while IgnoreCase stays on, hence both "B" and "b".
  re.Pattern = QStringLiteral("b");
  EXPECT_EQ(re.Execute(QStringLiteral("ABC abc")), (QStringList{QStringLiteral("B"), QStringLiteral("b")}));
}

TEST(RegExpTest, NeverMultiline) {
  TRegExp re;
  re.Global = true;
  // In multiline mode "^" would also match behind the line feed and "two" would be found as well.
  re.Pattern = QStringLiteral("^\\w+");
  EXPECT_EQ(re.Execute(QStringLiteral("one\ntwo")), QStringList{QStringLiteral("one")});
}

TEST(RegExpTest, ReplaceStripsTags) {
  TRegExp re;
  re.Global = true;
  re.IgnoreCase = true;
  re.Pattern = QStringLiteral("<[^>]*>");
  EXPECT_EQ(re.Replace(U("<B>张</b>先生<br/>"), QString()), U("张先生"));
  // Without Global, Replace changes the first match only, so the closing tag stays.
  re.Global = false;
  EXPECT_EQ(re.Replace(U("<B>张</b>先生"), QString()), U("张</b>先生"));
  // The replacement is literal text.
  re.Global = true;
  re.Pattern = QStringLiteral("(a)");
  // QString::replace with an expression would read "\1" as the captured "a" and give "xa$1x"; here
  // both "\1" and "$1" must come out as written.
  EXPECT_EQ(re.Replace(QStringLiteral("xax"), QStringLiteral("\\1$1")), QStringLiteral("x\\1$1x"));
  EXPECT_EQ(re.Replace(QStringLiteral("xyz"), QStringLiteral("-")), QStringLiteral("xyz"));
}

TEST(RegExpTest, BadPatternThrowsEveryTime) {
  TRegExp re;
  re.Global = true;
  re.Pattern = QStringLiteral("(?:abc");
  EXPECT_THROW(re.Execute(QStringLiteral("abc")), TRegExpError);
  // Asked a second time because the pattern is cached: a pattern that failed to compile must not
  // pass as ready on the next call.
  EXPECT_THROW(re.Execute(QStringLiteral("abc")), TRegExpError);
  EXPECT_THROW(re.Replace(QStringLiteral("abc"), QString()), TRegExpError);
  re.Pattern = QStringLiteral("[a-");
  EXPECT_THROW(re.Execute(QStringLiteral("abc")), TRegExpError);
  // The error belongs to the pattern, not to the object: a good pattern makes the same object work
  // again.
  re.Pattern = QStringLiteral("b");
  EXPECT_EQ(re.Execute(QStringLiteral("abc")), QStringList{QStringLiteral("b")});
}

// A failure while matching is an error, not the end of the matches: what stands after the
// failing point would otherwise be lost without a word.
TEST(RegExpTest, MatchTimeFailuresThrow) {
  struct TCase {
    const char* name;
    QString text;
    bool global;
  };
  // An alternation repeated over a long stretch runs the engine out of its working stack.
  const QString longStretch =
      QStringLiteral("<b>1</b><a>") + QString(2000000, QLatin1Char('x')) + QStringLiteral("</a><b>2</b>");
  // Half of a surrogate pair is not valid UTF-16, so matching fails on this text even though a
  // good match stands before the bad character.
  const QString loneSurrogate = QStringLiteral("<b>1</b>") + QChar(0xD800) + QStringLiteral("<b>2</b>");
  // The lone surrogate fails with and without Global. The long stretch is listed with Global only,
  // since a scan for the first match ends at "<b>1</b>" before it gets there, as checked below the
  // loop.
  for (const TCase& c :
       {TCase{"LongStretchGlobal", longStretch, true}, TCase{"LoneSurrogateGlobal", loneSurrogate, true},
        TCase{"LoneSurrogateFirstMatch", loneSurrogate, false}}) {
    TRegExp re;
    re.Global = c.global;
    re.IgnoreCase = true;
    re.Pattern = QStringLiteral("<b>\\d</b>|<a>(?:x|y)*</a>");
    EXPECT_THROW(re.Execute(c.text), TRegExpError) << c.name;
    EXPECT_THROW(re.Replace(c.text, QString()), TRegExpError) << c.name;
    QStringList target;
    // CollectMatches turns Global on itself, so it must throw in the row that has it off as well.
    EXPECT_THROW(CollectMatches(re, c.text, re.Pattern, QString(), target), TRegExpError) << c.name;
  }
  // The engine is usable again afterwards; a first match before the failing point is enough
  // for a scan that wants only the first.
  TRegExp re;
  re.Pattern = QStringLiteral("<b>\\d</b>|<a>(?:x|y)*</a>");
  EXPECT_EQ(re.Execute(longStretch), QStringList{QStringLiteral("<b>1</b>")});
  // Only the leading "<b>1</b>" is removed, so the remaining text begins with the long element,
  // which was never scanned.
  EXPECT_EQ(re.Replace(longStretch, QString()).left(3), QStringLiteral("<a>"));
  re.Global = true;
  EXPECT_EQ(re.Execute(QStringLiteral("<b>3</b>")), QStringList{QStringLiteral("<b>3</b>")});
}

// ---- CollectMatches

TEST(CollectMatchesTest, SkipsExclusionExactCaseAndAppends) {
  TRegExp re;  // starts with Global and IgnoreCase off: CollectMatches sets them
  // An entry from before the call shows that matches are appended and the list is not cleared.
  QStringList target{QStringLiteral("kept")};
  const QString text =
      QStringLiteral("<a href=\"/p/1\">one</a><a href=\"/p/2\"><img src=x></a><A HREF=\"/p/3\"><IMG src=y></A>");
  // The pattern ignores case but the exclusion does not: the second link holds "<img" and is
  // dropped, the third holds "<IMG" and stays.
  CollectMatches(re, text, QStringLiteral("<a href=\"/p/\\d+\">(?:.|[\\r\\n])*?</a>"), QStringLiteral("<img"), target);
  EXPECT_EQ(target, (QStringList{QStringLiteral("kept"), QStringLiteral("<a href=\"/p/1\">one</a>"),
                                 QStringLiteral("<A HREF=\"/p/3\"><IMG src=y></A>")}));
  // The options stay changed after the call, so an expression used again afterwards is global and
  // ignores case until its user sets them back.
  EXPECT_TRUE(re.Global);
  EXPECT_TRUE(re.IgnoreCase);
}

TEST(CollectMatchesTest, EmptyExclusionKeepsAllAndSeenTableSkips) {
  TRegExp re;
  TStringHash<int> seen;
  // The key is the complete text of a match; a match found in the table is left out of the target.
  seen.Add(QStringLiteral("http://a.b/2.html"), 1);
  QStringList target;
  const QString text = QStringLiteral("http://a.b/1.html http://a.b/2.html HTTP://a.b/3.html");
  CollectMatches(re, text, QStringLiteral("http://a.b/\\d\\.html"), QString(), target, &seen);
  EXPECT_EQ(target, (QStringList{QStringLiteral("http://a.b/1.html"), QStringLiteral("HTTP://a.b/3.html")}));
  target.clear();
  // An empty exclusion has to mean none. Taken as a plain substring it would be contained in each
  // match and drop them all.
  CollectMatches(re, text, QStringLiteral("http://a.b/\\d\\.html"), QString(), target);
  EXPECT_EQ(target.size(), 3);
}

TEST(CollectMatchesTest, BadPatternReachesCaller) {
  TRegExp re;
  QStringList target;
  EXPECT_THROW(CollectMatches(re, QStringLiteral("x"), QStringLiteral("(x"), QString(), target), TRegExpError);
  // The error comes before anything is appended, so the caller's list is as it was.
  EXPECT_TRUE(target.isEmpty());
}

// ---- the detail gate

class DetailRateGateTest : public ::testing::Test {
 protected:
  std::atomic<std::int64_t> m_now{100000};
  // Reads m_now through the fixture, so m_now has to be declared first: members are built in that
  // order and destroyed in reverse.
  TDetailRateGate gate{[this] { return m_now.load(); }};
};

// A refused asker is told how long the interval still runs, so a waiting worker sleeps
// until the gate may open.
TEST_F(DetailRateGateTest, OpensStrictlyAfter500msAndSaysHowLongToWait) {
  // The wait told is 501 minus the time since the opening, as the interval must be exceeded and
  // not just reached: asking after 400 ms gives 101.
  struct TStep {
    std::int64_t sinceOpening;
    bool opens;
    std::int64_t waitMs;  // as told when refused
  };
  // Each row: after an opening at t0, asking at t0 + sinceOpening.
  for (const TStep& s : {TStep{0, false, 501}, TStep{400, false, 101}, TStep{500, false, 1}, TStep{501, true, 0}}) {
    // Puts the previous row's last opening well out of the interval, so each row starts with a
    // gate that opens.
    m_now += 10000;
    ASSERT_TRUE(gate.TryOpen());
    const std::int64_t t0 = m_now.load();
    m_now = t0 + s.sinceOpening;
    std::int64_t waitMs = -1;
    EXPECT_EQ(gate.TryOpen(&waitMs), s.opens) << s.sinceOpening;
    if (!s.opens) {
      EXPECT_EQ(waitMs, s.waitMs) << s.sinceOpening;
      m_now = t0 + s.sinceOpening + waitMs;
      EXPECT_TRUE(gate.TryOpen()) << s.sinceOpening << ": the gate opens once the wait told has passed";
    }
  }
  // Left to the end because closing cannot be undone.
  gate.Close();
  std::int64_t waitMs = -1;
  EXPECT_FALSE(gate.TryOpen(&waitMs));
  EXPECT_EQ(waitMs, 0) << "a closed gate is not waited for";
}

// The user may slow the pace ("detailintervalms"), never quicken it: an interval below
// 500 ms is taken as 500.
TEST_F(DetailRateGateTest, AChosenIntervalIsKeptButNeverShorterThan500ms) {
  struct TCase {
    std::int64_t asked;
    std::int64_t kept;
  };
  for (const TCase& c :
       {TCase{2000, 2000}, TCase{501, 501}, TCase{500, 500}, TCase{100, 500}, TCase{0, 500}, TCase{-1, 500}}) {
    gate.SetIntervalMs(c.asked);
    EXPECT_EQ(gate.IntervalMs(), c.kept) << c.asked;
    // Longer than the longest interval in the table, so an opening made under the previous row's
    // interval cannot hold this one back.
    m_now += 100000;
    ASSERT_TRUE(gate.TryOpen());
    // Exactly the kept interval is still too early; one millisecond more opens. With 2000 asked,
    // the gate refuses at 2000 and opens at 2001; with 100 asked, at 500 and 501.
    m_now += c.kept;
    EXPECT_FALSE(gate.TryOpen()) << c.asked;
    m_now += 1;
    EXPECT_TRUE(gate.TryOpen()) << c.asked;
  }
}

TEST_F(DetailRateGateTest, TwiceFourHundredApartOpensOnlyFirst) {
  EXPECT_TRUE(gate.TryOpen());
  m_now += 400;
  EXPECT_FALSE(gate.TryOpen());
  m_now += 101;  // 501 after the opening: a refused asking did not move it
  EXPECT_TRUE(gate.TryOpen());
}

// The promise holds for the whole program: a new task (a city of a walk starting while
// the last one's workers still wait at the gate) does not open the gate early.
TEST_F(DetailRateGateTest, ANewTaskDoesNotOpenTheGateEarly) {
  TThreadKeeper keeper;
  ASSERT_TRUE(gate.TryOpen());  // the last city's worker
  m_now += 300;
  {
    // Both crawlers are handed the one gate by pointer. Neither building nor destroying them may
    // reset its last opening, or the next worker would be let in after 300 ms.
    TSiteCrawler house(std::make_unique<TCJPara>(), BuiltInRules(TSiteKind::House), {}, &gate);
    TSiteCrawler car(std::make_unique<TCJPara>(), BuiltInRules(TSiteKind::Car), {}, &gate);
    EXPECT_FALSE(gate.TryOpen()) << "the next city's first worker waits out the interval";
  }
  // 300 + 201 = 501 ms since the opening, the first moment past the interval.
  m_now += 201;
  EXPECT_TRUE(gate.TryOpen());
}

TEST_F(DetailRateGateTest, ClosedForGood) {
  gate.Close();
  EXPECT_TRUE(gate.Closed());
  EXPECT_FALSE(gate.TryOpen());
  // Far beyond the interval, so it is the closing that refuses here and not the pace.
  m_now += 10000;
  EXPECT_FALSE(gate.TryOpen());
}

TEST(DetailRateGateClock, DefaultClockIsMonotonicMilliseconds) {
  // No sleep is needed: a new gate opens at the first asking, and the second follows well within
  // 500 ms.
  TDetailRateGate gate;  // the real clock
  EXPECT_TRUE(gate.TryOpen());
  EXPECT_FALSE(gate.TryOpen());
}

}  // namespace

// "(?:.|[\r\n])*?" over a long stretch: every match is still found, also the ones after it,
// and the pattern matches exactly the characters it matched before.
TEST(RegExpLongStretch, EveryMatchIsFoundPastALongBlock) {
  TRegExp re;
  re.Global = true;
  re.IgnoreCase = true;
  re.Pattern = QStringLiteral("<a[^>]*>(?:.|[\\r\\n])*?</a>");
  // The same page with an ever longer first element: the match count must not depend on how long
  // the block is.
  for (const int body : {100, 25000, 200000}) {
    const QString page =
        QStringLiteral("<a href=x>") + QString(body, QLatin1Char('y')) + QStringLiteral("\r\n</a><a>b</a><a>c</a>");
    const QStringList m = re.Execute(page);
    ASSERT_EQ(m.size(), 3) << body;
    EXPECT_EQ(m[1], QStringLiteral("<a>b</a>"));
    EXPECT_EQ(m[2], QStringLiteral("<a>c</a>"));
  }
  const QString any = QStringLiteral("^(?:.|[\\r\\n])$");
  // Qt's own reading of the pattern serves as the reference, so the expected answer for each
  // character is computed and not written down.
  const QRegularExpression written(any);
  // With Global off Execute returns at most one match, so its size can be compared directly with
  // the reference's yes or no.
  re.Global = false;
  re.Pattern = any;
  // Mostly control characters and line or paragraph separators, where a dot and a rewritten class
  // could differ; an ordinary letter and a Chinese character stand for the rest.
  for (const char16_t c : {u'a', u'\r', u'\n', u'\v', u'\f', u'\t', u' ', u'\x85', u'\u2028', u'\u2029', u'\u623f'}) {
    const QString one(QChar{c});
    EXPECT_EQ(re.Execute(one).size(), written.match(one).hasMatch() ? 1 : 0) << int(c);
  }
}

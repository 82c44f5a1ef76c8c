/*
 * Loads the rules for reading a site and applies them to pages. Loading runs in stages: the text's
 * size and nesting are bounded, it is parsed as TOML, and a checker copies it into TSiteRules,
 * where the first fault throws a TRefusal that becomes the load's error. Reading then works on
 * those checked rules: a layout is chosen for a detail page, text steps cut its fields out, and
 * the finished record is judged. The remaining functions fill a city table and build the addresses
 * and link pattern for a walk. The caller's TRegExp is passed through the reading functions and
 * reconfigured as they go, so it is shared state between them.
 */
#include "collect/SiteRules.h"

#include <QRegularExpression>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "area/PubStruct.h"
#include "collect/PageFetch.h"
#include "records/RecordFields.h"
#include "support/PlainFile.h"

namespace {

// ---- the record fields the rules may name, per kind

QString* FieldOf(TRecordValue& record, const QString& field) {
  // The index is looked up for the kind of record actually held, so a field of the other kind
  // gives a null pointer, which callers must expect.
  const int i = RecordFieldIndex(KindOf(record), field);
  return i < 0 ? nullptr : &FieldText(record, static_cast<std::size_t>(i));
}

const QString* FieldOf(const TRecordValue& record, const QString& field) {
  // The cast only borrows the lookup above; the pointer comes back const, and nothing is written
  // through it.
  return FieldOf(const_cast<TRecordValue&>(record), field);
}

bool KnownField(TSiteKind kind, const QString& field) { return RecordFieldIndex(kind, field) >= 0; }

// ---- checking a parsed TOML document

// Thrown inside the checker; becomes the load's error.
struct TRefusal {
  int line;
  QString key;
  QString what;
};

// The parser counts lines from 1. A node without a source position gives 0, which
// TRulesError::Text leaves out.
int LineOf(const toml::node& n) { return static_cast<int>(n.source().begin.line); }

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A table being read: every key must be known, and the ones read are noted so that the
// rest can be named as unknown.
class TTableReader {
 public:
  // Keeps a reference to the table, so the parsed document must outlive the reader. The path is
  // the dotted name used in errors: "walk" with key "page" gives "walk.page", and the root has an
  // empty path.
  TTableReader(const toml::table& t, QString path) : m_t(t), m_path(std::move(path)) {}

  QString Path(const char* key) const { return m_path.isEmpty() ? QString::fromUtf8(key) : m_path + '.' + key; }
  int Line() const { return LineOf(m_t); }

  // Notes the key as read even when it is missing. The typed getters below all go through here; a
  // key fetched in another way would be refused by Done().
  const toml::node* Node(const char* key) {
    m_used.insert(key);
    return m_t.get(key);
  }
  [[noreturn]] void Refuse(const char* key, const QString& what) const {
    // Points at the key's own value when it is there, and at the table when it is missing.
    const toml::node* n = m_t.get(key);
    throw TRefusal{n ? LineOf(*n) : Line(), Path(key), what};
  }

  // Required means present, not filled: an empty string passes and is returned as it is. Callers
  // that cannot work with an empty text refuse it themselves.
  QString String(const char* key, bool required, const QString& fallback = QString()) {
    const toml::node* n = Node(key);
    if (!n) {
      if (required) throw TRefusal{Line(), Path(key), QStringLiteral("缺少此项")};
      return fallback;
    }
    const auto* s = n->as_string();
    if (!s) throw TRefusal{LineOf(*n), Path(key), QStringLiteral("必须是字符串")};
    return Q(s->get());
  }
  int Int(const char* key, bool required, int fallback, int lo, int hi) {
    const toml::node* n = Node(key);
    if (!n) {
      if (required) throw TRefusal{Line(), Path(key), QStringLiteral("缺少此项")};
      return fallback;
    }
    const auto* i = n->as_integer();
    // The range is checked on the parser's 64-bit value before the cast, so a huge number is
    // refused rather than cut down to an int. The fallback is not checked against the range.
    if (!i || i->get() < lo || i->get() > hi)
      throw TRefusal{LineOf(*n), Path(key), QStringLiteral("必须是 %1 到 %2 之间的整数").arg(lo).arg(hi)};
    return static_cast<int>(i->get());
  }
  bool Bool(const char* key, bool fallback) {
    const toml::node* n = Node(key);
    if (!n) return fallback;
    const auto* b = n->as_boolean();
    if (!b) throw TRefusal{LineOf(*n), Path(key), QStringLiteral("必须是 true 或 false")};
    return b->get();
  }
  QStringList Strings(const char* key, bool required) {
    const toml::node* n = Node(key);
    if (!n) {
      if (required) throw TRefusal{Line(), Path(key), QStringLiteral("缺少此项")};
      return {};
    }
    const auto* a = n->as_array();
    if (!a) throw TRefusal{LineOf(*n), Path(key), QStringLiteral("必须是字符串列表")};
    QStringList out;
    for (const toml::node& e : *a) {
      const auto* s = e.as_string();
      if (!s) throw TRefusal{LineOf(e), Path(key), QStringLiteral("必须是字符串列表")};
      out << Q(s->get());
    }
    return out;
  }
  // With required set, the result is never null: a missing key or another type throws. Callers
  // dereference it on that promise.
  const toml::table* Table(const char* key, bool required) {
    const toml::node* n = Node(key);
    if (!n) {
      if (required) throw TRefusal{Line(), Path(key), QStringLiteral("缺少此项")};
      return nullptr;
    }
    const auto* t = n->as_table();
    if (!t) throw TRefusal{LineOf(*n), Path(key), QStringLiteral("必须是表")};
    return t;
  }
  // An array of tables ([[key]]) or of inline tables.
  std::vector<const toml::table*> Tables(const char* key, bool required) {
    // Required asks for the key, not for entries, so an empty array gives an empty vector. The
    // pointers lead into the parsed document and are valid as long as it is.
    const toml::node* n = Node(key);
    if (!n) {
      if (required) throw TRefusal{Line(), Path(key), QStringLiteral("缺少此项")};
      return {};
    }
    const auto* a = n->as_array();
    if (!a) throw TRefusal{LineOf(*n), Path(key), QStringLiteral("必须是表的列表")};
    std::vector<const toml::table*> out;
    for (const toml::node& e : *a) {
      const auto* t = e.as_table();
      if (!t) throw TRefusal{LineOf(e), Path(key), QStringLiteral("必须是表的列表")};
      out.push_back(t);
    }
    return out;
  }
  // Every key of the table was read: one that was not is unknown.
  void Done() const {
    // Must come after the last read of the table. Keys that are read in one branch only are
    // unknown in the other: "base_suffix" beside base = "link_on_city_page" is refused here, so a
    // setting without effect does not pass unnoticed.
    for (const auto& [k, v] : m_t)
      if (!m_used.count(std::string(k.str())))
        throw TRefusal{
            static_cast<int>(k.source().begin.line) > 0 ? static_cast<int>(k.source().begin.line) : LineOf(v),
            Path(std::string(k.str()).c_str()), QStringLiteral("未知的键")};
  }

 private:
  const toml::table& m_t;
  QString m_path;
  std::set<std::string> m_used;
};

// The placeholders a text may hold: ${name} of the site's addresses, and the walk's own.
const QRegularExpression& PlaceholderPattern() {
  // The name may be empty, so that "${}" is found and refused as unknown instead of staying in the
  // text. A form such as "${a-b}" does not match and counts as plain text.
  static const QRegularExpression re(QStringLiteral("\\$\\{([A-Za-z0-9_]*)\\}"));
  return re;
}

void CheckPlaceholders(TTableReader& t, const char* key, const QString& text, const QStringList& allowed) {
  QRegularExpressionMatchIterator it = PlaceholderPattern().globalMatch(text);
  while (it.hasNext()) {
    const QString name = it.next().captured(1);
    if (!allowed.contains(name))
      t.Refuse(key, QStringLiteral("未知的占位符 ${%1}（此处可用：%2）")
                        .arg(name, allowed.isEmpty() ? QStringLiteral("无") : allowed.join(QStringLiteral(", "))));
  }
}

// Whether re can match without taking a character: on an empty text, or anywhere in a few
// texts of the kind pages hold (a pattern that only looks around, such as \b or (?=<a)).
bool CanMatchEmptyText(const QRegularExpression& re) {
  // A pattern like a* already matches the empty text. \b does not, but it matches with length 0
  // before the "a" of the second probe, and (?=<a) does so inside the third. The probes are
  // samples: a lookaround for text that none of them holds is not noticed.
  if (re.match(QString()).hasMatch()) return true;
  static const QString probes[] = {QStringLiteral(" "), QStringLiteral("a"),
                                   QStringLiteral("<dl><dt>x</dt><dd><a href=\"/x/1.html\">x</a></dd></dl>\n")};
  for (const QString& probe : probes) {
    QRegularExpressionMatchIterator it = re.globalMatch(probe);
    while (it.hasNext())
      if (it.next().capturedLength(0) == 0) return true;
  }
  return false;
}

// Whether every match of a pattern must hold text: a scan for links or blocks takes each
// match as one, and a pattern that can match nothing would give one empty "link" or
// "block" at every position of a page.
enum class TMatchUse {
  Any,
  MustHoldText,
};

// A pattern must compile as the matcher will use it (placeholders filled with a sample).
void CheckPattern(TTableReader& t, const char* key, const QString& pattern, const QStringList& allowed,
                  TMatchUse use = TMatchUse::Any) {
  CheckPlaceholders(t, key, pattern, allowed);
  QString sample = pattern;
  // "${base}/(\d+)" is tested as "x/(\d+)". A plain letter can stand in for the real value because
  // ListingLinkPattern escapes what it fills in, so an address cannot change the pattern's syntax.
  sample.replace(PlaceholderPattern(), QStringLiteral("x"));
  // Case is ignored here because the pattern steps match that way too.
  const QRegularExpression re(sample, QRegularExpression::CaseInsensitiveOption);
  if (!re.isValid())
    t.Refuse(
        key,
        QStringLiteral("正则表达式在第 %1 个字符处无法编译：%2").arg(re.patternErrorOffset()).arg(re.errorString()));
  if (use == TMatchUse::MustHoldText && CanMatchEmptyText(re))
    t.Refuse(key, QStringLiteral("正则表达式能匹配空文字：此处每个匹配都必须含有文字"));
}

// Both keys must be there, but only the start must hold text; the end may be written as an empty
// string.
TMarkerPair ReadMarkers(TTableReader& parent, const char* key) {
  const toml::table* t = parent.Table(key, true);
  TTableReader r(*t, parent.Path(key));
  TMarkerPair m{r.String("start", true), r.String("end", true)};
  if (m.start.isEmpty()) r.Refuse("start", QStringLiteral("不能为空"));
  r.Done();
  return m;
}

// Reads the list in its written order, which is the order the steps run in. A missing key gives no
// steps; callers that need some check for that. Errors name the step by its position from 0, such
// as "take[1]".
TTextSteps ReadSteps(TTableReader& parent, const char* key) {
  TTextSteps steps;
  const auto tables = parent.Tables(key, false);
  int i = 0;
  for (const toml::table* t : tables) {
    TTableReader r(*t, parent.Path(key) + QStringLiteral("[%1]").arg(i++));
    const QString op = r.String("op", true);
    TTextStep s;
    if (op == QLatin1String("after")) {
      s.op = TTextOp::After;
      s.a = r.String("marker", true);
      s.flag = r.Bool("narrow", false);
      // An empty marker would be found at position 0 of every text, and the step would quietly do
      // nothing.
      if (s.a.isEmpty()) r.Refuse("marker", QStringLiteral("不能为空"));
    } else if (op == QLatin1String("between")) {
      s.op = TTextOp::Between;
      s.a = r.String("start", true);
      s.b = r.String("end", false);
      if (s.a.isEmpty()) r.Refuse("start", QStringLiteral("不能为空"));
    } else if (op == QLatin1String("between_after")) {
      s.op = TTextOp::BetweenAfter;
      s.a = r.String("anchor", true);
      s.b = r.String("start", true);
      s.c = r.String("end", false);
      if (s.b.isEmpty()) r.Refuse("start", QStringLiteral("不能为空"));
    } else if (op == QLatin1String("pattern") || op == QLatin1String("remove_pattern")) {
      s.op = op == QLatin1String("pattern") ? TTextOp::Pattern : TTextOp::RemovePattern;
      s.a = r.String("pattern", true);
      CheckPattern(r, "pattern", s.a, {});
    } else if (op == QLatin1String("cut_at")) {
      s.op = TTextOp::CutAt;
      s.a = r.String("text", true);
      // The lower bound of 0 matters to ApplyStep: it cuts when the position found is at least
      // this number, and a text that is not found has position -1.
      s.count = r.Int("from", false, 0, 0, 100000);
      if (s.a.isEmpty()) r.Refuse("text", QStringLiteral("不能为空"));
    } else if (op == QLatin1String("remove")) {
      s.op = TTextOp::Remove;
      s.a = r.String("text", true);
      s.flag = r.Bool("ignore_case", false);
      if (s.a.isEmpty()) r.Refuse("text", QStringLiteral("不能为空"));
    } else if (op == QLatin1String("trim")) {
      s.op = TTextOp::Trim;
    } else if (op == QLatin1String("keep_digits")) {
      s.op = TTextOp::KeepDigits;
    } else if (op == QLatin1String("floor")) {
      s.op = TTextOp::FloorText;
    } else if (op == QLatin1String("max_chars")) {
      s.op = TTextOp::MaxChars;
      s.count = r.Int("count", true, 0, 0, 100000);
    } else {
      r.Refuse("op", QStringLiteral("未知的步骤 \"%1\"（可用：after、between、between_after、pattern、cut_at、remove、"
                                    "remove_pattern、trim、keep_digits、floor、max_chars）")
                         .arg(op));
    }
    // Refuses a setting that belongs to another op, such as "narrow" on a "between" step.
    r.Done();
    steps.push_back(std::move(s));
  }
  return steps;
}

// Leaves Done() to the caller, because a fact label keeps its own "label" key in the same table.
// The kind must be known by now, since it decides which field names exist.
TFieldRule ReadField(TTableReader& r, TSiteKind kind) {
  TFieldRule f;
  f.field = r.String("field", true);
  if (!KnownField(kind, f.field)) r.Refuse("field", QStringLiteral("此类记录没有字段 \"%1\"").arg(f.field));
  f.take = ReadSteps(r, "take");
  f.clean = ReadSteps(r, "clean");
  if (f.take.empty()) r.Refuse("take", QStringLiteral("缺少此项：字段文字的位置"));
  return f;
}

// The file's order is kept and has a meaning: a field that narrows the page changes what the
// fields after it see.
std::vector<TFieldRule> ReadFields(TTableReader& parent, const char* key, TSiteKind kind) {
  std::vector<TFieldRule> fields;
  int i = 0;
  for (const toml::table* t : parent.Tables(key, false)) {
    TTableReader r(*t, parent.Path(key) + QStringLiteral("[%1]").arg(i++));
    fields.push_back(ReadField(r, kind));
    r.Done();
  }
  return fields;
}

std::optional<TFactRules> ReadFacts(TTableReader& parent, TSiteKind kind) {
  const toml::table* t = parent.Table("facts", false);
  // No facts is different from facts without a region: here the result is empty, and
  // ReadDetailPage can fall back on the general facts. A missing region means the whole scope.
  if (!t) return std::nullopt;
  TTableReader r(*t, parent.Path("facts"));
  TFactRules facts;
  facts.region = ReadSteps(r, "region");
  facts.block = r.String("block", true);
  CheckPattern(r, "block", facts.block, {}, TMatchUse::MustHoldText);
  int i = 0;
  for (const toml::table* lt : r.Tables("label", true)) {
    TTableReader l(*lt, r.Path("label") + QStringLiteral("[%1]").arg(i++));
    TFactLabel label;
    label.label = l.String("label", true);
    if (label.label.isEmpty()) l.Refuse("label", QStringLiteral("不能为空"));
    label.rule = ReadField(l, kind);
    l.Done();
    facts.labels.push_back(std::move(label));
  }
  r.Done();
  return facts;
}

void ReadCityList(TTableReader& top, TSiteRules& rules, const QStringList& addresses) {
  TTableReader r(*top.Table("cities", true), QStringLiteral("cities"));
  TCityListRules& c = rules.cities;
  c.sources = r.Strings("sources", true);
  if (c.sources.isEmpty()) r.Refuse("sources", QStringLiteral("至少要列出一个页面"));
  for (const QString& s : std::as_const(c.sources)) CheckPlaceholders(r, "sources", s, addresses);
  c.enoughWith = r.String("enough_with", false);
  const QString table = r.String("table", true);
  if (table == QLatin1String("replace"))
    c.table = TCityTableUse::Replace;
  else if (table == QLatin1String("grow"))
    c.table = TCityTableUse::Grow;
  else
    r.Refuse("table", QStringLiteral("必须是 \"replace\" 或 \"grow\""));
  c.block = r.String("block", false);
  // "head" is read only together with a block, so one that stands alone is refused by Done() as
  // unknown.
  if (!c.block.isEmpty()) {
    CheckPattern(r, "block", c.block, {}, TMatchUse::MustHoldText);
    const toml::table* head = r.Table("head", true);
    TTableReader h(*head, r.Path("head"));
    c.head = TMarkerPair{h.String("start", true), h.String("end", true)};
    c.headMaxChars = h.Int("max_chars", true, 0, 1, 1000);
    h.Done();
  }
  c.link = r.String("link", true);
  CheckPattern(r, "link", c.link, {}, TMatchUse::MustHoldText);
  c.name = ReadMarkers(r, "name");
  c.href = ReadMarkers(r, "href");
  r.Done();
}

void ReadWalk(TTableReader& top, TSiteRules& rules, const QStringList& addresses) {
  TTableReader r(*top.Table("walk", true), QStringLiteral("walk"));
  TWalkRules& w = rules.walk;
  const QString base = r.String("base", true);
  if (base == QLatin1String("link_on_city_page")) {
    w.base = TWalkBase::LinkOnCityPage;
    w.baseLinkText = r.String("base_link_text", true);
    CheckPlaceholders(r, "base_link_text", w.baseLinkText, addresses);
    w.baseMissing = r.String("base_missing", false, QStringLiteral("城市页面中没有列表页链接"));
  } else if (base == QLatin1String("city_address")) {
    w.base = TWalkBase::CityAddress;
    w.baseSuffix = r.String("base_suffix", false);
  } else {
    r.Refuse("base", QStringLiteral("必须是 \"link_on_city_page\" 或 \"city_address\""));
  }
  // The lists grow with what is known when a text is filled in: the first page and the link
  // pattern may use the base as well as the addresses, and the address of later pages the page
  // number too.
  QStringList withBase = addresses;
  withBase << QStringLiteral("base");
  QStringList withPage = withBase;
  withPage << QStringLiteral("n");
  w.firstPage = r.String("first_page", false);
  CheckPlaceholders(r, "first_page", w.firstPage, withBase);
  w.page = r.String("page", true);
  CheckPlaceholders(r, "page", w.page, withPage);
  // Without the number, page 2 and those after it would all have the same address, and the walk
  // would keep asking for one page.
  if (!w.page.contains(QLatin1String("${n}"))) r.Refuse("page", QStringLiteral("必须含有页码 ${n}"));
  w.listingLink = r.String("listing_link", true);
  CheckPattern(r, "listing_link", w.listingLink, withBase, TMatchUse::MustHoldText);
  w.exclude = r.String("exclude", false);
  // With the default of 1, the first page without a new link ends the walk; a gap of 0 means no
  // pause between pages.
  w.endAfterEmptyPages = r.Int("end_after_empty_pages", false, 1, 1, 100);
  w.pageGapMs = r.Int("page_gap_ms", false, 0, 0, 600000);
  r.Done();
}

void ReadDetail(TTableReader& top, TSiteRules& rules) {
  TTableReader r(*top.Table("detail", true), QStringLiteral("detail"));
  int i = 0;
  for (const toml::table* t : r.Tables("layout", false)) {
    TTableReader l(*t, r.Path("layout") + QStringLiteral("[%1]").arg(i++));
    TDetailLayout layout;
    layout.name = l.String("name", true);
    layout.urlContains = l.String("url_contains", false);
    layout.pageContains = l.String("page_contains", false);
    layout.fields = ReadFields(l, "field", rules.kind);
    layout.facts = ReadFacts(l, rules.kind);
    l.Done();
    rules.layouts.push_back(std::move(layout));
  }
  rules.fields = ReadFields(r, "field", rules.kind);
  rules.facts = ReadFacts(r, rules.kind);
  // Facts alone are not enough: there must be a layout or a general field.
  if (rules.layouts.empty() && rules.fields.empty())
    r.Refuse("layout", QStringLiteral("缺少此项：没有任何版式，也没有可读取页面的字段"));
  r.Done();
}

void ReadDelivery(TTableReader& top, TSiteRules& rules) {
  TTableReader r(*top.Table("delivery", true), QStringLiteral("delivery"));
  rules.delivery.required = r.Strings("required", true);
  if (rules.delivery.required.isEmpty()) r.Refuse("required", QStringLiteral("至少要列出一个字段"));
  for (const QString& f : std::as_const(rules.delivery.required))
    if (!KnownField(rules.kind, f)) r.Refuse("required", QStringLiteral("此类记录没有字段 \"%1\"").arg(f));
  if (const toml::table* refused = r.Table("refused_prefixes", false)) {
    TTableReader p(*refused, r.Path("refused_prefixes"));
    // The keys here are field names, not a fixed set, so the table itself is gone through. Each
    // value is still read through p, which notes its key; otherwise Done() would refuse it.
    for (const auto& [k, v] : *refused) {
      const std::string key(k.str());
      const QString field = Q(key);
      if (!KnownField(rules.kind, field)) p.Refuse(key.c_str(), QStringLiteral("此类记录没有字段 \"%1\"").arg(field));
      rules.delivery.refusedPrefixes.insert(field, p.Strings(key.c_str(), true));
    }
    p.Done();
  }
  r.Done();
}

// ---- bounding a rules text before it is parsed

// How deeply a text nests its tables and arrays, looked at before the parser sees it: the
// parser builds one level per dot of a key ("a.b.c = 1") and per bracket, and takes them
// apart again by recursion, so a line of thousands of dots would run the program out of
// stack. The scan knows strings, comments, keys and brackets, nothing more: the parser
// says what else is wrong with a text.
class TNestingScan {
 public:
  // Holds a view of the text, not a copy. Depth counts from the root at 0: after [a.b], the key c
  // in "c = { d = 1 }" lies at 2 + 1 = 3, its inline table is at 3 as well, and d is at 4. In "x =
  // [[1]]" the outer array is at 1 and the inner one at 2.
  TNestingScan(std::string_view text, int maxDepth) : m_s(text), m_max(maxDepth) {}

  // The line where the nesting first goes deeper than maxDepth; 0 when it never does.
  int LineTooDeep() {
    // Stops at the first place that is too deep. Every branch moves m_i forward, and a new one
    // must do so too or the loop would not end.
    while (m_i < m_s.size() && m_tooDeepAt == 0) {
      const char c = m_s[m_i];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++m_i;
      } else if (c == '\n') {
        NewLine();
        // A statement of the top level ends with its line; arrays go on over lines.
        if (m_open.empty()) m_wantKey = true;
      } else if (c == '#') {
        while (m_i < m_s.size() && m_s[m_i] != '\n') ++m_i;
      } else if (m_wantKey) {
        ReadKeyOrHeader();
      } else {
        ReadValuePart();
      }
    }
    return m_tooDeepAt;
  }

 private:
  struct TOpen {
    bool table;  // an inline table; else an array
    int depth;   // its own depth (the root table is 0)
  };

  void NewLine() {
    // The line count goes up here and nowhere else, so line breaks inside strings have to be
    // passed through this method as well.
    ++m_line;
    ++m_i;
  }
  void Reach(int depth) {
    if (depth > m_max && m_tooDeepAt == 0) m_tooDeepAt = m_line;
  }
  bool At(std::string_view what) const { return m_s.substr(m_i, what.size()) == what; }

  // Past a string of any of the four kinds; m_i at its opening quote.
  void SkipString() {
    const char q = m_s[m_i];
    const bool basic = q == '"';
    const std::string_view triple = basic ? std::string_view("\"\"\"") : std::string_view("'''");
    if (At(triple)) {
      m_i += 3;
      while (m_i < m_s.size() && !At(triple)) {
        // An escaped character is skipped with its backslash, so \" does not close the string. A
        // backslash before a line break is passed alone, which leaves the break for NewLine() to
        // count.
        if (basic && m_s[m_i] == '\\' && m_i + 1 < m_s.size() && m_s[m_i + 1] != '\n') {
          m_i += 2;
        } else if (m_s[m_i] == '\n') {
          NewLine();
        } else {
          ++m_i;
        }
      }
      // Held at the text's end because an unclosed string stops there, and a position beyond it
      // would make substr() in At() throw.
      m_i = std::min(m_s.size(), m_i + 3);
      // A closing run may hold up to two more quotes that belong to the text.
      while (m_i < m_s.size() && m_s[m_i] == q) ++m_i;
      return;
    }
    ++m_i;
    // A string of this kind cannot go over a line. When it is not closed, the scan stops at the
    // line break and goes on from there; the parser reports the string.
    while (m_i < m_s.size() && m_s[m_i] != q && m_s[m_i] != '\n') {
      if (basic && m_s[m_i] == '\\' && m_i + 1 < m_s.size() && m_s[m_i + 1] != '\n') ++m_i;
      ++m_i;
    }
    if (m_i < m_s.size() && m_s[m_i] == q) ++m_i;
  }

  // The parts of a dotted key up to one of the stop characters (not consumed), or to the
  // line's end.
  int KeyParts(std::string_view stops) {
    int parts = 1;
    while (m_i < m_s.size() && m_s[m_i] != '\n' && stops.find(m_s[m_i]) == std::string_view::npos) {
      // Dots inside quotes are part of the name: "a.b".c has two parts, not three.
      if (m_s[m_i] == '"' || m_s[m_i] == '\'') {
        SkipString();
      } else {
        if (m_s[m_i] == '.') ++parts;
        ++m_i;
      }
    }
    return parts;
  }

  void ReadKeyOrHeader() {
    if (m_open.empty() && m_s[m_i] == '[') {
      // [a.b.c] is a table three deep; [[a.b]] the array b and in it a table.
      const bool arrayOfTables = At("[[");
      m_i += arrayOfTables ? 2 : 1;
      // The depth is counted from the root, whatever header came before: [a.b] gives 2, [[a.b]]
      // gives 2 + 1 = 3. m_wantKey stays true, so the keys below the header are read as keys.
      m_tableDepth = KeyParts("]") + (arrayOfTables ? 1 : 0);
      Reach(m_tableDepth);
      while (m_i < m_s.size() && m_s[m_i] == ']') ++m_i;
      return;
    }
    if (!m_open.empty() && m_s[m_i] == '}') {  // an empty inline table
      ReadValuePart();
      return;
    }
    // At the top level a key starts from the last header's table, inside an inline table from that
    // table's own depth.
    const int base = m_open.empty() ? m_tableDepth : m_open.back().depth;
    m_valueDepth = base + KeyParts("=#");
    Reach(m_valueDepth);
    // Without a "=" the line holds no value. A key is still wanted, and the parser will refuse the
    // line.
    if (m_i < m_s.size() && m_s[m_i] == '=') {
      ++m_i;
      m_wantKey = false;
    }
  }

  // Takes one string or one character of a value. Digits, letters and signs are simply passed,
  // since only brackets and commas change the state.
  void ReadValuePart() {
    const char c = m_s[m_i];
    if (c == '"' || c == '\'') {
      SkipString();
      return;
    }
    ++m_i;
    if (c == '[' || c == '{') {
      // An array's elements lie one below it; a key's value at the key's depth.
      const int depth = !m_open.empty() && !m_open.back().table ? m_open.back().depth + 1 : m_valueDepth;
      Reach(depth);
      m_open.push_back(TOpen{c == '{', depth});
      if (c == '{') m_wantKey = true;
    } else if (c == ']' || c == '}') {
      // A closing bracket with nothing open is ignored, and the two kinds are not told apart; the
      // parser refuses such a text.
      if (!m_open.empty()) m_open.pop_back();
      m_wantKey = false;
    } else if (c == ',') {
      // After a comma an inline table goes on with a key, an array with another value.
      m_wantKey = !m_open.empty() && m_open.back().table;
    }
  }

  std::string_view m_s;
  int m_max;
  std::size_t m_i = 0;
  int m_line = 1;
  int m_tooDeepAt = 0;
  bool m_wantKey = true;
  int m_tableDepth = 0;  // the depth of the table the last header opened
  int m_valueDepth = 0;  // the depth of the value of the last key read
  std::vector<TOpen> m_open;
};

// The line on which the byte at offset stands (1-based).
int LineAt(const QByteArray& text, qsizetype offset) {
  return static_cast<int>(QByteArrayView(text).first(std::min(offset, text.size())).count('\n')) + 1;
}

// These names must agree with those SiteAddresses gives its values. A name known only here would
// pass the check and then be filled in as an empty text.
QStringList AddressKeys(TSiteKind kind) {
  if (kind == TSiteKind::House) return {QStringLiteral("housesite"), QStringLiteral("renthost")};
  return {QStringLiteral("carsite"), QStringLiteral("adclickhost"), QStringLiteral("adjumphost")};
}

}  // namespace

QString TRulesError::Text() const {
  // Builds "file:12: walk.page: reason". A line of 0 and an empty key are left out, so a file that
  // cannot be read gives "file: reason".
  QString s = file;
  if (line > 0) s += QStringLiteral(":%1").arg(line);
  s += QStringLiteral(": ");
  if (!key.isEmpty()) s += key + QStringLiteral(": ");
  return s + what;
}

// Returns either rules or an error, not both. The rules are built aside and handed over after the
// last check, so a refused file leaves nothing half read.
TRulesLoad ParseSiteRules(const QByteArray& text, const QString& file) {
  TRulesLoad load;
  if (text.size() > kRulesFileMaxBytes) {
    load.error = TRulesError{file, LineAt(text, kRulesFileMaxBytes), QString(),
                             QStringLiteral("规则文件大于 %1").arg(SizeLimitText(kRulesFileMaxBytes))};
    return load;
  }
  const std::string_view bytes(text.constData(), static_cast<std::size_t>(text.size()));
  // Has to run before toml::parse, whose recursion is what the limit protects.
  if (const int line = TNestingScan(bytes, kRulesMaxNesting).LineTooDeep(); line > 0) {
    load.error = TRulesError{file, line, QString(), QStringLiteral("键或表的嵌套超过 %1 层").arg(kRulesMaxNesting)};
    return load;
  }
  const std::string path = file.toStdString();
  toml::table doc;
  try {
    doc = toml::parse(bytes, path);
  } catch (const toml::parse_error& e) {
    load.error = TRulesError{file, static_cast<int>(e.source().begin.line), QString(),
                             QStringLiteral("TOML 格式错误：") + Q(e.description())};
    return load;
  }
  auto rules = std::make_shared<TSiteRules>();
  try {
    TTableReader top(doc, QString());
    // The kind comes first because the address names and the record fields allowed further down
    // depend on it.
    const QString kind = top.String("kind", true);
    if (kind == QLatin1String("house"))
      rules->kind = TSiteKind::House;
    else if (kind == QLatin1String("car"))
      rules->kind = TSiteKind::Car;
    else
      top.Refuse("kind", QStringLiteral("必须是 \"house\" 或 \"car\""));
    rules->name = top.String("name", true);
    rules->version = top.String("version", true);
    rules->site = top.String("site", true);
    rules->learnt = top.String("learnt", false);
    const QStringList addresses = AddressKeys(rules->kind);
    rules->addressKey = top.String("address", true);
    if (!addresses.contains(rules->addressKey))
      top.Refuse("address", QStringLiteral("必须是网站的设置项之一：%1").arg(addresses.join(", ")));
    ReadCityList(top, *rules, addresses);
    ReadWalk(top, *rules, addresses);
    ReadDetail(top, *rules);
    ReadDelivery(top, *rules);
    top.Done();
  } catch (const TRefusal& r) {
    load.error = TRulesError{file, r.line, r.key, r.what};
    return load;
  }
  rules->origin = TRulesOrigin::File;
  rules->file = file;
  load.rules = std::move(rules);
  return load;
}

TRulesLoad LoadSiteRulesFile(const QString& path) {
  const TPlainFileRead read = ReadPlainFile(path, kRulesFileMaxBytes);
  if (!read.Ok()) {
    TRulesLoad load;
    load.error = TRulesError{path, 0, QString(), QStringLiteral("无法读取：") + read.reason};
    return load;
  }
  return ParseSiteRules(read.bytes, path);
}

std::shared_ptr<const TSiteRules> BuiltInRules(TSiteKind kind) {
  // Parsed once; the shipped text is checked by the build's tests, so it always loads.
  static const auto parse = [](TSiteKind k) {
    TRulesLoad load = ParseSiteRules(BuiltInRulesText(k), k == TSiteKind::House ? QStringLiteral("house.toml (内置)")
                                                                                : QStringLiteral("car.toml (内置)"));
    // A failure here ends the program: the callers dereference the result without looking.
    if (!load.rules) qFatal("the built-in rules do not load: %s", qPrintable(load.error->Text()));
    // Works on a copy to change the origin and drop the file name, which served only for error
    // messages.
    auto rules = std::make_shared<TSiteRules>(*load.rules);
    rules->origin = TRulesOrigin::BuiltIn;
    rules->file.clear();
    rules->fromMaker = true;
    return std::shared_ptr<const TSiteRules>(std::move(rules));
  };
  // Both kinds are parsed on the first call, whichever is asked for. Static initialisation runs
  // once even when several threads arrive together, and after that they share the same unchanging
  // rules.
  static const std::shared_ptr<const TSiteRules> house = parse(TSiteKind::House);
  static const std::shared_ptr<const TSiteRules> car = parse(TSiteKind::Car);
  return kind == TSiteKind::House ? house : car;
}

// ---- reading with the rules

namespace {

// What a text step leaves: the text, and whether the field has ended empty.
QString ApplyStep(TRegExp& re, const TTextStep& s, const QString& text, QString* narrowed) {
  switch (s.op) {
    case TTextOp::After: {
      const qsizetype at = text.indexOf(s.a, 0, Qt::CaseSensitive);
      // A missing marker ends the field empty and leaves *narrowed alone, so the fields after it
      // still see the scope they would have had. With marker "<h1>" and narrow set, "x<h1>T</h1>y"
      // leaves "T</h1>y" both as the text and as the new scope.
      if (at < 0) return {};
      QString rest = text.mid(at + s.a.size());
      if (s.flag && narrowed) *narrowed = rest;
      return rest;
    }
    case TTextOp::Between:
      return TextBetween(s.a, s.b, text);
    case TTextOp::BetweenAfter:
      return TextBetweenAfter(s.a, s.b, s.c, text);
    case TTextOp::Pattern: {
      if (text.isEmpty()) return {};
      // The matcher is shared and keeps its settings from the last use, so all three are set
      // before each match.
      re.Global = false;
      re.IgnoreCase = true;
      re.Pattern = s.a;
      return re.FirstMatch(text, 1);
    }
    case TTextOp::CutAt: {
      const qsizetype at = text.indexOf(s.a, 0, Qt::CaseSensitive);
      // Looks at the first occurrence only. For "ab,cd" cut at ",", the position is 2: with from =
      // 0 the result is "ab", with from = 3 the text stays whole.
      return at >= s.count ? text.left(at) : text;
    }
    case TTextOp::Remove: {
      QString t = text;
      return t.remove(s.a, s.flag ? Qt::CaseInsensitive : Qt::CaseSensitive);
    }
    case TTextOp::RemovePattern:
      if (text.isEmpty()) return {};
      re.Global = true;
      re.IgnoreCase = true;
      re.Pattern = s.a;
      return re.Replace(text, QString());
    case TTextOp::Trim:
      return TrimLow(text);
    case TTextOp::KeepDigits: {
      QString digits;
      for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;
      return digits;
    }
    case TTextOp::FloorText: {
      if (text == QStringLiteral("共0层")) return {};
      QString left;
      QString right;
      SplitAt(text, QLatin1Char('/'), left, right);
      // A left part of 3 and a right part of 18 give "第3层 共18层"; without a right part it is "第3层",
      // and without a left part the text stays as it was.
      if (left.isEmpty()) return text;
      if (right.isEmpty()) return QStringLiteral("第%1层").arg(left);
      return QStringLiteral("第%1层 共%2层").arg(left, right);
    }
    case TTextOp::MaxChars:
      // A text that is too long is dropped, not shortened: with count 5, five characters pass and
      // six give an empty field.
      return text.size() > s.count ? QString() : text;
  }
  return text;
}

QString ApplySteps(TRegExp& re, const TTextSteps& steps, QString text, QString* narrowed) {
  // Each step works on what the one before it left. A null narrowed makes the narrow flag of a
  // step count for its own result only.
  for (const TTextStep& s : steps) text = ApplyStep(re, s, text, narrowed);
  return text;
}

// Reads one field from scope (the page, or what an earlier field narrowed it to).
void ReadField(TRegExp& re, const TFieldRule& f, QString& scope, TRecordValue& record) {
  QString* target = FieldOf(record, f.field);
  if (!target) return;
  // Starts as the whole scope, so a field without a narrowing step passes it on unchanged. If
  // several steps narrow, the last one counts. The cleaning steps get no scope to change, and the
  // target is overwritten even when the result is empty.
  QString narrowed = scope;
  QString text = ApplySteps(re, f.take, scope, &narrowed);
  *target = ApplySteps(re, f.clean, std::move(text), nullptr);
  scope = std::move(narrowed);
}

void ReadFacts(TRegExp& re, const TFactRules& facts, const QString& scope, TRecordValue& record) {
  const QString region = ApplySteps(re, facts.region, scope, nullptr);
  if (region.isEmpty()) return;
  QStringList blocks;
  CollectMatches(re, region, facts.block, QString(), blocks);
  for (const QString& match : std::as_const(blocks)) {
    const QString block = TrimLow(match);
    if (block.isEmpty()) continue;
    // The first label the block holds decides its field.
    for (const TFactLabel& l : facts.labels) {
      // The label may stand anywhere in the block, so a label that is part of another must come
      // after it: with "面积" listed first, a block about "使用面积" would go to the wrong field.
      if (!block.contains(l.label)) continue;
      // The rule works on a copy of the block, so narrowing inside it does not reach other blocks.
      // When two blocks lead to the same field, the later one overwrites the earlier.
      QString blockScope = block;
      ReadField(re, l.rule, blockScope, record);
      break;
    }
  }
}

bool HasField(const std::vector<TFieldRule>& fields, const QString& name) {
  for (const TFieldRule& f : fields)
    if (f.field == name) return true;
  return false;
}

}  // namespace

QString ApplyTextSteps(TRegExp& re, const TTextSteps& steps, const QString& text) {
  return ApplySteps(re, steps, text, nullptr);
}

const TDetailLayout* ChooseLayout(const TSiteRules& rules, const QString& url, const QString& page) {
  // The first layout that fits wins. An empty condition is no condition, so a layout with neither
  // fits every page and hides those listed after it.
  for (const TDetailLayout& l : rules.layouts) {
    if (!l.urlContains.isEmpty() && !url.contains(l.urlContains)) continue;
    if (!l.pageContains.isEmpty() && !page.contains(l.pageContains)) continue;
    return &l;
  }
  return nullptr;
}

const TTextSteps& FieldCleanup(const TSiteRules& rules, const QString& field, const QString& url) {
  static const TTextSteps none;
  // There is no page here, so a layout that asks for text on the page cannot be chosen, and the
  // search goes on to the general rules. The result refers into the rules, or to the static empty
  // list, and must not be used after the rules are gone.
  if (const TDetailLayout* l = ChooseLayout(rules, url, QString())) {
    for (const TFieldRule& f : l->fields)
      if (f.field == field) return f.clean;
    if (l->facts)
      for (const TFactLabel& fl : l->facts->labels)
        if (fl.rule.field == field) return fl.rule.clean;
  }
  for (const TFieldRule& f : rules.fields)
    if (f.field == field) return f.clean;
  if (rules.facts)
    for (const TFactLabel& fl : rules.facts->labels)
      if (fl.rule.field == field) return fl.rule.clean;
  return none;
}

TRecordValue ReadDetailPage(const TSiteRules& rules, TRegExp& re, const QString& url, const QString& page) {
  TRecordValue record;
  // A fresh record holds the variant's first alternative, the car record, so only the house kind
  // has to be set.
  if (rules.kind == TSiteKind::House) record = THourseInfo{};
  const TDetailLayout* layout = ChooseLayout(rules, url, page);
  // Fields read in order; one that narrows leaves the rest of the page to those after it.
  QString scope = page;
  if (layout)
    for (const TFieldRule& f : layout->fields) ReadField(re, f, scope, record);
  // A general field is skipped when the layout has a rule of that name, even if that rule read
  // nothing. The scope carries on from the layout's fields, including what they narrowed.
  for (const TFieldRule& f : rules.fields)
    if (!layout || !HasField(layout->fields, f.field)) ReadField(re, f, scope, record);
  // A layout's facts replace the general ones; the two are not merged. They are read last, from
  // the narrowed scope, and can overwrite a field read before.
  const TFactRules* facts = layout && layout->facts ? &*layout->facts : rules.facts ? &*rules.facts : nullptr;
  if (facts) ReadFacts(re, *facts, scope, record);
  return record;
}

TListingVerdict JudgeRecord(const TSiteRules& rules, const TRecordValue& record) {
  bool any = false;
  bool all = true;
  for (const QString& name : rules.delivery.required) {
    const QString* v = FieldOf(record, name);
    // A field the record does not have counts as empty. With two required fields, both empty means
    // the page is not the listing's, one empty means nothing to keep, and both filled goes on to
    // the prefixes.
    const bool empty = !v || v->isEmpty();
    any = any || !empty;
    all = all && !empty;
  }
  // Neither a title nor a number: an error or block page, not the listing's.
  if (!any) return TListingVerdict::NotTheListing;
  if (!all) return TListingVerdict::NothingToKeep;
  for (auto it = rules.delivery.refusedPrefixes.begin(); it != rules.delivery.refusedPrefixes.end(); ++it) {
    const QString* v = FieldOf(record, it.key());
    if (!v) continue;
    for (const QString& prefix : it.value())
      if (v->startsWith(prefix)) return TListingVerdict::NothingToKeep;
  }
  return TListingVerdict::Keep;
}

THourseInfo ReadHousePage(TRegExp& re, const QString& url, const QString& page) {
  // std::get would throw for the other record type; the built-in rules of this kind make
  // ReadDetailPage return the right one.
  return std::get<THourseInfo>(ReadDetailPage(*BuiltInRules(TSiteKind::House), re, url, page));
}

TCarInfo ReadCarPage(TRegExp& re, const QString& url, const QString& page) {
  return std::get<TCarInfo>(ReadDetailPage(*BuiltInRules(TSiteKind::Car), re, url, page));
}

TListingVerdict HouseVerdict(const THourseInfo& info) {
  return JudgeRecord(*BuiltInRules(TSiteKind::House), TRecordValue(info));
}

TListingVerdict CarVerdict(const TCarInfo& info) {
  return JudgeRecord(*BuiltInRules(TSiteKind::Car), TRecordValue(info));
}

// ---- the city list and the walk

QString FillAddresses(const QString& text, const TSiteAddresses& values, bool asPattern) {
  // Goes over the original text once, copying what lies between placeholders, so a value that
  // itself holds "${n}" is not filled again. "${base}p${n}" with base "B/" and n 2 gives "B/p2". A
  // name without a value becomes an empty text.
  if (!text.contains(QLatin1String("${"))) return text;
  QString out;
  qsizetype copied = 0;
  QRegularExpressionMatchIterator it = PlaceholderPattern().globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += QStringView(text).mid(copied, m.capturedStart(0) - copied);
    const QString value = values.value(m.captured(1));
    // In a pattern the value must match literally: unescaped, the dots of a host name would match
    // any character.
    out += asPattern ? QRegularExpression::escape(value) : value;
    copied = m.capturedEnd(0);
  }
  out += QStringView(text).mid(copied);
  return out;
}

bool ReadCityListPage(const TSiteRules& rules, TRegExp& re, const QString& page, TStringHash<TCityInfo>& table,
                      const TStringHash<int>* seen) {
  const TCityListRules& c = rules.cities;
  const auto cityOf = [&c](const QString& link, QString& name, QString& address) {
    address = TextBetween(c.href.start, c.href.end, link);
    name = TextBetween(c.name.start, c.name.end, link);
    // A link without an address or without a name is no city and is passed over.
    return !address.isEmpty() && !name.isEmpty();
  };
  const auto add = [&table, &c](const QString& name, const QString& address) {
    // Grown, a name seen before keeps its first address; replaced, a name twice is kept twice.
    if (c.table == TCityTableUse::Grow && table.Contains(name)) return;
    table.Add(name, TCityInfo{name, address});
  };
  QString name;
  QString address;
  if (c.block.isEmpty()) {
    QStringList links;
    CollectMatches(re, page, c.link, QString(), links, seen);
    // The table is emptied only once links were found, so a page without them does not cost the
    // cities already there.
    if (c.table == TCityTableUse::Replace && !links.isEmpty()) table.Clear();
    bool any = false;
    for (const QString& link : std::as_const(links))
      if (cityOf(link, name, address)) {
        add(name, address);
        any = true;
      }
    // Without blocks, success means at least one link gave a city. With blocks, finding blocks is
    // enough, even if none of them yields one.
    return any;
  }
  QStringList blocks;
  CollectMatches(re, page, c.block, QString(), blocks, seen);
  if (blocks.isEmpty()) return false;
  // A page that gave blocks replaces the table (when the rules say so).
  if (c.table == TCityTableUse::Replace) table.Clear();
  for (const QString& raw : std::as_const(blocks)) {
    const QString block = TrimLow(raw);
    if (block.isEmpty()) continue;
    const QString head = TextBetween(c.head.start, c.head.end, block);
    // A block without a head, or with one longer than the limit, is skipped with its links; the
    // others are still read.
    if (head.isEmpty() || head.size() > c.headMaxChars) continue;
    QStringList anchors;
    CollectMatches(re, block, c.link, QString(), anchors, seen);
    for (const QString& a : std::as_const(anchors))
      if (cityOf(a, name, address)) add(name, address);
  }
  return true;
}

QString BaseFromCityPage(const QString& page, const QString& linkText) {
  // An empty link text would be found at position 0 and pass off some other link as the base. It
  // can be empty when the setting it is filled from is not set.
  if (page.isEmpty() || linkText.isEmpty()) return {};
  // The link's address is the first href from 20 characters before the text on.
  const qsizetype at = page.indexOf(linkText);
  if (at < 0) return {};
  // Held at 0 for a text that stands less than 20 characters into the page.
  const qsizetype from = std::max<qsizetype>(0, at - 20);
  const QString stretch = page.mid(from, at + 21);
  const QString base = TextBetween(QStringLiteral("href=\""), QStringLiteral("\""), stretch);
  return base.isEmpty() ? QString() : EnsureHttpUrl(base, false);
}

QString ListingLinkPattern(const TSiteRules& rules, const TSiteAddresses& addresses, const QString& base) {
  // Works on a copy, so the base of one city does not stay in the shared addresses. The page
  // number is not added, since the loader refuses "${n}" in this pattern.
  TSiteAddresses values = addresses;
  values.insert(QStringLiteral("base"), base);
  return FillAddresses(rules.walk.listingLink, values, true);
}

QString ListingPageAddress(const TSiteRules& rules, const TSiteAddresses& addresses, const QString& base, int n) {
  TSiteAddresses values = addresses;
  values.insert(QStringLiteral("base"), base);
  values.insert(QStringLiteral("n"), QString::number(n));
  // Page 1 has its own template when the rules give one; otherwise it is built like the rest, with
  // n as 1.
  const QString& tmpl = n == 1 && !rules.walk.firstPage.isEmpty() ? rules.walk.firstPage : rules.walk.page;
  return FillAddresses(tmpl, values, false);
}

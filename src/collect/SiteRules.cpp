#include "collect/SiteRules.h"

#include <QFile>
#include <QRegularExpression>

#include <set>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "area/PubStruct.h"
#include "collect/PageFetch.h"
#include "records/RecordFields.h"

namespace {

// ---- the record fields the rules may name, per kind

QString* FieldOf(TRecordValue& record, const QString& field) {
  const int i = RecordFieldIndex(KindOf(record), field);
  return i < 0 ? nullptr : &FieldText(record, static_cast<std::size_t>(i));
}

const QString* FieldOf(const TRecordValue& record, const QString& field) {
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

int LineOf(const toml::node& n) { return static_cast<int>(n.source().begin.line); }

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A table being read: every key must be known, and the ones read are noted so that the
// rest can be named as unknown.
class TTableReader {
 public:
  TTableReader(const toml::table& t, QString path) : m_t(t), m_path(std::move(path)) {}

  QString Path(const char* key) const { return m_path.isEmpty() ? QString::fromUtf8(key) : m_path + '.' + key; }
  int Line() const { return LineOf(m_t); }

  const toml::node* Node(const char* key) {
    m_used.insert(key);
    return m_t.get(key);
  }
  [[noreturn]] void Refuse(const char* key, const QString& what) const {
    const toml::node* n = m_t.get(key);
    throw TRefusal{n ? LineOf(*n) : Line(), Path(key), what};
  }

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

// A pattern must compile as the matcher will use it (placeholders filled with a sample).
void CheckPattern(TTableReader& t, const char* key, const QString& pattern, const QStringList& allowed) {
  CheckPlaceholders(t, key, pattern, allowed);
  QString sample = pattern;
  sample.replace(PlaceholderPattern(), QStringLiteral("x"));
  const QRegularExpression re(sample, QRegularExpression::CaseInsensitiveOption);
  if (!re.isValid())
    t.Refuse(
        key,
        QStringLiteral("正则表达式在第 %1 个字符处无法编译：%2").arg(re.patternErrorOffset()).arg(re.errorString()));
}

TMarkerPair ReadMarkers(TTableReader& parent, const char* key) {
  const toml::table* t = parent.Table(key, true);
  TTableReader r(*t, parent.Path(key));
  TMarkerPair m{r.String("start", true), r.String("end", true)};
  if (m.start.isEmpty()) r.Refuse("start", QStringLiteral("不能为空"));
  r.Done();
  return m;
}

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
    r.Done();
    steps.push_back(std::move(s));
  }
  return steps;
}

TFieldRule ReadField(TTableReader& r, TSiteKind kind) {
  TFieldRule f;
  f.field = r.String("field", true);
  if (!KnownField(kind, f.field)) r.Refuse("field", QStringLiteral("此类记录没有字段 \"%1\"").arg(f.field));
  f.take = ReadSteps(r, "take");
  f.clean = ReadSteps(r, "clean");
  if (f.take.empty()) r.Refuse("take", QStringLiteral("缺少此项：字段文字的位置"));
  return f;
}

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
  if (!t) return std::nullopt;
  TTableReader r(*t, parent.Path("facts"));
  TFactRules facts;
  facts.region = ReadSteps(r, "region");
  facts.block = r.String("block", true);
  CheckPattern(r, "block", facts.block, {});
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
  if (!c.block.isEmpty()) {
    CheckPattern(r, "block", c.block, {});
    const toml::table* head = r.Table("head", true);
    TTableReader h(*head, r.Path("head"));
    c.head = TMarkerPair{h.String("start", true), h.String("end", true)};
    c.headMaxChars = h.Int("max_chars", true, 0, 1, 1000);
    h.Done();
  }
  c.link = r.String("link", true);
  CheckPattern(r, "link", c.link, {});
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
  QStringList withBase = addresses;
  withBase << QStringLiteral("base");
  QStringList withPage = withBase;
  withPage << QStringLiteral("n");
  w.firstPage = r.String("first_page", false);
  CheckPlaceholders(r, "first_page", w.firstPage, withBase);
  w.page = r.String("page", true);
  CheckPlaceholders(r, "page", w.page, withPage);
  if (!w.page.contains(QLatin1String("${n}"))) r.Refuse("page", QStringLiteral("必须含有页码 ${n}"));
  w.listingLink = r.String("listing_link", true);
  CheckPattern(r, "listing_link", w.listingLink, withBase);
  w.exclude = r.String("exclude", false);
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

QStringList AddressKeys(TSiteKind kind) {
  if (kind == TSiteKind::House) return {QStringLiteral("housesite"), QStringLiteral("renthost")};
  return {QStringLiteral("carsite"), QStringLiteral("adclickhost"), QStringLiteral("adjumphost")};
}

}  // namespace

QString TRulesError::Text() const {
  QString s = file;
  if (line > 0) s += QStringLiteral(":%1").arg(line);
  s += QStringLiteral(": ");
  if (!key.isEmpty()) s += key + QStringLiteral(": ");
  return s + what;
}

TRulesLoad ParseSiteRules(const QByteArray& text, const QString& file) {
  TRulesLoad load;
  const std::string path = file.toStdString();
  toml::table doc;
  try {
    doc = toml::parse(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), path);
  } catch (const toml::parse_error& e) {
    load.error = TRulesError{file, static_cast<int>(e.source().begin.line), QString(),
                             QStringLiteral("TOML 格式错误：") + Q(e.description())};
    return load;
  }
  auto rules = std::make_shared<TSiteRules>();
  try {
    TTableReader top(doc, QString());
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
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    TRulesLoad load;
    load.error = TRulesError{path, 0, QString(), QStringLiteral("无法读取：") + f.errorString()};
    return load;
  }
  return ParseSiteRules(f.readAll(), path);
}

std::shared_ptr<const TSiteRules> BuiltInRules(TSiteKind kind) {
  // Parsed once; the shipped text is checked by the build's tests, so it always loads.
  static const auto parse = [](TSiteKind k) {
    TRulesLoad load = ParseSiteRules(BuiltInRulesText(k), k == TSiteKind::House ? QStringLiteral("house.toml (内置)")
                                                                                : QStringLiteral("car.toml (内置)"));
    if (!load.rules) qFatal("the built-in rules do not load: %s", qPrintable(load.error->Text()));
    auto rules = std::make_shared<TSiteRules>(*load.rules);
    rules->origin = TRulesOrigin::BuiltIn;
    rules->file.clear();
    rules->fromMaker = true;
    return std::shared_ptr<const TSiteRules>(std::move(rules));
  };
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
      re.Global = false;
      re.IgnoreCase = true;
      re.Pattern = s.a;
      return re.FirstMatch(text, 1);
    }
    case TTextOp::CutAt: {
      const qsizetype at = text.indexOf(s.a, 0, Qt::CaseSensitive);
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
      if (left.isEmpty()) return text;
      if (right.isEmpty()) return QStringLiteral("第%1层").arg(left);
      return QStringLiteral("第%1层 共%2层").arg(left, right);
    }
    case TTextOp::MaxChars:
      return text.size() > s.count ? QString() : text;
  }
  return text;
}

QString ApplySteps(TRegExp& re, const TTextSteps& steps, QString text, QString* narrowed) {
  for (const TTextStep& s : steps) text = ApplyStep(re, s, text, narrowed);
  return text;
}

// Reads one field from scope (the page, or what an earlier field narrowed it to).
void ReadField(TRegExp& re, const TFieldRule& f, QString& scope, TRecordValue& record) {
  QString* target = FieldOf(record, f.field);
  if (!target) return;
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
      if (!block.contains(l.label)) continue;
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
  for (const TDetailLayout& l : rules.layouts) {
    if (!l.urlContains.isEmpty() && !url.contains(l.urlContains)) continue;
    if (!l.pageContains.isEmpty() && !page.contains(l.pageContains)) continue;
    return &l;
  }
  return nullptr;
}

const TTextSteps& FieldCleanup(const TSiteRules& rules, const QString& field, const QString& url) {
  static const TTextSteps none;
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
  if (rules.kind == TSiteKind::House) record = THourseInfo{};
  const TDetailLayout* layout = ChooseLayout(rules, url, page);
  // Fields read in order; one that narrows leaves the rest of the page to those after it.
  QString scope = page;
  if (layout)
    for (const TFieldRule& f : layout->fields) ReadField(re, f, scope, record);
  for (const TFieldRule& f : rules.fields)
    if (!layout || !HasField(layout->fields, f.field)) ReadField(re, f, scope, record);
  const TFactRules* facts = layout && layout->facts ? &*layout->facts : rules.facts ? &*rules.facts : nullptr;
  if (facts) ReadFacts(re, *facts, scope, record);
  return record;
}

TListingVerdict JudgeRecord(const TSiteRules& rules, const TRecordValue& record) {
  bool any = false;
  bool all = true;
  for (const QString& name : rules.delivery.required) {
    const QString* v = FieldOf(record, name);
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
  if (!text.contains(QLatin1String("${"))) return text;
  QString out;
  qsizetype copied = 0;
  QRegularExpressionMatchIterator it = PlaceholderPattern().globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += QStringView(text).mid(copied, m.capturedStart(0) - copied);
    const QString value = values.value(m.captured(1));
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
    if (c.table == TCityTableUse::Replace && !links.isEmpty()) table.Clear();
    bool any = false;
    for (const QString& link : std::as_const(links))
      if (cityOf(link, name, address)) {
        add(name, address);
        any = true;
      }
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
    if (head.isEmpty() || head.size() > c.headMaxChars) continue;
    QStringList anchors;
    CollectMatches(re, block, c.link, QString(), anchors, seen);
    for (const QString& a : std::as_const(anchors))
      if (cityOf(a, name, address)) add(name, address);
  }
  return true;
}

QString BaseFromCityPage(const QString& page, const QString& linkText) {
  if (page.isEmpty() || linkText.isEmpty()) return {};
  // The link's address is the first href from 20 characters before the text on.
  const qsizetype at = page.indexOf(linkText);
  if (at < 0) return {};
  const qsizetype from = std::max<qsizetype>(0, at - 20);
  const QString stretch = page.mid(from, at + 21);
  const QString base = TextBetween(QStringLiteral("href=\""), QStringLiteral("\""), stretch);
  return base.isEmpty() ? QString() : EnsureHttpUrl(base, false);
}

QString ListingLinkPattern(const TSiteRules& rules, const TSiteAddresses& addresses, const QString& base) {
  TSiteAddresses values = addresses;
  values.insert(QStringLiteral("base"), base);
  return FillAddresses(rules.walk.listingLink, values, true);
}

QString ListingPageAddress(const TSiteRules& rules, const TSiteAddresses& addresses, const QString& base, int n) {
  TSiteAddresses values = addresses;
  values.insert(QStringLiteral("base"), base);
  values.insert(QStringLiteral("n"), QString::number(n));
  const QString& tmpl = n == 1 && !rules.walk.firstPage.isEmpty() ? rules.walk.firstPage : rules.walk.page;
  return FillAddresses(tmpl, values, false);
}

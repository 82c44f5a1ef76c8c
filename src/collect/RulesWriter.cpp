/*
 * Turns a set of site rules back into TOML text for ParseSiteRules to read. Small helpers render a
 * string, a list, a step and a marker pair as TOML values; TRulesText strings these into lines,
 * keys and tables and collects them in one growing text. WriteSiteRules drives it from top to
 * bottom, and that order matters: a TOML key belongs to the last header above it. Optional
 * settings are left out when they are empty, which the reader takes as the same value in nearly
 * all cases.
 */
#include "collect/RulesWriter.h"

namespace {

// A TOML string: literal (single quotes, nothing escaped) when it can be, so patterns and
// markers read as they are written by hand; basic with escapes otherwise.
QString Str(const QString& s) {
  // A tab may stand in a literal string, but a single quote or another control character may not.
  // So \d+ is written as '\d+' with its backslash untouched, while a'b has to become "a'b". A line
  // break also forces the basic form, which keeps the value on one line, as an inline table needs.
  const bool literal = std::none_of(s.begin(), s.end(), [](QChar c) {
    return c == QLatin1Char('\'') || (c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7F;
  });
  if (literal) return QLatin1Char('\'') + s + QLatin1Char('\'');
  QString out = QStringLiteral("\"");
  for (const QChar c : s) {
    switch (c.unicode()) {
      case '"':
        out += QStringLiteral("\\\"");
        break;
      case '\\':
        out += QStringLiteral("\\\\");
        break;
      case '\n':
        out += QStringLiteral("\\n");
        break;
      case '\r':
        out += QStringLiteral("\\r");
        break;
      case '\t':
        out += QStringLiteral("\\t");
        break;
      default:
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
          out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
          out += c;
    }
  }
  return out + QLatin1Char('"');
}

QString List(const QStringList& items) {
  QStringList quoted;
  for (const QString& i : items) quoted << Str(i);
  return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Renders one step as an inline table with the key names ReadSteps asks for under the same op. The
// members a, b and c change meaning with the op: a is the marker for After, the start for Between
// and the anchor for BetweenAfter. A new op needs a case here, in ReadSteps and in ApplyStep.
QString Step(const TTextStep& s) {
  auto op = [](const char* name) { return QStringLiteral("op = \"%1\"").arg(QLatin1String(name)); };
  QStringList parts;
  switch (s.op) {
    case TTextOp::After:
      parts << op("after") << QStringLiteral("marker = ") + Str(s.a);
      if (s.flag) parts << QStringLiteral("narrow = true");
      break;
    case TTextOp::Between:
      parts << op("between") << QStringLiteral("start = ") + Str(s.a);
      if (!s.b.isEmpty()) parts << QStringLiteral("end = ") + Str(s.b);
      break;
    case TTextOp::BetweenAfter:
      parts << op("between_after") << QStringLiteral("anchor = ") + Str(s.a) << QStringLiteral("start = ") + Str(s.b);
      if (!s.c.isEmpty()) parts << QStringLiteral("end = ") + Str(s.c);
      break;
    case TTextOp::Pattern:
      parts << op("pattern") << QStringLiteral("pattern = ") + Str(s.a);
      break;
    case TTextOp::CutAt:
      parts << op("cut_at") << QStringLiteral("text = ") + Str(s.a);
      // The reader falls back to 0 for a missing "from", so 0 can be left out; flags that are
      // false are dropped for the same reason.
      if (s.count != 0) parts << QStringLiteral("from = %1").arg(s.count);
      break;
    case TTextOp::Remove:
      parts << op("remove") << QStringLiteral("text = ") + Str(s.a);
      if (s.flag) parts << QStringLiteral("ignore_case = true");
      break;
    case TTextOp::RemovePattern:
      parts << op("remove_pattern") << QStringLiteral("pattern = ") + Str(s.a);
      break;
    case TTextOp::Trim:
      parts << op("trim");
      break;
    case TTextOp::KeepDigits:
      parts << op("keep_digits");
      break;
    case TTextOp::FloorText:
      parts << op("floor");
      break;
    case TTextOp::MaxChars:
      parts << op("max_chars") << QStringLiteral("count = %1").arg(s.count);
      break;
  }
  return QStringLiteral("{ ") + parts.join(QStringLiteral(", ")) + QStringLiteral(" }");
}

QString Steps(const TTextSteps& steps) {
  QStringList items;
  for (const TTextStep& s : steps) items << Step(s);
  return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString Markers(const TMarkerPair& m) {
  // Both texts go into one arg() call, which fills them in a single pass, so a "%2" inside the
  // start marker is not taken for the second placeholder.
  return QStringLiteral("{ start = %1, end = %2 }").arg(Str(m.start), Str(m.end));
}

// Keeps a reference to the notes, not a copy, so the notes must live as long as this object.
class TRulesText {
 public:
  explicit TRulesText(const TRulesNotes& notes) : m_notes(notes) {}

  void Line(const QString& line = QString()) { m_text += line + QLatin1Char('\n'); }
  void Key(const char* key, const QString& value) { Line(QLatin1String(key) + QStringLiteral(" = ") + value); }
  void Comment(const QString& text) {
    // Every line of the text gets its own "# "; without it, the second line of a note would be
    // read as TOML.
    for (const QString& l : text.split(QLatin1Char('\n'))) Line(QStringLiteral("# ") + l);
  }

  // Appends one entry to an array of tables. "take" is written even when empty because the reader
  // insists on it; "clean" may be missing. The note is found by field name, so a field with rules
  // in several layouts gets the same note above each.
  void Field(const char* table, const TFieldRule& f) {
    Line();
    if (const QString c = m_notes.fieldComments.value(f.field); !c.isEmpty()) Comment(c);
    Line(QStringLiteral("[[%1]]").arg(QLatin1String(table)));
    Key("field", Str(f.field));
    Key("take", Steps(f.take));
    if (!f.clean.empty()) Key("clean", Steps(f.clean));
  }

  void Facts(const QString& table, const TFactRules& facts) {
    Line();
    Line(QStringLiteral("[%1]").arg(table));
    if (!facts.region.empty()) Key("region", Steps(facts.region));
    Key("block", Str(facts.block));
    // Label tables are written after the table's own keys: once a label header stands, "region" or
    // "block" would belong to that label. Their order is kept, since the first label found in a
    // block decides the field.
    for (const TFactLabel& l : facts.labels) {
      Line();
      if (const QString c = m_notes.fieldComments.value(l.rule.field); !c.isEmpty()) Comment(c);
      Line(QStringLiteral("[[%1.label]]").arg(table));
      Key("label", Str(l.label));
      Key("field", Str(l.rule.field));
      Key("take", Steps(l.rule.take));
      if (!l.rule.clean.empty()) Key("clean", Steps(l.rule.clean));
    }
  }

  QByteArray Bytes() const { return m_text.toUtf8(); }

 private:
  const TRulesNotes& m_notes;
  QString m_text;
};

}  // namespace

QByteArray WriteSiteRules(const TSiteRules& rules, const TRulesNotes& notes) {
  TRulesText t(notes);
  for (const QString& c : notes.headComments) t.Comment(c);
  // These keys belong to the root table and so must come before the first header.
  t.Key("kind", Str(rules.kind == TSiteKind::House ? QStringLiteral("house") : QStringLiteral("car")));
  t.Key("name", Str(rules.name));
  t.Key("version", Str(rules.version));
  t.Key("site", Str(rules.site));
  if (!rules.learnt.isEmpty()) t.Key("learnt", Str(rules.learnt));
  t.Key("address", Str(rules.addressKey));

  const TCityListRules& c = rules.cities;
  t.Line();
  t.Line(QStringLiteral("[cities]"));
  t.Key("sources", List(c.sources));
  if (!c.enoughWith.isEmpty()) t.Key("enough_with", Str(c.enoughWith));
  t.Key("table", Str(c.table == TCityTableUse::Replace ? QStringLiteral("replace") : QStringLiteral("grow")));
  // "head" goes with "block": the reader looks at it only when a block is given and would refuse
  // it as an unknown key otherwise.
  if (!c.block.isEmpty()) {
    t.Key("block", Str(c.block));
    t.Key("head", QStringLiteral("{ start = %1, end = %2, max_chars = %3 }")
                      .arg(Str(c.head.start), Str(c.head.end))
                      .arg(c.headMaxChars));
  }
  t.Key("link", Str(c.link));
  t.Key("name", Markers(c.name));
  t.Key("href", Markers(c.href));

  const TWalkRules& w = rules.walk;
  t.Line();
  t.Line(QStringLiteral("[walk]"));
  // Each kind of base has its own keys, and the reader refuses those of the other kind as unknown,
  // so just one group is written.
  if (w.base == TWalkBase::LinkOnCityPage) {
    t.Key("base", Str(QStringLiteral("link_on_city_page")));
    t.Key("base_link_text", Str(w.baseLinkText));
    if (!w.baseMissing.isEmpty()) t.Key("base_missing", Str(w.baseMissing));
  } else {
    t.Key("base", Str(QStringLiteral("city_address")));
    if (!w.baseSuffix.isEmpty()) t.Key("base_suffix", Str(w.baseSuffix));
  }
  if (!w.firstPage.isEmpty()) t.Key("first_page", Str(w.firstPage));
  t.Key("page", Str(w.page));
  t.Key("listing_link", Str(w.listingLink));
  if (!w.exclude.isEmpty()) t.Key("exclude", Str(w.exclude));
  t.Key("end_after_empty_pages", QString::number(w.endAfterEmptyPages));
  t.Key("page_gap_ms", QString::number(w.pageGapMs));

  for (const TDetailLayout& l : rules.layouts) {
    t.Line();
    t.Line(QStringLiteral("[[detail.layout]]"));
    t.Key("name", Str(l.name));
    if (!l.urlContains.isEmpty()) t.Key("url_contains", Str(l.urlContains));
    if (!l.pageContains.isEmpty()) t.Key("page_contains", Str(l.pageContains));
    // A "detail.layout.field" header attaches to the latest layout entry, so a layout's fields and
    // facts have to be finished before the next layout starts.
    for (const TFieldRule& f : l.fields) t.Field("detail.layout.field", f);
    if (l.facts) t.Facts(QStringLiteral("detail.layout.facts"), *l.facts);
  }
  // A file needs a [detail] table even when every field is read by the layouts.
  if (rules.layouts.empty() && rules.fields.empty()) {
    t.Line();
    t.Line(QStringLiteral("[detail]"));
  }
  for (const TFieldRule& f : rules.fields) t.Field("detail.field", f);
  if (rules.facts) t.Facts(QStringLiteral("detail.facts"), *rules.facts);

  const TDeliveryRules& d = rules.delivery;
  t.Line();
  t.Line(QStringLiteral("[delivery]"));
  t.Key("required", List(d.required));
  if (!d.refusedPrefixes.isEmpty()) {
    QStringList entries;
    for (auto it = d.refusedPrefixes.cbegin(); it != d.refusedPrefixes.cend(); ++it)
      entries << it.key() + QStringLiteral(" = ") + List(it.value());
    t.Key("refused_prefixes", QStringLiteral("{ ") + entries.join(QStringLiteral(", ")) + QStringLiteral(" }"));
  }
  return t.Bytes();
}

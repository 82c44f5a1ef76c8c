#include "collect/RulesLearner.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <map>
#include <optional>

#include "collect/PageFetch.h"
#include "collect/PageReading.h"
#include "records/RecordFields.h"

namespace {

// ---- finding a known value in a page

struct TSpan {
  qsizetype start = 0;
  qsizetype end = 0;
};
using TSpans = std::vector<TSpan>;

// A page can hold a short value hundreds of times; the first ones are enough to learn from.
constexpr int kMaxOccurrences = 48;
// ... and the first of them on the first page are where markers are looked for.
constexpr int kMaxOccurrencesTried = 12;
// Values longer than this are no field a page marks off (a field cut at the store's limit).
constexpr qsizetype kMaxValueChars = 300;
// How far before and after a value its markers are looked for.
constexpr qsizetype kMarkerReach = 120;
constexpr qsizetype kAnchorReach = 400;
constexpr qsizetype kLabelReach = 150;
constexpr qsizetype kMaxFactBlockChars = 600;

TTextStep MakeStep(TTextOp op, const QString& a = QString(), const QString& b = QString()) {
  TTextStep s;
  s.op = op;
  s.a = a;
  s.b = b;
  return s;
}

bool IsLow(QChar c) { return c.unicode() <= 32; }
bool IsCjk(QChar c) { return c.unicode() >= 0x3400 && c.unicode() <= 0x9FFF; }

bool HasOp(const TTextSteps& steps, TTextOp op) {
  return std::any_of(steps.begin(), steps.end(), [op](const TTextStep& s) { return s.op == op; });
}

// How the value may stand in the page before the field's clean steps made it what was
// stored: a floor "第5层 共18层" was "5/18" on the page.
QStringList RawForms(const QString& value, const TTextSteps& clean) {
  QStringList forms;
  if (HasOp(clean, TTextOp::FloorText)) {
    static const QRegularExpression both(QStringLiteral("^第(.+)层 共(.+)层$"));
    static const QRegularExpression one(QStringLiteral("^第(.+)层$"));
    if (const auto m = both.match(value); m.hasMatch())
      forms << m.captured(1) + QLatin1Char('/') + m.captured(2);
    else if (const auto m1 = one.match(value); m1.hasMatch())
      forms << m1.captured(1) + QLatin1Char('/');
  }
  forms << value;
  return forms;
}

// A pattern that finds the value as the page may show it: what the clean steps remove
// (the spaces of a number, "&nbsp;") may stand between its characters.
QString CorePattern(const QString& raw, const TTextSteps& clean) {
  QStringList removed;
  bool digitsOnly = false;
  for (const TTextStep& s : clean) {
    if (s.op == TTextOp::Remove)
      removed << (s.flag ? QStringLiteral("(?i:%1)").arg(QRegularExpression::escape(s.a))
                         : QRegularExpression::escape(s.a));
    if (s.op == TTextOp::KeepDigits) digitsOnly = true;
  }
  QString gap;
  if (digitsOnly)
    // Only the digits are kept: tags and separators may stand between them ("139<em>0001</em>-0017").
    gap = QStringLiteral("(?:<[^<>]{0,40}>|[^0-9<>\"]){0,12}");
  else if (!removed.isEmpty())
    gap = QStringLiteral("(?:%1)*").arg(removed.join(QLatin1Char('|')));
  if (gap.isEmpty()) return QRegularExpression::escape(raw);
  QString pattern;
  for (qsizetype i = 0; i < raw.size(); ++i) {
    // A character outside the basic plane is two code units: never split them.
    const qsizetype n = raw[i].isHighSurrogate() && i + 1 < raw.size() ? 2 : 1;
    if (i > 0) pattern += gap;
    pattern += QRegularExpression::escape(raw.mid(i, n));
    i += n - 1;
  }
  return pattern;
}

// Where the value stands in text, in any of its raw forms.
TSpans FindValue(const QString& text, const QString& value, const TTextSteps& clean) {
  TSpans spans;
  if (value.isEmpty() || value.size() > kMaxValueChars) return spans;
  for (const QString& raw : RawForms(value, clean)) {
    const QRegularExpression re(CorePattern(raw, clean));
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    while (it.hasNext() && std::ssize(spans) < kMaxOccurrences) {
      const QRegularExpressionMatch m = it.next();
      if (m.capturedLength() > 0) spans.push_back({m.capturedStart(), m.capturedEnd()});
    }
  }
  std::sort(spans.begin(), spans.end(), [](const TSpan& a, const TSpan& b) { return a.start < b.start; });
  return spans;
}

// ---- learning the steps that read a value

// Texts (pages, or blocks of them) with the value each must give.
struct TReadingTask {
  std::vector<QString> texts;
  QStringList values;
  std::vector<TSpans> spans;  // where each value stands in its text
};

struct TLearntTake {
  TTextSteps take;
  int score = 0;  // lower reads more like a rule a person would write
};

QString Cleaned(TRegExp& re, const TTextSteps& clean, const QString& text) { return ApplyTextSteps(re, clean, text); }

// Start markers for a value at 'at' of text, best first: markup from the start of a tag,
// then from the start of a word or a quoted name (an attribute, a JSON key).
struct TMarker {
  QString text;
  bool fromTag = false;
};
std::vector<TMarker> StartMarkers(const QString& text, qsizetype at) {
  std::vector<TMarker> tags;
  std::vector<TMarker> words;
  const qsizetype from = std::max<qsizetype>(0, at - kMarkerReach);
  for (qsizetype p = at - 1; p >= from; --p) {
    const QChar c = text[p];
    const QString marker = text.mid(p, at - p);
    if (c == QLatin1Char('<')) {
      tags.push_back({marker, true});
      continue;
    }
    const QChar before = p > 0 ? text[p - 1] : QChar(u' ');
    const bool wordStart = IsLow(before) || QStringLiteral("\"'>,{[;(").contains(before) || c == QLatin1Char('"') ||
                           c == QLatin1Char('\'');
    if (wordStart && marker.size() >= 2 && !IsLow(c)) words.push_back({marker, false});
  }
  tags.insert(tags.end(), words.begin(), words.end());
  return tags;
}

// End markers after a value ending at 'at': a quote right there, then the tags that follow
// (whole, then their name alone), then the text right after it.
std::vector<QString> EndMarkers(const QString& text, qsizetype at) {
  std::vector<QString> ends;
  if (at < text.size() && (text[at] == QLatin1Char('"') || text[at] == QLatin1Char('\'')))
    ends.push_back(QString(text[at]));
  const qsizetype to = std::min<qsizetype>(text.size(), at + kMarkerReach);
  bool firstTag = true;
  for (qsizetype k = at; k < to; ++k) {
    if (text[k] != QLatin1Char('<')) continue;
    // Whatever tag comes next first: it holds on pages where a link follows the value and
    // on those where the paragraph simply ends.
    if (firstTag) ends.push_back(QStringLiteral("<"));
    firstTag = false;
    const qsizetype close = text.indexOf(QLatin1Char('>'), k);
    if (close > k && close - k < 80) ends.push_back(text.mid(k, close - k + 1));
    qsizetype n = k + 1;
    if (n < text.size() && text[n] == QLatin1Char('/')) ++n;
    while (n < text.size() && text[n].isLetterOrNumber()) ++n;
    if (n > k + 1) ends.push_back(text.mid(k, n - k));
  }
  // The quote that closes a value whose tail the clean steps cut off ("TITLE[整租]").
  for (const QChar quote : {QLatin1Char('"'), QLatin1Char('\'')}) {
    const qsizetype q = text.indexOf(quote, at);
    if (q > at && q < to) ends.push_back(QString(quote));
  }
  for (qsizetype len = 1; len <= 8 && at + len <= text.size(); ++len) ends.push_back(text.mid(at, len));
  return ends;
}

bool NaturalEnd(const QString& end) {
  return end == QLatin1String("\"") || end == QLatin1String("'") || end == QLatin1String("<") ||
         (end.startsWith(QLatin1Char('<')) && end.endsWith(QLatin1Char('>')));
}

// Whether start's first occurrence in every text leads to its value: no markup in between,
// only what the clean steps may drop (blanks, a "&nbsp;"). The reading itself is checked
// afterwards; this only spares the reading of starts that cannot hold.
bool StartHolds(const TReadingTask& task, const QString& start) {
  constexpr qsizetype kMaxGap = 64;
  for (std::size_t t = 0; t < task.texts.size(); ++t) {
    const qsizetype at = task.texts[t].indexOf(start);
    if (at < 0) return false;
    const qsizetype from = at + start.size();
    bool leads = false;
    for (const TSpan& s : task.spans[t]) {
      if (s.start < from) continue;
      const QStringView gap = QStringView(task.texts[t]).mid(from, s.start - from);
      leads = gap.size() <= kMaxGap && !gap.contains(QLatin1Char('<')) && !gap.contains(QLatin1Char('>'));
      break;
    }
    if (!leads) return false;
  }
  return true;
}

bool TakeHolds(TRegExp& re, const TReadingTask& task, const TTextSteps& take, const TTextSteps& clean) {
  for (std::size_t t = 0; t < task.texts.size(); ++t)
    if (Cleaned(re, clean, ApplyTextSteps(re, take, task.texts[t])) != task.values[t]) return false;
  return true;
}

// One "between" step that reads every value of the task.
std::optional<TLearntTake> LearnBetween(TRegExp& re, const TReadingTask& task, const TTextSteps& clean) {
  if (task.texts.empty()) return std::nullopt;
  std::optional<TLearntTake> best;
  const QString& ref = task.texts.front();
  int looked = 0;
  for (const TSpan& occurrence : task.spans.front()) {
    // The places a value is marked best are among its first few.
    if (++looked > kMaxOccurrencesTried) break;
    // The start may end right at the value, or before the blanks in front of it.
    qsizetype blankFrom = occurrence.start;
    while (blankFrom > 0 && IsLow(ref[blankFrom - 1])) --blankFrom;
    // Blanks before the value are better left to the clean steps than kept in the marker,
    // and so is a short text the clean steps drop ("&yen;" on some pages, not on others).
    std::vector<qsizetype> ends;
    const qsizetype tagEnd = ref.lastIndexOf(QLatin1Char('>'), occurrence.start - 1) + 1;
    if (tagEnd > 0 && tagEnd < blankFrom && occurrence.start - tagEnd <= 16 &&
        !QStringView(ref).mid(tagEnd, occurrence.start - tagEnd).contains(QLatin1Char('<')))
      ends.push_back(tagEnd);
    ends.push_back(blankFrom);
    if (blankFrom < occurrence.start) ends.push_back(occurrence.start);
    for (const qsizetype at : ends) {
      for (const TMarker& start : StartMarkers(ref, at)) {
        if (best && best->score == 0) return best;
        if (!StartHolds(task, start.text)) continue;
        for (const QString& end : EndMarkers(ref, occurrence.end)) {
          const TTextSteps take{MakeStep(TTextOp::Between, start.text, end)};
          if (!TakeHolds(re, task, take, clean)) continue;
          const int score = (start.fromTag ? 0 : 2) + (NaturalEnd(end) ? 0 : 1);
          if (!best || score < best->score) best = TLearntTake{take, score};
          break;
        }
        // The shortest start that holds is the one to keep within its kind.
        if (best && best->take.front().a == start.text) break;
      }
    }
  }
  return best;
}

// Texts around a value that may anchor it (a label, a tag), nearest first.
QStringList AnchorCandidates(const QString& text, qsizetype at, const QString& value) {
  QStringList anchors;
  const qsizetype from = std::max<qsizetype>(0, at - kAnchorReach);
  qsizetype p = at;
  while (p > from && anchors.size() < 12) {
    const qsizetype open = text.lastIndexOf(QLatin1Char('<'), p - 1);
    if (open < from) break;
    const qsizetype close = text.indexOf(QLatin1Char('>'), open);
    // The text between this tag and the next one.
    if (close >= 0 && close < p) {
      const QString between = TrimLow(text.mid(close + 1, p - close - 1));
      if (!between.isEmpty() && between.size() <= 30 && !between.contains(value) && !value.contains(between))
        anchors << between;
      if (close - open < 100) anchors << text.mid(open, close - open + 1);
    }
    p = open;
  }
  anchors.removeDuplicates();
  return anchors;
}

// The steps that read every value of the task: one "between", or one after an anchor.
std::optional<TLearntTake> LearnTake(TRegExp& re, const TReadingTask& task, const TTextSteps& clean) {
  std::optional<TLearntTake> best = LearnBetween(re, task, clean);
  // A marker from a tag, or an attribute's or JSON key's name with a natural end, is as
  // good as an anchor would make it.
  if (best && best->score <= 2) return best;
  const QString& ref = task.texts.front();
  for (const TSpan& occurrence : task.spans.front()) {
    for (const QString& anchor : AnchorCandidates(ref, occurrence.start, task.values.front())) {
      TReadingTask rest;
      bool ok = true;
      for (std::size_t t = 0; t < task.texts.size() && ok; ++t) {
        const qsizetype at = task.texts[t].indexOf(anchor);
        if (at < 0) {
          ok = false;
          break;
        }
        const qsizetype from = at + anchor.size();
        TSpans shifted;
        for (const TSpan& s : task.spans[t])
          if (s.start >= from) shifted.push_back({s.start - from, s.end - from});
        if (shifted.empty()) ok = false;
        rest.texts.push_back(task.texts[t].mid(from));
        rest.values << task.values[t];
        rest.spans.push_back(std::move(shifted));
      }
      if (!ok) continue;
      std::optional<TLearntTake> after = LearnBetween(re, rest, clean);
      if (!after) continue;
      TLearntTake take;
      take.take.push_back(MakeStep(TTextOp::After, anchor));
      take.take.insert(take.take.end(), after->take.begin(), after->take.end());
      take.score = after->score + 1;
      if (!TakeHolds(re, task, take.take, clean)) continue;
      if (!best || take.score < best->score) best = take;
      if (best->score <= 1) return best;
    }
    break;  // anchors are looked for around the first place the value stands
  }
  return best;
}

// A field's rule: steps that read every value of the task with the clean steps in use, or
// with a trim added (a value the page surrounds with blanks the rules in use never met).
std::optional<TFieldRule> LearnFieldRule(TRegExp& re, const TReadingTask& task, const QString& field,
                                         const TTextSteps& clean) {
  TTextSteps withTrim = clean;
  if (!HasOp(withTrim, TTextOp::Trim)) withTrim.push_back(MakeStep(TTextOp::Trim));
  for (const TTextSteps& tried : {clean, withTrim})
    if (std::optional<TLearntTake> take = LearnTake(re, task, tried)) return TFieldRule{field, take->take, tried};
  return std::nullopt;
}

// ---- the fields of a kind and their clean steps

struct TFieldToLearn {
  QString field;
  TTextSteps clean;      // the clean steps in use
  QString factLabel;     // read as a labelled fact by the rules in use
  std::vector<int> idx;  // the samples that have a value for it
  std::vector<int> found;
  std::vector<TSpans> spans;  // per found sample, in the page
};

QString FactLabelInUse(const TSiteRules& rules, const QString& field) {
  auto look = [&field](const std::optional<TFactRules>& facts) -> QString {
    if (!facts) return {};
    for (const TFactLabel& l : facts->labels)
      if (l.rule.field == field) return l.label;
    return {};
  };
  for (const TDetailLayout& l : rules.layouts)
    if (const QString label = look(l.facts); !label.isEmpty()) return label;
  return look(rules.facts);
}

// The clean steps a field is read with, in the first layout that has it.
TTextSteps CleanInUse(const TSiteRules& rules, const QString& field) {
  for (const TDetailLayout& l : rules.layouts) {
    for (const TFieldRule& f : l.fields)
      if (f.field == field) return f.clean;
    if (l.facts)
      for (const TFactLabel& fl : l.facts->labels)
        if (fl.rule.field == field) return fl.rule.clean;
  }
  return FieldCleanup(rules, field);
}

// ---- labelled facts

struct TFactFind {
  QString field;
  QString label;
  QString tag;  // the element that holds label and value (li, tr, dl, span...)
};

QString TagNameAt(const QString& text, qsizetype at) {
  qsizetype n = at + 1;
  while (n < text.size() && (text[n].isLetterOrNumber() || text[n] == QLatin1Char('-'))) ++n;
  return text.mid(at + 1, n - at - 1).toLower();
}

// The innermost element around [labelAt, valueEnd): its tag name, or empty.
QString EnclosingTag(const QString& text, qsizetype labelAt, qsizetype valueEnd) {
  const qsizetype from = std::max<qsizetype>(0, labelAt - 300);
  for (qsizetype p = text.lastIndexOf(QLatin1Char('<'), labelAt); p >= from && p >= 0;
       p = p > 0 ? text.lastIndexOf(QLatin1Char('<'), p - 1) : -1) {
    const QString name = TagNameAt(text, p);
    if (name.isEmpty()) continue;  // a closing tag, a comment
    // A script's data is no list of labelled facts, whatever it holds.
    if (name == QLatin1String("script") || name == QLatin1String("style")) return {};
    const qsizetype close = text.indexOf(QStringLiteral("</") + name + QLatin1Char('>'), p, Qt::CaseInsensitive);
    // A fact is a small element: one around half the page is no block of facts.
    if (close >= valueEnd) return close - p <= kMaxFactBlockChars ? name : QString();
  }
  return {};
}

QStringList LabelCandidates(const QString& text, qsizetype at) {
  QStringList labels;
  const qsizetype from = std::max<qsizetype>(0, at - kLabelReach);
  // Runs of Chinese characters (in text or in an attribute), nearest first.
  for (qsizetype p = at - 1; p >= from;) {
    if (!IsCjk(text[p])) {
      --p;
      continue;
    }
    qsizetype q = p;
    while (q > from && IsCjk(text[q - 1])) --q;
    if (p - q + 1 >= 2 && p - q + 1 <= 10) labels << text.mid(q, p - q + 1);
    p = q - 1;
  }
  labels.removeDuplicates();
  return labels;
}

bool PartOfAValue(const QString& text, const QMap<QString, QString>& known) {
  return std::any_of(known.cbegin(), known.cend(), [&text](const QString& v) { return v.contains(text); });
}

QString BlockPattern(const QString& tag) { return QStringLiteral("<%1(?:\\s[^>]*)?>(?:.|[\\r\\n])*?</%1>").arg(tag); }

const TFieldToLearn& WantedOf(const std::vector<TFieldToLearn>& wanted, const QString& field) {
  for (const TFieldToLearn& w : wanted)
    if (w.field == field) return w;
  static const TFieldToLearn none;
  return none;
}

// Steps that cut out the element holding every fact block of page (sample ref), as a
// "between" of its opening tag (whose first occurrence it must be) and its closing tag;
// none when no such element is found (the blocks are then looked for in the whole page).
TTextSteps RegionAround(const QString& page, const std::vector<TFactFind>& facts,
                        const std::vector<TFieldToLearn>& wanted, int ref, const QString& blockTag) {
  qsizetype first = -1;
  qsizetype last = -1;
  for (const TFactFind& f : facts) {
    const TFieldToLearn& w = WantedOf(wanted, f.field);
    const auto at = std::find(w.found.begin(), w.found.end(), ref);
    if (at == w.found.end()) continue;
    const TSpan s = w.spans[static_cast<std::size_t>(at - w.found.begin())].front();
    const qsizetype labelAt = page.lastIndexOf(f.label, s.start - 1);
    if (labelAt < 0) continue;
    const qsizetype open = page.lastIndexOf(QStringLiteral("<") + blockTag, labelAt, Qt::CaseInsensitive);
    if (open >= 0 && (first < 0 || open < first)) first = open;
    last = std::max(last, s.end);
  }
  if (first <= 0) return {};
  for (qsizetype p = page.lastIndexOf(QLatin1Char('<'), first - 1);
       p >= 0 && first - p<4000; p = p> 0 ? page.lastIndexOf(QLatin1Char('<'), p - 1) : -1) {
    const QString name = TagNameAt(page, p);
    if (name.isEmpty()) continue;
    const qsizetype close = page.indexOf(QLatin1Char('>'), p);
    if (close < 0 || close - p > 100) continue;
    const QString openTag = page.mid(p, close - p + 1);
    const QString closeTag = QStringLiteral("</") + name + QLatin1Char('>');
    if (page.indexOf(openTag) != p) continue;
    if (page.indexOf(closeTag, close) < last) continue;
    return {MakeStep(TTextOp::Between, openTag, closeTag)};
  }
  return {};
}

// ---- reading checks

QString FieldValue(const TRecordValue& record, const QString& field) {
  const int i = RecordFieldIndex(KindOf(record), field);
  return i < 0 ? QString() : FieldText(record, static_cast<std::size_t>(i));
}

TSiteRules RulesWithLayout(const TSiteRules& current, const TDetailLayout& layout) {
  TSiteRules rules = current;
  rules.layouts = {layout};
  rules.fields.clear();
  rules.facts.reset();
  return rules;
}

}  // namespace

// ---- lessons

const TFieldLesson* TDetailLesson::Field(const QString& field) const {
  for (const TFieldLesson& f : fields)
    if (f.field == field) return &f;
  return nullptr;
}

bool TDetailLesson::Complete() const {
  return std::all_of(fields.begin(), fields.end(), [](const TFieldLesson& f) {
    return f.result == TFieldLearnt::Learnt || f.result == TFieldLearnt::NotShown || f.result == TFieldLearnt::NoValue;
  });
}

bool TDetailLesson::RequiredMissing(const TDeliveryRules& delivery) const {
  for (const QString& r : delivery.required) {
    const TFieldLesson* f = Field(r);
    if (!f || f->result != TFieldLearnt::Learnt) return true;
  }
  return false;
}

TDetailLesson LearnDetailRules(const TSiteRules& current, const std::vector<TLearnSample>& samples) {
  TDetailLesson lesson;
  TRegExp re;
  std::vector<TFieldToLearn> wanted;
  for (const TRecordField& rf : RecordFields(current.kind)) {
    const QString field = QString::fromLatin1(rf.column);
    if (field == QLatin1String("ID")) continue;
    TFieldToLearn f;
    f.field = field;
    f.clean = CleanInUse(current, field);
    f.factLabel = FactLabelInUse(current, field);
    for (int i = 0; i < std::ssize(samples); ++i) {
      const QString value = samples[i].known.value(field);
      if (value.isEmpty()) continue;
      f.idx.push_back(i);
      TSpans spans = FindValue(samples[i].page, value, f.clean);
      if (spans.empty()) continue;
      f.found.push_back(i);
      f.spans.push_back(std::move(spans));
    }
    wanted.push_back(std::move(f));
  }

  TDetailLayout layout;
  layout.name = QStringLiteral("learnt");
  std::map<QString, TFieldRule> plain;  // by field
  auto taskOf = [&samples](const TFieldToLearn& f) {
    TReadingTask task;
    for (std::size_t k = 0; k < f.found.size(); ++k) {
      task.texts.push_back(samples[f.found[k]].page);
      task.values << samples[f.found[k]].known.value(f.field);
      task.spans.push_back(f.spans[k]);
    }
    return task;
  };
  auto learnPlain = [&](const TFieldToLearn& f) -> bool {
    std::optional<TFieldRule> rule = LearnFieldRule(re, taskOf(f), f.field, f.clean);
    if (rule) plain[f.field] = std::move(*rule);
    return rule.has_value();
  };

  // Facts first: the fields the rules in use read as labelled facts, found in blocks that
  // hold a label and the value.
  std::vector<TFactFind> facts;
  for (const TFieldToLearn& f : wanted) {
    if (f.factLabel.isEmpty() || f.found.empty()) continue;
    const QString& ref = samples[f.found.front()].page;
    for (const TSpan& s : f.spans.front()) {
      std::optional<TFactFind> find;
      for (const QString& label : LabelCandidates(ref, s.start)) {
        // A label is the page's own word: part of a value (an address before the layout)
        // says nothing of where the value stands on another listing's page.
        if (PartOfAValue(label, samples[f.found.front()].known)) continue;
        const qsizetype labelAt = ref.lastIndexOf(label, s.start - 1);
        const QString tag = EnclosingTag(ref, labelAt, s.end);
        if (tag.isEmpty()) continue;
        // The same label and element on every page the value was found on.
        bool everywhere = true;
        for (std::size_t k = 1; k < f.found.size() && everywhere; ++k) {
          const QString& page = samples[f.found[k]].page;
          bool here = false;
          for (const TSpan& o : f.spans[k]) {
            const qsizetype at = page.lastIndexOf(label, o.start - 1);
            if (at >= 0 && o.start - at <= kLabelReach && EnclosingTag(page, at, o.end) == tag) {
              here = true;
              break;
            }
          }
          everywhere = here;
        }
        if (everywhere) {
          find = TFactFind{f.field, label, tag};
          break;
        }
      }
      if (find) {
        facts.push_back(*find);
        break;
      }
    }
  }
  // The element most facts stand in gives the blocks.
  std::map<QString, int> tagVotes;
  for (const TFactFind& f : facts) ++tagVotes[f.tag];
  QString blockTag;
  int votes = 0;
  for (const auto& [tag, n] : tagVotes)
    if (n > votes) blockTag = tag, votes = n;

  std::optional<TFactRules> learntFacts;
  if (votes >= 2) {
    TFactRules fr;
    fr.block = BlockPattern(blockTag);
    // Longer labels first: "建筑面积" must be tried before a "面积" it holds.
    std::vector<TFactFind> ordered;
    for (const TFactFind& f : facts)
      if (f.tag == blockTag) ordered.push_back(f);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const TFactFind& a, const TFactFind& b) { return a.label.size() > b.label.size(); });
    // A region around the blocks, when one element holds them all.
    auto blocksOf = [&](const QString& page) {
      QStringList blocks;
      CollectMatches(re, page, fr.block, QString(), blocks);
      return blocks;
    };
    // A region around the blocks, when one element holds them all: found on the page
    // that shows the most facts.
    std::map<int, int> factsOnPage;
    for (const TFactFind& f : ordered)
      for (const int i : WantedOf(wanted, f.field).found) ++factsOnPage[i];
    int ref = -1;
    for (const auto& [i, n] : factsOnPage)
      if (ref < 0 || n > factsOnPage[ref]) ref = i;
    if (ref >= 0) fr.region = RegionAround(samples[ref].page, ordered, wanted, ref, blockTag);
    for (const TFactFind& f : ordered) {
      const TFieldToLearn* w = &WantedOf(wanted, f.field);
      // Each page's block for the label: the first that holds it and the value.
      TReadingTask task;
      for (std::size_t k = 0; k < w->found.size(); ++k) {
        const TLearnSample& s = samples[w->found[k]];
        const QString region = ApplyTextSteps(re, fr.region, s.page);
        for (const QString& match : blocksOf(region)) {
          const QString block = TrimLow(match);
          if (!block.contains(f.label)) continue;
          TSpans spans = FindValue(block, s.known.value(f.field), w->clean);
          if (spans.empty()) continue;
          task.texts.push_back(block);
          task.values << s.known.value(f.field);
          task.spans.push_back(std::move(spans));
          break;
        }
      }
      if (task.texts.size() != w->found.size()) continue;
      if (std::optional<TFieldRule> rule = LearnFieldRule(re, task, f.field, w->clean))
        fr.labels.push_back(TFactLabel{f.label, std::move(*rule)});
    }
    // Facts whose reading does not hold on a page (another label's block came first) are
    // read as plain fields instead.
    for (int round = 0; round < 3 && !fr.labels.empty(); ++round) {
      TDetailLayout only;
      only.name = layout.name;
      only.facts = fr;
      const TSiteRules trial = RulesWithLayout(current, only);
      std::vector<TFactLabel> holding;
      for (const TFactLabel& l : fr.labels) {
        bool holds = true;
        for (const TFieldToLearn& w : wanted) {
          if (w.field != l.rule.field) continue;
          for (const int i : w.found) {
            const TRecordValue read = ReadDetailPage(trial, re, samples[i].url, samples[i].page);
            if (FieldValue(read, w.field) != samples[i].known.value(w.field)) holds = false;
          }
        }
        if (holds) holding.push_back(l);
      }
      if (holding.size() == fr.labels.size()) break;
      fr.labels = std::move(holding);
    }
    if (!fr.labels.empty()) learntFacts = std::move(fr);
  }

  auto inFacts = [&learntFacts](const QString& field) -> const TFactLabel* {
    if (!learntFacts) return nullptr;
    for (const TFactLabel& l : learntFacts->labels)
      if (l.rule.field == field) return &l;
    return nullptr;
  };
  for (const TFieldToLearn& f : wanted)
    if (!f.found.empty() && !inFacts(f.field)) learnPlain(f);

  for (const TFieldToLearn& f : wanted)
    if (auto it = plain.find(f.field); it != plain.end()) layout.fields.push_back(it->second);
  layout.facts = learntFacts;

  // What the learnt layout reads from every page, and whether that is what is known.
  const TSiteRules trial = RulesWithLayout(current, layout);
  std::vector<TRecordValue> readings;
  for (const TLearnSample& s : samples) readings.push_back(ReadDetailPage(trial, re, s.url, s.page));
  std::vector<QString> failed;
  for (const TFieldToLearn& f : wanted) {
    TFieldLesson l;
    l.field = f.field;
    l.samples = static_cast<int>(f.idx.size());
    l.foundOn = static_cast<int>(f.found.size());
    for (const TRecordValue& r : readings) l.readings << FieldValue(r, f.field);
    const bool ruled = plain.count(f.field) > 0 || inFacts(f.field);
    bool holds = ruled;
    for (const int i : f.found)
      if (l.readings[i] != samples[i].known.value(f.field)) holds = false;
    if (const TFactLabel* fl = inFacts(f.field)) l.label = fl->label;
    if (l.samples == 0)
      l.result = TFieldLearnt::NoValue;
    else if (l.foundOn == 0)
      l.result = TFieldLearnt::NotShown;
    else if (holds)
      l.result = TFieldLearnt::Learnt;
    else
      l.result = TFieldLearnt::NotLearnt;
    if (ruled && !holds) failed.push_back(f.field);
    lesson.fields.push_back(std::move(l));
  }
  // A field whose steps do not hold beside the others is left out rather than read wrong.
  if (!failed.empty()) {
    std::erase_if(layout.fields, [&failed](const TFieldRule& r) {
      return std::find(failed.begin(), failed.end(), r.field) != failed.end();
    });
    if (layout.facts) {
      std::erase_if(layout.facts->labels, [&failed](const TFactLabel& l) {
        return std::find(failed.begin(), failed.end(), l.rule.field) != failed.end();
      });
      if (layout.facts->labels.empty()) layout.facts.reset();
    }
    for (TFieldLesson& l : lesson.fields)
      if (std::find(failed.begin(), failed.end(), l.field) != failed.end())
        std::fill(l.readings.begin(), l.readings.end(), QString());
  }
  if (!layout.fields.empty() || layout.facts) lesson.layouts.push_back(std::move(layout));
  return lesson;
}

TSiteRules WithLearntDetail(const TSiteRules& current, const TDetailLesson& lesson, const QString& learntOn) {
  TSiteRules rules = current;
  rules.layouts = lesson.layouts;
  rules.fields.clear();
  rules.facts.reset();
  rules.learnt = learntOn;
  rules.origin = TRulesOrigin::File;
  rules.fromMaker = false;
  return rules;
}

// ---- the listing walk

namespace {

const QRegularExpression& AnchorPattern() {
  static const QRegularExpression re(QStringLiteral("<a\\s[^>]*>(?:.|[\\r\\n])*?</a>"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}

struct TAnchor {
  QString text;
  QString href;
};

std::vector<TAnchor> Anchors(const QString& page) {
  std::vector<TAnchor> anchors;
  QRegularExpressionMatchIterator it = AnchorPattern().globalMatch(page);
  while (it.hasNext()) {
    const QString a = it.next().captured();
    anchors.push_back({a, ListingDetailUrl(a)});
  }
  return anchors;
}

// An address with its numbers taken out: the addresses of listings share it, other links
// (a help page, the next page, an advert) have another.
QString Shape(const QString& href) {
  static const QRegularExpression digits(QStringLiteral("[0-9]+"));
  QString s = href;
  return s.replace(digits, QStringLiteral("#"));
}

// The part of an address that a pattern names by placeholder: ${base}, or a site address.
QString Placeheld(const QString& href, const QString& base, QString* rest) {
  if (!base.isEmpty() && href.startsWith(base)) {
    *rest = href.mid(base.size());
    return QStringLiteral("${base}");
  }
  *rest = href;
  return {};
}

// Text standing for itself in a pattern: only what the pattern language gives a meaning is
// escaped, so the learnt pattern reads like a written one.
QString Literal(const QString& text) {
  QString out;
  for (const QChar c : text) {
    if (QStringLiteral("\\^$.|?*+()[]{}").contains(c)) out += QLatin1Char('\\');
    out += c;
  }
  return out;
}

// A pattern for addresses of the shape of rest: its numbers any numbers.
QString EscapedShape(const QString& rest) {
  QStringList parts;
  for (const QString& part : Shape(rest).split(QLatin1Char('#'))) parts << Literal(part);
  return parts.join(QStringLiteral("\\d+"));
}

QString LinkPatternFor(const QString& hrefPattern) {
  return QStringLiteral("<a[^>]*href=\"%1[^>]*>(?:.|[\\r\\n])*?</a>").arg(hrefPattern);
}

// The hrefs a listing-link pattern finds on a page, as the walk takes them.
QStringList LinksFound(TRegExp& re, const QString& page, const QString& pattern, const QString& exclude) {
  QStringList matches;
  CollectMatches(re, page, pattern, exclude, matches);
  QStringList hrefs;
  for (const QString& m : std::as_const(matches)) hrefs << ListingDetailUrl(m);
  return hrefs;
}

}  // namespace

TListingLinkLesson LearnListingLink(const QString& page1, const QString& page2, const QString& base,
                                    const TKnownListing& known, const TSiteRules& current) {
  TListingLinkLesson lesson;
  QSet<QString> knownHrefs;
  QSet<QString> shapes;
  QStringList classes;
  bool sharedClass = true;
  for (const TAnchor& a : Anchors(page1)) {
    if (a.href.isEmpty() || !known(a.href)) continue;
    knownHrefs.insert(a.href);
    shapes.insert(Shape(a.href));
    const QString cls = TextBetween(QStringLiteral("class=\""), QStringLiteral("\""), a.text);
    if (classes.isEmpty())
      classes << cls;
    else if (!classes.contains(cls))
      sharedClass = false;
  }
  lesson.known = static_cast<int>(knownHrefs.size());
  if (knownHrefs.size() < 2) {
    lesson.why = QStringLiteral("列表页第 1 页上只找到 %1 个已采集房源的链接，无法学得房源链接").arg(knownHrefs.size());
    return lesson;
  }
  // What links lead to listings: those of a shape the known ones have.
  auto isListing = [&shapes](const QString& href) { return shapes.contains(Shape(href)); };

  // Candidates, the most general first: the address's common start and a digit, each
  // shape whole, the class the links share.
  QStringList candidates;
  {
    QStringList rests;
    QString head;
    for (const QString& h : std::as_const(knownHrefs)) {
      QString rest;
      head = Placeheld(h, base, &rest);
      rests << rest;
    }
    QString common = rests.front();
    for (const QString& r : std::as_const(rests)) {
      qsizetype n = 0;
      while (n < common.size() && n < r.size() && common[n] == r[n]) ++n;
      common.truncate(n);
    }
    // Up to the first digit of the varying part.
    while (!common.isEmpty() && common.back().isDigit()) common.chop(1);
    if (!common.isEmpty() || !head.isEmpty())
      candidates << LinkPatternFor(head + Literal(common) + QStringLiteral("\\d"));
    QStringList alternatives;
    for (const QString& h : std::as_const(knownHrefs)) {
      QString rest;
      const QString p = Placeheld(h, base, &rest);
      const QString alt = p + EscapedShape(rest) + QLatin1Char('"');
      if (!alternatives.contains(alt)) alternatives << alt;
    }
    alternatives.sort();
    candidates << LinkPatternFor(alternatives.size() == 1 ? alternatives.front()
                                                          : QStringLiteral("(?:%1)").arg(alternatives.join('|')));
    if (sharedClass && !classes.front().isEmpty())
      candidates << QStringLiteral("<a[^>]*class=\"%1\"[^>]*>(?:.|[\\r\\n])*?</a>").arg(Literal(classes.front()));
  }

  TRegExp re;
  TSiteAddresses none;
  for (const QString& candidate : std::as_const(candidates)) {
    for (const QString& exclude : {current.walk.exclude, QString()}) {
      TSiteRules trial = current;
      trial.walk.listingLink = candidate;
      const QString filled = ListingLinkPattern(trial, none, base);
      const QStringList on1 = LinksFound(re, page1, filled, exclude);
      const QStringList on2 = LinksFound(re, page2, filled, exclude);
      const QSet<QString> found1(on1.begin(), on1.end());
      if (!found1.contains(knownHrefs)) continue;  // a known listing the walk would miss
      bool onlyListings = true;
      for (const QString& h : on1 + on2)
        if (!isListing(h)) onlyListings = false;
      if (!onlyListings) break;  // the pattern takes a link that is no listing
      lesson.learnt = true;
      lesson.pattern = candidate;
      lesson.exclude = exclude;
      return lesson;
    }
  }
  lesson.why = QStringLiteral("学得的房源链接规则会同时匹配不是房源的链接，未采用");
  return lesson;
}

TListingPageLesson LearnListingPages(const QString& page1Url, const QString& page2Url, const QString& base) {
  TListingPageLesson lesson;
  if (base.isEmpty() || !page1Url.startsWith(base) || !page2Url.startsWith(base)) {
    lesson.why = QStringLiteral("列表页地址不在城市的地址之下，无法学得列表页地址");
    return lesson;
  }
  const QString one = page1Url.mid(base.size());
  const QString two = page2Url.mid(base.size());
  qsizetype head = 0;
  while (head < one.size() && head < two.size() && one[head] == two[head]) ++head;
  qsizetype tail = 0;
  while (tail < one.size() - head && tail < two.size() - head &&
         one[one.size() - 1 - tail] == two[two.size() - 1 - tail])
    ++tail;
  const QString base2 = QStringLiteral("${base}");
  // Page numbers stand in a run of digits: back up to its start.
  while (head > 0 && one[head - 1].isDigit() && two[head - 1].isDigit()) --head;
  const QString mid1 = one.mid(head, one.size() - head - tail);
  const QString mid2 = two.mid(head, two.size() - head - tail);
  if (mid1 == QLatin1String("1") && mid2 == QLatin1String("2")) {
    lesson.learnt = true;
    lesson.page = base2 + one.left(head) + QStringLiteral("${n}") + one.right(tail);
    return lesson;
  }
  // Page 1 in a form of its own ("…/zu/1/"), page 2 with its number.
  static const QRegularExpression two_(QStringLiteral("(?<![0-9])2(?![0-9])"));
  QRegularExpressionMatchIterator it = two_.globalMatch(two);
  qsizetype at = -1;
  while (it.hasNext()) at = it.next().capturedStart();
  if (at < 0) {
    lesson.why = QStringLiteral("第 2 页的地址中没有页码，无法学得列表页地址");
    return lesson;
  }
  lesson.learnt = true;
  lesson.firstPage = base2 + one;
  lesson.page = base2 + two.left(at) + QStringLiteral("${n}") + two.mid(at + 1);
  return lesson;
}

QString BaseOfStoredListing(const TSiteRules& rules, const TSiteAddresses& addresses, const QString& detailUrl) {
  const QString anchor = QStringLiteral("<a href=\"%1\">x</a>").arg(detailUrl);
  TRegExp re;
  re.IgnoreCase = true;
  // The longest start of the address that, as the base, makes the link a listing link.
  for (qsizetype slash = detailUrl.lastIndexOf(QLatin1Char('/'), detailUrl.size() - 2); slash > 7;
       slash = detailUrl.lastIndexOf(QLatin1Char('/'), slash - 1)) {
    const QString base = detailUrl.left(slash + 1);
    re.Pattern = ListingLinkPattern(rules, addresses, base);
    try {
      if (!re.FirstMatch(anchor, 0).isEmpty()) return base;
    } catch (const TRegExpError&) {
      return {};
    }
  }
  return {};
}

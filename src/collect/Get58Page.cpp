/*
 * Turns the text of one used-car detail page into a TCarInfo by searching for fixed HTML markers,
 * and judges from the cleaned title and the telephone digits whether the record is kept. Title and
 * price are looked up in the whole page; contact, telephone and facts in a remainder that shrinks
 * as each marker is found, so their order matters. The fact list is split into lines, and each
 * line fills at most one field.
 */
#include "collect/Get58Page.h"

#include <QStringList>

#include "collect/PageReading.h"

namespace {

// A dot stops at a line break, so the class beside it lets a tag run over several lines. The lazy
// repeat ends at the first ">": "<b>12</b>" loses two tags and keeps 12.
const QString kTagPattern = QStringLiteral("<(?:.|[\\r\\n])*?>");
const QString kFactLine = QStringLiteral("<li>(?:.|[\\r\\n])*?</li>");

// Keeps what stands before the first sep (all of it when there is none).
QString CutAt(const QString& s, QChar sep) {
  const qsizetype at = s.indexOf(sep);
  // A separator at position 0 leaves nothing, so a title that opens with a bracket ends up empty.
  return at < 0 ? s : s.left(at);
}

// One line of the fact list: the first label it holds decides the field.
void ReadFact(const QString& line, TCarInfo& info) {
  struct TLabel {
    const char16_t* text;
    QString TCarInfo::*field;
  };
  static const TLabel kLabels[] = {{u"上牌时间", &TCarInfo::StartDate},
                                   {u"行驶里程", &TCarInfo::licheng},
                                   {u"车辆排量", &TCarInfo::pailang},
                                   {u"年检到期", &TCarInfo::checkdate},
                                   {u"交强险", &TCarInfo::safedate}};
  // Table order decides, not the position in the line.
  for (const TLabel& l : kLabels) {
    const QString label = QString::fromUtf16(l.text);
    if (!line.contains(label)) continue;
    QString value = TextBetweenAfter(label, QStringLiteral("\">"), QStringLiteral("</"), line);
    // Anything longer is not a displacement figure but a remark.
    if (l.field == &TCarInfo::pailang && value.size() > 5) value.clear();
    // A later line with the same label overwrites the field, even with an empty value.
    info.*l.field = value;
    return;
  }
}

}  // namespace

QString TagStrip(TRegExp& re, const QString& text, const QString& pattern) {
  if (text.isEmpty()) return {};
  re.Global = true;
  re.IgnoreCase = true;
  re.Pattern = pattern;
  return re.Replace(text, QString());
}

QString Car58CleanTitle(const QString& raw) {
  QString t = CutAt(CutAt(raw, QLatin1Char('[')), QChar(0x3010));
  t.remove(QStringLiteral("&nbsp;"), Qt::CaseInsensitive);
  return TrimLow(t);
}

TCarInfo Read58Page(TRegExp& re, const QString& /*url*/, const QString& page) {
  TCarInfo info;
  info.CarName = Car58CleanTitle(TextBetween(QStringLiteral("<h1 class=\"h1\">"), QStringLiteral("</h1>"), page));

  info.price = TextBetween(QStringLiteral("<span class=\"font_jiage\">"), QStringLiteral("</span>"), page);
  if (!info.price.isEmpty()) info.price = TrimLow(info.price.remove(QStringLiteral("&yen;"), Qt::CaseSensitive));

  // The contact and the telephone each narrow the page to what follows them, so the
  // facts are only looked for below both.
  QString rest = page;
  const QString contactMarker = QStringLiteral("<span class=\"left_title\">联系</span>");
  qsizetype at = rest.indexOf(contactMarker, 0, Qt::CaseSensitive);
  if (at >= 0) {
    // Without the contact marker, rest stays the whole page and the telephone can still be found.
    rest = rest.mid(at + contactMarker.size());
    info.UName = TextBetween(QStringLiteral(";\">"), QStringLiteral("</a>"), rest);
  }

  const QString phoneMarker = QStringLiteral("<span class=\"left_title\">电话</span>");
  at = rest.indexOf(phoneMarker, 0, Qt::CaseSensitive);
  if (at >= 0) {
    rest = rest.mid(at + phoneMarker.size());
    QString tel = TrimLow(TextBetween(QStringLiteral("\">"), QStringLiteral("<span"), rest));
    // Tags go before the digits are picked; otherwise digits inside an attribute would join the
    // number.
    tel = TagStrip(re, tel, kTagPattern);
    tel.remove(QLatin1Char('-'));
    // Only ASCII digits pass: "010-12 34" gives "0101234".
    for (const QChar c : std::as_const(tel))
      if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) info.Tel += c;
  }

  const QString facts = TextBetween(QStringLiteral("<ul class=\"car_info_param\">"), QStringLiteral("</ul>"), rest);
  ForEachFactBlock(re, facts, kFactLine, [&info](const QString& line) { ReadFact(line, info); });
  return info;
}

TListingVerdict Car58Verdict(const TCarInfo& info) { return JudgeContact(info.CarName, info.Tel); }

bool Car58Deliverable(const TCarInfo& info) { return Car58Verdict(info) == TListingVerdict::Keep; }

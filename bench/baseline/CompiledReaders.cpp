// The detail readers as they were compiled in before the sites became rules files: kept
// here, unchanged in what they do, only as the baseline the rules reader is measured
// against in the same run (reader_bench). Not part of the program.
#include "baseline/CompiledReaders.h"

#include <QStringList>

#include "collect/PageFetch.h"
#include "collect/PageReading.h"

namespace baseline {

QString AjkFloorText(const QString& raw);
namespace {

// The markers of one of the site's three detail layouts.
struct TAjkLayout {
  const char16_t* titleStart;
  const char16_t* titleEnd;
  const char16_t* contactStart;
  const char16_t* contactEnd;
  const char16_t* phoneStart;
  const char16_t* phoneEnd;
};

constexpr TAjkLayout kRentLayout{
    u"<h3>", u"</h3>", u"class=\"dark_grey f16 t_c\">", u"</span>", u"<i class=\"p_icon icon_tel\"></i>", u"</div>"};
constexpr TAjkLayout kGfangyuanLayout{
    u"<h3 class=\"fl\">",          u"</h3>", u"<h2 id=\"broker_true_name\" class=\"f16\">", u"</h2>",
    u"<i class=\"icon_tel\"></i>", u"</div>"};
constexpr TAjkLayout kFangyuanLayout{
    u"<h3 class=\"fl\">",          u"</h3>", u"<h2 id=\"broker_true_name\" class=\"f16\" title=\"", u"\">",
    u"<i class=\"icon_tel\"></i>", u"</div>"};

QString S(const char16_t* s) { return QString::fromUtf16(s); }

const TAjkLayout& LayoutOf(const QString& url) {
  // The rent test comes first: a path holding both names is a rent page.
  if (url.contains(QStringLiteral("rent/"))) return kRentLayout;
  if (url.contains(QStringLiteral("gfangyuan/"))) return kGfangyuanLayout;
  return kFangyuanLayout;
}

QString DdText(const QString& block) { return TextBetween(QStringLiteral("<dd>"), QStringLiteral("</dd>"), block); }

// One definition block of the facts: the first label it holds decides the field.
void ReadFact(const QString& block, THourseInfo& info) {
  if (block.contains(QStringLiteral("房型"))) {
    info.hx = DdText(block);
  } else if (block.contains(QStringLiteral("所在小区"))) {
    info.xq = TextBetweenAfter(QStringLiteral("所在小区"), QStringLiteral("\">"), QStringLiteral("</a>"), block);
  } else if (block.contains(QStringLiteral("面积"))) {
    info.mj = DdText(block);
  } else if (block.contains(QStringLiteral("朝向"))) {
    info.cx = DdText(block);
  } else if (block.contains(QStringLiteral("楼层"))) {
    info.lc = AjkFloorText(DdText(block));
  } else if (block.contains(QStringLiteral("类型"))) {
    info.lx = DdText(block);
  }
}

}  // namespace

QString AjkCleanTitle(const QString& raw) {
  QString t = raw;
  // A bracket near the start belongs to the title ("[整租]..."); one further on opens a note.
  const qsizetype bracket = t.indexOf(QLatin1Char('['));
  if (bracket >= 5) t.truncate(bracket);
  const qsizetype lenticular = t.indexOf(QChar(0x3010));
  if (lenticular >= 0) t.truncate(lenticular);
  t.remove(QStringLiteral("&nbsp;"), Qt::CaseInsensitive);
  return TrimLow(t);
}

QString AjkFloorText(const QString& raw) {
  if (raw == QStringLiteral("共0层")) return {};
  QString left;
  QString right;
  SplitAt(raw, QLatin1Char('/'), left, right);
  if (left.isEmpty()) return raw;
  if (right.isEmpty()) return QStringLiteral("第%1层").arg(left);
  return QStringLiteral("第%1层 共%2层").arg(left, right);
}

THourseInfo ReadHouse(TRegExp& re, const QString& url, const QString& page) {
  THourseInfo info;
  const TAjkLayout& lay = LayoutOf(url);
  info.HName = AjkCleanTitle(TextBetween(S(lay.titleStart), S(lay.titleEnd), page));
  info.UName = TextBetween(S(lay.contactStart), S(lay.contactEnd), page);
  info.Tel = TextBetween(S(lay.phoneStart), S(lay.phoneEnd), page);
  info.Tel.remove(QLatin1Char(' '));

  const QString address = TextBetween(QStringLiteral("<dt>地址</dt>"), QStringLiteral("</dd>"), page);
  // "<a" cuts off the map link that usually follows the address.
  if (!address.isEmpty()) info.dz = TrimLow(TextBetween(QStringLiteral("<dd>"), QStringLiteral("<a"), address));

  const QString facts =
      TextBetween(QStringLiteral("<div class=\"phraseobox cf\">"), QStringLiteral("<div class=\"pro_detail\">"), page);
  ForEachFactBlock(re, facts, QStringLiteral("<dl[^>]*>(?:.|[\\r\\n])*?</dl>"),
                   [&info](const QString& block) { ReadFact(block, info); });
  return info;
}

namespace car {

const QString kTagPattern = QStringLiteral("<(?:.|[\\r\\n])*?>");
const QString kFactLine = QStringLiteral("<li>(?:.|[\\r\\n])*?</li>");

// Keeps what stands before the first sep (all of it when there is none).
QString CutAt(const QString& s, QChar sep) {
  const qsizetype at = s.indexOf(sep);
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
  for (const TLabel& l : kLabels) {
    const QString label = QString::fromUtf16(l.text);
    if (!line.contains(label)) continue;
    QString value = TextBetweenAfter(label, QStringLiteral("\">"), QStringLiteral("</"), line);
    // Anything longer is not a displacement figure but a remark.
    if (l.field == &TCarInfo::pailang && value.size() > 5) value.clear();
    info.*l.field = value;
    return;
  }
}

}  // namespace car
using namespace car;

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

TCarInfo ReadCar(TRegExp& re, const QString& /*url*/, const QString& page) {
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
    rest = rest.mid(at + contactMarker.size());
    info.UName = TextBetween(QStringLiteral(";\">"), QStringLiteral("</a>"), rest);
  }

  const QString phoneMarker = QStringLiteral("<span class=\"left_title\">电话</span>");
  at = rest.indexOf(phoneMarker, 0, Qt::CaseSensitive);
  if (at >= 0) {
    rest = rest.mid(at + phoneMarker.size());
    QString tel = TrimLow(TextBetween(QStringLiteral("\">"), QStringLiteral("<span"), rest));
    tel = TagStrip(re, tel, kTagPattern);
    tel.remove(QLatin1Char('-'));
    for (const QChar c : std::as_const(tel))
      if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) info.Tel += c;
  }

  const QString facts = TextBetween(QStringLiteral("<ul class=\"car_info_param\">"), QStringLiteral("</ul>"), rest);
  ForEachFactBlock(re, facts, kFactLine, [&info](const QString& line) { ReadFact(line, info); });
  return info;
}

}  // namespace baseline

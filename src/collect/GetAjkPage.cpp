/*
 * Turns the text of one house detail page into a THourseInfo and judges from title and telephone
 * whether it is kept. The page's address picks one of three marker sets for title, contact and
 * telephone; the address and the facts use the same markers in every layout. The facts section is
 * split into definition blocks, and each block fills at most one field.
 */
#include "collect/GetAjkPage.h"

#include <QStringList>

#include "collect/PageReading.h"

namespace {

// The markers of one of the site's three detail layouts.
struct TAjkLayout {
  // The layouts below are filled by position and all members share one type, so two markers in the
  // wrong order would still compile.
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
// Here the name is taken from the title attribute of the heading, not from its text, hence the end
// marker that closes the attribute and the tag.
constexpr TAjkLayout kFangyuanLayout{
    u"<h3 class=\"fl\">",          u"</h3>", u"<h2 id=\"broker_true_name\" class=\"f16\" title=\"", u"\">",
    u"<i class=\"icon_tel\"></i>", u"</div>"};

QString S(const char16_t* s) { return QString::fromUtf16(s); }

const TAjkLayout& LayoutOf(const QString& url) {
  // The rent test comes first: a path holding both names is a rent page.
  if (url.contains(QStringLiteral("rent/"))) return kRentLayout;
  // "fangyuan/" is also part of "gfangyuan/", so the longer name is tested and the plain one is
  // left to the default, which also takes any other address.
  if (url.contains(QStringLiteral("gfangyuan/"))) return kGfangyuanLayout;
  return kFangyuanLayout;
}

QString DdText(const QString& block) { return TextBetween(QStringLiteral("<dd>"), QStringLiteral("</dd>"), block); }

// One definition block of the facts: the first label it holds decides the field.
void ReadFact(const QString& block, THourseInfo& info) {
  // The whole block is searched, values included, so the order of the tests counts: a block
  // holding both "房型" and "面积" fills only hx.
  if (block.contains(QStringLiteral("房型"))) {
    info.hx = DdText(block);
  } else if (block.contains(QStringLiteral("所在小区"))) {
    // This value is read from inside a link, so it ends at the closing anchor rather than at the
    // end of the definition.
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
  // Only the first "[" is looked at: "[整租]两室一厅[急]" has it at 0 and stays whole, while "两室一厅房[急]"
  // has it at 5 and becomes "两室一厅房".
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
  // "/18" has no left part and comes back as it is.
  if (left.isEmpty()) return raw;
  if (right.isEmpty()) return QStringLiteral("第%1层").arg(left);
  // Both values go in with one call, so a "%2" inside left would not be taken for a placeholder.
  return QStringLiteral("第%1层 共%2层").arg(left, right);
}

THourseInfo ReadAjkPage(TRegExp& re, const QString& url, const QString& page) {
  THourseInfo info;
  const TAjkLayout& lay = LayoutOf(url);
  info.HName = AjkCleanTitle(TextBetween(S(lay.titleStart), S(lay.titleEnd), page));
  info.UName = TextBetween(S(lay.contactStart), S(lay.contactEnd), page);
  info.Tel = TextBetween(S(lay.phoneStart), S(lay.phoneEnd), page);
  // Only plain spaces go; a dash stays, so "010 12-34" becomes "01012-34".
  info.Tel.remove(QLatin1Char(' '));

  // The first cut keeps the search within the address's own definition, as other facts use "<dd>"
  // too.
  const QString address = TextBetween(QStringLiteral("<dt>地址</dt>"), QStringLiteral("</dd>"), page);
  // "<a" cuts off the map link that usually follows the address.
  if (!address.isEmpty()) info.dz = TrimLow(TextBetween(QStringLiteral("<dd>"), QStringLiteral("<a"), address));

  // The section ends at the opening tag of the next one, since a "</div>" may belong to an element
  // nested inside it.
  const QString facts =
      TextBetween(QStringLiteral("<div class=\"phraseobox cf\">"), QStringLiteral("<div class=\"pro_detail\">"), page);
  ForEachFactBlock(re, facts, QStringLiteral("<dl[^>]*>(?:.|[\\r\\n])*?</dl>"),
                   [&info](const QString& block) { ReadFact(block, info); });
  return info;
}

// The title is judged after cleaning, so one that was cut down to nothing counts as missing.
TListingVerdict AjkVerdict(const THourseInfo& info) { return JudgeContact(info.HName, info.Tel); }

bool AjkDeliverable(const THourseInfo& info) { return AjkVerdict(info) == TListingVerdict::Keep; }

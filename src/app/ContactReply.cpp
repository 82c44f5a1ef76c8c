/*
 * Pure string helpers with no shared state: one parses a reply in a single forward scan, the other
 * two build addresses and return an empty string when a part they cannot do without is missing or
 * unfit.
 */
#include "app/ContactReply.h"

#include <QStringView>
#include <QUrl>

QStringList SplitContactReply(const QString& reply) {
  QStringList fields;
  const qsizetype nul = reply.indexOf(QChar(u'\0'));
  const QStringView s = QStringView(reply).left(nul < 0 ? reply.size() : nul);
  const qsizetype n = s.size();
  // No NUL is left, so "code 32 or below" means codes 1 to 32 here.
  auto blank = [&](qsizetype i) { return i < n && s[i].unicode() <= 32; };

  qsizetype p = 0;
  while (blank(p)) ++p;
  // Each pass starts on a character above code 32 and consumes at least one, so the scan ends: a
  // leading "|" gives an empty field, then is taken below as its separator.
  while (p < n) {
    QString field;
    if (s[p] == u'"') {
      ++p;
      for (;;) {
        const qsizetype q = s.indexOf(u'"', p);
        if (q < 0) {  // no closing quote: the rest of the text
          field += s.mid(p);
          p = n;
          break;
        }
        field += s.mid(p, q - p);
        p = q + 1;
        if (p < n && s[p] == u'"') {  // a doubled quote stands for one
          field += u'"';
          ++p;
          continue;
        }
        break;
      }
    } else {
      const qsizetype start = p;
      while (p < n && s[p].unicode() > 32 && s[p] != u'|') ++p;
      field = s.mid(start, p - start).toString();
    }
    fields << field;

    while (blank(p)) ++p;
    if (p < n && s[p] == u'|') {
      // The loop stops at n, so the empty last field has to be added here.
      if (p + 1 == n) fields << QString();
      ++p;
      while (blank(p)) ++p;
    }
  }
  return fields;
}

QString QqChatLink(const QString& qqlink, const QString& number) {
  if (qqlink.isEmpty() || number.isEmpty()) return {};
  // Compared by range because QChar::isDigit also accepts digits of other scripts.
  for (const QChar c : number)
    if (c < u'0' || c > u'9') return {};
  return qqlink + QStringLiteral("msgrd?v=3&uin=") + number + QStringLiteral("&site=qq&menu=yes");
}

QString ContactRequestUrl(const QString& servicebase, const QString& agent) {
  if (servicebase.isEmpty()) return {};
  const QString code = agent.isEmpty() ? QStringLiteral("adm") : agent;
  // Encoding keeps the code one value: "a&b" goes out as "a%26b".
  return servicebase + QStringLiteral("http.aspx?action=contact&user=") +
         QString::fromLatin1(QUrl::toPercentEncoding(code));
}

#include "net/TextHelpers.h"

#include <cstring>

namespace {

// Finds marker in s from the start; an empty marker is never found.
qsizetype FindMarker(const QString& s, const QString& marker) {
  if (marker.isEmpty()) return -1;
  return s.indexOf(marker, 0, Qt::CaseSensitive);
}

// Whether s begins with the lower-case ASCII prefix, comparing ASCII letters without case;
// the text keeps its own case.
bool StartsWithAsciiNoCase(const QString& s, const char* prefix) {
  const qsizetype n = static_cast<qsizetype>(std::strlen(prefix));
  if (s.size() < n) return false;
  for (qsizetype i = 0; i < n; ++i) {
    char16_t c = s[i].unicode();
    if (c >= u'A' && c <= u'Z') c = c - u'A' + u'a';
    if (c != static_cast<char16_t>(prefix[i])) return false;
  }
  return true;
}

}  // namespace

QString TextBetween(const QString& startMarker, const QString& endMarker, const QString& source) {
  const qsizetype at = FindMarker(source, startMarker);
  if (at < 0) return {};
  // Only the piece is copied: a truncated copy of the rest would keep the rest's whole
  // buffer, and a record's fields would hold on to most of a large page.
  const qsizetype from = at + startMarker.size();
  const qsizetype end = endMarker.isEmpty() ? -1 : source.indexOf(endMarker, from, Qt::CaseSensitive);
  return source.mid(from, end < 0 ? -1 : end - from);
}

QString TextBetweenAfter(const QString& anchor, const QString& startMarker, const QString& endMarker,
                         const QString& source) {
  QString work = source;
  const qsizetype at = FindMarker(work, anchor);
  if (at >= 0) work.remove(0, at + anchor.size());
  return TrimLow(TextBetween(startMarker, endMarker, work));
}

void SplitAt(const QString& source, QChar sep, QString& left, QString& right) {
  left.clear();
  right.clear();
  if (source.isEmpty()) return;
  const qsizetype at = source.indexOf(sep, 0, Qt::CaseSensitive);
  if (at < 0) {
    right = source;
    return;
  }
  left = source.left(at);
  right = source.mid(at + 1);
}

QString EnsureHttpUrl(const QString& address, bool endWithSlash) {
  // Sites serve over https today: an https address is kept, and a protocol-relative one
  // ("//host/...", as pages write their links) gets only the scheme.
  QString result;
  if (StartsWithAsciiNoCase(address, "http://") || StartsWithAsciiNoCase(address, "https://"))
    result = address;
  else if (address.startsWith(QLatin1String("//")))
    result = QStringLiteral("http:") + address;
  else
    result = QStringLiteral("http://") + address;
  if (endWithSlash && !result.endsWith(QLatin1Char('/'))) result += QLatin1Char('/');
  return result;
}

QString TrimLow(const QString& s) {
  qsizetype begin = 0;
  qsizetype end = s.size();
  while (begin < end && s[begin].unicode() <= 32) ++begin;
  while (end > begin && s[end - 1].unicode() <= 32) --end;
  if (begin == 0 && end == s.size()) return s;
  return s.mid(begin, end - begin);
}

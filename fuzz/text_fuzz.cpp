// The text helpers every page reader is built on, and the body decoder.

#include "FuzzSupport.h"
#include "collect/PageFetch.h"

namespace {

bool Low(QChar c) { return c.unicode() <= 32; }

void CheckTrimmed(const QString& t) { FUZZ_CHECK(t.isEmpty() || (!Low(t.front()) && !Low(t.back()))); }

void CheckTextBetween(const QString& start, const QString& end, const QString& source) {
  const QString r = TextBetween(start, end, source);
  const qsizetype at = start.isEmpty() ? -1 : source.indexOf(start);
  if (at < 0) {
    FUZZ_CHECK(r.isEmpty());
    return;
  }
  // What follows the first start marker, up to (not including) the first end marker.
  const QString rest = source.mid(at + start.size());
  FUZZ_CHECK(rest.startsWith(r));
  if (end.isEmpty() || !rest.contains(end)) {
    FUZZ_CHECK(r == rest);
  } else {
    FUZZ_CHECK(!r.contains(end));
    FUZZ_CHECK(QStringView(rest).mid(r.size()).startsWith(end));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool wide = in.ConsumeBool();
  const QString a = AnyText(in, 24, wide);
  const QString b = AnyText(in, 24, wide);
  const QString anchor = AnyText(in, 24, wide);
  const bool slash = in.ConsumeBool();
  const QByteArray contentType = Bytes(in.ConsumeRandomLengthString(48));
  const std::string rest = in.ConsumeRemainingBytesAsString();
  const QString source = wide ? Utf16Text(rest) : Utf8Text(rest);

  CheckTextBetween(a, b, source);
  CheckTextBetween(b, a, source);

  {
    const QString r = TextBetweenAfter(anchor, a, b, source);
    CheckTrimmed(r);
    FUZZ_CHECK(source.contains(r));
    // Without the anchor the whole source is searched.
    if (anchor.isEmpty() || !source.contains(anchor)) FUZZ_CHECK(r == TrimLow(TextBetween(a, b, source)));
  }

  {
    const QChar sep = a.isEmpty() ? QChar(u'/') : a.front();
    QString left = QStringLiteral("stale"), right = QStringLiteral("stale");
    SplitAt(source, sep, left, right);
    if (source.contains(sep)) {
      FUZZ_CHECK(!left.contains(sep));
      FUZZ_CHECK(left + sep + right == source);
    } else {
      FUZZ_CHECK(left.isEmpty());
      FUZZ_CHECK(right == source);
    }
  }

  {
    const QString url = EnsureHttpUrl(a, slash);
    // An http address, or a secure one kept as it was.
    FUZZ_CHECK(url.left(7).compare(QLatin1String("http://"), Qt::CaseInsensitive) == 0 ||
               url.left(8).compare(QLatin1String("https://"), Qt::CaseInsensitive) == 0);
    FUZZ_CHECK(url.contains(a));
    FUZZ_CHECK(url.size() <= a.size() + 8);
    if (slash) FUZZ_CHECK(url.endsWith(QLatin1Char('/')));
    // Made sure once, it stays as it is.
    FUZZ_CHECK(EnsureHttpUrl(url, slash) == url);
  }

  {
    const QString t = TrimLow(source);
    CheckTrimmed(t);
    FUZZ_CHECK(source.contains(t));
    FUZZ_CHECK(TrimLow(t) == t);
    if (!source.isEmpty() && !Low(source.front()) && !Low(source.back())) FUZZ_CHECK(t == source);
  }

  {
    const QByteArray body = Bytes(rest);
    (void)DecodeBody(body, contentType);
    // A charset in the content type wins over whatever the body declares.
    const QString utf8 = DecodeBody(body, QByteArrayLiteral("text/html; charset=utf-8"));
    FUZZ_CHECK(utf8 == DecodeBody(body, QByteArrayLiteral("text/html;Charset = \"UTF-8\"")));
    const QString gbk = DecodeBody(body, QByteArrayLiteral("text/html; charset=gb2312"));
    FUZZ_CHECK(gbk == DecodeBody(body, QByteArrayLiteral("charset=GBK")));
    // Plain ASCII reads the same in both.
    bool ascii = true;
    for (const char c : body) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) FUZZ_CHECK(utf8 == gbk && utf8 == QString::fromLatin1(body));
  }
  return 0;
}

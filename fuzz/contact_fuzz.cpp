// The contact reply splitter: any reply, and replies joined from known fields, plain or
// quoted, which must split back into those fields.

#include "FuzzSupport.h"
#include "app/ContactReply.h"

namespace {

// A field that needs no quotes: no blank or control character, no "|", no leading quote.
QString Plain(QString f) {
  f.removeIf([](QChar c) { return c.unicode() <= 32 || c == u'|'; });
  if (f.startsWith(QLatin1Char('"'))) f.prepend(QLatin1Char('x'));
  return f;
}

QString Quoted(QString f) {
  f.replace(QLatin1String("\""), QLatin1String("\"\""));
  return QLatin1Char('"') + f + QLatin1Char('"');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const auto mode = in.ConsumeIntegral<std::uint8_t>();
  const bool wide = mode & 1;

  if (mode & 2) {
    const QString reply =
        wide ? Utf16Text(in.ConsumeRemainingBytesAsString()) : Utf8Text(in.ConsumeRemainingBytesAsString());
    const QStringList fields = SplitContactReply(reply);
    FUZZ_CHECK(fields.size() <= reply.size() + 1);
    // The reply ends at its first NUL.
    FUZZ_CHECK(SplitContactReply(reply + QChar(u'\0') + reply) == fields);
    // Blanks before the reply change nothing.
    FUZZ_CHECK(SplitContactReply(QStringLiteral(" \t\r\n") + reply) == fields);
    for (const QString& f : fields) FUZZ_CHECK(!f.contains(QChar(u'\0')));
    return 0;
  }

  // Separators that split alike: "|" alone can carry empty fields, the padded ones only
  // inside the list, a blank alone none at all.
  static const char* const kSeps[] = {"|", " | ", "\t|\r\n", " "};
  const int sep = (mode >> 2) % 4;
  const bool quoted = mode & 0x10;
  QStringList fields;
  const int count = in.ConsumeIntegralInRange(0, 12);
  for (int i = 0; i < count; ++i) {
    QString f = AnyText(in, 32, wide);
    f.remove(QChar(u'\0'));
    fields << (quoted ? f : Plain(f));
  }
  if (fields.isEmpty()) return 0;
  if (!quoted) {
    if (fields.size() == 1 && fields.front().isEmpty()) return 0;  // "" holds no field
    if (sep > 0 && fields.back().isEmpty()) return 0;
    if (sep == 3 && fields.contains(QString())) return 0;
  }
  QStringList parts;
  for (const QString& f : std::as_const(fields)) parts << (quoted ? Quoted(f) : f);
  const QString reply = parts.join(QLatin1String(kSeps[sep]));
  const QStringList back = SplitContactReply(reply);
  if (back != fields) {
    std::fprintf(stderr, "reply [%s] split into %d fields, joined from %d\n", reply.toUtf8().constData(),
                 static_cast<int>(back.size()), static_cast<int>(fields.size()));
    FUZZ_CHECK(back == fields);
  }
  return 0;
}

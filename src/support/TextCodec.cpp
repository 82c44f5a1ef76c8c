#include "support/TextCodec.h"

#include <algorithm>

#include <QStringDecoder>
#include <QStringEncoder>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

struct TTextCodec::TImpl {
  QByteArray name;
  QStringDecoder decoder;
  QStringEncoder encoder;
#ifdef Q_OS_WIN
  UINT codePage = 0;  // when the system converts
#endif
};

#ifdef Q_OS_WIN
namespace {

// The names pages and files give the legacy encodings, and the system's code pages for them.
struct TCodePageName {
  const char* name;
  UINT codePage;
};
constexpr TCodePageName kCodePageNames[] = {
    {"gbk", 936},           {"gb2312", 936},        {"cp936", 936},         {"ms936", 936},
    {"windows-936", 936},   {"x-gbk", 936},         {"csgb2312", 936},      {"gb_2312-80", 936},
    {"gb18030", 54936},     {"big5", 950},          {"big5-hkscs", 950},    {"cp950", 950},
    {"shift_jis", 932},     {"shift-jis", 932},     {"sjis", 932},          {"windows-31j", 932},
    {"cp932", 932},         {"euc-kr", 949},        {"cp949", 949},         {"ks_c_5601-1987", 949},
    {"euc-jp", 20932},      {"koi8-r", 20866},      {"koi8-u", 21866},      {"windows-1250", 1250},
    {"windows-1251", 1251}, {"windows-1252", 1252}, {"windows-1253", 1253}, {"windows-1254", 1254},
    {"windows-1255", 1255}, {"windows-1256", 1256}, {"windows-1257", 1257}, {"windows-1258", 1258},
    {"iso-8859-2", 28592},  {"iso-8859-3", 28593},  {"iso-8859-4", 28594},  {"iso-8859-5", 28595},
    {"iso-8859-6", 28596},  {"iso-8859-7", 28597},  {"iso-8859-8", 28598},  {"iso-8859-9", 28599},
    {"iso-8859-13", 28603}, {"iso-8859-15", 28605},
};

UINT CodePageFor(QByteArrayView name) {
  const QByteArray lower = name.toByteArray().trimmed().toLower();
  for (const TCodePageName& n : kCodePageNames)
    if (lower == n.name) return IsValidCodePage(n.codePage) ? n.codePage : 0;
  return 0;
}

bool IsLeadByte(UINT codePage, unsigned char b) { return IsDBCSLeadByteEx(codePage, b) != 0; }

// One character's bytes, or 0 when they are not one.
int DecodeOne(UINT codePage, const char* bytes, int size, wchar_t out[2]) {
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, size, out, 2);
}

QString DecodeWithCodePage(UINT codePage, QByteArrayView bytes, bool* hadError) {
  if (hadError) *hadError = false;
  if (bytes.isEmpty()) return QString();
  const int size = int(bytes.size());
  // Valid text in one call.
  const int needed = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (needed > 0) {
    QString out(needed, Qt::Uninitialized);
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, reinterpret_cast<wchar_t*>(out.data()),
                        needed);
    return out;
  }
  // Else character by character: what does not decode becomes U+FFFD. A lead byte whose
  // second byte cannot follow it is taken alone, and the second byte starts anew (an
  // ASCII character after a broken lead byte stays that character).
  if (hadError) *hadError = true;
  QString out;
  out.reserve(size);
  const char* p = bytes.data();
  const char* const end = p + size;
  while (p < end) {
    wchar_t w[2];
    const unsigned char b = static_cast<unsigned char>(*p);
    if (b < 0x80) {
      out += QChar(b);
      ++p;
      continue;
    }
    if (IsLeadByte(codePage, b) && end - p < 2) break;  // cut off at the end: dropped, as ICU does
    if (IsLeadByte(codePage, b)) {
      const int n = DecodeOne(codePage, p, 2, w);
      if (n > 0) {
        out += QStringView(reinterpret_cast<const char16_t*>(w), n);
        p += 2;
        continue;
      }
      out += QChar::ReplacementCharacter;
      p += static_cast<unsigned char>(p[1]) < 0x40 ? 1 : 2;
      continue;
    }
    const int n = DecodeOne(codePage, p, 1, w);
    if (n > 0)
      out += QStringView(reinterpret_cast<const char16_t*>(w), n);
    else
      out += QChar::ReplacementCharacter;
    ++p;
  }
  return out;
}

QByteArray EncodeWithCodePage(UINT codePage, QStringView text, bool* hadError) {
  if (hadError) *hadError = false;
  if (text.isEmpty()) return QByteArray();
  // GB18030 encodes every character; the system takes no replacement for it.
  const bool complete = codePage == 54936;
  // A character beyond the first 65,536 (two UTF-16 units) that the encoding lacks becomes
  // one '?', as ICU makes it: the system would give one for each half.
  QString single;
  bool halvesReplaced = false;
  if (!complete && std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); })) {
    single.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (!text[i].isSurrogate()) {
        single += text[i];
        continue;
      }
      if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
      single += QLatin1Char('?');
      halvesReplaced = true;
    }
    text = single;
  }
  const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
  const int size = int(text.size());
  const DWORD flags = complete ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* replacement = complete ? nullptr : "?";
  BOOL replaced = FALSE;
  BOOL* replacedOut = complete ? nullptr : &replaced;
  const int needed = WideCharToMultiByte(codePage, flags, wide, size, nullptr, 0, replacement, replacedOut);
  if (needed <= 0) {
    if (hadError) *hadError = true;
    return QByteArray();
  }
  QByteArray out(needed, Qt::Uninitialized);
  WideCharToMultiByte(codePage, flags, wide, size, out.data(), needed, replacement, replacedOut);
  if (hadError) *hadError = replaced != FALSE || halvesReplaced;
  return out;
}

}  // namespace
#endif

TTextCodec::TTextCodec(QByteArrayView name) : m_impl(std::make_unique<TImpl>()) {
  if (name.trimmed().isEmpty()) return;
  const QByteArray zname = name.toByteArray();  // NUL-terminated for the converters
#ifdef Q_OS_WIN
  // Qt's own encodings first; the legacy ones from the system.
  if (!QStringConverter::encodingForName(zname.constData())) {
    m_impl->codePage = CodePageFor(zname);
    return;
  }
#endif
  m_impl->name = zname;
  m_impl->decoder = QStringDecoder(zname.constData(), QStringConverter::Flag::Stateless);
  m_impl->encoder = QStringEncoder(zname.constData(), QStringConverter::Flag::Stateless);
}

TTextCodec::~TTextCodec() = default;
TTextCodec::TTextCodec(TTextCodec&&) noexcept = default;
TTextCodec& TTextCodec::operator=(TTextCodec&&) noexcept = default;

bool TTextCodec::isValid() const {
#ifdef Q_OS_WIN
  if (m_impl->codePage != 0) return true;
#endif
  return m_impl->decoder.isValid() && m_impl->encoder.isValid();
}

QString TTextCodec::Decode(QByteArrayView bytes, bool* hadError) {
#ifdef Q_OS_WIN
  if (m_impl->codePage != 0) return DecodeWithCodePage(m_impl->codePage, bytes, hadError);
#endif
  if (!m_impl->decoder.isValid()) {
    if (hadError) *hadError = true;
    return QString();
  }
  QString out = m_impl->decoder.decode(bytes);
  const bool failed = m_impl->decoder.hasError();
  if (hadError) *hadError = failed;
  // After an error a reset leaves the error flag of ICU's converter set: a new one.
  if (failed)
    m_impl->decoder = QStringDecoder(m_impl->name.constData(), QStringConverter::Flag::Stateless);
  else
    m_impl->decoder.resetState();
  return out;
}

QByteArray TTextCodec::Encode(QStringView text, bool* hadError) {
#ifdef Q_OS_WIN
  if (m_impl->codePage != 0) return EncodeWithCodePage(m_impl->codePage, text, hadError);
#endif
  if (!m_impl->encoder.isValid()) {
    if (hadError) *hadError = true;
    return QByteArray();
  }
  QByteArray out = m_impl->encoder.encode(text);
  const bool failed = m_impl->encoder.hasError();
  if (hadError) *hadError = failed;
  if (failed)
    m_impl->encoder = QStringEncoder(m_impl->name.constData(), QStringConverter::Flag::Stateless);
  else
    m_impl->encoder.resetState();
  return out;
}

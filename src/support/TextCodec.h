#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <memory>

// Text in an encoding named the way pages and files name it ("GBK", "utf-8", "big5"...).
// Qt converts the Unicode encodings and Latin-1 itself and every other encoding through
// ICU; Qt for Windows is built without ICU, so there the system's own code pages convert
// the legacy encodings (GBK is code page 936). Without a mark of its own the conversion is
// stateless: every call stands alone. One object is used by one thread at a time.
class TTextCodec {
 public:
  // An invalid codec when the name is empty or unknown.
  explicit TTextCodec(QByteArrayView name);
  ~TTextCodec();
  TTextCodec(TTextCodec&&) noexcept;
  TTextCodec& operator=(TTextCodec&&) noexcept;

  bool isValid() const;
  // Undecodable bytes become U+FFFD (a lead byte cut off at the end is dropped). *hadError
  // (when given) says whether the converter reported a failure: ICU's reports a character
  // cut off at the end, not a replaced one; the system's code pages report both. A
  // byte-order mark the encoding defines is dropped.
  QString Decode(QByteArrayView bytes, bool* hadError = nullptr);
  // Characters the encoding lacks become '?'. *hadError (when given) says whether the
  // conversion failed; Qt's ICU converter does not count a replaced character as a
  // failure, the system's code pages do.
  QByteArray Encode(QStringView text, bool* hadError = nullptr);

  // The codec of the GBK code page (936), the program's encoding for its database, the
  // text export and the files it shares with the maker's service.
  static TTextCodec Gbk() { return TTextCodec("GBK"); }

 private:
  struct TImpl;
  std::unique_ptr<TImpl> m_impl;
};

#pragma once

// What the fuzzers share: a check that aborts (libFuzzer then keeps the input as a crash),
// texts made from the input bytes, and a scratch folder per fuzzer process.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(cond)                                                                  \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

inline QByteArray Bytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

// Pages and replies arrive as UTF-8 most of the time; raw UTF-16 code units reach every
// character, lone surrogates and control codes included.
inline QString Utf8Text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline QString Utf16Text(const std::string& s) {
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(s.data()), static_cast<qsizetype>(s.size() / 2));
}
inline QString AnyText(FuzzedDataProvider& in, std::size_t maxBytes, bool wide) {
  const std::string s = in.ConsumeRandomLengthString(maxBytes);
  return wide ? Utf16Text(s) : Utf8Text(s);
}

// One folder for the whole run, removed when the process ends normally.
inline const QString& ScratchDir() {
  static QTemporaryDir dir;
  if (!dir.isValid()) {
    std::fprintf(stderr, "no temporary folder\n");
    std::abort();
  }
  static const QString path = dir.path();
  return path;
}

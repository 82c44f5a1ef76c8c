/*
 * Helpers that give a test an area file in a chosen byte form. EncodeArea turns text into bytes,
 * with a byte order mark where the form has one, and WriteAreaFile puts those bytes on disk
 * unchanged. AreaEncName labels the form in failure messages.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringEncoder>

#include <gtest/gtest.h>
#include "support/TextCodec.h"

// Byte forms an area file can come in.
enum class AreaEnc { Utf8Bom, Utf16LeBom, Utf16BeBom, Gbk, Utf8NoBom };

inline const char* AreaEncName(AreaEnc e) {
  switch (e) {
    case AreaEnc::Utf8Bom:
      return "Utf8Bom";
    case AreaEnc::Utf16LeBom:
      return "Utf16LeBom";
    case AreaEnc::Utf16BeBom:
      return "Utf16BeBom";
    case AreaEnc::Gbk:
      return "Gbk";
    case AreaEnc::Utf8NoBom:
      return "Utf8NoBom";
  }
  return "?";
}

inline QByteArray EncodeArea(const QString& text, AreaEnc e) {
  switch (e) {
    case AreaEnc::Utf8Bom:
      return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case AreaEnc::Utf8NoBom:
      return text.toUtf8();
    case AreaEnc::Utf16LeBom: {
      QStringEncoder enc(QStringConverter::Utf16LE);
      // QStringEncoder writes no byte order mark unless asked to, so the two bytes FF FE are put
      // in front here.
      return QByteArray("\xFF\xFE") + QByteArray(enc(text));
    }
    case AreaEnc::Utf16BeBom: {
      QStringEncoder enc(QStringConverter::Utf16BE);
      return QByteArray("\xFE\xFF") + QByteArray(enc(text));
    }
    case AreaEnc::Gbk: {
      TTextCodec enc = TTextCodec::Gbk();
      EXPECT_TRUE(enc.isValid());
      bool failed = false;
      QByteArray out = enc.Encode(text, &failed);
      EXPECT_FALSE(failed);
      return out;
    }
  }
  return {};
}

// A failed ASSERT leaves only this function, so the calling test still runs on.
inline void WriteAreaFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(f.write(bytes), bytes.size());
}

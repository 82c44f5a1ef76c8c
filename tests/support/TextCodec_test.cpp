#include <gtest/gtest.h>

#include "support/TextCodec.h"

// The codec converts through ICU on Linux and through the system's code pages on
// Windows: the same cases hold for both.

TEST(TextCodecTest, GbkRoundTripsChineseText) {
  TTextCodec gbk = TTextCodec::Gbk();
  ASSERT_TRUE(gbk.isValid());
  const QString text = QStringLiteral("广东-深圳 房东 13800138000，€");
  bool error = true;
  const QByteArray bytes = gbk.Encode(text, &error);
  EXPECT_FALSE(error);
  // 广 is B9E3 and 东 is B6AB in code page 936; the euro sign is its single byte 80.
  EXPECT_TRUE(bytes.startsWith("\xB9\xE3\xB6\xAB-"));
  EXPECT_TRUE(bytes.endsWith("\xA3\xAC\x80"));
  error = true;
  EXPECT_EQ(gbk.Decode(bytes, &error), text);
  EXPECT_FALSE(error);
}

TEST(TextCodecTest, TheNamesPagesUseForGbkAllDecodeIt) {
  for (const char* name : {"GBK", "gbk", "GB2312", "cp936"}) {
    TTextCodec codec{QByteArrayView(name)};
    ASSERT_TRUE(codec.isValid()) << name;
    EXPECT_EQ(codec.Decode("\xC4\xE3\xBA\xC3"), QStringLiteral("你好")) << name;
  }
}

TEST(TextCodecTest, UnicodeNamesUseQtsOwnConverters) {
  TTextCodec utf8("utf-8");
  ASSERT_TRUE(utf8.isValid());
  EXPECT_EQ(utf8.Decode("\xE4\xBD\xA0\xE5\xA5\xBD"), QStringLiteral("你好"));
  EXPECT_EQ(utf8.Encode(QStringLiteral("你好")), QByteArray("\xE4\xBD\xA0\xE5\xA5\xBD"));
}

TEST(TextCodecTest, UnknownOrEmptyNamesGiveAnInvalidCodec) {
  EXPECT_FALSE(TTextCodec("no-such-encoding").isValid());
  EXPECT_FALSE(TTextCodec("").isValid());
  TTextCodec none("");
  bool error = false;
  EXPECT_TRUE(none.Decode("abc", &error).isEmpty());
  EXPECT_TRUE(error);
}

TEST(TextCodecTest, BrokenBytesBecomeReplacementCharacters) {
  TTextCodec gbk = TTextCodec::Gbk();
  // A lead byte before a byte that cannot follow it: the replacement character, and the
  // second byte read anew.
  EXPECT_EQ(gbk.Decode("A\x81 B"), QStringLiteral("A\uFFFD B"));
  // A lead byte at the very end has no second byte: dropped.
  EXPECT_EQ(gbk.Decode("\xC4\xE3\xC4"), QStringLiteral("你"));
  // The next call stands alone: no error, no half character carried over.
  bool error = true;
  EXPECT_EQ(gbk.Decode("\xBA\xC3", &error), QStringLiteral("好"));
  EXPECT_FALSE(error);
}

TEST(TextCodecTest, CharactersGbkLacksBecomeQuestionMarks) {
  TTextCodec gbk = TTextCodec::Gbk();
  EXPECT_EQ(gbk.Encode(QStringLiteral("a\U0001F600b")), QByteArray("a?b"));
  bool error = true;
  EXPECT_EQ(gbk.Encode(QStringLiteral("ab"), &error), QByteArray("ab"));
  EXPECT_FALSE(error);
}

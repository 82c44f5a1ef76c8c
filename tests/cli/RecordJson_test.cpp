// qorv-cli's record lines are written without building a JSON document; they must read
// byte for byte as the document would have them.
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "common/SampleRecords.h"
#include "records/RecordJson.h"

namespace {

QByteArray DocumentLine(const TRecordValue& record, int id) {
  QJsonObject o = RecordJsonObject(record);
  o.insert(QStringLiteral("ID"), id);
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

TEST(RecordJsonLine, ReadsAsTheJsonDocumentWithAnyCharacters) {
  const QString odd[] = {
      QString(),
      QStringLiteral("王先生"),
      QStringLiteral("say \"hi\" \\ back/slash"),
      QStringLiteral("tab\tnew\nline\rret\bbell\fform"),
      QString(QChar(0x01)) + QChar(0x1f) + QChar(0x7f) + QChar(0x00a0) + QChar(0x2028),
      QStringLiteral("😀 翠湖花园 No.5"),
      QStringLiteral("Ω é ß ¥"),
      // surrogates without their pairs: alone, at the end, reversed
      QString(QChar(0xD83D)) + QStringLiteral("x"),
      QStringLiteral("x") + QChar(0xDE00),
      QString(QChar(0xDE00)) + QChar(0xD83D),
  };
  for (const QString& text : odd) {
    THourseInfo h = SampleHouse(text, QStringLiteral("13800001111"));
    h.dz = text;
    EXPECT_EQ(RecordJsonLine(h, 42), DocumentLine(h, 42)) << text.toStdString();
    TCarInfo c = SampleCar(QStringLiteral("李女士"), text);
    c.CarName = text;
    EXPECT_EQ(RecordJsonLine(c, 7), DocumentLine(c, 7)) << text.toStdString();
  }
  EXPECT_EQ(RecordJsonLine(THourseInfo{}, 2147483647), DocumentLine(THourseInfo{}, 2147483647));
}

}  // namespace

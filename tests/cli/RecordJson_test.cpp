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

// With the lead's keys: the state, the note and the date as strings, the agent flag as a
// JSON boolean, in the document's order of keys.
TEST(RecordJsonLine, CarriesTheLeadKeysAsTheDocumentWould) {
  const TLeadJson leads[] = {
      {QStringLiteral("未联系"), QString(), QString(), false},
      {QStringLiteral("有意向"), QStringLiteral("周末 \"看房\"\n再说"), QStringLiteral("2026-12-20"), true},
  };
  for (const TLeadJson& lead : leads) {
    for (const TRecordValue& record : {TRecordValue{SampleHouse(QStringLiteral("王先生"), QStringLiteral("138"))},
                                       TRecordValue{SampleCar(QStringLiteral("李女士"), QStringLiteral("139"))}}) {
      QJsonObject o = RecordJsonObject(record);
      o.insert(QStringLiteral("ID"), 12);
      o.insert(QStringLiteral("state"), lead.state);
      o.insert(QStringLiteral("note"), lead.note);
      o.insert(QStringLiteral("next_contact"), lead.nextContact);
      o.insert(QStringLiteral("agent"), lead.agent);
      QByteArray line;
      AppendRecordJsonLine(line, record, 12, lead);
      EXPECT_EQ(line, QJsonDocument(o).toJson(QJsonDocument::Compact));
    }
  }
}

}  // namespace

// The house detail reader on the faulted pages that do arrive: a page that says GBK and
// sends UTF-8, and binary noise; and on a 20 MB page, which a page client refuses.

#include <QStringDecoder>

#include <gtest/gtest.h>

#include <algorithm>

#include "FaultSupport.h"
#include "collect/SiteRules.h"
#include "support/TextCodec.h"

namespace {

using namespace faults;

QList<const QString*> Fields(const THourseInfo& h) {
  return {&h.HName, &h.UName, &h.Tel, &h.hx, &h.mj, &h.xq, &h.lx, &h.cx, &h.lc, &h.dz};
}

TEST(FaultPages, TheDetailReaderGivesTheExpectedRecordForEveryPageThatArrives) {
  TSite site({"--cities", "1", "--listings", "9", "--faults"});
  ASSERT_FALSE(site.Url().isEmpty());
  const QList<TExpected> expected = ExpectedFaults(site);

  struct TCase {
    const char* fault;
    const char* fate;
  };
  for (const TCase c : {TCase{"gbk", "garbled"}, TCase{"garbage", "dropped"}}) {
    SCOPED_TRACE(c.fault);
    const auto e =
        std::find_if(expected.begin(), expected.end(), [&](const TExpected& x) { return x.fault == c.fault; });
    ASSERT_NE(e, expected.end());
    ASSERT_EQ(e->fate, QLatin1String(c.fate));
    const QMap<QString, QString> truth = Truth(site, e->city, e->index);

    THttpClient http;
    const QByteArray bytes = http.GetBytes(e->url);
    // As the collector decodes it (the response's charset), and as "qorv-cli parse" does
    // (no response: the page's own declaration).
    const QString pages[] = {http.Get(e->url), DecodeBody(bytes, QByteArray())};
    for (const QString& page : pages) {
      ASSERT_FALSE(page.isEmpty());
      TRegExp re;
      const THourseInfo info = ReadHousePage(re, e->url, page);
      EXPECT_EQ(HouseDeliverable(info), e->fate != QLatin1String("dropped"));
      EXPECT_EQ(info.HName, e->HName);
      EXPECT_EQ(info.UName, e->UName);
      EXPECT_EQ(info.Tel, e->Tel);
      const QString facts[] = {info.hx, info.mj, info.xq, info.lx, info.cx, info.lc, info.dz};
      for (int k = 0; k < FactKeys().size(); ++k)
        EXPECT_EQ(facts[k], e->fate == QLatin1String("stored") ? truth.value(FactKeys()[k]) : QString())
            << FactKeys()[k].toStdString();
      // A record keeps its own text only, never the rest of the page it was cut from.
      for (const QString* field : Fields(info)) EXPECT_LE(field->capacity(), 1024) << field->toStdString();
    }
  }
}

TEST(FaultPages, AHugePageIsRefusedByAPageClientAndReadsRightWhenTakenWhole) {
  TSite site({"--cities", "1", "--listings", "9", "--fault-kinds", "huge"});
  ASSERT_FALSE(site.Url().isEmpty());
  const QList<TExpected> expected = ExpectedFaults(site);
  const auto e = std::find_if(expected.begin(), expected.end(), [](const TExpected& x) { return x.fault == "huge"; });
  ASSERT_NE(e, expected.end());
  EXPECT_EQ(e->fate, QStringLiteral("lost"));

  THttpClient pageClient;
  try {
    pageClient.Get(e->url);
    ADD_FAILURE() << "a 20 MB page passed the page limit";
  } catch (const THttpError& error) {
    EXPECT_EQ(error.Failure(), THttpFailure::TooLarge);
  }
  // Taken whole, the padding changes nothing the reader looks at.
  THttpClient whole;
  whole.SetMaxBodyBytes(THttpClient::kDownloadMaxBytes);
  const QString page = whole.Get(e->url);
  ASSERT_GT(page.size(), 20 * 1000 * 1000);
  const QMap<QString, QString> truth = Truth(site, e->city, e->index);
  TRegExp re;
  const THourseInfo info = ReadHousePage(re, e->url, page);
  EXPECT_EQ(HouseDeliverable(info), truth.value("deliverable") == QLatin1String("1"));
  EXPECT_EQ(info.HName, truth.value("HName"));
  EXPECT_EQ(info.Tel, truth.value("Tel"));
  const QString facts[] = {info.hx, info.mj, info.xq, info.lx, info.cx, info.lc, info.dz};
  for (int k = 0; k < FactKeys().size(); ++k)
    EXPECT_EQ(facts[k], truth.value(FactKeys()[k])) << FactKeys()[k].toStdString();
  for (const QString* field : Fields(info)) EXPECT_LE(field->capacity(), 1024) << field->toStdString();
}

TEST(FaultPages, NoiseGivesNoRecordHoweverItIsDecodedAndInEveryLayout) {
  TSite site({"--cities", "1", "--listings", "9", "--fault-kinds", "garbage"});
  ASSERT_FALSE(site.Url().isEmpty());
  const QList<TExpected> expected = ExpectedFaults(site);
  const auto e =
      std::find_if(expected.begin(), expected.end(), [](const TExpected& x) { return x.fault == "garbage"; });
  ASSERT_NE(e, expected.end());
  THttpClient http;
  const QByteArray noise = http.GetBytes(e->url);
  ASSERT_EQ(noise.size(), 64 * 1024);
  // Every byte a character; GBK pairs; UTF-8 with its replacement characters.
  const QString texts[] = {QString::fromLatin1(noise), TTextCodec::Gbk().Decode(noise), QString::fromUtf8(noise)};
  const QString base = site.Url() + "zu/1/";
  for (const QString& text : texts)
    for (const QString& url : {base + "rent/10008.html", base + "gfangyuan/10008/", base + "fangyuan/10008/"}) {
      SCOPED_TRACE(url.toStdString());
      TRegExp re;
      const THourseInfo info = ReadHousePage(re, url, text);
      EXPECT_FALSE(HouseDeliverable(info));
      for (const QString* field : Fields(info)) EXPECT_TRUE(field->isEmpty()) << field->toStdString();
    }
}

}  // namespace

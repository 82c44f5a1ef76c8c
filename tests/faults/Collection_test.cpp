// qorv-cli collecting from the demo site while the network misbehaves: pages that break
// off, hang, fail, loop, swell to 20 MB, hold noise or lie about their charset, and a site
// that disappears mid-collection.

#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

#include "FaultSupport.h"

namespace {

using namespace faults;

// FetchDetailPage's attempts at a page before it gives the listing up.
constexpr int kAttempts = 5;

// Peak resident memory of a collection that meets 20 MB pages: a page and its text are
// about 60 MB; a field must never keep a copy of the page. ASan adds its shadow memory and
// holds freed blocks back in its quarantine (256 MB by default); under ThreadSanitizer the
// shadow memory swamps the figure, so it is not checked there (0).
long PeakLimitKb() {
#if defined(__SANITIZE_THREAD__)
  return 0;
#elif defined(__SANITIZE_ADDRESS__)
  return 480L * 1024;
#else
  return 200L * 1024;
#endif
}

QString ReadOut(QProcess& p) { return QString::fromUtf8(p.readAllStandardOutput()); }

// stdout holds the records alone.
void ExpectOnlyRecords(const QString& out) {
  for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
    EXPECT_TRUE(line.startsWith('{') && line.endsWith('}')) << line.toStdString();
}

TEST(FaultCollection, EachFaultCostsOnlyItsOwnListingAndTheStoreStaysExact) {
  // Listing I of every city misbehaves by I mod 9 (the demo site's --faults); 0 is healthy.
  TSite site({"--cities", "4", "--listings", "9", "--faults", "--hang-ms", "300"});
  ASSERT_FALSE(site.Url().isEmpty());
  TProgramFolder folder;
  folder.Config(site);
  const QList<int> cities = CityNumbers(site, {QStringLiteral("广州"), QStringLiteral("深圳")});
  ASSERT_EQ(cities.size(), 2);
  QMap<QString, TExpected> expected;  // the records a correct collector keeps, by telephone
  QSet<QString> fates;
  int lost = 0;  // listings whose page never arrives whole
  for (const TExpected& e : ExpectedFaults(site)) {
    if (!cities.contains(e.city)) continue;
    fates.insert(e.fate);
    if (e.fate == QLatin1String("lost")) ++lost;
    if (!e.Tel.isEmpty()) expected.insert(e.Tel, e);
  }
  ASSERT_EQ(fates, (QSet<QString>{"stored", "garbled", "dropped", "lost"}));

  const TMeasuredRun r = RunMeasured(folder, {"collect", "--province", QStringLiteral("广东"), "--all"}, 150000);
  // Listings were lost on the way: not a complete search, said in the exit status.
  ASSERT_EQ(r.code, 9) << r.err.toStdString() << r.out.toStdString();

  const QMap<QString, QJsonObject> printed = PrintedRecords(r.out);
  EXPECT_EQ(printed.keys(), expected.keys());
  for (const TExpected& e : expected)
    if (printed.contains(e.Tel)) ExpectRecordAsExpected(site, printed.value(e.Tel), e);
  ExpectOnlyRecords(r.out);
  // Listing 0's link stands twice on a city's first listing page: one duplicate a city;
  // every listing lost counts as failed.
  ASSERT_GT(lost, 0);
  EXPECT_TRUE(r.err.contains(
      QStringLiteral("广东-全部：采集已结束（未全部完成）：入库 %1 条，重复 2 条，已采集过 0 条，失败 %2 条")
          .arg(expected.size())
          .arg(lost)))
      << r.err.toStdString();
  ExpectStoreHolds(folder, printed);

  // A page that arrives is read once, and so is one whose failure no retry mends (missing,
  // over the size limit, redirects that lead round again); one that may still come is
  // tried kAttempts times.
  const QMap<QString, int> asked = FaultStats(site);
  for (const char* kind : {"gbk", "garbage", "huge", "404", "loop"})
    EXPECT_EQ(asked.value(kind), cities.size()) << kind;
  for (const char* kind : {"reset", "hang", "500"}) EXPECT_EQ(asked.value(kind), kAttempts * cities.size()) << kind;

  if (PeakLimitKb() > 0) {
    EXPECT_LT(r.peakKb, PeakLimitKb());
  }
  RecordProperty("peak_kb", static_cast<int>(r.peakKb));
}

// Collects 广州, whose listing 4 sends its headers and then nothing for ten minutes;
// interrupts the collection once interruptNow(site, records printed so far) holds. It must
// end at once, say it was stopped and keep every record it printed.
void InterruptWhileListingFourHangs(const std::function<bool(const TSite&, const QString& out)>& interruptNow) {
  TSite site({"--cities", "4", "--listings", "9", "--fault-kinds", "hang"});
  ASSERT_FALSE(site.Url().isEmpty());
  TProgramFolder folder;
  folder.Config(site);
  QProcess p;
  p.start(folder.Exe(), {"collect", "--province", QStringLiteral("广东"), "--city", QStringLiteral("广州")});
  ASSERT_TRUE(p.waitForStarted());
  QString out;
  QElapsedTimer waiting;
  waiting.start();
  while (!interruptNow(site, out) && waiting.elapsed() < 30000) {
    p.waitForReadyRead(100);
    out += ReadOut(p);
  }
  ASSERT_TRUE(interruptNow(site, out)) << out.toStdString();

  QElapsedTimer stopping;
  stopping.start();
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(20000));
  // Not waiting for the stalled page: the transfer would be given up only after 30 s
  // without a byte. (A loaded machine under the sanitizers takes seconds to stop.)
  EXPECT_LT(stopping.elapsed(), 10000);
  out += ReadOut(p);
  const QString err = QString::fromUtf8(p.readAllStandardError());
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 130) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("广东-广州：采集已结束（已被用户停止）："))) << err.toStdString();
  ExpectOnlyRecords(out);

  const QMap<QString, QJsonObject> printed = PrintedRecords(out);
  EXPECT_FALSE(printed.isEmpty()) << "the listings before the hanging one arrive";
  for (const QJsonObject& record : printed) ExpectAsTruth(site, record, kHouse);
  ExpectStoreHolds(folder, printed);
}

TEST(FaultCollection, InterruptWhileADetailPageHangsEndsAtOnceAndKeepsTheRecords) {
  // As soon as the hanging page is asked for: the listing pages may still be walked.
  InterruptWhileListingFourHangs([](const TSite& site, const QString&) { return FaultStats(site).value("hang") >= 1; });
}

TEST(FaultCollection, InterruptAfterTheListingPagesWhileTheLastPageHangsSaysStopped) {
  // Once every other listing of the city is printed, the listing pages are long read (the
  // detail pages come one at a time, paced) and only the hanging page is left: the walk
  // itself ended, but the collection did not finish.
  InterruptWhileListingFourHangs([others = QSet<QString>()](const TSite& site, const QString& out) mutable {
    if (others.isEmpty()) {  // the site's account, read once
      const QList<int> city = CityNumbers(site, {QStringLiteral("广州")});
      for (const TExpected& e : ExpectedFaults(site))
        if (city.contains(e.city) && e.fate == QLatin1String("stored") && !e.Tel.isEmpty()) others.insert(e.Tel);
    }
    const QMap<QString, QJsonObject> printed = PrintedRecords(out);
    return !others.isEmpty() && FaultStats(site).value("hang") >= 1 &&
           QSet<QString>(printed.keyBegin(), printed.keyEnd()) == others;
  });
}

class SiteGoneTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SiteGoneTest, TheCollectionEndsByItselfAndKeepsWhatWasStored) {
  const TKind& kind = GetParam() == kCar.name ? kCar : kHouse;
  const QStringList options{"--cities", "4", "--listings", "6"};
  TSite site(options);
  // The same options give the same listings: the expected readings, after the site is gone.
  TSite reference(options);
  ASSERT_FALSE(site.Url().isEmpty());
  ASSERT_FALSE(reference.Url().isEmpty());
  TProgramFolder folder;
  // Short waits between attempts, and the site given up after 3 s of failing pages.
  folder.Config(site, kind, QStringLiteral("fetchretrywaitms=50\nsitegoneseconds=3\n"));
  QProcess p;
  p.start(folder.Exe(),
          {"collect", "--kind", kind.name, "--province", QStringLiteral("广东"), "--city", QStringLiteral("广州")});
  ASSERT_TRUE(p.waitForStarted());
  QString out;
  QElapsedTimer waiting;
  waiting.start();
  while (!out.contains('{') && waiting.elapsed() < 30000) {
    p.waitForReadyRead(50);
    out += ReadOut(p);
  }
  ASSERT_TRUE(out.contains('{')) << out.toStdString();

  // Mid-city: the listing page's other links and the next listing pages meet a closed port.
  QElapsedTimer gone;
  gone.start();
  site.Kill();
  ASSERT_TRUE(p.waitForFinished(90000)) << "still collecting after the site went away";
  out += ReadOut(p);
  EXPECT_GE(gone.elapsed(), 3000) << "a short outage is ridden out";
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  // Not a finished search: said on stderr and in the exit status.
  EXPECT_EQ(p.exitCode(), 7);
  const QString err = QString::fromUtf8(p.readAllStandardError());
  EXPECT_TRUE(err.contains(QStringLiteral("无法连接网站，采集提前结束"))) << err.toStdString();
  ExpectOnlyRecords(out);

  const QMap<QString, QJsonObject> printed = PrintedRecords(out);
  ASSERT_FALSE(printed.isEmpty());
  // Not stopped, not finished: the site went away. The listings handed out when it went
  // are lost and count as failed.
  EXPECT_TRUE(
      err.contains(QStringLiteral("广东-广州：采集已结束（无法连接网站，已中断）：入库 %1 条，").arg(printed.size())))
      << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("；城市：已采集 0 个，无法连接 1 个；"))) << err.toStdString();
  for (const QJsonObject& record : printed) ExpectAsTruth(reference, record, kind);
  ExpectStoreHolds(folder, printed, kind);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SiteGoneTest, ::testing::Values(std::string(kHouse.name), std::string(kCar.name)),
                         [](const auto& info) { return info.param; });

}  // namespace

// A fetch across a temporary outage of the site: the demo site answers a first request,
// then refuses connections for a while and serves again.

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <ostream>

#include "FaultSupport.h"
#include "support/WorkerThread.h"

namespace {

using namespace faults;

// Only its stop flag and sleeps are used; they work without the thread running.
class TIdleWorker : public TWorkerTh {
 protected:
  void Execute() override {}
};

struct TOutageCase {
  const char* name;
  TFetchBackoff backoff;
  bool fetched;  // the listing page arrives
};

void PrintTo(const TOutageCase& c, std::ostream* os) { *os << c.name; }

class OutageTest : public ::testing::TestWithParam<TOutageCase> {};

TEST_P(OutageTest, AFetchBacksOffAcrossAShortOutage) {
  const TOutageCase& c = GetParam();
  // The outage begins once the home page has been answered and lasts 2 s.
  TSite site({"--cities", "2", "--listings", "3", "--outage-after", "1", "--outage-seconds", "2"});
  ASSERT_FALSE(site.Url().isEmpty());
  const TFetchBackoff old = SetFetchBackoff(c.backoff);
  TIdleWorker th;
  THttpClient http;
  EXPECT_TRUE(FetchPageResult(th, http, site.Url()).Fetched());
  QElapsedTimer clock;
  clock.start();
  const TFetchResult r = FetchPageResult(th, http, site.Url() + "zu/1/");
  SetFetchBackoff(old);
  if (c.fetched) {
    // Waits of 0.5, 1 and 2 s: the site is back before the fourth attempt at the latest.
    EXPECT_TRUE(r.Fetched()) << r.error.toStdString();
    EXPECT_GE(r.attempts, 2) << "the first attempt met the outage";
    EXPECT_TRUE(r.page.contains(QStringLiteral("l2-p"))) << "a listing page";
  } else {
    // Attempts back to back all meet the outage; the result says why.
    EXPECT_FALSE(r.Fetched());
    EXPECT_TRUE(r.SiteUnreachable()) << r.error.toStdString();
    EXPECT_EQ(r.attempts, kFetchAttempts);
    EXPECT_LT(clock.elapsed(), 2000) << "the outage was over before the attempts were";
  }
}

INSTANTIATE_TEST_SUITE_P(Schedules, OutageTest,
                         ::testing::Values(TOutageCase{"BackingOff", {500, 4000}, true},
                                           TOutageCase{"BackToBack", {0, 0}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DemoSiteOutage, RefusesForItsSecondsThenServesTheSamePages) {
  TSite site({"--cities", "2", "--listings", "3", "--outage-after", "2", "--outage-seconds", "1"});
  TSite reference({"--cities", "2", "--listings", "3"});
  ASSERT_FALSE(site.Url().isEmpty());
  THttpClient http;
  EXPECT_FALSE(http.Get(site.Url() + "expected.txt").isEmpty());  // a test aid: not counted
  const QString home = http.Get(site.Url());
  EXPECT_FALSE(http.Get(site.Url() + "zu/1/").isEmpty());  // the second request: still answered
  bool refused = false;
  try {
    http.Get(site.Url() + "zu/1/");
  } catch (const THttpError& e) {
    refused = e.Failure() == THttpFailure::Unreachable;
  }
  EXPECT_TRUE(refused);
  // Back after the outage, as before it: the same pages as a site that never went down.
  QElapsedTimer clock;
  clock.start();
  QString page;
  while (page.isEmpty() && clock.elapsed() < 10000) {
    try {
      page = http.Get(site.Url() + "zu/2/");
    } catch (const THttpError&) {
      QThread::msleep(50);
    }
  }
  const QString root = reference.Url();
  EXPECT_EQ(page, QString(reference.Text("zu/2/")).replace(root, site.Url()));
  EXPECT_EQ(home, QString(reference.Text("")).replace(root, site.Url()));
}

// A whole collection across an outage of the site: the fetches back off, the city is not
// given up, and every record the site offers is stored.
TEST(CollectionAcrossAnOutage, StoresEveryRecordTheSiteOffers) {
  const QStringList options{"--cities", "4", "--listings", "6"};
  TSite site(options + QStringList{"--outage-after", "6", "--outage-seconds", "2"});
  TSite reference(options);
  ASSERT_FALSE(site.Url().isEmpty());
  ASSERT_FALSE(reference.Url().isEmpty());
  TProgramFolder folder;
  folder.Config(site, kHouse, QStringLiteral("fetchretrywaitms=300\n"));
  QProcess p;
  p.start(folder.Exe(), {"collect", "--province", QStringLiteral("广东"), "--city", QStringLiteral("广州")});
  ASSERT_TRUE(p.waitForFinished(90000));
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  // What the site offers for the city: its own account (city 3, 广州).
  const QString line =
      reference.Text(QStringLiteral("expected.txt")).split('\n').filter(QStringLiteral("\t广州\t")).value(0);
  const int deliverable = line.section('\t', 3, 3).toInt();
  ASSERT_GT(deliverable, 0) << line.toStdString();
  const QMap<QString, QJsonObject> printed = PrintedRecords(out);
  EXPECT_EQ(printed.size(), deliverable) << out.toStdString();
  for (const QJsonObject& record : printed) ExpectAsTruth(reference, record, kHouse);
  ExpectStoreHolds(folder, printed);
}

}  // namespace

namespace {

// The number in "失败 N 条" of the summary line of area on stderr; -1 when there is none.
int FailedInSummary(const QString& err, const QString& area) {
  for (const QString& line : err.split('\n'))
    if (line.startsWith(area + QStringLiteral("：采集已结束"))) {
      const qsizetype at = line.indexOf(QStringLiteral("失败 "));
      return at < 0 ? -1 : line.mid(at + 3).section(' ', 0, 0).toInt();
    }
  return -1;
}

struct TLongOutage {
  const char* name;
  int after;  // requests served before the site goes down
};

void PrintTo(const TLongOutage& c, std::ostream* os) { *os << c.name; }

class LongOutageTest : public ::testing::TestWithParam<TLongOutage> {};

// An outage longer than one fetch's attempts (about 3 s here) but shorter than the
// site-gone time: no listing page is skipped. Whatever the outage costs (detail pages in
// flight) is counted and said, the exit status says the search is not complete, and a
// second run collects exactly what is missing.
TEST_P(LongOutageTest, NoListingPageIsForgottenAndEveryLossIsCounted) {
  const QStringList options{"--cities", "4", "--listings", "6"};
  TSite site(options + QStringList{"--outage-after", QString::number(GetParam().after), "--outage-seconds", "12"});
  TSite reference(options);
  ASSERT_FALSE(site.Url().isEmpty());
  ASSERT_FALSE(reference.Url().isEmpty());
  TProgramFolder folder;
  folder.Config(site, kHouse, QStringLiteral("fetchretrywaitms=200\nsitegoneseconds=60\n"));
  const QStringList collect{"collect", "--province", QStringLiteral("广东"), "--city", QStringLiteral("广州")};
  const QString area = QStringLiteral("广东-广州");
  const QString line =
      reference.Text(QStringLiteral("expected.txt")).split('\n').filter(QStringLiteral("\t广州\t")).value(0);
  const int deliverable = line.section('\t', 3, 3).toInt();
  ASSERT_GT(deliverable, 0) << line.toStdString();

  QProcess first;
  first.start(folder.Exe(), collect);
  ASSERT_TRUE(first.waitForFinished(120000));
  const QString err1 = QString::fromUtf8(first.readAllStandardError());
  const QMap<QString, QJsonObject> printed1 = PrintedRecords(QString::fromUtf8(first.readAllStandardOutput()));
  EXPECT_FALSE(err1.contains(QStringLiteral("列表页缺失"))) << err1.toStdString();
  const int failed = FailedInSummary(err1, area);
  ASSERT_GE(failed, 0) << err1.toStdString();
  RecordProperty("lost_in_first_run", failed);
  if (failed == 0) {
    EXPECT_EQ(first.exitCode(), 0) << err1.toStdString();
    EXPECT_TRUE(err1.contains(QStringLiteral("（全部完成）"))) << err1.toStdString();
    EXPECT_EQ(printed1.size(), deliverable) << err1.toStdString();
  } else {
    EXPECT_EQ(first.exitCode(), 9) << err1.toStdString();
    EXPECT_TRUE(err1.contains(QStringLiteral("（未全部完成）"))) << err1.toStdString();
    EXPECT_TRUE(err1.contains(QStringLiteral("未能采集："))) << "each loss is said: " << err1.toStdString();
    EXPECT_GE(printed1.size() + failed, deliverable) << "nothing went missing uncounted: " << err1.toStdString();
  }

  // The site is back: a second run collects only what the first one lost.
  QProcess second;
  second.start(folder.Exe(), collect);
  ASSERT_TRUE(second.waitForFinished(120000));
  const QString err2 = QString::fromUtf8(second.readAllStandardError());
  EXPECT_EQ(second.exitCode(), 0) << err2.toStdString();
  QMap<QString, QJsonObject> all = printed1;
  for (const auto& [tel, record] :
       PrintedRecords(QString::fromUtf8(second.readAllStandardOutput())).asKeyValueRange()) {
    EXPECT_FALSE(all.contains(tel)) << "collected twice: " << tel.toStdString();
    all.insert(tel, record);
  }
  EXPECT_EQ(all.size(), deliverable) << err1.toStdString() << err2.toStdString();
  for (const QJsonObject& record : all) ExpectAsTruth(reference, record, kHouse);
  ExpectStoreHolds(folder, all);
}

// Down at the first listing page (the home page and the city page answered), and down
// while detail pages are being fetched.
INSTANTIATE_TEST_SUITE_P(Outages, LongOutageTest,
                         ::testing::Values(TLongOutage{"AtTheFirstListingPage", 2},
                                           TLongOutage{"AmongTheDetailPages", 6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

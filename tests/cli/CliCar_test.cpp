/*
 * Runs the command-line program as a user would, against a local demo site, and checks its exit
 * code, output, messages and database. Each test that needs the site starts it first and then
 * writes settings pointing at its address, since that is known only once it runs. A collect run is
 * compared with the facts the site publishes about its own listings, then repeated to see what is
 * skipped or found again. The parse tests need no site: they hand a saved page to the program and
 * check the printed record.
 */
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "cli/CliFixture.h"
#include "common/DemoSiteProcess.h"

#include <sqlite3.h>

#include "collect/PageFetch.h"
#include "support/TextCodec.h"

namespace {

// qorv-cli against the demo's used-car site (and a house site that is not there).
class CliCarTest : public CliProgramTest {
 protected:
  // The site must be running before this is called, as its address goes into the settings. The
  // house address uses port 1 on the local machine, where no site answers, so a car command that
  // strayed to the house site would fail instead of passing unnoticed.
  void Config(const TDemoSiteProcess& site) {
    WriteConfig("housesite=http://127.0.0.1:1/\nrenthost=127.0.0.1\ncarsite=" + site.Url() +
                "\nadclickhost=" + site.HostPort() + "/click\nadjumphost=" + site.HostPort() + "/jump\n");
  }
  // The counts of a summary of a walk that ran to its end.
  static QString FinishedCounts(int stored, int duplicates, int skipped, int failed) {
    // The fixed text means "collection ended, all done", so a walk that was cut short does not
    // match even if its counts do.
    return QStringLiteral("：采集已结束（全部完成）：") + Counts(stored, duplicates, skipped, failed);
  }
  // The first column of the first row of sql, as stored, or "<none>".
  QByteArray Query(const char* sql) { return Db().Bytes(sql); }
};

// Reads a page of key=value lines. The value is everything after the first '=', so a value that
// holds a '=' itself stays whole; lines without one give an empty value.
QMap<QString, QString> Truth(const QString& url) {
  THttpClient http;
  QMap<QString, QString> m;
  for (const QString& line : http.Get(url).split('\n', Qt::SkipEmptyParts))
    m.insert(line.section('=', 0, 0), line.section('=', 1));
  return m;
}

TEST_F(CliCarTest, CitiesKindCarListsTheUsedCarSitesCities) {
  TDemoSiteProcess site({"--cities", "4", "--listings", "5"});
  ASSERT_FALSE(site.Url().isEmpty());
  Config(site);
  const Result r = Run({"cities", "--kind", "car"});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // Each name once, with its first address (深圳 is listed twice on the page).
  EXPECT_EQ(r.out.size(), 4);
  EXPECT_TRUE(r.out.contains(QStringLiteral("北京\t") + site.Url() + "bj/"));
  EXPECT_TRUE(r.out.contains(QStringLiteral("广州\t") + site.Url() + "gz/"));
  EXPECT_TRUE(r.out.contains(QStringLiteral("深圳\t") + site.Url() + "sz/"));

  // The house site of the same settings is not there: the house list fails as before.
  const Result house = Run({"cities"});
  // Without --kind the house site is asked, so this shows that the two kinds use separate
  // addresses: the car list has just worked with the same settings.
  EXPECT_EQ(house.code, 3);
  EXPECT_TRUE(house.err.contains(QStringLiteral("无法获取城市列表：无法连接网站 http://127.0.0.1:1/index.html")))
      << house.err.toStdString();
}

TEST_F(CliCarTest, CollectKindCarStoresEveryDeliverableListingOnce) {
  // 25 listings a city give 18 deliverable used-car records (the demo site's rules).
  TDemoSiteProcess site({"--cities", "4", "--listings", "25"});
  ASSERT_FALSE(site.Url().isEmpty());
  Config(site);
  const Result r =
      Run({"collect", "--kind", "car", "--province", QStringLiteral("广东"), "--city", QStringLiteral("广州")});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.startsWith(QStringLiteral("正在采集 [广州] 地区数据...\n"))) << r.err.toStdString();
  const QStringList records = JsonLines(r.out);
  ASSERT_EQ(records.size(), 18);
  // The counts are stored, duplicate, skipped and failed. 19 pages gave a seller, and one of those
  // repeated a seller already stored, which leaves 18 records.
  EXPECT_TRUE(r.err.contains(QStringLiteral("广东-广州") + FinishedCounts(18, 1, 0, 0))) << r.err.toStdString();
  EXPECT_EQ(Query("select count(*) from tbl_car"), "18");
  // The house table must stay empty: the kind also decides where records are stored.
  EXPECT_EQ(Query("select count(*) from tbl_house"), "0");
  EXPECT_EQ(Query("select gettype from tbl_his"), "0");

  // Every field of a listing as the site states it, and its StartDate in the database.
  const auto truth = Truth(site.Url() + "car/truth/3/1.txt");
  QJsonObject one;
  for (const QString& line : records) {
    const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
    // The record is picked by its phone number, so the test does not depend on the order in which
    // listings are printed.
    if (o.value("Tel").toString() == truth.value("Tel")) one = o;
  }
  ASSERT_FALSE(one.isEmpty());
  for (const char* field :
       {"CarName", "UName", "Tel", "price", "safedate", "checkdate", "StartDate", "licheng", "pailang"})
    EXPECT_EQ(one.value(field).toString(), truth.value(field)) << field;
  // toInt gives 0 for a missing or non-numeric ID, so this also proves that the field is there
  // before it is used to find the row.
  EXPECT_GT(one.value("ID").toInt(), 0);
  ASSERT_FALSE(truth.value("StartDate").isEmpty());
  const QByteArray sql = "select StartDate from tbl_car where ID = " + QByteArray::number(one.value("ID").toInt());
  // The database holds the text as GBK bytes, so the expected value is encoded the same way and
  // the raw bytes are compared.
  EXPECT_EQ(Query(sql.constData()), TTextCodec::Gbk().Encode(truth.value("StartDate")));

  const Result hist = Run({"history", "--kind", "car"});
  ASSERT_EQ(hist.code, 0);
  ASSERT_EQ(hist.out.size(), 1);
  // The first column is cut off before comparing; the rest must be the area and the number of
  // stored records.
  EXPECT_EQ(hist.out[0].section('\t', 1), QStringLiteral("广东-广州\t18"));
  // The house history knows nothing of it.
  const Result houses = Run({"history"});
  ASSERT_EQ(houses.code, 0);
  EXPECT_TRUE(houses.out.isEmpty());

  // The same city again: no listing is fetched again, neither those whose seller is
  // stored nor those whose page held no seller to keep.
  const Result again =
      Run({"collect", "--province", QStringLiteral("广东"), "--kind", "car", "--city", QStringLiteral("广州")});
  ASSERT_EQ(again.code, 0);
  EXPECT_TRUE(JsonLines(again.out).isEmpty());
  // The 26 skipped pages are the 19 that gave a seller in the first run and 7 that gave none.
  // Those 7 appear in no count of the first summary.
  EXPECT_TRUE(again.err.contains(QStringLiteral("广东-广州") + FinishedCounts(0, 0, 26, 0))) << again.err.toStdString();
  // Fetched all the same: every seller is already stored.
  const Result refetch = Run({"collect", "--province", QStringLiteral("广东"), "--kind", "car", "--city",
                              QStringLiteral("广州"), "--refetch"});
  ASSERT_EQ(refetch.code, 0);
  // With --refetch the pages are read again: the 18 stored sellers and the one repeat now all
  // count as duplicates, 19 in total, and nothing new is stored.
  EXPECT_TRUE(refetch.err.contains(QStringLiteral("广东-广州") + FinishedCounts(0, 19, 0, 0)))
      << refetch.err.toStdString();
}

TEST_F(CliCarTest, ParseCarPrintsTheRecordOfASavedPage) {
  struct Case {
    const char* page;
    const char* CarName;
    const char* Tel;
    bool deliver;
  };
  // The first page shows the clean-up: the closing [急售] is cut from the title and the hyphens from
  // the phone, so 139-0000-1234 becomes 13900001234. The second page has its number read just as
  // well, yet is not deliverable, so a filled Tel alone does not decide that.
  const Case cases[] = {
      {"<h1 class=\"h1\">大众朗逸 2012款[急售]</h1><span class=\"font_jiage\">&yen;6.80</span>"
       "<span class=\"left_title\">联系</span><a style=\"color:red;\">王先生</a>"
       "<span class=\"left_title\">电话</span><span class=\"p\">139-0000-1234<span></span>"
       "<ul class=\"car_info_param\"><li><span>上牌时间</span><span class=\"v\">2012年5月</span></li>"
       "<li><span>车辆排量</span><span class=\"v\">1.8升 涡轮增压</span></li></ul>",
       "大众朗逸 2012款", "13900001234", true},
      {"<h1 class=\"h1\">大众朗逸</h1><span class=\"left_title\">电话</span><span class=\"p\">400-800-1234<span>",
       "大众朗逸", "4008001234", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.CarName);
    const QJsonObject o = ParseSavedPage("car", "http://demo.test/bj/ershouche/1x.shtml", c.page);
    ExpectFields(o, {{"CarName", QString::fromUtf8(c.CarName)}, {"Tel", QString::fromUtf8(c.Tel)}});
    EXPECT_EQ(o.value("deliver").toBool(), c.deliver);
  }
  // A file that cannot be read.
  const Result r = Run({"parse", "car", "http://demo.test/1x.shtml", dir.filePath("nope.html")});
  // An unreadable file ends with the same code 2 as a wrong argument, not the 3 of a site that
  // cannot be reached.
  EXPECT_EQ(r.code, 2);
}

TEST_F(CliCarTest, ParseCarReadsEveryField) {
  // The values are wrapped in clutter on purpose. The title loses its closing 【个人】 and the space
  // before it, the price loses the currency sign and the spaces around it, and the phone loses
  // both the em tags and the hyphen, giving 13900005678.
  const QJsonObject o = ParseSavedPage(
      "car", "http://demo.test/bj/ershouche/2x.shtml",
      QStringLiteral("<h1 class=\"h1\">本田雅阁 【个人】</h1>"
                     "<span class=\"font_jiage\"> &yen;12.5 </span>"
                     "<span class=\"left_title\">联系</span><a style=\"c;\">李女士</a>"
                     "<span class=\"left_title\">电话</span><span class=\"p\">139<em>0000</em>-5678<span>"
                     "<ul class=\"car_info_param\"><li><span>上牌时间</span><span class=\"v\">2011年1月</span></li>"
                     "<li><span>行驶里程</span><span class=\"v\">6万公里</span></li>"
                     "<li><span>车辆排量</span><span class=\"v\">2.4L</span></li>"
                     "<li><span>年检到期</span><span class=\"v\">2015年1月</span></li>"
                     "<li><span>交强险</span><span class=\"v\">2015年2月</span></li></ul>")
          .toUtf8());
  // Parameters are told apart by their label: 上牌时间 fills StartDate, 年检到期 fills checkdate and 交强险
  // fills safedate. The three dates differ, so a mix-up would show.
  ExpectFields(o, {{"CarName", "本田雅阁"},
                   {"UName", "李女士"},
                   {"Tel", "13900005678"},
                   {"price", "12.5"},
                   {"StartDate", "2011年1月"},
                   {"licheng", "6万公里"},
                   {"pailang", "2.4L"},
                   {"checkdate", "2015年1月"},
                   {"safedate", "2015年2月"}});
  EXPECT_TRUE(o.value("deliver").toBool());
}

TEST_F(CliCarTest, BadKindIsRefused) {
  // Three ways to get the kind wrong: an unknown value, --kind with nothing after it, and an
  // unknown kind given to parse as a plain argument.
  for (const QStringList& args : {QStringList{"cities", "--kind", "boat"}, QStringList{"history", "--kind"},
                                  QStringList{"parse", "boat", "http://x/", "f"}}) {
    const Result r = Run(args);
    EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
    EXPECT_FALSE(r.err.isEmpty());
  }
}

}  // namespace

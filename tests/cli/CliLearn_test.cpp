// qorv-cli rules learn: rules learnt again from the listings the program holds, after the
// site changed its pages.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <gtest/gtest.h>

#include "cli/CliFixture.h"
#include "common/DemoSiteProcess.h"
#include "common/SampleRecords.h"
#include "common/TestServer.h"
#include "store/CollectionMemory.h"
#include "store/DataManager.h"
#include "store/hismanager.h"

namespace {

class CliLearnTest : public CliProgramTest {
 protected:
  // Stores n listings under 北京-北京, each remembered with its detail address on server.
  void StoreListings(int n) {
    TDataManager data(TDbPath{dir.filePath("data/vx.db")});
    THisManager his(&data);
    TCollectionMemory memory(&data);
    const int hid = his.AddHis(QStringLiteral("北京-北京"), 1);
    ASSERT_GT(hid, 0);
    for (int i = 0; i < n; ++i) {
      THourseInfo h = SampleHouse(QStringLiteral("测试先生%1").arg(i), QStringLiteral("1380000%1").arg(1000 + i));
      h.HName = QStringLiteral("示例花园 第%1套").arg(i + 1);
      h.dz = QStringLiteral("北京示例路%1号").arg(i + 1);
      ASSERT_EQ(his.AddHouseList(h, hid), TStoreResult::Stored);
      ASSERT_TRUE(memory.MarkSeen(TSiteKind::House, server.Url(detailPath + std::to_string(i) + ".html"), hid, h.ID));
      stored.push_back(h);
    }
  }
  QString LearntFile() const { return dir.filePath(QStringLiteral("learnt.toml")); }

  // The site's detail pages: the stored listings in a new design, the number shown or not.
  void Serve() {
    server.Get(detailPath + R"((\d+)\.html)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::size_t i = std::stoul(req.matches[1].str());
      if (gone || i >= stored.size()) {
        res.status = 404;
        return;
      }
      const THourseInfo& h = stored[i];
      QString page = QStringLiteral(
                         "<html><head><meta charset=\"utf-8\"></head><body><h1 class=\"t\">%1</h1>"
                         "<span class=\"who\">%2</span><p class=\"addr\">%3</p>")
                         .arg(h.HName, h.UName, h.dz);
      if (showPhone) page += QStringLiteral("<b class=\"tel\">%1</b>").arg(h.Tel);
      res.set_content((page + QStringLiteral("</body></html>")).toStdString(), "text/html; charset=utf-8");
    });
    server.Start();
    WriteConfig("housesite=" + server.Url("/") + "\nrenthost=127.0.0.1\ndetailintervalms=20\n");
  }

  TTestServer server;
  std::string detailPath = "/d/";  // where the detail pages lie
  std::vector<THourseInfo> stored;
  std::atomic<bool> showPhone{true};
  std::atomic<bool> gone{false};
};

}  // namespace

TEST_F(CliLearnTest, WritesTheLearntRulesAndSaysFieldByFieldHowTheyWereLearnt) {
  Serve();
  StoreListings(7);
  const Result r = Run({"rules", "learn", "--out", LearntFile()});
  ASSERT_EQ(r.code, 0) << r.err.toStdString() << r.out.join('\n').toStdString();
  EXPECT_TRUE(r.out.contains(QStringLiteral("Tel：从 5/5 个页面学得"))) << r.out.join('\n').toStdString();
  EXPECT_TRUE(r.out.contains(QStringLiteral("HName：从 5/5 个页面学得")));
  // The newest five were asked for, once each; the listing pages lie nowhere the stored
  // addresses tell, so no more.
  int asked = 0;
  for (const auto& q : server.Requests()) asked += q.path.rfind("/d/", 0) == 0 ? 1 : 0;
  EXPECT_EQ(asked, 5);
  EXPECT_LE(static_cast<int>(server.Requests().size()), 5 + 2);
  // A rules file that loads and is marked as learnt; it is not put in use.
  const Result check = Run({"rules", "check", LearntFile()});
  EXPECT_EQ(check.code, 0) << check.out.join('\n').toStdString();
  QFile f(LearntFile());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  EXPECT_TRUE(text.contains("learnt = '")) << text.toStdString();
  EXPECT_TRUE(text.contains("# 从 5/5 个页面学得"));
  EXPECT_FALSE(QFile::exists(dir.filePath("data/rules/house.toml")));
  // With --pages the number of samples follows.
  const Result three = Run({"rules", "learn", "--pages", "3", "--out", LearntFile()});
  EXPECT_TRUE(three.out.contains(QStringLiteral("Tel：从 3/3 个页面学得"))) << three.out.join('\n').toStdString();
}

TEST_F(CliLearnTest, ARequiredFieldNotLearntIsExitOneWithTheFileHoldingWhatWas) {
  Serve();
  StoreListings(5);
  showPhone = false;
  const Result r = Run({"rules", "learn", "--out", LearntFile()});
  EXPECT_EQ(r.code, 1) << r.err.toStdString();
  bool saidTel = false;
  for (const QString& l : r.out) saidTel = saidTel || (l.startsWith(QStringLiteral("Tel：未找到")));
  EXPECT_TRUE(saidTel) << r.out.join('\n').toStdString();
  EXPECT_TRUE(r.out.contains(QStringLiteral("HName：从 5/5 个页面学得")));
  EXPECT_EQ(Run({"rules", "check", LearntFile()}).code, 0);
}

TEST_F(CliLearnTest, NothingToLearnFromIsExitThree) {
  Serve();
  // Nothing stored.
  Result r = Run({"rules", "learn", "--out", LearntFile()});
  EXPECT_EQ(r.code, 3) << r.err.toStdString();
  EXPECT_FALSE(QFile::exists(LearntFile()));
  // Stored, but no page answers.
  StoreListings(3);
  gone = true;
  r = Run({"rules", "learn", "--out", LearntFile()});
  EXPECT_EQ(r.code, 3) << r.err.toStdString();
  EXPECT_FALSE(QFile::exists(LearntFile()));
}

TEST_F(CliLearnTest, TheLearntFileNeverReplacesTheProgramsOwnFiles) {
  Serve();
  StoreListings(2);
  for (const char* target : {"data/rules/house.toml", "data/vx.db", "qorv.cfg"}) {
    const Result r = Run({"rules", "learn", "--out", dir.filePath(QString::fromLatin1(target))});
    EXPECT_EQ(r.code, 2) << target;
    EXPECT_TRUE(r.err.contains(QStringLiteral("程序自身的文件"))) << r.err.toStdString();
  }
  EXPECT_FALSE(QFile::exists(dir.filePath("data/rules/house.toml")));
  EXPECT_TRUE(server.Requests().empty());
  // Arguments it does not know are named.
  const Result bad = Run({"rules", "learn", "--pages", "0", "--out", LearntFile()});
  EXPECT_EQ(bad.code, 2);
}

TEST_F(CliLearnTest, ListingPagesThatMovedWithoutASignAreLearntFromTheAddressesGiven) {
  // The listings lie where the shipped rules look for them (below a city's rent address);
  // the listing pages moved, and their old address answers 404.
  detailPath = "/zu/1/rent/";
  server.Get(R"(/zu/1/new/list-(\d)\.htm)", [this](const httplib::Request& req, httplib::Response& res) {
    const std::size_t first = req.matches[1].str() == "1" ? 0 : 3;
    std::string page = "<html><body>";
    for (std::size_t i = first; i < std::min<std::size_t>(first + 3, stored.size()); ++i)
      page +=
          "<h3><a href=\"" + server.Url("/zu/1/rent/" + std::to_string(i) + ".html").toStdString() + "\">房源</a></h3>";
    res.set_content(page + "</body></html>", "text/html; charset=utf-8");
  });
  Serve();
  StoreListings(6);
  Result r = Run({"rules", "learn", "--out", LearntFile()});
  EXPECT_EQ(r.code, 1) << r.out.join('\n').toStdString();
  EXPECT_TRUE(r.out.join('\n').contains(QStringLiteral("请给出第 1 页和第 2 页的地址")))
      << r.out.join('\n').toStdString();
  const QString pages = server.Url("/zu/1/new/list-1.htm") + "," + server.Url("/zu/1/new/list-2.htm");
  r = Run({"rules", "learn", "--list-pages", pages, "--out", LearntFile()});
  ASSERT_EQ(r.code, 0) << r.out.join('\n').toStdString() << r.err.toStdString();
  QFile f(LearntFile());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains("page = '${base}new/list-${n}.htm'"));
  // One address alone is no pair of pages.
  EXPECT_EQ(Run({"rules", "learn", "--list-pages", server.Url("/zu/1/new/list-1.htm"), "--out", LearntFile()}).code, 2);
}

namespace {

// The truth of one listing of the demo site's city 1 (key=value lines).
QMap<QString, QString> Truth(const TDemoSiteProcess& site, int index) {
  QMap<QString, QString> truth;
  for (const QString& line : site.Text(QStringLiteral("truth/1/%1.txt").arg(index)).split('\n', Qt::SkipEmptyParts))
    truth.insert(line.section('=', 0, 0), line.section('=', 1));
  return truth;
}

}  // namespace

// The demo site collected under its first design, then redesigned again and again: each
// time the walk stops as a changed site, the rules are learnt from what is stored, and the
// walk with the learnt file stores every new listing exactly as the site shows it.
TEST_F(CliLearnTest, EveryRedesignOfTheDemoSiteIsLearntFromWhatIsStored) {
  constexpr int kFirst = 10;
  constexpr int kAdded = 6;
  TDemoSiteProcess site({"--cities", "1", "--listings", QString::number(kFirst), "--layout", "1", "--switch-adds",
                         QString::number(kAdded)});
  ASSERT_FALSE(site.Url().isEmpty());
  WriteConfig("housesite=" + site.Url() + "\nrenthost=" + site.HostPort() +
              "/zu/\nfetchretrywaitms=10\nlayoutfailures=3\n");
  const QStringList collect{"collect", "--province", "北京", "--city", "北京"};
  Result r = Run(collect);
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  ASSERT_TRUE(QDir().mkpath(dir.filePath("data/rules")));
  const QString inUse = dir.filePath("data/rules/house.toml");
  int listings = kFirst;
  // The moved design first: the walk with its learnt link fetches every listing again.
  for (const int design : {6, 2, 3, 4, 5}) {
    SCOPED_TRACE("design " + std::to_string(design));
    ASSERT_EQ(site.Text(QStringLiteral("switch-layout?to=%1").arg(design)), QStringLiteral("layout=%1").arg(design));
    r = Run(collect);
    ASSERT_EQ(r.code, 8) << r.err.toStdString();
    const int detailsBefore = DetailRequests(site);
    r = Run({"rules", "learn", "--out", LearntFile()});
    ASSERT_EQ(r.code, 0) << r.out.join('\n').toStdString() << r.err.toStdString();
    EXPECT_LE(DetailRequests(site) - detailsBefore, 5);
    if (design == 6) {
      // Its detail pages moved and its listing pages link to them in other markup.
      bool linkLearnt = false;
      for (const QString& l : r.out) linkLearnt = linkLearnt || l.startsWith(QStringLiteral("房源链接：从第 1 页"));
      EXPECT_TRUE(linkLearnt) << r.out.join('\n').toStdString();
    }
    QFile::remove(inUse);
    ASSERT_TRUE(QFile::copy(LearntFile(), inUse));
    r = Run(collect);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Every listing the switch added, field for field.
    QMap<QString, QJsonObject> byTel;
    for (const QString& line : Run({"records", "--area", "北京-北京"}).out) {
      const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
      byTel.insert(o.value("Tel").toString(), o);
    }
    for (int i = listings; i < listings + kAdded; ++i) {
      const QMap<QString, QString> truth = Truth(site, i);
      ASSERT_FALSE(truth.isEmpty());
      if (truth.value("deliverable") != QLatin1String("1")) continue;
      ASSERT_TRUE(byTel.contains(truth.value("Tel"))) << "listing " << i;
      const QJsonObject stored = byTel.value(truth.value("Tel"));
      for (const char* field : {"HName", "UName", "hx", "mj", "xq", "lx", "cx", "lc", "dz"})
        EXPECT_EQ(stored.value(field).toString(), truth.value(field)) << "listing " << i << " " << field;
    }
    listings += kAdded;
  }
}

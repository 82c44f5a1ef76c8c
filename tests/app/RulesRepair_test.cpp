#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "app/ProgramRules.h"
#include "app/RulesRepair.h"
#include "app/frmcjmain.h"
#include "app/frmrulesrepair.h"
#include "collect/PageFetch.h"
#include "common/DemoSiteProcess.h"
#include "common/Platform.h"
#include "engine/CollectionEngine.h"
#include "screens/frmhouse.h"
#include "support/Global.h"
#include "support/MessageBoxUi.h"

namespace {

const QString kLayoutChanged = QStringLiteral("网站页面已改版，当前规则（房产网站规则 版本 1）无法读取房源");

QByteArray ShippedHouseRules() {
  QFile f(QStringLiteral(QORV_SOURCE_DIR "/data/rules/house.toml"));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A message box on screen with text, if any.
QMessageBox* OpenBox(const QString& text) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->text() == text) return box;
  return nullptr;
}

QAbstractButton* ButtonOf(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == text) return b;
  return nullptr;
}

// A program folder of its own, the shipped house rules as its rules file; the boxes that
// leave the window usable are real ones (they are pressed here), the others recorded.
class RulesRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(dir.filePath("data/rules")));
    for (const char* f : {"Provinces.xml", "Cities.xml"})
      ASSERT_TRUE(QFile::copy(QStringLiteral(QORV_SOURCE_DIR "/data/") + f, dir.filePath(QStringLiteral("data/") + f)));
    shipped = ShippedHouseRules();
    ASSERT_FALSE(shipped.isEmpty());
    QFile rules(dir.filePath("data/rules/house.toml"));
    ASSERT_TRUE(rules.open(QIODevice::WriteOnly));
    rules.write(shipped);
    rules.close();
    FreshUserSettings(dir.filePath("config"));
    qputenv("HOME", dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    oldNonBlocking = SetNonBlockingBoxHandler(nullptr);
    oldBox = SetMessageBoxHandler(nullptr);
    InstallWidgetMessageBoxes();
    SetMessageBoxHandler([this](const QString& text, const QString&, std::uint8_t kind) {
      boxes << text;
      return kind == 4 ? IDOK : 0;
    });
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w)) box->close();
    SetMessageBoxHandler(oldBox);
    SetNonBlockingBoxHandler(oldNonBlocking);
  }
  void Config(const QString& siteUrl, const QString& hostPort) {
    QFile cfg(dir.filePath("qorv.cfg"));
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write(
        ("[config]\nfirst=1\nhousesite=" + siteUrl + "\nrenthost=" + hostPort + "/zu/\nlayoutfailures=3\n").toUtf8());
  }
  static void Settled(Tfmcjmain& w) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.objfhouse->cbopro->count() > 1 && !w.Engine()->objGet; }, 10000));
  }
  // Walks the city 北京 and waits for the walk's end.
  static void WalkBeijing(Tfmcjmain& w) {
    Tfmhouse& screen = *w.objfhouse;
    screen.cbopro->setCurrentIndex(screen.cbopro->findText(QStringLiteral("北京")));
    screen.cbocity->setCurrentIndex(screen.cbocity->findText(QStringLiteral("北京")));
    screen.btnstartClick();
    ASSERT_EQ(Tfmhouse::Tag(screen.btnstart), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Tfmhouse::Tag(screen.btnstart) == 0; }, 60000));
  }
  // The demo site's readings of city 1's listings, by their address.
  static std::map<QString, std::map<QString, QString>> Truth(const TDemoSiteProcess& site, int listings) {
    std::map<QString, std::map<QString, QString>> truth;
    for (int i = 0; i < listings; ++i) {
      std::map<QString, QString> values;
      for (const QString& line : site.Text(QStringLiteral("truth/1/%1.txt").arg(i)).split(QLatin1Char('\n')))
        if (line.contains(QLatin1Char('=')))
          values[line.section(QLatin1Char('='), 0, 0)] = line.section(QLatin1Char('='), 1);
      truth[values["url"]] = values;
    }
    return truth;
  }

  QTemporaryDir dir;
  QByteArray shipped;
  QStringList boxes;
  TMessageBoxHandler oldBox;
  TNonBlockingBoxHandler oldNonBlocking;
};

// A site redesigned under the window, mended from the notice: the walk stops, the notice
// offers "自动修复规则", the window learns from the stored listings' pages (fetched anew)
// and shows what the learnt rules read beside what was stored; "使用新规则" writes the rules
// file (the old one kept as .bak), puts it in use, says that they are not the maker's, and
// the walk goes on, storing what the new rules read.
TEST_F(RulesRepairTest, ARedesignedSiteIsMendedFromTheNoticeAndTheWalkGoesOn) {
  constexpr int kBefore = 10;  // listings under the first design, all collected
  constexpr int kAfter = 20;   // listings once redesigned
  auto first = std::make_unique<TDemoSiteProcess>(
      QStringList{"--cities", "1", "--listings", QString::number(kBefore), "--layout", "1"});
  ASSERT_FALSE(first->Url().isEmpty());
  const QString url = first->Url();
  const QString hostPort = first->HostPort();
  Config(url, hostPort);
  auto w = std::make_unique<Tfmcjmain>(dir.path());
  Settled(*w);
  ASSERT_NO_FATAL_FAILURE(WalkBeijing(*w));
  const int storedBefore = w->Engine()->Counts().stored;
  ASSERT_GE(storedBefore, 5);

  // The same site, redesigned, with more listings.
  first.reset();
  TDemoSiteProcess site({"--port", QString::number(QUrl(url).port()), "--cities", "1", "--listings",
                         QString::number(kAfter), "--layout", "2"});
  ASSERT_EQ(site.Url(), url);
  const auto truth = Truth(site, kAfter);
  ASSERT_NO_FATAL_FAILURE(WalkBeijing(*w));
  EXPECT_EQ(w->Engine()->Summary().how, TTaskEnd::LayoutChanged);
  EXPECT_EQ(w->Engine()->Counts().stored, 0);

  // The notice leaves the window usable and offers the repair.
  QMessageBox* notice = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (notice = OpenBox(kLayoutChanged)) != nullptr; }, 5000));
  EXPECT_EQ(notice->windowModality(), Qt::NonModal);
  QAbstractButton* repair = ButtonOf(notice, QStringLiteral("自动修复规则"));
  ASSERT_NE(repair, nullptr);
  EXPECT_NE(notice->button(QMessageBox::Ok), nullptr);
  repair->click();
  TfmRulesRepair* window = w->findChild<TfmRulesRepair*>();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->TeachingOffered());
  EXPECT_FALSE(window->btnUse->isEnabled()) << "nothing learnt yet";
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->Learnt(); }, 60000));
  const TLearnOutcome& outcome = *window->StoredOutcome();
  ASSERT_TRUE(outcome.rules);
  EXPECT_EQ(outcome.samples.size(), 5u);
  EXPECT_FALSE(window->txtStoredLines->toPlainText().isEmpty());

  // The preview: a row per field, a column per stored listing's page; what the required
  // fields read is what the site says of the listing, and no such cell is marked.
  QTableWidget& table = *window->tblStored;
  ASSERT_EQ(table.columnCount(), 5);
  const QStringList captions = {QStringLiteral("电话"), QStringLiteral("标题")};
  const QStringList columns = {QStringLiteral("Tel"), QStringLiteral("HName")};
  for (int c = 0; c < table.columnCount(); ++c) {
    const QString page = table.horizontalHeaderItem(c)->toolTip();
    const auto listing = truth.find(page);
    ASSERT_NE(listing, truth.end()) << page.toStdString();
    for (int r = 0; r < table.rowCount(); ++r) {
      const int at = static_cast<int>(captions.indexOf(table.verticalHeaderItem(r)->text()));
      if (at < 0) continue;
      SCOPED_TRACE(columns[at].toStdString() + " of " + page.toStdString());
      EXPECT_EQ(table.item(r, c)->text(), listing->second.at(columns[at]));
      EXPECT_NE(table.item(r, c)->background().color(), QColor(255, 205, 205));
    }
  }

  // Used: saved, the old file kept, in use and said to be nobody's but the user's.
  ASSERT_TRUE(window->btnUse->isEnabled());
  std::vector<TCollectedRecord> stored;
  QObject::connect(w->Engine(), &TCollectionEngine::RecordStored, w.get(),
                   [&stored](const TCollectedRecord& r) { stored.push_back(r); });
  window->btnUse->click();
  EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
  EXPECT_EQ(FileBytes(dir.filePath("data/rules/house.toml")), outcome.text);
  EXPECT_EQ(FileBytes(dir.filePath("data/rules/house.toml.bak")), shipped);
  const auto inUse = w->Engine()->Rules(TSiteKind::House);
  EXPECT_FALSE(inUse->fromMaker);
  EXPECT_FALSE(inUse->learnt.isEmpty());
  EXPECT_EQ(inUse->file, QStringLiteral("data/rules/house.toml"));
  EXPECT_TRUE(w->m_rulesInUse->text().contains(QStringLiteral("非官方文件"))) << w->m_rulesInUse->text().toStdString();
  EXPECT_NE(OpenBox(ForeignRulesText(*inUse)), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->findChild<TfmRulesRepair*>() == nullptr; }, 2000));

  // The walk goes on at its city and stores what the new rules read.
  Tfmhouse& screen = *w->objfhouse;
  EXPECT_EQ(Tfmhouse::Tag(screen.btnstart), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Tfmhouse::Tag(screen.btnstart) == 0; }, 60000));
  EXPECT_EQ(w->Engine()->Summary().how, TTaskEnd::Finished);
  EXPECT_GT(w->Engine()->Counts().stored, 0);
  EXPECT_EQ(w->Engine()->Counts().stored, static_cast<int>(stored.size()));
  for (const TCollectedRecord& r : stored) {
    SCOPED_TRACE(r.url.toStdString());
    const auto listing = truth.find(r.url);
    ASSERT_NE(listing, truth.end());
    const auto& house = std::get<THourseInfo>(r.value);
    EXPECT_EQ(house.Tel, listing->second.at("Tel"));
    EXPECT_EQ(house.UName, listing->second.at("UName"));
    EXPECT_EQ(house.HName, listing->second.at("HName"));
  }
  EXPECT_EQ(screen.RecordRows(), storedBefore + static_cast<int>(stored.size()));
}

// Closing the window while it learns, and quitting the program while it learns, stop the
// learning: nothing hangs, and nothing learnt is used.
TEST_F(RulesRepairTest, ClosingOrQuittingWhileLearningStopsTheLearning) {
  auto first = std::make_unique<TDemoSiteProcess>(QStringList{"--cities", "1", "--listings", "6"});
  ASSERT_FALSE(first->Url().isEmpty());
  const QString url = first->Url();
  Config(url, first->HostPort());
  auto w = std::make_unique<Tfmcjmain>(dir.path());
  Settled(*w);
  ASSERT_NO_FATAL_FAILURE(WalkBeijing(*w));
  ASSERT_GT(w->Engine()->Counts().stored, 0);
  // A site that takes its time over every page.
  first.reset();
  TDemoSiteProcess site({"--port", QString::number(QUrl(url).port()), "--cities", "1", "--listings", "6", "--layout",
                         "2", "--slow", "3000"});
  ASSERT_EQ(site.Url(), url);

  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit" : "close");
    QPointer<TfmRulesRepair> window = w->ShowRulesRepairWindow(TSiteKind::House, true);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->TeachingOffered());
    EXPECT_TRUE(window->Learning());
    QTest::qWait(200);
    QElapsedTimer took;
    took.start();
    if (quit) {
      w.reset();
    } else {
      window->btnCancel->click();
      ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 2000));
    }
    EXPECT_LT(took.elapsed(), 2500);
    if (!quit) {
      EXPECT_EQ(w->Engine()->Rules(TSiteKind::House)->learnt, QString());
    }
  }
  EXPECT_EQ(FileBytes(dir.filePath("data/rules/house.toml")), shipped);
  EXPECT_FALSE(QFile::exists(dir.filePath("data/rules/house.toml.bak")));
}

// ---- teaching, on pages already read

// A redesigned detail page: the values where the user will point at them.
QString RedesignedPage(const QString& title, const QString& name, const QString& phone, const QString& address,
                       const QString& layout, const QString& floor) {
  return QStringLiteral(
             "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1 - 示例房产网</title>"
             "<script>document.write('不应显示');</script></head><body><main class=\"house-page\">\n"
             "<header class=\"house-head\"><h1 class=\"house-title\">%1</h1></header>\n"
             "<section class=\"agent-card\"><span class=\"agent-name\">%2</span>\n"
             "<em class=\"agent-phone\">%3</em>\n</section>\n"
             "<section class=\"house-addr\"><label>位置</label><p class=\"addr\">\n  %4 <a href=\"#map\">地图</a></p>"
             "</section>\n<ul class=\"house-facts\">\n<li><b>户型</b><i>%5</i></li>\n"
             "<li><b>所在楼层</b><i>%6</i></li>\n</ul>\n"
             "<section class=\"house-desc\"><p>房源描述：演示数据。</p></section>\n</main>\n</body>\n</html>\n")
      .arg(title, name, phone, address, layout, floor);
}

struct TPage {
  QString url;
  QString title, name, phone, address, layout, floor;
  QString Html() const { return RedesignedPage(title, name, phone, address, layout, floor); }
};

const TPage kPages[] = {
    {"http://127.0.0.1:9/zu/1/rent/10001.html", "阳光小区 两室一厅", "测试先生", "138 0000 1001", "示例路1号", "2室1厅",
     "5/18"},
    {"http://127.0.0.1:9/zu/1/rent/10002.html", "明月花园 精装三室", "测试女士", "13900001002", "示例大道22号",
     "3室2厅", "12/30"},
    {"http://127.0.0.1:9/zu/1/rent/10003.html", "青山公寓 一室", "王先生", "137 1234 5678", "示例街3号", "1室1厅",
     "2/6"},
};

// The user points at the values of two pages, learns, and uses the rules: the preview
// shows what they read where the user pointed (stored as the program stores them: a
// number without its spaces, a floor "第5层 共18层"), the rules read a third page they
// never saw, and the file is written with the old one kept.
TEST_F(RulesRepairTest, ValuesPointedAtOnTwoPagesTeachRulesThatReadAThirdPage) {
  TCollectionEngine engine;
  engine.SetRules(TSiteKind::House, LoadProgramRules(dir.path() + "/", QString()).Of(TSiteKind::House));
  bool applied = false;
  TRulesRepairContext context;
  context.engine = &engine;
  context.appDir = dir.path() + "/";
  context.rulesApplied = [&applied](const std::shared_ptr<const TSiteRules>&) { applied = true; };
  auto* window = new TfmRulesRepair(nullptr, context, true);
  window->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<TfmRulesRepair> alive(window);
  window->show();
  ASSERT_TRUE(window->TeachingOffered());
  EXPECT_EQ(window->tabs->currentWidget(), window->m_teachTab);
  // The fields by the record list's column heads.
  EXPECT_NE(window->cboField->findText(QStringLiteral("电话")), -1);
  EXPECT_NE(window->cboField->findText(QStringLiteral("标题")), -1);
  EXPECT_FALSE(window->btnLearn->isEnabled());

  const auto point = [&](const QString& shown, const char* field) {
    const QTextCursor found = window->page->document()->find(shown);
    ASSERT_FALSE(found.isNull()) << shown.toStdString();
    window->page->setTextCursor(found);
    window->cboField->setCurrentIndex(window->cboField->findData(QString::fromLatin1(field)));
    ASSERT_TRUE(window->TeachSelection());
  };
  for (int p = 0; p < 2; ++p) {
    const TPage& page = kPages[p];
    window->ShowPage(page.url, page.Html());
    // Shown as text: no markup, no script.
    EXPECT_TRUE(window->page->toPlainText().contains(page.title));
    EXPECT_FALSE(window->page->toPlainText().contains(QStringLiteral("不应显示")));
    EXPECT_FALSE(window->page->toPlainText().contains(QStringLiteral("<h1")));
    point(page.title, "HName");
    point(page.name, "UName");
    point(page.phone, "Tel");
    // Taken a little too wide on the second page (with the map link), then put right in
    // the list of values; a value emptied there is taken back.
    point(p == 0 ? page.address : page.address + QStringLiteral(" 地图"), "dz");
    point(page.layout, "hx");
    point(page.floor, "lc");
    if (p == 1) {
      point(page.layout, "cx");
      QTableWidget& values = *window->tblTaughtValues;
      for (int r = 0; r < values.rowCount(); ++r) {
        if (values.item(r, 0)->text() == QStringLiteral("地址")) values.item(r, 1)->setText(page.address);
      }
      for (int r = 0; r < values.rowCount(); ++r) {
        if (values.item(r, 0)->text() == QStringLiteral("朝向")) values.item(r, 1)->setText(QString());
      }
    }
  }
  ASSERT_EQ(window->Taught().size(), 2u);
  EXPECT_EQ(window->Taught()[0].known.value("Tel"), QStringLiteral("13800001001"));
  EXPECT_EQ(window->Taught()[0].known.value("lc"), QStringLiteral("第5层 共18层"));
  EXPECT_EQ(window->Taught()[1].known.value("dz"), kPages[1].address);
  EXPECT_FALSE(window->Taught()[1].known.contains("cx"));
  EXPECT_EQ(window->tblTaughtValues->rowCount(), 6);
  EXPECT_EQ(window->lstTaughtPages->count(), 2);
  ASSERT_TRUE(window->btnLearn->isEnabled());
  EXPECT_FALSE(window->btnUse->isEnabled());
  window->btnLearn->click();

  ASSERT_TRUE(window->TaughtOutcome());
  const TLearnOutcome& outcome = *window->TaughtOutcome();
  ASSERT_TRUE(outcome.rules);
  // Said field by field, each named as the list heads it.
  EXPECT_TRUE(window->txtTaughtLines->toPlainText().contains(QStringLiteral("电话：从 2/2 个页面学得")))
      << window->txtTaughtLines->toPlainText().toStdString();
  // What they read where the user pointed: every value, none marked.
  QTableWidget& table = *window->tblTaught;
  ASSERT_EQ(table.columnCount(), 2);
  int marked = 0;
  for (int r = 0; r < table.rowCount(); ++r)
    for (int c = 0; c < table.columnCount(); ++c)
      if (table.item(r, c) && table.item(r, c)->background().color() == QColor(255, 205, 205)) ++marked;
  EXPECT_EQ(marked, 0);
  // And on a page the user never pointed at.
  TRegExp re;
  const auto read = std::get<THourseInfo>(ReadDetailPage(*outcome.rules, re, kPages[2].url, kPages[2].Html()));
  EXPECT_EQ(read.HName, kPages[2].title);
  EXPECT_EQ(read.UName, kPages[2].name);
  EXPECT_EQ(read.Tel, QStringLiteral("13712345678"));
  EXPECT_EQ(read.dz, kPages[2].address);
  EXPECT_EQ(read.hx, kPages[2].layout);
  EXPECT_EQ(read.lc, QStringLiteral("第2层 共6层"));

  ASSERT_TRUE(window->btnUse->isEnabled());
  window->btnUse->click();
  EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
  EXPECT_TRUE(applied);
  EXPECT_EQ(FileBytes(dir.filePath("data/rules/house.toml")), outcome.text);
  EXPECT_EQ(FileBytes(dir.filePath("data/rules/house.toml.bak")), shipped);
  EXPECT_FALSE(engine.Rules(TSiteKind::House)->fromMaker);
  EXPECT_FALSE(engine.Rules(TSiteKind::House)->learnt.isEmpty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 2000));
}

// Saving learnt rules: the old file kept whole, a refused text or a place that takes no
// file replaces nothing, and says why.
TEST_F(RulesRepairTest, SavingLearntRulesKeepsTheOldFileAndReplacesNothingOnFailure) {
  const QString folder = dir.path() + "/";
  QByteArray learnt = shipped;
  learnt.replace("version = \"1\"", "version = \"1\"\nlearnt = \"2026-12-18\"");
  struct TCase {
    const char* name;
    QByteArray text;
    bool folderInTheWay;  // a folder stands where the .bak goes
    bool saved;
    const char* why;  // the start of why
  };
  const TCase cases[] = {
      {"Saved", learnt, false, true, ""},
      {"Refused text", "kind = \"house\"\nname = 1\n", false, false, "学得的规则无法使用："},
      {"Other kind", BuiltInRulesText(TSiteKind::Car), false, false, "学得的规则无法使用："},
      {"Backup cannot be written", learnt, true, false, "无法写入 "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = dir.filePath("data/rules/house.toml");
    QFile::remove(file);
    QFile::remove(file + ".bak");
    QDir(file + ".bak").removeRecursively();
    {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(shipped);
    }
    if (c.folderInTheWay) {
      ASSERT_TRUE(QDir().mkpath(file + ".bak"));
    }
    QString why;
    EXPECT_EQ(SaveLearntRules(folder, TSiteKind::House, c.text, &why), c.saved);
    if (c.saved) {
      EXPECT_TRUE(why.isEmpty()) << why.toStdString();
    } else {
      EXPECT_TRUE(why.startsWith(QString::fromUtf8(c.why))) << why.toStdString();
    }
    EXPECT_EQ(FileBytes(file), c.saved ? c.text : shipped);
    if (c.saved) {
      EXPECT_EQ(FileBytes(file + ".bak"), shipped);
    }
  }
}

}  // namespace

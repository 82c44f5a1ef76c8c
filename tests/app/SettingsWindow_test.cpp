/*
 * Tests the settings check and the two windows that edit qorv.cfg, one for the program's settings
 * and one for scheduled searches. The check is run on plain settings values, without a window or a
 * file. The window tests work on a small config file that is written afresh for each test; they
 * set the widgets, save, and then compare the callback's data, the message shown and the file
 * itself. The file is examined both as raw bytes, to prove that comments and untouched lines
 * survive, and through LoadQorvConfig, to prove that the program reads back what was saved.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/Settings.h"
#include "app/frmschedule.h"
#include "app/frmsettings.h"
#include "area/PubStruct.h"

#ifndef Q_OS_WIN
#include "common/FileSizeLimit.h"
#endif

namespace {

// A file that cannot be opened gives a marker instead of empty bytes, so a missing file fails a
// comparison with a readable message and is not mistaken for an empty one.
QByteArray ReadBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// The tests compare the file with these exact bytes, so the text and its order matter. The
// site-gone line is commented out, and the pace and agent keys are absent: the values the window
// shows for them do not come from active lines here.
const QByteArray kConfig =
    "; qorv settings\n[config]\n; the house site\nhousesite=http://www.anjuke.com/\nrenthost=zu.anjuke.com\n"
    "skipseen=1\n;sitegoneseconds=60\n;layoutfailures=10\nservicebase=\n";

class SettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath("qorv.cfg");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The QFile is local, so it is flushed and closed when SetUp returns, before a test body reads
    // the path or opens a window on it.
    f.write(kConfig);
  }
  QTemporaryDir dir;
  QString path;
};

// What the window refuses, and why: addresses that are none, numbers out of range, a pace
// faster than one detail page every 500 ms.
TEST(SettingsCheckTest, EverySettingIsCheckedBeforeItIsSaved) {
  // This folder really exists, which the export folder case needs to be accepted; the refused case
  // appends a name that was never created in it.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct TCase {
    const char* name;
    // A plain function pointer takes only lambdas without captures, which is why the folder comes
    // in as a parameter.
    void (*change)(TEditableSettings&, const QString& folder);
    const char* says;  // empty: accepted
  };
  const TCase cases[] = {
      {"as it is", [](TEditableSettings&, const QString&) {}, ""},
      {"https with a port", [](TEditableSettings& s, const QString&) { s.housesite = "https://127.0.0.1:8080"; }, ""},
      {"no scheme", [](TEditableSettings& s, const QString&) { s.housesite = "www.anjuke.com"; }, "房产网站地址无效"},
      {"ftp", [](TEditableSettings& s, const QString&) { s.housesite = "ftp://www.anjuke.com/"; }, "房产网站地址无效"},
      {"no host", [](TEditableSettings& s, const QString&) { s.housesite = "http://"; }, "房产网站地址无效"},
      {"a query", [](TEditableSettings& s, const QString&) { s.housesite = "http://a.test/?x=1"; }, "房产网站地址无效"},
      {"a space", [](TEditableSettings& s, const QString&) { s.housesite = "http://a b.test/"; }, "房产网站地址无效"},
      {"host and port", [](TEditableSettings& s, const QString&) { s.renthost = "127.0.0.1:18321"; }, ""},
      {"host with a scheme", [](TEditableSettings& s, const QString&) { s.renthost = "http://zu.anjuke.com"; },
       "租房网站主机名无效"},
      {"host with a path", [](TEditableSettings& s, const QString&) { s.renthost = "127.0.0.1:8080/zu/"; }, ""},
      {"host with a space", [](TEditableSettings& s, const QString&) { s.renthost = "zu.anjuke.com/a b"; },
       "租房网站主机名无效"},
      {"empty host", [](TEditableSettings& s, const QString&) { s.renthost = ""; }, "租房网站主机名无效"},
      {"port too big", [](TEditableSettings& s, const QString&) { s.renthost = "zu.test:70000"; },
       "租房网站主机名的端口须在 1 到 65535 之间（现为 70000）"},
      {"port 0", [](TEditableSettings& s, const QString&) { s.renthost = "127.0.0.1:0/zu/"; },
       "租房网站主机名的端口须在 1 到 65535 之间（现为 0）"},
      {"the last port", [](TEditableSettings& s, const QString&) { s.renthost = "zu.test:65535"; }, ""},
      {"site port too big", [](TEditableSettings& s, const QString&) { s.housesite = "http://127.0.0.1:65536/"; },
       "房产网站地址的端口须在 1 到 65535 之间（现为 65536）"},
      {"site port far too big", [](TEditableSettings& s, const QString&) { s.housesite = "https://a.test:99999999"; },
       "房产网站地址的端口须在 1 到 65535 之间（现为 99999999）"},
      {"an export folder", [](TEditableSettings& s, const QString& folder) { s.exportfolder = folder; }, ""},
      {"no such folder", [](TEditableSettings& s, const QString& folder) { s.exportfolder = folder + "/nowhere"; },
       "导出文件夹不存在"},
      {"pace 500 ms", [](TEditableSettings& s, const QString&) { s.detailIntervalMs = 500; }, ""},
      {"pace 2 s", [](TEditableSettings& s, const QString&) { s.detailIntervalMs = 2000; }, ""},
      {"pace 499 ms", [](TEditableSettings& s, const QString&) { s.detailIntervalMs = 499; }, "不能少于 500 毫秒"},
      {"pace 100 ms", [](TEditableSettings& s, const QString&) { s.detailIntervalMs = 100; }, "不能少于 500 毫秒"},
      {"site gone 0 s", [](TEditableSettings& s, const QString&) { s.siteGoneSeconds = 0; }, "1 到 3600 秒"},
      {"layout 0 pages", [](TEditableSettings& s, const QString&) { s.layoutFailures = 0; }, "1 到 1000"},
      {"agents at 2 listings", [](TEditableSettings& s, const QString&) { s.agentListings = 2; }, ""},
      {"agents at 1 listing", [](TEditableSettings& s, const QString&) { s.agentListings = 1; },
       "判定疑似中介的房源数须在 2 到 1000 之间"},
      {"agents at 1001 listings", [](TEditableSettings& s, const QString&) { s.agentListings = 1001; },
       "判定疑似中介的房源数须在 2 到 1000 之间"},
  };
  for (const TCase& c : cases) {
    // Each case starts from fresh, acceptable settings and changes one field, so a refusal can
    // only come from that field.
    TEditableSettings s;
    s.housesite = "http://www.anjuke.com/";
    s.renthost = "zu.anjuke.com";
    c.change(s, dir.path());
    const QString why = CheckEditableSettings(s);
    // Accepted cases need their own branch: every string contains the empty string, so the check
    // for a message part would pass even if the settings were refused.
    if (*c.says == 0)
      EXPECT_TRUE(why.isEmpty()) << c.name << ": " << why.toStdString();
    else
      EXPECT_TRUE(why.contains(QString::fromUtf8(c.says))) << c.name << ": " << why.toStdString();
  }
}

// The window shows the file's settings, saves what changed (the file's comments kept),
// hands what is safe to the program at once and says that the site waits for the next start.
TEST_F(SettingsWindowTest, SavedSettingsReachTheFileAndTheProgram) {
  std::vector<TQorvConfig> applied;
  // The callback stores into a vector declared before the window, so the vector outlives it. Its
  // size also tells how often settings were handed over.
  TfmSettings w(nullptr, path, [&applied](const TQorvConfig& cfg) { applied.push_back(cfg); });
  w.show();
  EXPECT_EQ(w.edHouseSite->text(), "http://www.anjuke.com/");
  EXPECT_TRUE(w.chkSkipSeen->isChecked());
  EXPECT_EQ(w.spSiteGone->value(), 60);
  EXPECT_EQ(w.spDetailInterval->value(), 500);
  EXPECT_EQ(w.spAgentListings->value(), 3);
  // The pace cannot be set faster than the program's.
  w.spDetailInterval->setValue(200);
  // The spin box raises a value below its minimum to that minimum, so 200 reads back as 500.
  EXPECT_EQ(w.spDetailInterval->value(), 500);

  w.chkSkipSeen->setChecked(false);
  w.spSiteGone->setValue(120);
  w.spDetailInterval->setValue(1500);
  w.spAgentListings->setValue(5);
  w.edExportFolder->setText(dir.path());
  QTest::mouseClick(w.btnSave, Qt::LeftButton);
  // The size must be asserted before the first element is read; it also shows that one click hands
  // the settings over once.
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].agentListings, 5);
  EXPECT_FALSE(applied[0].skipseen);
  EXPECT_EQ(applied[0].siteGoneSeconds, 120);
  EXPECT_EQ(applied[0].detailIntervalMs, 1500);
  EXPECT_EQ(applied[0].exportfolder, dir.path());
  // The two flags follow what a save changed: here only settings other than the site address, in
  // the second save below only the address.
  EXPECT_EQ(w.lblResult->text(), SettingsSavedText(false, true));
  const QByteArray text = ReadBytes(path);
  EXPECT_TRUE(text.startsWith("; qorv settings\n[config]\n; the house site\n")) << text.toStdString();
  // The commented-out line stays, and the active one is written directly below it.
  EXPECT_TRUE(text.contains(";sitegoneseconds=60\nsitegoneseconds=120\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("skipseen=0\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("agentlistings=5\n")) << text.toStdString();
  EXPECT_EQ(LoadQorvConfig(path).agentListings, 5);

  w.edHouseSite->setText("http://127.0.0.1:18321");
  QTest::mouseClick(w.btnSave, Qt::LeftButton);
  // The second flag is false although earlier edits still differ from the values at opening: a
  // save is compared with the one before it.
  EXPECT_EQ(w.lblResult->text(), SettingsSavedText(true, false));
  EXPECT_TRUE(w.lblResult->text().contains(QStringLiteral("下次启动")));
  // The address was typed without a final slash and is loaded with one.
  EXPECT_EQ(LoadQorvConfig(path).house.housesite, "http://127.0.0.1:18321/");
}

// A refused setting leaves the file as it was and says why.
TEST_F(SettingsWindowTest, ARefusedSettingChangesNothing) {
  int applied = 0;
  TfmSettings w(nullptr, path, [&applied](const TQorvConfig&) { ++applied; });
  w.show();
  w.edHouseSite->setText("anjuke");
  // This change is valid on its own. It must not reach the file either, because one bad field
  // refuses the whole save.
  w.spSiteGone->setValue(5);
  QTest::mouseClick(w.btnSave, Qt::LeftButton);
  EXPECT_TRUE(w.lblResult->text().contains(QStringLiteral("房产网站地址无效"))) << w.lblResult->text().toStdString();
  EXPECT_EQ(applied, 0);
  EXPECT_EQ(ReadBytes(path), kConfig);
}

#ifndef Q_OS_WIN
// A save that cannot be completed (the disk full on the way) leaves the old file whole and
// tells the user; nothing is taken by the program.
TEST_F(SettingsWindowTest, ASaveThatFailsKeepsTheOldFile) {
  int applied = 0;
  TfmSettings w(nullptr, path, [&applied](const TQorvConfig&) { ++applied; });
  w.spSiteGone->setValue(300);
  {
    // The limit equals the old file's size, and the added site-gone line makes the new content
    // longer, so writing fails partway and not at the start. The block keeps the limit's lifetime
    // to the save alone.
    TFileSizeLimit full(static_cast<rlim_t>(kConfig.size()));  // the new file is larger
    ASSERT_TRUE(full.Ok());
    EXPECT_FALSE(w.Save());
  }
  EXPECT_TRUE(w.lblResult->text().contains(QStringLiteral("原来的设置保持不变"))) << w.lblResult->text().toStdString();
  EXPECT_EQ(applied, 0);
  EXPECT_EQ(ReadBytes(path), kConfig);
  // A partly written file left beside the old one would appear here as a second name.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"qorv.cfg"}) << "no leftover";
}
#endif

// The schedule window adds a daily search of one city and one of every city every N hours,
// and saves them into qorv.cfg for the runner.
TEST_F(SettingsWindowTest, TheScheduleWindowSavesItsSearches) {
  TProCity catalogue;
  catalogue.AddPro(QStringLiteral("广东"), "1");
  catalogue.AddCity(QStringLiteral("广州"), "1");
  catalogue.AddCity(QStringLiteral("深圳"), "1");
  const QDateTime now(QDate(2026, 3, 2), QTime(6, 0));
  int saved = 0;
  // The last argument is the window's clock. Fixing it at 06:00 makes the next run times below
  // exact.
  TfmSchedule w(
      nullptr, path, &catalogue, nullptr, [&saved] { ++saved; }, [now] { return now; });
  w.show();
  EXPECT_FALSE(w.Add()) << "no province chosen";
  // The entry at index 0 is no province, as the refused Add shows. Choosing one fills the city
  // box, so this must come before a city is picked.
  w.cboPro->setCurrentIndex(1);
  ASSERT_EQ(w.cboCity->count(), 3);  // --全部城市--, 广州, 深圳
  w.cboCity->setCurrentIndex(2);
  w.rbDaily->setChecked(true);
  w.edTime->setTime(QTime(7, 30));
  QTest::mouseClick(w.btnAdd, Qt::LeftButton);
  w.cboCity->setCurrentIndex(0);
  w.rbEvery->setChecked(true);
  w.spHours->setValue(6);
  QTest::mouseClick(w.btnAdd, Qt::LeftButton);
  // The inputs are unchanged since the last click, so this offers an identical search, and the row
  // count stays at two.
  EXPECT_FALSE(w.Add()) << "the same search twice";
  ASSERT_EQ(w.listSchedule->rowCount(), 2);
  EXPECT_EQ(w.listSchedule->item(0, 0)->text(), QStringLiteral("广东-深圳"));
  EXPECT_EQ(w.listSchedule->item(1, 1)->text(), QStringLiteral("每 6 小时"));
  EXPECT_EQ(w.listSchedule->item(0, 2)->text(), QStringLiteral("2026-03-02 07:30"));  // the next run
  // A new search counts its hours from the moment it was added: 06:00 plus 6 hours is 12:00. The
  // daily one has 07:30 still ahead and is due the same day.
  EXPECT_EQ(w.listSchedule->item(1, 2)->text(), QStringLiteral("2026-03-02 12:00"));
  QTest::mouseClick(w.btnSave, Qt::LeftButton);
  EXPECT_EQ(saved, 1);
  const TQorvConfig cfg = LoadQorvConfig(path);
  ASSERT_EQ(cfg.schedule.size(), 2u);
  EXPECT_EQ(cfg.schedule[0].ConfigValue(), QStringLiteral("广东 深圳 daily 07:30"));
  EXPECT_EQ(cfg.schedule[1].ConfigValue(), QStringLiteral("广东 全部 every 6"));
  EXPECT_EQ(cfg.schedule[1].lastRun, now);  // its first run is six hours on
  EXPECT_EQ(cfg.house.housesite, "http://www.anjuke.com/");

  // One taken out again: the file follows.
  w.listSchedule->setCurrentCell(0, 0);
  QTest::mouseClick(w.btnDelete, Qt::LeftButton);
  QTest::mouseClick(w.btnSave, Qt::LeftButton);
  const TQorvConfig after = LoadQorvConfig(path);
  ASSERT_EQ(after.schedule.size(), 1u);
  EXPECT_EQ(after.schedule[0].AreaName(), QStringLiteral("广东-全部"));
  // The remaining search was the second one. Looking for the bare key prefix also catches a
  // leftover schedule2last line.
  EXPECT_FALSE(ReadBytes(path).contains("schedule2")) << ReadBytes(path).toStdString();
}

// The time box takes the time as typed, however it got the focus and whatever part of it
// was edited last.
TEST_F(SettingsWindowTest, TheScheduleTimeBoxTakesTypedDigits) {
  TProCity catalogue;
  // Nothing is saved in this test, so an empty callback and an empty catalogue are enough.
  TfmSchedule w(nullptr, path, &catalogue, nullptr, {});
  w.show();
  w.activateWindow();
  // A widget has keyboard focus only while its window is active, so the focus checks below depend
  // on this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  struct TCase {
    const char* name;
    Qt::FocusReason reason;
    bool selectAll;
    const char* typed;
    QTime time;
  };
  // With "930" the 9 cannot begin a two-digit hour, so it is the whole hour and 30 goes to the
  // minutes, the same result as "0930".
  const TCase cases[] = {
      {"tab", Qt::TabFocusReason, false, "0930", QTime(9, 30)},
      {"tab, three digits", Qt::TabFocusReason, false, "930", QTime(9, 30)},
      {"shortcut", Qt::ShortcutFocusReason, false, "2145", QTime(21, 45)},
      {"other", Qt::OtherFocusReason, false, "21:45", QTime(21, 45)},
      {"all selected", Qt::OtherFocusReason, true, "0615", QTime(6, 15)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Focus has to leave the time box first; setting it on a widget that already has it would
    // deliver no new focus event with this case's reason.
    w.cboPro->setFocus(Qt::OtherFocusReason);
    // 07:00 is not expected by any case. Without this reset the second case would pass on the
    // 09:30 left by the first.
    w.edTime->setTime(QTime(7, 0));
    // If typing went on in this section, the hour digits would land in the minutes.
    w.edTime->setSelectedSection(QDateTimeEdit::MinuteSection);  // the minutes were edited last
    w.edTime->setFocus(c.reason);
    ASSERT_TRUE(w.edTime->hasFocus());
    // The selection is made after the focus change, since gaining focus can itself change what is
    // selected.
    if (c.selectAll) w.edTime->selectAll();
    QTest::keyClicks(w.edTime, QString::fromUtf8(c.typed));
    EXPECT_EQ(w.edTime->time(), c.time) << w.edTime->text().toStdString();
  }
}

}  // namespace

// The whole self-update in the window program against the demo site's maker's service:
// configuration fetched and read, update window, package and updater downloaded and
// checked (CRC and the maker's minisign signature, made here with a key of the test's own),
// the updater unpacked, the hand-over log written and the updater started; and every way
// the update stops while the program goes on.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include "app/ProgramRules.h"
#include "app/frmcjmain.h"
#include "common/DemoSiteProcess.h"
#include "common/RecordingBox.h"
#include "common/MinisignTool.h"
#include "support/Global.h"
#include "support/MessageBoxUi.h"
#include "update/Crc32.h"
#include "update/Minisign.h"
#include "update/ServiceConfig.h"
#include "update/frmupwin.h"
#include "common/Platform.h"

namespace {

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    if (!TMinisignTool::Available()) GTEST_SKIP() << "the minisign tool is not installed (scripts/deps)";
    maker = std::make_unique<TMinisignTool>(dir.path(), "maker");
    ASSERT_TRUE(maker->Ok());
    updateKey = maker->PublicKey();
    appDir = dir.filePath("prog") + "/";
    ASSERT_TRUE(QDir().mkpath(appDir + "data"));
    for (const char* f : {"Provinces.xml", "Cities.xml"})
      ASSERT_TRUE(QFile::copy(QStringLiteral(QORV_SOURCE_DIR "/data/") + f, appDir + "data/" + f));
    FreshUserSettings(dir.filePath("config"));
    qputenv("HOME", dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    // The updater the service offers: a program that leaves a mark where it was started.
    updaterScript = dir.filePath("offered-updater");
    QFile s(updaterScript);
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    const QByteArray offered = MarkProgram("updater-ran");
    ASSERT_FALSE(offered.isEmpty());
    s.write(offered);
    s.close();
    s.setPermissions(s.permissions() | QFileDevice::ExeOwner);
    boxes = std::make_unique<RecordingBox>(
        0, [this](const RecordingBox::Box&) { windowShownBeforeBox = window && !window->fmupwin.isNull(); });
  }
  void TearDown() override {
    window.reset();
    boxes.reset();
    SetNonBlockingBoxHandler(oldNonBlocking);
  }

  // The demo service's arguments for an offer signed with the maker's key.
  QStringList Signed(QStringList args) const { return args << "--sign-key" << maker->SecretKeyFile(); }

  // Starts the window program in the folder against a demo service with args.
  void Open(const TDemoSiteProcess& site) {
    ASSERT_FALSE(site.Url().isEmpty());
    QFile cfg(appDir + "qorv.cfg");
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    // The demo serves the house site too, so the window's city list is read quietly and
    // the only notices are the update's.
    cfg.write(("[config]\nfirst=1\nhousesite=" + site.Url() + "\nrenthost=127.0.0.1\nservicebase=" + site.Url() +
               "\nupdatekey=" + updateKey + "\n")
                  .toUtf8());
    cfg.close();
    window = std::make_unique<Tfmcjmain>(appDir);
    window->EndForUpdate = [this] { ++handOvers; };
  }

  QTemporaryDir dir;
  QString appDir, updaterScript;
  std::unique_ptr<Tfmcjmain> window;
  int handOvers = 0;
  std::unique_ptr<RecordingBox> boxes;  // every message box, answered 0
  bool windowShownBeforeBox = false;
  TNonBlockingBoxHandler oldNonBlocking = SetNonBlockingBoxHandler(nullptr);
  std::unique_ptr<TMinisignTool> maker;
  QString updateKey;  // written to the folder's qorv.cfg
};

}  // namespace

TEST_F(SelfUpdateTest, FullUpdateHandsOverToTheNewUpdater) {
  // An updater without a version stamp (1.0.0.0) is replaced by the offered 1.21.0.1.
  QFile old(appDir + kUpdaterFile);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write(MarkProgram("old-updater-ran"));
  old.close();
  TDemoSiteProcess site(Signed({"--offer-update", "1.22", "--updater", updaterScript}));
  Open(site);
  ASSERT_TRUE(WaitFor([&] { return handOvers > 0; }, 30000));
  EXPECT_EQ(handOvers, 1);
  ASSERT_FALSE(window->fmupwin.isNull());
  EXPECT_TRUE(window->fmupwin->isVisible());
  EXPECT_EQ(window->fmupwin->windowTitle(), QStringLiteral("程序正在升级..."));
  EXPECT_EQ(window->fmupwin->pro1->value(), 100);
  EXPECT_TRUE(boxes->Texts().isEmpty());

  // The package is left for the updater, as the service announced it.
  QByteArray doc;
  ASSERT_TRUE(HttpGetStream(site.Url() + kConfigDocumentPath, doc));
  const auto info = ReadServiceConfig(doc, "kq7wp2zrt", TUpdaterFolder{appDir});
  ASSERT_TRUE(info && info->isplayer);
  EXPECT_EQ(FileCrc32(appDir + kPackageFile), info->Playercrc);
  // The updater archive was unpacked and deleted; the log names the program.
  EXPECT_FALSE(QFile::exists(appDir + kUpdaterArchive));
  EXPECT_EQ(ReadAll(appDir + kUpdaterFile), ReadAll(updaterScript));
  EXPECT_EQ(ReadAll(appDir + kUpdateLogFile), (ExeFileName() + "\r\n").toUtf8());
  EXPECT_FALSE(window->TrayIcon1->isVisible());
  // The new updater was started, the old one never.
  EXPECT_TRUE(WaitFor([&] { return QFile::exists(appDir + "updater-ran"); }, 5000));
  EXPECT_FALSE(QFile::exists(appDir + "old-updater-ran"));
}

// A package that cannot be had (not on the server, not the announced file): the user is
// told why, the update window closes, and the program goes on with its version.
TEST_F(SelfUpdateTest, AFailedPackageDownloadSaysWhyAndTheProgramGoesOn) {
  struct Case {
    const char* name;
    const char* option;
    const char* says;
  } cases[] = {
      {"not on the server", "--package-missing", "HTTP 404"},
      {"not the announced file", "--bad-crc", "CRC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes->Clear();
    window.reset();
    TDemoSiteProcess site(Signed({"--offer-update", "1.22", c.option}));
    Open(site);
    ASSERT_TRUE(WaitFor([&] { return !boxes->Texts().isEmpty(); }, 30000));
    WaitFor([] { return false; }, 1000);  // time for anything that should not happen
    ASSERT_EQ(boxes->Texts().size(), 1);
    const QString notice = boxes->Texts()[0];
    EXPECT_TRUE(notice.startsWith(QStringLiteral("升级未能完成："))) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QString::fromUtf8(c.says))) << notice.toStdString();
    EXPECT_TRUE(notice.endsWith(QStringLiteral("程序继续使用当前版本。"))) << notice.toStdString();
    EXPECT_EQ(handOvers, 0);
    EXPECT_TRUE(window->fmupwin.isNull() || !window->fmupwin->isVisible());
    EXPECT_FALSE(QFile::exists(appDir + kUpdateLogFile));
    EXPECT_TRUE(window->TrayIcon1->isVisible());
    EXPECT_TRUE(window->isVisible());
  }
}

TEST_F(SelfUpdateTest, ForcedUpdateTellsTheUserFirst) {
  TDemoSiteProcess site(Signed({"--offer-update", "1.22", "--force-update", "--updater", updaterScript}));
  Open(site);
  ASSERT_TRUE(WaitFor([&] { return handOvers > 0; }, 30000));
  ASSERT_EQ(boxes->Texts().size(), 1);
  EXPECT_EQ(boxes->Texts()[0], QStringLiteral("您的客户端版本太低，服务端已不支持，需升级到最新版本才能正常使用！"));
  EXPECT_FALSE(windowShownBeforeBox);
}

TEST_F(SelfUpdateTest, NoNewerVersionNoWindow) {
  TDemoSiteProcess site({});
  Open(site);
  WaitFor([] { return false; }, 1500);
  EXPECT_TRUE(window->fmupwin.isNull());
  EXPECT_FALSE(QFile::exists(appDir + kPackageFile));
  EXPECT_EQ(handOvers, 0);
}

// Closing the program while the service is slow to answer ends the fetch at once.
TEST_F(SelfUpdateTest, QuittingWhileTheServiceIsSlow) {
  TDemoSiteProcess site({"--offer-update", "1.22", "--slow", "3000"});
  Open(site);
  WaitFor([] { return false; }, 500);
  QElapsedTimer t;
  t.start();
  window.reset();
  EXPECT_LT(t.elapsed(), 2000);
}

// A download without a valid signature: nothing is unpacked or started, the update window
// closes, one notice tells the user, and the program goes on.
TEST_F(SelfUpdateTest, UnsignedUpdateIsRefusedWithOneNotice) {
  TMinisignTool stranger(dir.path(), "stranger");
  ASSERT_TRUE(stranger.Ok());
  struct Case {
    const char* name;
    QStringList args;
    QString key;
  } cases[] = {
      {"unsigned package", {"--offer-update", "1.22", "--updater", updaterScript}, updateKey},
      {"signed with another key", Signed({"--offer-update", "1.22", "--updater", updaterScript}), stranger.PublicKey()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes->Clear();
    handOvers = 0;
    window.reset();
    QFile::remove(appDir + kUpdaterFile);
    updateKey = c.key;
    TDemoSiteProcess site(c.args);
    Open(site);
    ASSERT_TRUE(WaitFor([&] { return !boxes->Texts().isEmpty(); }, 30000));
    WaitFor([] { return false; }, 1000);  // time for anything that should not happen
    ASSERT_EQ(boxes->Texts().size(), 1);
    EXPECT_TRUE(boxes->Texts()[0].contains(QStringLiteral("签名"))) << boxes->Texts()[0].toStdString();
    EXPECT_EQ(handOvers, 0);
    EXPECT_TRUE(window->fmupwin.isNull() || !window->fmupwin->isVisible());
    EXPECT_FALSE(QFile::exists(appDir + kPackageFile));
    EXPECT_FALSE(QFile::exists(appDir + kUpdaterFile));
    EXPECT_FALSE(QFile::exists(appDir + kUpdateLogFile));
    EXPECT_TRUE(window->TrayIcon1->isVisible());
    EXPECT_TRUE(window->isVisible());
  }
}

// A build without a key (and no updatekey in qorv.cfg) downloads nothing and says why.
TEST_F(SelfUpdateTest, WithoutAKeyEveryUpdateIsRefused) {
  if (!BuiltInUpdateKey().isEmpty()) GTEST_SKIP() << "this build carries an update key";
  updateKey.clear();
  TDemoSiteProcess site(Signed({"--offer-update", "1.22"}));
  Open(site);
  ASSERT_TRUE(WaitFor([&] { return !boxes->Texts().isEmpty(); }, 30000));
  WaitFor([] { return false; }, 1000);
  ASSERT_EQ(boxes->Texts().size(), 1);
  EXPECT_TRUE(boxes->Texts()[0].contains(QStringLiteral("公钥"))) << boxes->Texts()[0].toStdString();
  EXPECT_TRUE(window->fmupwin.isNull());
  EXPECT_FALSE(QFile::exists(appDir + kPackageFile));
  EXPECT_EQ(handOvers, 0);
}

// No updater to hand over to (its download failed, or none was offered and the folder has
// none): the program keeps running and says that the update could not be completed.
TEST_F(SelfUpdateTest, WithoutAnUpdaterTheProgramKeepsRunning) {
  TDemoSiteProcess site(Signed({"--offer-update", "1.22"}));
  ASSERT_FALSE(QFile::exists(appDir + kUpdaterFile));
  Open(site);
  ASSERT_TRUE(WaitFor([&] { return !boxes->Texts().isEmpty(); }, 30000));
  EXPECT_EQ(handOvers, 0);
  ASSERT_EQ(boxes->Texts().size(), 1);
  EXPECT_TRUE(boxes->Texts()[0].contains(QStringLiteral("升级未能完成"))) << boxes->Texts()[0].toStdString();
  EXPECT_TRUE(window->TrayIcon1->isVisible());
  EXPECT_TRUE(window->fmupwin.isNull() || !window->fmupwin->isVisible());
}

// The forced-update message leaves the main window usable while it is open; the update
// goes on once the user closed it.
TEST_F(SelfUpdateTest, ForcedUpdateMessageDoesNotBlockTheWindow) {
  InstallWidgetMessageBoxes();
  TDemoSiteProcess site(Signed({"--offer-update", "1.22", "--force-update", "--updater", updaterScript}));
  bool seen = false, modal = true, updateWindowBeforeClose = true;
  QString text;
  QTimer watch;
  watch.setInterval(50);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible() || seen) continue;
      seen = true;
      text = box->text();
      modal = QApplication::activeModalWidget() != nullptr || box->isModal();
      updateWindowBeforeClose = window && !window->fmupwin.isNull();
      box->button(QMessageBox::Ok)->click();
    }
  });
  watch.start();
  Open(site);
  ASSERT_TRUE(WaitFor([&] { return handOvers > 0; }, 30000));
  watch.stop();
  boxes.reset();  // the handler from before the test again
  EXPECT_TRUE(seen);
  EXPECT_EQ(text, QStringLiteral("您的客户端版本太低，服务端已不支持，需升级到最新版本才能正常使用！"));
  EXPECT_FALSE(modal);
  EXPECT_FALSE(updateWindowBeforeClose);
}

// A package that holds only rules files is an update like any other: signed, checked,
// handed to the updater, unpacked; the program started again reads the site with them,
// as the maker's (the package carries the maker's signed list of its rules).
TEST_F(SelfUpdateTest, RulesOnlyPackageIsInstalledAndTheProgramStartsWithItsRules) {
  ASSERT_TRUE(QFile::copy(QStringLiteral(QORV_BIN_DIR "/") + kUpdaterFile, appDir + kUpdaterFile));
  const QString package = dir.filePath("package") + "/";
  ASSERT_TRUE(QDir().mkpath(package + "data/rules"));
  QByteArray rules = ReadAll(QStringLiteral(QORV_SOURCE_DIR "/data/rules/house.toml"));
  ASSERT_TRUE(rules.contains("version = \"1\""));
  rules.replace("version = \"1\"", "version = \"2\"");
  QFile f(package + "data/rules/house.toml");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(rules);
  f.close();
  QFile list(package + "data/rules/" + kMakerRulesList);
  ASSERT_TRUE(list.open(QIODevice::WriteOnly));
  list.write(QCryptographicHash::hash(rules, QCryptographicHash::Sha256).toHex() + "  house.toml\n");
  list.close();
  ASSERT_TRUE(maker->Sign(list.fileName()));

  TDemoSiteProcess site(Signed({"--offer-update", "1.22", "--offer-once", "--package", package}));
  Open(site);
  EXPECT_EQ(window->m_rulesInUse->text(), QStringLiteral("当前规则：房产网站规则 版本 1（内置）"));
  ASSERT_TRUE(WaitFor([&] { return handOvers > 0; }, 30000));
  // The real updater unpacks the package and deletes it.
  ASSERT_TRUE(WaitFor([&] { return !QFile::exists(appDir + kPackageFile); }, 30000));
  EXPECT_EQ(ReadAll(appDir + "data/rules/house.toml"), rules);
  EXPECT_TRUE(boxes->Texts().isEmpty()) << boxes->Texts().join('\n').toStdString();

  // Started again: the new rules, from the maker, and no word about them.
  window.reset();
  window = std::make_unique<Tfmcjmain>(appDir);
  EXPECT_EQ(window->m_rulesInUse->text(),
            QStringLiteral("当前规则：房产网站规则 版本 2（文件 data/rules/house.toml）"));
  WaitFor([] { return false; }, 500);
  EXPECT_TRUE(boxes->Texts().isEmpty()) << boxes->Texts().join('\n').toStdString();
}

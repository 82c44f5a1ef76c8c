/*
 * Exercises TPlugin against the built library, where calls put up real widgets in this process,
 * and against folders without a usable library, where a notice must reach the message-box handler
 * instead. The tests find the windows among the application's top-level widgets by object name and
 * read their labels. Windows go away through the event loop, so a test waits with qWaitFor on a
 * QPointer, which turns null once the widget is destroyed. The widget list is shared by the whole
 * process, so a notice left over from one test would upset the next one's count.
 */
#include "support/DllImport.h"
#include "support/Global.h"
#include "common/RecordingBox.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLibrary>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#ifdef Q_OS_WIN
#include <QDir>
#else
#include <dlfcn.h>
#endif
#include <zlib.h>

namespace {

// Hidden notices are left out, so one that was closed but not yet deleted does not count.
QList<QWidget*> Notices() {
  QList<QWidget*> found;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("qorvNotice") && w->isVisible()) found << w;
  return found;
}

// Works for any window built from labels, the guide and web windows included; a single label gives
// its text with no line break added.
QString NoticeText(QWidget* notice) {
  QStringList texts;
  for (QLabel* l : notice->findChildren<QLabel*>()) texts << l->text();
  return texts.join(u'\n');
}

TEST(Plugin, LibraryFileNameIsThePlatformsName) { EXPECT_EQ(TPlugin::LibraryFileName(), "libMsgDlg.so"); }

TEST(Plugin, BuiltPluginLoadsWithAllExports) {
  const TPlugin plugin(0, QStringLiteral(QORV_BIN_DIR));
  ASSERT_TRUE(plugin.Loaded());
  EXPECT_NE(plugin.ShowdlgInfo, nullptr);
  EXPECT_NE(plugin.GuideInfo, nullptr);
  EXPECT_NE(plugin.CloseGuide, nullptr);
  EXPECT_NE(plugin.ShowWebUrl, nullptr);
  EXPECT_NE(plugin.HideWebUrl, nullptr);
  EXPECT_NE(plugin.DelWebUrl, nullptr);
  EXPECT_EQ(plugin.FOwnen, 0u);
}

TEST(Plugin, NoticeShowsWithoutWaitingAndGoesAwayByItself) {
  RecordingBox boxes;
  // The folder ends in a slash here and has none in the other tests; the library must load from
  // both spellings.
  TPlugin plugin(0, QStringLiteral(QORV_BIN_DIR "/"));
  ASSERT_TRUE(plugin.Loaded());
  ASSERT_TRUE(Notices().isEmpty());

  plugin.FShowdlgInfo(QStringLiteral("数据导出成功！"), 1000, true);
  // Back from the call while the notice is still up: the caller never waits it out.
  QList<QWidget*> shown = Notices();
  ASSERT_EQ(shown.size(), 1);
  // Watching for null proves that the notice is deleted, not merely hidden.
  QPointer<QWidget> notice = shown.first();
  EXPECT_EQ(NoticeText(notice), QStringLiteral("数据导出成功！"));
  EXPECT_TRUE(notice->isWindow());
  EXPECT_TRUE(notice->testAttribute(Qt::WA_ShowWithoutActivating));

  EXPECT_TRUE(QTest::qWaitFor([&] { return notice.isNull(); }, 10000));
  EXPECT_TRUE(Notices().isEmpty());
  EXPECT_TRUE(boxes.Boxes().empty());  // no message box on the plug-in path
}

TEST(Plugin, CentredNoticeSitsOverTheOwnerWindow) {
  QWidget owner;
  owner.setGeometry(100, 120, 640, 480);
  owner.show();
  // The frame geometry compared below is only dependable once the window system has shown the
  // owner.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
  TPlugin plugin(static_cast<std::uintptr_t>(owner.winId()), QStringLiteral(QORV_BIN_DIR));
  ASSERT_TRUE(plugin.Loaded());

  plugin.FShowdlgInfo(QStringLiteral("当前有任务正在进行..."), 5000, true);
  QList<QWidget*> shown = Notices();
  ASSERT_EQ(shown.size(), 1);
  QPointer<QWidget> notice = shown.first();
  // The distance is |dx| + |dy|, which leaves room for rounding of odd sizes: an offset of (1, 1)
  // passes, (2, 1) fails.
  const QPoint delta = notice->frameGeometry().center() - owner.frameGeometry().center();
  EXPECT_LE(delta.manhattanLength(), 2);
  notice->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return notice.isNull(); }));
}

TEST(Plugin, UncentredNoticeSitsInTheScreensBottomRight) {
  TPlugin plugin(0, QStringLiteral(QORV_BIN_DIR));
  ASSERT_TRUE(plugin.Loaded());
  plugin.FShowdlgInfo(QStringLiteral("notice"), 5000, false);
  QList<QWidget*> shown = Notices();
  ASSERT_EQ(shown.size(), 1);
  QPointer<QWidget> notice = shown.first();
  // The available area leaves out space reserved for panels or a taskbar. The notice must lie
  // wholly inside it, with its centre past the middle both ways.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect r = notice->frameGeometry();
  EXPECT_TRUE(area.contains(r));
  EXPECT_GT(r.center().x(), area.center().x());
  EXPECT_GT(r.center().y(), area.center().y());
  notice->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return notice.isNull(); }));
}

// Unlike Notices, this also finds hidden windows, so a null result means that no such window
// exists at all.
QWidget* TopLevel(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == name) return w;
  return nullptr;
}

TEST(Plugin, GuideStaysUntilClosed) {
  TPlugin plugin(0, QStringLiteral(QORV_BIN_DIR));
  ASSERT_TRUE(plugin.Loaded());
  plugin.FGuideInfo(QStringLiteral("引导"));
  QPointer<QWidget> guide = TopLevel("qorvGuide");
  ASSERT_TRUE(guide);
  EXPECT_TRUE(guide->isVisible());
  EXPECT_EQ(NoticeText(guide), QStringLiteral("引导"));
  plugin.FCloseGuide();
  EXPECT_TRUE(QTest::qWaitFor([&] { return guide.isNull(); }));
  plugin.FCloseGuide();  // nothing left to close
}

TEST(Plugin, WebUrlShowsHidesAndGoes) {
  TPlugin plugin(0, QStringLiteral(QORV_BIN_DIR));
  ASSERT_TRUE(plugin.Loaded());
  plugin.FShowWebUrl(QStringLiteral("http://127.0.0.1/"));
  QPointer<QWidget> web = TopLevel("qorvWebUrl");
  ASSERT_TRUE(web);
  EXPECT_EQ(NoticeText(web), QStringLiteral("http://127.0.0.1/"));
  EXPECT_TRUE(web->isVisible());
  // True hides and false shows again; the QPointer checks that it is the same window throughout,
  // not a new one.
  plugin.FHideWebUrl(true);
  EXPECT_FALSE(web->isVisible());
  plugin.FHideWebUrl(false);
  EXPECT_TRUE(web->isVisible());
  plugin.FDelWebUrl();
  EXPECT_TRUE(QTest::qWaitFor([&] { return web.isNull(); }));
  plugin.FHideWebUrl(false);  // nothing to show any more
  EXPECT_EQ(TopLevel("qorvWebUrl"), nullptr);
}

// The plug-in path fails over to a message box with the caption "提示", kind 1.
void ExpectMessageBoxFallback(const QString& dir) {
  // The recorder is installed before the plug-in is used and outlives it, so any box raised in
  // between is caught.
  RecordingBox boxes;
  TPlugin plugin(42, dir);
  EXPECT_FALSE(plugin.Loaded());
  EXPECT_EQ(plugin.ShowdlgInfo, nullptr);
  EXPECT_EQ(plugin.DelWebUrl, nullptr);
  plugin.FShowdlgInfo(QStringLiteral("还没有记录！"), 1000, true);
  // Only the notice has a fallback. These five calls must do nothing without the library, which
  // the count of exactly one box below confirms.
  plugin.FGuideInfo("x");
  plugin.FCloseGuide();
  plugin.FShowWebUrl("x");
  plugin.FHideWebUrl(true);
  plugin.FDelWebUrl();
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, QStringLiteral("还没有记录！"));
  EXPECT_EQ(shown[0].caption, QStringLiteral("提示"));
  EXPECT_EQ(shown[0].kind, 1);
  EXPECT_TRUE(Notices().isEmpty());
}

TEST(Plugin, MissingLibraryFallsBackToMessageBoxes) {
  // An empty folder means that the library file cannot be found, so loading itself fails.
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  ExpectMessageBoxFallback(empty.path());
}

TEST(Plugin, LibraryWithoutTheExportsFallsBackToMessageBoxes) {
  // Any other shared library under the plug-in's name loads but lacks the exports: zlib's
  // here, a small system library of Windows there (zlib is linked in statically).
#ifdef Q_OS_WIN
  const QString other = QDir(qEnvironmentVariable("SystemRoot")).filePath(QStringLiteral("System32/version.dll"));
#else
  // dladdr names the library file that holds a given address, so zlib is found wherever the system
  // keeps it; it returns 0 on failure.
  Dl_info info{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&zlibVersion), &info), 0);
  const QString other = QFile::decodeName(info.dli_fname);
#endif
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QFile::copy(other, dir.filePath(TPlugin::LibraryFileName())));
  // The probe shows that the copy can be loaded, so the fallback below is due to the absent
  // exports and not to a broken file. It lets go of the library before TPlugin tries it.
  QLibrary probe(dir.filePath(TPlugin::LibraryFileName()));
  ASSERT_TRUE(probe.load()) << probe.errorString().toStdString();  // it does load ...
  EXPECT_EQ(probe.resolve("showdlgInfo"), nullptr);                // ... without the exports
  probe.unload();
  ExpectMessageBoxFallback(dir.path());
}

}  // namespace

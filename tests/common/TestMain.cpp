#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

#include "collect/PageFetch.h"
#include "common/Platform.h"
#include "support/ProgramEnd.h"

// Every test program runs inside a real QApplication (offscreen platform under ctest),
// so widgets, timers and queued calls behave as in the program.
namespace {

// Each case starts without settings of the user's, in a folder of its own: ctest runs the
// cases of several test programs side by side, and they would all share the test mode's
// folder.
class TFreshUserSettingsPerCase : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    m_folder = std::make_unique<QTemporaryDir>();
    FreshUserSettings(m_folder->path());
  }
  void OnTestEnd(const ::testing::TestInfo&) override { m_folder.reset(); }

  std::unique_ptr<QTemporaryDir> m_folder;
};

int Run(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef Q_OS_WIN
  // Tests copy a program of the build alone into a folder of their own: on Linux it finds
  // its libraries through the path the build wrote into it, on Windows through PATH (the
  // program folder's DLLs), and its platform plug-ins beside this test program.
  qputenv("PATH", QDir::toNativeSeparators(QStringLiteral(QORV_BIN_DIR)).toLocal8Bit() + ';' + qgetenv("PATH"));
  if (qEnvironmentVariableIsEmpty("QT_PLUGIN_PATH"))
    qputenv("QT_PLUGIN_PATH",
            QDir::toNativeSeparators(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath()).toLocal8Bit());
#endif
  // The user's standard folders are test folders, never those of whoever runs the tests;
  // the user's settings (the list's columns) are each case's own (TFreshUserSettingsPerCase).
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new TFreshUserSettingsPerCase);
  // Failed fetches wait 1, 2, 4... seconds in the program; here milliseconds, so tests that
  // meet failing pages stay quick (the schedule itself is tested with its own values).
  SetFetchBackoff({10, 80});
  return RUN_ALL_TESTS();
}

}  // namespace

// Under Wine the test program would not end otherwise (see EndProgram).
int main(int argc, char** argv) { return EndProgram(Run(argc, argv)); }

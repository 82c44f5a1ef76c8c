// The updater program: replaces the program's files from the package, deletes the package
// and the log, starts the program again; refuses a package that would write elsewhere.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "update/ServiceConfig.h"
#include "common/Platform.h"
#include "common/WaitUntil.h"
#include "update/ZipTestUtil.h"

namespace {

const QString kUpdater = QStringLiteral(QORV_BIN_DIR "/") + QLatin1String(kUpdaterFile);

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Write(const QString& path, const QByteArray& data, bool exec = false) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
  f.close();
  if (exec) f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

// Runs the updater on folder; its exit status.
int RunUpdater(const QString& folder) {
  QProcess p;
  p.start(kUpdater, {folder});
  EXPECT_TRUE(WaitForProcessEnd(p, 60000));
  return p.exitCode();
}

bool WaitForFile(const QString& path) {
  return WaitUntil([&path] { return QFile::exists(path); });
}

// The program the updater starts again: a script (a batch file on Windows) that leaves a mark.
const QString kProg = QStringLiteral("prog") + ScriptSuffix();
const QByteArray kProgLog = kProg.toUtf8() + "\r\n";
const QByteArray kNewProgram = MarkScript("new", "restarted");

}  // namespace

TEST(Updater, ReplacesTheProgramAndStartsItAgain) {
  QTemporaryDir dir;
  const QString folder = dir.path() + "/";
  ASSERT_TRUE(QDir().mkpath(folder + "data"));
  Write(folder + kProg, MarkScript("old", "old-ran"), true);
  Write(folder + "data/vx.db", "the user's records");
  Write(folder + kUpdateLogFile, kProgLog);
  ASSERT_TRUE(WriteZip(folder + kPackageFile,
                       {{kProg.toStdString(), kNewProgram, S_IFREG | 0755}, {"data/Cities.xml", "new"}}));
  EXPECT_EQ(RunUpdater(folder), 0);
  EXPECT_EQ(ReadAll(folder + kProg), kNewProgram);
  EXPECT_EQ(ReadAll(folder + "data/Cities.xml"), QByteArray("new"));
  EXPECT_EQ(ReadAll(folder + "data/vx.db"), QByteArray("the user's records"));
  EXPECT_FALSE(QFile::exists(folder + kPackageFile));
  EXPECT_FALSE(QFile::exists(folder + kUpdateLogFile));
  EXPECT_TRUE(WaitForFile(folder + "restarted"));
  EXPECT_FALSE(QFile::exists(folder + "old-ran"));
}

TEST(Updater, RefusedPackageWritesNothingAndStartsTheOldProgram) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("prog") + "/";
  ASSERT_TRUE(QDir().mkpath(folder));
  Write(folder + kProg, kNewProgram, true);
  Write(folder + kUpdateLogFile, kProgLog);
  ASSERT_TRUE(
      WriteZip(folder + kPackageFile, {{kProg.toStdString(), "#!/bin/sh\n", S_IFREG | 0755}, {"../outside.txt", "x"}}));
  EXPECT_EQ(RunUpdater(folder), 2);
  EXPECT_EQ(ReadAll(folder + kProg), kNewProgram);
  EXPECT_FALSE(QFile::exists(dir.filePath("outside.txt")));
  EXPECT_FALSE(QFile::exists(folder + kPackageFile));
  EXPECT_TRUE(WaitForFile(folder + "restarted"));
}

TEST(Updater, LogMustNameAFileOfTheFolder) {
  QList<QByteArray> logs{QByteArray("../prog\r\n"), QByteArray("\r\n"), QByteArray("/bin/sh\r\n")};
#ifdef Q_OS_WIN
  // Windows also takes a backslash and a drive's colon as part of a path.
  logs << QByteArray("..\\prog\r\n") << QByteArray("C:prog\r\n");
#endif
  for (const QByteArray& log : logs) {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/";
    Write(folder + kUpdateLogFile, log);
    ASSERT_TRUE(WriteZip(folder + kPackageFile, {{"x.txt", "x"}}));
    EXPECT_EQ(RunUpdater(folder), 1) << log.constData();
    EXPECT_FALSE(QFile::exists(folder + "x.txt")) << log.constData();
  }
  QTemporaryDir empty;
  EXPECT_EQ(RunUpdater(empty.path()), 1);  // no log: nothing to do
}

// The updater takes the same size limit: a package stating more than it may unpack is
// refused whole, and the old program starts again.
TEST(Updater, PackageTooLargeToUnpackIsRefused) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("prog") + "/";
  ASSERT_TRUE(QDir().mkpath(folder));
  Write(folder + kProg, kNewProgram, true);
  Write(folder + kUpdateLogFile, kProgLog);
  // 2 x 260 MB of zeros, compressed to under a megabyte.
  ASSERT_TRUE(WriteZeroBomb(folder + kPackageFile, {kProg.toStdString(), "data/huge.bin"}, 260ull * 1024 * 1024));
  EXPECT_EQ(RunUpdater(folder), 2);
  EXPECT_EQ(ReadAll(folder + kProg), kNewProgram);
  EXPECT_FALSE(QFile::exists(folder + "data/huge.bin"));
  EXPECT_TRUE(WaitForFile(folder + "restarted"));
}

// A package refused part-way through (its last entry holds more than it states) changes
// nothing in the program folder: the entries before it were never put in place.
TEST(Updater, PackageRefusedPartWayChangesNothing) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("prog") + "/";
  ASSERT_TRUE(QDir().mkpath(folder + "data"));
  Write(folder + kProg, kNewProgram, true);
  Write(folder + "data/Cities.xml", "old cities");
  Write(folder + kUpdateLogFile, kProgLog);
  const QString made = dir.filePath("made.zip");
  ASSERT_TRUE(WriteZip(made, {{kProg.toStdString(), "#!/bin/sh\n", S_IFREG | 0755},
                              {"data/Cities.xml", "new cities"},
                              {"data/liar.bin", QByteArray(200000, 'q')}}));
  Write(folder + kPackageFile, WithStatedSizeOf(ReadAll(made), 2, 100));
  EXPECT_EQ(RunUpdater(folder), 2);
  EXPECT_EQ(ReadAll(folder + kProg), kNewProgram);
  EXPECT_EQ(ReadAll(folder + "data/Cities.xml"), QByteArray("old cities"));
  EXPECT_TRUE(WaitForFile(folder + "restarted"));
  // Only what the old program's start leaves: no entry of the package, nothing unpacked aside.
  const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  EXPECT_EQ(left, (QStringList{"data", kProg, "restarted"})) << left.join(' ').toStdString();
  EXPECT_EQ(QDir(folder + "data").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"Cities.xml"});
}

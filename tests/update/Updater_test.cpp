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
  EXPECT_TRUE(p.waitForFinished(60000));
  return p.exitCode();
}

bool WaitForFile(const QString& path) {
  return WaitUntil([&path] { return QFile::exists(path); });
}

const QByteArray kNewProgram = "#!/bin/sh\necho new > \"$(dirname \"$0\")/restarted\"\n";

}  // namespace

TEST(Updater, ReplacesTheProgramAndStartsItAgain) {
  QTemporaryDir dir;
  const QString folder = dir.path() + "/";
  ASSERT_TRUE(QDir().mkpath(folder + "data"));
  Write(folder + "prog", "#!/bin/sh\necho old > \"$(dirname \"$0\")/old-ran\"\n", true);
  Write(folder + "data/vx.db", "the user's records");
  Write(folder + kUpdateLogFile, "prog\r\n");
  ASSERT_TRUE(WriteZip(folder + kPackageFile, {{"prog", kNewProgram, S_IFREG | 0755}, {"data/Cities.xml", "new"}}));
  EXPECT_EQ(RunUpdater(folder), 0);
  EXPECT_EQ(ReadAll(folder + "prog"), kNewProgram);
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
  Write(folder + "prog", kNewProgram, true);
  Write(folder + kUpdateLogFile, "prog\r\n");
  ASSERT_TRUE(WriteZip(folder + kPackageFile, {{"prog", "#!/bin/sh\n", S_IFREG | 0755}, {"../outside.txt", "x"}}));
  EXPECT_EQ(RunUpdater(folder), 2);
  EXPECT_EQ(ReadAll(folder + "prog"), kNewProgram);
  EXPECT_FALSE(QFile::exists(dir.filePath("outside.txt")));
  EXPECT_FALSE(QFile::exists(folder + kPackageFile));
  EXPECT_TRUE(WaitForFile(folder + "restarted"));
}

TEST(Updater, LogMustNameAFileOfTheFolder) {
  for (const QByteArray& log : {QByteArray("../prog\r\n"), QByteArray("\r\n"), QByteArray("/bin/sh\r\n")}) {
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
  Write(folder + "prog", kNewProgram, true);
  Write(folder + kUpdateLogFile, "prog\r\n");
  // 2 x 260 MB of zeros, compressed to under a megabyte.
  ASSERT_TRUE(WriteZeroBomb(folder + kPackageFile, {"prog", "data/huge.bin"}, 260ull * 1024 * 1024));
  EXPECT_EQ(RunUpdater(folder), 2);
  EXPECT_EQ(ReadAll(folder + "prog"), kNewProgram);
  EXPECT_FALSE(QFile::exists(folder + "data/huge.bin"));
  EXPECT_TRUE(WaitForFile(folder + "restarted"));
}

// A package refused part-way through (its last entry holds more than it states) changes
// nothing in the program folder: the entries before it were never put in place.
TEST(Updater, PackageRefusedPartWayChangesNothing) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("prog") + "/";
  ASSERT_TRUE(QDir().mkpath(folder + "data"));
  Write(folder + "prog", kNewProgram, true);
  Write(folder + "data/Cities.xml", "old cities");
  Write(folder + kUpdateLogFile, "prog\r\n");
  const QString made = dir.filePath("made.zip");
  ASSERT_TRUE(WriteZip(made, {{"prog", "#!/bin/sh\n", S_IFREG | 0755},
                              {"data/Cities.xml", "new cities"},
                              {"data/liar.bin", QByteArray(200000, 'q')}}));
  Write(folder + kPackageFile, WithStatedSizeOf(ReadAll(made), 2, 100));
  EXPECT_EQ(RunUpdater(folder), 2);
  EXPECT_EQ(ReadAll(folder + "prog"), kNewProgram);
  EXPECT_EQ(ReadAll(folder + "data/Cities.xml"), QByteArray("old cities"));
  EXPECT_TRUE(WaitForFile(folder + "restarted"));
  // Only what the old program's start leaves: no entry of the package, nothing unpacked aside.
  const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  EXPECT_EQ(left, (QStringList{"data", "prog", "restarted"})) << left.join(' ').toStdString();
  EXPECT_EQ(QDir(folder + "data").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"Cities.xml"});
}

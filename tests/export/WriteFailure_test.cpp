// Export files whose writing fails (a full disk, here a file size limit of the process)
// and targets that are no plain file: the old file stays as it was, nothing else is left
// behind, and the reason is given.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#ifndef Q_OS_WIN
#include "common/FileSizeLimit.h"
#endif
#include "common/SmallDisk.h"
#include "export/ExportFile.h"
#include "export/RecordColumns.h"
#include "support/Global.h"

namespace {

class ExportWriteFailureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString Path(const QString& name) const { return dir.filePath(name); }
  QStringList Files() const {
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  }
  static QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }
  // Writes rows records; false at the first step that fails (its reason in out.Error()).
  static bool Write(TExportFile& out, int rows) {
    if (!out.Begin(HouseListColumns())) return false;
    QStringList row{"0",
                    QStringLiteral("王先生"),
                    "0755-12345678",
                    QStringLiteral("2室1厅"),
                    QStringLiteral("89平米"),
                    QStringLiteral("华强花园"),
                    QStringLiteral("普通住宅"),
                    QStringLiteral("南北"),
                    QStringLiteral("中层/共30层"),
                    QStringLiteral("福田区华强北路")};
    for (int i = 1; i <= rows; ++i) {
      row[0] = QString::number(i);
      if (!out.AddRow(row)) return false;
    }
    return out.Commit();
  }
  QTemporaryDir dir;
};

// Small files are held in the writer's buffers until the very end, large ones are written
// as they grow: either way a failed write is an error, never a file under the name.
TEST_F(ExportWriteFailureTest, AFailedWriteKeepsTheOldFileAndSaysWhy) {
#ifdef Q_OS_WIN
  GTEST_SKIP() << "Windows has no file size limit per process (the POSIX RLIMIT_FSIZE) to stand for a full disk";
#else
  struct Case {
    TExportFormat format;
    const char* name;
    int rows;
  };
  const Case cases[] = {
      {TExportFormat::Text, "small.txt", 32},  {TExportFormat::Text, "large.txt", 20000},
      {TExportFormat::Xls, "small.xls", 32},   {TExportFormat::Xls, "large.xls", 3000},
      {TExportFormat::Xlsx, "small.xlsx", 32}, {TExportFormat::Xlsx, "large.xlsx", 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = Path(QLatin1String(c.name));
    WriteFile(file, "old content");
    const QStringList before = Files();
    TExportFile out(c.format, file);
    bool written = false;
    {
      TFileSizeLimit full(1024);
      ASSERT_TRUE(full.Ok());
      written = Write(out, c.rows);
    }
    EXPECT_FALSE(written);
    EXPECT_TRUE(out.Error().contains(file)) << out.Error().toStdString();
    EXPECT_EQ(ReadAll(file), QByteArray("old content"));
    EXPECT_EQ(Files(), before);
  }
#endif
}

// A disk that really fills up: full before the first byte, or filling up part way through
// a write (the system then takes what fits and gives no reason for the rest). Either way
// the user reads "磁盘空间不足", the old file stays as it was and nothing else is left.
TEST_F(ExportWriteFailureTest, AFullDiskIsNamedAsSuch) {
  struct Case {
    TExportFormat format;
    const char* name;
    int rows;
    qint64 room;  // bytes left free before the export
  };
  const Case cases[] = {
      {TExportFormat::Text, "full.txt", 32, 0},         {TExportFormat::Xls, "full.xls", 32, 0},
      {TExportFormat::Xlsx, "full.xlsx", 32, 0},        {TExportFormat::Text, "filling.txt", 20000, 16384},
      {TExportFormat::Xls, "filling.xls", 3000, 16384}, {TExportFormat::Xlsx, "filling.xlsx", 20000, 16384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSmallDisk disk(256 * 1024);
    if (!disk.Ok()) GTEST_SKIP() << disk.Why().toStdString();
    const QString file = disk.Path(QLatin1String(c.name));
    WriteFile(file, "old content");
    disk.FillUpTo(c.room);
    const QStringList before = disk.Files();
    TExportFile out(c.format, file);
    EXPECT_FALSE(Write(out, c.rows));
    EXPECT_TRUE(out.Error().contains(QStringLiteral("磁盘空间不足"))) << out.Error().toStdString();
    EXPECT_TRUE(out.Error().contains(file)) << out.Error().toStdString();
    EXPECT_EQ(ReadAll(file), QByteArray("old content"));
    EXPECT_EQ(disk.Files(), before);
  }
}

// The database the records come from, its journal and the program's own files are
// refused as targets with the reason, before anything is written; the database keeps its
// content.
TEST_F(ExportWriteFailureTest, TheDatabaseAndTheProgramsFilesAreRefused) {
  const QString database = Path("my.db");
  WriteFile(database, "the database");
  const QString refusal = QStringLiteral("不能导出到程序自身的文件");
  for (const TExportFormat format : {TExportFormat::Text, TExportFormat::Xls, TExportFormat::Xlsx}) {
    for (const QString& target : {database, database + "-journal", database + "-wal"}) {
      SCOPED_TRACE(target.toStdString());
      const QString why = ExportTargetError(target, database);
      EXPECT_TRUE(why.contains(refusal)) << why.toStdString();
      EXPECT_TRUE(why.contains(target)) << why.toStdString();
    }
    // The file itself refuses the program folder's database, whatever the caller checked.
    const QString programs = AppDir() + QStringLiteral("data/vx.db");
    TExportFile out(format, programs);
    EXPECT_FALSE(Write(out, 3));
    EXPECT_TRUE(out.Error().contains(refusal)) << out.Error().toStdString();
  }
  EXPECT_EQ(ReadAll(database), QByteArray("the database"));
  EXPECT_EQ(Files(), QStringList{"my.db"});
  // Another file of that folder is a target as before.
  EXPECT_TRUE(ExportTargetError(Path("my.db.xlsx"), database).isEmpty());
}

// The same exports without the limit are written: the failures above are the disk's.
TEST_F(ExportWriteFailureTest, TheSameExportsWithRoomAreWritten) {
  for (const TExportFormat format : {TExportFormat::Text, TExportFormat::Xls, TExportFormat::Xlsx}) {
    const QString file = Path(QStringLiteral("room"));
    WriteFile(file, "old content");
    TExportFile out(format, file);
    EXPECT_TRUE(Write(out, 32)) << out.Error().toStdString();
    EXPECT_GT(QFileInfo(file).size(), 1024);
  }
}

// A target that is a link, a named pipe or a folder is refused before anything is written:
// a link would be written through to a file elsewhere, a pipe replaced by a plain file.
TEST_F(ExportWriteFailureTest, ATargetThatIsNoPlainFileIsRefused) {
  const QString elsewhere = Path("elsewhere.txt");
  WriteFile(elsewhere, "someone else's file");
  struct Case {
    const char* name;
    const char* reason;
  };
#ifdef Q_OS_WIN
  // Windows has no named pipe in the file system, and QFile::link makes a shell link
  // (.lnk), an ordinary file there: only the folder.
  ASSERT_TRUE(QDir().mkpath(Path("folder.txt")));
  const Case cases[] = {
      {"folder.txt", "不是普通文件"},
  };
#else
  ASSERT_TRUE(QFile::link(elsewhere, Path("link.txt")));
  ASSERT_TRUE(QFile::link(Path("nowhere.txt"), Path("dangling.txt")));
  ASSERT_EQ(::mkfifo(QFile::encodeName(Path("pipe.txt")).constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkpath(Path("folder.txt")));
  const Case cases[] = {
      {"link.txt", "链接"},
      {"dangling.txt", "链接"},
      {"pipe.txt", "不是普通文件"},
      {"folder.txt", "不是普通文件"},
  };
#endif
  for (const TExportFormat format : {TExportFormat::Text, TExportFormat::Xls, TExportFormat::Xlsx}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const QStringList before = Files();
      const QString target = Path(QLatin1String(c.name));
      EXPECT_FALSE(ExportTargetError(target).isEmpty());
      TExportFile out(format, target);
      EXPECT_FALSE(Write(out, 3));
      EXPECT_TRUE(out.Error().contains(QString::fromUtf8(c.reason))) << out.Error().toStdString();
      EXPECT_TRUE(out.Error().contains(target)) << out.Error().toStdString();
      EXPECT_EQ(Files(), before);
    }
  }
  EXPECT_EQ(ReadAll(elsewhere), QByteArray("someone else's file"));
#ifndef Q_OS_WIN
  EXPECT_TRUE(QFileInfo(Path("link.txt")).isSymLink());
  EXPECT_FALSE(QFileInfo::exists(Path("nowhere.txt")));
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(Path("pipe.txt")).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
#endif
  // A plain file, or no file at all, is a target.
  EXPECT_TRUE(ExportTargetError(elsewhere).isEmpty());
  EXPECT_TRUE(ExportTargetError(Path("new.txt")).isEmpty());
}

}  // namespace

// The files a file the user asks for must never replace: the open database and its
// companions, the program folder's settings, executables, libraries and data, reached by
// any name (relative, through links, a hard link).
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

#include "app/ProgramRules.h"
#include "support/DllImport.h"
#include "support/Global.h"
#include "support/ProgramFiles.h"
#include "update/ServiceConfig.h"

namespace {

class ProgramFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    for (const char* folder : {"prog/data/rules", "db", "elsewhere"}) ASSERT_TRUE(QDir().mkpath(Path(folder)));
    for (const QString& file :
         {QStringLiteral("prog/qorv"), QStringLiteral("prog/qorv-cli"), QStringLiteral("prog/") + kUpdaterFile,
          QStringLiteral("prog/") + TPlugin::LibraryFileName(), QStringLiteral("prog/qorv.cfg"),
          QStringLiteral("prog/") + kUpdateLogFile, QStringLiteral("prog/data/vx.db"),
          QStringLiteral("prog/data/Provinces.xml"), QStringLiteral("prog/data/Cities.xml"),
          QStringLiteral("prog/") + kRulesFolder + QStringLiteral("house.toml"), QStringLiteral("prog/user.xlsx"),
          QStringLiteral("db/my.db"), QStringLiteral("db/other.db"), QStringLiteral("elsewhere/copy.db")})
      WriteFile(Path(file));
  }
  QString Path(const QString& name) const { return dir.filePath(name); }
  static void WriteFile(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("content");
  }
  bool Own(const QString& path, const QString& database) const {
    return IsProgramOwnFile(path, database, Path("prog") + QLatin1Char('/'));
  }
  QTemporaryDir dir;
};

TEST_F(ProgramFilesTest, TheProgramsFilesAndTheDatabaseAreRecognisedByEveryName) {
  const QString db = Path("db/my.db");
  struct Case {
    QString path;
    bool own;
  };
  std::vector<Case> cases = {
      // the program folder's files, existing or not yet there
      {Path("prog/qorv"), true},
      {Path("prog/qorv-cli"), true},
      {Path("prog/") + kUpdaterFile, true},
      {Path("prog/") + TPlugin::LibraryFileName(), true},
      {Path("prog/qorv.cfg"), true},
      {Path("prog/") + kUpdateLogFile, true},
      {Path("prog/") + kPackageFile, true},
      {Path("prog/") + kUpdaterArchive, true},
      {Path("prog/data/Provinces.xml"), true},
      {Path("prog/data/Cities.xml"), true},
      {Path("prog/") + kRulesFolder + QStringLiteral("house.toml"), true},
      {Path("prog/") + kRulesFolder + QStringLiteral("new.toml"), true},
      {Path("prog/data/vx.db"), true},
      {Path("prog/data/vx.db-journal"), true},
      {Path("prog/other.dll"), true},
      {Path("prog/data/../qorv.cfg"), true},
      {Path("prog/./data//vx.db"), true},
      // the database the store has open, and SQLite's files beside it
      {db, true},
      {db + "-journal", true},
      {db + "-wal", true},
      {db + "-shm", true},
      // anything else
      {Path("prog/user.xlsx"), false},
      {Path("prog/new.txt"), false},
      {Path("prog/data/vx.db.xls"), false},
      {Path("prog/qorv.cfg.txt"), false},
      {Path("prog/data/export.txt"), false},
      {Path("db/other.db"), false},
      {Path("elsewhere/copy.db"), false},
      {Path("elsewhere/new.db"), false},
      {QString(), false},
  };
#ifndef Q_OS_WIN
  // Through links: of the file, of a folder on the way, and a second name of the file.
  ASSERT_TRUE(QFile::link(Path("prog/data"), Path("elsewhere/data-link")));
  ASSERT_TRUE(QFile::link(Path("prog/qorv.cfg"), Path("elsewhere/cfg-link")));
  ASSERT_TRUE(QFile::link(Path("prog/data/vx.db-wal"), Path("elsewhere/dangling-link")));
  ASSERT_TRUE(QFile::link(Path("prog/user.xlsx"), Path("elsewhere/user-link")));
  ASSERT_EQ(::link(QFile::encodeName(db).constData(), QFile::encodeName(Path("elsewhere/hard.db")).constData()), 0);
  cases.push_back({Path("elsewhere/data-link/vx.db"), true});
  cases.push_back({Path("elsewhere/data-link/vx.db-shm"), true});
  cases.push_back({Path("elsewhere/cfg-link"), true});
  cases.push_back({Path("elsewhere/dangling-link"), true});
  cases.push_back({Path("elsewhere/hard.db"), true});
  cases.push_back({Path("elsewhere/user-link"), false});
#endif
  for (const Case& c : cases) EXPECT_EQ(Own(c.path, db), c.own) << c.path.toStdString();
}

// A path relative to the working folder is the file it reaches from there.
TEST_F(ProgramFilesTest, ARelativePathIsTakenFromTheWorkingFolder) {
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(Path("prog")));
  const bool database = Own(QStringLiteral("data/vx.db"), QString());
  const bool settings = Own(QStringLiteral("./qorv.cfg"), QString());
  const bool mine = Own(QStringLiteral("user.xlsx"), QString());
  ASSERT_TRUE(QDir::setCurrent(Path("db")));
  const bool openDatabase = Own(QStringLiteral("my.db-journal"), QStringLiteral("my.db"));
  ASSERT_TRUE(QDir::setCurrent(before));
  EXPECT_TRUE(database);
  EXPECT_TRUE(settings);
  EXPECT_FALSE(mine);
  EXPECT_TRUE(openDatabase);
}

#ifndef Q_OS_WIN
// SQLite names its journal after the path the database was opened on: a database opened
// through a link has its journal beside the link.
TEST_F(ProgramFilesTest, ADatabaseOpenedThroughALinkKeepsBothJournalNames) {
  ASSERT_TRUE(QFile::link(Path("db/my.db"), Path("elsewhere/link.db")));
  const QString opened = Path("elsewhere/link.db");
  EXPECT_TRUE(Own(Path("elsewhere/link.db-journal"), opened));
  EXPECT_TRUE(Own(Path("db/my.db-journal"), opened));
  EXPECT_TRUE(Own(Path("db/my.db"), opened));
  EXPECT_FALSE(Own(Path("elsewhere/link.db.txt"), opened));
}
#endif

// The running program is one of its own files wherever it was started from.
TEST_F(ProgramFilesTest, TheRunningProgramIsItsOwnFile) {
  EXPECT_TRUE(Own(AppDir() + ExeFileName(), QString()));
  EXPECT_TRUE(IsProgramOwnFile(AppDir() + ExeFileName(), QString(), QString()));
}

}  // namespace

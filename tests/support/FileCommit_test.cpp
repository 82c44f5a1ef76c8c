// Writes of files the user depends on, on a disk that really fills up: the reason reaches
// the user as "磁盘空间不足", other failures keep the system's own text.
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include "app/Settings.h"
#include "common/SmallDisk.h"
#include "support/FileCommit.h"

namespace {

TEST(FileCommitTest, AFullDiskIsNamedHoweverTheWriteMeetsIt) {
  // One large write the system cuts short; many small ones through the file's buffer,
  // whose flush is cut short; a file small enough to wait in the buffer until the commit.
  struct Case {
    const char* name;
    qint64 room;
    qint64 piece;
    qint64 total;
  };
  const Case cases[] = {
      {"one large write, part of it fits", 16384, 1 << 20, 1 << 20},
      {"small writes, part of them fit", 16384, 4000, 400000},
      {"everything held until the commit, nothing fits", 0, 3000, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSmallDisk disk(256 * 1024);
    if (!disk.Ok()) GTEST_SKIP() << disk.Why().toStdString();
    disk.FillUpTo(c.room);
    QSaveFile out(disk.Path(QStringLiteral("out")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    const QByteArray piece(c.piece, 'x');
    bool written = true;
    for (qint64 n = 0; written && n < c.total; n += c.piece) written = WriteAll(out, piece);
    QString why;
    if (written) {
      EXPECT_FALSE(CommitSaveFile(out, &why));
    } else {
      why = WriteFailureText(out);
      out.cancelWriting();
    }
    EXPECT_EQ(why, kDiskFullText);
    EXPECT_FALSE(QFile::exists(disk.Path(QStringLiteral("out"))));
  }
}

TEST(FileCommitTest, OtherFailuresKeepTheSystemsText) {
  EXPECT_EQ(WriteFailureText(ENOSPC), kDiskFullText);
  for (const int code : {EACCES, EIO, EFBIG, EROFS}) EXPECT_EQ(WriteFailureText(code), qt_error_string(code)) << code;
  // A file that cannot be opened for writing: the system's text, not a full disk.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QSaveFile out(dir.filePath(QStringLiteral("missing/out")));
  EXPECT_FALSE(out.open(QIODevice::WriteOnly));
  EXPECT_FALSE(WriteFailureText(out).isEmpty());
  EXPECT_NE(WriteFailureText(out), kDiskFullText);
}

// The settings file on a full disk: the old one stays and the reason names the full disk.
TEST(FileCommitTest, SettingsOnAFullDiskSayWhy) {
  TSmallDisk disk(256 * 1024);
  if (!disk.Ok()) GTEST_SKIP() << disk.Why().toStdString();
  const QString path = disk.Path(QStringLiteral("qorv.cfg"));
  const QByteArray old = "[config]\nfirst=0\n";
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(old), old.size());
  }
  disk.FillUpTo(0);
  QString why;
  EXPECT_FALSE(WriteQorvSettings(path, {{QStringLiteral("first"), QStringLiteral("1")}}, &why));
  EXPECT_TRUE(why.contains(kDiskFullText)) << why.toStdString();
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), old);
}

}  // namespace

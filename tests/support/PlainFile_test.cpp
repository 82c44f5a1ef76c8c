// Files read only as plain files of a bounded size.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/PlainFile.h"

namespace {

// Each case goes through both ReadPlainFile and OpenPlainFile with the same bound, so the two must
// agree on what they refuse.
TEST(PlainFile, OnlyAPlainFileOfAtMostItsBoundIsRead) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto write = [&dir](const char* name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    // EXPECT is used because the lambda returns a value, which the bare return inside ASSERT would
    // not allow. The file closes when f goes out of scope, so its bytes are written out before any
    // case reads them.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  };
  // The bound itself is still accepted: 1000 bytes are read, while 1001 give TooLarge and no
  // bytes.
  const QByteArray bound(1000, 'b');
  struct TCase {
    QString path;
    TPlainFileFault fault;
    QString reason;
    QByteArray bytes;
  };
  std::vector<TCase> cases{
      {write("empty", ""), TPlainFileFault::None, "", ""},
      {write("at-bound", bound), TPlainFileFault::None, "", bound},
      {write("over", bound + 'x'), TPlainFileFault::TooLarge, QStringLiteral("大于 1000 字节"), ""},
      {dir.filePath("none"), TPlainFileFault::Missing, QStringLiteral("文件不存在"), ""},
      {dir.filePath("none/deeper"), TPlainFileFault::Missing, QStringLiteral("文件不存在"), ""},
      {dir.path(), TPlainFileFault::NotPlainFile, QStringLiteral("不是普通文件"), ""},
  };
#ifdef Q_OS_WIN
  cases.push_back({QStringLiteral("NUL"), TPlainFileFault::NotPlainFile, QStringLiteral("不是普通文件"), ""});
#else
  // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
  // here does, so the refusal has to come without that wait.
  const QString pipe = dir.filePath("pipe");
  ASSERT_EQ(QProcess::execute("mkfifo", {pipe}), 0);
  cases.push_back({pipe, TPlainFileFault::NotPlainFile, QStringLiteral("不是普通文件"), ""});
  cases.push_back({QStringLiteral("/dev/zero"), TPlainFileFault::NotPlainFile, QStringLiteral("不是普通文件"), ""});
  // A link is judged by what it reaches: this one leads to endless zeros and is refused, the one
  // to at-bound is read.
  ASSERT_TRUE(QFile::link("/dev/zero", dir.filePath("link-to-zero")));
  cases.push_back({dir.filePath("link-to-zero"), TPlainFileFault::NotPlainFile, QStringLiteral("不是普通文件"), ""});
  ASSERT_TRUE(QFile::link(dir.filePath("at-bound"), dir.filePath("link-to-file")));
  cases.push_back({dir.filePath("link-to-file"), TPlainFileFault::None, "", bound});
#endif
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    const TPlainFileRead read = ReadPlainFile(c.path, bound.size());
    EXPECT_EQ(read.fault, c.fault);
    EXPECT_EQ(read.reason, c.reason);
    EXPECT_EQ(read.bytes, c.bytes);
    if (!read.Ok()) {
      EXPECT_EQ(read.Why(), QStringLiteral("无法读取 %1：%2").arg(c.path, c.reason));
    }
    // Opened for reading in pieces under the same conditions.
    QFile f;
    // f is new for each case and must stay closed when the file is refused.
    EXPECT_EQ(OpenPlainFile(c.path, f, bound.size()), c.fault);
    EXPECT_EQ(f.isOpen(), c.fault == TPlainFileFault::None);
    if (f.isOpen()) {
      EXPECT_EQ(f.readAll(), c.bytes);
    }
  }
  // Units step by 1024: 8388608 bytes read as 8 MB, 16384 as 16 KB.
  EXPECT_EQ(SizeLimitText(8 * 1024 * 1024), QStringLiteral("8 MB"));
  EXPECT_EQ(SizeLimitText(16 * 1024), QStringLiteral("16 KB"));
}

}  // namespace

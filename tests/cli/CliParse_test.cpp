// qorv-cli parse on files that are no saved page: a page over the size a fetched page may
// have, a file that never ends, a pipe, a folder.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include "cli/CliFixture.h"
#include "collect/PageFetch.h"

namespace {

class CliParseTest : public CliProgramTest {};

// A saved page of exactly the largest size a fetched page may have is read; one byte more
// is refused, as the fetch refuses it.
TEST_F(CliParseTest, APageOverTheFetchLimitIsRefused) {
  const QByteArray page =
      "<meta charset=\"utf-8\"><h3 class=\"fl\">两室一厅</h3>"
      "<i class=\"icon_tel\"></i>138 0000 1234</div>";
  struct Case {
    const char* name;
    qint64 size;
    int code;
  };
  const Case cases[] = {
      {"at the limit", THttpClient::kPageMaxBytes, 0},
      {"one byte over", THttpClient::kPageMaxBytes + 1, 2},
      {"far over (sparse)", 3LL * 1024 * 1024 * 1024, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = dir.filePath("page.html");
    {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(f.write(page), page.size());
      ASSERT_TRUE(f.resize(c.size));  // the rest is zero bytes (a hole on disk)
    }
    QElapsedTimer t;
    t.start();
    const Result r = Run({"parse", "house", "http://demo.test/gfangyuan/1/", file}, 30000);
    EXPECT_EQ(r.code, c.code) << r.err.toStdString();
    EXPECT_LT(t.elapsed(), 20000);
    if (c.code == 0) {
      ASSERT_EQ(r.out.size(), 1);
      EXPECT_TRUE(r.out[0].contains(QStringLiteral("13800001234"))) << r.out[0].toStdString();
    } else {
      EXPECT_TRUE(r.out.isEmpty());
      EXPECT_TRUE(r.err.contains(QStringLiteral("大于 8 MB"))) << r.err.toStdString();
    }
  }
}

// What is no plain file is refused before it is read: a device that never ends, a pipe that
// nobody writes to (opening it would wait for ever), a folder.
TEST_F(CliParseTest, WhatIsNoPlainFileIsRefused) {
#ifdef Q_OS_WIN
  // Windows: the null device (its name in every folder) and a folder; it has no endless
  // device like /dev/zero and no named pipe in the file system.
  const QStringList files{QStringLiteral("NUL"), dir.filePath("data")};
#else
  const QString pipe = dir.filePath("pipe.html");
  ASSERT_EQ(QProcess::execute("mkfifo", {pipe}), 0);
  const QStringList files{QStringLiteral("/dev/zero"), pipe, dir.filePath("data")};
#endif
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    QElapsedTimer t;
    t.start();
    const Result r = Run({"parse", "house", "http://demo.test/gfangyuan/1/", file}, 30000);
    EXPECT_EQ(r.code, 2) << r.err.toStdString();
    EXPECT_LT(t.elapsed(), 20000);
    EXPECT_TRUE(r.err.contains(QStringLiteral("不是普通文件"))) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
  }
}

// A saved configuration document is held to the same rules.
TEST_F(CliParseTest, ConfigOfWhatIsNoPlainFileIsRefused) {
  QElapsedTimer t;
  t.start();
#ifdef Q_OS_WIN
  const Result r = Run({"config", QStringLiteral("NUL")}, 30000);
#else
  const Result r = Run({"config", "/dev/zero"}, 30000);
#endif
  EXPECT_EQ(r.code, 3) << r.err.toStdString();
  EXPECT_LT(t.elapsed(), 20000);
  EXPECT_TRUE(r.err.contains(QStringLiteral("不是普通文件"))) << r.err.toStdString();
}

}  // namespace

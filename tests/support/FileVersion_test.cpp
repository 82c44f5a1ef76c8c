#include "support/DllImport.h"
#include "support/Global.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

namespace {

// The version the top-level build gives every program binary.
QString ProjectVersion() {
  QFile top(QStringLiteral(QORV_SOURCE_DIR "/CMakeLists.txt"));
  if (!top.open(QIODevice::ReadOnly)) return QString();
  const QRegularExpression re(QStringLiteral(R"(project\s*\(\s*qorv\s+VERSION\s+([0-9.]+))"));
  const QRegularExpressionMatch m = re.match(QString::fromUtf8(top.readAll()));
  QStringList parts = m.captured(1).split(u'.');
  while (parts.size() < 4) parts << "0";
  return parts.join(u'.');
}

class FileVersion : public ::testing::Test {
 protected:
  QString Write(const QByteArray& bytes) {
    // The counter gives each call a new name (f1.bin, f2.bin), so a loop of writes does not read
    // back an earlier file. The QFile closes on return, which flushes the bytes before the caller
    // opens the path.
    const QString path = dir.filePath(QStringLiteral("f%1.bin").arg(++count));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  QTemporaryDir dir;
  int count = 0;
};

TEST_F(FileVersion, BuiltPluginCarriesTheProjectVersion) {
  const QString expected = ProjectVersion();
  ASSERT_FALSE(expected.isEmpty());
  EXPECT_EQ(FileVersionText(QStringLiteral(QORV_BIN_DIR "/") + TPlugin::LibraryFileName()), expected);
}

TEST_F(FileVersion, MissingOrUnstampedFilesGiveTheDefault) {
  EXPECT_EQ(FileVersionText(dir.filePath("missing.exe")), "1.0.0.0");
  EXPECT_EQ(FileVersionText(dir.path()), "1.0.0.0");  // a folder
  EXPECT_EQ(FileVersionText(Write("")), "1.0.0.0");
  EXPECT_EQ(FileVersionText(Write(QByteArray(100000, 'x'))), "1.0.0.0");
  EXPECT_EQ(FileVersionText(QStringLiteral("/bin/sleep")), "1.0.0.0");
}

struct StampCase {
  QByteArray bytes;
  const char* expected;
};

void PrintTo(const StampCase& c, std::ostream* os) { *os << "stamp giving " << c.expected; }

// Takes WithParamInterface rather than TestWithParam, because FileVersion already brings the
// ::testing::Test base and a second one would be ambiguous.
class FileVersionStamps : public FileVersion, public ::testing::WithParamInterface<StampCase> {};

TEST_P(FileVersionStamps, ReadsTheFirstWellFormedStamp) {
  EXPECT_EQ(FileVersionText(Write(GetParam().bytes)), GetParam().expected);
}

// The length comes from sizeof less one, so NULs inside the literal count and just the compiler's
// own terminator is dropped; a case without a written \0 really has none. Text after a \0 must not
// begin with a digit from 0 to 7, which would join the octal escape.
#define STAMP(s) QByteArray("junk\x01" s, sizeof("junk\x01" s) - 1)

// Wide parts wrap: 70000 - 65536 = 4464, and 65536 becomes 0. A number as long as 99999999999 is
// not wrapped but spoils its stamp.
INSTANTIATE_TEST_SUITE_P(
    Table, FileVersionStamps,
    ::testing::Values(StampCase{STAMP("QORV-FILE-VERSION:1.21.0.0\0tail"), "1.21.0.0"},
                      StampCase{STAMP("QORV-FILE-VERSION:3.4.5.6\0"), "3.4.5.6"},
                      // parts wider than 16 bits keep their low 16 bits
                      StampCase{STAMP("QORV-FILE-VERSION:70000.65535.65536.1\0"), "4464.65535.0.1"},
                      // malformed stamps are skipped
                      StampCase{STAMP("QORV-FILE-VERSION:1.2.3\0"), "1.0.0.0"},
                      StampCase{STAMP("QORV-FILE-VERSION:1.2.x.4\0"), "1.0.0.0"},
                      StampCase{STAMP("QORV-FILE-VERSION:1.2.3.4.5\0"), "1.0.0.0"},
                      StampCase{STAMP("QORV-FILE-VERSION:1..3.4\0"), "1.0.0.0"},
                      StampCase{STAMP("QORV-FILE-VERSION:1.2.3.4"), "1.0.0.0"},  // no NUL before the end
                      StampCase{STAMP("QORV-FILE-VERSION:1.2.3.4 \0"), "1.0.0.0"},
                      StampCase{STAMP("QORV-FILE-VERSION:99999999999.1.1.1\0"), "1.0.0.0"},
                      StampCase{STAMP("QORV-FILE-VERSION:\0"), "1.0.0.0"},
                      // the bare search text (as in a reader's own binary) before the real stamp
                      StampCase{STAMP("QORV-FILE-VERSION:\0QORV-FILE-VERSION:2.0.1.7\0"), "2.0.1.7"},
                      StampCase{STAMP("QORV-FILE-VERSION:1.2\0QORV-FILE-VERSION:5.6.7.8\0"), "5.6.7.8"},
                      StampCase{STAMP("QORV-QORV-FILE-VERSION:9.8.7.6\0"), "9.8.7.6"},
                      StampCase{STAMP("QORV-FILE-VERSION:1.1.1.1\0QORV-FILE-VERSION:2.2.2.2\0"), "1.1.1.1"},
                      StampCase{STAMP("qorv-file-version:1.2.3.4\0"), "1.0.0.0"}));  // the marker is exact

TEST_F(FileVersion, StampAnywhereAcrossReadChunksIsFound) {
  // Reads go in chunks of 64 KiB; put the stamp across the first chunk end at every cut.
  const QByteArray stamp("QORV-FILE-VERSION:12.345.6.78901", 32);
  const qsizetype chunk = 64 * 1024;
  // At cut 0 the 32-byte stamp starts the second chunk, at 32 its NUL does, and at 33 the NUL is
  // the first chunk's last byte. The last part wraps: 78901 - 65536 = 13365.
  for (qsizetype cut = 0; cut <= stamp.size() + 1; ++cut) {
    QByteArray bytes(chunk - cut, 'z');
    bytes += stamp;
    bytes += '\0';
    bytes += QByteArray(1000, 'z');
    EXPECT_EQ(FileVersionText(Write(bytes)), "12.345.6.13365") << "cut " << cut;
  }
}

TEST_F(FileVersion, StampDeepInALargeFile) {
  // 5 MiB is 80 chunks of 64 KiB, so the stamp starts 83 bytes before the end of the 80th chunk
  // and a rest of 17 bytes follows. The replacement is as long as what it covers, so the size
  // stays.
  QByteArray bytes(5 * 1024 * 1024 + 17, '\0');
  const QByteArray stamp("QORV-FILE-VERSION:4.3.2.1\0", 26);
  bytes.replace(bytes.size() - 100, stamp.size(), stamp);
  EXPECT_EQ(FileVersionText(Write(bytes)), "4.3.2.1");
}

}  // namespace

#include "app/Settings.h"

#include "support/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#ifndef Q_OS_WIN
#include "common/FileSizeLimit.h"
#endif

namespace {

TEST(SettingsTest, FetchRetryWaitSetsTheBackoffSchedule) {
  struct TCase {
    const char* line;  // empty: the key is missing
    std::optional<int> firstMs;
  };
  for (const TCase& c : {TCase{"", std::nullopt}, TCase{"fetchretrywaitms=250", 250}, TCase{"fetchretrywaitms=0", 0},
                         TCase{"fetchretrywaitms=abc", std::nullopt}, TCase{"fetchretrywaitms=-5", std::nullopt},
                         TCase{"fetchretrywaitms=600000", std::nullopt}}) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile f(dir.filePath("qorv.cfg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("[config]\nhousesite=http://127.0.0.1:1/\n") + c.line + "\n");
    f.close();
    const TQorvConfig cfg = LoadQorvConfig(dir.filePath("qorv.cfg"));
    ASSERT_EQ(cfg.fetchBackoff.has_value(), c.firstMs.has_value()) << c.line;
    if (!c.firstMs) continue;
    EXPECT_EQ(cfg.fetchBackoff->firstMs, *c.firstMs) << c.line;
    EXPECT_EQ(cfg.fetchBackoff->maxMs, *c.firstMs * 8) << c.line;
  }
}

// The number of listings that makes a number an agent's: read within 2 to 1000, else the
// default of 3.
TEST(SettingsTest, AgentListingsIsReadWithinItsRange) {
  struct TCase {
    const char* line;  // empty: the key is missing
    int listings;
  };
  for (const TCase& c :
       {TCase{"", 3}, TCase{"agentlistings=5", 5}, TCase{"agentlistings=2", 2}, TCase{"agentlistings=1000", 1000},
        TCase{"agentlistings=1", 3}, TCase{"agentlistings=1001", 3}, TCase{"agentlistings=many", 3}}) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile f(dir.filePath("qorv.cfg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("[config]\nhousesite=http://127.0.0.1:1/\n") + c.line + "\n");
    f.close();
    EXPECT_EQ(LoadQorvConfig(dir.filePath("qorv.cfg")).agentListings, c.listings) << c.line;
  }
}

// Marking the first run rewrites qorv.cfg: on a disk that fills up on the way the file keeps
// every setting it had (the site addresses above all), and with room it gains the mark.
TEST(SettingsTest, TheFirstRunMarkNeverCostsTheSettingsFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("qorv.cfg");
  QByteArray text = "[config]\nhousesite=http://127.0.0.1:1/\nrenthost=127.0.0.1\n";
  for (int i = 0; i < 60; ++i) text += "note" + QByteArray::number(i) + "=a setting the user keeps in this file\n";
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(text), text.size());
  }
#ifdef Q_OS_WIN
  // Windows has no file size limit per process (the POSIX RLIMIT_FSIZE) to stand for the
  // full disk: only the rewrite with room is checked there.
#else
  {
    TFileSizeLimit full(1024);
    ASSERT_TRUE(full.Ok());
    // Not written, and said so.
    QString why;
    EXPECT_FALSE(SaveFirstRunDone(path, &why));
    EXPECT_TRUE(why.startsWith(QStringLiteral("无法写入 ") + path)) << why.toStdString();
  }
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), text);
  f.close();
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"qorv.cfg"});
  EXPECT_FALSE(LoadQorvConfig(path).first);
#endif

  ASSERT_TRUE(SaveFirstRunDone(path));
  const TQorvConfig cfg = LoadQorvConfig(path);
  EXPECT_TRUE(cfg.first);
  EXPECT_EQ(cfg.house.housesite, QStringLiteral("http://127.0.0.1:1/"));
}

}  // namespace

namespace {

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// Saving edits the lines of the keys it changes and nothing else: comments, other keys and
// other sections stay; a key new to the file goes after its commented-out example.
TEST(SettingsTest, SavingRewritesOnlyTheChangedKeysAndKeepsTheComments) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("qorv.cfg");
  WriteAll(path,
           "; qorv settings\n[config]\n; the site\nhousesite=http://old.test/\nrenthost=zu.old.test\n"
           ";sitegoneseconds=60\nconfigkey=abc\n\n[other]\nkeep=1\n");
  ASSERT_TRUE(WriteQorvSettings(path, {{"housesite", QString("http://new.test/")},
                                       {"sitegoneseconds", QString("90")},
                                       {"configkey", std::nullopt},
                                       {"exportfolder", QString("/tmp/导出, 文件夹; \"x\"")}}));
  EXPECT_EQ(ReadAll(path), QByteArray("; qorv settings\n[config]\n; the site\nhousesite=http://new.test/\n"
                                      "renthost=zu.old.test\n;sitegoneseconds=60\nsitegoneseconds=90\n"
                                      "exportfolder=\"/tmp/导出, 文件夹; \\\"x\\\"\"\n\n[other]\nkeep=1\n"));
  const TQorvConfig cfg = LoadQorvConfig(path);
  EXPECT_EQ(cfg.house.housesite, "http://new.test/");
  EXPECT_EQ(cfg.siteGoneSeconds, 90);
  EXPECT_EQ(cfg.configkey, TQorvConfig::kDefaultConfigKey);
  EXPECT_EQ(cfg.exportfolder, QStringLiteral("/tmp/导出, 文件夹; \"x\""));  // read back as written

  // A file without the section gets it; a missing file is made.
  const QString fresh = dir.filePath("fresh.cfg");
  ASSERT_TRUE(WriteQorvSettings(fresh, {{"first", QString("1")}}));
  EXPECT_EQ(ReadAll(fresh), QByteArray("[config]\nfirst=1\n"));
}

// A qorv.cfg an editor saved in GBK: a write keeps every line it does not change byte for
// byte (the Chinese comments and schedules above all), writes its own lines in GBK too, and
// the reader takes the file's Chinese values as they are meant. Line ends stay as they were.
TEST(SettingsTest, AFileInGbkKeepsEveryLineTheWriteDoesNotChange) {
  TTextCodec gbk = TTextCodec::Gbk();
  const QString original = QStringLiteral(
      "; qorv 的设置（GBK 编码）\n[config]\n; 房产网站地址\nhousesite=http://old.test/\nrenthost=zu.old.test\n"
      "; 定时采集：每天早上\nschedule1=广东 深圳 daily 07:30\nschedule1last=2024-03-04T07:30:00\n"
      "exportfolder=/导出/房源\n\n[其他]\n备注=保留\n");
  struct TCase {
    const char* name;
    bool crlf;
    bool lastLineEnded;
  };
  for (const TCase& c :
       {TCase{"LF", false, true}, TCase{"CR LF", true, true}, TCase{"no end after the last line", false, false}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("qorv.cfg");
    QByteArray bytes = gbk.Encode(original);
    ASSERT_FALSE(bytes.contains("\xef\xbf\xbd"));  // real GBK bytes, no replacement characters
    if (c.crlf) bytes.replace("\n", "\r\n");
    if (!c.lastLineEnded) bytes.chop(c.crlf ? 2 : 1);
    WriteAll(path, bytes);

    // The reader takes the Chinese values as the file means them.
    const TQorvConfig before = LoadQorvConfig(path);
    ASSERT_EQ(before.schedule.size(), 1u);
    EXPECT_EQ(before.schedule[0].province, QStringLiteral("广东"));
    EXPECT_EQ(before.schedule[0].city, QStringLiteral("深圳"));
    EXPECT_EQ(before.exportfolder, QStringLiteral("/导出/房源"));

    // One key changed, one added (a Chinese value): every other line keeps its bytes.
    QString why;
    ASSERT_TRUE(WriteQorvSettings(
        path, {{"housesite", QString("http://new.test/")}, {"schedule2", QStringLiteral("江苏 全部 every 6")}}, &why))
        << why.toStdString();
    const QByteArray eol = c.crlf ? "\r\n" : "\n";
    const QList<QByteArray> oldLines = bytes.split('\n');
    const QList<QByteArray> newLines = ReadAll(path).split('\n');
    ASSERT_EQ(newLines.size(), oldLines.size() + 1);
    for (qsizetype i = 0, j = 0; i < oldLines.size(); ++i, ++j) {
      if (oldLines[i].startsWith("housesite=")) {
        EXPECT_EQ(newLines[j], "housesite=http://new.test/" + eol.chopped(1));
        continue;
      }
      if (oldLines[i].startsWith("exportfolder=")) {
        // The new key goes at the end of the section, after the last key.
        EXPECT_EQ(newLines[j], oldLines[i]);
        ++j;
        EXPECT_EQ(newLines[j], gbk.Encode(QStringLiteral("schedule2=江苏 全部 every 6")) + eol.chopped(1));
        continue;
      }
      if (i + 1 == oldLines.size() && !c.lastLineEnded) {
        // The last line, still last: without an end as before.
        EXPECT_EQ(newLines[j], oldLines[i]);
        continue;
      }
      EXPECT_EQ(newLines[j], oldLines[i]) << "line " << i + 1;
    }
    const TQorvConfig after = LoadQorvConfig(path);
    EXPECT_EQ(after.house.housesite, QStringLiteral("http://new.test/"));
    ASSERT_EQ(after.schedule.size(), 2u);
    EXPECT_EQ(after.schedule[0].city, QStringLiteral("深圳"));
    EXPECT_EQ(after.schedule[1].province, QStringLiteral("江苏"));
  }
}

// A file that is no plain file is not replaced: the write says why.
TEST(SettingsTest, AWriteOverWhatIsNoPlainFileIsRefusedAndSaid) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.filePath("qorv.cfg");
  ASSERT_TRUE(QDir().mkpath(folder));
  QString why;
  EXPECT_FALSE(SaveFirstRunDone(folder, &why));
  EXPECT_EQ(why, QStringLiteral("无法读取 %1：不是普通文件").arg(folder));
  EXPECT_TRUE(QFileInfo(folder).isDir());
}

}  // namespace

#include "app/Settings.h"

#include <QDir>
#include <QFile>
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
    SaveFirstRunDone(path);
  }
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), text);
  f.close();
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"qorv.cfg"});
  EXPECT_FALSE(LoadQorvConfig(path).first);
#endif

  SaveFirstRunDone(path);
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

}  // namespace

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

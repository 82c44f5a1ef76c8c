#include "app/Settings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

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

}  // namespace

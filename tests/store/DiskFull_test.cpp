// The database on a disk that fills up: the store's message names the full disk in the
// words every other write failure uses.
#include <gtest/gtest.h>

#include "common/SmallDisk.h"
#include "store/DataManager.h"
#include "support/FileCommit.h"

namespace {

TEST(StoreDiskFullTest, AFullDiskIsNamedInTheStoresMessage) {
  TSmallDisk disk(256 * 1024);
  if (!disk.Ok()) GTEST_SKIP() << disk.Why().toStdString();
  TDataManager data(TDbPath{disk.Path(QStringLiteral("vx.db"))});
  // Rows until the disk refuses one (a few hundred kilobytes of text).
  const QString address(2000, QChar(u'路'));
  int stored = 0;
  for (; stored < 10000; ++stored) {
    data.ReSet();
    data.AddField(QStringLiteral("hid"), 1);
    data.AddField(QStringLiteral("UName"), QStringLiteral("王先生%1").arg(stored));
    data.AddField(QStringLiteral("dz"), address);
    if (data.InsertTable(QStringLiteral("tbl_house")) == 0) break;
  }
  ASSERT_LT(stored, 10000) << "the disk never filled up";
  EXPECT_GT(stored, 0);
  EXPECT_TRUE(data.LastError().contains(kDiskFullText)) << data.LastError().toStdString();
  // Any other statement that needs room says so too.
  EXPECT_FALSE(data.ExecSql(QStringLiteral("create table copy as select * from tbl_house")));
  EXPECT_TRUE(data.LastError().contains(kDiskFullText)) << data.LastError().toStdString();
}

}  // namespace

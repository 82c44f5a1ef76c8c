#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "export/ExportData.h"
#include "export/RecordColumns.h"
#include "screens/RecordModel.h"
#include "support/TextCodec.h"

namespace {

// Every cell comes back exactly as appended, whatever its length: the lengths around
// the point where a cell's length takes a second unit, and empty cells anywhere.
TEST(RecordModelTest, CellsComeBackExactly) {
  const QStringList columns = HouseListColumns();
  TRecordModel model(columns);
  const std::vector<qsizetype> lengths = {0, 1, 0x7FFE, 0x7FFF, 0x8000, 0x8001, 70000};
  std::vector<QStringList> rows;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    QStringList cells{QString::number(i + 1), QStringLiteral("联系人%1").arg(i), QString(), QStringLiteral("0755-1")};
    cells << QString(lengths[i], QChar(u'楼')) << QStringLiteral("x") << QString() << QStringLiteral("😀") << ""
          << "end";
    rows.push_back(cells);
    model.Append(static_cast<int>(100 + i), cells);
  }
  ASSERT_EQ(model.rowCount(), static_cast<int>(rows.size()));
  for (int r = 0; r < model.rowCount(); ++r) {
    EXPECT_EQ(model.RecordID(r), 100 + r);
    EXPECT_EQ(model.data(model.index(r, 0), Qt::UserRole).toInt(), 100 + r);
    for (int c = 0; c < model.columnCount(); ++c) {
      EXPECT_EQ(model.Cell(r, c), rows[static_cast<std::size_t>(r)][c]) << r << "," << c;
      EXPECT_EQ(model.data(model.index(r, c)).toString(), rows[static_cast<std::size_t>(r)][c]);
    }
    EXPECT_TRUE(model.Cell(r, -1).isNull());
    EXPECT_TRUE(model.Cell(r, 10).isNull());
  }
  // A row shorter than the header shows empty cells past its end.
  model.Append(7, {QStringLiteral("8"), QStringLiteral("王")});
  EXPECT_EQ(model.Cell(7, 1), QStringLiteral("王"));
  EXPECT_TRUE(model.Cell(7, 5).isEmpty());
  // Removing rows keeps the others' cells with them.
  model.RemoveRows({0, 2});
  ASSERT_EQ(model.rowCount(), 6);
  EXPECT_EQ(model.RecordID(0), 101);
  EXPECT_EQ(model.Cell(1, 4), rows[3][4]);
}

// The window's export reads the model's rows directly.
TEST(RecordModelTest, ExportWritesTheShownRowsFromTheModel) {
  QTemporaryDir dir;
  TRecordModel model(HouseListColumns());
  model.BeginBatch();
  for (int i = 0; i < 2500; ++i) {
    THourseInfo h;
    h.UName = QStringLiteral("业主%1").arg(i);
    h.Tel = QStringLiteral("0%1").arg(13800000000LL + i);
    model.Append(i + 1, QStringList{QString::number(i + 1)} + HouseListCells(h));
  }
  model.Append(9999, {QStringLiteral("2501"), QStringLiteral("last of batch")});
  model.EndBatch();
  model.BeginBatch();
  model.Append(10000, {QStringLiteral("2502"), QStringLiteral("kept back")});  // not shown: not exported
  const QString file = dir.filePath("shown.txt");
  QString error;
  ASSERT_TRUE(WriteModelExport(TExportFormat::Text, file, model, &error)) << error.toStdString();
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList lines = TTextCodec::Gbk().Decode(f.readAll()).split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), 1 + 2501 + 1);
  EXPECT_EQ(lines[0], HouseListColumns().join(','));
  EXPECT_EQ(lines[1], QStringLiteral("1,业主0,013800000000, , , , , , , "));
  EXPECT_EQ(lines[2500], QStringLiteral("2500,业主2499,013800002499, , , , , , , "));
  EXPECT_EQ(lines[2501], QStringLiteral("2501,last of batch, , , , , , , , "));
  model.EndBatch();
}

}  // namespace

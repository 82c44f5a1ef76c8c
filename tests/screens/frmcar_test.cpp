/*
 * Collects three car records through the screen, then checks that their start date reaches tbl_car
 * but none of the listed rows.
 */
#include <QByteArray>
#include <QStringList>

#include <variant>

#include <vector>

#include "screens/ScreenFixture.h"

namespace {

// What only the car-owner screen does; the cases both screens share run for it in
// RecordScreen_test.cpp.

TEST_F(CarScreenTest, TheFirstRegistrationIsStoredButNotListed) {
  const std::vector<TScreenRecord> records = Records(QStringLiteral("张"), 3);
  recordsFor[QStringLiteral("http://sz.example/")] = records;
  Choose(QStringLiteral("广东"), QStringLiteral("深圳"));
  screen->btnstartClick();
  ASSERT_TRUE(Idle());
  const int entry = screen->CurAreaid();
  ASSERT_GT(entry, 0);

  const QString startDate = std::get<TCarInfo>(records[0]).StartDate;
  // With an empty date the stored-value check could pass although no date was saved.
  ASSERT_FALSE(startDate.isEmpty());
  EXPECT_EQ(Db("select StartDate from tbl_car where hid=" + QByteArray::number(entry)), QStringList(3, startDate));
  // QStringList::contains compares whole cells, so a date inside longer text would not be noticed
  // here; the exact comparison below covers that.
  for (const QStringList& row : Rows()) EXPECT_FALSE(row.contains(startDate)) << row.join(',').toStdString();
  EXPECT_EQ(Rows(), RowsOf(records));
}

}  // namespace

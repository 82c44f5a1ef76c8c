#include <QAbstractItemModel>
#include <QByteArray>
#include <QLabel>
#include <QTimer>

#include <chrono>
#include <vector>

#include "screens/ScreenFixture.h"

namespace {

// What only the house-owner screen does; the cases both screens share run for it in
// RecordScreen_test.cpp.

// A house reload comes in a batch (its first and last rows marked) and lets the window
// take a turn now and then (the pacer says when); at a turn the rows handed on so far
// are shown once they are as many as the rows shown already, so the view meets a few
// growing insertions, not one per turn. Without a turn the rows show in one insertion
// at the end. (A car reload has no batch marks: each of its rows is shown as it comes.)
TEST_F(HouseScreenTest, ALongReloadShowsItsRowsInGrowingInsertionsAtTheWindowsTurns) {
  const int id = StoreEntry(QStringLiteral("广东-深圳"), 0, QString());
  ASSERT_EQ(StoreBulk(id, 5000), SQLITE_OK);
  const int other = StoreEntry(QStringLiteral("广东-珠海"), 1, QStringLiteral("珠"));
  his->LoadHis(KindNumber());
  struct Case {
    const char* name;
    TEventPacer::TClock::duration step;  // how far the clock moves between two questions
    std::vector<int> insertions;
    int turns;
  };
  const Case cases[] = {
      {"a turn after every row", std::chrono::milliseconds(20), {1000, 1000, 2000, 1000}, 5000},
      {"a turn every 250 rows", std::chrono::microseconds(80), {1000, 1000, 2000, 1000}, 20},
      {"no turn", std::chrono::milliseconds(0), {5000}, 0},
  };
  auto now = TEventPacer::TClock::time_point{};  // outlives every pacer below
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reloadPacer = TEventPacer(std::chrono::milliseconds(0));
    ClickHis(other);
    now = {};
    reloadPacer = TEventPacer(std::chrono::milliseconds(20), [&now, step = c.step] { return now += step; });
    std::vector<int> insertions;
    std::vector<QString> counts;
    const QMetaObject::Connection watch =
        QObject::connect(screen->model, &QAbstractItemModel::rowsInserted,
                         [&](const QModelIndex&, int first, int last) { insertions.push_back(last - first + 1); });
    int turns = 0;
    bool reloading = false;
    onReloadRow = [&reloading](int) { reloading = true; };
    QTimer turn;  // counts the turns the event loop takes during the reload
    QObject::connect(&turn, &QTimer::timeout, [&] {
      if (!reloading) return;
      // One turn of the window may fire the timer more than once (Qt runs a zero timer
      // again while events it posts are pending): a turn is a timer call that sees rows
      // handed on since the last one.
      const QString label = screen->lblcount->text();
      if (!counts.empty() && counts.back() == label) return;
      ++turns;
      counts.push_back(label);
    });
    turn.start(0);
    ClickHis(id);
    turn.stop();
    onReloadRow = nullptr;
    QObject::disconnect(watch);
    EXPECT_EQ(insertions, c.insertions);
    EXPECT_EQ(turns, c.turns);
    // At every turn the count says how many rows have been handed on.
    for (std::size_t i = 0; i < counts.size(); ++i)
      EXPECT_EQ(counts[i], QStringLiteral("已获取%1条记录").arg((i + 1) * 5000 / counts.size())) << i;
    EXPECT_EQ(ShownIDs(), DbIDs(id));
    EXPECT_EQ(screen->model->Cell(4999, 0), QStringLiteral("5000"));
    EXPECT_EQ(screen->lblcount->text(), QStringLiteral("已获取5000条记录"));
  }
  reloadPacer = TEventPacer(std::chrono::milliseconds(0));
}

}  // namespace

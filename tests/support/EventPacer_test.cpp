#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/EventPacer.h"

namespace {

using std::chrono::milliseconds;

// The pacer against a clock the test sets: due once the interval has passed since it
// was last due (or made), and counting from then on.
TEST(EventPacerTest, DueOncePerIntervalOfTheClock) {
  struct Case {
    const char* name;
    int interval;
    std::vector<int> times;  // the clock at each question, ms after the pacer was made
    std::vector<bool> due;
  };
  const Case cases[] = {
      {"before, at and after the interval",
       20,
       {5, 19, 20, 21, 39, 40, 100, 101},
       {false, false, true, false, false, true, true, false}},
      {"a long pause counts once", 20, {500, 510, 520}, {true, false, true}},
      {"interval 0: every time", 0, {0, 0, 1, 1}, {true, true, true, true}},
      {"the clock standing still", 20, {0, 0, 0}, {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = TEventPacer::TClock::time_point{} + std::chrono::hours(1);
    auto now = start;
    TEventPacer pacer(milliseconds(c.interval), [&now] { return now; });
    EXPECT_EQ(pacer.Interval(), milliseconds(c.interval));
    ASSERT_EQ(c.times.size(), c.due.size());
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      now = start + milliseconds(c.times[i]);
      EXPECT_EQ(pacer.Due(), c.due[i]) << "at " << c.times[i] << " ms";
    }
  }
}

}  // namespace

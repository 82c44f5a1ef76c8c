#pragma once

#include <chrono>
#include <functional>
#include <utility>

// Says when a long piece of work on the window thread should let the event loop run:
// at most once per interval, measured on the monotonic clock. Asking costs a clock read,
// so it can be asked after every row of a reload. An interval of 0 is due every time.
class TEventPacer {
 public:
  using TClock = std::chrono::steady_clock;
  using TNow = std::function<TClock::time_point()>;

  explicit TEventPacer(std::chrono::milliseconds interval, TNow now = &TClock::now)
      : m_interval(interval), m_now(std::move(now)), m_last(m_now()) {}

  // True when interval has passed since the last time it said so (or since it was
  // made); the time counts from now on.
  bool Due() {
    const TClock::time_point t = m_now();
    if (t - m_last < m_interval) return false;
    m_last = t;
    return true;
  }

  std::chrono::milliseconds Interval() const { return m_interval; }

 private:
  std::chrono::milliseconds m_interval;
  TNow m_now;
  TClock::time_point m_last;
};

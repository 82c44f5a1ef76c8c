#pragma once

#include <QDeadlineTimer>

#include <chrono>
#include <thread>

// Checks cond every millisecond until it holds or ms have passed; whether it holds. Runs no
// event loop: for waits off the window thread, or where events must not run meanwhile
// (elsewhere QTest::qWaitFor).
template <typename Cond>
bool WaitUntil(Cond&& cond, int ms = 5000) {
  const QDeadlineTimer deadline(ms);
  while (!cond()) {
    if (deadline.hasExpired()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

#pragma once

#include <chrono>
#include <cstdint>

// Milliseconds of the monotonic clock: for intervals, never for dates.
inline std::int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

#include "collect/PageFetch.h"

#include <chrono>
#include <mutex>
#include <utility>

namespace {

constexpr std::int64_t kGateIntervalMs = 500;

std::int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The mutex itself always exists, so a thread entering the gate while the window releases
// it never touches freed memory; "released" is only the flag below.
struct TGateState {
  std::mutex lock;
  bool exists = false;
  std::int64_t lastOpening = 0;
  TGateClock clock = SteadyMs;
};

TGateState& Gate() {
  static TGateState g;
  return g;
}

}  // namespace

void DetailRateGateCreate() {
  TGateState& g = Gate();
  std::lock_guard<std::mutex> hold(g.lock);
  g.exists = true;
}

void DetailRateGateRelease() {
  TGateState& g = Gate();
  std::lock_guard<std::mutex> hold(g.lock);
  g.exists = false;
}

void DetailRateGateReset() {
  TGateState& g = Gate();
  std::lock_guard<std::mutex> hold(g.lock);
  g.lastOpening = 0;
}

bool DetailRateGateExists() {
  TGateState& g = Gate();
  std::lock_guard<std::mutex> hold(g.lock);
  return g.exists;
}

bool DetailRateGate() {
  TGateState& g = Gate();
  std::lock_guard<std::mutex> hold(g.lock);
  if (!g.exists) return false;
  const std::int64_t now = g.clock();
  if (now - g.lastOpening > kGateIntervalMs) {
    g.lastOpening = now;
    return true;
  }
  return false;
}

TGateClock SetDetailRateGateClock(TGateClock clock) {
  TGateState& g = Gate();
  std::lock_guard<std::mutex> hold(g.lock);
  if (!clock) clock = SteadyMs;
  return std::exchange(g.clock, std::move(clock));
}

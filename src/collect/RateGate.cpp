#include "collect/RateGate.h"

#include <algorithm>
#include <utility>

#include "support/SteadyClock.h"

TDetailRateGate::TDetailRateGate() : m_clock(SteadyMs) {}

TDetailRateGate::TDetailRateGate(TClock clock) : m_clock(clock ? std::move(clock) : TClock(SteadyMs)) {}

bool TDetailRateGate::TryOpen() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_closed) return false;
  const std::int64_t now = m_clock();
  if (m_everOpened && now - m_lastOpening <= m_intervalMs) return false;
  m_everOpened = true;
  m_lastOpening = now;
  ++m_openings;
  return true;
}

void TDetailRateGate::Close() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_closed = true;
}

bool TDetailRateGate::Closed() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_closed;
}

std::int64_t TDetailRateGate::Openings() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_openings;
}

void TDetailRateGate::SetClock(TClock clock) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_clock = clock ? std::move(clock) : TClock(SteadyMs);
}

void TDetailRateGate::SetIntervalMs(std::int64_t ms) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_intervalMs = std::max(kIntervalMs, ms);
}

std::int64_t TDetailRateGate::IntervalMs() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_intervalMs;
}

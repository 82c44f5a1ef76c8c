#include "collect/RateGate.h"

#include <algorithm>
#include <utility>

#include "collect/SharedPaceFile.h"
#include "support/SteadyClock.h"

TDetailRateGate::TDetailRateGate() : m_clock(SteadyMs) {}

TDetailRateGate::TDetailRateGate(TClock clock) : m_clock(clock ? std::move(clock) : TClock(SteadyMs)) {}

TDetailRateGate::~TDetailRateGate() = default;

bool TDetailRateGate::ShareThroughFile(const QString& path, TClock wallClock) {
  auto shared = std::make_unique<TSharedPaceFile>(path);
  std::lock_guard<std::mutex> hold(m_lock);
  if (!shared->IsOpen()) {
    m_shared.reset();
    return false;
  }
  m_shared = std::move(shared);
  m_wallClock = wallClock ? std::move(wallClock) : TClock(WallClockMs);
  return true;
}

QString TDetailRateGate::SharedFile() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_shared ? m_shared->Path() : QString();
}

bool TDetailRateGate::TryOpen(std::int64_t* waitMs) {
  std::lock_guard<std::mutex> hold(m_lock);
  // The interval runs out once more than it has passed since an opening at last.
  const auto wait = [this, waitMs](std::int64_t sinceLast) {
    if (waitMs) *waitMs = std::clamp<std::int64_t>(m_intervalMs + 1 - sinceLast, 1, m_intervalMs + 1);
    return false;
  };
  if (waitMs) *waitMs = 0;
  if (m_closed) return false;
  const std::int64_t now = m_clock();
  if (m_everOpened && now - m_lastOpening <= m_intervalMs) return wait(now - m_lastOpening);
  // The other processes of the folder: their openings count as this one's own. A file
  // that fails to be read or written leaves the pace to this process.
  if (m_shared) {
    const std::int64_t wallNow = m_wallClock();
    std::int64_t last = 0;  // stays 0 while another process holds the file for its own claim
    if (m_shared->Claim(wallNow, m_intervalMs, &last) == TPaceClaim::NotYet) {
      if (last != 0) return wait(wallNow - last);
      if (waitMs) *waitMs = kFileHeldRetryMs;
      return false;
    }
  }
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

QString DetailPaceFile(const QString& folder) { return folder + QStringLiteral("data/detail-pace.lock"); }

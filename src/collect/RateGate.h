#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class TSharedPaceFile;

// Paces the detail-page requests: one request starts at most once in every 500 ms (or a
// longer interval the user chose, never a shorter one),
// whatever the number of tasks and threads that share the gate. The collection engine
// owns one gate for the whole program and hands it to every collector and detail fetcher;
// a new task does not reset it, so a task's first request goes out at once only when
// the last opening is older than the interval. Shared through the program folder's pace
// file (ShareThroughFile), the gate keeps the pace with every other qorv process working
// on that folder too; without one it paces this process alone.
class TDetailRateGate {
 public:
  static constexpr std::int64_t kIntervalMs = 500;  // the shortest interval there is
  // How soon to try again when another process holds the pace file for its own claim.
  static constexpr std::int64_t kFileHeldRetryMs = 2;
  // The clock the gate reads (monotonic milliseconds); tests give their own.
  using TClock = std::function<std::int64_t()>;

  TDetailRateGate();
  explicit TDetailRateGate(TClock clock);
  ~TDetailRateGate();

  // From now on an opening is also claimed in the pace file at path (DetailPaceFile), read
  // with wallClock (milliseconds since 1970: the processes' common clock; tests give their
  // own). False when the file cannot be opened (a read-only folder): the gate then goes on
  // pacing this process alone, as it also does for an opening whose claim fails to be read
  // or written.
  bool ShareThroughFile(const QString& path, TClock wallClock = {});
  // The pace file in use; empty while the gate paces this process alone.
  QString SharedFile() const;

  // True when the caller may start its request now (the gate then counts it as the last
  // opening); false while the interval since the last opening runs, and for good after
  // Close. When false, *waitMs (when given) is how long to wait before trying again: until
  // the interval has run (0 once closed).
  bool TryOpen(std::int64_t* waitMs = nullptr);
  // The program is closing: the gate stays shut and waiting workers give up.
  void Close();
  bool Closed() const;
  // How often the gate has opened so far: the detail requests started through it (a
  // progress display reads the pace from it).
  std::int64_t Openings() const;

  void SetClock(TClock clock);
  // The interval between two openings from now on: at least kIntervalMs, whatever is asked.
  void SetIntervalMs(std::int64_t ms);
  std::int64_t IntervalMs() const;

 private:
  mutable std::mutex m_lock;
  bool m_closed = false;
  bool m_everOpened = false;
  std::int64_t m_lastOpening = 0;
  std::int64_t m_openings = 0;
  std::int64_t m_intervalMs = kIntervalMs;
  TClock m_clock;
  std::unique_ptr<TSharedPaceFile> m_shared;
  TClock m_wallClock;
};

// The pace file of the program folder folder (ending in its separator): data/detail-pace.lock.
QString DetailPaceFile(const QString& folder);

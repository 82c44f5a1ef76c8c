#pragma once

#include <QString>

#include <cstdint>

// Milliseconds since 1970 (UTC): the clock every process of the machine reads alike, unlike
// the monotonic one, which starts anew in each process.
std::int64_t WallClockMs();

// What a claim on the shared pace came to.
enum class TPaceClaim {
  Opened,       // the opening is this caller's: the file now holds its time
  NotYet,       // another opening lies less than the interval back, or another process holds the file
  Unavailable,  // the file could not be read or written: the caller keeps the pace alone
};

// The detail pace of every qorv process working on one program folder (the window, its
// scheduled runs, qorv-cli): a file of 8 bytes holding when a detail request last started
// (WallClockMs, little-endian). A claim reads and rewrites it under an exclusive advisory
// lock of the file, taken without waiting: the lock is held only for those 8 bytes, and a
// caller that meets it held tries again shortly (a waiting worker must stay stoppable).
// The lock belongs to the open file (flock; LockFileEx on a handle), so two of these in one
// process exclude each other as two processes do. Not thread-safe: the gate serializes.
class TSharedPaceFile {
 public:
  // Opens the file, creating it when missing; IsOpen() tells whether that worked.
  explicit TSharedPaceFile(const QString& path);
  ~TSharedPaceFile();
  TSharedPaceFile(const TSharedPaceFile&) = delete;
  TSharedPaceFile& operator=(const TSharedPaceFile&) = delete;

  bool IsOpen() const;
  const QString& Path() const { return m_path; }

  // Claims an opening at nowMs when the last one lies more than intervalMs back. A last
  // opening more than intervalMs ahead of nowMs is taken as stale (the clock was set
  // back), so that a clock put back does not stop every process for that long.
  // NotYet for an opening too recent sets *lastMs (when given) to that opening's time, so
  // the caller knows when to come again; a file held by another process leaves it as is.
  TPaceClaim Claim(std::int64_t nowMs, std::int64_t intervalMs, std::int64_t* lastMs = nullptr);

 private:
  QString m_path;
#ifdef _WIN32
  void* m_handle = nullptr;  // HANDLE; INVALID_HANDLE_VALUE is kept as nullptr
#else
  int m_fd = -1;
#endif
};

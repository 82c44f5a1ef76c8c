#include "collect/SharedPaceFile.h"

#include <QFile>
#include <QtEndian>

#include <chrono>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

std::int64_t WallClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

constexpr int kStampBytes = 8;

// Whether an opening at nowMs may be claimed over the stamp read from the file (got bytes
// of it; a new file is empty or short); when it may, stamp holds nowMs to write back. A
// stamp that is no time, or further ahead than the interval (the clock was set back), is
// stale.
bool ClaimStamp(unsigned char (&stamp)[kStampBytes], int got, std::int64_t nowMs, std::int64_t intervalMs,
                std::int64_t* lastMs) {
  if (got >= kStampBytes) {
    const std::int64_t last = qFromLittleEndian<std::int64_t>(stamp);
    if (last > 0 && last - nowMs <= intervalMs && nowMs - last <= intervalMs) {
      if (lastMs) *lastMs = last;
      return false;
    }
  }
  qToLittleEndian<std::int64_t>(nowMs, stamp);
  return true;
}

}  // namespace

#ifdef _WIN32

TSharedPaceFile::TSharedPaceFile(const QString& path) : m_path(path) {
  const std::wstring name = path.toStdWString();
  // Not inherited by the programs this one starts (no security attributes).
  HANDLE h =
      CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  m_handle = h == INVALID_HANDLE_VALUE ? nullptr : h;
}

TSharedPaceFile::~TSharedPaceFile() {
  if (m_handle) CloseHandle(static_cast<HANDLE>(m_handle));
}

bool TSharedPaceFile::IsOpen() const { return m_handle != nullptr; }

TPaceClaim TSharedPaceFile::Claim(std::int64_t nowMs, std::int64_t intervalMs, std::int64_t* lastMs) {
  if (!m_handle) return TPaceClaim::Unavailable;
  const HANDLE h = static_cast<HANDLE>(m_handle);
  OVERLAPPED range{};  // the stamp's bytes, from offset 0
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kStampBytes, 0, &range)) {
    const DWORD why = GetLastError();
    return why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING ? TPaceClaim::NotYet : TPaceClaim::Unavailable;
  }
  TPaceClaim claim = TPaceClaim::Unavailable;
  unsigned char bytes[kStampBytes] = {};
  OVERLAPPED at{};
  DWORD got = 0;
  if (ReadFile(h, bytes, kStampBytes, &got, &at) || GetLastError() == ERROR_HANDLE_EOF) {
    if (!ClaimStamp(bytes, static_cast<int>(got), nowMs, intervalMs, lastMs)) {
      claim = TPaceClaim::NotYet;
    } else {
      OVERLAPPED to{};
      DWORD put = 0;
      if (WriteFile(h, bytes, kStampBytes, &put, &to) && put == static_cast<DWORD>(kStampBytes))
        claim = TPaceClaim::Opened;
    }
  }
  OVERLAPPED unlock{};
  UnlockFileEx(h, 0, kStampBytes, 0, &unlock);
  return claim;
}

#else

TSharedPaceFile::TSharedPaceFile(const QString& path) : m_path(path) {
  // Not inherited by the programs this one starts.
  m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
}

TSharedPaceFile::~TSharedPaceFile() {
  if (m_fd >= 0) ::close(m_fd);
}

bool TSharedPaceFile::IsOpen() const { return m_fd >= 0; }

TPaceClaim TSharedPaceFile::Claim(std::int64_t nowMs, std::int64_t intervalMs, std::int64_t* lastMs) {
  if (m_fd < 0) return TPaceClaim::Unavailable;
  int locked;
  do {
    locked = ::flock(m_fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return errno == EWOULDBLOCK ? TPaceClaim::NotYet : TPaceClaim::Unavailable;
  TPaceClaim claim = TPaceClaim::Unavailable;
  unsigned char bytes[kStampBytes] = {};
  const ssize_t got = ::pread(m_fd, bytes, kStampBytes, 0);
  if (got >= 0) {
    if (!ClaimStamp(bytes, static_cast<int>(got), nowMs, intervalMs, lastMs)) {
      claim = TPaceClaim::NotYet;
    } else {
      if (::pwrite(m_fd, bytes, kStampBytes, 0) == kStampBytes) claim = TPaceClaim::Opened;
    }
  }
  ::flock(m_fd, LOCK_UN);
  return claim;
}

#endif

#pragma once

#include <sys/resource.h>

#include <csignal>

// While it lives, no file this process writes may grow past bytes: a write beyond that
// fails with EFBIG as a write to a full disk fails with ENOSPC, so the program's handling
// of a failed write is tested without a file system of that size. The signal the kernel
// sends with the failure is ignored, as a full disk sends none. Pipes and terminals are
// not limited, so the test's own output still flows.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    m_ok = getrlimit(RLIMIT_FSIZE, &m_old) == 0;
    if (!m_ok) return;
    rlimit limited = m_old;
    limited.rlim_cur = bytes;
    m_ok = setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~TFileSizeLimit() {
    if (m_ok) setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_oldHandler);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

  bool Ok() const { return m_ok; }

 private:
  rlimit m_old{};
  bool m_ok = false;
  void (*m_oldHandler)(int) = SIG_DFL;
};

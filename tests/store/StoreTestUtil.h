#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>

#include "common/RawDb.h"

// Makes a file immutable (even root cannot write it) while it lives. Needs
// CAP_LINUX_IMMUTABLE and a file system with the flag; Ok() tells.
class TImmutableFile {
 public:
  explicit TImmutableFile(const QString& path) : m_path(path) { m_ok = Set(true); }
  ~TImmutableFile() {
    if (m_ok) Set(false);
  }
  TImmutableFile(const TImmutableFile&) = delete;
  TImmutableFile& operator=(const TImmutableFile&) = delete;
  bool Ok() const { return m_ok; }

 private:
  bool Set(bool on) {
    const int fd = ::open(m_path.toUtf8().constData(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }
  QString m_path;
  bool m_ok = false;
};

// A real, small file system (tmpfs) mounted on a folder while it lives, to run the
// disk full. Needs the right to mount; Ok() tells.
class TSmallFs {
 public:
  TSmallFs(const QString& dir, const char* size) : m_dir(dir) {
    QDir().mkpath(dir);
    const QByteArray opts = QByteArray("size=") + size;
    m_ok = ::mount("tmpfs", dir.toUtf8().constData(), "tmpfs", 0, opts.constData()) == 0;
  }
  ~TSmallFs() {
    if (m_ok) ::umount2(m_dir.toUtf8().constData(), MNT_DETACH);
  }
  TSmallFs(const TSmallFs&) = delete;
  TSmallFs& operator=(const TSmallFs&) = delete;
  bool Ok() const { return m_ok; }

 private:
  QString m_dir;
  bool m_ok = false;
};

#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

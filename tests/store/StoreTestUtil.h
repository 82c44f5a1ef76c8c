#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <memory>

#include "common/RawDb.h"

#ifndef Q_OS_WIN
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

#endif

// A real, small file system (tmpfs) mounted on a folder while it lives, to run the
// disk full. Needs the right to mount; Ok() tells. Windows lets no test program mount a
// file system: there it is never Ok().
class TSmallFs {
 public:
  TSmallFs(const QString& dir, const char* size) : m_dir(dir) {
    QDir().mkpath(dir);
#ifdef Q_OS_WIN
    (void)size;
#else
    const QByteArray opts = QByteArray("size=") + size;
    m_ok = ::mount("tmpfs", dir.toUtf8().constData(), "tmpfs", 0, opts.constData()) == 0;
#endif
  }
  ~TSmallFs() {
#ifndef Q_OS_WIN
    if (m_ok) ::umount2(m_dir.toUtf8().constData(), MNT_DETACH);
#endif
  }
  TSmallFs(const TSmallFs&) = delete;
  TSmallFs& operator=(const TSmallFs&) = delete;
  bool Ok() const { return m_ok; }

 private:
  QString m_dir;
  bool m_ok = false;
};

// A file the program may only read while the object lives. Windows: the file's read-only
// attribute, which binds every user. Here: no write permission; as root, whom permissions
// do not stop, the immutable flag instead (Ok() false where that cannot be set).
class TReadOnlyFile {
 public:
  explicit TReadOnlyFile(const QString& path) : m_path(path) {
#ifdef Q_OS_WIN
    m_old = QFile::permissions(path);
    m_ok = QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // Wine keeps the attribute as the Unix file's mode, which does not stop root: a file
    // that still opens for writing is no read-only file.
    if (QFile probe(path); m_ok && probe.open(QIODevice::ReadWrite)) {
      probe.close();
      QFile::setPermissions(path, m_old);
      m_ok = false;
    }
#else
    if (::geteuid() == 0) {
      m_immutable = std::make_unique<TImmutableFile>(path);
      m_ok = m_immutable->Ok();
    } else {
      m_ok = ::chmod(QFile::encodeName(path).constData(), 0444) == 0;
    }
#endif
  }
  ~TReadOnlyFile() {
#ifdef Q_OS_WIN
    if (m_ok) QFile::setPermissions(m_path, m_old);  // else the temporary folder could not go
#endif
  }
  TReadOnlyFile(const TReadOnlyFile&) = delete;
  TReadOnlyFile& operator=(const TReadOnlyFile&) = delete;
  bool Ok() const { return m_ok; }
  // Why it could not be made read-only.
  static const char* WhyNot() {
#ifdef Q_OS_WIN
    return "the file's read-only attribute cannot be set, or does not stop this user's writes (Wine run as root "
           "keeps it as the Unix file mode, which root may ignore)";
#else
    return "cannot make a file read-only here (root without CAP_LINUX_IMMUTABLE)";
#endif
  }

 private:
  QString m_path;
  bool m_ok = false;
#ifdef Q_OS_WIN
  QFileDevice::Permissions m_old;
#else
  std::unique_ptr<TImmutableFile> m_immutable;
#endif
};

#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

#include "support/PlainFile.h"

#include <QFile>

#include <cerrno>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr qint64 kReadChunk = 64 * 1024;

QString NotPlainFileText() { return QStringLiteral("不是普通文件"); }
QString MissingText() { return QStringLiteral("文件不存在"); }
QString TooLargeText(qint64 maxBytes) { return QStringLiteral("大于 %1").arg(SizeLimitText(maxBytes)); }

TPlainFileFault Refuse(QString* reason, TPlainFileFault fault, const QString& text) {
  if (reason) *reason = text;
  return fault;
}

#ifdef Q_OS_WIN

// The file's handle as a C runtime descriptor, for QFile; -1 when not.
int OpenDescriptor(const QString& path, qint64 maxBytes, TPlainFileFault* fault, QString* reason) {
  // Backup semantics: a folder opens too, and is then refused as one. A device's name
  // (NUL, CON, COM1) opens in any folder and is no disk file.
  const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *fault = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                 ? Refuse(reason, TPlainFileFault::Missing, MissingText())
                 : Refuse(reason, TPlainFileFault::Unreadable, qt_error_string(static_cast<int>(error)));
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(h);
    *fault = Refuse(reason, TPlainFileFault::NotPlainFile, NotPlainFileText());
    return -1;
  }
  const qint64 size = (static_cast<qint64>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxBytes) {
    CloseHandle(h);
    *fault = Refuse(reason, TPlainFileFault::TooLarge, TooLargeText(maxBytes));
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    *fault = Refuse(reason, TPlainFileFault::Unreadable, qt_error_string(errno));
  }
  return fd;
}

void CloseDescriptor(int fd) { _close(fd); }

#else

int OpenDescriptor(const QString& path, qint64 maxBytes, TPlainFileFault* fault, QString* reason) {
  const QByteArray name = QFile::encodeName(path);
  // Looked at before it is opened, so that no device is opened at all; and again once it
  // is open, since the name may have changed hands in between. Without waiting: a named
  // pipe's opening would wait until someone writes into it.
  struct stat st {};
  const auto refused = [&](int error) {
    *fault = error == ENOENT || error == ENOTDIR ? Refuse(reason, TPlainFileFault::Missing, MissingText())
                                                 : Refuse(reason, TPlainFileFault::Unreadable, qt_error_string(error));
    return -1;
  };
  if (::stat(name.constData(), &st) != 0) return refused(errno);
  if (!S_ISREG(st.st_mode)) {
    *fault = Refuse(reason, TPlainFileFault::NotPlainFile, NotPlainFileText());
    return -1;
  }
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return refused(errno);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *fault = Refuse(reason, TPlainFileFault::NotPlainFile, NotPlainFileText());
    return -1;
  }
  if (st.st_size > maxBytes) {
    ::close(fd);
    *fault = Refuse(reason, TPlainFileFault::TooLarge, TooLargeText(maxBytes));
    return -1;
  }
  return fd;
}

void CloseDescriptor(int fd) { ::close(fd); }

#endif

}  // namespace

QString TPlainFileRead::Why() const { return QStringLiteral("无法读取 %1：%2").arg(path, reason); }

QString SizeLimitText(qint64 bytes) {
  constexpr qint64 kKb = 1024;
  constexpr qint64 kMb = 1024 * kKb;
  if (bytes >= kMb && bytes % kMb == 0) return QStringLiteral("%1 MB").arg(bytes / kMb);
  if (bytes >= kKb && bytes % kKb == 0) return QStringLiteral("%1 KB").arg(bytes / kKb);
  return QStringLiteral("%1 字节").arg(bytes);
}

TPlainFileFault OpenPlainFile(const QString& path, QFile& file, qint64 maxBytes, QString* reason) {
  file.close();
  TPlainFileFault fault = TPlainFileFault::None;
  const int fd = OpenDescriptor(path, maxBytes, &fault, reason);
  if (fd < 0) return fault;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    const QString why = file.errorString();
    CloseDescriptor(fd);
    return Refuse(reason, TPlainFileFault::Unreadable, why);
  }
  return TPlainFileFault::None;
}

TPlainFileRead ReadPlainFile(const QString& path, qint64 maxBytes) {
  TPlainFileRead read;
  read.path = path;
  QFile f;
  read.fault = OpenPlainFile(path, f, maxBytes, &read.reason);
  if (!read.Ok()) return read;
  // The file may grow while it is read: no more than one piece past the limit is taken.
  for (;;) {
    const QByteArray chunk = f.read(kReadChunk);
    if (chunk.isEmpty()) {
      if (f.error() != QFileDevice::NoError) {
        read.fault = TPlainFileFault::Unreadable;
        read.reason = f.errorString();
        read.bytes.clear();
      }
      break;
    }
    read.bytes += chunk;
    if (read.bytes.size() > maxBytes) {
      read.fault = TPlainFileFault::TooLarge;
      read.reason = TooLargeText(maxBytes);
      read.bytes.clear();
      break;
    }
  }
  return read;
}

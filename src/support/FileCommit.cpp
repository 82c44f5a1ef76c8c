#include "support/FileCommit.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// The system's numbers for a full disk.
#ifdef Q_OS_WIN
constexpr int kDiskFullCodes[] = {112, 39};  // ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL
#else
constexpr int kDiskFullCodes[] = {ENOSPC};
#endif

bool Give(QSaveFile& file, QString* why, const QString& reason) {
  if (why) *why = reason;
  file.cancelWriting();
  file.commit();  // after cancelWriting: drops the new file, keeps the old one
  return false;
}

}  // namespace

QString WriteFailureText(int errorCode) {
  for (const int full : kDiskFullCodes)
    if (errorCode == full) return kDiskFullText;
  return qt_error_string(errorCode);
}

QString WriteFailureText(const QIODevice& out) {
  // Qt keeps the system's text of the failed write, not its number.
  const QString text = out.errorString();
  for (const int full : kDiskFullCodes)
    if (text == qt_error_string(full)) return kDiskFullText;
  return text;
}

bool WriteAll(QIODevice& out, const char* data, qint64 size) {
  while (size > 0) {
    const qint64 n = out.write(data, size);
    if (n <= 0) {
      // A file that wrote only part of its buffer gives no reason; writing the rest
      // once more meets the failure itself, and its reason stays with the file.
      if (auto* file = qobject_cast<QFileDevice*>(&out); file && file->bytesToWrite() > 0) file->flush();
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

bool CommitSaveFile(QSaveFile& file, QString* why) {
  if (!file.isOpen()) {
    if (why) *why = file.errorString();
    return false;
  }
  if (!file.flush() || file.error() != QFileDevice::NoError) {
    if (file.bytesToWrite() > 0) file.flush();  // for the reason, as in WriteAll
    return Give(file, why, WriteFailureText(file));
  }
#ifdef Q_OS_UNIX
  // A delayed write error (a network or full file system) shows here, not at the write.
  if (const int fd = file.handle(); fd >= 0 && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
    return Give(file, why, WriteFailureText(errno));
#endif
  if (!file.commit()) {
    if (why) *why = WriteFailureText(file);
    return false;
  }
  return true;
}

TFileTarget FileTargetOf(const QString& path) {
  const QFileInfo info(path);
  if (info.isSymLink()) return TFileTarget::Link;  // also a link that leads nowhere
  if (!info.exists()) return TFileTarget::Free;
  return info.isFile() ? TFileTarget::PlainFile : TFileTarget::NotAFile;
}

#include "support/FileCommit.h"

#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace {

bool Give(QSaveFile& file, QString* why, const QString& reason) {
  if (why) *why = reason;
  file.cancelWriting();
  file.commit();  // after cancelWriting: drops the new file, keeps the old one
  return false;
}

}  // namespace

bool CommitSaveFile(QSaveFile& file, QString* why) {
  if (!file.isOpen()) {
    if (why) *why = file.errorString();
    return false;
  }
  if (!file.flush() || file.error() != QFileDevice::NoError) return Give(file, why, file.errorString());
#ifdef Q_OS_UNIX
  // A delayed write error (a network or full file system) shows here, not at the write.
  if (const int fd = file.handle(); fd >= 0 && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
    return Give(file, why, QString::fromLocal8Bit(std::strerror(errno)));
#endif
  if (!file.commit()) {
    if (why) *why = file.errorString();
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

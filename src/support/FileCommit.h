#pragma once

#include <QString>

class QIODevice;
class QSaveFile;

// The user's word for a full disk, in every message about a write that failed.
inline const QString kDiskFullText = QStringLiteral("磁盘空间不足");

// Writes the size bytes at data to out, all of them or false. When a disk fills up part
// way through a write, the system takes what fits and returns without a reason; the
// rest is written again, so that the write that fails keeps the system's reason (the
// device's error), which WriteFailureText then tells.
bool WriteAll(QIODevice& out, const char* data, qint64 size);
inline bool WriteAll(QIODevice& out, const QByteArray& bytes) { return WriteAll(out, bytes.constData(), bytes.size()); }

// Why the last write to out failed, as the user is told: kDiskFullText for a full disk,
// otherwise the system's own text.
QString WriteFailureText(const QIODevice& out);
// The same for a failure the system reported as the number errorCode (errno; on Windows
// GetLastError()).
QString WriteFailureText(int errorCode);

// Completes a file written through QSaveFile: the bytes still held in its buffer are
// written out, the data reaches the disk, and only then does the file take its name. A
// failure at any of these steps (a full disk, a file too large, an input/output error)
// drops the new file, leaves an old file of that name as it was, and returns false with
// the reason in why (see WriteFailureText).
//
// QSaveFile::commit alone writes its last buffered bytes while closing and renames the
// file even when that write failed, so a full disk would put an empty or cut file under
// the name and report success.
bool CommitSaveFile(QSaveFile& file, QString* why = nullptr);

// How a path stands as the target of a file the program writes anew.
enum class TFileTarget {
  Free,       // nothing of that name
  PlainFile,  // a plain file, replaced as a whole
  Link,       // a symbolic link (the write would land where it points, or create that file)
  NotAFile,   // a folder, a named pipe, a device or a socket
};
TFileTarget FileTargetOf(const QString& path);

#pragma once

#include <QString>

class QSaveFile;

// Completes a file written through QSaveFile: the bytes still held in its buffer are
// written out, the data reaches the disk, and only then does the file take its name. A
// failure at any of these steps (a full disk, a file too large, an input/output error)
// drops the new file, leaves an old file of that name as it was, and returns false with
// the system's reason in why.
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

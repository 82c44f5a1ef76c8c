#pragma once

#include <QByteArray>
#include <QString>

class QFile;

// Reading the files the program is given or keeps beside itself (rules, signatures, lists,
// settings, area files, documents): only a plain file is opened, so that a named pipe
// (whose opening waits for a writer), a device that never ends (/dev/zero) or a folder is
// refused at once instead of hanging the program or filling its memory, and only up to a
// size its kind can sensibly have.

enum class TPlainFileFault {
  None,
  Missing,       // nothing of that name
  NotPlainFile,  // a folder, a named pipe, a device or a socket
  TooLarge,      // larger than its kind may be
  Unreadable,    // the system refused to open or read it
};

struct TPlainFileRead {
  QByteArray bytes;  // the whole file when it was read
  TPlainFileFault fault = TPlainFileFault::None;
  QString reason;  // why not, for the user ("不是普通文件", "大于 1 MB", the system's reason)
  QString path;

  bool Ok() const { return fault == TPlainFileFault::None; }
  // "无法读取 PATH：REASON"
  QString Why() const;
};

// Reads the plain file at path when it holds at most maxBytes; never reads more than a
// little past maxBytes.
TPlainFileRead ReadPlainFile(const QString& path, qint64 maxBytes);

// Opens path into file (closed before) for reading in pieces when it is a plain file of at
// most maxBytes. None when it is open; otherwise the fault, and reason (when given) says
// why. For large files read as a stream (packages, programs).
TPlainFileFault OpenPlainFile(const QString& path, QFile& file, qint64 maxBytes, QString* reason = nullptr);

// "12 MB", "16 KB", "300 字节": a size limit as the user is told it.
QString SizeLimitText(qint64 bytes);

#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>

// A second, plain connection to a test database: it sees the bytes as stored, and it
// plays the other process that locks or changes the file.
class RawDb {
 public:
  explicit RawDb(const QString& path, int flags = SQLITE_OPEN_READWRITE) {
    sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr);
  }
  ~RawDb() { sqlite3_close_v2(m_db); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  int Exec(const QByteArray& sql) { return sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, nullptr); }

  // The first column of the first row as stored, bytes exactly; "<none>" without a row.
  QByteArray Bytes(const QByteArray& sql) {
    sqlite3_stmt* st = nullptr;
    QByteArray out = "<none>";
    if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      out = QByteArray(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
    sqlite3_finalize(st);
    return out;
  }

  std::int64_t Int(const QByteArray& sql) {
    sqlite3_stmt* st = nullptr;
    std::int64_t out = -1;
    if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      out = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return out;
  }

  // Everything stored in the three tables, as one text, to prove that nothing changed.
  QByteArray Dump() {
    QByteArray out;
    for (const char* sql : {"select * from tbl_his order by ID", "select * from tbl_car order by ID",
                            "select * from tbl_house order by ID"}) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK) {
        out += "<error>";
        continue;
      }
      while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
          out += QByteArray(static_cast<const char*>(sqlite3_column_blob(st, c)), sqlite3_column_bytes(st, c));
          out += '|';
        }
        out += '\n';
      }
      sqlite3_finalize(st);
      out += "--\n";
    }
    return out;
  }

  sqlite3* Handle() const { return m_db; }

 private:
  sqlite3* m_db = nullptr;
};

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

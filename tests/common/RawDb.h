#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <cstdint>

// A second, plain connection to a test database: it sees the bytes as stored, and it
// plays the other process that locks or changes the file.
class RawDb {
 public:
  using TRow = QList<QByteArray>;

  explicit RawDb(const QString& path, int flags = SQLITE_OPEN_READWRITE) {
    m_open = sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr) == SQLITE_OK;
  }
  ~RawDb() { sqlite3_close_v2(m_db); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  bool IsOpen() const { return m_open; }
  sqlite3* Handle() const { return m_db; }

  int Exec(const QByteArray& sql) { return sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, nullptr); }

  // Every row of sql, each column's bytes exactly as stored (a number as its text, NULL
  // empty); empty when the statement does not run.
  QList<TRow> Rows(const QByteArray& sql) const {
    QList<TRow> rows;
    sqlite3_stmt* st = nullptr;
    if (m_open && sqlite3_prepare_v2(m_db, sql.constData(), -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) {
        TRow row;
        for (int c = 0; c < sqlite3_column_count(st); ++c)
          row << QByteArray(static_cast<const char*>(sqlite3_column_blob(st, c)), sqlite3_column_bytes(st, c));
        rows << row;
      }
    sqlite3_finalize(st);
    return rows;
  }

  // The first column of every row, as UTF-8 text.
  QStringList Column(const QByteArray& sql) const {
    QStringList values;
    for (const TRow& row : Rows(sql)) values << QString::fromUtf8(row.value(0));
    return values;
  }

  // The first column of the first row as stored, bytes exactly; "<none>" without a row.
  QByteArray Bytes(const QByteArray& sql) const {
    const QList<TRow> rows = Rows(sql);
    return rows.isEmpty() ? QByteArray("<none>") : rows[0].value(0);
  }

  // The first column of the first row as a number; -1 without a row.
  std::int64_t Int(const QByteArray& sql) const {
    sqlite3_stmt* st = nullptr;
    std::int64_t out = -1;
    if (m_open && sqlite3_prepare_v2(m_db, sql.constData(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      out = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return out;
  }

  // Everything stored in the three tables, as one text, to prove that nothing changed.
  QByteArray Dump() const {
    QByteArray out;
    for (const char* sql : {"select * from tbl_his order by ID", "select * from tbl_car order by ID",
                            "select * from tbl_house order by ID"}) {
      sqlite3_stmt* st = nullptr;
      if (!m_open || sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        out += "<error>";
        continue;
      }
      sqlite3_finalize(st);
      for (const TRow& row : Rows(sql)) {
        for (const QByteArray& cell : row) out += cell + '|';
        out += '\n';
      }
      out += "--\n";
    }
    return out;
  }

 private:
  sqlite3* m_db = nullptr;
  bool m_open = false;
};

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A failed database read (prepare, fetch) or a column lookup that cannot be served.
// what() is the text in UTF-8; Text() gives it back as a QString.
class TDataError : public std::runtime_error {
 public:
  // sqliteCode: SQLite's result code behind the failure, 0 when none.
  explicit TDataError(const QString& text, int sqliteCode = 0);
  QString Text() const;
  // Whether another connection held the database past the busy time.
  bool DatabaseBusy() const;

 private:
  int m_sqliteCode;
};

// Whether SQLite's result code (primary or extended) says the database is locked by
// another connection.
bool IsBusyCode(int sqliteCode);
// What the user is told when another program kept the database locked past the busy time.
QString DatabaseBusyText();

// Database text is stored in the Chinese Windows code page (GBK, code page 936), so a
// database written by the program on Windows reads the same here. Characters GBK
// cannot hold become "?". ASCII takes a fast path; the converters are per thread.
QByteArray DbEncode(QStringView text);
QString DbDecode(const char* bytes, qsizetype size);
inline QString DbDecode(const QByteArray& bytes) { return DbDecode(bytes.constData(), bytes.size()); }
// Whether these stored bytes are ASCII and GBK character pairs that DbDecode turns into
// text which GBK encodes back into the very same bytes: such bytes can be copied to a
// GBK file as they are.
bool DbBytesRoundTrip(const char* bytes, qsizetype size);

// A value bound to a "?" placeholder: NULL, integer, real, text (sent as GBK) or bytes
// (a blob, as they are).
using TSqlValue = std::variant<std::monostate, std::int64_t, double, QString, QByteArray>;
using TSqlArgs = std::vector<TSqlValue>;

struct TStmtFree {
  void operator()(sqlite3_stmt* stmt) const;
};
using TStmtPtr = std::unique_ptr<sqlite3_stmt, TStmtFree>;

// Prepares exactly one statement from GBK text. Fails (SQLite's code, or SQLITE_MISUSE
// with *oneStatement false) when the text holds a NUL or more than one statement: a NUL
// would cut the text short, and a second statement must never ride along unseen.
int PrepareOne(sqlite3* db, const QByteArray& sql, TStmtPtr& stmt, bool* oneStatement = nullptr);

// A connection's prepared statements kept by their text: the store runs the same few
// statements for every record, and preparing one costs SQLite more than the write it
// makes. Take hands out a kept statement or prepares one (as PrepareOne); Give takes it
// back reset, its bindings cleared, so a kept statement holds no lock and no value. A
// statement taken twice at once (a query run inside the callback of the same query) is
// simply prepared again.
class TStatementCache {
 public:
  int Take(sqlite3* db, const QByteArray& sql, TStmtPtr& stmt, bool* oneStatement);
  void Give(const QByteArray& sql, TStmtPtr stmt);

 private:
  static constexpr std::size_t kKept = 48;
  std::unordered_map<std::string, TStmtPtr> m_kept;
};
// Binds args to the placeholders 1..n. The encoded texts are kept in keep, which must
// outlive the statement's run.
int BindArgs(sqlite3_stmt* stmt, const TSqlArgs& args, std::vector<QByteArray>& keep);
// "step." or, when SQLite reports an error code, "step.\nError [code]: description.\n
// \"sql\": message".
QString SqlErrorText(sqlite3* db, const char* step, const QString& sql);
// The failure SqlErrorText describes, carrying the connection's result code.
TDataError SqlError(sqlite3* db, const char* step, const QString& sql);

// One row of a query being stepped (TDataManager::ForEachRow): valid only while its
// callback runs.
class TStreamRow {
 public:
  explicit TStreamRow(sqlite3_stmt* stmt) : m_stmt(stmt) {}
  std::int64_t Int(int col) const;
  // The stored bytes (text as GBK), empty for NULL.
  QByteArrayView Bytes(int col) const;
  QString Text(int col) const {
    const QByteArrayView b = Bytes(col);
    return DbDecode(b.data(), b.size());
  }

 private:
  sqlite3_stmt* m_stmt;
};

// The rows of one query, all fetched when it is created; the cursor stands on the
// first row. Owned by whoever asked for it; it keeps nothing of the connection.
class TSQLiteTable {
 public:
  // Runs sql (one statement, GBK text) with args bound; sqlText is the statement as
  // error texts show it. Throws TDataError.
  TSQLiteTable(sqlite3* db, const QByteArray& sql, const TSqlArgs& args, const QString& sqlText);
  TSQLiteTable(const TSQLiteTable&) = delete;
  TSQLiteTable& operator=(const TSQLiteTable&) = delete;

  int RowCount() const { return m_rows; }
  int Count() const { return m_rows; }
  int ColCount() const { return static_cast<int>(m_cols.size()); }
  QStringList Columns() const { return m_cols; }
  int Row() const { return m_row; }
  bool Eof() const { return m_row >= m_rows; }
  void Next() {
    if (m_row < m_rows) ++m_row;
  }
  void MoveFirst() { m_row = 0; }

  // The position of a column, names compared in upper case. Throws TDataError when the
  // column is missing, or on a result without rows (which has no column names).
  int GetFieldIndex(const QString& name) const;
  // The current row's value as text: integer columns (declared INTEGER or BOOLEAN, or
  // undeclared holding an integer) in decimal, NUMERIC/FLOAT/DOUBLE/REAL in the general
  // float form, other values as stored, NULL as "". Throws TDataError past the last row
  // or for a column that does not exist.
  QString FieldAsString(int index) const;
  QString Fields(int index) const { return FieldAsString(index); }
  // The current row's value as stored when it is text (or a blob): true with *bytes
  // set to the stored bytes (valid while the table lives). False for NULL and numbers,
  // which FieldAsString renders. Throws as FieldAsString.
  bool FieldStoredText(int index, QByteArrayView* bytes) const;
  QString FieldByName(const QString& name) const { return FieldAsString(GetFieldIndex(name)); }

 private:
  enum class TColKind : std::uint8_t { Integer, Numeric, Other };
  enum class TCellKind : std::uint8_t { Null, Integer, Real, Text };
  // One value; text lives in m_text (value is the offset there). Kept flat so a big
  // result costs a few allocations, not one per value.
  struct TCell {
    std::int64_t value = 0;
    std::uint32_t size = 0;
    TCellKind kind = TCellKind::Null;
  };

  void Fetch(sqlite3* db, sqlite3_stmt* stmt, const QString& sqlText);

  QStringList m_cols;
  QStringList m_upperCols;
  std::vector<TColKind> m_kinds;
  std::vector<TCell> m_cells;
  QByteArray m_text;
  int m_rows = 0;
  int m_row = 0;
};

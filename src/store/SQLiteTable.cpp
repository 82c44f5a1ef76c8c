#include "store/SQLiteTable.h"

#include <sqlite3.h>

#include <cstring>
#include <vector>

#include "support/FileCommit.h"
#include "support/TextCodec.h"

TDataError::TDataError(const QString& text, int sqliteCode)
    : std::runtime_error(text.toStdString()), m_sqliteCode(sqliteCode) {}

QString TDataError::Text() const { return QString::fromUtf8(what()); }

bool TDataError::DatabaseBusy() const { return IsBusyCode(m_sqliteCode); }

bool IsBusyCode(int sqliteCode) {
  const int primary = sqliteCode & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

QString DatabaseBusyText() { return QStringLiteral("数据库正被其他程序使用"); }

namespace {

// One codec a thread: a codec is used by one thread at a time.
TTextCodec& Gbk() {
  thread_local TTextCodec gbk = TTextCodec::Gbk();
  return gbk;
}

bool IsAscii(QStringView text) {
  for (const QChar c : text)
    if (c.unicode() >= 0x80) return false;
  return true;
}

bool IsAscii(const char* bytes, qsizetype size) {
  unsigned char any = 0;
  for (qsizetype i = 0; i < size; ++i) any |= static_cast<unsigned char>(bytes[i]);
  return any < 0x80;
}

// After the first statement only blanks, comments and empty statements may follow.
bool OnlyFiller(const char* p, const char* end) {
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == ';' || (c != 0 && c <= ' ')) {
      ++p;
    } else if (c == '-' && p + 1 < end && p[1] == '-') {
      while (p < end && *p != '\n') ++p;
    } else if (c == '/' && p + 1 < end && p[1] == '*') {
      const char* close = nullptr;
      for (const char* q = p + 2; q + 1 < end; ++q)
        if (q[0] == '*' && q[1] == '/') {
          close = q;
          break;
        }
      if (!close) return true;  // an unclosed comment runs to the end, as in SQLite
      p = close + 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

QByteArray DbEncode(QStringView text) {
  if (IsAscii(text)) return text.toLatin1();
  TTextCodec& gbk = Gbk();
  if (!gbk.isValid()) return text.toUtf8();  // no GBK converter at all: still round-trips
  QByteArray out = gbk.Encode(text);
  return out;
}

namespace {

// The GBK character pairs (lead 0x81..0xFE, trail 0x40..0xFE but 0x7F), decoded once by
// the converter itself: a pair's character, or 0 where the pair is not one the
// converter decodes into a single character that encodes back into the same pair. Text
// made only of ASCII and such pairs is decoded from the table, which is exactly what
// the converter would give (GBK has no shift state, so a pair means the same wherever
// it stands); anything else goes through the converter.
constexpr int kGbkTrails = 0xFF - 0x40;

class TGbkPairs {
 public:
  TGbkPairs() : m_table(static_cast<std::size_t>(0xFF - 0x81) * kGbkTrails, 0) {
    TTextCodec gbk = TTextCodec::Gbk();
    if (!gbk.isValid()) return;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      // One row of pairs in one call; a row that does not come out as one character a
      // pair, each encoding back to its pair, is taken pair by pair.
      QByteArray row;
      for (int trail = 0x40; trail <= 0xFE; ++trail)
        if (trail != 0x7F) row.append(static_cast<char>(lead)).append(static_cast<char>(trail));
      const QString chars = gbk.Decode(row);
      const bool whole = chars.size() == row.size() / 2 && Plain(chars) && gbk.Encode(chars) == row;
      int i = 0;
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        char16_t c = 0;
        if (whole) {
          c = chars[i].unicode();
        } else {
          const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
          const QString one = gbk.Decode(QByteArrayView(pair, 2));
          if (one.size() == 1 && Plain(one) && gbk.Encode(one) == QByteArray(pair, 2)) c = one[0].unicode();
        }
        m_table[Index(lead, trail)] = c;
        ++i;
      }
    }
  }
  // The character of the pair, or 0.
  char16_t Pair(unsigned char lead, unsigned char trail) const {
    if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail > 0xFE) return 0;
    return m_table[Index(lead, trail)];
  }

 private:
  static std::size_t Index(int lead, int trail) {
    return static_cast<std::size_t>(lead - 0x81) * kGbkTrails + static_cast<std::size_t>(trail - 0x40);
  }
  // No ASCII, no replacement, no half of a surrogate pair.
  static bool Plain(const QString& chars) {
    for (const QChar c : chars)
      if (c.unicode() < 0x80 || c.unicode() == 0xFFFD || c.isSurrogate()) return false;
    return true;
  }
  std::vector<char16_t> m_table;
};

const TGbkPairs& GbkPairs() {
  static const TGbkPairs pairs;
  return pairs;
}

}  // namespace

bool DbBytesRoundTrip(const char* bytes, qsizetype size) {
  const TGbkPairs& pairs = GbkPairs();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned char* const end = p + size;
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    if (end - p < 2 || pairs.Pair(p[0], p[1]) == 0) return false;
    p += 2;
  }
  return true;
}

QString DbDecode(const char* bytes, qsizetype size) {
  if (size <= 0) return QString();
  if (IsAscii(bytes, size)) return QString::fromLatin1(bytes, size);
  {
    const TGbkPairs& pairs = GbkPairs();
    QString out(size, Qt::Uninitialized);  // never more characters than bytes
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* const end = p + size;
    bool table = true;
    while (p < end) {
      if (*p < 0x80) {
        *o++ = *p++;
        continue;
      }
      const char16_t c = end - p >= 2 ? pairs.Pair(p[0], p[1]) : 0;
      if (c == 0) {
        table = false;
        break;
      }
      *o++ = c;
      p += 2;
    }
    if (table) {
      out.truncate(o - reinterpret_cast<const char16_t*>(out.constData()));
      return out;
    }
  }
  TTextCodec& gbk = Gbk();
  if (!gbk.isValid()) return QString::fromUtf8(bytes, size);
  return gbk.Decode(QByteArrayView(bytes, size));
}

void TStmtFree::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

int PrepareOne(sqlite3* db, const QByteArray& sql, TStmtPtr& stmt, bool* oneStatement) {
  stmt.reset();
  if (oneStatement) *oneStatement = true;
  if (sql.contains('\0')) {
    if (oneStatement) *oneStatement = false;
    return SQLITE_MISUSE;
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.constData(), static_cast<int>(sql.size()), &raw, &tail);
  stmt.reset(raw);
  if (rc != SQLITE_OK) return rc;
  if (tail && !OnlyFiller(tail, sql.constData() + sql.size())) {
    stmt.reset();
    if (oneStatement) *oneStatement = false;
    return SQLITE_MISUSE;
  }
  return SQLITE_OK;
}

namespace {
std::string CacheKey(const QByteArray& sql) {
  return std::string(sql.constData(), static_cast<std::size_t>(sql.size()));
}
}  // namespace

int TStatementCache::Take(sqlite3* db, const QByteArray& sql, TStmtPtr& stmt, bool* oneStatement) {
  const auto kept = m_kept.find(CacheKey(sql));
  if (kept == m_kept.end()) return PrepareOne(db, sql, stmt, oneStatement);
  if (oneStatement) *oneStatement = true;
  stmt = std::move(kept->second);
  m_kept.erase(kept);
  return SQLITE_OK;
}

void TStatementCache::Give(const QByteArray& sql, TStmtPtr stmt) {
  if (!stmt) return;
  // The reset ends the statement's read of the file (a query stopped early still holds
  // it) and its error, if it had one, which the caller has read already.
  sqlite3_reset(stmt.get());
  sqlite3_clear_bindings(stmt.get());
  // Texts with their values written in come once each: when they have filled the cache
  // it starts again, and the statements used over and over are back after their next use.
  std::string key = CacheKey(sql);
  if (m_kept.size() >= kKept && !m_kept.contains(key)) m_kept.clear();
  m_kept.try_emplace(std::move(key), std::move(stmt));
}

int BindArgs(sqlite3_stmt* stmt, const TSqlArgs& args, std::vector<QByteArray>& keep) {
  keep.reserve(keep.size() + args.size());
  int index = 0;
  for (const TSqlValue& arg : args) {
    ++index;
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(arg)) {
      rc = sqlite3_bind_null(stmt, index);
    } else if (const auto* i = std::get_if<std::int64_t>(&arg)) {
      rc = sqlite3_bind_int64(stmt, index, *i);
    } else if (const auto* d = std::get_if<double>(&arg)) {
      rc = sqlite3_bind_double(stmt, index, *d);
    } else if (const auto* b = std::get_if<QByteArray>(&arg)) {
      rc = sqlite3_bind_blob64(stmt, index, b->constData(), static_cast<sqlite3_uint64>(b->size()), SQLITE_STATIC);
    } else {
      // Bound with its byte length, so a NUL inside the value is kept, not a cut.
      keep.push_back(DbEncode(std::get<QString>(arg)));
      const QByteArray& bytes = keep.back();
      rc = sqlite3_bind_text64(stmt, index, bytes.constData(), static_cast<sqlite3_uint64>(bytes.size()), SQLITE_STATIC,
                               SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

QString SqlErrorText(sqlite3* db, const char* step, const QString& sql) {
  QString text = QString::fromLatin1(step);
  const int code = sqlite3_errcode(db);
  if (code == SQLITE_OK) return text;
  const char* msg = sqlite3_errmsg(db);
  // The message may quote a piece of our (GBK) statement.
  const QString why = (code & 0xff) == SQLITE_FULL ? kDiskFullText : QString::fromUtf8(sqlite3_errstr(code));
  return text + ".\nError [" + QString::number(code) + "]: " + why + ".\n\"" + sql +
         "\": " + DbDecode(msg, static_cast<qsizetype>(std::strlen(msg)));
}

TDataError SqlError(sqlite3* db, const char* step, const QString& sql) {
  return TDataError(SqlErrorText(db, step, sql), sqlite3_errcode(db));
}

TSQLiteTable::TSQLiteTable(sqlite3* db, const QByteArray& sql, const TSqlArgs& args, const QString& sqlText) {
  TStmtPtr stmt;
  bool one = true;
  const int rc = PrepareOne(db, sql, stmt, &one);
  if (!one) throw TDataError(QStringLiteral("Error executing SQL"));
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) throw SqlError(db, "Could not prepare SQL statement", sqlText);
  if (rc != SQLITE_OK) throw SqlError(db, "Error executing SQL", sqlText);
  if (!stmt) throw SqlError(db, "Could not prepare SQL statement", sqlText);
  std::vector<QByteArray> keep;
  if (BindArgs(stmt.get(), args, keep) != SQLITE_OK) throw SqlError(db, "Error executing SQL", sqlText);
  Fetch(db, stmt.get(), sqlText);
}

void TSQLiteTable::Fetch(sqlite3* db, sqlite3_stmt* stmt, const QString& sqlText) {
  const int cols = sqlite3_column_count(stmt);
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) throw SqlError(db, "Could not prepare SQL statement", sqlText);
    if (rc != SQLITE_ROW) throw SqlError(db, "Could not retrieve data", sqlText);
    if (m_rows == 0) {
      // Column names and declared types are taken with the first row; a result
      // without rows has none.
      for (int c = 0; c < cols; ++c) {
        const char* name = sqlite3_column_name(stmt, c);
        m_cols << (name ? DbDecode(name, static_cast<qsizetype>(std::strlen(name))) : QString());
        m_upperCols << m_cols.back().toUpper();
        const QByteArray decl = QByteArray(sqlite3_column_decltype(stmt, c)).trimmed().toUpper();
        if (decl == "INTEGER" || decl == "BOOLEAN")
          m_kinds.push_back(TColKind::Integer);
        else if (decl == "NUMERIC" || decl == "FLOAT" || decl == "DOUBLE" || decl == "REAL")
          m_kinds.push_back(TColKind::Numeric);
        else
          m_kinds.push_back(TColKind::Other);
      }
    }
    for (int c = 0; c < cols; ++c) {
      TCell cell;
      const int type = sqlite3_column_type(stmt, c);
      if (type == SQLITE_NULL) {
        cell.kind = TCellKind::Null;
      } else if (m_kinds[c] == TColKind::Integer || type == SQLITE_INTEGER) {
        cell.kind = TCellKind::Integer;
        cell.value = sqlite3_column_int64(stmt, c);
      } else if (m_kinds[c] == TColKind::Numeric) {
        const double d = sqlite3_column_double(stmt, c);
        cell.kind = TCellKind::Real;
        std::memcpy(&cell.value, &d, sizeof d);
      } else {
        const char* bytes = type == SQLITE_BLOB ? static_cast<const char*>(sqlite3_column_blob(stmt, c))
                                                : reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        const int size = sqlite3_column_bytes(stmt, c);
        cell.kind = TCellKind::Text;
        cell.value = m_text.size();
        cell.size = static_cast<std::uint32_t>(size);
        if (size > 0) m_text.append(bytes, size);
      }
      m_cells.push_back(cell);
    }
    ++m_rows;
  }
}

bool TSQLiteTable::FieldStoredText(int index, QByteArrayView* bytes) const {
  if (m_row >= m_rows) throw TDataError(QStringLiteral("No current row in dataset"));
  if (index < 0 || index >= m_cols.size()) throw TDataError("Field index out of range: " + QString::number(index));
  const TCell& cell =
      m_cells[static_cast<size_t>(m_row) * static_cast<size_t>(m_cols.size()) + static_cast<size_t>(index)];
  if (cell.kind != TCellKind::Text) return false;
  *bytes = QByteArrayView(m_text.constData() + cell.value, cell.size);
  return true;
}

int TSQLiteTable::GetFieldIndex(const QString& name) const {
  if (m_rows == 0) throw TDataError("Field " + name + " Not found. Empty dataset");
  const int index = m_upperCols.indexOf(name.toUpper());
  if (index < 0) throw TDataError("Field not found in dataset: " + name);
  return index;
}

QString TSQLiteTable::FieldAsString(int index) const {
  if (m_row >= m_rows) throw TDataError(QStringLiteral("No current row in dataset"));
  if (index < 0 || index >= m_cols.size()) throw TDataError("Field index out of range: " + QString::number(index));
  const TCell& cell =
      m_cells[static_cast<size_t>(m_row) * static_cast<size_t>(m_cols.size()) + static_cast<size_t>(index)];
  switch (cell.kind) {
    case TCellKind::Null:
      return QString();
    case TCellKind::Integer:
      return QString::number(cell.value);
    case TCellKind::Real: {
      double d = 0;
      std::memcpy(&d, &cell.value, sizeof d);
      return QString::number(d, 'g', 15);
    }
    case TCellKind::Text:
      return DbDecode(m_text.constData() + cell.value, cell.size);
  }
  return QString();
}

std::int64_t TStreamRow::Int(int col) const { return sqlite3_column_int64(m_stmt, col); }

QByteArrayView TStreamRow::Bytes(int col) const {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, col));
  const int size = sqlite3_column_bytes(m_stmt, col);
  return data ? QByteArrayView(data, size) : QByteArrayView();
}

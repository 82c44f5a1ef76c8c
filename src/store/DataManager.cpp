#include "store/DataManager.h"

#include <sys/stat.h>

#include <QFile>

#include <sqlite3.h>

#include <QScopeGuard>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <iterator>
#include <thread>

#include "store/schema_sql.h"  // kSchemaSql, generated from schema.sql by the build
#include "support/FileCommit.h"
#include "support/Global.h"
#include "support/SteadyClock.h"

namespace {

// Removes leading and trailing blanks and control characters (code 32 or below).
QString TrimName(const QString& text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && text.at(start).unicode() <= 32) ++start;
  while (end > start && text.at(end - 1).unicode() <= 32) --end;
  return text.mid(start, end - start);
}

// SQLite's message for the last failure; a full disk in the words every write failure uses.
QString ErrMsg(sqlite3* db) {
  if ((sqlite3_errcode(db) & 0xff) == SQLITE_FULL) return kDiskFullText;
  return DbDecode(QByteArray(sqlite3_errmsg(db)));
}

int ToIntDef(const QString& text) {
  bool ok = false;
  const int value = text.toInt(&ok);
  return ok ? value : 0;
}

}  // namespace

QString SqlQuote(const QString& text) {
  QString out;
  out.reserve(text.size() + 2);
  out += QLatin1Char('\'');
  for (const QChar c : text) {
    if (c == QLatin1Char('\'')) {
      out += QLatin1String("''");
    } else if (c.unicode() == 0) {
      out += QLatin1String("'||char(0)||'");
    } else {
      out += c;
    }
  }
  out += QLatin1Char('\'');
  return out;
}

void TDataManager::TCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

TDataManager::TDataManager(const QString& DataName, int /*pwd*/, TBusyWaits waits) {
  SetBusyWaits(waits);
  Open(AppDir() + "data/" + DataName);
}

TDataManager::TDataManager(const TDbPath& file, TBusyWaits waits) {
  SetBusyWaits(waits);
  Open(file.path);
}

TDataManager::~TDataManager() = default;

void TDataManager::Open(const QString& path) {
  m_path = path;
  sqlite3* raw = nullptr;
  // One thread uses a connection (see the class), so SQLite need not lock it on every
  // call: a reload or an export makes a few million of them.
  const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  sldb.reset(raw);
  if (rc != SQLITE_OK) {
    const QString msg = raw ? ErrMsg(raw) : QString::fromUtf8(sqlite3_errstr(rc));
    sldb.reset();
    throw TDataError("Failed to open database \"" + path + "\" : " + msg);
  }
  // Another connection's short write (an export, the command line) is waited for rather
  // than costing the records stored meanwhile; a file held for long costs the busy time
  // once for an operation, not once for each of its statements.
  sqlite3_busy_handler(raw, &TDataManager::WaitWhileBusy, this);
  EnsureSchema();
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
    m_dev = static_cast<std::uint64_t>(st.st_dev);
    m_ino = static_cast<std::uint64_t>(st.st_ino);
  }
}

bool TDataManager::StillOurFile() const {
  if (m_ino == 0) return true;
  struct stat st {};
  return ::stat(QFile::encodeName(m_path).constData(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == m_dev &&
         static_cast<std::uint64_t>(st.st_ino) == m_ino;
}

bool TDataManager::WritesReachOurFile() {
  // Inside a transaction the file was checked as the outermost one began, and the writes
  // inside go to the file it found.
  if (!sqlite3_get_autocommit(sldb.get()) || StillOurFile()) return true;
  m_lastError = QStringLiteral("the database file was deleted or replaced: ") + m_path;
  m_lastCode = 0;
  return false;
}

// A missing or empty database file gets the program's tables (and a database from an
// older installation the lookup indexes), from the same schema the build ships.
void TDataManager::EnsureSchema() {
  sqlite3* db = sldb.get();
  TStmtPtr stmt;
  int rc = PrepareOne(db,
                      "select count(*) from sqlite_master where name in ('tbl_his','tbl_car','tbl_house',"
                      "'idx_car_contact','idx_car_hid','idx_house_contact','idx_house_hid')",
                      stmt);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_NOTADB) {
    const QString msg = ErrMsg(db);
    sldb.reset();
    throw TDataError("Failed to open database \"" + m_path + "\" : " + msg);
  }
  // Any other trouble here (a locked file) is left to the first real statement.
  if (rc != SQLITE_ROW || sqlite3_column_int(stmt.get(), 0) == 7) return;
  stmt.reset();
  if (sqlite3_exec(db, kSchemaSql, nullptr, nullptr, nullptr) != SQLITE_OK && !sqlite3_get_autocommit(db))
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void TDataManager::SetBusyTimeout(int ms) { m_busyMs = ms; }

void TDataManager::SetBusyWaits(TBusyWaits waits) {
  const bool whole = waits == TBusyWaits::WholeConnection;
  if (whole == m_wholeConnection) return;
  m_wholeConnection = whole;
  // The whole connection is one operation that never ends.
  if (whole) {
    if (m_operations++ == 0) m_waitedMs = 0;
  } else {
    --m_operations;
  }
}

int TDataManager::WaitWhileBusy(void* self, int count) {
  auto* data = static_cast<TDataManager*>(self);
  // count is 0 when a statement first meets a lock: outside an operation each such lock
  // is waited for on its own.
  if (data->m_operations == 0 && count == 0) data->m_waitedMs = 0;
  const std::int64_t left = data->m_busyMs - data->m_waitedMs;
  if (left <= 0) return 0;
  // Short naps first, as SQLite's own busy time-out takes them: a short write is over soon.
  static constexpr int kNapsMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  const int nap = count < static_cast<int>(std::size(kNapsMs)) ? kNapsMs[count] : 100;
  const std::int64_t sleep = std::min<std::int64_t>(nap, left);
  const std::int64_t before = SteadyMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
  data->m_waitedMs += std::max<std::int64_t>(SteadyMs() - before, sleep);
  return 1;
}

TDbOperation::TDbOperation(TDataManager* data) : m_data(data) {
  if (m_data->m_operations++ == 0) m_data->m_waitedMs = 0;
}

TDbOperation::~TDbOperation() { --m_data->m_operations; }

void TDataManager::NoteFailure() {
  m_lastError = ErrMsg(sldb.get());
  m_lastCode = sqlite3_errcode(sldb.get());
}

bool TDataManager::InTransaction(const std::function<bool()>& fn) {
  if (!WritesReachOurFile()) return false;
  if (!Step("SAVEPOINT qorv_work")) {
    NoteFailure();
    return false;
  }
  if (fn() && Step("RELEASE qorv_work")) return true;
  if (m_lastError.isEmpty()) NoteFailure();
  const QString why = m_lastError;
  const int whyCode = m_lastCode;
  Step("ROLLBACK TO qorv_work");
  Step("RELEASE qorv_work");
  m_lastError = why;
  m_lastCode = whyCode;
  return false;
}

bool TDataManager::Step(const char* sql) {
  const QByteArray text = QByteArray::fromRawData(sql, static_cast<qsizetype>(std::strlen(sql)));
  TStmtPtr stmt;
  if (m_statements.Take(sldb.get(), text, stmt, nullptr) != SQLITE_OK || !stmt) return false;
  const int rc = sqlite3_step(stmt.get());
  m_statements.Give(text, std::move(stmt));
  return rc == SQLITE_DONE;
}

void TDataManager::ReSet() {
  SLField.clear();
  SqlCmd.clear();
  fWhere.clear();
}

void TDataManager::AddField(const QString& Field, const QString& value) {
  const QString name = TrimName(Field);
  if (name.isEmpty()) return;
  SLField.push_back(TDataField{0, name, value});
}

void TDataManager::AddField(const QString& Field, int value) {
  const QString name = TrimName(Field);
  if (name.isEmpty()) return;
  SLField.push_back(TDataField{1, name, QString::number(value)});
}

void TDataManager::AddField(const QString& Field, double value) {
  const QString name = TrimName(Field);
  if (name.isEmpty()) return;
  SLField.push_back(TDataField{1, name, QString::number(value, 'g', 15)});
}

void TDataManager::SetCondition(const QString& value) {
  const QString cond = TrimName(value);
  if (!cond.isEmpty()) fWhere = cond;
}

TSqlArgs TDataManager::FieldArgs() const {
  TSqlArgs args;
  args.reserve(SLField.size());
  for (const TDataField& f : SLField) {
    if (f.iType == 1) {
      bool ok = false;
      const qlonglong i = f.sValue.toLongLong(&ok);
      if (ok) {
        args.emplace_back(std::int64_t{i});
        continue;
      }
      const double d = f.sValue.toDouble(&ok);
      if (ok) {
        args.emplace_back(d);
        continue;
      }
    }
    args.emplace_back(f.sValue);
  }
  return args;
}

bool TDataManager::Exec(const QString& sql, const TSqlArgs& args) {
  m_lastError.clear();
  m_lastCode = 0;
  sqlite3* db = sldb.get();
  if (!WritesReachOurFile()) return false;
  const QByteArray text = DbEncode(sql);
  TStmtPtr stmt;
  bool one = true;
  const int rc = m_statements.Take(db, text, stmt, &one);
  const auto giveBack = qScopeGuard([&] { m_statements.Give(text, std::move(stmt)); });
  if (!one) {
    m_lastError = QStringLiteral("not a single SQL statement");
    return false;
  }
  if (rc != SQLITE_OK) {
    NoteFailure();
    return false;
  }
  if (!stmt) {
    m_lastError = QStringLiteral("empty SQL statement");
    return false;
  }
  std::vector<QByteArray> keep;
  if (BindArgs(stmt.get(), args, keep) != SQLITE_OK) {
    NoteFailure();
    return false;
  }
  int step = SQLITE_ROW;
  while (step == SQLITE_ROW) step = sqlite3_step(stmt.get());
  if (step != SQLITE_DONE) {
    NoteFailure();
    return false;
  }
  return true;
}

int TDataManager::InsertTable(const QString& table) {
  if (TrimName(table).isEmpty()) return 0;
  QString cols;
  QString marks;
  for (const TDataField& f : SLField) {
    if (!cols.isEmpty()) {
      cols += QLatin1Char(',');
      marks += QLatin1Char(',');
    }
    cols += f.Field;
    marks += QLatin1Char('?');
  }
  SqlCmd = "insert into " + table + " (" + cols + ") values (" + marks + ")";
  // In a savepoint: a row whose number the caller cannot hold is undone, not left stored
  // under a failure report (it would then block that seller for good as a duplicate).
  sqlite3_int64 id = 0;
  const bool stored = InTransaction([&] {
    if (!Exec(SqlCmd, FieldArgs())) return false;
    // A statement that ran but stored nothing (an ignoring trigger or conflict clause)
    // must not pass for an insert.
    if (sqlite3_changes(sldb.get()) != 1) {
      m_lastError = QStringLiteral("no row was inserted");
      return false;
    }
    id = sqlite3_last_insert_rowid(sldb.get());
    if (id <= 0 || id > INT_MAX) {
      m_lastError = QStringLiteral("row number out of range");
      return false;
    }
    return true;
  });
  return stored ? static_cast<int>(id) : 0;
}

bool TDataManager::UpdateTable(const QString& table) {
  if (TrimName(table).isEmpty()) return false;
  QString sets;
  for (const TDataField& f : SLField) {
    if (!sets.isEmpty()) sets += QLatin1Char(',');
    sets += f.Field + "=?";
  }
  SqlCmd = "update " + table + " set " + sets;
  if (!fWhere.isEmpty()) SqlCmd += " where " + fWhere;
  return Exec(SqlCmd, FieldArgs());
}

bool TDataManager::DeleteTable(const QString& table) {
  if (TrimName(table).isEmpty()) return false;
  QString sql = "delete from " + table;
  if (!fWhere.isEmpty()) sql += " where " + fWhere;
  return ExecSql(sql);
}

bool TDataManager::ExecSql(const QString& sSql) {
  SqlCmd = sSql;
  return Exec(sSql, {});
}

std::unique_ptr<TSQLiteTable> TDataManager::GetTable() {
  if (SqlCmd.isEmpty()) return nullptr;
  return std::make_unique<TSQLiteTable>(sldb.get(), DbEncode(SqlCmd), TSqlArgs{}, SqlCmd);
}

std::unique_ptr<TSQLiteTable> TDataManager::GetTable(const QString& sql, const TSqlArgs& args) {
  SqlCmd = sql;
  return std::make_unique<TSQLiteTable>(sldb.get(), DbEncode(sql), args, sql);
}

std::unique_ptr<TSQLiteTable> TDataManager::GetTable(const QString& field, const QString& tablename,
                                                     const QString& order, const QString& seqid, bool BDesc,
                                                     int iPageSize, int iPageNo, int& SumPage) {
  SumPage = 0;
  const QString where = fWhere.isEmpty() ? QString() : " where " + fWhere;
  try {
    SqlCmd = "select count(" + order + ") from " + tablename + where;
    std::unique_ptr<TSQLiteTable> count = GetTable();
    if (count->RowCount() == 0) return count;
    SumPage = ToIntDef(count->FieldAsString(0));
    count.reset();
    QString sql = "select " + field + " from " + tablename + where + " order by " + seqid;
    if (BDesc) sql += " desc";
    const qint64 offset = (static_cast<qint64>(iPageNo) - 1) * iPageSize;
    SqlCmd = sql + " limit " + QString::number(offset) + "," + QString::number(iPageSize);
    return GetTable();
  } catch (const TDataError&) {
    return nullptr;
  }
}

int TDataManager::GetMaxID(const QString& table, const QString& FieldID) {
  SqlCmd = "select Max(" + FieldID + ") from " + table;
  const std::unique_ptr<TSQLiteTable> t = GetTable();
  return t->RowCount() > 0 ? ToIntDef(t->FieldAsString(0)) : 0;
}

int TDataManager::GetAllCount(const QString& strsql) {
  const TSQLiteTable t(sldb.get(), DbEncode(strsql), TSqlArgs{}, strsql);
  return t.RowCount() > 0 ? ToIntDef(t.FieldAsString(0)) : 0;
}

void TDataManager::ForEachRow(const QString& sql, const TSqlArgs& args,
                              const std::function<bool(const TStreamRow& row)>& onRow) {
  sqlite3* db = sldb.get();
  const QByteArray text = DbEncode(sql);
  TStmtPtr stmt;
  bool one = true;
  const int rc = m_statements.Take(db, text, stmt, &one);
  const auto giveBack = qScopeGuard([&] { m_statements.Give(text, std::move(stmt)); });
  if (!one) throw TDataError(QStringLiteral("Error executing SQL"));
  if (rc != SQLITE_OK || !stmt) throw SqlError(db, "Could not prepare SQL statement", sql);
  std::vector<QByteArray> keep;
  if (BindArgs(stmt.get(), args, keep) != SQLITE_OK) throw SqlError(db, "Error executing SQL", sql);
  const TStreamRow row(stmt.get());
  for (;;) {
    const int step = sqlite3_step(stmt.get());
    if (step == SQLITE_DONE) return;
    if (step != SQLITE_ROW) throw SqlError(db, "Could not retrieve data", sql);
    if (!onRow(row)) return;
  }
}

bool TDataManager::RunScript(const char* sql) {
  m_lastError.clear();
  m_lastCode = 0;
  if (sqlite3_exec(sldb.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  NoteFailure();
  if (!sqlite3_get_autocommit(sldb.get())) sqlite3_exec(sldb.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

int TDataManager::Changes() const { return sqlite3_changes(sldb.get()); }

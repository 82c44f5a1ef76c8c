#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "store/SQLiteTable.h"

struct sqlite3;

// One column/value pair waiting to be written.
struct TDataField {
  std::int8_t iType = 0;  // 0 text, 1 numeric
  QString Field;          // column name, trimmed, never empty
  QString sValue;         // the value in text form
};

// A database file given by its full path (tests, tools), instead of a name in the
// program's data folder.
struct TDbPath {
  QString path;
};

// How long one operation on the database waits, in all, for other connections' locks
// (an export or a second program on the same file) before it fails. The time is shared
// by every statement of the operation: a file held by another program costs an
// operation this long, not this long for each of its statements.
inline constexpr int kBusyTimeoutMs = 5000;

// How a connection shares out the busy time among what it runs.
enum class TBusyWaits : std::uint8_t {
  // Each TDbOperation gets the busy time in all; a statement run outside one gets it for
  // itself. For connections that live long (the window, a collection).
  PerOperation,
  // Everything the connection runs, from its opening on, shares one busy time: for a
  // short command whose connection lives as long as the command.
  WholeConnection,
};

// The only gateway to the local SQLite database. Collects column/value pairs and a
// condition, builds inserts, updates and deletes from them, and runs queries.
// Values always travel as bound parameters; text is stored as GBK (see DbEncode).
// Writes never throw: they return false (or 0) and leave LastError(). Reads throw
// TDataError. One thread uses an instance.
class TDataManager {
 public:
  // Opens AppDir() + "data/" + DataName. pwd 0 is a plain database, the only kind.
  explicit TDataManager(const QString& DataName, int pwd = 0, TBusyWaits waits = TBusyWaits::PerOperation);
  explicit TDataManager(const TDbPath& file, TBusyWaits waits = TBusyWaits::PerOperation);
  virtual ~TDataManager();
  TDataManager(const TDataManager&) = delete;
  TDataManager& operator=(const TDataManager&) = delete;

  // The busy time (see TBusyWaits); kBusyTimeoutMs from the start.
  void SetBusyTimeout(int ms);
  // Changes how the busy time is shared out from now on: a connection opened as one
  // operation (a program's start) goes on per operation once that work is done.
  void SetBusyWaits(TBusyWaits waits);

  // Runs fn inside one transaction (a savepoint, so it nests): all of fn's writes stay
  // when it returns true, none of them when it returns false. False also when the
  // transaction cannot be opened or committed (LastError() then says why).
  bool InTransaction(const std::function<bool()>& fn);

  // Forgets the fields, the condition and SqlCmd; call before composing a statement.
  void ReSet();
  // A name that is blank after trimming adds nothing.
  void AddField(const QString& Field, const QString& value);
  void AddField(const QString& Field, int value);
  void AddField(const QString& Field, double value);

  // The condition without "where". A value blank after trimming keeps the old one.
  const QString& Condition() const { return fWhere; }
  void SetCondition(const QString& value);

  // Inserts the fields as a row; the new row's ID, or 0 when nothing was inserted
  // (empty table name, or a failure: see LastError()). A row whose ID does not fit the
  // int result is taken back out, so a row reported failed is never stored.
  int InsertTable(const QString& table);
  // Sets the fields on the rows matching the condition (all rows without one).
  bool UpdateTable(const QString& table);
  // Deletes the rows matching the condition (all rows without one).
  bool DeleteTable(const QString& table);
  // Runs one statement to completion; false on any failure. The text must not carry
  // outside values other than as SqlQuote literals.
  bool ExecSql(const QString& sSql);

  // Runs SqlCmd as a query; nothing when SqlCmd is empty.
  std::unique_ptr<TSQLiteTable> GetTable();
  // Runs sql with args bound to its "?" placeholders; SqlCmd becomes sql.
  std::unique_ptr<TSQLiteTable> GetTable(const QString& sql, const TSqlArgs& args);
  // The paged read: SumPage gets the number of matching rows; page iPageNo (from 1)
  // of iPageSize rows ordered by seqid. Nothing when a step fails.
  std::unique_ptr<TSQLiteTable> GetTable(const QString& field, const QString& tablename, const QString& order,
                                         const QString& seqid, bool BDesc, int iPageSize, int iPageNo, int& SumPage);
  // Runs sql with args bound and hands every row to onRow as it is stepped, without
  // keeping the rows: for reads too large to hold. onRow returns false to stop early.
  // Throws TDataError.
  void ForEachRow(const QString& sql, const TSqlArgs& args, const std::function<bool(const TStreamRow& row)>& onRow);
  // Runs one statement of SQL text the program wrote (several statements are refused);
  // false with LastError() set. Used for the program's own tables.
  bool Run(const QString& sql, const TSqlArgs& args) { return Exec(sql, args); }
  // Runs a script of the program's own statements (table definitions); false when one fails.
  bool RunScript(const char* sql);
  // Rows changed by the last write.
  int Changes() const;
  // Max(FieldID) of table; 0 for an empty table or a value that is not a number.
  int GetMaxID(const QString& table, const QString& FieldID);
  // The first value of strsql's first row as a number (0 when none); SqlCmd is kept.
  int GetAllCount(const QString& strsql);

  // SQLite's message for the last failed write, empty after a successful one.
  const QString& LastError() const { return m_lastError; }
  // Whether the last failed write failed because another connection held the database
  // past the busy time.
  bool LastErrorBusy() const { return IsBusyCode(m_lastCode); }
  const QString& FileName() const { return m_path; }

  QString SqlCmd;                   // the last statement built or run; GetTable() runs it
  std::vector<TDataField> SLField;  // in the order added; duplicates are kept

 private:
  friend class TDbOperation;
  void Open(const QString& path);
  // SQLite's busy handler: sleeps a little and asks again until the busy time is used up.
  static int WaitWhileBusy(void* self, int count);
  // Keeps SQLite's message and code of the connection's last failure.
  void NoteFailure();
  void EnsureSchema();
  // Whether the path still names the file that was opened: a write to a database file
  // deleted or replaced meanwhile would be lost without a word.
  bool StillOurFile() const;
  // StillOurFile for a write outside a transaction; false with LastError() set.
  bool WritesReachOurFile();
  bool Exec(const QString& sql, const TSqlArgs& args);
  // Runs one of the program's fixed statements (a savepoint's), kept prepared.
  bool Step(const char* sql);
  TSqlArgs FieldArgs() const;

  struct TCloser {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, TCloser> sldb;
  TStatementCache m_statements;  // after sldb: its statements go before the connection
  QString fWhere;
  QString m_path;
  QString m_lastError;
  int m_lastCode = 0;                  // SQLite's code behind m_lastError
  std::uint64_t m_dev = 0, m_ino = 0;  // the opened file; 0: not known
  int m_busyMs = kBusyTimeoutMs;
  std::int64_t m_waitedMs = 0;  // waited for locks in the operation (or by the statement) under way
  int m_operations = 0;         // TDbOperations open (nested ones count), and 1 for TBusyWaits::WholeConnection
  bool m_wholeConnection = false;
};

// One operation on the database, such as storing a record, reading a search's records or
// a find: while it lives, the statements run on the connection wait for other
// connections' locks no longer than the busy time in all. Operations nest; the outermost
// one counts.
class TDbOperation {
 public:
  explicit TDbOperation(TDataManager* data);
  ~TDbOperation();
  TDbOperation(const TDbOperation&) = delete;
  TDbOperation& operator=(const TDbOperation&) = delete;

 private:
  TDataManager* m_data;  // not owned
};

// text as an SQL string literal: in single quotes, inner quotes doubled. A NUL cannot
// stand inside a literal (SQLite would end the text there), so it is joined in as
// char(0).
QString SqlQuote(const QString& text);

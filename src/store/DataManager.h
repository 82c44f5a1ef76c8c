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

// How long a statement waits for another connection's lock (an export or a second
// program on the same file) before it fails.
inline constexpr int kBusyTimeoutMs = 5000;

// The only gateway to the local SQLite database. Collects column/value pairs and a
// condition, builds inserts, updates and deletes from them, and runs queries.
// Values always travel as bound parameters; text is stored as GBK (see DbEncode).
// Writes never throw: they return false (or 0) and leave LastError(). Reads throw
// TDataError. One thread uses an instance.
class TDataManager {
 public:
  // Opens AppDir() + "data/" + DataName. pwd 0 is a plain database, the only kind.
  explicit TDataManager(const QString& DataName, int pwd = 0);
  explicit TDataManager(const TDbPath& file);
  virtual ~TDataManager();
  TDataManager(const TDataManager&) = delete;
  TDataManager& operator=(const TDataManager&) = delete;

  // How long statements wait for another connection's lock; kBusyTimeoutMs from the start.
  void SetBusyTimeout(int ms);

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
  const QString& FileName() const { return m_path; }

  QString SqlCmd;                   // the last statement built or run; GetTable() runs it
  std::vector<TDataField> SLField;  // in the order added; duplicates are kept

 private:
  void Open(const QString& path);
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
  std::uint64_t m_dev = 0, m_ino = 0;  // the opened file; 0: not known
};

// text as an SQL string literal: in single quotes, inner quotes doubled. A NUL cannot
// stand inside a literal (SQLite would end the text there), so it is joined in as
// char(0).
QString SqlQuote(const QString& text);

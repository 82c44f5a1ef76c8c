#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

#include "export/ExportEntry.h"
#include "export/ExportFile.h"
#include "records/Kinds.h"

// What a background export writes: the records of the entries, with these fields, to
// target as a file of this format; database is the database file they are read from.
struct TEntriesExportRequest {
  QString database;
  TSiteKind kind = TSiteKind::House;
  std::vector<TExportEntry> entries;
  std::vector<int> fields;  // positions in RecordFields; empty: the designed columns
  TExportFormat format = TExportFormat::Xlsx;
  QString target;     // the name the file is saved under (see ExportFileName)
  TLeadExport leads;  // the lead columns, and whether suspected agents are left out
};

// An export of history entries (ExportEntries) written on a thread of its own, through a
// connection of its own to the database file, as qorv-cli writes one: the window goes on
// meanwhile. The file takes its name only when it is complete; a cancelled or failed
// export leaves an old file of that name as it was and no temporary file behind.
// Destroying the job stops the thread and waits for it (a quit never hangs on an export:
// the thread looks at its stop flag after every row).
class TEntriesExportJob : public QObject {
  Q_OBJECT
 public:
  explicit TEntriesExportJob(TEntriesExportRequest request, QObject* parent = nullptr);
  ~TEntriesExportJob() override;

  // Starts the thread; once.
  void Start();
  // Asks the thread to give up; Ended follows with Cancelled (or with the result it had
  // already reached).
  void Cancel();
  bool Running() const { return m_running; }
  const TEntriesExportRequest& Request() const { return m_request; }

 signals:
  // Rows written so far of total (the records of the entries when the export started);
  // at most about ten times a second.
  void Progress(qint64 rows, qint64 total);
  // Once, on the thread that made the job; error tells why a failed export failed.
  void Ended(TEntryExportResult result, qint64 rows, const QString& error);

 private:
  class TThread;
  void Finish(TEntryExportResult result, qint64 rows, const QString& error);
  TEntriesExportRequest m_request;
  std::unique_ptr<TThread> m_thread;
  bool m_running = false;
};

/*
 * Runs an export on a worker thread and brings its results back to the thread the job object lives
 * on. Start launches TThread, whose Execute sums the expected rows, writes the file and posts
 * Progress and then Finish as queued calls. So the signals are emitted and m_running is changed on
 * the job's side, and neither needs a lock.
 */
#include "export/BackgroundExport.h"

#include <chrono>
#include <exception>

#include "store/DataManager.h"
#include "store/RecordReader.h"
#include "store/SQLiteTable.h"
#include "store/hismanager.h"
#include "support/WorkerThread.h"

class TEntriesExportJob::TThread : public TWorkerTh {
 public:
  TThread(TEntriesExportJob* job, const TEntriesExportRequest& request) : m_job(job), m_request(request) {}
  // Joins here rather than in the base class, because Execute uses m_request and m_job, which must
  // still exist while it runs.
  ~TThread() override { QuitAndJoin(); }

 protected:
  void Execute() override {
    qint64 rows = 0;
    QString error;
    TEntryExportResult result = TEntryExportResult::ReadFailed;
    try {
      // A connection of this thread's own: the window's stays free for the window.
      TDataManager data(TDbPath{m_request.database});
      THisManager his(&data);
      // Summed before writing so that the first progress report, 0 of total, already carries the
      // full amount.
      qint64 total = 0;
      const TRecordReader reader(&data, m_request.kind);
      for (const TExportEntry& e : m_request.entries) total += reader.Count(e.hid);
      Tell(0, total);
      using TClock = std::chrono::steady_clock;
      auto told = TClock::now();
      TExportFile file(m_request.format, m_request.target);
      result = ExportEntries(his, m_request.kind, m_request.entries, m_request.fields, file, &error, m_request.leads,
                             [&](qint64 written) {
                               rows = written;
                               // The clock is read at rows 256, 512 and so on. If row 256 comes
                               // after 40 ms and row 512 after 110 ms, just the second is
                               // reported.
                               if ((written & 255) == 0) {
                                 const auto now = TClock::now();
                                 if (now - told >= std::chrono::milliseconds(100)) {
                                   told = now;
                                   Tell(written, total);
                                 }
                               }
                               return !Terminated();
                             });
      // Replaces the callback's last count with the file's own; after an exception the callback's
      // count stands.
      rows = file.Rows();
      // A stop that came after the last row still gives up the file: it was committed
      // only when the result says Written.
    } catch (const TDataError& e) {
      error = e.DatabaseBusy() ? DatabaseBusyText() : e.Text();
      result = TEntryExportResult::ReadFailed;
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
      result = TEntryExportResult::ReadFailed;
    }
    if (Quitting()) return;  // the job is going: nobody waits for the end
    // Captures by value, since Execute's locals are gone when the queued call runs. The file and
    // the connection, local to the try block, are already closed by then.
    QMetaObject::invokeMethod(
        m_job, [job = m_job, result, rows, error] { job->Finish(result, rows, error); }, Qt::QueuedConnection);
  }

 private:
  void Tell(qint64 rows, qint64 total) {
    if (Quitting()) return;
    QMetaObject::invokeMethod(
        m_job, [job = m_job, rows, total] { emit job->Progress(rows, total); }, Qt::QueuedConnection);
  }

  TEntriesExportJob* m_job;  // outlives the thread: its destructor joins it
  const TEntriesExportRequest m_request;
};

TEntriesExportJob::TEntriesExportJob(TEntriesExportRequest request, QObject* parent)
    : QObject(parent), m_request(std::move(request)) {}

TEntriesExportJob::~TEntriesExportJob() {
  if (m_thread) m_thread->QuitAndJoin();
}

void TEntriesExportJob::Start() {
  // m_thread is kept after the end, so a finished job cannot be started again.
  if (m_thread) return;
  m_thread = std::make_unique<TThread>(this, m_request);
  m_running = true;
  m_thread->start();
}

void TEntriesExportJob::Cancel() {
  // Running() stays true until the queued Finish arrives.
  if (m_thread) m_thread->Terminate();
}

void TEntriesExportJob::Finish(TEntryExportResult result, qint64 rows, const QString& error) {
  if (!m_running) return;
  // Cleared before the signal, so a slot of Ended already sees Running() as false.
  m_running = false;
  emit Ended(result, rows, error);
}

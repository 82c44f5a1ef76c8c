// An entry of 100,000 house records in the window's terms, each against the same run's
// sqlite3 command-line dump of those rows:
//  - the opening of the entry in the house-owner screen (its list being a
//    model over the store);
//  - the export of the shown list to a text file and to the two workbooks.
// And the reload of an entry of 1,000,000 records: the longest the window's event loop
// waits for a turn during it, and what the shown records cost in memory; then a search
// typed into the same list a character at a time: how long each keystroke takes until
// the list shows what it finds. Then, on the same million, what must leave the window
// free: a sort by each column, the .xlsx export (against the sqlite3 dump of those rows)
// and a copy of 10,000 and of 100,000 rows, each with the longest the window stood still.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelection>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "engine/CollectionEngine.h"
#include "app/frmcjmain.h"
#include "area/PubStruct.h"
#include "export/BackgroundExport.h"
#include "export/ExportData.h"
#include "screens/RecordModel.h"
#include "screens/frmhouse.h"
#include "store/DataManager.h"
#include "store/hismanager.h"

namespace {

constexpr int kRows = 100000;

std::unique_ptr<QTemporaryDir> g_dir;
QString g_db;

QString Folder() {
  if (!g_dir) {
    const QString base = QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    g_dir = std::make_unique<QTemporaryDir>(base + "/qorv-bench-XXXXXX");
  }
  return g_dir->path();
}

// The database: entry 1 with 100,000 records, written in one transaction.
void MakeDb() {
  if (!g_db.isEmpty()) return;
  g_db = Folder() + "/screen.db";
  { TDataManager schema{TDbPath{g_db}}; }
  sqlite3* db = nullptr;
  sqlite3_open(g_db.toUtf8().constData(), &db);
  sqlite3_exec(db, "begin; insert into tbl_his(areaname, gettype) values ('bench', 1);", nullptr, nullptr, nullptr);
  {
    bench::THouseInsert insert(db);
    QStringEncoder gbk("GBK");
    for (int i = 0; i < kRows; ++i) {
      const QString v[] = {QString("南山区科技园精装两房 %1号").arg(i),
                           QStringLiteral("王先生"),
                           QString("138%1").arg(i, 8, 10, QLatin1Char('0')),
                           QStringLiteral("2室1厅1卫"),
                           QString("%1平米").arg(60 + i % 90),
                           QStringLiteral("科技园小区"),
                           QStringLiteral("普通住宅"),
                           QStringLiteral("南北"),
                           QStringLiteral("第5层 共32层"),
                           QString("深圳市南山区科技园南路%1号").arg(i % 500)};
      std::array<QByteArray, 10> cols;
      for (int c = 0; c < 10; ++c) cols[static_cast<size_t>(c)] = gbk.encode(v[c]);
      insert.Insert(1, cols);
    }
  }
  sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The screen as the window builds it, with the window's forwarding of the callbacks.
struct Screen {
  TDataManager dm;
  THisManager his{&dm};
  TProCity catalogue;
  TCollectionEngine engine;
  QFileDialog dialog;
  Tfmhouse house{nullptr, &engine, &his, &catalogue, nullptr, &dialog};
  explicit Screen(const QString& db = g_db) : dm{TDbPath{db}} {
    // The records were written straight into the table: their find index is built as the
    // window builds it for an older database (once per file).
    if (!his.Index().Built(TSiteKind::House)) his.Index().Build(TSiteKind::House, {}, nullptr);
    his.FOnLoadHis = [this](std::unique_ptr<THisInfo> info) { house.AddHisRow(std::move(info)); };
    his.LoadHis(1);
  }
  // Shows entry 1 (a click on its history row) and paints its first rows.
  int Reload() {
    house.SelAreaid = 0;
    house.listhis->setCurrentItem(house.listhis->topLevelItem(0));
    house.listhisClick();
    QCoreApplication::processEvents();
    return house.model->rowCount();
  }
};

std::unique_ptr<Screen> g_screen;

// Resident memory now (VmRSS), in kB.
long RssKb() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return 0;
}

// One entry of 1,000,000 records shown in the screen. A timer asks for a turn of the
// event loop every 10 ms, as a repaint or a click would; the longest interval between
// two of its turns is how long the window stood still. Memory: the process's resident
// size before the reload, after it (the records shown) and its peak.
constexpr int kMillion = 1000000;

// The database of one entry of 1,000,000 records the million cases share; empty (the
// case skipped) when it could not be made.
QString MillionDb(benchmark::State& state) {
  const QString db = Folder() + "/million.db";
  QString error;
  if (QFile::exists(db) || bench::PrepareHouseDb(db, kMillion, 1, &error)) return db;
  state.SkipWithError(error.toUtf8().constData());
  return {};
}

void BM_ReloadMillionIntoScreen(benchmark::State& state) {
  const QString db = MillionDb(state);
  if (db.isEmpty()) return;
  double longestGapMs = 0, turns = 0;
  long before = 0, after = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Screen>(db);
    s->house.show();
    QCoreApplication::processEvents();
    before = RssKb();
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 longest = 0;
    int ticks = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      if (last >= 0) longest = std::max(longest, now - last);
      last = now;
      ++ticks;
    });
    state.ResumeTiming();
    clock.start();
    tick.start();
    const int shown = s->Reload();
    const qint64 end = clock.nsecsElapsed();
    // Then a jump to the last row, painted.
    QElapsedTimer jump;
    jump.start();
    s->house.listcar->scrollToBottom();
    const QString lastRow = s->house.model->Cell(shown - 1, 1);
    QCoreApplication::processEvents();
    state.counters["last_row_ms"] = static_cast<double>(jump.nsecsElapsed()) / 1e6;
    state.counters["first_rows_ms"] = static_cast<double>(end) / 1e6;
    if (lastRow.isEmpty()) state.SkipWithError("the last row is empty");
    tick.stop();
    // The stretch from the last turn to the reload's end counts as well.
    if (last >= 0) longest = std::max(longest, end - last);
    state.PauseTiming();
    if (shown != kMillion) state.SkipWithError("wrong row count");
    after = RssKb();
    longestGapMs = std::max(longestGapMs, static_cast<double>(longest) / 1e6);
    turns = ticks;
    s.reset();
    state.ResumeTiming();
  }
  state.counters["longest_gap_ms"] = longestGapMs;
  state.counters["timer_turns"] = turns;
  state.counters["rss_before_kb"] = static_cast<double>(before);
  state.counters["rss_shown_kb"] = static_cast<double>(after);
  state.counters["peak_kb"] = static_cast<double>(bench::PeakRssKb());
  state.counters["shown_bytes_per_record"] = static_cast<double>(after - before) * 1024.0 / kMillion;
}

// How long the window's event loop went without a turn: a timer asks for one every 5 ms,
// as a repaint or a click would, and the longest interval between two of its turns (up to
// the moment asked) is how long the window stood still.
class TGapMeter {
 public:
  TGapMeter() {
    m_tick.setInterval(5);
    QObject::connect(&m_tick, &QTimer::timeout, [this] { Turn(); });
    m_clock.start();
    m_last = m_clock.nsecsElapsed();
    m_tick.start();
  }
  // The longest stretch so far, in ms, including the one up to now.
  double LongestMs() {
    Turn();
    return static_cast<double>(m_longest) / 1e6;
  }

 private:
  void Turn() {
    const qint64 now = m_clock.nsecsElapsed();
    m_longest = std::max(m_longest, now - m_last);
    m_last = now;
  }
  QTimer m_tick;
  QElapsedTimer m_clock;
  qint64 m_last = 0;
  qint64 m_longest = 0;
};

// Runs the event loop until done() holds.
template <class TDone>
void TurnUntil(TDone done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Typed into the find box of the open entry of 1,000,000 records, one character at a
// time: a telephone number and an address. Each keystroke is timed from the character
// going in to the list's rows painted.
void BM_FindAsYouTypeMillion(benchmark::State& state) {
  const QString db = MillionDb(state);
  if (db.isEmpty()) return;
  const QString typed[] = {bench::HouseRecord(654321).Tel, QStringLiteral("南路123号")};
  const int found[] = {1, 2000};  // what the whole texts find
  double longestMs = 0, totalMs = 0, keystrokes = 0, firstMs = 0, longestGap = 0;
  std::vector<double> each;
  Screen s(db);
  s.house.show();
  if (s.Reload() != kMillion) state.SkipWithError("wrong row count");
  for (auto _ : state) {
    for (std::size_t t = 0; t < std::size(typed); ++t) {
      s.house.edfind->clear();
      QCoreApplication::processEvents();
      for (const QChar c : typed[t]) {
        TGapMeter gap;
        QElapsedTimer clock;
        clock.start();
        s.house.edfind->insert(QString(c));
        // The records are looked up beside the window: the keystroke is done once they are shown.
        TurnUntil([&] { return !s.house.model->Sorting(); });
        s.house.listcar->viewport()->repaint();
        QCoreApplication::processEvents();
        longestGap = std::max(longestGap, gap.LongestMs());
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (keystrokes == 0) firstMs = ms;
        each.push_back(ms);
        longestMs = std::max(longestMs, ms);
        totalMs += ms;
        ++keystrokes;
      }
      if (s.house.model->rowCount() != found[t]) state.SkipWithError("the typed text found other rows");
    }
  }
  state.counters["longest_keystroke_ms"] = longestMs;
  state.counters["first_keystroke_ms"] = firstMs;
  state.counters["mean_keystroke_ms"] = keystrokes > 0 ? totalMs / keystrokes : 0;
  state.counters["longest_gap_ms"] = longestGap;
  if (!each.empty()) {
    std::nth_element(each.begin(), each.begin() + static_cast<std::ptrdiff_t>(each.size() / 2), each.end());
    state.counters["median_keystroke_ms"] = each[each.size() / 2];
  }
}

// A click on the header of each column of the open 1,000,000-record entry (every field the
// list shows; the running number between them brings back the order of collection, and
// is itself timed as a sort): the longest the window stood still, and how long until the
// sorted rows were painted.
void BM_SortMillion(benchmark::State& state) {
  const QString db = MillionDb(state);
  if (db.isEmpty()) return;
  Screen s(db);
  s.house.show();
  if (s.Reload() != kMillion) state.SkipWithError("wrong row count");
  QHeaderView* header = s.house.listcar->horizontalHeader();
  TRecordModel* model = s.house.model;
  double longestGap = 0, longestShown = 0, backMs = 0;
  for (auto _ : state) {
    for (int c = 1; c <= static_cast<int>(model->Fields().size()); ++c) {
      const int field = model->FieldOfColumn(c);
      TGapMeter gap;
      QElapsedTimer clock;
      clock.start();
      header->setSortIndicator(c, Qt::AscendingOrder);
      TurnUntil([&] { return !model->Sorting(); });
      s.house.listcar->viewport()->repaint();
      const double shown = static_cast<double>(clock.nsecsElapsed()) / 1e6;
      const double g = gap.LongestMs();
      state
          .counters[std::string("shown_ms_") + RecordFields(TSiteKind::House)[static_cast<std::size_t>(field)].column] =
          shown;
      state.counters[std::string("gap_ms_") + RecordFields(TSiteKind::House)[static_cast<std::size_t>(field)].column] =
          g;
      longestGap = std::max(longestGap, g);
      longestShown = std::max(longestShown, shown);
      if (model->rowCount() != kMillion) state.SkipWithError("the sort lost rows");
      // Back to the order of collection (a sort of its own: the plain view, read a page).
      TGapMeter backGap;
      QElapsedTimer back;
      back.start();
      header->setSortIndicator(0, Qt::AscendingOrder);
      s.house.listcar->viewport()->repaint();
      QCoreApplication::processEvents();
      backMs = std::max(backMs, static_cast<double>(back.nsecsElapsed()) / 1e6);
      longestGap = std::max(longestGap, backGap.LongestMs());
    }
  }
  state.counters["longest_gap_ms"] = longestGap;
  state.counters["longest_shown_ms"] = longestShown;
  state.counters["back_to_collection_order_ms"] = backMs;
}

// The export of the open 1,000,000-record entry to .xlsx as the window starts it: on the
// export's own thread, its progress shown in a bar. The time to the end notice, and the
// longest the window stood still meanwhile. Baseline: BM_BaselineSqlite3DumpMillion.
void BM_ExportXlsxMillion(benchmark::State& state) {
  const QString db = MillionDb(state);
  if (db.isEmpty()) return;
  const QString file = Folder() + "/million.xlsx";
  QProgressBar bar;
  bar.show();
  double longestGap = 0;
  for (auto _ : state) {
    TEntriesExportRequest request;
    request.database = db;
    request.entries = {{1, QStringLiteral("bench")}};
    request.format = TExportFormat::Xlsx;
    request.target = file;
    TEntriesExportJob job(request);
    bool ended = false;
    TEntryExportResult result = TEntryExportResult::ReadFailed;
    qint64 written = 0;
    QObject::connect(&job, &TEntriesExportJob::Progress, &bar, [&bar](qint64 rows, qint64 total) {
      bar.setRange(0, static_cast<int>(total));
      bar.setValue(static_cast<int>(rows));
    });
    QObject::connect(&job, &TEntriesExportJob::Ended, &bar, [&](TEntryExportResult r, qint64 rows, const QString&) {
      ended = true;
      result = r;
      written = rows;
    });
    TGapMeter gap;
    job.Start();
    TurnUntil([&] { return ended; });
    longestGap = std::max(longestGap, gap.LongestMs());
    if (result != TEntryExportResult::Written || written != kMillion) state.SkipWithError("the export failed");
  }
  state.counters["longest_gap_ms"] = longestGap;
  state.counters["file_kb"] = static_cast<double>(QFileInfo(file).size()) / 1024.0;
}

void BM_BaselineSqlite3DumpMillion(benchmark::State& state) {
  const QString db = MillionDb(state);
  if (db.isEmpty()) return;
  for (auto _ : state) {
    QProcess p;
    p.start(QStringLiteral(QORV_SQLITE3_EXE), {db, QStringLiteral("select * from tbl_house where hid=1")});
    p.waitForFinished(-1);
    if (p.readAllStandardOutput().count('\n') != kMillion) state.SkipWithError("wrong row count");
  }
}

// Ctrl+C over 10,000 and over 100,000 selected rows of the open 1,000,000-record entry
// (the first rows, then rows from the middle): the longest the window stood still, and
// the time until the text was on the clipboard.
void BM_CopyRowsMillion(benchmark::State& state) {
  const QString db = MillionDb(state);
  if (db.isEmpty()) return;
  Screen s(db);
  s.house.show();
  if (s.Reload() != kMillion) state.SkipWithError("wrong row count");
  TRecordModel* model = s.house.model;
  const int rows = static_cast<int>(state.range(0));
  double longestGap = 0, copyMs = 0;
  for (auto _ : state) {
    for (const int from : {0, kMillion / 2}) {
      QItemSelection selection(model->index(from, 0), model->index(from + rows - 1, model->columnCount() - 1));
      s.house.listcar->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
      QApplication::clipboard()->clear();
      TGapMeter gap;
      QElapsedTimer clock;
      clock.start();
      s.house.CopySelectedRows();
      TurnUntil([&] { return !s.house.CopyRunning(); });
      copyMs = std::max(copyMs, static_cast<double>(clock.nsecsElapsed()) / 1e6);
      longestGap = std::max(longestGap, gap.LongestMs());
      if (QApplication::clipboard()->text().count(QLatin1Char('\n')) != rows) state.SkipWithError("rows missing");
    }
  }
  state.counters["longest_gap_ms"] = longestGap;
  state.counters["copy_ms"] = copyMs;
}

void BM_ReloadIntoScreen(benchmark::State& state) {
  MakeDb();
  Screen s;
  for (auto _ : state)
    if (s.Reload() != kRows) state.SkipWithError("wrong row count");
}

const TRecordModel& Shown() {
  MakeDb();
  if (!g_screen) {
    g_screen = std::make_unique<Screen>();
    g_screen->Reload();
  }
  return *g_screen->house.model;
}

TExportTable ShownTable() { return ExportTableOf(Shown()); }

// The export starts from the shown list: the screen and its reload are made before the
// timing starts (Shown's first call does both), or the first timed run would carry them.
// The window writes straight from the list model, as here.
void BM_ExportText(benchmark::State& state) {
  const QString file = Folder() + "/export.txt";
  Shown();
  for (auto _ : state) {
    QString error;
    if (!WriteModelExport(TExportFormat::Text, file, Shown(), &error)) state.SkipWithError(error.toUtf8().constData());
  }
}

void BM_ExportXlsx(benchmark::State& state) {
  const QString file = Folder() + "/export.xlsx";
  Shown();
  for (auto _ : state) {
    QString error;
    if (!WriteModelExport(TExportFormat::Xlsx, file, Shown(), &error)) state.SkipWithError(error.toUtf8().constData());
  }
}

void BM_ExportWorkbook(benchmark::State& state) {
  const QString file = Folder() + "/export.xls";
  ShownTable();
  for (auto _ : state) {
    QString error;
    // 100,000 rows exceed a workbook sheet (65,536): the first 65,535 records go in.
    TExportTable t = ShownTable();
    t.rows.resize(65535);
    if (!ExportExcel(file, t, &error)) state.SkipWithError(error.toUtf8().constData());
  }
}

void BM_BaselineSqlite3Dump(benchmark::State& state) {
  MakeDb();
  for (auto _ : state) {
    QProcess p;
    p.start(QStringLiteral(QORV_SQLITE3_EXE), {g_db, QStringLiteral("select * from tbl_house where hid=1")});
    p.waitForFinished(-1);
    if (p.readAllStandardOutput().count('\n') != kRows) state.SkipWithError("wrong row count");
  }
}

BENCHMARK(BM_ReloadIntoScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ReloadMillionIntoScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FindAsYouTypeMillion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SortMillion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExportXlsxMillion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BaselineSqlite3DumpMillion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CopyRowsMillion)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExportText)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ExportXlsx)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ExportWorkbook)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BaselineSqlite3Dump)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (!run.error_occurred && run.iterations > 0)
        seconds[run.benchmark_name().substr(0, run.benchmark_name().find('/'))] =
            run.real_accumulated_time / static_cast<double>(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  if (int rc = 0; bench::MakeHouseDbCommand(argc, argv, &rc)) return rc;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TRatioReporter r;
  bench::RunBenchmarks(argc, argv, &r, [&r] {
    const double base = r.seconds["BM_BaselineSqlite3Dump"];
    std::printf("\nRatios against the sqlite3 command-line dump of the same 100,000 rows (%.0f ms):\n", base * 1e3);
    for (const char* name : {"BM_ReloadIntoScreen", "BM_ExportText", "BM_ExportWorkbook"})
      if (base > 0 && r.seconds[name] > 0)
        std::printf("  %-22s %6.2fx  (%.0f ms)\n", name, r.seconds[name] / base, r.seconds[name] * 1e3);
    const double million = r.seconds["BM_BaselineSqlite3DumpMillion"];
    if (million > 0 && r.seconds["BM_ExportXlsxMillion"] > 0)
      std::printf("  %-22s %6.2fx  (%.0f ms; sqlite3 dump of the 1,000,000 rows %.0f ms)\n", "BM_ExportXlsxMillion",
                  r.seconds["BM_ExportXlsxMillion"] / million, r.seconds["BM_ExportXlsxMillion"] * 1e3, million * 1e3);
  });
  g_screen.reset();
  g_dir.reset();
  return 0;
}

// Start-up with a big database: the time from starting a process to the main window
// shown with its stored searches loaded (Tfmcjmain's constructor has returned and the
// event loop has run once), on a program folder whose data/vx.db holds 1,000,000 house
// records under 4 history entries, against the same start on an empty database. The
// window lists the history entries with their counts, never the records, so the start
// should not grow with the records: the only work that depends on them is counting each
// entry's rows. For scale, the sqlite3 command-line tool counting the same entries'
// records (its own start included) is measured too.
//
// Each start is a process of its own: this program started again with
// "--window PROGRAM_FOLDER" (offscreen), which builds the window as the program does
// and reports "ready" with its peak memory. One untimed start warms the caches first;
// scripts/bench takes the median of the timed ones.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "BenchSupport.h"
#include "app/frmcjmain.h"
#include "screens/frmhouse.h"
#include "support/Global.h"

namespace {

constexpr std::int64_t kRecords = 1000000;
constexpr int kEntries = 4;

// ---- the started process ------------------------------------------------------------

int RunWindow(int argc, char** argv, const QString& folder) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // A message box would wait for a click that never comes: say it and go on.
  SetMessageBoxHandler([](const QString& text, const QString&, std::uint8_t) {
    std::fprintf(stderr, "message box: %s\n", text.toUtf8().constData());
    return 0;
  });
  QElapsedTimer t;
  t.start();
  auto w = std::make_unique<Tfmcjmain>(folder);
  const qint64 ctorMs = t.elapsed();
  QTimer::singleShot(0, &app, [&] {
    std::printf("ready ctor_ms=%lld entries=%d visible=%d peak_kb=%ld\n", static_cast<long long>(ctorMs),
                w->objfhouse->listhis->topLevelItemCount(), w->isVisible() ? 1 : 0, bench::PeakRssKb());
    std::fflush(stdout);
    app.quit();
  });
  app.exec();
  w.reset();  // stops and joins the area loader and the city-list task
  return 0;
}

// ---- the benchmark ------------------------------------------------------------------

std::unique_ptr<QTemporaryDir> g_dir;

// A program folder like build/<preset>/bin (the program, the plug-in, data/), with its
// own qorv.cfg: no first-run actions, and a house site that refuses at once, so the
// city-list task that the start launches ends quickly and does not touch the network.
QString ProgramFolder(const QString& name, std::int64_t records, benchmark::State& state) {
  if (!g_dir) g_dir = std::make_unique<QTemporaryDir>(bench::ScratchBase() + "/qorv-bench-XXXXXX");
  const QString folder = g_dir->filePath(name);
  if (QFile::exists(folder + "/data/vx.db")) return folder;
  const QDir bin(QStringLiteral(QORV_BIN_DIR));
  QDir().mkpath(folder + "/data");
  for (const QString& f : bin.entryList(QDir::Files)) QFile::copy(bin.filePath(f), folder + "/" + f);
  for (const char* f : {"Provinces.xml", "Cities.xml"})
    QFile::copy(bin.filePath(QStringLiteral("data/") + f), folder + QStringLiteral("/data/") + f);
  QFile::remove(folder + "/qorv.cfg");
  QFile cfg(folder + "/qorv.cfg");
  cfg.open(QIODevice::WriteOnly);
  cfg.write("[config]\nfirst=1\nhousesite=http://127.0.0.1:9/\nrenthost=127.0.0.1\nservicebase=\n");
  cfg.close();
  QString error;
  if (records == 0) {
    TDataManager schema{TDbPath{folder + "/data/vx.db"}};
  } else if (!bench::PrepareHouseDb(folder + "/data/vx.db", records, kEntries, &error)) {
    state.SkipWithError(("could not fill the database: " + error).toUtf8().constData());
    return {};
  }
  return folder;
}

struct TStart {
  double seconds = 0;
  QString line;
};

// One start of the window on folder: from the process start to its "ready" line.
TStart StartWindow(const QString& folder) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // The user's settings and desktop stay untouched.
  env.insert("HOME", folder);
  env.insert("XDG_CONFIG_HOME", folder + "/config");
  p.setProcessEnvironment(env);
  QElapsedTimer t;
  t.start();
  p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--window"), folder});
  TStart s;
  QByteArray out;
  while (!out.contains('\n') && p.waitForReadyRead(60000)) out += p.readAllStandardOutput();
  s.seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
  s.line = QString::fromUtf8(out).trimmed();
  p.waitForFinished(60000);
  return s;
}

long Field(const QString& line, const QString& key) {
  for (const QString& part : line.split(' '))
    if (part.startsWith(key + '=')) return part.mid(key.size() + 1).toLong();
  return -1;
}

void MeasureStart(benchmark::State& state, const char* name, std::int64_t records) {
  const QString folder = ProgramFolder(QString::fromLatin1(name), records, state);
  if (folder.isEmpty()) return;
  static QSet<QString> warm;
  if (!warm.contains(folder)) {
    StartWindow(folder);
    warm.insert(folder);
  }
  const int expectEntries = records == 0 ? 0 : kEntries;
  long peak = 0;
  double ctorMs = 0;
  for (auto _ : state) {
    const TStart s = StartWindow(folder);
    if (!s.line.startsWith(QLatin1String("ready")) || Field(s.line, "entries") != expectEntries ||
        Field(s.line, "visible") != 1) {
      state.SkipWithError(("the window did not start as expected: " + s.line).toUtf8().constData());
      return;
    }
    state.SetIterationTime(s.seconds);
    peak = std::max(peak, Field(s.line, "peak_kb"));
    ctorMs += static_cast<double>(Field(s.line, "ctor_ms"));
  }
  state.counters["window_peak_kb"] = static_cast<double>(peak);
  state.counters["ctor_ms"] = ctorMs / static_cast<double>(state.iterations());
  state.counters["records"] = static_cast<double>(records);
}

void BM_StartupMillionRecords(benchmark::State& state) { MeasureStart(state, "million", kRecords); }
void BM_StartupEmptyDb(benchmark::State& state) { MeasureStart(state, "empty", 0); }

// The floor of the record-dependent part: sqlite3 counting every entry's records.
void BM_Sqlite3CountEntries(benchmark::State& state) {
  const QString folder = ProgramFolder(QStringLiteral("million"), kRecords, state);
  if (folder.isEmpty()) return;
  const QStringList args = {folder + "/data/vx.db",
                            QStringLiteral("select hid, count(ID) from tbl_house group by hid")};
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(QStringLiteral(QORV_SQLITE3_EXE), args);
    p.waitForFinished(-1);
    state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
    if (p.readAllStandardOutput().count('\n') != kEntries) state.SkipWithError("wrong number of entries");
  }
}

BENCHMARK(BM_StartupMillionRecords)->Iterations(1)->Repetitions(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupEmptyDb)->Iterations(1)->Repetitions(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite3CountEntries)->Iterations(1)->Repetitions(7)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (int rc = 0; bench::MakeHouseDbCommand(argc, argv, &rc)) return rc;
  if (argc == 3 && QByteArray(argv[1]) == "--window") return RunWindow(argc, argv, QString::fromLocal8Bit(argv[2]));
  QCoreApplication app(argc, argv);
  bench::RunBenchmarks(argc, argv);
  g_dir.reset();
  return 0;
}

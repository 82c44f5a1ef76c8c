// qorv-cli's export of one entry of 100,000 house records, as whole processes, against
// the same run's sqlite3 command-line dump of those rows into a file: to text and to
// .xlsx. Each case reports the largest peak memory of the measured child (the counter
// child_peak_kb, from wait4), not counting the process that fills the database.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <vector>

#include "BenchSupport.h"

namespace {

constexpr int kRows = 100000;

std::unique_ptr<QTemporaryDir> g_dir;

// A program folder with qorv-cli and data/vx.db holding entry 1 of 100,000 records.
QString Folder(benchmark::State& state) {
  if (!g_dir) bench::MakeCliFolder(g_dir, "qorv-export-bench", kRows, state);
  return g_dir->path();
}

void Export(benchmark::State& state, const char* format, const char* file) {
  const QString folder = Folder(state);
  const QString out = folder + "/" + file;
  long peak = 0;
  for (auto _ : state) {
    const long kb = bench::RunChild(
        folder + "/qorv-cli", {"export", "--area", QStringLiteral("广东-区域1"), "--format", format, "--out", out});
    if (kb < 0) state.SkipWithError("qorv-cli export failed");
    peak = std::max(peak, kb);
  }
  state.counters["child_peak_kb"] = static_cast<double>(peak);
  state.counters["file_kb"] = static_cast<double>(QFileInfo(out).size() / 1024);
}

void BM_CliExportText(benchmark::State& state) { Export(state, "txt", "export.txt"); }
void BM_CliExportXlsx(benchmark::State& state) { Export(state, "xlsx", "export.xlsx"); }

void BM_CliBaselineSqlite3Dump(benchmark::State& state) {
  const QString folder = Folder(state);
  const QString out = folder + "/dump.txt";
  long peak = 0;
  for (auto _ : state) {
    const long kb =
        bench::RunChild(QStringLiteral(QORV_SQLITE3_EXE),
                        {folder + "/data/vx.db", QStringLiteral("select * from tbl_house where hid=1")}, out);
    if (kb < 0) state.SkipWithError("sqlite3 failed");
    peak = std::max(peak, kb);
  }
  QFile f(out);
  if (!f.open(QIODevice::ReadOnly) || f.readAll().count('\n') != kRows) state.SkipWithError("wrong row count");
  state.counters["child_peak_kb"] = static_cast<double>(peak);
}

BENCHMARK(BM_CliExportText)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CliExportXlsx)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CliBaselineSqlite3Dump)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  if (int rc = 0; bench::MakeHouseDbCommand(argc, argv, &rc)) return rc;
  QCoreApplication app(argc, argv);
  bench::RunBenchmarks(argc, argv);
  g_dir.reset();
  return 0;
}

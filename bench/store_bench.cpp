// The local store against its floor, measured in the same run:
//  - storing 100,000 house records through THisManager (entry check, duplicate test,
//    GBK conversion, insert) against a plain prepared-insert loop of the same rows;
//  - reloading one entry of 100,000 records through THisManager against the sqlite3
//    command-line tool dumping the same rows to a pipe.
// Both sides commit every row on its own, as the program does. The databases live on
// /dev/shm when there is one: the disk's sync time is the same on both sides and only
// hides the difference being measured.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "store/DataManager.h"
#include "store/hismanager.h"

namespace {

constexpr int kRows = 100000;

std::unique_ptr<QTemporaryDir> g_dir;
QString g_reloadDb;
int g_reloadHid = 0;

QString DbFolder() {
  if (!g_dir) {
    const QString base = QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    g_dir = std::make_unique<QTemporaryDir>(base + "/qorv-bench-XXXXXX");
  }
  return g_dir->path();
}

const std::vector<THourseInfo>& Records() {
  static const std::vector<THourseInfo> records = [] {
    std::vector<THourseInfo> out(kRows);
    const char* const surnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵"};
    for (int i = 0; i < kRows; ++i) {
      THourseInfo& h = out[static_cast<size_t>(i)];
      h.HName = QString("南山区科技园精装两房 急售 %1号").arg(i);
      h.UName = QString::fromUtf8(surnames[i % 8]) + "先生";
      h.Tel = QString("138%1").arg(i, 8, 10, QLatin1Char('0'));
      h.hx = "2室1厅1卫";
      h.mj = QString("%1平米").arg(60 + i % 90);
      h.xq = "科技园小区";
      h.lx = "普通住宅";
      h.cx = "南北";
      h.lc = "中层(共32层)";
      h.dz = QString("深圳市南山区科技园南路%1号").arg(i % 500);
    }
    return out;
  }();
  return records;
}

QString FreshDb(const char* name) {
  const QString path = DbFolder() + "/" + name;
  QFile::remove(path);
  TDataManager schema{TDbPath{path}};  // the program's own schema, indexes included
  return path;
}

void BM_StoreThroughManager(benchmark::State& state) {
  const auto& records = Records();
  for (auto _ : state) {
    state.PauseTiming();
    const QString path = FreshDb("store_manager.db");
    TDataManager dm{TDbPath{path}};
    THisManager hm(&dm);
    size_t shown = 0;
    hm.FOnLoadHouseList = [&](const THourseInfo&, std::uint8_t, bool) { ++shown; };
    const int hid = hm.AddHis("广东-深圳", 1);
    std::vector<THourseInfo> batch = records;
    state.ResumeTiming();
    for (THourseInfo& h : batch) {
      if (hm.AddHouseList(h, hid) != TStoreResult::Stored) {
        state.SkipWithError("a record was not stored");
        break;
      }
    }
    benchmark::DoNotOptimize(shown);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_StoreBaselinePreparedInsert(benchmark::State& state) {
  const auto& records = Records();
  // The text is handed over already converted: the floor is SQLite's own work.
  std::vector<std::array<QByteArray, 10>> rows;
  rows.reserve(records.size());
  for (const THourseInfo& h : records) rows.push_back(bench::EncodedColumns(h));
  for (auto _ : state) {
    state.PauseTiming();
    const QString path = FreshDb("store_baseline.db");
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    {
      bench::THouseInsert insert(db);
      state.ResumeTiming();
      for (const auto& row : rows) {
        if (!insert.Insert(1, row)) {
          state.SkipWithError("insert failed");
          break;
        }
      }
      state.PauseTiming();
    }
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// One entry of 100,000 records beside a smaller one, written in one transaction.
void MakeReloadDb() {
  if (!g_reloadDb.isEmpty()) return;
  g_reloadDb = FreshDb("reload.db");
  TDataManager dm{TDbPath{g_reloadDb}};
  THisManager hm(&dm);
  hm.AddHis("广东-广州", 1);
  g_reloadHid = hm.AddHis("广东-深圳", 1);
  dm.ExecSql("begin");
  int n = 0;
  for (THourseInfo h : Records()) {
    hm.AddHouseList(h, g_reloadHid);
    if (++n % 10 == 0) {  // a few rows of the other entry in between
      h.Tel += "x";
      hm.AddHouseList(h, g_reloadHid - 1);
    }
  }
  dm.ExecSql("commit");
}

void BM_ReloadThroughManager(benchmark::State& state) {
  MakeReloadDb();
  TDataManager dm{TDbPath{g_reloadDb}};
  THisManager hm(&dm);
  size_t rows = 0;
  qsizetype chars = 0;
  hm.FOnLoadHouseList = [&](const THourseInfo& h, std::uint8_t, bool) {
    ++rows;
    chars += h.HName.size() + h.dz.size();
  };
  for (auto _ : state) {
    rows = 0;
    hm.LoadHouseList(g_reloadHid);
    if (rows != kRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(chars);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ReloadBaselineSqlite3Cli(benchmark::State& state) {
  MakeReloadDb();
  const QStringList args = {g_reloadDb, "select * from tbl_house where hid=" + QString::number(g_reloadHid)};
  for (auto _ : state) {
    QProcess p;
    p.start(QStringLiteral(QORV_SQLITE3_EXE), args);
    p.waitForFinished(-1);
    const QByteArray out = p.readAllStandardOutput();
    if (out.count('\n') != kRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(out.size());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_StoreThroughManager)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreBaselinePreparedInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReloadThroughManager)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ReloadBaselineSqlite3Cli)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Keeps each benchmark's real time per iteration for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (!run.error_occurred && run.iterations > 0)
        seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

void PrintRatio(const TRatioReporter& r, const char* what, const std::string& ours, const std::string& base) {
  // Run names carry the options ("BM_x/min_time:2.000/real_time"); match the function.
  const auto find = [&](const std::string& name) -> double {
    for (const auto& [run, secs] : r.seconds)
      if (run == name || run.rfind(name + "/", 0) == 0) return secs;
    return 0;
  };
  const double a = find(ours);
  const double b = find(base);
  if (a <= 0 || b <= 0) return;
  std::printf("%-52s %7.2fx  (%.1f ms vs %.1f ms)\n", what, a / b, a * 1e3, b * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  TRatioReporter reporter;
  bench::RunBenchmarks(argc, argv, &reporter, [&reporter] {
    std::printf("\nRatios (ours / baseline):\n");
    PrintRatio(reporter, "store 100,000 via THisManager / prepared insert", "BM_StoreThroughManager",
               "BM_StoreBaselinePreparedInsert");
    PrintRatio(reporter, "reload 100,000 via THisManager / sqlite3 CLI dump", "BM_ReloadThroughManager",
               "BM_ReloadBaselineSqlite3Cli");
  });
  g_dir.reset();
  return 0;
}

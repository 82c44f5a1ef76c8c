// Whether storing gets slower as the table grows: a further batch of 10,000 new house
// records is stored into a house table that already holds 10,000 and one that holds
// 1,000,000 rows,
//  - through THisManager (entry check, duplicate test on name and telephone, GBK
//    conversion, insert), the way the window and qorv-cli store every record;
//  - by a plain prepared insert loop of the same rows (the floor: SQLite's own work).
// Each record is committed on its own on both sides, as the program does. The figures are
// the time per record; scripts/bench sets them against each other (growth 1,000,000 vs
// 10,000 rows, and ours vs the plain insert at each size). The table is filled beforehand
// in one transaction, by a process of its own (bench::MakeHouseDbApart), so that the
// fill's memory is not the case's; after every timed batch the batch's rows are deleted
// again, so every batch meets a table of the same size.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <map>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "store/DataManager.h"
#include "store/hismanager.h"

namespace {

constexpr int kBatch = 10000;
constexpr int kEntries = 4;

std::unique_ptr<QTemporaryDir> g_dir;
std::map<std::int64_t, QString> g_dbs;

// The database holding `rows` records, made once per process.
QString Db(std::int64_t rows, benchmark::State& state) {
  if (auto it = g_dbs.find(rows); it != g_dbs.end()) return it->second;
  if (!g_dir) g_dir = std::make_unique<QTemporaryDir>(bench::ScratchBase() + "/qorv-bench-XXXXXX");
  const QString path = g_dir->filePath(QStringLiteral("house-%1.db").arg(rows));
  QString error;
  if (!bench::PrepareHouseDb(path, rows, kEntries, &error)) {
    state.SkipWithError(("could not fill the table: " + error).toUtf8().constData());
    return {};
  }
  return g_dbs[rows] = path;
}

// The batch: records the table does not hold yet, following the stored ones.
std::vector<THourseInfo> Batch(std::int64_t rows) {
  std::vector<THourseInfo> out;
  out.reserve(kBatch);
  for (std::int64_t i = rows; i < rows + kBatch; ++i) out.push_back(bench::HouseRecord(i));
  return out;
}

void SetPerRecord(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["table_rows"] = static_cast<double>(state.range(0));
  state.counters["batch"] = kBatch;
}

void BM_StoreDupTestManager(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  const QString path = Db(rows, state);
  if (path.isEmpty()) return;
  const std::vector<THourseInfo> batch = Batch(rows);
  TDataManager dm{TDbPath{path}};
  THisManager hm(&dm);
  size_t shown = 0;
  hm.FOnLoadHouseList = [&](const THourseInfo&, std::uint8_t, bool) { ++shown; };
  const QString undo = QStringLiteral("delete from tbl_house where ID > %1").arg(rows);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<THourseInfo> records = batch;
    state.ResumeTiming();
    for (size_t i = 0; i < records.size(); ++i) {
      // Under the entries in turn, as the fill spread the stored ones.
      if (hm.AddHouseList(records[i], static_cast<int>(1 + i % kEntries)) != TStoreResult::Stored) {
        state.SkipWithError("a record was not stored");
        break;
      }
    }
    state.PauseTiming();
    if (!dm.ExecSql(undo)) state.SkipWithError("could not delete the batch again");
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(shown);
  SetPerRecord(state);
}

void BM_StoreBaselinePlainInsert(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  const QString path = Db(rows, state);
  if (path.isEmpty()) return;
  // The text is handed over already converted: the floor is SQLite's own work.
  std::vector<std::array<QByteArray, 10>> encoded;
  encoded.reserve(kBatch);
  for (const THourseInfo& h : Batch(rows)) encoded.push_back(bench::EncodedColumns(h));
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
  auto insert = std::make_unique<bench::THouseInsert>(db);
  const QByteArray undo = QStringLiteral("delete from tbl_house where ID > %1").arg(rows).toUtf8();
  for (auto _ : state) {
    for (size_t i = 0; i < encoded.size(); ++i) {
      if (!insert->Insert(static_cast<int>(1 + i % kEntries), encoded[i])) {
        state.SkipWithError("insert failed");
        break;
      }
    }
    state.PauseTiming();
    if (sqlite3_exec(db, undo.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
      state.SkipWithError("could not delete the batch again");
    state.ResumeTiming();
  }
  insert.reset();  // finalized before the connection closes
  sqlite3_close(db);
  SetPerRecord(state);
}

// Five batches each; scripts/bench takes the median batch.
BENCHMARK(BM_StoreDupTestManager)
    ->Arg(10000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StoreBaselinePlainInsert)
    ->Arg(10000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (int rc = 0; bench::MakeHouseDbCommand(argc, argv, &rc)) return rc;
  QCoreApplication app(argc, argv);
  bench::RunBenchmarks(argc, argv);
  g_dir.reset();
  return 0;
}

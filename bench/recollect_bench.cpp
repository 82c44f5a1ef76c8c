// What a second collection of the same province costs: qorv-cli collects every demo city
// of 广东 (广州 and 深圳) into a fresh program folder, then collects them again. The
// second run skips the listings collected in the first ("already collected"); it asks
// again only for the pages that gave no record to keep (those are not remembered), and
// the database holds the same records after both. Figures: second / first wall time
// (target: at most 0.05), the second run's detail requests (target: 0) and the listings
// without a record (what the second run's requests are expected to be).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include "BenchSupport.h"

namespace {

const QString kBin = QStringLiteral(QORV_BIN_DIR);

long long DetailRequests(const QString& url) {
  for (const QString& line : bench::FetchLines(url + QStringLiteral("stats.txt")))
    if (line.startsWith(QLatin1String("details="))) return line.mid(8).toLongLong();
  return -1;
}

// The listings of the province's cities whose page gives no record to keep (remembered
// all the same, so the second collection asks for none of them either).
long long WithoutRecord(const QString& url) {
  long long n = 0;
  for (const QString& line : bench::FetchLines(url + QStringLiteral("expected.txt"))) {
    const QStringList f = line.split('\t');
    if (f.size() >= 4 && (f[1] == QStringLiteral("广州") || f[1] == QStringLiteral("深圳")))
      n += f[2].toLongLong() - f[3].toLongLong();
  }
  return n;
}

// Every stored house record as one text (in ID order), to compare the database after
// both runs.
QByteArray StoredRecords(const QString& db) {
  QByteArray all;
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.toUtf8().constData(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, "select ID,hid,HName,UName,Tel,hx,mj,xq,lx,cx,lc,dz from tbl_house order by ID", -1, &st,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < 12; ++c) {
          all.append(static_cast<const char*>(sqlite3_column_blob(st, c)), sqlite3_column_bytes(st, c));
          all.append('\x1f');
        }
        all.append('\n');
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return all;
}

// One qorv-cli collect of 广东 --all; the wall time in seconds, or a negative number
// when it failed.
double Collect(const QString& folder) {
  QProcess cli;
  QElapsedTimer t;
  t.start();
  cli.start(folder + QStringLiteral("/qorv-cli"), {"collect", "--province", QStringLiteral("广东"), "--all"});
  if (!cli.waitForFinished(1800000) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) return -1;
  return double(t.nsecsElapsed()) / 1e9;
}

void BM_RecollectSecondRun(benchmark::State& state) {
  const int listings = static_cast<int>(state.range(0));  // per city
  for (auto _ : state) {
    // 广州 and 深圳 are the demo site's 3rd and 4th cities.
    bench::TDemoProgram program(kBin, {"--cities", "4", "--listings", QString::number(listings)}, "first=1\n");
    const QString& url = program.url;
    const QDir dir(program.Folder());

    const QString db = dir.filePath("data/vx.db");
    const double first = Collect(dir.path());
    const long long firstDetails = DetailRequests(url);
    const QByteArray afterFirst = StoredRecords(db);
    const double second = Collect(dir.path());
    const long long secondDetails = DetailRequests(url) - firstDetails;
    const QByteArray afterSecond = StoredRecords(db);
    const long long withoutRecord = WithoutRecord(url);

    if (first <= 0 || second <= 0) {
      state.SkipWithError("qorv-cli collect failed");
      return;
    }
    if (firstDetails <= 0 || afterFirst.isEmpty()) {
      state.SkipWithError("the first collection fetched or stored nothing");
      return;
    }
    state.counters["first_s"] = first;
    state.counters["second_s"] = second;
    state.counters["ratio"] = second / first;
    state.counters["first_details"] = double(firstDetails);
    state.counters["second_details"] = double(secondDetails);
    state.counters["without_record"] = double(withoutRecord);
    state.counters["records"] = double(afterFirst.count('\n'));
    state.counters["same_records"] = afterFirst == afterSecond ? 1 : 0;
    state.SetIterationTime(second);
  }
}
BENCHMARK(BM_RecollectSecondRun)->Arg(150)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bench::RunBenchmarks(argc, argv);
  return 0;
}

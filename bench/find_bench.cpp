// Finding among one entry of 1,000,000 house records with `qorv-cli records --match`, a
// whole process writing its lines to a file, against the same run's sqlite3 command line
// scanning the same rows with LIKE over the five searched columns (the text as stored,
// GBK) into a file. Texts a user looks for: a whole telephone number, its first seven
// digits, an address and a contact. Each case reports the measured child's peak memory
// (child_peak_kb) and how many lines it wrote.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

#include "BenchSupport.h"
#include "store/DataManager.h"
#include "store/hismanager.h"

namespace {

constexpr int kRows = 1000000;

std::unique_ptr<QTemporaryDir> g_dir;

// A program folder with qorv-cli and data/vx.db holding entry 1 of 1,000,000 records,
// their find index built (as the program builds it once for records it did not store).
QString Folder(benchmark::State& state) {
  if (!g_dir && bench::MakeCliFolder(g_dir, "qorv-find-bench", kRows, state)) {
    TDataManager dm{TDbPath{g_dir->filePath("data/vx.db")}};
    THisManager his{&dm};
    QString error;
    if (!his.Index().Build(TSiteKind::House, {}, &error))
      state.SkipWithError(("could not build the find index: " + error).toUtf8().constData());
  }
  return g_dir->path();
}

QString Needle(int which) {
  const QString phone = bench::HouseRecord(654321).Tel;
  switch (which) {
    case 0:
      return phone;
    case 1:
      return phone.left(7);
    case 2:
      return QStringLiteral("南路123号");
    default:
      return QStringLiteral("王先生");
  }
}

qint64 Lines(const QString& file) {
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : -1;
}

void Report(benchmark::State& state, long peak, const QString& out) {
  state.counters["child_peak_kb"] = static_cast<double>(peak);
  state.counters["lines"] = static_cast<double>(Lines(out));
  state.SetLabel(Needle(static_cast<int>(state.range(0))).toStdString());
}

void BM_CliRecordsMatch(benchmark::State& state) {
  const QString folder = Folder(state);
  const QString out = folder + "/found.txt";
  const QString needle = Needle(static_cast<int>(state.range(0)));
  long peak = 0;
  for (auto _ : state) {
    const long kb = bench::RunChild(folder + "/qorv-cli", {"records", "--match", needle}, out);
    if (kb < 0) state.SkipWithError("qorv-cli records failed");
    peak = std::max(peak, kb);
  }
  Report(state, peak, out);
}

void BM_Sqlite3LikeMatch(benchmark::State& state) {
  const QString folder = Folder(state);
  const QString out = folder + "/like.txt";
  const QByteArray gbk = DbEncode(Needle(static_cast<int>(state.range(0))));
  const QString pattern = QStringLiteral("cast(x'%1' as text)").arg(QString::fromLatin1(gbk.toHex()));
  QString where;
  for (const char* column : {"UName", "Tel", "xq", "dz", "HName"})
    where += QStringLiteral("%1%2 like '%' || %3 || '%'")
                 .arg(where.isEmpty() ? QString() : QStringLiteral(" or "), QLatin1String(column), pattern);
  const QString sql = "select * from tbl_house where " + where;
  long peak = 0;
  for (auto _ : state) {
    const long kb = bench::RunChild(QStringLiteral(QORV_SQLITE3_EXE), {folder + "/data/vx.db", sql}, out);
    if (kb < 0) state.SkipWithError("sqlite3 failed");
    peak = std::max(peak, kb);
  }
  Report(state, peak, out);
}

BENCHMARK(BM_CliRecordsMatch)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Sqlite3LikeMatch)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  if (int rc = 0; bench::MakeHouseDbCommand(argc, argv, &rc)) return rc;
  QCoreApplication app(argc, argv);
  bench::RunBenchmarks(argc, argv);
  g_dir.reset();
  return 0;
}

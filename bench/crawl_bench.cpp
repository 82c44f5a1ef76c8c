// How busy the crawler keeps the detail gate: a demo city of 60 listings is collected by
// qorv-cli (the real engine) in a program folder of its own, and the demo site reports
// when the first and the last detail page were asked for. The gate allows one detail
// request per 500 ms, so n requests need at least (n - 1) x 500 ms: the figure is that
// limit over the time taken (target: at least 0.95).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

namespace {

const QString kBin = QStringLiteral(QORV_BIN_DIR);

QMap<QString, long long> Stats(const QString& url) {
  QMap<QString, long long> m;
  for (const QString& line : bench::FetchLines(url + QStringLiteral("stats.txt")))
    m.insert(line.section('=', 0, 0), line.section('=', 1).toLongLong());
  return m;
}

void BM_CrawlGateUse(benchmark::State& state) {
  const int listings = static_cast<int>(state.range(0));
  for (auto _ : state) {
    bench::TDemoProgram program(kBin, {"--cities", "2", "--listings", QString::number(listings)});
    const QString url = program.url;

    QProcess cli;
    cli.start(program.dir.filePath("qorv-cli"),
              {"collect", "--province", QStringLiteral("北京"), "--city", QStringLiteral("北京")});
    cli.waitForFinished(600000);
    // Read before any other child has been waited for: qorv-cli's own peak.
    const long cliPeakKb = bench::ChildrenPeakRssKb();
    const bool cliOk = cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0;
    const auto st = Stats(url);

    const long long n = st.value("details"), span = st.value("last_ms") - st.value("first_ms");
    if (!cliOk) {
      state.SkipWithError("qorv-cli collect failed");
      return;
    }
    if (n < 2 || span <= 0) {
      state.SkipWithError("no detail requests seen");
      return;
    }
    const double limitMs = double(n - 1) * 500.0;
    state.counters["detail_requests"] = double(n);
    state.counters["span_s"] = double(span) / 1000.0;
    state.counters["gate_limit_s"] = limitMs / 1000.0;
    state.counters["gate_use"] = limitMs / double(span);
    state.counters["cli_peak_kb"] = double(cliPeakKb);
    state.SetIterationTime(double(span) / 1000.0);
  }
}
BENCHMARK(BM_CrawlGateUse)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bench::RunBenchmarks(argc, argv);
  return 0;
}

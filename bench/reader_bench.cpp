// Reading saved detail pages: 1,000 pages of the demo sites (500 house pages over the three
// layouts, 500 used-car pages) read by the rules reader with the shipped rules, against
// the readers that were compiled in before the sites became rules files (bench/baseline/,
// the same pages in the same run). Target: the rules reader at most 1.2 times the
// compiled readers' time.

#include <QString>

#include <benchmark/benchmark.h>

#include <vector>

#include "../tools/demo-site/DemoSite.h"
#include "baseline/CompiledReaders.h"
#include "collect/PageFetch.h"
#include "collect/SiteRules.h"

namespace {

struct TSavedPage {
  TSiteKind kind;
  QString url;
  QString page;
};

// The same 1,000 pages for every benchmark of the run.
const std::vector<TSavedPage>& SavedPages() {
  static const std::vector<TSavedPage> pages = [] {
    demo::TOptions opt;
    opt.cities = 5;
    opt.listings = 100;
    const demo::TDemoSite site(opt, 8080);
    std::vector<TSavedPage> v;
    for (int city = 1; city <= opt.cities; ++city) {
      for (int i = 0; i < opt.listings; ++i) {
        const demo::TListing l = site.Listing(city, i);
        v.push_back({TSiteKind::House, QString::fromStdString(l.url),
                     QString::fromStdString(site.DetailPage(city, l.family, demo::TDemoSite::kFirstId + i))});
        const demo::TCarListing c = site.CarListing(city, i);
        v.push_back({TSiteKind::Car, QString::fromStdString(c.url),
                     QString::fromStdString(site.CarDetailPage(city, demo::TDemoSite::kFirstId + i))});
      }
    }
    return v;
  }();
  return pages;
}

void BM_CompiledReaders(benchmark::State& state) {
  const auto& pages = SavedPages();
  TRegExp re;
  for (auto _ : state) {
    for (const TSavedPage& p : pages) {
      if (p.kind == TSiteKind::House)
        benchmark::DoNotOptimize(baseline::ReadHouse(re, p.url, p.page));
      else
        benchmark::DoNotOptimize(baseline::ReadCar(re, p.url, p.page));
    }
  }
  state.counters["pages"] = static_cast<double>(pages.size());
}

void BM_RulesReader(benchmark::State& state) {
  const auto& pages = SavedPages();
  const auto house = BuiltInRules(TSiteKind::House);
  const auto car = BuiltInRules(TSiteKind::Car);
  TRegExp re;
  for (auto _ : state) {
    for (const TSavedPage& p : pages)
      benchmark::DoNotOptimize(ReadDetailPage(p.kind == TSiteKind::House ? *house : *car, re, p.url, p.page));
  }
  state.counters["pages"] = static_cast<double>(pages.size());
}

}  // namespace

BENCHMARK(BM_CompiledReaders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RulesReader)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

#include "collect/Get58TC.h"

#include <algorithm>

#include "collect/Get58Page.h"

TCityHash* CarCityHash = nullptr;

namespace {
const QString kCityLink = QStringLiteral("<a[^>]*(onclick=\"co)[^>]*>[^>]*</a>");
const QString kHref = QStringLiteral("href=\"");
const QString kQuote = QStringLiteral("\"");
// Listing pages in a row that cannot be fetched at all: the site is gone, the city ends.
constexpr int kFailedPagesEnd = 3;
}  // namespace

void ReadCarCityPage(TRegExp& re, const QString& page, TCityHash& table, const TStringHash<int>* seen) {
  QStringList links;
  CollectMatches(re, page, kCityLink, QString(), links, seen);
  for (const QString& link : std::as_const(links)) {
    const QString address = TextBetween(kHref, kQuote, link);
    const QString name = TextBetween(QStringLiteral("\">"), QStringLiteral("<"), link);
    if (address.isEmpty() || name.isEmpty()) continue;
    // The table only grows: a name seen before keeps its first address.
    if (!table.Contains(name)) table.Add(name, TCityInfo{name, address});
  }
}

TGet58TC::TGet58TC(std::unique_ptr<TCJPara> Para, TCarSite site) : TBaseTh(std::move(Para)), m_site(std::move(site)) {
  // A new task's first detail request goes out at once.
  DetailRateGateReset();
}

TGet58TC::~TGet58TC() {
  // The client and the matcher are ours: the thread must be gone before they go.
  Quit();
  wait();
}

QString TGet58TC::DetailPattern(const TCarSite& site, const QString& base) {
  // The addresses go in as they stand: their "." and "?" act as pattern operators.
  return QStringLiteral("<a[^>]*((http://") + site.adclickhost + QStringLiteral("/clk?)|(http://") + site.adjumphost +
         QStringLiteral("/adJump?)|(") + base + QStringLiteral("[^>]*.shtml))[^>]*>(?:.|[\\r\\n])*?</a>");
}

void TGet58TC::Execute() {
  if (objPara->opr == 0)
    ReadCityList();
  else if (objPara->opr == 1)
    WalkCity();
}

void TGet58TC::ReadCityList() {
  if (!CarCityHash) return;
  try {
    const QString page = FetchPage(*this, idhttp, m_site.carsite + QStringLiteral("changecity.aspx"));
    if (page.isEmpty()) return;
    ReadCarCityPage(RegExp1, page, *CarCityHash, &objhash);
  } catch (const std::exception&) {
    // The city list stays as far as it got.
  }
}

void TGet58TC::WalkCity() {
  const QString base = EnsureHttpUrl(objPara->Url, true) + QStringLiteral("ershouche/");
  const QString pattern = DetailPattern(m_site, base);
  for (int n = 1;; ++n) {
    ReadListingPage(n == 1 ? base + QStringLiteral("0/") : base + QStringLiteral("0/pn%1").arg(n), pattern);
    if (StopCheck()) break;
    SleepUnlessStopped(kPageGapMs);
  }
}

void TGet58TC::ReadListingPage(const QString& url, const QString& pattern) {
  try {
    const QString page = FetchPage(*this, idhttp, url);
    if (page.isEmpty()) {
      // Skipped; the walk goes on.
      if (++m_failedPages >= kFailedPagesEnd) EndOfWalk();
      return;
    }
    m_failedPages = 0;
    _SLRes.clear();
    CollectMatches(RegExp1, page, pattern, QStringLiteral("<img"), _SLRes, &objhash);
    if (_SLRes.isEmpty()) {
      // No listing we have not seen: the city is done.
      EndOfWalk();
      return;
    }
    for (const QString& anchor : std::as_const(_SLRes)) {
      if (StopCheck()) return;
      while (PoolCount() >= 3) {
        SleepUnlessStopped(50);
        if (StopCheck()) return;
      }
      objhash.Add(anchor, 1);
      StartWorker(anchor);
    }
  } catch (const std::exception&) {
    // The rest of this page is given up; the walk goes on.
  }
}

void TGet58TC::StartWorker(const QString& anchor) {
  TBaseTh::StartWorker(new TGet58Page(objPara->Phandle, anchor));
}

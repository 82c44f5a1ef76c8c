#include "collect/GetAnjuKe.h"

#include <algorithm>

#include "collect/GetAjkPage.h"

TCityHash* HouseCityHash = nullptr;

namespace {
const QString kCityBlock = QStringLiteral("<dt>[^>]*</dt>(?:.|[\\r\\n])*?<dd>(?:.|[\\r\\n])*?</dd>");
const QString kAnchor = QStringLiteral("<a[^>]*>(?:.|[\\r\\n])*?</a>");
const QString kHref = QStringLiteral("href=\"");
const QString kQuote = QStringLiteral("\"");
// Listing pages in a row that cannot be fetched at all: the site is gone, the city ends.
constexpr int kFailedPagesEnd = 3;
}  // namespace

bool ReadHouseCityPage(TRegExp& re, const QString& page, TCityHash& table, const TStringHash<int>* seen) {
  QStringList blocks;
  CollectMatches(re, page, kCityBlock, QString(), blocks, seen);
  if (blocks.isEmpty()) return false;
  // A page that gave blocks replaces the table.
  table.Clear();
  for (const QString& raw : std::as_const(blocks)) {
    const QString block = TrimLow(raw);
    if (block.isEmpty()) continue;
    const QString head = TextBetween(QStringLiteral("<dt>"), QStringLiteral("</dt>"), block);
    if (head.isEmpty() || head.size() > 2) continue;
    QStringList anchors;
    CollectMatches(re, block, kAnchor, QString(), anchors, seen);
    for (const QString& a : std::as_const(anchors)) {
      const QString address = TextBetween(kHref, kQuote, a);
      const QString name = TextBetween(QStringLiteral("\">"), QStringLiteral("<"), a);
      if (!address.isEmpty() && !name.isEmpty()) table.Add(name, TCityInfo{name, address});
    }
  }
  return true;
}

QString HouseRentBase(const QString& page, const QString& renthost) {
  if (page.isEmpty() || renthost.isEmpty()) return {};
  // The rent sub-site's address is the link in which the rent host text stands.
  const qsizetype at = page.indexOf(renthost);
  if (at < 0) return {};
  const qsizetype from = std::max<qsizetype>(0, at - 20);
  const QString stretch = page.mid(from, at + 21);
  const QString base = TextBetween(kHref, kQuote, stretch);
  return base.isEmpty() ? QString() : EnsureHttpUrl(base, false);
}

QString HouseListingPattern(const QString& base) {
  // The base goes in as it stands: its dots match any character.
  return QStringLiteral("<a[^>]*((") + base + QStringLiteral("rent/)|(") + base + QStringLiteral("gfangyuan/)|(") +
         base + QStringLiteral("fangyuan/\\d))[^>]*>(?:.|[\\r\\n])*?</a>");
}

TGetAnjuKe::TGetAnjuKe(std::unique_ptr<TCJPara> Para, THouseSite site)
    : TBaseTh(std::move(Para)), m_site(std::move(site)) {
  // A new task's first detail request goes out at once.
  DetailRateGateReset();
}

TGetAnjuKe::~TGetAnjuKe() {
  // The client and the matcher are ours: the thread must be gone before they go.
  Quit();
  wait();
}

void TGetAnjuKe::Execute() {
  if (objPara->opr == 0)
    ReadCityList();
  else if (objPara->opr == 1)
    WalkCity();
}

void TGetAnjuKe::ReadCityList() {
  if (!HouseCityHash) return;
  ReadCitySource(m_site.housesite + QStringLiteral("index.html"));
  if (!HouseCityHash->Contains(QStringLiteral("北京")))
    ReadCitySource(m_site.housesite + QStringLiteral("sy-city.html"));
}

void TGetAnjuKe::ReadCitySource(const QString& url) {
  try {
    const QString page = FetchPage(*this, idhttp, url);
    if (page.isEmpty()) return;
    ReadHouseCityPage(RegExp1, page, *HouseCityHash, &objhash);
  } catch (const std::exception&) {
    // The city list stays as far as it got; the task goes on with its next step.
  }
}

void TGetAnjuKe::WalkCity() {
  try {
    const QString page = FetchPage(*this, idhttp, objPara->Url);
    const QString base = HouseRentBase(page, m_site.renthost);
    if (base.isEmpty()) return;
    for (int n = 1;; ++n) {
      ReadListingPage(base, base + QString::asprintf("fangyuan/l2-p%d/", n));
      if (StopCheck()) break;
    }
  } catch (const std::exception&) {
    // Ends the task as if the city were done.
  }
}

void TGetAnjuKe::ReadListingPage(const QString& base, const QString& url) {
  const QString page = FetchPage(*this, idhttp, url);
  if (page.isEmpty()) {
    // Skipped; the count of pages without links stays.
    if (++m_failedPages >= kFailedPagesEnd) EndOfWalk();
    return;
  }
  m_failedPages = 0;
  _SLRes.clear();
  CollectMatches(RegExp1, page, HouseListingPattern(base), QStringLiteral("<img"), _SLRes, &objhash);
  if (_SLRes.isEmpty()) {
    // The second page in a row without a new link ends the city.
    if (ispacenum >= 1)
      EndOfWalk();
    else
      ispacenum = 1;
    return;
  }
  ispacenum = 0;
  for (const QString& anchor : std::as_const(_SLRes)) {
    if (StopCheck()) return;
    while (PoolCount() >= 3) {
      SleepUnlessStopped(50);
      if (StopCheck()) return;
    }
    objhash.Add(anchor, 1);
    StartWorker(anchor);
    if (StopCheck()) return;
  }
}

void TGetAnjuKe::StartWorker(const QString& anchor) {
  TBaseTh::StartWorker(new TGetAjkPage(objPara->Phandle, anchor));
}

#include "collect/GetAnjuKe.h"

#include <QRegularExpression>

#include <algorithm>

#include "collect/GetAjkPage.h"
#include "collect/PageReading.h"

namespace {
const QString kCityBlock = QStringLiteral("<dt>[^>]*</dt>(?:.|[\\r\\n])*?<dd>(?:.|[\\r\\n])*?</dd>");
const QString kAnchor = QStringLiteral("<a[^>]*>(?:.|[\\r\\n])*?</a>");
const QString kHref = QStringLiteral("href=\"");
const QString kQuote = QStringLiteral("\"");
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
    QString name;
    QString address;
    for (const QString& a : std::as_const(anchors))
      if (CityOfLink(a, name, address)) table.Add(name, TCityInfo{name, address});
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
  // The address stands for itself: unescaped, its dots would match any character and a
  // bracket in it would make the pattern invalid.
  const QString b = QRegularExpression::escape(base);
  return QStringLiteral("<a[^>]*((") + b + QStringLiteral("rent/)|(") + b + QStringLiteral("gfangyuan/)|(") + b +
         QStringLiteral("fangyuan/\\d))[^>]*>(?:.|[\\r\\n])*?</a>");
}

TGetAnjuKe::TGetAnjuKe(std::unique_ptr<TCJPara> Para, THouseSite site, TCityHash* cities, TDetailRateGate* gate)
    : TBaseTh(std::move(Para), gate), m_site(std::move(site)), m_cities(cities) {}

TGetAnjuKe::~TGetAnjuKe() {
  // The site's addresses are read by the thread: it must be gone before they go.
  QuitAndJoin();
}

TWorkerTh* TGetAnjuKe::NewPageWorker(const QString& anchor) { return PageWorkerFor<TGetAjkPage>(anchor); }

void TGetAnjuKe::ReadCityList() {
  if (!m_cities) return;
  if (m_site.housesite.isEmpty()) {
    // Nothing to ask: said at once rather than looked up as a host of its own.
    NoteCityListFailure(QStringLiteral("未设置网站地址"));
    return;
  }
  ReadCitySource(m_site.housesite + QStringLiteral("index.html"));
  if (!m_cities->Contains(QStringLiteral("北京"))) ReadCitySource(m_site.housesite + QStringLiteral("sy-city.html"));
  if (m_cities->Count() > 0) NoteCityListFailure(QString());
}

void TGetAnjuKe::ReadCitySource(const QString& url) {
  try {
    const TFetchResult r = FetchPageResult(*this, idhttp, url);
    if (!r.Fetched()) {
      NoteCityListFailure(FetchFailureText(r, url));
      return;
    }
    if (!ReadHouseCityPage(RegExp1, r.page, *m_cities, &objhash))
      NoteCityListFailure(QStringLiteral("页面中没有城市列表 ") + url);
  } catch (const std::exception&) {
    // The city list stays as far as it got; the task goes on with its next step.
    NoteCityListFailure(QStringLiteral("页面中的城市列表无法读取 ") + url);
  }
}

void TGetAnjuKe::WalkCity() {
  // The way into the city: asked again while the site may come back.
  const TFetchResult city = FetchListingPage(objPara->Url);
  if (!city.Fetched()) {
    // Missing (a site that has gone, or a stop, ends the walk by itself).
    if (!StopCheck()) NoteListingPageLost(FetchFailureText(city, objPara->Url));
    return;
  }
  const QString base = HouseRentBase(city.page, m_site.renthost);
  if (base.isEmpty()) {
    // Without the rent sub-site there is nothing to walk: not a city without listings.
    NoteListingPageLost(QStringLiteral("城市页面中没有租房链接 ") + objPara->Url);
    return;
  }
  for (int n = 1; !StopCheck(); ++n) {
    NoteListingPage(n);
    ReadListingPage(base, base + QString::asprintf("fangyuan/l2-p%d/", n));
  }
}

void TGetAnjuKe::ReadListingPage(const QString& base, const QString& url) {
  const TFetchResult r = FetchListingPage(url);
  if (!r.Fetched()) return;  // missing (counted by the fetch), or the walk has ended
  const bool read = ReadListingPageWith(url, [this, &r, &base] {
    _SLRes.clear();
    CollectMatches(RegExp1, r.page, HouseListingPattern(base), QStringLiteral("<img"), _SLRes, &objhash);
  });
  if (!read) return;  // lost and said; the walk goes on with the next page
  if (_SLRes.isEmpty()) {
    // The second page in a row without a new link ends the city.
    if (ispacenum >= 1)
      EndOfWalk();
    else
      ispacenum = 1;
    return;
  }
  ispacenum = 0;
  HandOutListings(_SLRes);
}

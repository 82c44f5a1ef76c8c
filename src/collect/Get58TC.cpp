#include "collect/Get58TC.h"

#include <QRegularExpression>

#include "collect/Get58Page.h"
#include "collect/PageReading.h"

namespace {
const QString kCityLink = QStringLiteral("<a[^>]*(onclick=\"co)[^>]*>[^>]*</a>");
}  // namespace

void ReadCarCityPage(TRegExp& re, const QString& page, TCityHash& table, const TStringHash<int>* seen) {
  QStringList links;
  CollectMatches(re, page, kCityLink, QString(), links, seen);
  QString name;
  QString address;
  for (const QString& link : std::as_const(links)) {
    // The table only grows: a name seen before keeps its first address.
    if (CityOfLink(link, name, address) && !table.Contains(name)) table.Add(name, TCityInfo{name, address});
  }
}

TGet58TC::TGet58TC(std::unique_ptr<TCJPara> Para, TCarSite site, TCityHash* cities, TDetailRateGate* gate)
    : TBaseTh(std::move(Para), gate), m_site(std::move(site)), m_cities(cities) {}

TGet58TC::~TGet58TC() {
  // The site's addresses are read by the thread: it must be gone before they go.
  QuitAndJoin();
}

QString TGet58TC::DetailPattern(const TCarSite& site, const QString& base) {
  // The addresses stand for themselves: unescaped, their "." and "?" would match other
  // characters and a bracket would make the pattern invalid.
  const auto e = [](const QString& s) { return QRegularExpression::escape(s); };
  return QStringLiteral("<a[^>]*((") + e(QStringLiteral("http://") + site.adclickhost + QStringLiteral("/clk?")) +
         QStringLiteral(")|(") + e(QStringLiteral("http://") + site.adjumphost + QStringLiteral("/adJump?")) +
         QStringLiteral(")|(") + e(base) + QStringLiteral("[^>]*.shtml))[^>]*>(?:.|[\\r\\n])*?</a>");
}

TWorkerTh* TGet58TC::NewPageWorker(const QString& anchor) { return PageWorkerFor<TGet58Page>(anchor); }

void TGet58TC::ReadCityList() {
  if (!m_cities) return;
  if (m_site.carsite.isEmpty()) {
    NoteCityListFailure(QStringLiteral("未设置网站地址"));
    return;
  }
  try {
    const QString url = m_site.carsite + QStringLiteral("changecity.aspx");
    const TFetchResult r = FetchPageResult(*this, idhttp, url);
    if (!r.Fetched()) {
      NoteCityListFailure(FetchFailureText(r, url));
      return;
    }
    ReadCarCityPage(RegExp1, r.page, *m_cities, &objhash);
    if (m_cities->Count() == 0) NoteCityListFailure(QStringLiteral("页面中没有城市列表 ") + url);
  } catch (const std::exception&) {
    // The city list stays as far as it got.
    NoteCityListFailure(QStringLiteral("页面中的城市列表无法读取"));
  }
}

void TGet58TC::WalkCity() {
  const QString base = EnsureHttpUrl(objPara->Url, true) + QStringLiteral("ershouche/");
  const QString pattern = DetailPattern(m_site, base);
  for (int n = 1; !StopCheck(); ++n) {
    NoteListingPage(n);
    ReadListingPage(n == 1 ? base + QStringLiteral("0/") : base + QStringLiteral("0/pn%1").arg(n), pattern);
    if (StopCheck()) break;
    SleepUnlessStopped(kPageGapMs);
  }
}

void TGet58TC::ReadListingPage(const QString& url, const QString& pattern) {
  const TFetchResult r = FetchListingPage(url);
  if (!r.Fetched()) return;  // missing (counted by the fetch), or the walk has ended
  const bool read = ReadListingPageWith(url, [this, &r, &pattern] {
    _SLRes.clear();
    CollectMatches(RegExp1, r.page, pattern, QStringLiteral("<img"), _SLRes, &objhash);
  });
  if (!read) return;  // lost and said; the walk goes on with the next page
  if (_SLRes.isEmpty()) {
    // No listing we have not seen: the city is done.
    EndOfWalk();
    return;
  }
  HandOutListings(_SLRes);
}

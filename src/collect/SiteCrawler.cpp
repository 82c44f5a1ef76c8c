#include "collect/SiteCrawler.h"

#include "collect/PageReading.h"

TSiteAddresses SiteAddresses(const THouseSite& site) {
  return {{QStringLiteral("housesite"), site.housesite}, {QStringLiteral("renthost"), site.renthost}};
}

TSiteAddresses SiteAddresses(const TCarSite& site) {
  return {{QStringLiteral("carsite"), site.carsite},
          {QStringLiteral("adclickhost"), site.adclickhost},
          {QStringLiteral("adjumphost"), site.adjumphost}};
}

TSiteCrawler::TSiteCrawler(std::unique_ptr<TCJPara> para, std::shared_ptr<const TSiteRules> rules,
                           TSiteAddresses addresses, TDetailRateGate* gate)
    : TBaseTh(std::move(para), gate), m_rules(std::move(rules)), m_addresses(std::move(addresses)) {
  if (!m_rules) m_rules = BuiltInRules(objPara->gettype);
}

TSiteCrawler::~TSiteCrawler() {
  // The rules and the addresses are read by the thread: it must be gone before they go.
  QuitAndJoin();
}

std::shared_ptr<const TListingReader> TSiteCrawler::ListingReader() {
  return std::make_shared<TRulesListingReader>(m_rules, Gate());
}

void TSiteCrawler::ReadCityList() {
  if (m_addresses.value(m_rules->addressKey).isEmpty()) {
    // Nothing to ask: said at once rather than looked up as a host of its own.
    NoteCityListFailure(QStringLiteral("未设置网站地址"));
    return;
  }
  const TCityListRules& c = m_rules->cities;
  for (qsizetype i = 0; i < c.sources.size() && !StopCheck(); ++i) {
    // A later source only while the table still lacks the city that shows it is whole.
    if (i > 0 && !c.enoughWith.isEmpty() && objPara->cities.Contains(c.enoughWith)) break;
    ReadCitySource(FillAddresses(c.sources[i], m_addresses, false));
  }
  if (objPara->cities.Count() > 0) NoteCityListFailure(QString());
}

void TSiteCrawler::ReadCitySource(const QString& url) {
  try {
    const TFetchResult r = FetchCityListPage(url);
    if (!r.Fetched()) {
      NoteCityListFailure(FetchFailureText(r, url));
      return;
    }
    if (!ReadCityListPage(*m_rules, RegExp1, r.page, objPara->cities, &objhash))
      NoteCityListFailure(QStringLiteral("页面中没有城市列表 ") + url);
  } catch (const std::exception&) {
    // The city list stays as far as it got; the task goes on with its next source.
    NoteCityListFailure(QStringLiteral("页面中的城市列表无法读取 ") + url);
  }
}

QString TSiteCrawler::ListingBase() {
  const TWalkRules& w = m_rules->walk;
  if (w.base == TWalkBase::CityAddress) return EnsureHttpUrl(objPara->Url, true) + w.baseSuffix;
  // The way into the city: asked again while the site may come back.
  const TFetchResult city = FetchListingPage(objPara->Url);
  if (!city.Fetched()) {
    // Missing (a page the site refused is said by the fetch; a site that has gone, or a
    // stop, ends the walk by itself).
    if (city.PermanentFailure() && !StopCheck()) NoteListingPageLost(FetchFailureText(city, objPara->Url));
    return {};
  }
  const QString base = BaseFromCityPage(city.page, FillAddresses(w.baseLinkText, m_addresses, false));
  // Without it there is nothing to walk: not a city without listings.
  if (base.isEmpty()) NoteListingPageLost(w.baseMissing + QLatin1Char(' ') + objPara->Url);
  return base;
}

void TSiteCrawler::WalkCity() {
  const QString base = ListingBase();
  if (base.isEmpty()) return;
  const QString pattern = ListingLinkPattern(*m_rules, m_addresses, base);
  const int gap = m_rules->walk.pageGapMs;
  for (int n = 1; !StopCheck(); ++n) {
    NoteListingPage(n);
    ReadListingPage(ListingPageAddress(*m_rules, m_addresses, base, n), pattern, n == 1, base);
    if (gap <= 0 || StopCheck()) continue;
    SleepUnlessStopped(gap);
  }
}

void TSiteCrawler::ReadListingPage(const QString& url, const QString& pattern, bool first, const QString& base) {
  const TFetchResult r = FetchListingPage(url);
  if (!r.Fetched()) return;  // missing (counted by the fetch), or the walk has ended
  const bool read = ReadListingPageWith(url, [this, &r, &pattern] {
    _SLRes.clear();
    CollectMatches(RegExp1, r.page, pattern, m_rules->walk.exclude, _SLRes, &objhash);
  });
  if (!read) return;  // lost and said; the walk goes on with the next page
  // A first page without a single listing link in a city whose listings were collected
  // before: the listing pages changed, not the city (a walk with mended rules reads it).
  if (first && _SLRes.isEmpty() && objPara->known && objPara->known->AnyBelow(base)) {
    EndOfWalk(TTaskEnd::LayoutChanged);
    return;
  }
  if (_SLRes.isEmpty()) {
    // Pages in a row without a listing we have not met: the city is done.
    if (++m_emptyPages >= m_rules->walk.endAfterEmptyPages) EndOfWalk();
    return;
  }
  m_emptyPages = 0;
  HandOutListings(_SLRes);
}

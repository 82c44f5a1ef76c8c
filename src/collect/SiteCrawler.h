#pragma once

#include <QString>
#include <QStringList>

#include <memory>

#include "collect/BaseThread.h"
#include "collect/SiteRules.h"

// Where the house site is (settings "housesite", "renthost"): its main address (ending
// in "/") and the text by which a city page's link to the city's rent sub-site is known.
struct THouseSite {
  QString housesite;
  QString renthost;
};

// Where the used-car site is (settings "carsite", "adclickhost", "adjumphost"): its main
// address and the hosts of its two advertisement redirectors.
struct TCarSite {
  QString carsite;
  QString adclickhost;
  QString adjumphost;
};

// The addresses as the rules name them.
TSiteAddresses SiteAddresses(const THouseSite& site);
TSiteAddresses SiteAddresses(const TCarSite& site);

// The collector of one site, driven by its rules: the city-list task reads the site's
// city list into the task's own table (the engine takes it whole when the task ends); a
// collect task walks one city's listing pages and queues every new listing link in the
// walk's crawl session, whose fetchers read the detail pages with the same rules.
class TSiteCrawler : public TBaseTh {
  Q_OBJECT
 public:
  // gate: the program's detail gate.
  TSiteCrawler(std::unique_ptr<TCJPara> para, std::shared_ptr<const TSiteRules> rules, TSiteAddresses addresses,
               TDetailRateGate* gate);
  ~TSiteCrawler() override;

  const TSiteRules& Rules() const { return *m_rules; }

 protected:
  void ReadCityList() override;
  void WalkCity() override;
  std::shared_ptr<const TListingReader> ListingReader() override;

 private:
  // Reads one city-list source; false when it gave no city.
  void ReadCitySource(const QString& url);
  // The base address of the city's listings; empty (said) when there is none.
  QString ListingBase();
  // first: listing page 1 of the city; base: where the city's listings lie.
  void ReadListingPage(const QString& url, const QString& pattern, bool first, const QString& base);

  std::shared_ptr<const TSiteRules> m_rules;
  TSiteAddresses m_addresses;
  int m_emptyPages = 0;  // listing pages in a row without a new link
};

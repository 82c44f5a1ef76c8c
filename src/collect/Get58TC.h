#pragma once

#include <QString>
#include <QStringList>

#include <memory>

#include "collect/BaseThread.h"

// Where the used-car site is: its main address (ending in "/") and the hosts of its two
// advertisement redirectors, whose links lead to listings too.
struct TCarSite {
  QString carsite;
  QString adclickhost;
  QString adjumphost;
};

// Adds the city links of the used-car site's city-list page to table; a name already
// there keeps its first address. Matches that are keys of seen are skipped. Throws
// TRegExpError.
void ReadCarCityPage(TRegExp& re, const QString& page, TCityHash& table, const TStringHash<int>* seen = nullptr);

// The used-car site's collector: the city-list task adds the site's cities to its table
// (it only grows); a collect task walks one city's used-car listing pages and starts a
// detail page worker for every new listing link, at most kPoolSize at a time.
class TGet58TC : public TBaseTh {
  Q_OBJECT
 public:
  // cities: the table the city-list task fills; gate: the program's detail gate.
  TGet58TC(std::unique_ptr<TCJPara> Para, TCarSite site, TCityHash* cities, TDetailRateGate* gate);
  ~TGet58TC() override;

  // The detail-link pattern for a city whose listings lie below base (the addresses
  // stand for themselves: they are escaped).
  static QString DetailPattern(const TCarSite& site, const QString& base);

  static constexpr int kPageGapMs = 500;  // between listing pages

 protected:
  void ReadCityList() override;
  void WalkCity() override;
  TWorkerTh* NewPageWorker(const QString& anchor) override;

 private:
  void ReadListingPage(const QString& url, const QString& pattern);

  TCarSite m_site;
  TCityHash* m_cities;
};

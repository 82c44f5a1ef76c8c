#pragma once

#include <QString>
#include <QStringList>

#include <memory>

#include "collect/BaseThread.h"
#include "collect/PageFetch.h"
#include "collect/StringHash.h"

// Where the house site is: its main address (ending in "/") and the text by which a
// city page's link to the city's rent sub-site is recognised.
struct THouseSite {
  QString housesite;
  QString renthost;
};

// ---- reading the house site's pages (pure, so they can be tried on any text)

// Reads a city-list page into table: false, and table untouched, when the page holds no
// city block; otherwise table is replaced by the city links of the blocks whose head has
// one or two characters. Matches that are keys of seen are skipped. Throws TRegExpError.
bool ReadHouseCityPage(TRegExp& re, const QString& page, TCityHash& table, const TStringHash<int>* seen = nullptr);
// The city's rent sub-site on a city page: the href of the link in which renthost stands,
// made an http address; empty when there is none.
QString HouseRentBase(const QString& page, const QString& renthost);
// The listing-link pattern of the rent sub-site at base (base stands for itself: its
// dots and question marks are escaped).
QString HouseListingPattern(const QString& base);

// The house site's collector: the city-list task reads the site's city list into its
// table; a collect task walks one city's rent listing pages and starts a detail page
// worker for every new listing link, at most kPoolSize at a time.
class TGetAnjuKe : public TBaseTh {
  Q_OBJECT
 public:
  // cities: the table the city-list task fills; gate: the program's detail gate.
  TGetAnjuKe(std::unique_ptr<TCJPara> Para, THouseSite site, TCityHash* cities, TDetailRateGate* gate);
  ~TGetAnjuKe() override;

  int ispacenum = 0;  // listing pages in a row without a new link

 protected:
  void ReadCityList() override;
  void WalkCity() override;
  TWorkerTh* NewPageWorker(const QString& anchor) override;

 private:
  void ReadCitySource(const QString& url);
  void ReadListingPage(const QString& base, const QString& url);

  THouseSite m_site;
  TCityHash* m_cities;
};

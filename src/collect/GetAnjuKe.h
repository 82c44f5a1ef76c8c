#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

#include "area/PubStruct.h"
#include "collect/BaseThread.h"
#include "collect/PageFetch.h"
#include "collect/StringHash.h"

class TGetAjkPage;

// City name as the house site shows it -> the city's address on the site. A name added
// twice keeps both entries; a lookup finds the first. Created by whoever runs the program
// (window, command line) before the first house task and freed after the last one.
using TCityHash = TStringHash<TCityInfo>;
extern TCityHash* HouseCityHash;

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
// The listing-link pattern of the rent sub-site at base (base goes in as it stands).
QString HouseListingPattern(const QString& base);

// The house site's collector: opr 0 reads the site's city list into HouseCityHash; opr 1
// walks one city's rent listing pages and starts a detail page worker for every new
// listing link, at most 3 at a time.
class TGetAnjuKe : public TBaseTh {
  Q_OBJECT
 public:
  TGetAnjuKe(std::unique_ptr<TCJPara> Para, THouseSite site);
  ~TGetAnjuKe() override;

  QStringList _SLRes;
  TRegExp RegExp1;
  THttpClient idhttp{&StopFlag()};
  TStringHash<int> objhash;  // anchors already handed to workers in this task
  int ispacenum = 0;         // listing pages in a row without a new link


 protected:
  void Execute() override;

 private:
  void ReadCityList();
  void ReadCitySource(const QString& url);
  void WalkCity();
  void ReadListingPage(const QString& base, const QString& url);
  void StartWorker(const QString& anchor);

  THouseSite m_site;
  int m_failedPages = 0;  // listing pages in a row that could not be fetched
};

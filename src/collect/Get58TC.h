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

class TGet58Page;

// City name as the used-car site shows it -> the city's address on the site. The
// city-list task only adds: a name already present keeps its first address. Created by
// whoever runs the program (window, command line) before the first used-car task and
// freed after the last one.
using TCityHash = TStringHash<TCityInfo>;
extern TCityHash* CarCityHash;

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

// The used-car site's collector: opr 0 reads the site's city list into CarCityHash; opr 1
// walks one city's used-car listing pages and starts a detail page worker for every new
// listing link, at most 3 at a time.
class TGet58TC : public TBaseTh {
  Q_OBJECT
 public:
  TGet58TC(std::unique_ptr<TCJPara> Para, TCarSite site);
  ~TGet58TC() override;

  QStringList _SLRes;
  TRegExp RegExp1;
  THttpClient idhttp{&StopFlag()};
  TStringHash<int> objhash;  // anchors already handed to workers in this task

  // The detail-link pattern for a city whose listings lie below base.
  static QString DetailPattern(const TCarSite& site, const QString& base);

  static constexpr int kPageGapMs = 500;  // between listing pages

 protected:
  void Execute() override;

 private:
  void ReadCityList();
  void WalkCity();
  void ReadListingPage(const QString& url, const QString& pattern);
  void StartWorker(const QString& anchor);

  TCarSite m_site;
  int m_failedPages = 0;  // listing pages in a row that could not be fetched
};

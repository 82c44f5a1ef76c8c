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
};

#pragma once

#include <QObject>
#include <QString>

#include "collect/BaseThread.h"
#include "collect/PageFetch.h"
#include "records/CarInfo.h"

// ---- reading a fetched used-car detail page (pure, so it can be tried on any text)

// text with every match of pattern removed (Global, IgnoreCase); empty stays empty.
// Throws TRegExpError when the matcher fails.
QString TagStrip(TRegExp& re, const QString& text, const QString& pattern);
// The listing title as kept: cut at the first "[" and at the first "【" wherever they
// stand, "&nbsp;" removed in any case, trimmed.
QString Car58CleanTitle(const QString& raw);
// Reads one detail page. url is where the page came from; the markers do not depend on
// it. Throws TRegExpError when the matcher fails.
TCarInfo Read58Page(TRegExp& re, const QString& url, const QString& page);
// Only a record with a title and a telephone number that is not a "400" service line is
// handed to the window.
TListingVerdict Car58Verdict(const TCarInfo& info);
bool Car58Deliverable(const TCarInfo& info);

// ---- the page worker: one listing link, at most one record

class TGet58Page : public TSiteDetailWorker<TCarInfo, Read58Page, Car58Verdict> {
  Q_OBJECT
 public:
  using TSiteDetailWorker::TSiteDetailWorker;
};

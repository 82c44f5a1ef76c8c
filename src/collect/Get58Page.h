#pragma once

#include <QObject>
#include <QString>

#include "collect/CarInfo.h"
#include "collect/PageFetch.h"
#include "support/WorkerThread.h"

// ---- reading a fetched used-car detail page (pure, so it can be tried on any text)

// The detail address of a listing anchor: its first double-quoted href value, or empty
// unless that begins with "http" (ad redirectors included: the client follows them).
QString Car58DetailUrl(const QString& anchor);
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
bool Car58Deliverable(const TCarInfo& info);

// ---- the page worker: one listing link, at most one record

class TGet58Page : public TWorkerTh {
  Q_OBJECT
 public:
  TGet58Page(QObject* PHandle, QString strPara);
  ~TGet58Page() override;

  // The base class exists before the members, so the client can watch the stop flag.
  THttpClient idhttp{&StopFlag()};
  TRegExp RegExp1;
  QObject* PHandle;  // receives the record (WM_CJ_RECORD, wParam 1)
  QString strPara;   // the listing anchor as matched on the listing page

 protected:
  void Execute() override;
};

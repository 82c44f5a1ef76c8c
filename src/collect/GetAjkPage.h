#pragma once

#include <QObject>
#include <QString>

#include "collect/HourseInfo.h"
#include "collect/PageFetch.h"
#include "support/WorkerThread.h"

// ---- reading a fetched house detail page (pure, so it can be tried on any text)

// The detail address of a listing anchor: its first double-quoted href value, or empty
// unless that begins with "http".
QString AjkDetailUrl(const QString& anchor);
// The listing title as kept: cut at a "[" standing at position 5 or later, cut at "【",
// "&nbsp;" removed in any case, trimmed.
QString AjkCleanTitle(const QString& raw);
// "5/18" -> "第5层 共18层", "5/" -> "第5层", "共0层" -> "", anything without a left part unchanged.
QString AjkFloorText(const QString& raw);
// Reads one detail page in the layout that url's path names. Throws TRegExpError when
// the matcher fails.
THourseInfo ReadAjkPage(TRegExp& re, const QString& url, const QString& page);
// Only a record with a title and a telephone number that is not a "400" service line is
// handed to the window.
bool AjkDeliverable(const THourseInfo& info);

// ---- the page worker: one listing link, at most one record

class TGetAjkPage : public TWorkerTh {
  Q_OBJECT
 public:
  TGetAjkPage(QObject* PHandle, QString strPara);
  ~TGetAjkPage() override;

  // The base class exists before the members, so the client can watch the stop flag.
  THttpClient idhttp{&StopFlag()};
  TRegExp RegExp1;
  QObject* PHandle;  // receives the record (WM_CJ_RECORD, wParam 2)
  QString strPara;   // the listing anchor as matched on the listing page

 protected:
  void Execute() override;
};

#pragma once

#include <QObject>
#include <QString>

#include "collect/BaseThread.h"
#include "collect/PageFetch.h"
#include "records/HourseInfo.h"

// ---- reading a fetched house detail page (pure, so it can be tried on any text)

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
TListingVerdict AjkVerdict(const THourseInfo& info);
bool AjkDeliverable(const THourseInfo& info);

// ---- the page worker: one listing link, at most one record

class TGetAjkPage : public TSiteDetailWorker<THourseInfo, ReadAjkPage, AjkVerdict> {
  Q_OBJECT
 public:
  using TSiteDetailWorker::TSiteDetailWorker;
};

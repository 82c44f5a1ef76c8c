#pragma once

#include <QString>

#include <functional>

#include "records/Kinds.h"

class TRegExp;

// Small readers that both sites' pages share.

// The detail address of a listing anchor: its first double-quoted href value, or empty
// unless that begins with "http" (ad redirectors included: the client follows them).
QString ListingDetailUrl(const QString& anchor);

// The city of a link on a site's city-list page: its href value and its text up to the
// next tag; false when either is empty.
bool CityOfLink(const QString& link, QString& name, QString& address);

// A listing's record is kept only with a title and a telephone number that is not a
// "400" service line. A page with a title or a number but not both (or a service line)
// is the listing's page with nothing to keep; a page with neither is not the listing's.
TListingVerdict JudgeContact(const QString& title, const QString& tel);
inline bool DeliverableContact(const QString& title, const QString& tel) {
  return JudgeContact(title, tel) == TListingVerdict::Keep;
}

// Calls readBlock with every match of pattern in facts, trimmed, skipping empty ones:
// the facts list of a detail page, one block per fact. Throws TRegExpError.
void ForEachFactBlock(TRegExp& re, const QString& facts, const QString& pattern,
                      const std::function<void(const QString& block)>& readBlock);

#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "collect/RulesWriter.h"
#include "collect/SiteRules.h"

// Learning rules from pages whose readings are known. After a redesign a listing's page
// shows the same title, contact, number and facts in new markup: finding those values in
// the page says where each field now stands, and the text around it that every sample page
// shares gives the steps that read it. Pure: pages in, rules out; no fetching, no store.

// One detail page with the values it must read.
struct TLearnSample {
  QString url;  // where the page was read (after redirects)
  QString page;
  // Field (database column) -> the value the rules must read from the page: what was
  // stored from it, or what the user pointed at. Fields without a value are not learnt
  // from this page.
  QMap<QString, QString> known;
};

enum class TFieldLearnt {
  Learnt,     // steps read the value on every page it was found on
  NotShown,   // the value is on none of the sample pages: the site no longer shows it
  NotLearnt,  // found, but no steps read it on every page it was found on
  NoValue,    // no sample has a value for it: nothing to learn from
};

struct TFieldLesson {
  QString field;
  TFieldLearnt result = TFieldLearnt::NoValue;
  int foundOn = 0;  // sample pages on which its value was found
  int samples = 0;  // sample pages that have a value for it
  QString label;    // learnt as a labelled fact: its label; empty for a plain field
  // What the learnt rules read from each sample page (in the samples' order); empty
  // texts when it was not learnt.
  QStringList readings;
};

struct TDetailLesson {
  // One entry per field of the kind, in the kind's field order.
  std::vector<TFieldLesson> fields;
  // The detail part learnt: one layout for every page, with its fields and facts.
  std::vector<TDetailLayout> layouts;

  const TFieldLesson* Field(const QString& field) const;
  // Every field shown on the samples was learnt.
  bool Complete() const;
  // A required field of delivery was not learnt.
  bool RequiredMissing(const TDeliveryRules& delivery) const;
};

// Learns the detail part from samples. current: the rules in use, whose clean steps the
// learnt fields keep (a number stored without its spaces, a title cut at "【", a floor
// "5/18" stored as "第5层 共18层" are found as the page shows them).
TDetailLesson LearnDetailRules(const TSiteRules& current, const std::vector<TLearnSample>& samples);

// The rules in use with the detail part replaced by what was learnt (and learnt set).
TSiteRules WithLearntDetail(const TSiteRules& current, const TDetailLesson& lesson, const QString& learntOn);

// ---- the listing walk

// A listing link learnt from listing pages.
struct TListingLinkLesson {
  bool learnt = false;
  QString pattern;  // walk.listing_link, with ${base} for the city's base where it stands
  QString exclude;  // walk.exclude
  int known = 0;    // links on page 1 that lead to known listings
  QString why;      // when not learnt: why, in the user's words
};

// Whether an address on a listing page leads to a listing the program knows.
using TKnownListing = std::function<bool(const QString& href)>;

// Learns walk.listing_link from listing pages 1 and 2 of a city whose listings lie below
// base: from what the links that lead to known listings share. Refused when it would not
// match every known link, or would match a link that is not a listing.
TListingLinkLesson LearnListingLink(const QString& page1, const QString& page2, const QString& base,
                                    const TKnownListing& known, const TSiteRules& current);

// Listing page addresses learnt from where pages 1 and 2 now are.
struct TListingPageLesson {
  bool learnt = false;
  QString firstPage;  // walk.first_page; empty when page 1 follows page's form
  QString page;       // walk.page, with ${base} and ${n}
  QString why;
};
TListingPageLesson LearnListingPages(const QString& page1Url, const QString& page2Url, const QString& base);

// The city's base (${base} of the walk) as the rules in use would have found it for a
// listing stored from detailUrl; empty when the address does not tell.
QString BaseOfStoredListing(const TSiteRules& rules, const TSiteAddresses& addresses, const QString& detailUrl);

#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "collect/StringHash.h"
#include "records/CollectedRecord.h"
#include "records/Kinds.h"

class TRegExp;
struct TCityInfo;

// What a site is to the collector, read from a rules file (data/rules/<kind>.toml): where
// its city list is, how its listing pages are walked, how a record is read from a detail
// page and when it is handed on. The rules are values: loaded once, shared read-only by
// the collector and its workers.

// The site's addresses from qorv.cfg, by their settings key ("housesite", "renthost",
// "carsite", "adclickhost", "adjumphost"); the rules name them as ${key}.
using TSiteAddresses = QMap<QString, QString>;

// One step on the way from a page to a field's text.
enum class TTextOp {
  After,          // what follows marker (empty when marker is missing); narrow: later fields read from there too
  Between,        // the text between start and end (first occurrence; no end: to the text's end)
  BetweenAfter,   // past anchor (when there), the text between start and end, trimmed
  Pattern,        // the first match of pattern (its first group when it has one); empty without a match
  CutAt,          // cut at the first text standing at position from or later
  Remove,         // every occurrence of text removed (ignore_case: ASCII letters without case)
  RemovePattern,  // every match of pattern removed
  Trim,           // characters of code 32 or below removed at both ends
  KeepDigits,     // only the digits 0-9 kept
  FloorText,      // "5/18" -> "第5层 共18层", "5/" -> "第5层", "共0层" -> ""
  MaxChars,       // empty when longer than count characters
};

struct TTextStep {
  TTextOp op = TTextOp::Trim;
  QString a;          // marker, start, anchor, pattern or text
  QString b;          // end, or start (BetweenAfter)
  QString c;          // end (BetweenAfter)
  int count = 0;      // from (CutAt), count (MaxChars)
  bool flag = false;  // narrow (After), ignore_case (Remove)
};
using TTextSteps = std::vector<TTextStep>;

// A field of the record: where its text is (take) and what is done to it (clean).
struct TFieldRule {
  QString field;  // the record's field name (the database column), e.g. "HName"
  TTextSteps take;
  TTextSteps clean;
};

// A labelled fact: a block holding label gives the field.
struct TFactLabel {
  QString label;
  TFieldRule rule;
};

// The facts of a page: blocks in a region, each read by the first label it holds.
struct TFactRules {
  TTextSteps region;
  QString block;  // the pattern of one block
  std::vector<TFactLabel> labels;
  bool Empty() const { return block.isEmpty(); }
};

// One detail layout: chosen when its address and page conditions hold.
struct TDetailLayout {
  QString name;
  QString urlContains;   // empty: any address
  QString pageContains;  // empty: any page
  std::vector<TFieldRule> fields;
  std::optional<TFactRules> facts;
};

enum class TCityTableUse {
  Replace,  // a page with city blocks replaces the table
  Grow,     // cities are added; a name seen before keeps its first address
};

struct TMarkerPair {
  QString start;
  QString end;
};

struct TCityListRules {
  QStringList sources;  // addresses, ${key} standing for the site's addresses
  QString enoughWith;   // later sources are read only while the table lacks this city
  TCityTableUse table = TCityTableUse::Grow;
  QString block;         // pattern of a block of cities; empty: links are looked for in the whole page
  TMarkerPair head;      // a block's head
  int headMaxChars = 0;  // heads longer than this (or empty) hold no cities
  QString link;          // pattern of a city link
  TMarkerPair name;      // the city's name within its link
  TMarkerPair href;      // the city's address within its link
};

enum class TWalkBase {
  LinkOnCityPage,  // the href of the city page's link that holds baseLinkText
  CityAddress,     // the city's own address (with a slash) and baseSuffix
};

struct TWalkRules {
  TWalkBase base = TWalkBase::CityAddress;
  QString baseLinkText;  // LinkOnCityPage
  QString baseMissing;   // what the user is told when the city page has no such link
  QString baseSuffix;    // CityAddress
  QString firstPage;     // listing page 1's address; empty: as page with n = 1
  QString page;          // listing page n's address (${base}, ${n})
  QString listingLink;   // pattern of a listing link (${base} and the site's addresses escaped)
  QString exclude;       // a match holding this text is no listing link
  int endAfterEmptyPages = 1;
  int pageGapMs = 0;
};

struct TDeliveryRules {
  QStringList required;
  QMap<QString, QStringList> refusedPrefixes;  // field -> prefixes
};

// Where a kind's rules came from.
enum class TRulesOrigin {
  BuiltIn,  // the copy built into the program (no usable file)
  File,     // a file in data/rules/
};

struct TSiteRules {
  TSiteKind kind = TSiteKind::House;
  QString name;
  QString version;
  QString site;        // the site the rules serve, as the maker describes it
  QString addressKey;  // the settings key of the site's root address
  // When the rules were learnt by the program from stored listings ("2026-12-18"); empty
  // for rules written by hand. Learnt rules are never the maker's.
  QString learnt;
  TCityListRules cities;
  TWalkRules walk;
  std::vector<TDetailLayout> layouts;
  std::vector<TFieldRule> fields;  // read in every layout after its own
  std::optional<TFactRules> facts;
  TDeliveryRules delivery;

  // Where they came from (set by whoever loaded them).
  TRulesOrigin origin = TRulesOrigin::BuiltIn;
  QString file;           // the file, for File
  bool fromMaker = true;  // shipped or installed by a signed update; false: someone else's
};

// Why a rules text was refused: where and what.
struct TRulesError {
  QString file;
  int line = 0;  // 1-based; 0 when no line can be named
  QString key;   // the key at fault (dotted), when there is one
  QString what;
  // "file:line: key: what"
  QString Text() const;
};

// Parses and checks a rules text (TOML, UTF-8). file names it in errors. Either the rules
// or the error.
struct TRulesLoad {
  std::shared_ptr<const TSiteRules> rules;
  std::optional<TRulesError> error;
};
TRulesLoad ParseSiteRules(const QByteArray& text, const QString& file);
// Reads and checks a rules file; a file that cannot be read (missing, no plain file, larger
// than kRulesFileMaxBytes) is an error with line 0.
TRulesLoad LoadSiteRulesFile(const QString& path);

// The largest rules text taken (the shipped files are a few KB).
inline constexpr qint64 kRulesFileMaxBytes = 256 * 1024;
// How deeply a rules text may nest tables and arrays, counting each part of a dotted key
// (the shipped files stay within a handful).
inline constexpr int kRulesMaxNesting = 32;

// The shipped rules built into the program (data/rules/ at build time).
QByteArray BuiltInRulesText(TSiteKind kind);
std::shared_ptr<const TSiteRules> BuiltInRules(TSiteKind kind);

// ---- reading with the rules (pure, so they can be tried on any text)

// Applies steps to text, reading regular expressions with re. Throws TRegExpError.
QString ApplyTextSteps(TRegExp& re, const TTextSteps& steps, const QString& text);
// The clean-up of a field (its clean steps) of the layout that url and page choose;
// empty steps when the field has none. For trying a field's clean-up on its own.
const TTextSteps& FieldCleanup(const TSiteRules& rules, const QString& field, const QString& url = QString());
// The layout the rules choose for a page at url; nullptr when none matches.
const TDetailLayout* ChooseLayout(const TSiteRules& rules, const QString& url, const QString& page);
// Reads a detail page into a record of the rules' kind. Throws TRegExpError.
TRecordValue ReadDetailPage(const TSiteRules& rules, TRegExp& re, const QString& url, const QString& page);
// Whether the record is handed on, is the listing's page with nothing to keep, or not the
// listing's page at all.
TListingVerdict JudgeRecord(const TSiteRules& rules, const TRecordValue& record);

// The shipped rules' readings of the two kinds' pages.
THourseInfo ReadHousePage(TRegExp& re, const QString& url, const QString& page);
TCarInfo ReadCarPage(TRegExp& re, const QString& url, const QString& page);
TListingVerdict HouseVerdict(const THourseInfo& info);
TListingVerdict CarVerdict(const TCarInfo& info);
inline bool HouseDeliverable(const THourseInfo& info) { return HouseVerdict(info) == TListingVerdict::Keep; }
inline bool CarDeliverable(const TCarInfo& info) { return CarVerdict(info) == TListingVerdict::Keep; }

// ---- the city list and the listing walk

// Replaces every ${key} in text by its value (escaped for a pattern when asPattern).
QString FillAddresses(const QString& text, const TSiteAddresses& values, bool asPattern);

// Reads a city-list page into table as the rules say; false (table untouched) when the
// page holds no block (rules with blocks) or no city link. Matches that are keys of seen
// are skipped. Throws TRegExpError.
bool ReadCityListPage(const TSiteRules& rules, TRegExp& re, const QString& page, TStringHash<TCityInfo>& table,
                      const TStringHash<int>* seen = nullptr);
// The base address of a city's listings from its city page (LinkOnCityPage): the href of
// the link in which linkText stands, made an http address; empty when there is none.
QString BaseFromCityPage(const QString& page, const QString& linkText);
// The listing-link pattern for a city whose listings lie below base.
QString ListingLinkPattern(const TSiteRules& rules, const TSiteAddresses& addresses, const QString& base);
// Listing page n's address below base.
QString ListingPageAddress(const TSiteRules& rules, const TSiteAddresses& addresses, const QString& base, int n);

#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "collect/RulesLearner.h"
#include "collect/SiteRules.h"
#include "records/CollectedRecord.h"
#include "records/Kinds.h"

class TDetailRateGate;
class TWorkerTh;
class TCollectionMemory;
class TDataManager;

// Mending a kind's rules from what the program already holds: the detail pages of stored
// listings are fetched again (through the detail gate), their stored values found in the
// new markup, and listing pages 1 and 2 of the newest listing's city checked (and their
// links learnt) when the walk no longer finds known listings there.

// A listing the store holds, with the address its record was read from.
struct TStoredListing {
  QString url;
  TRecordValue record;
};

// The newest stored listings of a kind (newest first), at most n. Window thread (store).
std::vector<TStoredListing> NewestStoredListings(TDataManager& data, TSiteKind kind, int n);

struct TLearnInput;
// The listing addresses remembered for the learning's samples (rules and stored filled in):
// the newest 5,000 below the city's listing address of the stored listings, else below the
// newest listing's folder, so a million remembered listings cost a table scan at most
// (0.2 s). Window thread (store).
QSet<QString> RememberedNearNewest(TCollectionMemory& memory, const TLearnInput& input);

struct TLearnInput {
  std::shared_ptr<const TSiteRules> rules;  // in use
  TSiteAddresses addresses;                 // the site's addresses from qorv.cfg
  std::vector<TStoredListing> stored;       // the samples to fetch, newest first
  QSet<QString> seenUrls;                   // listing addresses remembered near the samples (below)
  QStringList listPages;                    // page 1 and page 2 when the user gave them
  QString learntOn;                         // the date written as learnt = "…"
};

enum class TLearnEnd {
  Complete,         // every field shown on the samples was learnt
  FieldsMissing,    // a field shown on the samples was not learnt (none required)
  RequiredMissing,  // a required field was not learnt
  WalkNotLearnt,    // the listing pages no longer lead to listings, and how they do was not learnt
  NothingStored,    // no stored listing to learn from
  NothingFetched,   // no sample page could be fetched
  Stopped,          // asked to stop
};

struct TLearnOutcome {
  TLearnEnd end = TLearnEnd::NothingStored;
  std::vector<TLearnSample> samples;  // the pages read, with their stored values
  TDetailLesson detail;
  std::optional<TListingLinkLesson> link;   // when the listing link had to be learnt
  std::optional<TListingPageLesson> pages;  // when the listing addresses had to be learnt
  QStringList walkNotes;                    // what was found of the walk, for the user
  std::shared_ptr<const TSiteRules> rules;  // the whole learnt rules (none: nothing fetched)
  QByteArray text;                          // the rules file
  int fetched = 0;                          // pages asked of the site

  // The lines said to the user: one per field ("Tel：从 5/5 个页面学得", "hx：未找到…"),
  // then the walk's.
  QStringList Lines() const;
};

// Fetches and learns; progress is told in the user's words. Runs on a worker (th's stop
// flag ends it), fetching at most input.stored.size() detail pages and 2 listing pages.
TLearnOutcome LearnRulesFromSite(TWorkerTh& th, TDetailRateGate& gate, const TLearnInput& input,
                                 const std::function<void(const QString&)>& progress = {});

// How a learning of the detail part ended, the listing pages aside.
TLearnEnd DetailLearningEnd(const TDetailLesson& lesson, const TDeliveryRules& delivery);
// Puts the learnt rules into the outcome, with their file: headComments at its top and,
// above each learnt field, from how many of the pages (pagesWord: "页面", "指点的页面") it
// was learnt. Learnt rules are never the maker's.
void WriteLearntRulesFile(TLearnOutcome& out, TSiteRules learnt, const QStringList& headComments,
                          const QString& pagesWord);

// The learning above on a worker thread of its own, for the window.
class TRulesLearnJob : public QObject {
  Q_OBJECT
 public:
  explicit TRulesLearnJob(TDetailRateGate& gate, QObject* parent = nullptr);
  ~TRulesLearnJob() override;
  // Starts learning; false while a learning runs.
  bool Start(TLearnInput input);
  void Stop();
  bool Running() const;

 signals:
  void Progress(const QString& text);
  void Finished(const TLearnOutcome& outcome);

 private:
  class TWorker;
  TDetailRateGate& m_gate;
  TWorker* m_worker = nullptr;  // owned by the thread keeper once launched
};

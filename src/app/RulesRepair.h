#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "collect/RulesLearner.h"
#include "collect/SiteRules.h"
#include "engine/RulesLearning.h"
#include "records/Kinds.h"
#include "support/WorkerThread.h"

class TDetailRateGate;

// What the rules repair window does besides showing: fetching a page the user points at,
// learning from pages the user taught, reading pages with learnt rules for the preview, and
// saving learnt rules into the program folder. No widgets here.

// The worker of TDetailPageJob: fetches one page and says what came.
class TDetailPageTh : public TWorkerTh {
  Q_OBJECT
 public:
  TDetailPageTh(TDetailRateGate& gate, QString url);

 signals:
  void Fetched(const QString& url, const QString& page, const QString& why);

 protected:
  void Execute() override;

 private:
  TDetailRateGate& m_gate;
  const QString m_url;
};

// One detail page fetched through the detail gate on a worker of its own, for the window.
class TDetailPageJob : public QObject {
  Q_OBJECT
 public:
  explicit TDetailPageJob(TDetailRateGate& gate, QObject* parent = nullptr);
  // Stops the worker (the thread keeper joins it).
  ~TDetailPageJob() override;
  // Starts fetching url; false while a page is being fetched or the program is closing.
  bool Start(const QString& url);
  void Stop();
  bool Running() const;

 signals:
  // The page (empty when it could not be had: why says why, in the user's words).
  void Fetched(const QString& url, const QString& page, const QString& why);

 private:
  TDetailRateGate& m_gate;
  QPointer<TDetailPageTh> m_worker;  // freed by the thread keeper once its body ended
};

// What learnt rules read from pages whose values are known, field by field.
struct TPreviewCell {
  QString read;
  QString known;
  bool hasKnown = false;  // the page has a known (not empty) value for the field
  bool Differs() const { return hasKnown && read != known; }
};
struct TRulesPreview {
  QStringList fields;    // database columns, in the kind's field order
  QStringList captions;  // as the record list heads them
  QStringList pages;     // the pages' names (column heads)
  QStringList urls;
  std::vector<std::vector<TPreviewCell>> cells;  // [field][page]
  int Differing() const;
};
// Reads every sample with rules (names: the samples' column heads).
TRulesPreview PreviewRules(const TSiteRules& rules, const std::vector<TLearnSample>& samples, const QStringList& names);

// Learns the detail part from pages the user taught: the outcome as the learning from
// stored listings gives it (the taught pages as its samples, no walk part).
TLearnOutcome LearnFromTaughtPages(const TSiteRules& current, const std::vector<TLearnSample>& taught,
                                   const QString& learntOn);

// The outcome's lines for the user, each field named as the record list heads it.
QStringList OutcomeLines(const TLearnOutcome& outcome, TSiteKind kind);

// Text the user selected on a shown page, as it stands in the page's markup: spaces of
// every kind as one plain space, no blanks around it.
QString TaughtValue(const QString& selected);

// Saves a learnt rules text as the kind's rules file in appDir, the file it replaces kept
// as "<name>.bak". Each file is written whole or not at all. A text the rules reader
// refuses is not saved. False with why (in the user's words) when nothing was replaced.
bool SaveLearntRules(const QString& appDir, TSiteKind kind, const QByteArray& text, QString* why);

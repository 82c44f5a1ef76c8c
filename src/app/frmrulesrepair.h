#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "collect/RulesLearner.h"
#include "collect/SiteRules.h"
#include "engine/RulesLearning.h"
#include "records/Kinds.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTextBrowser;
class TCollectionEngine;
class TDataManager;
class TDetailPageJob;
class TRulesLearnJob;
struct TRulesPreview;

// What the rules repair window works with.
struct TRulesRepairContext {
  TSiteKind kind = TSiteKind::House;
  TCollectionEngine* engine = nullptr;
  TDataManager* data = nullptr;  // the store the stored listings are read from
  QString appDir;                // the program folder (data/rules/)
  QString updateKey;             // the key the maker's rules list is signed with
  TSiteAddresses addresses;      // the site's addresses, as the engine got them
  int samples = 5;               // stored listings learnt from
  // Called once new rules are saved and in use (the rules now in use).
  std::function<void(std::shared_ptr<const TSiteRules>)> rulesApplied;
};

// The rules repair window ("自动修复规则" of the layout-change notice, 用户 > 规则向导):
// learns the kind's rules anew from the detail pages of the newest stored listings and
// shows, field by field, what the learnt rules read from each page beside the stored value.
// With teaching offered (the wizard), the user may also point at the values on pages of
// their own choice and learn from those. Nothing learnt is used before "使用新规则", which
// saves the rules file (the old one kept as .bak), loads it as at start and gives it to the
// engine. Closing the window stops what it runs.
class TfmRulesRepair : public QDialog {
  Q_OBJECT
 public:
  TfmRulesRepair(QWidget* parent, TRulesRepairContext context, bool teaching);
  ~TfmRulesRepair() override;

  TSiteKind Kind() const { return m_context.kind; }
  // Adds the teaching part (the wizard) when it is not there yet.
  void OfferTeaching();
  bool TeachingOffered() const { return m_teachTab != nullptr; }
  // The learning from stored listings runs.
  bool Learning() const;
  // The learning from stored listings has ended (its outcome shown).
  bool Learnt() const { return m_stored.has_value(); }
  const std::optional<TLearnOutcome>& StoredOutcome() const { return m_stored; }
  const std::optional<TLearnOutcome>& TaughtOutcome() const { return m_taught; }

  // Saves and uses the rules of the part shown; false (said) when they were not taken.
  bool UseNewRules();

  // ---- teaching
  // Fetches the page at url (on a worker) and shows it.
  void OpenPage(const QString& url);
  // Shows a page already read (the fetch's end, or a page a test gives).
  void ShowPage(const QString& url, const QString& page);
  // The selected text of the shown page becomes the value of the chosen field; false when
  // nothing is selected or no page is shown.
  bool TeachSelection();
  // Learns from the taught pages (two or more).
  void LearnTaught();
  // The taught pages (the shown one among them once it holds a value).
  const std::vector<TLearnSample>& Taught() const { return m_taughtPages; }

  QLabel* lblRules;
  QTabWidget* tabs;
  // Learning from stored listings.
  QLabel* lblProgress;
  QTableWidget* tblStored;
  QPlainTextEdit* txtStoredLines;
  QLineEdit* edListPage1;
  QLineEdit* edListPage2;
  QPushButton* btnRelearn;
  // Teaching (the wizard's part; none until offered).
  QWidget* m_teachTab = nullptr;
  QLineEdit* edAddress = nullptr;
  QPushButton* btnOpen = nullptr;
  QPushButton* btnLastUnread = nullptr;
  QTextBrowser* page = nullptr;
  QComboBox* cboField = nullptr;
  QPushButton* btnSetField = nullptr;
  QTableWidget* tblTaughtValues = nullptr;
  QListWidget* lstTaughtPages = nullptr;
  QPushButton* btnRemovePage = nullptr;
  QPushButton* btnLearn = nullptr;
  QLabel* lblTeach = nullptr;
  QTableWidget* tblTaught = nullptr;
  QPlainTextEdit* txtTaughtLines = nullptr;
  // The window's buttons.
  QPushButton* btnUse;
  QPushButton* btnCancel;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  // listPages: listing pages 1 and 2 where the user says they now are (none: as the rules
  // in use say).
  void StartLearning(const QStringList& listPages = {});
  void LearningFinished(const TLearnOutcome& outcome);
  void PageFetched(const QString& url, const QString& page, const QString& why);
  // The outcome of the part shown (none: nothing learnt there).
  const std::optional<TLearnOutcome>& ShownOutcome() const;
  void UpdateButtons();
  // The shown page's value of field (empty: none); the page is taught while it has one.
  void SetTaughtValue(const QString& field, const QString& value);
  void ShowTaughtValues();
  void ShowTaughtPages();
  void StopWork();
  static void FillPreview(QTableWidget* table, const TRulesPreview& preview, const QString& knownName);

  TRulesRepairContext m_context;
  std::shared_ptr<const TSiteRules> m_current;  // the rules in use when the window opened
  QString m_learntOn;
  TRulesLearnJob* m_learnJob = nullptr;  // child
  TDetailPageJob* m_pageJob = nullptr;   // child
  std::optional<TLearnOutcome> m_stored;
  std::optional<TLearnOutcome> m_taught;
  std::vector<TLearnSample> m_taughtPages;
  TLearnSample m_shown;  // the page shown for teaching
};

#pragma once

#include <QFrame>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/CollectionEngine.h"
#include "records/CollectedRecord.h"
#include "records/Kinds.h"
#include "store/hismanager.h"

class QAction;
class QComboBox;
class QFileDialog;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QSplitter;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TPlugin;
class TProCity;
class TRecordModel;

// What sets the screens of the two site kinds apart, besides their record type and the
// history manager's operations for it.
struct TRecordScreenKind {
  TSiteKind gettype = TSiteKind::House;
  QSize frame;  // the designed size; the right-hand buttons keep their distance to its right edge
  QPoint cbopro, Label2, cbocity, btnstart, btnstop, btnclear, btnexport, lblcount, lblpc;
  QStringList columns;      // the record list's columns, the running number first
  std::vector<int> widths;  // their widths; 0: a list column's default width
  int SelAreaid = 0;        // the shown entry at creation (no entry has ID 0 or below)
};

// A collection screen: choose a province and a city (or all its cities), collect, pause,
// watch the records arrive, reopen, delete and export earlier searches. The screens of
// the two site kinds differ only in what TRecordScreenKind and the store operations
// below say, and in their record type (see AddRow). The collection itself (the task,
// the walk over the chosen cities, the store) is the engine's; the screen starts and
// stops it and shows what it reports.
class TRecordScreen : public QFrame {
  Q_OBJECT
 public:
  TRecordScreen(QWidget* parent, TRecordScreenKind kind, TCollectionEngine* engine, THisManager* his,
                TProCity* catalogue, TPlugin* plugin, QFileDialog* SaveDialog1);
  ~TRecordScreen() override;

  // The site's city list has been read: fill the province chooser.
  void RefAddr();
  // The walk has ended: back to idle. A walk the user must act upon (the site could not
  // be reached, the database refused records) is told in a box, or through
  // TroubleWhileHidden while the window is hidden.
  void Finish(TTaskEnd how = TTaskEnd::Finished);
  // The history entry the screen collects into (0 before the first start).
  int CurAreaid() const { return m_CurAreaid; }

  // The window forwards the history manager's callbacks here: a history entry of the
  // screen's site, and the opening and closing marks of a reload batch.
  void AddHisRow(std::unique_ptr<THisInfo> info);
  void BeginListUpdate();
  void EndListUpdate();
  // In the middle of a reload batch: shows the rows handed on so far and their count.
  void ShowReloadProgress();
  // For a reload whose rows come without batch marks: its first row opens the batch
  // that the end of the reload closes, so the rows show in a few growing insertions,
  // not one insertion a row. Nothing outside a reload of the shown list.
  void OpenUnmarkedReloadBatch();

  // The entry of a history row, or none.
  static THisInfo* HisInfoOf(const QTreeWidgetItem* item);
  // Rows of the record list, including rows of a reload batch not yet shown.
  int RecordRows() const;
  // The tag of a button: btnstart 0 idle, 1 a task runs; btnstop 0 running, 1 paused.
  static int Tag(const QPushButton* button);

  QFrame* Panel1;
  QLabel* Label1;
  QComboBox* cbopro;
  QLabel* Label2;
  QComboBox* cbocity;
  QPushButton* btnstart;
  QPushButton* btnstop;
  QPushButton* btnclear;
  QPushButton* btnexport;
  QLabel* lblcount;
  QLabel* lblpc;
  // The strip at the bottom: the walk's figures (city k of n, listing page, counts, time
  // left) and, after it, its summary; the bar shows the cities of an all-cities walk.
  QStatusBar* statusbar;
  QLabel* lblprogress;
  QProgressBar* pbcities;
  QSplitter* Splitter1;
  QFrame* Panel2;
  QTreeWidget* listhis;
  QTableView* listcar;
  TRecordModel* model;
  QMenu* poplist;
  QMenu* poptask;
  QAction* N1;
  QAction* N2;
  QAction* N3;

  int SelAreaid = 0;
  int CurGetIndex = 0;
  int iMaxID = 0;

 signals:
  // A walk ended with something the user must act upon while the window was hidden.
  void TroubleWhileHidden(const QString& text);

 public slots:
  void ResetBtn(bool b);
  void cboproChange();
  void btnstartClick();
  void btnstopClick();
  void btnexportClick();
  void btnclearClick();
  void N1Click();
  void N3Click();
  void listhisClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

  // One reloaded record of the shown entry. cells: the texts after the running number.
  void AddRow(int id, QStringList cells);
  // The texts of a collected record of the screen's kind after the running number.
  virtual QStringList CollectedCells(const TCollectedRecord& record) const = 0;

  // The history manager's operations for the site's records.
  virtual void LoadStoredList(int hid) = 0;            // through the history callbacks
  virtual bool ClearStoredList(int hid) = 0;           // every record of the entry
  virtual bool DelStoredList(const QString& sid) = 0;  // "12,15,16"
  THisManager* His() const { return m_his; }

 private:
  void SetHisCount(int hid, int n);
  void SelectHis(int hid);
  void ClearList();
  // ClearList, then the entry's stored records through the history callbacks.
  void ReloadList(int hid);
  // A record the engine stored just now, under its task's entry.
  void AddCollectedRow(const TCollectedRecord& record);
  void CityStarted(int index, const QString& city);
  void ShowProgress(const TWalkProgress& progress);
  void ShowSummary();
  void CityListFailed(const QString& why);
  // lblpc: the text of the moment, with "（已暂停）" while paused; while the site does not
  // answer, the retry instead.
  void SetProgressText(const QString& text);
  void ShowProgressText();
  // The entry the engine took away again (made for a walk that never reached the site).
  void DropHisRow(int hid);
  bool HasHisRow(int hid) const;
  // Shows the province and city of an entry's area name in the choosers (when idle).
  void ChooseArea(const QString& areaName);
  QString GetSelAreaName() const;
  void UpdateCount(bool force = false);
  void Notice(const QString& text);
  void ReportError(const QString& text);

  const TRecordScreenKind m_kind;
  TCollectionEngine* m_engine;
  THisManager* m_his;
  TProCity* m_catalogue;
  TCityHash* m_cities;
  TPlugin* m_plugin;
  QFileDialog* m_SaveDialog1;

  int m_CurAreaid = 0;
  QString m_progressText;    // lblpc without the pause mark
  QString m_retryText;       // while a listing page is asked again: what lblpc shows instead
  bool m_walkShown = false;  // the status strip shows a walk (running or ended)
  QString m_finishedBefore;  // cities a resumed walk passes over, shown with its first city
  // Reloads: every ClearList takes a new serial; a running reload holds the serial it
  // began with on the stack. A reloaded row is listed only while the reload on top is
  // the newest one, so a reload interrupted by another never adds its remaining rows.
  int m_listSerial = 0;
  std::vector<int> m_reloads;
};

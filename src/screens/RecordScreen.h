#pragma once

#include <QPointer>
#include <QFrame>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <vector>

#include "area/PubStruct.h"
#include "engine/CollectionEngine.h"
#include "records/CollectedRecord.h"
#include "records/Kinds.h"
#include "store/hismanager.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QFileDialog;
class QLabel;
class QMenu;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QSplitter;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TEntriesExportJob;
class TPlugin;
class TProCity;
class TRecordModel;
enum class TEntryExportResult;

// What sets the screens of the two site kinds apart, besides their record type and the
// history manager's operations for it.
struct TRecordScreenKind {
  TSiteKind gettype = TSiteKind::House;
  QSize frame;  // the designed size; the right-hand buttons keep their distance to its right edge
  QPoint cbopro, Label2, cbocity, btnstart, btnstop, btnclear, btnexport, lblcount, lblpc;
  int SelAreaid = 0;  // the shown entry at creation (no entry has ID 0 or below)
};

// A collection screen: choose a province and a city (or all its cities), collect, pause,
// watch the records arrive, reopen, find, sort, mark, copy, delete and export earlier
// searches. The screens of the two site kinds differ only in what TRecordScreenKind
// says; their fields come from the kind's field table. The collection itself (the task,
// the walk over the chosen cities, the store) is the engine's; the screen starts and
// stops it and shows what it reports. The list is a model over the store (TRecordModel).
//
// Its parts live in files of their own: RecordScreen.cpp builds and wires it,
// AreaChoosers.cpp the province and city choosers, ScreenWalk.cpp starting, stopping and
// following a walk, ScreenHistory.cpp the history entries, ScreenList.cpp the record
// list's actions (find, marks, copy, columns, deletes), ScreenExport.cpp the export.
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
  // When set, the notice of a walk that stopped because the site's pages changed offers
  // "自动修复规则", which calls it.
  void SetRulesRepair(std::function<void()> repair) { m_rulesRepair = std::move(repair); }
  // New rules are in use: the walk that stopped because the site's pages changed goes on
  // where it stopped (its search and cities, from the city it stopped in). False when the
  // last walk did not stop so, or a walk runs.
  bool GoOnAfterNewRules();

  // The window forwards the history manager's new entries of the screen's site here.
  void AddHisRow(std::unique_ptr<THisInfo> info);

  // The entry of a history row, or none.
  static THisInfo* HisInfoOf(const QTreeWidgetItem* item);
  // Rows of the record list.
  int RecordRows() const;
  // The selected rows of the list as tab-separated lines (every column), for the clipboard.
  QString SelectedRowsText() const;
  // The telephone numbers of the selected rows, one a line.
  QString SelectedPhonesText() const;
  // The widths that show the history's columns, and every column of the list (the note
  // with room for a short note), whole.
  int HistoryWidth() const;
  int ListWidth() const;
  // The tag of a button: btnstart 0 idle, 1 a task runs; btnstop 0 running, 1 paused.
  static int Tag(const QPushButton* button);
  // An export is being written in the background (see btnexportClick).
  bool ExportRunning() const;
  // A copy of many rows is being put together (see CopySelectedRows).
  bool CopyRunning() const { return m_copy != nullptr; }
  // Rows copied at once (well within a tenth of a second); a larger copy is put together a
  // slice at a time, with its progress.
  static constexpr int kCopyAtOnce = 2000;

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
  // While an export is written: its rows so far, and the button that gives it up.
  QProgressBar* pbexport;
  QPushButton* btnexportcancel;
  // The notice of the last export that was completed ("导出完成：..."), while it is open.
  QPointer<QMessageBox> exportNotice;  // clears itself when the box goes
  QSplitter* Splitter1;
  QFrame* Panel2;
  QTreeWidget* listhis;
  QTableView* listcar;
  TRecordModel* model;
  // Above the list: the find box (Ctrl+F), whether it looks in every entry (and in which
  // province's), the mark filter.
  QLineEdit* edfind;
  QCheckBox* chkall;
  QComboBox* cboprovince;
  QComboBox* cbomark;
  QCheckBox* chkowners;  // "只看个人房东": the suspected agents left out
  QMenu* poplist;
  QAction* NCopyTel;
  QAction* NCopyRow;
  QAction* NOpenListing;  // "打开房源页面": the detail page the record came from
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
  // What an export in the background has done so far ("正在导出 ..."), for the tray icon's
  // tooltip; empty once it has ended.
  void ExportProgress(const QString& text);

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
  void CopySelectedRows();
  void CopySelectedPhones();
  // Opens the detail page of the record of row in the user's browser; false (said) when
  // the store knows no address for it.
  bool OpenListing(int row);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetHisCount(int hid, int n);
  void SelectHis(int hid);
  void ClearList();
  // Shows the stored records of entry hid; false (said in a box) when they cannot be read.
  bool ReloadList(int hid);
  // The fields shown, the columns' widths: as the user left them (user settings).
  void RestoreColumns();
  void SaveColumns() const;
  void ShowHeaderMenu(const QPoint& pos);
  // The state column's combo and the next contact's date editor (ScreenList.cpp).
  void UseLeadEditors();
  // The list's context menu at pos of its viewport.
  void ShowListMenu(const QPoint& pos);
  // The detail address the record of row was collected from; empty when not known.
  QString ListingUrlOf(int row) const;
  void ApplyColumnWidths();
  // The history entries selected, in list order (the shown one when none is).
  std::vector<const THisInfo*> SelectedEntries() const;
  // Starts a walk of cities under the entry of areaName (made when missing); askResume: an
  // interrupted walk of the entry is offered to go on with. False when it did not start.
  bool BeginWalk(const QString& areaName, std::vector<TCityInfo> cities, TWalkStart start, bool askResume);
  // Builds the province and city choosers' items (AreaChoosers.cpp).
  std::vector<TCityInfo> ChosenCities(int from, int to) const;
  // A record the engine stored just now, under its task's entry.
  void AddCollectedRow(const TCollectedRecord& record);
  // A seller the engine met that another entry holds (record heldId).
  void AddHeldElsewhereRow(const TCollectedRecord& record, int heldId);
  // The province filter offers the provinces of the entries (keeping the chosen one).
  void RefreshProvinces();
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
  // The background export's progress and end (ScreenExport.cpp).
  void ShowExportProgress(qint64 rows, qint64 total);
  void ExportEnded(TEntryExportResult result, qint64 rows, const QString& error);
  // The selected rows of the list, ascending.
  std::vector<int> SelectedRowNumbers() const;
  // Puts the next slice of a large copy together (ScreenList.cpp).
  void CopySlice();
  void StopCopy(const QString& why);

  const TRecordScreenKind m_kind;
  TCollectionEngine* m_engine;
  THisManager* m_his;
  TProCity* m_catalogue;
  TCityHash* m_cities;
  TPlugin* m_plugin;
  QFileDialog* m_SaveDialog1;

  int m_CurAreaid = 0;
  QString m_progressText;           // lblpc without the pause mark
  QString m_retryText;              // while a listing page is asked again: what lblpc shows instead
  bool m_walkShown = false;         // the status strip shows a walk (running or ended)
  QString m_finishedBefore;         // cities a resumed walk passes over, shown with its first city
  std::map<QString, int> m_widths;  // list column widths by database column (and the mark columns)
  // The last walk started here, to go on with once new rules read the site again.
  struct TLastWalk {
    QString areaName;
    std::vector<TCityInfo> cities;
    bool layoutChanged = false;  // it stopped because the rules no longer read the pages
  };
  TLastWalk m_lastWalk;
  std::function<void()> m_rulesRepair;
  std::unique_ptr<TEntriesExportJob> m_export;
  struct TCopyWork;
  std::unique_ptr<TCopyWork> m_copy;
};

#pragma once

#include <QFrame>
#include <QString>

#include <memory>
#include <vector>

#include "app/TaskControl.h"
#include "collect/HourseInfo.h"
#include "store/hismanager.h"

class QAction;
class QComboBox;
class QFileDialog;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TPlugin;
class TProCity;
class TRecordModel;
struct TCityInfo;

// The house-owner screen: choose a province and a city (or all its cities), collect,
// watch the records arrive, reopen, delete and export earlier searches.
class Tfmhouse : public QFrame, public TTaskScreen {
  Q_OBJECT
 public:
  Tfmhouse(QWidget* parent, TTaskControl* tc, THisManager* his, TProCity* catalogue, TPlugin* plugin,
           QFileDialog* SaveDialog1);
  ~Tfmhouse() override;

  // TTaskScreen
  void RefAddr() override;
  void Finish() override;
  int CurAreaid() const override { return m_CurAreaid; }

  // The window forwards the history manager's callbacks here: a history entry of the
  // house site, and the opening and closing marks of a reload batch.
  void AddHisRow(std::unique_ptr<THisInfo> info);
  void BeginListUpdate();
  void EndListUpdate();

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

 public slots:
  void ResetBtn(bool b);
  void AddItem(const THourseInfo& objInfo, bool badd);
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

 private:
  void SetHisCount(int hid, int n);
  void SelectHis(int hid);
  void ClearList();
  // ClearList, then the entry's stored records through the history callbacks.
  void ReloadList(int hid);
  bool StartCity(const TCityInfo* city);
  QString GetSelAreaName() const;
  void UpdateCount(bool force = false);
  void Notice(const QString& text);
  void ReportError(const QString& text);

  TTaskControl* m_tc;
  THisManager* m_his;
  TProCity* m_catalogue;
  TPlugin* m_plugin;
  QFileDialog* m_SaveDialog1;

  int m_CurAreaid = 0;
  // Reloads: every ClearList takes a new serial; a running reload holds the serial it
  // began with on the stack. A reloaded row is listed only while the reload on top is
  // the newest one, so a reload interrupted by another never adds its remaining rows.
  int m_listSerial = 0;
  std::vector<int> m_reloads;
};

#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <chrono>
#include <functional>
#include <memory>

#include "app/ContactReply.h"
#include "app/SingleInstance.h"
#include "records/Kinds.h"
#include "update/ServiceConfig.h"

class QAction;
class QFileDialog;
class QMenu;
class QTabWidget;
class TDataManager;
class THisManager;
class TPlugin;
class TProCity;
class TCollectionEngine;
class TThreadKeeper;
class Tfmcar;
class Tfmhouse;
class Tfmwait;
class Tfmupwin;
class TAutoUpdate;
class TScheduleRunner;
class TfmSettings;
class TfmSchedule;
class TfmRulesRepair;
struct TQorvConfig;
struct TDownloadProgress;
enum class TUpdateOutcome;

// The main window: builds the program's shared objects in a fixed order, shows the
// house-owner screen (the car-owner screen is built on a page that is never shown), lives in the notification area when
// closed, and tears everything down (workers first) when it goes.
class Tfmcjmain : public QMainWindow {
  Q_OBJECT
 public:
  // appDir: the program folder (data/, qorv.cfg, the plug-in); empty means AppDir().
  explicit Tfmcjmain(const QString& appDir = QString());
  ~Tfmcjmain() override;

  // Shows the window and brings it to the front.
  void ShowMainWindow();
  // A second start's request (true: answered).
  bool ShowMe(TShowMeRequest request);
  // The quit command ("退出", "关闭程序").
  void N3Click();

  QTabWidget* PageControl1 = nullptr;
  QWidget* tabcar = nullptr;
  QWidget* tabhouse = nullptr;
  QSystemTrayIcon* TrayIcon1 = nullptr;
  QMenu* poptray = nullptr;
  QAction* N1 = nullptr;                   // 显示界面
  QAction* m_trayPause = nullptr;          // 暂停采集 / 继续采集
  QAction* m_trayStop = nullptr;           // 停止采集
  QAction* N3 = nullptr;                   // 退出
  QMenu* N4 = nullptr;                     // 用户
  QAction* N7 = nullptr;                   // 关闭程序
  QAction* N8 = nullptr;                   // 重新获取城市列表
  QAction* N5 = nullptr;                   // 联系我们
  QAction* m_settingsAction = nullptr;     // 设置
  QAction* m_scheduleAction = nullptr;     // 定时采集
  QAction* m_rulesWizardAction = nullptr;  // 规则向导

  // The rules in use (name, version, file or built-in), shown in the 用户 menu.
  QAction* m_rulesInUse = nullptr;
  QFileDialog* SaveDialog1 = nullptr;
  Tfmcar* objFrmcar = nullptr;
  Tfmhouse* objfhouse = nullptr;
  Tfmwait* frmwait = nullptr;

  bool bClose = false;
  QString MyExeAppName;
  QString MyProxyer;

  // The maker's service configuration, on the fetch thread: decipher, read, decide; an
  // announced package goes to the window thread (UpdateAnnounced), which starts the update.
  void ConfigReceived(QByteArray& SLRtn);

  std::unique_ptr<TAutoUpdate> objupdate;  // the update driver, once an update runs
  QPointer<Tfmupwin> fmupwin;              // the current update window
  // The hand-over's last step: end every process of the program's name (this one too).
  // Tests replace it.
  std::function<void()> EndForUpdate;

  // "联系我们": the contact window for the agent code.
  void N5Click();
  const TContactService& ContactService() const { return m_contact; }

  // Whether the desktop has a notification area (tests choose).
  std::function<bool()> TrayAvailable;
  // A balloon from the tray icon: what a walk that ended while the window was hidden
  // asks of the user (a warning), or news such as a scheduled run's end (information).
  // Tests catch it.
  std::function<void(const QString& text, QSystemTrayIcon::MessageIcon icon)> ShowTrayNotice;

  TCollectionEngine* Engine() const { return m_engine.get(); }
  TScheduleRunner* Scheduler() const { return m_scheduler.get(); }
  // 用户 > 设置 and 用户 > 定时采集 (one window each, opened again when already open).
  TfmSettings* ShowSettingsWindow();
  TfmSchedule* ShowScheduleWindow();
  // The rules repair window of a kind (one at a time; teaching: with the wizard's part),
  // from the layout-change notice and 用户 > 规则向导.
  TfmRulesRepair* ShowRulesRepairWindow(TSiteKind kind, bool teaching);
  // Takes the settings that are safe to change while the program runs: skipping known
  // listings, the site-gone time, the layout-change threshold, the detail pace and the
  // export folder. The site addresses wait for the next start.
  void ApplySettings(const TQorvConfig& cfg);
  THisManager* HisManager() const { return m_his.get(); }
  // The first size (no place remembered): the history's columns and every default column
  // of the list whole, within available (a screen's free area), centred there.
  void PlaceFirstTime(const QRect& available);
  // The window's size, position, maximised state and the splitter, kept in the user's
  // settings for the next start; false when none was kept.
  void SaveWindowPlace() const;
  bool RestoreWindowPlace();
  TProCity* Catalogue() const { return m_catalogue.get(); }

 signals:
  // The area catalogue has been loaded (the house city-list task starts now).
  void AreasLoaded();
  // The configuration document announced a newer package (from the fetch thread; queued
  // to the window's).
  void UpdateAnnounced(const TUpDateInfo& info);

 protected:
  void closeEvent(QCloseEvent* e) override;  // FormCloseQuery
  void showEvent(QShowEvent* e) override;    // FormShow
  void hideEvent(QHideEvent* e) override;    // FormHide

 private:
  void LoadSettings();
  void MarkInstallation();
  void CreateDesktopShortcut();
  void ReportStoreFailure(const QString& why);
  // The tray icon follows a running collection: its tooltip, and pause and stop.
  void ShowWalkInTray();
  void TrayPauseClick();
  void TrayStopClick();
  // Reads the program folder's rules into the engine, shows them in the 用户 menu and
  // says once what is wrong with them.
  void UseProgramRules(const QString& updateKey);
  // Builds the find index of a database from before it, with a progress window. Throws
  // TDataError when the database cannot be asked whether it has the index.
  void BuildRecordIndex();
  void HandOverToUpdater();
  // The update on the window's thread: the key, the forced-update notice, the window and
  // the driver; its end.
  void BeginUpdate(const TUpDateInfo& info);
  void StartUpdate(const TUpDateInfo& info, const QString& publicKey);
  void UpdateEnded(TUpdateOutcome outcome, const QString& notice);
  void CloseUpdateWindow();

  QString m_appDir;
  QString m_rulesNotice;     // what is wrong with the rules, said once at start
  QString m_firstRunNotice;  // why the first-run mark could not be saved, said once at start
  std::unique_ptr<TThreadKeeper> m_keeper;
  std::unique_ptr<TDataManager> objdata;
  std::unique_ptr<TCollectionEngine> m_engine;
  std::unique_ptr<TProCity> m_catalogue;
  std::unique_ptr<TPlugin> m_plugin;
  std::unique_ptr<THisManager> m_his;
  QByteArray m_configKey;
  TContactService m_contact;
  std::unique_ptr<TScheduleRunner> m_scheduler;
  QPointer<TfmSettings> m_settingsWindow;
  QPointer<TfmSchedule> m_scheduleWindow;
  QPointer<TfmRulesRepair> m_rulesRepairWindow;
  // The key the maker's rules list is signed with (the rules repair window reads the rules
  // file as the start does).
  QString m_updateKey;
};

// Writes a desktop launcher (the Linux form of a shell link): only for a link file whose
// extension, upper-cased, is ".DESKTOP". Failures leave no launcher and are not reported.
void WriteShellLink(const QString& target, const QString& args, const QString& linkFile, const QString& description);

#include "app/frmcjmain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProcess>
#include <QSaveFile>
#include <QScreen>
#include <QProgressDialog>
#include <QSettings>
#include <QSplitter>
#include <QStyle>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
// after windows.h
#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shobjidl.h>
#endif

#include "app/ProgramRules.h"
#include "app/ScheduleRunner.h"
#include "app/frmabout.h"
#include "app/frmrulesrepair.h"
#include "app/frmschedule.h"
#include "app/frmsettings.h"
#include "app/Settings.h"
#include "area/AreaInit.h"
#include "area/PubStruct.h"
#include "engine/CollectionEngine.h"
#include "engine/ProgressText.h"
#include "export/ExportDataUi.h"
#include "export/frmwait.h"
#include "screens/frmcar.h"
#include "screens/RecordModel.h"
#include "screens/frmhouse.h"
#include "store/DataManager.h"
#include "store/hismanager.h"
#include "support/DllImport.h"
#include "support/FileCommit.h"
#include "support/Global.h"
#include "update/Minisign.h"
#include "update/ServiceConfig.h"
#include "update/autoUpdate.h"
#include "update/frmupwin.h"

namespace {

const char* kVersion = kProgramVersion;

// The program's icon: a small house, drawn so that no image file has to ship.
QIcon ProgramIcon() {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1e, 0x6f, 0xd9));
  const QPointF roof[] = {{16, 3}, {30, 15}, {2, 15}};
  p.drawPolygon(roof, 3);
  p.drawRect(6, 14, 20, 15);
  p.setBrush(Qt::white);
  p.drawRect(13, 19, 6, 10);
  return QIcon(pm);
}

}  // namespace

Tfmcjmain::Tfmcjmain(const QString& appDir) : m_appDir(appDir.isEmpty() ? AppDir() : WithTrailingBackslash(appDir)) {
  // Workers of every kind are kept (and on close stopped) by one keeper.
  m_keeper = std::make_unique<TThreadKeeper>();

  // The window's font: Tahoma, 11 pixels high (fontconfig picks a near face and the
  // system's CJK face for Chinese where Tahoma is missing).
  QFont f = font();
  f.setFamily(QStringLiteral("Tahoma"));
  f.setPixelSize(11);
  setFont(f);

  // 1. The tray icon; a close request hides until the quit command says otherwise.
  setWindowIcon(ProgramIcon());
  TrayIcon1 = new QSystemTrayIcon(ProgramIcon(), this);
  poptray = new QMenu(this);
  N1 = poptray->addAction(QStringLiteral("显示界面"));
  // A running collection can be paused and stopped from here too.
  m_trayPause = poptray->addAction(QStringLiteral("暂停采集"));
  m_trayStop = poptray->addAction(QStringLiteral("停止采集"));
  m_trayPause->setEnabled(false);
  m_trayStop->setEnabled(false);
  connect(m_trayPause, &QAction::triggered, this, &Tfmcjmain::TrayPauseClick);
  connect(m_trayStop, &QAction::triggered, this, &Tfmcjmain::TrayStopClick);
  poptray->addSeparator();
  N3 = poptray->addAction(QStringLiteral("退出"));
  TrayIcon1->setContextMenu(poptray);
  TrayIcon1->setVisible(true);
  connect(N1, &QAction::triggered, this, &Tfmcjmain::ShowMainWindow);
  connect(N3, &QAction::triggered, this, &Tfmcjmain::N3Click);
  connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger) ShowMainWindow();
  });
  bClose = false;

  N4 = menuBar()->addMenu(QStringLiteral("用户"));
  // The site's city list again, after it could not be read at start.
  N8 = N4->addAction(QStringLiteral("重新获取城市列表"));
  connect(N8, &QAction::triggered, this, [this] {
    if (m_engine) m_engine->StartCityListTask(TSiteKind::House);
  });
  m_settingsAction = N4->addAction(QStringLiteral("设置"));
  connect(m_settingsAction, &QAction::triggered, this, [this] { ShowSettingsWindow(); });
  m_scheduleAction = N4->addAction(QStringLiteral("定时采集"));
  connect(m_scheduleAction, &QAction::triggered, this, [this] { ShowScheduleWindow(); });
  // Rules learnt anew from stored listings, or from pages the user points at.
  m_rulesWizardAction = N4->addAction(QStringLiteral("规则向导"));
  connect(m_rulesWizardAction, &QAction::triggered, this, [this] { ShowRulesRepairWindow(TSiteKind::House, true); });
  // Which rules read the site: name, version and whether a file or the built-in copy.
  m_rulesInUse = N4->addAction(QStringLiteral("当前规则"));
  m_rulesInUse->setEnabled(false);
  N7 = N4->addAction(QStringLiteral("关闭程序"));
  connect(N7, &QAction::triggered, this, &Tfmcjmain::N3Click);
  N5 = menuBar()->addAction(QStringLiteral("联系我们"));
  connect(N5, &QAction::triggered, this, &Tfmcjmain::N5Click);

  // 2. The program's name: the executable's name without its extension.
  MyExeAppName = TextBeforeLast(ExeFileName(), QLatin1Char('.'));

  // 3. Two pages without headers; only the house-owner page is ever shown.
  PageControl1 = new QTabWidget(this);
  tabcar = new QWidget;
  tabhouse = new QWidget;
  PageControl1->addTab(tabcar, QStringLiteral("采集车主信息"));
  PageControl1->addTab(tabhouse, QStringLiteral("采集房主信息"));
  PageControl1->tabBar()->hide();
  PageControl1->setDocumentMode(true);
  PageControl1->setCurrentWidget(tabhouse);
  setCentralWidget(PageControl1);

  // 4. The database. What the start reads of it (up to the house searches, 16.) is one
  // operation: a file another program holds costs the busy time once, not once for each
  // read. Later each operation the user starts has the busy time of its own.
  objdata =
      std::make_unique<TDataManager>(TDbPath{m_appDir + QStringLiteral("data/vx.db")}, TBusyWaits::WholeConnection);

  // 5. Caption.
  setWindowTitle(MyExeAppName + QStringLiteral(" V") + QLatin1String(kVersion));
  TrayIcon1->setToolTip(windowTitle());

  // 6. The collection engine: the sites' collectors, their city tables and the detail
  // gate. Nothing fills the used-car table (its city-list task is never started), so the
  // car-owner screen offers no city.
  m_engine = std::make_unique<TCollectionEngine>();
  // The detail pace holds for every qorv process of the folder (scheduled runs here, and
  // qorv-cli); a folder it cannot be shared through leaves it to this process.
  m_engine->Gate().ShareThroughFile(DetailPaceFile(m_appDir));

  // 7. The catalogue; 9. the notification plug-in.
  m_catalogue = std::make_unique<TProCity>();
  m_plugin = std::make_unique<TPlugin>(static_cast<std::uintptr_t>(winId()), m_appDir);

  // 10. The history manager, its callbacks forwarded to the screen of the entry's kind.
  m_his = std::make_unique<THisManager>(objdata.get());
  m_his->FOnLoadHis = [this](std::unique_ptr<THisInfo> info) {
    if (info->GetType == 0 && objFrmcar)
      objFrmcar->AddHisRow(std::move(info));
    else if (info->GetType == 1 && objfhouse)
      objfhouse->AddHisRow(std::move(info));
  };
  // The engine's collectors of both sites; records go to the history manager.
  const TQorvConfig cfg = LoadQorvConfig(m_appDir + QStringLiteral("qorv.cfg"));
  if (cfg.fetchBackoff) SetFetchBackoff(*cfg.fetchBackoff);
  m_engine->SetStore(m_his.get());
  m_engine->SetPlugin(m_plugin.get());
  m_updateKey = UpdatePublicKey(cfg.updatekey);
  UseProgramRules(m_updateKey);
  m_engine->UseSites(cfg.house, cfg.car);
  connect(m_engine.get(), &TCollectionEngine::StoreFailed, this, &Tfmcjmain::ReportStoreFailure);
  connect(m_engine.get(), &TCollectionEngine::ProgressChanged, this, [this] { ShowWalkInTray(); });
  connect(m_engine.get(), &TCollectionEngine::WalkEnded, this, [this] { ShowWalkInTray(); });

  // 11. The please-wait window and the screens.
  SaveDialog1 = new QFileDialog(this);
  SaveDialog1->setOption(QFileDialog::DontUseNativeDialog);
  frmwait = new Tfmwait(this);
  objFrmcar = new Tfmcar(tabcar, m_engine.get(), m_his.get(), m_catalogue.get(), m_plugin.get(), SaveDialog1);
  auto* carLayout = new QVBoxLayout(tabcar);
  carLayout->setContentsMargins(0, 0, 0, 0);
  carLayout->addWidget(objFrmcar);
  objfhouse = new Tfmhouse(tabhouse, m_engine.get(), m_his.get(), m_catalogue.get(), m_plugin.get(), SaveDialog1);
  ShowTrayNotice = [this](const QString& text, QSystemTrayIcon::MessageIcon icon) {
    TrayIcon1->showMessage(windowTitle(), text, icon, 15000);
  };
  for (TRecordScreen* screen : {static_cast<TRecordScreen*>(objFrmcar), static_cast<TRecordScreen*>(objfhouse)})
    connect(screen, &TRecordScreen::TroubleWhileHidden, this, [this](const QString& text) {
      if (ShowTrayNotice) ShowTrayNotice(text, QSystemTrayIcon::Warning);
    });
  // An export in the background shows its progress in the tray icon's tooltip too.
  for (TRecordScreen* screen : {static_cast<TRecordScreen*>(objFrmcar), static_cast<TRecordScreen*>(objfhouse)})
    connect(screen, &TRecordScreen::ExportProgress, this, [this](const QString& text) {
      TrayIcon1->setToolTip(text.isEmpty() ? windowTitle() : windowTitle() + QStringLiteral("\n") + text);
    });
  objfhouse->SetRulesRepair([this] { ShowRulesRepairWindow(TSiteKind::House, false); });
  objFrmcar->SetRulesRepair([this] { ShowRulesRepairWindow(TSiteKind::Car, false); });
  ApplySettings(cfg);
  // The scheduled searches, run while the program runs (shown or in the notification area);
  // what they say comes from the notification area.
  m_scheduler = std::make_unique<TScheduleRunner>(m_engine.get(), m_his.get(), m_catalogue.get(),
                                                  m_appDir + QStringLiteral("qorv.cfg"), TScheduleRunner::TClock(),
                                                  [this] { return m_keeper ? m_keeper->CountOf<TRecordSender>() : 0; });
  connect(m_scheduler.get(), &TScheduleRunner::Notice, this, [this](const QString& text, bool trouble) {
    if (ShowTrayNotice) ShowTrayNotice(text, trouble ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
  });
  auto* houseLayout = new QVBoxLayout(tabhouse);
  houseLayout->setContentsMargins(0, 0, 0, 0);
  houseLayout->addWidget(objfhouse);

  // 12. The area loader; its end starts the house site's city-list task.
  auto* loader = new TAreaInit(m_catalogue.get(), m_appDir + QStringLiteral("data/"));
  connect(
      loader, &QThread::finished, this,
      [this] {
        emit AreasLoaded();
        m_engine->StartCityListTask(TSiteKind::House);
      },
      Qt::QueuedConnection);
  TThreadKeeper::Launch(loader);

  // 13. Settings and first-run actions.
  MyProxyer = cfg.p;
  m_contact = TContactService{cfg.servicebase, cfg.qqlink};
  if (!cfg.first) {
    MarkInstallation();
    CreateDesktopShortcut();
    // Unsaved, the first-run actions come again at the next start: the user is told why.
    if (QString why; !SaveFirstRunDone(m_appDir + QStringLiteral("qorv.cfg"), &why)) {
      m_firstRunNotice = FirstRunNotSavedText(why);
      QTimer::singleShot(0, this,
                         [this] { ShowMessageBoxNonBlocking(m_firstRunNotice, QStringLiteral("提示"), kBoxWarning); });
    }
  }

  // 14. The service configuration, fetched once on a thread of its own.
  m_configKey = ConfigKeyBytes(cfg.configkey);
  EndForUpdate = [this] {
    // Every process of the program folder's file (this one among them), and no other
    // program that happens to carry the same name.
    KillProcessByFile(m_appDir + ExeFileName(), true);
    QCoreApplication::quit();
  };
  qRegisterMetaType<TUpDateInfo>();
  connect(this, &Tfmcjmain::UpdateAnnounced, this, &Tfmcjmain::BeginUpdate, Qt::QueuedConnection);
  if (!cfg.servicebase.isEmpty())
    THttpCreate::Create(cfg.servicebase + QLatin1String(kConfigDocumentPath),
                        [this](QByteArray& SLRtn) { ConfigReceived(SLRtn); });

  // 15. Where the user left the window; the first time, wide enough for every column,
  // centred. Shown.
  if (!RestoreWindowPlace()) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    PlaceFirstTime(screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800));
  }
  show();

  // The schedule, with the runs missed while the program was not running (they start once
  // the city list has been read).
  m_scheduler->Load(true);
  m_scheduler->StartTimer();

  // 16. The house site's stored searches. A database from before the find index gets it
  // now, once, with its progress shown.
  try {
    BuildRecordIndex();
    m_his->LoadHis(1);
  } catch (const TDataError& e) {
    ShowMessageBox(e.DatabaseBusy() ? DatabaseBusyText() : e.Text(), QStringLiteral("提示"), kBoxError);
  } catch (const std::exception& e) {
    ShowMessageBox(QString::fromUtf8(e.what()), QStringLiteral("提示"), kBoxError);
  }
  objdata->SetBusyWaits(TBusyWaits::PerOperation);

  // Then the contact window, hidden until "联系我们".
  CreateContactWindow(m_contact);
}

void Tfmcjmain::BuildRecordIndex() {
  for (const TSiteKind kind : {TSiteKind::House, TSiteKind::Car}) {
    if (m_his->Index().State(kind) == TIndexState::Built) continue;
    QProgressDialog progress(QStringLiteral("正在为已有记录建立查找索引..."), QString(), 0, 1000, this);
    progress.setWindowTitle(QStringLiteral("提示"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setCancelButton(nullptr);
    QString error;
    const bool built = m_his->Index().Build(
        kind,
        [&progress](qint64 done, qint64 total) {
          progress.setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 1000);
          QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        },
        &error);
    if (!built) ShowMessageBox(QStringLiteral("查找索引未能建立：") + error, QStringLiteral("提示"), kBoxError);
  }
}

Tfmcjmain::~Tfmcjmain() {
  SaveWindowPlace();
  // Workers first: the collection, its detail fetchers and the area loader use the
  // objects freed below. The rules repair window stops its learning as it goes.
  delete m_rulesRepairWindow;
  m_scheduler.reset();
  m_engine->Gate().Close();
  m_keeper->StopAndJoinAll();
  DestroyContactWindow();
  m_his->FOnLoadHis = nullptr;
  delete objFrmcar;
  objFrmcar = nullptr;
  delete objfhouse;
  objfhouse = nullptr;
  m_engine.reset();
  objupdate.reset();
  m_keeper.reset();
}

namespace {

QSettings WindowSettings() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("morvanta"), QStringLiteral("qorv"));
}

}  // namespace

void Tfmcjmain::PlaceFirstTime(const QRect& available) {
  setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
  const int history = objfhouse->HistoryWidth();
  const int list = objfhouse->ListWidth();
  const int handle = objfhouse->Splitter1->handleWidth();
  // Around the screen: the page control's frame; above it the menu bar.
  const int frame = 2 * PageControl1->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, PageControl1);
  const QSize wanted(history + handle + list + frame, 579 + menuBar()->sizeHint().height());
  // The window frame the desktop adds stays on the screen too.
  const QSize decoration = frameGeometry().size() - geometry().size();
  const QSize room = available.size() - decoration;
  resize(wanted.boundedTo(room));
  objfhouse->Splitter1->setSizes({history, std::max(0, width() - frame - handle - history)});
  move(available.center() - QRect(QPoint(), frameGeometry().size()).center());
}

void Tfmcjmain::SaveWindowPlace() const {
  QSettings user = WindowSettings();
  user.setValue(QStringLiteral("window/geometry"), saveGeometry());
  if (objfhouse) user.setValue(QStringLiteral("window/splitter"), objfhouse->Splitter1->saveState());
}

bool Tfmcjmain::RestoreWindowPlace() {
  const QSettings user = WindowSettings();
  const QByteArray geometry = user.value(QStringLiteral("window/geometry")).toByteArray();
  if (geometry.isEmpty() || !restoreGeometry(geometry)) return false;
  if (objfhouse) objfhouse->Splitter1->restoreState(user.value(QStringLiteral("window/splitter")).toByteArray());
  return true;
}

void Tfmcjmain::ApplySettings(const TQorvConfig& cfg) {
  m_engine->SetSkipSeen(cfg.skipseen);
  m_engine->SetSiteGoneAfterMs(cfg.siteGoneSeconds * 1000);
  m_engine->SetLayoutFailureLimit(cfg.layoutFailures);
  for (TRecordScreen* screen : {static_cast<TRecordScreen*>(objfhouse), static_cast<TRecordScreen*>(objFrmcar)})
    if (screen) screen->model->SetAgentListings(cfg.agentListings);
  m_engine->Gate().SetIntervalMs(cfg.detailIntervalMs);
  if (SaveDialog1) SaveDialog1->setProperty(kExportFolderProperty, cfg.exportfolder);
}

TfmSettings* Tfmcjmain::ShowSettingsWindow() {
  if (!m_settingsWindow) {
    m_settingsWindow = new TfmSettings(this, m_appDir + QStringLiteral("qorv.cfg"),
                                       [this](const TQorvConfig& cfg) { ApplySettings(cfg); });
    m_settingsWindow->setAttribute(Qt::WA_DeleteOnClose);
  }
  m_settingsWindow->show();
  m_settingsWindow->raise();
  m_settingsWindow->activateWindow();
  return m_settingsWindow;
}

TfmSchedule* Tfmcjmain::ShowScheduleWindow() {
  if (!m_scheduleWindow) {
    m_scheduleWindow = new TfmSchedule(this, m_appDir + QStringLiteral("qorv.cfg"), m_catalogue.get(),
                                       &m_engine->Cities(TSiteKind::House), [this] {
                                         if (m_scheduler) m_scheduler->Load(false);
                                       });
    m_scheduleWindow->setAttribute(Qt::WA_DeleteOnClose);
  }
  m_scheduleWindow->show();
  m_scheduleWindow->raise();
  m_scheduleWindow->activateWindow();
  return m_scheduleWindow;
}

TfmRulesRepair* Tfmcjmain::ShowRulesRepairWindow(TSiteKind kind, bool teaching) {
  // One window at a time: another kind's goes (stopping what it runs).
  if (m_rulesRepairWindow && m_rulesRepairWindow->Kind() != kind) delete m_rulesRepairWindow;
  if (!m_rulesRepairWindow) {
    TRulesRepairContext context;
    context.kind = kind;
    context.engine = m_engine.get();
    context.data = objdata.get();
    context.appDir = m_appDir;
    context.updateKey = m_updateKey;
    context.addresses = m_engine->Addresses(kind);
    context.rulesApplied = [this, kind](const std::shared_ptr<const TSiteRules>& rules) {
      if (kind == TSiteKind::House) m_rulesInUse->setText(QStringLiteral("当前规则：") + RulesInUseText(*rules));
      // The walk the site's new pages stopped goes on where it stopped.
      if (TRecordScreen* screen = kind == TSiteKind::House ? static_cast<TRecordScreen*>(objfhouse)
                                                           : static_cast<TRecordScreen*>(objFrmcar))
        screen->GoOnAfterNewRules();
    };
    m_rulesRepairWindow = new TfmRulesRepair(this, std::move(context), teaching);
    m_rulesRepairWindow->setAttribute(Qt::WA_DeleteOnClose);
  } else if (teaching) {
    m_rulesRepairWindow->OfferTeaching();
  }
  m_rulesRepairWindow->show();
  m_rulesRepairWindow->raise();
  m_rulesRepairWindow->activateWindow();
  return m_rulesRepairWindow;
}

void Tfmcjmain::ConfigReceived(QByteArray& SLRtn) {
  const std::optional<TUpDateInfo> read = ReadServiceConfig(SLRtn, m_configKey, TUpdaterFolder{m_appDir});
  if (!read || DecideUpdate(*read) == TUpdateDecision::None) return;
  // The window takes it from here on its own thread; this thread waits for nothing, so a
  // closing program never waits for it either.
  emit UpdateAnnounced(*read);
}

void Tfmcjmain::BeginUpdate(const TUpDateInfo& info) {
  if (objupdate) return;  // one update a program start
  // Nothing is downloaded that could not be checked: a build without a usable key says so.
  const QString publicKey = UpdatePublicKey(LoadQorvConfig(m_appDir + QStringLiteral("qorv.cfg")).updatekey);
  QString keyWhy;
  if (!ParseMinisignPublicKey(publicKey, &keyWhy)) {
    const TSignatureVerdict v = publicKey.trimmed().isEmpty() ? TSignatureVerdict::NoKey : TSignatureVerdict::BadKey;
    ShowMessageBoxNonBlocking(UnsignedUpdateNotice({v, keyWhy, {}}), QStringLiteral("提示"), kBoxWarning);
    return;
  }
  if (DecideUpdate(info) == TUpdateDecision::Forced) {
    // The box leaves the window usable; the update starts once the user closed it.
    QPointer<Tfmcjmain> self(this);
    ShowMessageBoxNonBlocking(QStringLiteral("您的客户端版本太低，服务端已不支持，需升级到最新版本才能正常使用！"),
                              QStringLiteral("提示"), kBoxInformation, [self, info, publicKey] {
                                if (self) self->StartUpdate(info, publicKey);
                              });
    return;
  }
  StartUpdate(info, publicKey);
}

void Tfmcjmain::StartUpdate(const TUpDateInfo& info, const QString& publicKey) {
  if (objupdate) return;
  fmupwin = new Tfmupwin(this);
  fmupwin->setAttribute(Qt::WA_DeleteOnClose, false);
  fmupwin->show();
  objupdate = std::make_unique<TAutoUpdate>(std::make_unique<TUpDateInfo>(info), m_appDir, publicKey);
  connect(objupdate.get(), &TAutoUpdate::ProgressChanged, this, [this](const TDownloadProgress& progress) {
    if (fmupwin) fmupwin->ShowProgress(progress);
  });
  connect(objupdate.get(), &TAutoUpdate::Ended, this, &Tfmcjmain::UpdateEnded);
  objupdate->StartWork();
}

void Tfmcjmain::UpdateEnded(TUpdateOutcome outcome, const QString& notice) {
  switch (outcome) {
    case TUpdateOutcome::ReadyToHandOver:
      HandOverToUpdater();
      return;
    case TUpdateOutcome::Refused:
    case TUpdateOutcome::Failed:
      // The update is over; the program goes on with the version it is, and says why.
      CloseUpdateWindow();
      ShowMessageBoxNonBlocking(notice, QStringLiteral("提示"), kBoxWarning);
      return;
  }
}

void Tfmcjmain::CloseUpdateWindow() {
  if (!fmupwin) return;
  fmupwin->hide();
  fmupwin->deleteLater();
  fmupwin = nullptr;
}

void Tfmcjmain::HandOverToUpdater() {
  // The program ends only once the updater runs; otherwise it goes on and says so.
  const auto giveUp = [this](const QString& why) {
    CloseUpdateWindow();
    ShowMessageBoxNonBlocking(UpdateNotCompletedNotice(why), QStringLiteral("提示"), kBoxWarning);
  };
  if (!WriteUpdateLog(m_appDir, ExeFileName())) return giveUp(QStringLiteral("无法写入升级记录"));
  const QString updater = m_appDir + QLatin1String(kUpdaterFile);
  if (!QFileInfo(updater).isFile()) return giveUp(QStringLiteral("找不到升级程序"));
  if (!QProcess::startDetached(updater, {}, m_appDir)) return giveUp(QStringLiteral("升级程序无法启动"));
  TrayIcon1->hide();
  QCoreApplication::processEvents();
  if (EndForUpdate) EndForUpdate();
}

void Tfmcjmain::UseProgramRules(const QString& updateKey) {
  const TProgramRules rules = LoadProgramRules(m_appDir, updateKey);
  for (const TSiteKind kind : {TSiteKind::House, TSiteKind::Car}) m_engine->SetRules(kind, rules.Of(kind));
  const auto house = rules.Of(TSiteKind::House);
  m_rulesInUse->setText(QStringLiteral("当前规则：") + RulesInUseText(*house));
  // Said once at start: a refused file (the built-in copy reads the site instead), and
  // rules that are not the maker's.
  QStringList notices;
  for (const QString& why : rules.refused) {
    notices << RulesRefusedText(why);
    std::fputs(qPrintable(QStringLiteral("qorv: ") + RulesRefusedText(why) + QLatin1Char('\n')), stderr);
  }
  if (!house->fromMaker) notices << ForeignRulesText(*house);
  if (notices.isEmpty()) return;
  m_rulesNotice = notices.join(QLatin1Char('\n'));
  QTimer::singleShot(0, this,
                     [this] { ShowMessageBoxNonBlocking(m_rulesNotice, QStringLiteral("提示"), kBoxWarning); });
}

void Tfmcjmain::ShowWalkInTray() {
  const bool walking = m_engine && m_engine->Walking();
  const TWalkProgress progress = walking ? m_engine->Progress() : TWalkProgress{};
  TrayIcon1->setToolTip(walking ? TrayWalkText(progress) : windowTitle());
  m_trayPause->setEnabled(walking);
  m_trayStop->setEnabled(walking);
  m_trayPause->setText(progress.paused ? QStringLiteral("继续采集") : QStringLiteral("暂停采集"));
}

void Tfmcjmain::TrayPauseClick() {
  if (!m_engine || !m_engine->Walking()) return;
  // The screen's own walk: through its button, which shows the pause.
  if (objfhouse && TRecordScreen::Tag(objfhouse->btnstart) == 1) {
    objfhouse->btnstopClick();
  } else if (m_engine->Progress().paused) {
    m_engine->TaskStart();
  } else {
    m_engine->TaskPause();
  }
  ShowWalkInTray();
}

void Tfmcjmain::TrayStopClick() {
  if (!m_engine || !m_engine->Walking()) return;
  // The screen's own walk asks first, as its button does.
  if (objfhouse && TRecordScreen::Tag(objfhouse->btnstart) == 1)
    objfhouse->btnstartClick();
  else
    m_engine->StopWalk();
}

void Tfmcjmain::ReportStoreFailure(const QString& why) {
  // The engine says it once a walk; the box waits for the window's next turn, so the
  // worker that brought the record is not held while it is open.
  QTimer::singleShot(0, this, [why] {
    ShowMessageBox(QStringLiteral("采集到的记录无法保存到数据库：") + why, QStringLiteral("提示"), kBoxError);
  });
}

void Tfmcjmain::MarkInstallation() {
  // The install mark: the executable's full path in the user's settings.
  QSettings reg(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("morvanta"), QStringLiteral("tesk"));
  const QString exe = QCoreApplication::applicationFilePath();
  if (reg.value(QStringLiteral("install")).toString() != exe) reg.setValue(QStringLiteral("install"), exe);
}

void Tfmcjmain::CreateDesktopShortcut() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (folder.size() > 3) folder = WithTrailingBackslash(folder);
  const QString exe = QCoreApplication::applicationFilePath();
#ifdef Q_OS_WIN
  WriteShellLink(QDir::toNativeSeparators(exe), QString(), folder + MyExeAppName + QStringLiteral(".lnk"),
                 MyExeAppName);
#else
  WriteShellLink(exe, QString(), folder + MyExeAppName + QStringLiteral(".desktop"), MyExeAppName);
#endif
}

#ifdef Q_OS_WIN
void WriteShellLink(const QString& target, const QString& args, const QString& linkFile, const QString& description) {
  if (TextAfterLast(linkFile, QLatin1Char('.')).toUpper() != QLatin1String("LNK")) return;
  // The shell's own link object; COM may already be set up on this thread (Qt's window
  // system does), in either threading model.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const bool ownsCom = SUCCEEDED(init);
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    const auto wide = [](const QString& s) { return reinterpret_cast<const wchar_t*>(s.utf16()); };
    const QString nativeTarget = QDir::toNativeSeparators(target);
    const QString folder = QDir::toNativeSeparators(QFileInfo(target).absolutePath());
    link->SetPath(wide(nativeTarget));
    link->SetArguments(wide(args));
    link->SetWorkingDirectory(wide(folder));
    link->SetDescription(wide(description));
    link->SetIconLocation(wide(nativeTarget), 0);
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      file->Save(wide(QDir::toNativeSeparators(linkFile)), TRUE);
      file->Release();
    }
    link->Release();
  }
  if (ownsCom) CoUninitialize();
}
#else
void WriteShellLink(const QString& target, const QString& args, const QString& linkFile, const QString& description) {
  if (TextAfterLast(linkFile, QLatin1Char('.')).toUpper() != QLatin1String("DESKTOP")) return;
  // Complete or not at all: a full disk leaves no cut launcher (nor an old one emptied).
  QSaveFile f(linkFile);
  if (!f.open(QIODevice::WriteOnly)) return;
  // Exec quoting of the desktop entry format: the path in double quotes, with ", `, $ and \ escaped.
  QString quoted = target;
  for (const char* c : {"\\", "\"", "`", "$"}) quoted.replace(QLatin1String(c), QLatin1String("\\") + QLatin1String(c));
  QString exec = QLatin1Char('"') + quoted + QLatin1Char('"');
  if (!args.isEmpty()) exec += QLatin1Char(' ') + args;
  const QString text =
      QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nComment=%1\nExec=%2\nPath=%3\nTerminal=false\n")
          .arg(description, exec, QFileInfo(target).absolutePath());
  const QByteArray bytes = text.toUtf8();
  if (f.write(bytes) != bytes.size()) {
    f.cancelWriting();
    f.commit();
    return;
  }
  if (!CommitSaveFile(f)) return;
  QFile::setPermissions(linkFile, QFile::permissions(linkFile) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}
#endif

void Tfmcjmain::ShowMainWindow() {
  show();
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

bool Tfmcjmain::ShowMe(TShowMeRequest request) {
  if (request == TShowMeRequest::ShowWindow) ShowMainWindow();
  return true;
}

void Tfmcjmain::N5Click() { ShowContactWindow(MyProxyer, m_contact); }

void Tfmcjmain::N3Click() {
  if (ShowMessageBox(QStringLiteral("确定要退出[") + MyExeAppName + QStringLiteral("]吗？"), QStringLiteral("提示"),
                     kBoxQuestion) == IDCANCEL)
    return;
  bClose = true;
  close();
}

void Tfmcjmain::closeEvent(QCloseEvent* e) {
  if (!bClose) {
    // The close button sends the window to the notification area; a desktop without one
    // could never bring a hidden window back, so there it is minimised.
    e->ignore();
    SaveWindowPlace();
    const bool tray = TrayAvailable ? TrayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
    if (!tray) {
      showMinimized();
      return;
    }
    hide();
    // Once per user: where the window went and how the program really ends.
    QSettings user(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("morvanta"), QStringLiteral("qorv"));
    if (!user.value(QStringLiteral("window/traynoteshown")).toBool()) {
      user.setValue(QStringLiteral("window/traynoteshown"), true);
      TrayIcon1->showMessage(windowTitle(),
                             QStringLiteral("程序仍在通知区域运行。双击图标可重新打开窗口，"
                                            "退出请用菜单“用户 → 关闭程序”。"),
                             QSystemTrayIcon::Information, 8000);
    }
    return;
  }
  e->accept();
  SaveWindowPlace();
  QCoreApplication::quit();
}

void Tfmcjmain::showEvent(QShowEvent* e) {
  bClose = false;
  QMainWindow::showEvent(e);
}

void Tfmcjmain::hideEvent(QHideEvent* e) {
  // Only a real hide (not a minimise) makes a later close request end the program.
  if (!isMinimized()) bClose = true;
  QMainWindow::hideEvent(e);
}

#include "screens/RecordScreen.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <variant>

#include "area/PubStruct.h"
#include "engine/ProgressText.h"
#include "export/ExportDataUi.h"
#include "export/frmformat.h"
#include "screens/RecordModel.h"
#include "store/SQLiteTable.h"
#include "support/DllImport.h"
#include "support/Global.h"
#include "support/MessageBoxUi.h"

namespace {

const char* const kTag = "tag";
const char* const kStopQuestion = "确定要停止任务吗？";
const char* const kPausedMark = "（已暂停）";
const int kDefaultColumnWidth = 50;  // a list column's default width
const int kTelColumn = 2;
const int kShownPage = 1000;  // the fewest kept-back rows a reload shows in the middle

// A history row owns its entry.
class THisItem : public QTreeWidgetItem {
 public:
  explicit THisItem(std::unique_ptr<THisInfo> info) : QTreeWidgetItem(UserType), Info(std::move(info)) {}
  std::unique_ptr<THisInfo> Info;
};

QString HisCaption(const THisInfo& info) {
  return QStringLiteral("%1 (%2条)").arg(info.CityName, QString::number(info.Count));
}

template <typename T>
T* ItemObject(const QComboBox* box, int index) {
  if (index < 0 || index >= box->count()) return nullptr;
  return static_cast<T*>(box->itemData(index).value<void*>());
}

}  // namespace

TRecordScreen::TRecordScreen(QWidget* parent, TRecordScreenKind kind, TCollectionEngine* engine, THisManager* his,
                             TProCity* catalogue, TPlugin* plugin, QFileDialog* SaveDialog1)
    : QFrame(parent),
      SelAreaid(kind.SelAreaid),
      m_kind(std::move(kind)),
      m_engine(engine),
      m_his(his),
      m_catalogue(catalogue),
      m_cities(engine ? &engine->Cities(m_kind.gettype) : nullptr),
      m_plugin(plugin),
      m_SaveDialog1(SaveDialog1) {
  resize(m_kind.frame);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The bar of choosers and buttons, placed as designed; the two right-hand buttons
  // follow the right edge (see eventFilter).
  Panel1 = new QFrame(this);
  Panel1->setFrameShape(QFrame::NoFrame);
  Panel1->setFixedHeight(49);
  Label1 = new QLabel(QStringLiteral("省份："), Panel1);
  Label1->move(16, 8);
  Label1->adjustSize();
  cbopro = new QComboBox(Panel1);
  cbopro->setGeometry(QRect(m_kind.cbopro, QSize(145, 22)));
  Label2 = new QLabel(QStringLiteral("市/区："), Panel1);
  Label2->move(m_kind.Label2);
  Label2->adjustSize();
  cbocity = new QComboBox(Panel1);
  cbocity->setGeometry(QRect(m_kind.cbocity, QSize(145, 22)));
  btnstart = new QPushButton(QStringLiteral("开  始"), Panel1);
  btnstart->setGeometry(QRect(m_kind.btnstart, QSize(65, 25)));
  btnstart->setProperty(kTag, 0);
  btnstop = new QPushButton(QStringLiteral("暂  停"), Panel1);
  btnstop->setGeometry(QRect(m_kind.btnstop, QSize(65, 25)));
  btnstop->setProperty(kTag, 0);
  btnstop->hide();
  btnclear = new QPushButton(QStringLiteral("清空列表"), Panel1);
  btnclear->setGeometry(QRect(m_kind.btnclear, QSize(75, 25)));
  btnexport = new QPushButton(QStringLiteral("导出号码"), Panel1);
  btnexport->setGeometry(QRect(m_kind.btnexport, QSize(76, 25)));
  lblcount = new QLabel(QStringLiteral("还没开始采集"), Panel1);
  lblcount->setGeometry(QRect(m_kind.lblcount, QSize(190, 16)));
  lblpc = new QLabel(Panel1);
  lblpc->setGeometry(QRect(m_kind.lblpc, QSize(274, 16)));
  lblpc->setFixedSize(274, 16);
  {
    QFont f = lblpc->font();
    f.setFamily(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    lblpc->setFont(f);
    QPalette pal = lblpc->palette();
    pal.setColor(QPalette::WindowText, QColor(0, 0, 128));  // navy
    lblpc->setPalette(pal);
  }
  Panel1->installEventFilter(this);
  layout->addWidget(Panel1);

  Splitter1 = new QSplitter(Qt::Horizontal, this);
  Splitter1->setChildrenCollapsible(false);
  Panel2 = new QFrame(Splitter1);
  Panel2->setFrameShape(QFrame::NoFrame);
  auto* panel2Layout = new QVBoxLayout(Panel2);
  panel2Layout->setContentsMargins(0, 0, 0, 0);
  listhis = new QTreeWidget(Panel2);
  listhis->setColumnCount(1);
  listhis->setHeaderLabels({QStringLiteral("搜索历史")});
  listhis->header()->setStretchLastSection(false);
  listhis->setColumnWidth(0, 140);
  listhis->setRootIsDecorated(false);
  listhis->setItemsExpandable(false);
  listhis->setSelectionMode(QAbstractItemView::SingleSelection);
  listhis->setSelectionBehavior(QAbstractItemView::SelectRows);
  listhis->setEditTriggers(QAbstractItemView::NoEditTriggers);
  listhis->setContextMenuPolicy(Qt::CustomContextMenu);
  panel2Layout->addWidget(listhis);

  listcar = new QTableView(Splitter1);
  model = new TRecordModel(m_kind.columns, this);
  listcar->setModel(model);
  listcar->setSelectionBehavior(QAbstractItemView::SelectRows);
  listcar->setSelectionMode(QAbstractItemView::ExtendedSelection);
  listcar->setEditTriggers(QAbstractItemView::NoEditTriggers);
  listcar->setShowGrid(false);
  listcar->setWordWrap(false);
  listcar->setContextMenuPolicy(Qt::CustomContextMenu);
  // Rows of one fixed height: the view never measures rows, whatever their number.
  listcar->verticalHeader()->hide();
  listcar->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  listcar->verticalHeader()->setDefaultSectionSize(listcar->fontMetrics().height() + 6);
  listcar->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  listcar->horizontalHeader()->setHighlightSections(false);
  // The address column takes what a wider (maximised) window gives.
  listcar->horizontalHeader()->setStretchLastSection(true);
  {
    const int n = std::min(model->columnCount(), static_cast<int>(m_kind.widths.size()));
    for (int c = 0; c < n; ++c) {
      const int w = m_kind.widths[static_cast<std::size_t>(c)];
      listcar->setColumnWidth(c, w > 0 ? w : kDefaultColumnWidth);
    }
    // The widths suit Tahoma's narrow digits; where the font's digits are wider, the
    // telephone column still shows a whole mobile number.
    const int tel = listcar->fontMetrics().horizontalAdvance(QStringLiteral("13800000000")) + 12;
    if (n > kTelColumn && tel > listcar->columnWidth(kTelColumn)) listcar->setColumnWidth(kTelColumn, tel);
  }

  Splitter1->addWidget(Panel2);
  Splitter1->addWidget(listcar);
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  Splitter1->setSizes({153, m_kind.frame.width() - 153});
  layout->addWidget(Splitter1, 1);

  statusbar = new QStatusBar(this);
  statusbar->setSizeGripEnabled(false);
  lblprogress = new QLabel(statusbar);
  statusbar->addWidget(lblprogress, 1);
  pbcities = new QProgressBar(statusbar);
  pbcities->setFixedWidth(180);
  pbcities->setFormat(QStringLiteral("城市 %v/%m"));
  // One dark text colour on a light bar: readable over the done part and the rest alike.
  pbcities->setStyleSheet(QStringLiteral(
      "QProgressBar { border: 1px solid #a0a0a0; border-radius: 2px; background: #ffffff; color: #000000; "
      "text-align: center; } QProgressBar::chunk { background: #a8d0f5; }"));
  pbcities->hide();
  statusbar->addPermanentWidget(pbcities);
  layout->addWidget(statusbar);

  poplist = new QMenu(this);
  N1 = poplist->addAction(QStringLiteral("删除选中"));
  N2 = poplist->addAction(QStringLiteral("清空列表"));
  poptask = new QMenu(this);
  N3 = poptask->addAction(QStringLiteral("删除记录"));

  connect(cbopro, &QComboBox::currentIndexChanged, this, [this] { cboproChange(); });
  connect(btnstart, &QPushButton::clicked, this, [this] { btnstartClick(); });
  connect(btnstop, &QPushButton::clicked, this, [this] { btnstopClick(); });
  connect(btnclear, &QPushButton::clicked, this, [this] { btnclearClick(); });
  connect(btnexport, &QPushButton::clicked, this, [this] { btnexportClick(); });
  connect(N1, &QAction::triggered, this, [this] { N1Click(); });
  connect(N2, &QAction::triggered, this, [this] { btnclearClick(); });
  connect(N3, &QAction::triggered, this, [this] { N3Click(); });
  connect(listhis, &QTreeWidget::itemClicked, this, [this] { listhisClick(); });
  connect(listcar, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { poplist->popup(listcar->viewport()->mapToGlobal(pos)); });
  connect(listhis, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { poptask->popup(listhis->viewport()->mapToGlobal(pos)); });
  // A right-click highlights the entry it was on; once its menu is done, the highlight
  // goes back to the entry whose rows are shown.
  connect(poptask, &QMenu::aboutToHide, this,
          [this] { QTimer::singleShot(0, this, [this] { SelectHis(SelAreaid); }); });

  // What the engine reports about the screen's site.
  if (m_engine) {
    const TSiteKind mine = m_kind.gettype;
    connect(m_engine, &TCollectionEngine::CityListRead, this, [this, mine](TSiteKind k) {
      if (k == mine) RefAddr();
    });
    connect(m_engine, &TCollectionEngine::CityStarted, this,
            [this, mine](TSiteKind k, int index, int, const QString& city) {
              if (k == mine) CityStarted(index, city);
            });
    connect(m_engine, &TCollectionEngine::CitiesSkipped, this, [this, mine](TSiteKind k, const QStringList& done) {
      if (k == mine) m_finishedBefore = done.join(QStringLiteral("、"));
    });
    connect(m_engine, &TCollectionEngine::WalkEnded, this, [this, mine](TSiteKind k, TTaskEnd how) {
      if (k != mine) return;
      Finish(how);
      // The listings not fetched again, in a word after the end.
      if (const int skipped = m_engine->Counts().skipped; skipped > 0)
        SetProgressText(m_progressText + QStringLiteral("，已采集过 %1 条").arg(skipped));
    });
    connect(m_engine, &TCollectionEngine::ProgressChanged, this, [this](const TWalkProgress& p) {
      if (!m_walkShown) return;  // another screen's walk
      if (Tag(btnstart) != 0)
        ShowProgress(p);
      else
        ShowSummary();  // a late record of the ended walk
    });
    connect(m_engine, &TCollectionEngine::CityListFailed, this, [this, mine](TSiteKind k, const QString& why) {
      if (k == mine) CityListFailed(why);
    });
    connect(m_engine, &TCollectionEngine::RecordStored, this, [this, mine](const TCollectedRecord& r) {
      if (r.Kind() == mine) AddCollectedRow(r);
    });
    connect(m_engine, &TCollectionEngine::EntryDropped, this, [this, mine](TSiteKind k, std::int32_t hid) {
      if (k == mine) DropHisRow(hid);
    });
  }
}

TRecordScreen::~TRecordScreen() = default;

bool TRecordScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Panel1 && event->type() == QEvent::Resize) {
    // Keep the designed distance to the right edge.
    const int designed = m_kind.frame.width();
    btnclear->move(Panel1->width() - (designed - m_kind.btnclear.x()), m_kind.btnclear.y());
    btnexport->move(Panel1->width() - (designed - m_kind.btnexport.x()), m_kind.btnexport.y());
  }
  return QFrame::eventFilter(watched, event);
}

int TRecordScreen::Tag(const QPushButton* button) { return button->property(kTag).toInt(); }

THisInfo* TRecordScreen::HisInfoOf(const QTreeWidgetItem* item) {
  const auto* row = dynamic_cast<const THisItem*>(item);
  return row ? row->Info.get() : nullptr;
}

int TRecordScreen::RecordRows() const { return model->TotalRows(); }

void TRecordScreen::Notice(const QString& text) {
  if (m_plugin)
    m_plugin->FShowdlgInfo(text, 1000, true);
  else
    ShowMessageBox(text, QStringLiteral("提示"), kBoxInformation);
}

void TRecordScreen::ReportError(const QString& text) { ShowMessageBox(text, QStringLiteral("提示"), kBoxError); }

void TRecordScreen::RefAddr() {
  if (Tag(btnstart) == 0) SetProgressText(QString());  // a failure said before is over
  const QSignalBlocker blockPro(cbopro);
  const QSignalBlocker blockCity(cbocity);
  cbopro->clear();
  cbocity->clear();
  cbopro->addItem(QStringLiteral("--选择省份--"));
  cbocity->addItem(QStringLiteral("--选择城市--"));
  if (m_catalogue) {
    for (int i = 0; i < m_catalogue->SLPro.Count(); ++i) {
      TProInfo* pro = m_catalogue->SLPro.Object(i);
      cbopro->addItem(pro->Porname, QVariant::fromValue(static_cast<void*>(&pro->SLCity)));
    }
  }
  cbopro->setCurrentIndex(0);
  cbocity->setCurrentIndex(0);
}

void TRecordScreen::cboproChange() {
  const QSignalBlocker blockCity(cbocity);
  cbocity->clear();
  const int index = cbopro->currentIndex();
  auto* cities = index > 0 ? ItemObject<TOwnedList<TCityInfo>>(cbopro, index) : nullptr;
  if (cities && m_cities) {
    for (int i = 0; i < cities->Count(); ++i) {
      TCityInfo* city = cities->Object(i);
      const TCityInfo* listed = m_cities->Find(city->City);
      if (!listed) continue;  // the site does not list this city
      city->Url = listed->Url;
      cbocity->addItem(cities->Key(i), QVariant::fromValue(static_cast<void*>(city)));
    }
  }
  if (cbocity->count() > 0)
    cbocity->insertItem(0, QStringLiteral("--全部城市--"));
  else if (index <= 0 || !cities)
    cbocity->addItem(QStringLiteral("--选择城市--"));
  else if (m_cities && m_cities->Count() == 0)
    cbocity->addItem(QStringLiteral("--未获取城市列表--"));  // the site's list could not be read
  else
    cbocity->addItem(QStringLiteral("该省份在网站上没有城市"));
  cbocity->setCurrentIndex(0);
}

void TRecordScreen::btnstartClick() {
  if (Tag(btnstart) != 0) {
    // The question holds the collection: nothing more is collected while the user decides
    // whether to stop it. A walk the user paused stays paused whatever the answer.
    const bool holdHere = m_engine && Tag(btnstop) == 0;
    if (holdHere) m_engine->TaskPause();
    if (ShowMessageBox(QString::fromUtf8(kStopQuestion), QStringLiteral("提示"), kBoxQuestion) == IDCANCEL) {
      if (holdHere && Tag(btnstart) != 0) m_engine->TaskStart();
      return;
    }
    if (Tag(btnstart) == 0) return;  // the task ended while the question was open
    btnstart->setText(QStringLiteral("正在停止"));
    btnstart->setEnabled(false);
    if (m_engine) m_engine->StopWalk();
    return;
  }

  // Before the first city list (empty choosers) there is nothing to collect.
  if (cbopro->count() == 0 || cbocity->count() == 0) {
    Notice(QStringLiteral("必须选择一个市/区"));
    return;
  }
  CurGetIndex = 0;
  QString areaName;
  const int chosen = cbocity->currentIndex();
  if (chosen > 0) {
    CurGetIndex = chosen;
    areaName = cbopro->currentText() + QStringLiteral("-") + cbocity->currentText();
  } else {
    CurGetIndex = 1;
    if (cbocity->count() <= 1) {
      Notice(QStringLiteral("必须选择一个市/区"));
      return;
    }
    areaName = cbopro->currentText() + QStringLiteral("-全部");
  }

  int id = 0;
  std::vector<int> entriesBefore;
  for (int i = 0; i < listhis->topLevelItemCount(); ++i)
    if (const THisInfo* info = HisInfoOf(listhis->topLevelItem(i))) entriesBefore.push_back(info->ID);
  try {
    id = m_his->AddHis(areaName, SiteKindNumber(m_kind.gettype));
  } catch (const TDataError& e) {
    ReportError(e.Text());
    return;
  }
  if (id == 0) {
    ReportError(m_his->LastError());
    return;
  }
  m_CurAreaid = id;
  // An entry that arrived as a new row was made for this walk.
  const TWalkEntry entry =
      HasHisRow(id) && std::find(entriesBefore.begin(), entriesBefore.end(), id) == entriesBefore.end()
          ? TWalkEntry::MadeForTheWalk
          : TWalkEntry::Kept;
  // The cities of the search: the chosen one, or every listed one from the first on.
  std::vector<TCityInfo> cities;
  for (int i = CurGetIndex; i < (chosen > 0 ? chosen + 1 : cbocity->count()); ++i)
    if (const TCityInfo* city = ItemObject<TCityInfo>(cbocity, i)) cities.push_back(*city);
  if (m_CurAreaid != SelAreaid) {
    SelAreaid = m_CurAreaid;
    SelectHis(m_CurAreaid);
    try {
      ReloadList(SelAreaid);
    } catch (const TDataError& e) {
      ReportError(e.Text());
      return;
    }
  } else {
    // The entry's rows stay: new rows are numbered after them.
    model->Flush();
    iMaxID = model->rowCount();
  }
  // An all-cities walk of this province that was stopped goes on where it stopped, if
  // the user wants.
  TWalkStart start = TWalkStart::FirstCity;
  if (m_engine && chosen == 0) {
    const QString stoppedIn = m_engine->InterruptedCity(m_kind.gettype, m_CurAreaid, cities);
    if (!stoppedIn.isEmpty() &&
        ShowMessageBox(QStringLiteral("上次的采集在 [") + stoppedIn + QStringLiteral("] 中断，是否从该城市继续？"),
                       QStringLiteral("提示"), kBoxQuestion) != IDCANCEL)
      start = TWalkStart::Resume;
  }
  m_finishedBefore.clear();
  const int count = static_cast<int>(cities.size());
  // Refused when another task runs (the engine has said so).
  if (m_engine && m_engine->StartWalk(m_kind.gettype, m_CurAreaid, std::move(cities), start, entry)) {
    m_walkShown = true;
    pbcities->setVisible(count > 1);
    ResetBtn(false);
    ShowProgress(m_engine->Progress());
  }
}

void TRecordScreen::ShowProgress(const TWalkProgress& p) {
  lblprogress->setText(WalkProgressText(p));
  const QString retry = p.fetchRetry > 0 ? FetchRetryText(p.fetchRetry) : QString();
  if (retry != m_retryText) {
    m_retryText = retry;
    ShowProgressText();
  }
  if (p.cityCount > 1) {
    pbcities->setRange(0, p.cityCount);
    pbcities->setValue(p.citiesFinished);
  }
}

void TRecordScreen::ShowSummary() {
  if (!m_engine) return;
  const TWalkSummary summary = m_engine->Summary();
  QString text = WalkSummaryText(summary);
  if (const QString held = DuplicateHoldersText(summary); !held.isEmpty()) text += QStringLiteral("；") + held;
  lblprogress->setText(text);
  lblprogress->setToolTip(text);
  if (pbcities->isVisibleTo(this)) pbcities->setValue(summary.citiesFinished);
}

void TRecordScreen::CityListFailed(const QString& why) {
  const QString text = CityListFailureText(why);
  SetProgressText(text);
  Notice(text);
}

void TRecordScreen::SetProgressText(const QString& text) {
  m_progressText = text;
  ShowProgressText();
}

void TRecordScreen::ShowProgressText() {
  const bool running = Tag(btnstart) == 1;
  const bool paused = running && Tag(btnstop) == 1;
  QString shown = running && !m_retryText.isEmpty() ? m_retryText : m_progressText;
  if (paused) shown += QString::fromUtf8(kPausedMark);
  lblpc->setText(shown);
  lblpc->setToolTip(shown);  // the label is narrow
}

bool TRecordScreen::HasHisRow(int hid) const {
  for (int i = 0; i < listhis->topLevelItemCount(); ++i) {
    const THisInfo* info = HisInfoOf(listhis->topLevelItem(i));
    if (info && info->ID == hid) return true;
  }
  return false;
}

void TRecordScreen::DropHisRow(int hid) {
  for (int i = 0; i < listhis->topLevelItemCount(); ++i) {
    const THisInfo* row = HisInfoOf(listhis->topLevelItem(i));
    if (row && row->ID == hid) {
      std::unique_ptr<QTreeWidgetItem> gone(listhis->takeTopLevelItem(i));
      break;
    }
  }
  if (hid == SelAreaid) {
    ClearList();
    SelAreaid = m_kind.SelAreaid;
  }
  if (hid == m_CurAreaid) m_CurAreaid = 0;
}

void TRecordScreen::ChooseArea(const QString& areaName) {
  if (Tag(btnstart) != 0) return;  // the choosers belong to the running walk
  const qsizetype dash = areaName.indexOf(QLatin1Char('-'));
  if (dash <= 0) return;
  const int pro = cbopro->findText(areaName.left(dash));
  if (pro <= 0) return;
  if (cbopro->currentIndex() != pro) cbopro->setCurrentIndex(pro);  // refills the cities
  const QString city = areaName.mid(dash + 1);
  const int at = city == QStringLiteral("全部") ? 0 : cbocity->findText(city);
  if (at >= 0) cbocity->setCurrentIndex(at);
}

void TRecordScreen::CityStarted(int index, const QString& city) {
  // The chooser's row of the city: the chosen one, or the index-th listed one.
  CurGetIndex = cbocity->currentIndex() > 0 ? cbocity->currentIndex() : index + 1;
  QString text = QStringLiteral("正在采集 [") + city + QStringLiteral("] 地区数据...");
  if (!m_finishedBefore.isEmpty()) {
    text += QStringLiteral("（已完成：") + m_finishedBefore + QStringLiteral("）");
    m_finishedBefore.clear();
  } else if (const int skipped = m_engine ? m_engine->Counts().skipped : 0; skipped > 0) {
    text += QStringLiteral("（已采集过 %1 条）").arg(skipped);
  }
  SetProgressText(text);
}

void TRecordScreen::Finish(TTaskEnd how) {
  // A stop question still open has nothing left to stop.
  RejectOpenMessageBoxes(QString::fromUtf8(kStopQuestion));
  ResetBtn(true);
  if (m_walkShown) ShowSummary();
  QString notice;
  if (how == TTaskEnd::LayoutChanged && m_engine) {
    // The site's pages changed: new rules mend it, not another try.
    notice = m_engine->LayoutChangedText(m_kind.gettype);
    SetProgressText(notice);
  } else {
    // Not a finished search: the site stopped answering.
    if (how == TTaskEnd::Unreachable) SetProgressText(QStringLiteral("采集已中断：无法连接网站"));
    if (!m_engine || !m_walkShown) return;
    notice = WalkEndNoticeText(m_engine->Summary());
  }
  if (notice.isEmpty()) return;
  // Said where the user is: in the window, or from the notification area while hidden.
  // The box leaves the window usable, so a walk's end never waits for the user.
  if (window()->isVisible())
    ShowMessageBoxNonBlocking(notice, QStringLiteral("提示"), kBoxWarning);
  else
    emit TroubleWhileHidden(notice);
}

void TRecordScreen::ResetBtn(bool b) {
  if (b) {
    btnstart->setEnabled(true);
    cbopro->setEnabled(true);
    cbocity->setEnabled(true);
    btnstart->setProperty(kTag, 0);
    btnstart->setText(QStringLiteral("开  始"));
    btnstop->hide();
    btnstop->setProperty(kTag, 0);
    btnstop->setText(QStringLiteral("暂  停"));
    m_retryText.clear();
    SetProgressText(QStringLiteral("采集已结束"));
  } else {
    cbopro->setEnabled(false);
    cbocity->setEnabled(false);
    btnstart->setProperty(kTag, 1);
    btnstart->setText(QStringLiteral("停  止"));
    btnstop->show();
  }
}

void TRecordScreen::btnstopClick() {
  if (Tag(btnstop) == 0) {
    btnstop->setProperty(kTag, 1);
    btnstop->setText(QStringLiteral("继  续"));
    if (m_engine) m_engine->TaskPause();
  } else {
    btnstop->setProperty(kTag, 0);
    btnstop->setText(QStringLiteral("暂  停"));
    if (m_engine) m_engine->TaskStart();
  }
  SetProgressText(m_progressText);
}

void TRecordScreen::AddHisRow(std::unique_ptr<THisInfo> info) {
  if (!info) return;
  auto* row = new THisItem(std::move(info));
  row->setText(0, HisCaption(*row->Info));
  listhis->addTopLevelItem(row);  // the list owns the row, the row its entry
}

void TRecordScreen::BeginListUpdate() { model->BeginBatch(); }

void TRecordScreen::EndListUpdate() {
  model->EndBatch();
  UpdateCount();
}

void TRecordScreen::ShowReloadProgress() {
  // The view takes on the rows kept back when they are as many as it shows already
  // (and at least a page): a view's work for an insertion grows with the rows it has,
  // so showing them at every turn of a reload of a million rows would cost it far more
  // than the reload; this way all the insertions together cost about one.
  if (model->PendingRows() >= std::max(kShownPage, model->rowCount())) model->Flush();
  UpdateCount(true);
}

void TRecordScreen::OpenUnmarkedReloadBatch() {
  if (!m_reloads.empty() && m_reloads.back() == m_listSerial && !model->InBatch()) model->BeginBatch();
}

void TRecordScreen::UpdateCount(bool force) {
  if (model->InBatch() && !force) return;  // shown when the batch closes
  lblcount->setText(QStringLiteral("已获取") + QString::number(model->TotalRows()) + QStringLiteral("条记录"));
}

void TRecordScreen::AddRow(int id, QStringList cells) {
  if (m_reloads.empty() || m_reloads.back() != m_listSerial) return;  // a reload overtaken by another (or a clear)
  ++iMaxID;
  model->Append(id, QString::number(iMaxID), cells);
  UpdateCount();
}

void TRecordScreen::AddCollectedRow(const TCollectedRecord& record) {
  SetHisCount(record.areaid, -1);
  if (record.areaid != SelAreaid) return;  // counted, not listed: another entry is shown
  QStringList cells = CollectedCells(record);
  ++iMaxID;
  cells.prepend(QString::number(iMaxID));
  // The list follows new rows unless the user has scrolled up to read.
  const QScrollBar* bar = listcar->verticalScrollBar();
  const bool following = bar->value() >= bar->maximum();
  model->Append(std::visit([](const auto& info) { return info.ID; }, record.value), std::move(cells));
  UpdateCount();
  if (following && !model->InBatch()) listcar->scrollToBottom();
}

void TRecordScreen::ClearList() {
  ++m_listSerial;
  iMaxID = 0;
  lblcount->clear();
  model->Clear();
}

void TRecordScreen::ReloadList(int hid) {
  ClearList();
  m_reloads.push_back(m_listSerial);
  struct TDone {
    TRecordScreen* self;
    ~TDone() {
      self->m_reloads.pop_back();
      // Whatever marks the load passed (or failed to pass), no batch outlives the last
      // reload; the rows of the newest one show as soon as it is done.
      if (self->m_reloads.empty())
        self->model->ResetBatch();
      else
        self->model->Flush();
      // The count follows the list, an empty one included.
      if (self->m_reloads.empty() || self->model->TotalRows() > 0) self->UpdateCount(true);
    }
  } done{this};
  LoadStoredList(hid);
}

void TRecordScreen::SetHisCount(int hid, int n) {
  for (int i = 0; i < listhis->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = listhis->topLevelItem(i);
    THisInfo* info = HisInfoOf(row);
    if (!info || info->ID != hid) continue;
    info->Count = n < 0 ? info->Count + 1 : n;
    row->setText(0, HisCaption(*info));
    return;
  }
}

void TRecordScreen::SelectHis(int hid) {
  for (int i = 0; i < listhis->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = listhis->topLevelItem(i);
    const THisInfo* info = HisInfoOf(row);
    row->setSelected(info && info->ID == hid);
  }
}

QString TRecordScreen::GetSelAreaName() const {
  for (int i = 0; i < listhis->topLevelItemCount(); ++i) {
    const THisInfo* info = HisInfoOf(listhis->topLevelItem(i));
    if (info && info->ID == SelAreaid) return info->CityName;
  }
  return {};
}

void TRecordScreen::listhisClick() {
  const QList<QTreeWidgetItem*> selected = listhis->selectedItems();
  if (selected.isEmpty()) return;
  const THisInfo* info = HisInfoOf(selected.first());
  if (!info || info->ID == SelAreaid) return;
  SelAreaid = info->ID;
  const QString area = info->CityName;
  try {
    ReloadList(SelAreaid);
  } catch (const TDataError& e) {
    ReportError(e.Text());
  }
  ChooseArea(area);
}

void TRecordScreen::N1Click() {
  model->Flush();
  if (model->rowCount() == 0) {
    Notice(QStringLiteral("还没有选中记录！"));
    return;
  }
  if (ShowMessageBox(QStringLiteral("确定要删除选中的记录吗？"), QStringLiteral("提示"), kBoxQuestion) == IDCANCEL)
    return;
  model->Flush();
  std::vector<int> rows;
  for (const QModelIndex& index : listcar->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  QString sid;
  for (const int row : rows) JoinWithSep(sid, QString::number(model->RecordID(row)), QStringLiteral(","));
  if (!DelStoredList(sid)) {
    ReportError(QStringLiteral("删除失败：") + m_his->LastError());
    return;
  }
  model->RemoveRows(std::move(rows));
  SetHisCount(SelAreaid, model->rowCount());
  UpdateCount(true);
}

void TRecordScreen::btnclearClick() {
  model->Flush();
  if (model->rowCount() == 0) {
    Notice(QStringLiteral("还没有记录！"));
    return;
  }
  if (ShowMessageBox(QStringLiteral("确定要清空所有列表记录吗？"), QStringLiteral("提示"), kBoxQuestion) == IDCANCEL)
    return;
  if (ShowMessageBox(QStringLiteral("清空后将无法再次导出数据，确定继续吗？"), QStringLiteral("提示"), kBoxQuestion) ==
      IDCANCEL)
    return;
  if (!ClearStoredList(SelAreaid)) {
    ReportError(QStringLiteral("删除失败：") + m_his->LastError());
    return;
  }
  ++m_listSerial;  // a reload still handing over rows must not bring the cleared ones back
  model->Clear();
  SetHisCount(SelAreaid, 0);
  UpdateCount(true);
}

void TRecordScreen::N3Click() {
  const QList<QTreeWidgetItem*> selected = listhis->selectedItems();
  const THisInfo* info = selected.isEmpty() ? nullptr : HisInfoOf(selected.first());
  if (!info) {
    Notice(QStringLiteral("还没有选中记录！"));
    return;
  }
  const int hid = info->ID;
  const auto collecting = [this, hid] { return Tag(btnstart) == 1 && hid == m_CurAreaid; };
  if (collecting() && ShowMessageBox(QStringLiteral("该记录正在采集中,删除将停止采集任务,确定要删除吗？"),
                                     QStringLiteral("提示"), kBoxQuestion) == IDCANCEL)
    return;
  if (ShowMessageBox(QStringLiteral("删除历史记录会同时删除已采集的数据,确定要删除选中的历史记录吗？"),
                     QStringLiteral("提示"), kBoxQuestion) == IDCANCEL)
    return;
  if (collecting()) {
    // Records of a deleted entry could never be shown: the walk ends with it.
    btnstart->setText(QStringLiteral("正在停止"));
    btnstart->setEnabled(false);
    if (m_engine) m_engine->StopWalk();
  }
  if (!m_his->DelHis(hid, SiteKindNumber(m_kind.gettype))) {
    ReportError(QStringLiteral("删除失败：") + m_his->LastError());
    return;
  }
  for (int i = 0; i < listhis->topLevelItemCount(); ++i) {
    const THisInfo* row = HisInfoOf(listhis->topLevelItem(i));
    if (row && row->ID == hid) {
      std::unique_ptr<QTreeWidgetItem> gone(listhis->takeTopLevelItem(i));
      break;
    }
  }
  if (hid == SelAreaid) ClearList();
}

void TRecordScreen::btnexportClick() {
  model->Flush();
  if (model->rowCount() == 0) {
    Notice(QStringLiteral("还没有记录！"));
    return;
  }
  btnexport->setEnabled(false);
  struct TEnable {
    QPushButton* button;
    ~TEnable() { button->setEnabled(true); }
  } enable{btnexport};

  Tfmformat format(this);
  if (format.exec() != QDialog::Accepted) return;
  QString name = GetSelAreaName();
  if (name.isEmpty()) name = cbopro->currentText() + QStringLiteral("-") + cbocity->currentText();
  model->Flush();
  ExportData(this, m_SaveDialog1, m_plugin, *model, name, format.rbexcel->isChecked());
}

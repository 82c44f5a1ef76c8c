/*
 * Builds one collection screen and wires it: area choosers and buttons on top, the search history
 * on the left, a find bar and record table on the right, progress and export in the status bar.
 * The constructor creates the widgets first, then connects them, so filling combos and setting up
 * headers sets off none of the handlers. Filter and sort handlers hand their choice to the
 * TRecordModel, then call UpdateCount. The engine's signals come in last; handlers whose signal
 * names a site kind act only on this screen's own.
 */
#include "screens/RecordScreen.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>

#include "export/BackgroundExport.h"
#include "records/RecordFields.h"
#include "screens/RecordModel.h"
#include "screens/ScreenShared.h"
#include "support/DllImport.h"
#include "support/Global.h"
#include "support/MessageBoxUi.h"

using screen_detail::kTag;

// Lets a QVariant carry a TMarkFilter: each item of cbomark holds one, and the combo's handler
// reads it back with value<TMarkFilter>(). The macro has to stand at global scope, ahead of the
// first use.
Q_DECLARE_METATYPE(TMarkFilter)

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
  // m_cities is looked up through m_kind because kind has been moved from by then. Members are
  // initialised in the order the class declares them, so m_kind must stay declared ahead of
  // m_cities.
  resize(m_kind.frame);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The bar of choosers and buttons, placed as designed; the two right-hand buttons
  // follow the right edge (see eventFilter).
  Panel1 = new QFrame(this);
  Panel1->setFrameShape(QFrame::NoFrame);
  // Panel1 has no layout: its children sit at fixed coordinates, mostly from m_kind, so the height
  // is pinned and only the width follows the screen.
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
  // The tag is the running flag that the ProgressChanged handler reads through Tag(): with 0 it
  // shows the summary, with any other value the live progress.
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
  // setGeometry sets the size once; this pins it, so a later resize() or adjustSize() still leaves
  // the label at 274 by 16.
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
  // From here on resizes of the panel reach eventFilter, which moves btnclear and btnexport; both
  // must exist by now.
  Panel1->installEventFilter(this);
  layout->addWidget(Panel1);

  Splitter1 = new QSplitter(Qt::Horizontal, this);
  Splitter1->setChildrenCollapsible(false);
  Panel2 = new QFrame(Splitter1);
  Panel2->setFrameShape(QFrame::NoFrame);
  auto* panel2Layout = new QVBoxLayout(Panel2);
  panel2Layout->setContentsMargins(0, 0, 0, 0);
  listhis = new QTreeWidget(Panel2);
  // Beside each entry's name and count: when its first and last record were collected.
  listhis->setColumnCount(2);
  listhis->setHeaderLabels({QStringLiteral("搜索历史"), QStringLiteral("采集时间")});
  // Otherwise the last section would be stretched to the pane's width and the measured width of
  // the time column would not hold. The pane opens at about 153 pixels and the first column takes
  // 140, so the times come into view by scrolling or by dragging the splitter.
  listhis->header()->setStretchLastSection(false);
  listhis->setColumnWidth(0, 140);
  // The longest span the column writes: one day's first and last time.
  listhis->setColumnWidth(1, listhis->fontMetrics().horizontalAdvance(QStringLiteral("12-17 09:30~11:05")) + 16);
  listhis->setRootIsDecorated(false);
  listhis->setItemsExpandable(false);
  // Several entries (Shift/Ctrl) export together.
  listhis->setSelectionMode(QAbstractItemView::ExtendedSelection);
  listhis->setSelectionBehavior(QAbstractItemView::SelectRows);
  listhis->setEditTriggers(QAbstractItemView::NoEditTriggers);
  listhis->setContextMenuPolicy(Qt::CustomContextMenu);
  panel2Layout->addWidget(listhis);

  // The list's side: the find bar above the record list.
  auto* listSide = new QWidget(Splitter1);
  auto* listLayout = new QVBoxLayout(listSide);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->setSpacing(2);
  auto* findBar = new QHBoxLayout();
  findBar->setContentsMargins(4, 2, 4, 0);
  edfind = new QLineEdit(listSide);
  edfind->setPlaceholderText(QStringLiteral("查找 联系人、电话、小区、地址、标题 (Ctrl+F)"));
  edfind->setClearButtonEnabled(true);
  chkall = new QCheckBox(QStringLiteral("全部记录"), listSide);
  chkall->setToolTip(QStringLiteral("在所有搜索历史的记录中查找"));
  cbomark = new QComboBox(listSide);
  // The filter itself travels as item data, so the handler does not depend on the order of the
  // items.
  for (const TMarkFilter f : kMarkFilters) cbomark->addItem(MarkFilterText(f), QVariant::fromValue(f));
  cboprovince = new QComboBox(listSide);
  // The empty string as data is what SetProvince takes for no narrowing.
  cboprovince->addItem(QStringLiteral("全部省份"), QString());
  cboprovince->setToolTip(QStringLiteral("只看一个省份的记录"));
  // A province narrows only the view of every entry, so the combo stays disabled until chkall is
  // ticked.
  cboprovince->setEnabled(false);
  cboprovince->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  chkowners = new QCheckBox(QStringLiteral("只看个人房东"), listSide);
  chkowners->setToolTip(QStringLiteral("不显示疑似中介：同一号码出现在多条房源中"));
  findBar->addWidget(edfind, 1);
  findBar->addWidget(chkall);
  findBar->addWidget(cboprovince);
  findBar->addWidget(cbomark);
  findBar->addWidget(chkowners);
  listLayout->addLayout(findBar);

  listcar = new QTableView(listSide);
  // Without a history manager the model gets null for both store and index. It has to exist before
  // RestoreColumns() and the connections below.
  model = new TRecordModel(m_kind.gettype, m_his ? m_his->objdata : nullptr, m_his ? &m_his->Index() : nullptr, this);
  listcar->setModel(model);
  listcar->setSelectionBehavior(QAbstractItemView::SelectRows);
  listcar->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The lead columns take an edit: the state from a combo, the next contact from a date.
  listcar->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  UseLeadEditors();
  listcar->setShowGrid(false);
  listcar->setWordWrap(false);
  listcar->setContextMenuPolicy(Qt::CustomContextMenu);
  // Rows of one fixed height: the view never measures rows, whatever their number.
  listcar->verticalHeader()->hide();
  listcar->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  listcar->verticalHeader()->setDefaultSectionSize(listcar->fontMetrics().height() + 6);
  listcar->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  listcar->horizontalHeader()->setHighlightSections(false);
  listcar->horizontalHeader()->setStretchLastSection(true);
  // A click on a header sorts by it; its context menu chooses the columns.
  listcar->horizontalHeader()->setSortIndicatorShown(true);
  // Section -1 means no column is marked, matching the model's initial order by ID.
  // sortIndicatorChanged is not connected yet, so this call sorts nothing.
  listcar->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  listcar->horizontalHeader()->setSectionsClickable(true);
  listcar->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
  listcar->installEventFilter(this);
  listLayout->addWidget(listcar, 1);
  // Runs before sectionResized is connected, so widths changed in here are not recorded and saved
  // again by that handler.
  RestoreColumns();

  // Both panes were created with the splitter as parent; adding them again in this order settles
  // the indexes that the stretch factors and sizes below rely on: 0 for the history, 1 for the
  // list.
  Splitter1->addWidget(Panel2);
  Splitter1->addWidget(listSide);
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  // The list gets what the history leaves: a frame 800 wide gives 153 and 647. Later widening goes
  // to the list, the only pane with a stretch factor.
  Splitter1->setSizes({153, m_kind.frame.width() - 153});
  layout->addWidget(Splitter1, 1);

  statusbar = new QStatusBar(this);
  statusbar->setSizeGripEnabled(false);
  lblprogress = new QLabel(statusbar);
  statusbar->addWidget(lblprogress, 1);
  pbcities = new QProgressBar(statusbar);
  pbcities->setFixedWidth(180);
  // %v is the bar's value and %m its maximum: value 3 of 12 reads "城市 3/12".
  pbcities->setFormat(QStringLiteral("城市 %v/%m"));
  // One dark text colour on a light bar: readable over the done part and the rest alike.
  pbcities->setStyleSheet(QStringLiteral(
      "QProgressBar { border: 1px solid #a0a0a0; border-radius: 2px; background: #ffffff; color: #000000; "
      "text-align: center; } QProgressBar::chunk { background: #a8d0f5; }"));
  pbcities->hide();
  statusbar->addPermanentWidget(pbcities);
  pbexport = new QProgressBar(statusbar);
  pbexport->setFixedWidth(220);
  pbexport->setStyleSheet(pbcities->styleSheet());
  pbexport->hide();
  statusbar->addPermanentWidget(pbexport);
  btnexportcancel = new QPushButton(QStringLiteral("取消导出"), statusbar);
  btnexportcancel->hide();
  statusbar->addPermanentWidget(btnexportcancel);
  layout->addWidget(statusbar);

  poplist = new QMenu(this);
  NCopyTel = poplist->addAction(QStringLiteral("复制电话"));
  NCopyRow = poplist->addAction(QStringLiteral("复制整行"));
  NOpenListing = poplist->addAction(QStringLiteral("打开房源页面"));
  poplist->addSeparator();
  N1 = poplist->addAction(QStringLiteral("删除选中"));
  N2 = poplist->addAction(QStringLiteral("清空列表"));
  poptask = new QMenu(this);
  N3 = poptask->addAction(QStringLiteral("删除记录"));

  // currentIndexChanged also fires when code changes the index, for instance while the combo is
  // being filled, so cboproChange() does not imply a choice by the user.
  connect(cbopro, &QComboBox::currentIndexChanged, this, [this] { cboproChange(); });
  connect(btnstart, &QPushButton::clicked, this, [this] { btnstartClick(); });
  connect(btnstop, &QPushButton::clicked, this, [this] { btnstopClick(); });
  connect(btnclear, &QPushButton::clicked, this, [this] { btnclearClick(); });
  connect(btnexport, &QPushButton::clicked, this, [this] { btnexportClick(); });
  connect(btnexportcancel, &QPushButton::clicked, this, [this] {
    if (!m_export) return;
    // Disabled at once so the same export cannot be cancelled twice; this handler does not enable
    // the button again.
    btnexportcancel->setEnabled(false);
    m_export->Cancel();
  });
  // A sort worked out in the background is said beside the count.
  connect(model, &TRecordModel::SortingChanged, this, [this] { UpdateCount(true); });
  // A copy being put together is of rows the list no longer shows once it is reset.
  connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
    // The signal comes ahead of the reset, so the copy is stopped before its rows go.
    if (m_copy) StopCopy(QStringLiteral("列表已改变，复制已取消"));
  });
  connect(N1, &QAction::triggered, this, [this] { N1Click(); });
  connect(N2, &QAction::triggered, this, [this] { btnclearClick(); });
  connect(N3, &QAction::triggered, this, [this] { N3Click(); });
  connect(NCopyTel, &QAction::triggered, this, [this] { CopySelectedPhones(); });
  connect(NCopyRow, &QAction::triggered, this, [this] { CopySelectedRows(); });
  // As the user types, the list shows what the text finds.
  connect(edfind, &QLineEdit::textChanged, this, [this](const QString& text) {
    // Runs on every keystroke. Trimming turns a text of blanks into the empty one, which finds
    // everything. In a large entry the lookup goes on in the background, and SortingChanged
    // refreshes the count again when it is done.
    model->SetFindText(text.trimmed());
    UpdateCount(true);
  });
  connect(chkall, &QCheckBox::toggled, this, [this](bool all) {
    // The provinces are read anew before the combo can be used. Unticking only disables it here.
    // The widths are applied after SetAllEntries, because that call can add or remove the column
    // "地区".
    if (all) RefreshProvinces();
    cboprovince->setEnabled(all);
    model->SetAllEntries(all);
    ApplyColumnWidths();
    UpdateCount(true);
  });
  connect(cboprovince, &QComboBox::currentIndexChanged, this, [this] {
    // An invalid current index also gives an empty string, and so all provinces.
    model->SetProvince(cboprovince->currentData().toString());
    UpdateCount(true);
  });
  connect(cbomark, &QComboBox::currentIndexChanged, this, [this] {
    model->SetMarkFilter(cbomark->currentData().value<TMarkFilter>());
    UpdateCount(true);
  });
  connect(chkowners, &QCheckBox::toggled, this, [this](bool ownersOnly) {
    model->SetOwnersOnly(ownersOnly);
    UpdateCount(true);
  });
  connect(NOpenListing, &QAction::triggered, this, [this] {
    // Opens the row holding the cursor, not the whole selection: with five rows selected one page
    // opens, and with no current row nothing happens.
    if (listcar->currentIndex().isValid()) OpenListing(listcar->currentIndex().row());
  });
  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, this, [this] {
    // The old text is selected as well, so typing replaces it.
    edfind->setFocus(Qt::ShortcutFocusReason);
    edfind->selectAll();
  });
  connect(listcar->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
          [this](int column, Qt::SortOrder order) {
            // The view's own sorting is not switched on, so the header's signal is passed on by
            // hand. Above kSortAtOnce (20000) rows sort() returns with the old order still
            // showing; SortingChanged updates the count once more when the new one is there.
            model->sort(column, order);
            UpdateCount(true);
          });
  connect(listcar->horizontalHeader(), &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { ShowHeaderMenu(pos); });
  connect(listcar->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int size) {
    if (column == model->columnCount() - 1) return;  // the last one stretches
    // Widths are kept under the column's name, not its position, so they stay with a field when
    // others are shown or hidden: a field may be column 3 now and column 2 later. The running
    // number matches none of the cases and its width is not recorded. The signal also comes for
    // widths set from code.
    const int field = model->FieldOfColumn(column);
    if (field >= 0)
      m_widths[QString::fromUtf8(RecordFields(m_kind.gettype)[static_cast<std::size_t>(field)].column)] = size;
    if (const auto lead = model->LeadOfColumn(column)) m_widths[QLatin1String(LeadColumnKey(*lead))] = size;
    if (column == model->AreaColumn()) m_widths[QStringLiteral("area")] = size;
    SaveColumns();
  });
  connect(listhis, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    // Shift and Ctrl choose entries to export; a plain click opens one.
    if (QApplication::keyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) return;
    // listhisClick() takes no item, so the clicked one is made current first.
    listhis->setCurrentItem(item);
    listhisClick();
  });
  connect(listcar, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { ShowListMenu(pos); });
  // A scroll area reports the position in viewport coordinates, hence the mapping through
  // viewport(). popup() returns at once, which is why the highlight is restored on aboutToHide and
  // not after this call.
  connect(listhis, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { poptask->popup(listhis->viewport()->mapToGlobal(pos)); });
  // A right-click highlights the entry it was on; once its menu is done, the highlight
  // goes back to the entry whose rows are shown.
  connect(poptask, &QMenu::aboutToHide, this, [this] {
    // aboutToHide comes before the chosen action's triggered signal. The zero timer waits for the
    // event loop, so N3Click() still finds the right-clicked entry highlighted. A selection of two
    // or more entries is left alone, as it may be meant for an export.
    if (listhis->selectedItems().size() <= 1) QTimer::singleShot(0, this, [this] { SelectHis(SelAreaid); });
  });

  // What the engine reports about the screen's site.
  if (m_engine) {
    // The engine reports on every site, so each handler captures this kind by value and compares
    // it. With the screen as context object the connections end when it is destroyed.
    const TSiteKind mine = m_kind.gettype;
    connect(m_engine, &TCollectionEngine::CityListRead, this, [this, mine](TSiteKind k) {
      if (k == mine) RefAddr();
    });
    connect(m_engine, &TCollectionEngine::CityStarted, this,
            [this, mine](TSiteKind k, int index, int, const QString& city) {
              if (k == mine) CityStarted(index, city);
            });
    connect(m_engine, &TCollectionEngine::CitiesSkipped, this, [this, mine](TSiteKind k, const QStringList& done) {
      // Joins the names into one text: 广州 and 深圳 become "广州、深圳". Nothing is shown yet.
      if (k == mine) m_finishedBefore = done.join(QStringLiteral("、"));
    });
    connect(m_engine, &TCollectionEngine::WalkEnded, this, [this, mine](TSiteKind k, TTaskEnd how) {
      if (k != mine) return;
      // Finish() has to go first, because the skipped count is appended to m_progressText as it
      // stands afterwards. With 12 skipped the text gains "，已采集过 12 条"; with 0 it stays as it is.
      Finish(how);
      // The listings not fetched again, in a word after the end.
      if (const int skipped = m_engine->Counts().skipped; skipped > 0)
        SetProgressText(m_progressText + QStringLiteral("，已采集过 %1 条").arg(skipped));
    });
    connect(m_engine, &TCollectionEngine::ProgressChanged, this, [this](const TWalkProgress& p) {
      // This handler is given no site kind to compare, so m_walkShown decides whether the progress
      // belongs here.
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
    // Unlike RecordStored, this reports a seller already stored under another entry; heldId is the
    // ID of that stored record, which the list shows without a second copy.
    connect(m_engine, &TCollectionEngine::RecordHeldElsewhere, this,
            [this, mine](const TCollectedRecord& r, std::int32_t heldId) {
              if (r.Kind() == mine) AddHeldElsewhereRow(r, heldId);
            });
    connect(m_engine, &TCollectionEngine::EntryDropped, this, [this, mine](TSiteKind k, std::int32_t hid) {
      if (k == mine) DropHisRow(hid);
    });
  }
}

// The export's thread is stopped and joined here (its partial file removed), before the
// widgets go.
TRecordScreen::~TRecordScreen() = default;

// Watches two widgets installed in the constructor: Panel1 for its width and listcar for the copy
// key. Returning true ends the event here; a resize falls through to the base class, so the panel
// still handles it.
bool TRecordScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Panel1 && event->type() == QEvent::Resize) {
    // Keep the designed distance to the right edge.
    const int designed = m_kind.frame.width();
    // The designed width less the designed x is the distance kept from the right edge. For a frame
    // 800 wide and a button at 600 that is 200, so on a panel 1000 wide the button goes to 800.
    btnclear->move(Panel1->width() - (designed - m_kind.btnclear.x()), m_kind.btnclear.y());
    btnexport->move(Panel1->width() - (designed - m_kind.btnexport.x()), m_kind.btnexport.y());
  }
  // Ctrl+C over the list copies the selected rows whole, as tab-separated lines.
  if (watched == listcar && event->type() == QEvent::ShortcutOverride &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
    // Qt asks with ShortcutOverride before it tries shortcuts. Accepting claims the key for the
    // list, so it arrives as the KeyPress handled below instead of triggering a shortcut
    // elsewhere.
    event->accept();
    return true;
  }
  if (watched == listcar && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
    // Swallowing the key afterwards keeps the table's own handling out, which would put just the
    // current cell on the clipboard.
    CopySelectedRows();
    return true;
  }
  return QFrame::eventFilter(watched, event);
}

// A button without the property gives an invalid QVariant, which reads as 0.
int TRecordScreen::Tag(const QPushButton* button) { return button->property(kTag).toInt(); }

// Counts the rows as filtered, including records held elsewhere; the model's UnfilteredRows()
// gives the number without find text and mark filter.
int TRecordScreen::RecordRows() const { return model->TotalRows(); }

// Goes through the plugin's callback when there is a plugin and falls back to a message box
// otherwise.
void TRecordScreen::Notice(const QString& text) {
  if (m_plugin)
    m_plugin->FShowdlgInfo(text, 1000, true);
  else
    ShowMessageBox(text, QStringLiteral("提示"), kBoxInformation);
}

// Unlike Notice(), this uses the message box even when a plugin is present.
void TRecordScreen::ReportError(const QString& text) { ShowMessageBox(text, QStringLiteral("提示"), kBoxError); }

/*
 * Learns replacement site rules and puts them into use, from two sources: stored listings, whose
 * pages a job reads through the engine's gate, and pages on which the user points at values. The
 * sources end in separate outcomes, m_stored and m_taught, and the current tab decides which one
 * the use button takes. Both learnings start from m_current, the rules in use when the window
 * opened. Saving writes the rules file, loads it again, gives the result to the engine, closes the
 * window and then tells the caller. The teaching widgets stay null until teaching is offered, so
 * code shared by both parts checks for them.
 */
#include "app/frmrulesrepair.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <utility>

#include "app/ProgramRules.h"
#include "app/RulesRepair.h"
#include "net/RegExp.h"
#include "engine/CollectionEngine.h"
#include "records/RecordFields.h"
#include "store/CollectionMemory.h"
#include "support/Global.h"

namespace {

// A page shown to be pointed at, never acted upon: nothing it names is loaded (pictures,
// style sheets), and its links lead nowhere. Scripts are never run by a text browser.
class TInertPageBrowser : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Background of a preview cell whose read value differs from the known one.
const QColor kDiffers(255, 205, 205);

// Status line for how a learning ended, used by both parts. StartLearning also borrows the
// NothingStored text when it has no engine or no store to learn from.
QString EndText(TLearnEnd end) {
  switch (end) {
    case TLearnEnd::Complete:
      return QStringLiteral("学习完成：页面上的每一项都已学得");
    case TLearnEnd::FieldsMissing:
      return QStringLiteral("学习完成：有的项目未能学得");
    case TLearnEnd::RequiredMissing:
      return QStringLiteral("学习完成：必需的项目未能学得，新规则采集不到记录");
    case TLearnEnd::WalkNotLearnt:
      return QStringLiteral("学习完成：列表页已不再通向房源，新的列表页规则未能学得");
    case TLearnEnd::NothingStored:
      return QStringLiteral("没有已保存的记录可供学习");
    case TLearnEnd::NothingFetched:
      return QStringLiteral("已保存记录的页面都无法读取");
    case TLearnEnd::Stopped:
      return QStringLiteral("学习已停止");
  }
  return {};
}

// Column heads: stem1, stem2, ...
void SampleNames(const QString& stem, int n, QStringList& out) {
  // Numbers start at 1 and names are appended, so two calls on one list make one row of heads: 2
  // taught and 3 stored pages give 指点1, 指点2, 记录1, 记录2, 记录3. FillPreview recognises taught pages by
  // the 指点 stem, so the stem must not change on one side alone.
  for (int i = 1; i <= n; ++i) out << stem + QString::number(i);
}

}  // namespace

// The context is moved into m_context, so the body must read m_context and not the parameter.
// Learning from stored listings starts at once, also when the window opens as the wizard.
TfmRulesRepair::TfmRulesRepair(QWidget* parent, TRulesRepairContext context, bool teaching)
    : QDialog(parent), m_context(std::move(context)) {
  setObjectName(QStringLiteral("TfmRulesRepair"));
  setWindowTitle(teaching ? QStringLiteral("规则向导") : QStringLiteral("规则修复"));
  setModal(false);
  resize(920, 620);
  // Taken once, so that both learnings carry the same date however long the window stays open.
  m_learntOn = QDate::currentDate().toString(Qt::ISODate);
  // Dereferenced below without a check, so there must be rules here: the engine's, or the built-in
  // ones without an engine. The pointer is not renewed later; a second learning starts from the
  // same rules as the first.
  m_current = m_context.engine ? m_context.engine->Rules(m_context.kind) : BuiltInRules(m_context.kind);

  auto* layout = new QVBoxLayout(this);
  lblRules = new QLabel(QStringLiteral("当前规则：") + RulesInUseText(*m_current), this);
  layout->addWidget(lblRules);
  tabs = new QTabWidget(this);
  layout->addWidget(tabs, 1);

  // What the newest stored listings' pages say.
  auto* storedTab = new QWidget;
  auto* storedLayout = new QVBoxLayout(storedTab);
  lblProgress = new QLabel(QStringLiteral("准备学习..."), storedTab);
  lblProgress->setWordWrap(true);
  storedLayout->addWidget(lblProgress);
  tblStored = new QTableWidget(storedTab);
  tblStored->setEditTriggers(QAbstractItemView::NoEditTriggers);
  storedLayout->addWidget(tblStored, 3);
  txtStoredLines = new QPlainTextEdit(storedTab);
  txtStoredLines->setReadOnly(true);
  storedLayout->addWidget(txtStoredLines, 1);
  // Where the listing pages went, when their old address no longer answers.
  auto* listRow = new QHBoxLayout;
  listRow->addWidget(new QLabel(QStringLiteral("列表页第 1 页："), storedTab));
  edListPage1 = new QLineEdit(storedTab);
  listRow->addWidget(edListPage1, 1);
  listRow->addWidget(new QLabel(QStringLiteral("第 2 页："), storedTab));
  edListPage2 = new QLineEdit(storedTab);
  listRow->addWidget(edListPage2, 1);
  btnRelearn = new QPushButton(QStringLiteral("按这两页重新学习"), storedTab);
  listRow->addWidget(btnRelearn);
  storedLayout->addLayout(listRow);
  // Both addresses are needed, and a running learning is left to end first, because StartLearning
  // replaces m_learnJob without stopping it.
  connect(btnRelearn, &QPushButton::clicked, this, [this] {
    const QString one = edListPage1->text().trimmed();
    const QString two = edListPage2->text().trimmed();
    if (one.isEmpty() || two.isEmpty() || Learning()) return;
    StartLearning({one, two});
  });
  tabs->addTab(storedTab, QStringLiteral("从已保存的记录学习"));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnUse = new QPushButton(QStringLiteral("使用新规则"), this);
  btnCancel = new QPushButton(QStringLiteral("取消"), this);
  buttons->addWidget(btnUse);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnUse, &QPushButton::clicked, this, [this] { UseNewRules(); });
  connect(btnCancel, &QPushButton::clicked, this, &QWidget::close);
  // Connected after the first tab is added and btnUse exists: adding the first tab changes the
  // current one, and UpdateButtons uses btnUse unchecked.
  connect(tabs, &QTabWidget::currentChanged, this, [this] { UpdateButtons(); });

  if (teaching) OfferTeaching();
  StartLearning();
  UpdateButtons();
}

// Covers a window destroyed without being closed. The jobs are children, deleted only after this
// body by the QObject base, so the pointers still hold here.
TfmRulesRepair::~TfmRulesRepair() { StopWork(); }

// May run several times for one job: from UseNewRules, then from the close it causes, then from
// the destructor.
void TfmRulesRepair::StopWork() {
  if (m_learnJob) m_learnJob->Stop();
  if (m_pageJob) m_pageJob->Stop();
}

void TfmRulesRepair::closeEvent(QCloseEvent* e) {
  StopWork();
  QDialog::closeEvent(e);
}

bool TfmRulesRepair::Learning() const { return m_learnJob && m_learnJob->Running(); }

// Gathers the input on the window's thread and hands it to a new job; the outcome comes back
// through LearningFinished. When it returns early, the reason stands in lblProgress and no new job
// is made.
void TfmRulesRepair::StartLearning(const QStringList& listPages) {
  if (!m_context.engine || !m_context.data) {
    lblProgress->setText(EndText(TLearnEnd::NothingStored));
    return;
  }
  TLearnInput input;
  input.rules = m_current;
  input.addresses = m_context.addresses;
  input.learntOn = m_learntOn;
  input.listPages = listPages;
  // Reading the store can throw; the learning is then given up with the message shown, and the
  // window stays usable for teaching.
  try {
    input.stored = NewestStoredListings(*m_context.data, m_context.kind, m_context.samples);
    TCollectionMemory memory(m_context.data);
    // Receives input with the stored listings already filled in, so it must follow the line above.
    input.seenUrls = RememberedNearNewest(memory, input);
  } catch (const std::exception& e) {
    lblProgress->setText(QStringLiteral("无法读取已保存的记录：") + QString::fromUtf8(e.what()));
    return;
  }
  if (m_learnJob) m_learnJob->deleteLater();  // an earlier learning, ended
  m_learnJob = new TRulesLearnJob(m_context.engine->Gate(), this);
  connect(m_learnJob, &TRulesLearnJob::Progress, this, [this](const QString& text) { lblProgress->setText(text); });
  connect(m_learnJob, &TRulesLearnJob::Finished, this, &TfmRulesRepair::LearningFinished);
  // Written before Start for two reasons: the job's own progress texts can then replace it, and
  // input.stored still has its size, since input is moved away on the next line.
  lblProgress->setText(QStringLiteral("正在读取 %1 条最新记录的页面...").arg(input.stored.size()));
  if (!m_learnJob->Start(std::move(input))) lblProgress->setText(QStringLiteral("学习未能开始"));
}

// Stores the outcome before anything else, because UpdateButtons decides from m_stored. Without
// learnt rules the grid is emptied, so that no preview of an earlier learning stays beside the new
// status text.
void TfmRulesRepair::LearningFinished(const TLearnOutcome& outcome) {
  m_stored = outcome;
  lblProgress->setText(EndText(outcome.end));
  txtStoredLines->setPlainText(OutcomeLines(outcome, m_context.kind).join(QLatin1Char('\n')));
  if (outcome.rules) {
    QStringList names;
    SampleNames(QStringLiteral("记录"), static_cast<int>(outcome.samples.size()), names);
    FillPreview(tblStored, PreviewRules(*outcome.rules, outcome.samples, names), QStringLiteral("已保存"));
  } else {
    tblStored->clear();
    tblStored->setRowCount(0);
    tblStored->setColumnCount(0);
  }
  UpdateButtons();
}

// One row per field, one column per page; cells is indexed field first, then page. clear() removes
// items and heads but keeps the table's size, hence the new row and column counts before the heads
// are set.
void TfmRulesRepair::FillPreview(QTableWidget* table, const TRulesPreview& preview, const QString& knownName) {
  table->clear();
  table->setRowCount(static_cast<int>(preview.fields.size()));
  table->setColumnCount(static_cast<int>(preview.pages.size()));
  table->setVerticalHeaderLabels(preview.captions);
  for (int p = 0; p < preview.pages.size(); ++p) {
    auto* head = new QTableWidgetItem(preview.pages[p]);
    head->setToolTip(preview.urls[p]);
    table->setHorizontalHeaderItem(p, head);
  }
  for (std::size_t f = 0; f < preview.cells.size(); ++f) {
    for (std::size_t p = 0; p < preview.cells[f].size(); ++p) {
      const TPreviewCell& cell = preview.cells[f][p];
      auto* item = new QTableWidgetItem(cell.read);
      // A page column may hold a taught page (its name says so) or a stored one.
      const QString name = preview.pages[static_cast<qsizetype>(p)].startsWith(QStringLiteral("指点"))
                               ? QStringLiteral("指出")
                               : knownName;
      // With columns 指点1 and 记录1 and knownName 已保存, a differing cell's tip begins 指出的值 in the
      // first and 已保存的值 in the second. A cell that neither differs nor has a known value gets no
      // tip.
      if (cell.Differs()) {
        item->setBackground(kDiffers);
        item->setToolTip(
            QStringLiteral("%1的值：%2").arg(name, cell.known.isEmpty() ? QStringLiteral("（空）") : cell.known));
      } else if (cell.hasKnown) {
        item->setToolTip(QStringLiteral("与%1的值相同").arg(name));
      }
      table->setItem(static_cast<int>(f), static_cast<int>(p), item);
    }
  }
  table->resizeColumnsToContents();
  // Caps the width after fitting: a column of 400 pixels becomes 220, one of 90 stays 90.
  for (int c = 0; c < table->columnCount(); ++c) table->setColumnWidth(c, std::min(table->columnWidth(c), 220));
}

// There is no falling back from one part to the other: on the teaching tab the result is m_taught
// even while it is empty and m_stored holds rules. The result refers to the member itself, so it
// changes with the next learning.
const std::optional<TLearnOutcome>& TfmRulesRepair::ShownOutcome() const {
  return m_teachTab && tabs->currentWidget() == m_teachTab ? m_taught : m_stored;
}

void TfmRulesRepair::UpdateButtons() {
  const std::optional<TLearnOutcome>& shown = ShownOutcome();
  // The same three conditions as at the start of UseNewRules; keep them in step.
  btnUse->setEnabled(shown && shown->rules && !shown->text.isEmpty());
  // The buttons below do not exist before teaching is offered.
  if (!m_teachTab) return;
  const bool fetching = m_pageJob && m_pageJob->Running();
  btnOpen->setEnabled(!fetching);
  btnLastUnread->setEnabled(!fetching && m_context.engine &&
                            !m_context.engine->LastUnreadPage(m_context.kind).isEmpty());
  btnSetField->setEnabled(!m_shown.page.isEmpty());
  btnRemovePage->setEnabled(lstTaughtPages->currentRow() >= 0);
  // LearnTaught refuses fewer than two pages as well.
  btnLearn->setEnabled(m_taughtPages.size() >= 2);
}

bool TfmRulesRepair::UseNewRules() {
  const std::optional<TLearnOutcome>& shown = ShownOutcome();
  // Checked again here, since the method is public and can be called without the button.
  if (!shown || !shown->rules || shown->text.isEmpty()) return false;
  const QByteArray text = shown->text;
  QString why;
  if (!SaveLearntRules(m_context.appDir, m_context.kind, text, &why)) {
    ShowMessageBox(QStringLiteral("新规则未能保存：") + why, QStringLiteral("提示"), kBoxError);
    return false;
  }
  // Read back as at start: the file, not what was learnt in memory, is what runs from now on.
  const TProgramRules loaded = LoadProgramRules(m_context.appDir, m_context.updateKey);
  const std::shared_ptr<const TSiteRules> rules = loaded.Of(m_context.kind);
  // Any origin but File means that the loader did not take up what was just saved. The engine then
  // keeps the rules it had, and the window stays open with the loader's reasons shown.
  if (!rules || rules->origin != TRulesOrigin::File) {
    ShowMessageBox(QStringLiteral("新规则已保存，但无法读取：") + loaded.refused.join(QLatin1Char('\n')),
                   QStringLiteral("提示"), kBoxError);
    return false;
  }
  StopWork();
  if (m_context.engine) m_context.engine->SetRules(m_context.kind, rules);
  // Does not block, so the window can close and the caller be told while the message is still up.
  ShowMessageBoxNonBlocking(
      rules->fromMaker ? QStringLiteral("已使用新规则：") + RulesInUseText(*rules) : ForeignRulesText(*rules),
      QStringLiteral("提示"), kBoxInformation);
  // The window goes before the walk goes on.
  const auto applied = m_context.rulesApplied;
  // The callback was copied out beforehand and rules is a local, so nothing after close() touches
  // the window's members.
  close();
  if (applied) applied(rules);
  return true;
}

// ---- teaching

void TfmRulesRepair::OfferTeaching() {
  // The part is built once; a later call only brings its tab to the front.
  if (m_teachTab) {
    tabs->setCurrentWidget(m_teachTab);
    return;
  }
  setWindowTitle(QStringLiteral("规则向导"));
  m_teachTab = new QWidget;
  auto* layout = new QVBoxLayout(m_teachTab);
  lblTeach =
      new QLabel(QStringLiteral("打开一个详情页面，选中页面上的内容（如电话、标题），选择它是哪一项，点“设为此项”。"
                                "指点两个或更多页面后点“学习”。"),
                 m_teachTab);
  lblTeach->setWordWrap(true);
  layout->addWidget(lblTeach);

  auto* addressRow = new QHBoxLayout;
  addressRow->addWidget(new QLabel(QStringLiteral("页面地址："), m_teachTab));
  edAddress = new QLineEdit(m_teachTab);
  edAddress->setPlaceholderText(QStringLiteral("http://..."));
  addressRow->addWidget(edAddress, 1);
  btnOpen = new QPushButton(QStringLiteral("打开"), m_teachTab);
  addressRow->addWidget(btnOpen);
  btnLastUnread = new QPushButton(QStringLiteral("最近无法读取的页面"), m_teachTab);
  addressRow->addWidget(btnLastUnread);
  layout->addLayout(addressRow);

  auto* split = new QSplitter(Qt::Horizontal, m_teachTab);
  page = new TInertPageBrowser(split);
  // A followed link would replace the displayed document while m_shown still held the former page,
  // and values would then be taught to the wrong address.
  page->setOpenLinks(false);
  page->setOpenExternalLinks(false);
  page->setReadOnly(true);
  auto* side = new QWidget(split);
  auto* sideLayout = new QVBoxLayout(side);
  sideLayout->setContentsMargins(0, 0, 0, 0);
  auto* fieldRow = new QHBoxLayout;
  cboField = new QComboBox(side);
  // The user sees the caption; the column name travels as item data and becomes the key in a
  // page's known values.
  for (const TRecordField& f : RecordFields(m_context.kind))
    cboField->addItem(QString::fromUtf8(f.caption), QString::fromLatin1(f.column));
  fieldRow->addWidget(cboField, 1);
  btnSetField = new QPushButton(QStringLiteral("设为此项"), side);
  fieldRow->addWidget(btnSetField);
  sideLayout->addLayout(fieldRow);
  tblTaughtValues = new QTableWidget(0, 2, side);
  tblTaughtValues->setHorizontalHeaderLabels({QStringLiteral("项目"), QStringLiteral("指出的值")});
  tblTaughtValues->horizontalHeader()->setStretchLastSection(true);
  tblTaughtValues->verticalHeader()->hide();
  // A value taken a little too wide is put right here; emptied, it is taken back.
  tblTaughtValues->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  sideLayout->addWidget(tblTaughtValues, 2);
  sideLayout->addWidget(new QLabel(QStringLiteral("已指点的页面："), side));
  lstTaughtPages = new QListWidget(side);
  sideLayout->addWidget(lstTaughtPages, 1);
  auto* pageButtons = new QHBoxLayout;
  btnRemovePage = new QPushButton(QStringLiteral("移除此页"), side);
  btnLearn = new QPushButton(QStringLiteral("学习"), side);
  pageButtons->addWidget(btnRemovePage);
  pageButtons->addStretch(1);
  pageButtons->addWidget(btnLearn);
  sideLayout->addLayout(pageButtons);
  split->addWidget(page);
  split->addWidget(side);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  layout->addWidget(split, 3);

  tblTaught = new QTableWidget(m_teachTab);
  tblTaught->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(tblTaught, 2);
  txtTaughtLines = new QPlainTextEdit(m_teachTab);
  txtTaughtLines->setReadOnly(true);
  txtTaughtLines->setMaximumHeight(90);
  layout->addWidget(txtTaughtLines);
  // Added only when its widgets are complete: making it current fires currentChanged, and
  // UpdateButtons then uses the teaching buttons.
  tabs->addTab(m_teachTab, QStringLiteral("指点教学"));
  tabs->setCurrentWidget(m_teachTab);

  // Without an engine there is no page job and OpenPage does nothing, but a page handed to
  // ShowPage can still be taught.
  if (m_context.engine) {
    m_pageJob = new TDetailPageJob(m_context.engine->Gate(), this);
    connect(m_pageJob, &TDetailPageJob::Fetched, this, &TfmRulesRepair::PageFetched);
  }
  connect(btnOpen, &QPushButton::clicked, this, [this] { OpenPage(edAddress->text().trimmed()); });
  connect(edAddress, &QLineEdit::returnPressed, this, [this] { OpenPage(edAddress->text().trimmed()); });
  connect(btnLastUnread, &QPushButton::clicked, this, [this] {
    const QString url = m_context.engine ? m_context.engine->LastUnreadPage(m_context.kind) : QString();
    if (url.isEmpty()) return;
    edAddress->setText(url);
    OpenPage(url);
  });
  connect(btnSetField, &QPushButton::clicked, this, [this] { TeachSelection(); });
  connect(btnLearn, &QPushButton::clicked, this, [this] { LearnTaught(); });
  // The edited value's field comes from the item's user data. Both must be read before
  // ShowTaughtValues, which rebuilds the table and deletes this item.
  connect(tblTaughtValues, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (item->column() != 1) return;
    SetTaughtValue(item->data(Qt::UserRole).toString(), TaughtValue(item->text()));
    ShowTaughtValues();
    ShowTaughtPages();
  });
  connect(lstTaughtPages, &QListWidget::currentRowChanged, this, [this](int row) {
    // The row of the page already shown is passed over, as loading it again would lose the
    // selection and the reading position.
    if (row >= 0 && static_cast<std::size_t>(row) < m_taughtPages.size() && m_taughtPages[row].url != m_shown.url)
      ShowPage(m_taughtPages[row].url, m_taughtPages[row].page);
    UpdateButtons();
  });
  connect(btnRemovePage, &QPushButton::clicked, this, [this] {
    const int row = lstTaughtPages->currentRow();
    if (row < 0 || static_cast<std::size_t>(row) >= m_taughtPages.size()) return;
    // Without this the removed page would return with its old values as soon as one more value was
    // set on it. The page itself stays displayed and can be taught afresh.
    if (m_taughtPages[row].url == m_shown.url) m_shown.known.clear();
    m_taughtPages.erase(m_taughtPages.begin() + row);
    ShowTaughtValues();
    ShowTaughtPages();
  });
  UpdateButtons();
}

void TfmRulesRepair::OpenPage(const QString& url) {
  if (url.isEmpty() || !m_pageJob) return;
  if (!m_pageJob->Start(url)) return;
  lblTeach->setText(QStringLiteral("正在读取页面 %1 ...").arg(url));
  UpdateButtons();
}

void TfmRulesRepair::PageFetched(const QString& url, const QString& text, const QString& why) {
  // An empty text means the fetch failed. The page shown before then stays, together with its
  // values.
  if (text.isEmpty())
    lblTeach->setText(QStringLiteral("页面无法读取：") + why);
  else
    ShowPage(url, text);
  UpdateButtons();
}

void TfmRulesRepair::ShowPage(const QString& url, const QString& text) {
  // A page taught before comes back with its values.
  const auto taught =
      std::find_if(m_taughtPages.begin(), m_taughtPages.end(), [&url](const TLearnSample& s) { return s.url == url; });
  // url and text may refer into m_taughtPages (the page list passes them that way), so nothing in
  // this method may add or erase taught pages.
  m_shown = TLearnSample{url, text, taught != m_taughtPages.end() ? taught->known : QMap<QString, QString>()};
  // The taught copy takes the text now displayed, so that learning searches the same text the user
  // points at.
  if (taught != m_taughtPages.end()) taught->page = text;
  if (edAddress) edAddress->setText(url);
  if (page) page->setHtml(text);
  if (lblTeach) lblTeach->setText(QStringLiteral("选中页面上的内容，选择它是哪一项，点“设为此项”。"));
  ShowTaughtValues();
  UpdateButtons();
}

bool TfmRulesRepair::TeachSelection() {
  if (!page || m_shown.page.isEmpty()) return false;
  const QString value = TaughtValue(page->textCursor().selectedText());
  if (value.isEmpty()) {
    lblTeach->setText(QStringLiteral("请先在页面上选中要指出的内容"));
    return false;
  }
  const QString field = cboField->currentData().toString();
  // Kept as the program stores it (a number without its spaces, a floor "第5层 共18层"):
  // the learner finds it on the page as the rules in use would have read it.
  QString stored = value;
  try {
    TRegExp re;
    // The clean-up depends on the field and the page's address. If it leaves nothing, or an
    // expression fails, the selected text is kept as it is.
    const QString cleaned = ApplyTextSteps(re, FieldCleanup(*m_current, field, m_shown.url), value);
    if (!cleaned.isEmpty()) stored = cleaned;
  } catch (const TRegExpError&) {
  }
  SetTaughtValue(field, stored);
  lblTeach->setText(QStringLiteral("已设为“%1”：%2").arg(cboField->currentText(), stored));
  ShowTaughtValues();
  ShowTaughtPages();
  return true;
}

// m_shown is the working copy and its entry in m_taughtPages follows it, matched by address. The
// first value adds the page, a further one overwrites the entry, and taking back the last one
// drops it.
void TfmRulesRepair::SetTaughtValue(const QString& field, const QString& value) {
  if (field.isEmpty() || m_shown.page.isEmpty()) return;
  if (value.isEmpty())
    m_shown.known.remove(field);
  else
    m_shown.known[field] = value;
  const auto taught = std::find_if(m_taughtPages.begin(), m_taughtPages.end(),
                                   [this](const TLearnSample& s) { return s.url == m_shown.url; });
  if (taught == m_taughtPages.end()) {
    if (!m_shown.known.isEmpty()) m_taughtPages.push_back(m_shown);
  } else if (m_shown.known.isEmpty()) {
    m_taughtPages.erase(taught);  // a page without values teaches nothing
  } else {
    *taught = m_shown;
  }
}

void TfmRulesRepair::ShowTaughtValues() {
  if (!tblTaughtValues) return;
  // Filling the table would otherwise fire itemChanged, whose handler stores the value and calls
  // this method again.
  const QSignalBlocker quiet(tblTaughtValues);
  tblTaughtValues->setRowCount(0);
  // Follows the record's field order, as the field chooser does, and not the order of the map;
  // fields without a value get no row.
  for (const TRecordField& f : RecordFields(m_context.kind)) {
    const auto value = m_shown.known.find(QString::fromLatin1(f.column));
    if (value == m_shown.known.end()) continue;
    const int row = tblTaughtValues->rowCount();
    tblTaughtValues->insertRow(row);
    auto* caption = new QTableWidgetItem(QString::fromUtf8(f.caption));
    caption->setFlags(caption->flags() & ~Qt::ItemIsEditable);
    tblTaughtValues->setItem(row, 0, caption);
    auto* taught = new QTableWidgetItem(*value);
    taught->setData(Qt::UserRole, QString::fromLatin1(f.column));
    tblTaughtValues->setItem(row, 1, taught);
  }
}

void TfmRulesRepair::ShowTaughtPages() {
  if (!lstTaughtPages) return;
  // Clearing and refilling move the current row, which would load other pages through the row
  // handler. As that handler stays silent, UpdateButtons is called by hand at the end.
  const QSignalBlocker quiet(lstTaughtPages);
  lstTaughtPages->clear();
  int current = -1;
  // Numbers follow the position in the list, so removing the first page turns 指点2 into 指点1.
  // SampleNames counts the same way, which keeps list and preview heads matching.
  for (std::size_t i = 0; i < m_taughtPages.size(); ++i) {
    const TLearnSample& s = m_taughtPages[i];
    lstTaughtPages->addItem(QStringLiteral("指点%1  %2（%3 项）").arg(i + 1).arg(s.url).arg(s.known.size()));
    if (s.url == m_shown.url) current = static_cast<int>(i);
  }
  // Stays -1 when the shown page is not taught; no row is then current and the remove button is
  // disabled.
  lstTaughtPages->setCurrentRow(current);
  UpdateButtons();
}

void TfmRulesRepair::LearnTaught() {
  if (m_taughtPages.size() < 2) {
    lblTeach->setText(QStringLiteral("至少需要指点两个页面"));
    return;
  }
  // The learning runs right here on the window's thread, from page texts already in memory, so the
  // window does not respond until it returns.
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  m_taught = LearnFromTaughtPages(*m_current, m_taughtPages, m_learntOn);
  QGuiApplication::restoreOverrideCursor();
  lblTeach->setText(EndText(m_taught->end));
  txtTaughtLines->setPlainText(OutcomeLines(*m_taught, m_context.kind).join(QLatin1Char('\n')));
  if (m_taught->rules) {
    // The taught pages, then the stored listings' pages (when read): what the new rules
    // read where the user pointed, and elsewhere.
    std::vector<TLearnSample> samples = m_taughtPages;
    QStringList names;
    SampleNames(QStringLiteral("指点"), static_cast<int>(m_taughtPages.size()), names);
    // Samples and names must grow in the same order, since a head belongs to the sample at its
    // position. Two taught and five stored pages make seven columns. The stored samples serve even
    // if learning from them gave no rules.
    if (m_stored) {
      samples.insert(samples.end(), m_stored->samples.begin(), m_stored->samples.end());
      SampleNames(QStringLiteral("记录"), static_cast<int>(m_stored->samples.size()), names);
    }
    FillPreview(tblTaught, PreviewRules(*m_taught->rules, samples, names), QStringLiteral("已保存"));
  } else {
    tblTaught->clear();
    tblTaught->setRowCount(0);
    tblTaught->setColumnCount(0);
  }
  UpdateButtons();
}

/*
 * Lets the user edit a list of timed searches in memory and writes it to the settings file only on
 * request. The constructor builds the widgets, loads the stored schedule into m_entries and draws
 * it. Add and RemoveSelected change that vector and redraw the table through ShowEntries, so table
 * row i always stands for m_entries[i]. Save writes the vector out and then calls the m_saved
 * callback; closing the dialog writes nothing.
 */
#include "app/frmschedule.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <utility>

#include "app/Settings.h"
#include "area/PubStruct.h"

namespace {

// A time box that takes the time as the user types it ("0930", "930", "21:45"): the typing
// starts with the hour, whatever part of the box was last edited or is selected (a plain
// QTimeEdit types into the minutes after a focus by the keyboard, and into nothing when
// the whole text is selected).
class TTypedTimeEdit : public QTimeEdit {
 public:
  explicit TTypedTimeEdit(QTime time) : QTimeEdit(time) {}

 protected:
  // The base class handles the focus first, since it may pick a section of its own; selecting the
  // hour afterwards makes this choice the one that stands.
  void focusInEvent(QFocusEvent* e) override {
    QTimeEdit::focusInEvent(e);
    // A click leaves the part clicked on.
    if (e->reason() != Qt::MouseFocusReason) setSelectedSection(QDateTimeEdit::HourSection);
  }
  // A digit typed while the whole text is selected is sent to the hour before the base class sees
  // it. Comparing lengths is enough to detect that state: with "07:00" shown, five selected
  // characters equal the five in the box. Other keys, such as arrows, pass through unchanged.
  void keyPressEvent(QKeyEvent* e) override {
    const QString typed = e->text();
    if (typed.size() == 1 && typed[0].isDigit() && lineEdit()->selectedText().size() == lineEdit()->text().size())
      setSelectedSection(QDateTimeEdit::HourSection);
    QTimeEdit::keyPressEvent(e);
  }
};

}  // namespace

// The catalogue and listed pointers are kept but not owned, so both must outlive the dialog;
// either may be null. An empty clock is replaced by the system time, so m_clock can be called
// without a check.
TfmSchedule::TfmSchedule(QWidget* parent, QString configPath, const TProCity* catalogue, const TCityHash* listed,
                         std::function<void()> saved, TClock clock)
    : QDialog(parent),
      m_configPath(std::move(configPath)),
      m_catalogue(catalogue),
      m_listed(listed),
      m_saved(std::move(saved)),
      m_clock(clock ? std::move(clock) : TClock([] { return QDateTime::currentDateTime(); })) {
  setWindowTitle(QStringLiteral("定时采集"));
  setObjectName(QStringLiteral("TfmSchedule"));
  resize(560, 400);

  listSchedule = new QTableWidget(0, 3);
  listSchedule->setHorizontalHeaderLabels({QStringLiteral("地区"), QStringLiteral("时间"), QStringLiteral("下次采集")});
  listSchedule->horizontalHeader()->setStretchLastSection(true);
  listSchedule->setSelectionBehavior(QAbstractItemView::SelectRows);
  listSchedule->setSelectionMode(QAbstractItemView::SingleSelection);
  listSchedule->setEditTriggers(QAbstractItemView::NoEditTriggers);
  listSchedule->verticalHeader()->hide();

  cboPro = new QComboBox;
  cboCity = new QComboBox;
  // The prompt takes index 0, so province i of the catalogue sits at index i + 1. FillCities and
  // Add both depend on this shift.
  cboPro->addItem(QStringLiteral("--选择省份--"));
  if (m_catalogue)
    for (int i = 0; i < m_catalogue->SLPro.Count(); ++i) cboPro->addItem(m_catalogue->SLPro.Object(i)->Porname);
  // Connected after the provinces are in, so the index change made by the first addItem does not
  // reach FillCities; the direct call below sets the city box to match the prompt.
  connect(cboPro, &QComboBox::currentIndexChanged, this, [this] { FillCities(); });
  FillCities();
  rbDaily = new QRadioButton(QStringLiteral("每天"));
  edTime = new TTypedTimeEdit(QTime(7, 0));
  edTime->setDisplayFormat(QStringLiteral("HH:mm"));
  rbEvery = new QRadioButton(QStringLiteral("每隔"));
  spHours = new QSpinBox;
  spHours->setRange(1, TScheduledSearch::kMaxEveryHours);
  spHours->setValue(6);
  spHours->setSuffix(QStringLiteral(" 小时"));
  rbDaily->setChecked(true);
  btnAdd = new QPushButton(QStringLiteral("添加"));
  btnDelete = new QPushButton(QStringLiteral("删除"));
  btnSave = new QPushButton(QStringLiteral("保存"));
  btnClose = new QPushButton(QStringLiteral("关闭"));
  lblResult = new QLabel;
  lblResult->setWordWrap(true);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("省份：")), 0, 0);
  grid->addWidget(cboPro, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("城市：")), 0, 2);
  grid->addWidget(cboCity, 0, 3);
  grid->addWidget(rbDaily, 1, 0);
  grid->addWidget(edTime, 1, 1);
  grid->addWidget(rbEvery, 1, 2);
  grid->addWidget(spHours, 1, 3);
  grid->addWidget(btnAdd, 0, 4);
  grid->addWidget(btnDelete, 1, 4);
  auto* note = new QLabel(
      QStringLiteral("定时采集在程序运行时进行（窗口关闭到通知区域时也会进行），只采集新的房源，完成后在通知区域提示。"
                     "到时若有采集正在进行，会等它结束后再开始；程序未运行时错过的采集，下次启动时补采一次。"));
  note->setWordWrap(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(lblResult, 1);
  buttons->addWidget(btnSave);
  buttons->addWidget(btnClose);
  // Installed on the dialog, this layout makes the dialog the parent of the widgets placed in it,
  // which then are freed with it. Sharing one parent also makes the two radio buttons exclusive
  // without a button group.
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(listSchedule, 1);
  layout->addLayout(grid);
  layout->addWidget(note);
  layout->addLayout(buttons);

  connect(btnAdd, &QPushButton::clicked, this, [this] { Add(); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { RemoveSelected(); });
  connect(btnSave, &QPushButton::clicked, this, [this] { Save(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);

  m_entries = LoadQorvConfig(m_configPath).schedule;
  ShowEntries();
}

// Rebuilds the city box for the chosen province. With the prompt selected, or no selection (-1),
// the box stays empty, which Add also takes as a missing province.
void TfmSchedule::FillCities() {
  cboCity->clear();
  const int index = cboPro->currentIndex();
  if (index <= 0 || !m_catalogue) return;
  // Undoes the shift of the prompt: index 3 in the box is SLPro.Object(2).
  const TProInfo* pro = m_catalogue->SLPro.Object(index - 1);
  // Index 0 stands for the whole province; Add stores it as an empty city.
  cboCity->addItem(QStringLiteral("--全部城市--"));
  for (int i = 0; i < pro->SLCity.Count(); ++i) {
    const QString city = pro->SLCity.Object(i)->City;
    // The cities the site lists, once its list has been read.
    if (m_listed && m_listed->Count() > 0 && !m_listed->Find(city)) continue;
    cboCity->addItem(city);
  }
}

// Redraws every row from m_entries. Setting the row count first drops surplus rows after a
// removal, and setItem frees the item it replaces.
void TfmSchedule::ShowEntries() {
  listSchedule->setRowCount(static_cast<int>(m_entries.size()));
  for (int row = 0; row < static_cast<int>(m_entries.size()); ++row) {
    const TScheduledSearch& s = m_entries[static_cast<std::size_t>(row)];
    listSchedule->setItem(row, 0, new QTableWidgetItem(s.AreaName()));
    listSchedule->setItem(row, 1, new QTableWidgetItem(s.WhenText()));
    // When it runs next (a time already past: at once, or at the next start).
    const QDateTime next = s.NextDue();
    listSchedule->setItem(row, 2,
                          new QTableWidgetItem(next < m_clock() ? QStringLiteral("立即")
                                                                : next.toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
  }
}

// Changes only the list in memory. A refused search leaves m_entries and the table as they were.
bool TfmSchedule::Add() {
  if (cboPro->currentIndex() <= 0 || cboCity->count() == 0) {
    lblResult->setText(QStringLiteral("请先选择省份"));
    return false;
  }
  TScheduledSearch s;
  s.province = cboPro->currentText();
  s.city = cboCity->currentIndex() > 0 ? cboCity->currentText() : QString();
  s.repeat = rbDaily->isChecked() ? TRepeat::Daily : TRepeat::EveryHours;
  // Both the time and the hours are stored whichever repeat is chosen, so the unused one still
  // holds what its box showed.
  s.at = edTime->time();
  s.everyHours = spHours->value();
  // Its first run is its next time from now on.
  s.lastRun = m_clock();
  // The comparison runs before the push, so a repeated search is never appended.
  for (const TScheduledSearch& other : m_entries)
    if (other.SameSearch(s)) {
      lblResult->setText(QStringLiteral("该定时采集已在列表中"));
      return false;
    }
  m_entries.push_back(s);
  ShowEntries();
  lblResult->setText(QStringLiteral("已添加，保存后生效"));
  return true;
}

void TfmSchedule::RemoveSelected() {
  // The row is -1 when nothing is selected. The bounds check protects the erase, which needs a
  // valid position.
  const int row = listSchedule->currentRow();
  if (row < 0 || row >= static_cast<int>(m_entries.size())) return;
  m_entries.erase(m_entries.begin() + row);
  ShowEntries();
  lblResult->setText(QStringLiteral("已删除，保存后生效"));
}

bool TfmSchedule::Save() {
  QString why;
  // The file is read again here, so the changes are worked out against its present content rather
  // than the state at opening. On failure m_entries is kept, and the user can press save again.
  if (!WriteQorvSettings(m_configPath, ScheduleChanges(LoadQorvConfig(m_configPath), m_entries), &why)) {
    lblResult->setText(QStringLiteral("定时采集未能保存，原来的设置保持不变：") + why);
    return false;
  }
  lblResult->setText(QStringLiteral("已保存，立即生效"));
  // Called only after a successful write, so a listener that reads the file again finds the new
  // schedule.
  if (m_saved) m_saved();
  return true;
}

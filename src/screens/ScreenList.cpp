/*
 * Methods here act on the table of collected records, and the model holds what that table shows.
 * Clicks and walk events change the store or the model first, and then column widths, the count
 * label and the scroll position are brought into line. Column choices travel the other way: the
 * header menu changes the model, and SaveColumns writes the result where RestoreColumns reads it
 * back. Long copies run as timer slices that share m_copy, whose being set is what marks a copy as
 * under way. Whatever changes the model's columns must be followed by ApplyColumnWidths, because
 * widths are set by column position.
 */
#include "screens/RecordScreen.h"

// The record list's actions: what it shows and counts, live records, deletes, copying,
// and the columns the user chose.

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QDateEdit>
#include <QDesktopServices>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QScrollBar>
#include <QStyle>
#include <QSettings>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <variant>

#include "records/RecordFields.h"
#include "screens/RecordModel.h"
#include "screens/ScreenShared.h"
#include "store/DataManager.h"
#include "store/CollectionMemory.h"
#include "store/SQLiteTable.h"
#include "support/DllImport.h"
#include "support/Global.h"
#include "support/MessageBoxUi.h"

namespace {

const int kDefaultColumnWidth = 50;  // a list column's default width

// Houses and cars keep separate groups, so a field choice or width made for one kind does not
// touch the other.
QString SettingsGroup(TSiteKind kind) {
  return kind == TSiteKind::House ? QStringLiteral("houselist") : QStringLiteral("carlist");
}

// QSettings can be neither copied nor moved; returning it straight from its constructor builds it
// in the caller's variable.
QSettings UserSettings() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("morvanta"), QStringLiteral("qorv"));
}

// A cell as one spreadsheet cell: tabs and line breaks would split it.
QString ClipCell(QString text) {
  // Each character becomes one space, so a cell holding CR LF gets two spaces and keeps its
  // length.
  text.replace(QLatin1Char('\t'), QLatin1Char(' '));
  text.replace(QLatin1Char('\r'), QLatin1Char(' '));
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text;
}

// A count as the user reads large numbers: 1,000,000.
QString Grouped(qint64 n) { return QLocale(QLocale::English, QLocale::UnitedStates).toString(n); }

// The lead columns' editors: the state from a combo of the five states, the next contact
// from a date with a calendar, whose first day stands for "无" (none).
class TLeadDelegate : public QStyledItemDelegate {
 public:
  TLeadDelegate(TRecordModel* model, QObject* parent) : QStyledItemDelegate(parent), m_model(model) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto lead = m_model->LeadOfColumn(index.column());
    if (lead == TLeadColumn::State) {
      auto* box = new QComboBox(parent);
      // The item's position in the box is the value exchanged with the model: setEditorData reads
      // the edit role as an index and setModelData writes the index back. The order of kLeadStates
      // must therefore agree with the numbers the model uses for the states.
      for (const TLeadState state : kLeadStates) box->addItem(LeadStateText(state));
      return box;
    }
    if (lead == TLeadColumn::NextContact) {
      auto* edit = new QDateEdit(parent);
      edit->setCalendarPopup(true);
      edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
      // QDateEdit shows its special text only while the date equals the minimum, so the minimum
      // has to be NoDay for the word to appear.
      edit->setMinimumDate(NoDay());
      edit->setSpecialValueText(QStringLiteral("无"));
      return edit;
    }
    return QStyledItemDelegate::createEditor(parent, option, index);
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
      box->setCurrentIndex(index.data(Qt::EditRole).toInt());
      return;
    }
    if (auto* edit = qobject_cast<QDateEdit*>(editor)) {
      const QDate day = index.data(Qt::EditRole).toDate();
      // A record without a day opens on today, so the calendar starts at the current month and not
      // at the year 2000. Accepting the editor unchanged then sets today.
      edit->setDate(day.isValid() ? day : QDate::currentDate());
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
      model->setData(index, box->currentIndex(), Qt::EditRole);
      return;
    }
    if (auto* edit = qobject_cast<QDateEdit*>(editor)) {
      // NoDay stays inside the editor: it goes to the model as an invalid QDate, which is how an
      // unset day is stored. 2000-01-01 thus cannot be entered as a real contact day.
      model->setData(index, edit->date() == NoDay() ? QDate() : edit->date(), Qt::EditRole);
      return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
  }

 private:
  // The limit in createEditor and the test in setModelData must use the same day, so both take it
  // from here.
  static QDate NoDay() { return QDate(2000, 1, 1); }
  TRecordModel* m_model;
};

// Used by RestoreColumns when no choice of lead columns has been saved: all of kLeadColumns, in
// that order.
QStringList DefaultLeadKeys() {
  QStringList keys;
  for (const TLeadColumn c : kLeadColumns) keys << QLatin1String(LeadColumnKey(c));
  return keys;
}

}  // namespace

// A view does not take ownership of its delegate; the parent given here is what deletes it along
// with the list.
void TRecordScreen::UseLeadEditors() { listcar->setItemDelegate(new TLeadDelegate(model, listcar)); }

void TRecordScreen::ShowListMenu(const QPoint& pos) {
  const QModelIndex at = listcar->indexAt(pos);
  // A right click on an unselected row selects that row alone. On a row already selected the
  // selection is kept, so the menu's actions can still apply to several rows.
  if (at.isValid() && !listcar->selectionModel()->isRowSelected(at.row(), QModelIndex()))
    listcar->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // The listing address belongs to the current row, not to the whole selection. With no current
  // row, -1 goes to ListingUrlOf, which answers with an empty address, and the menu item is
  // disabled.
  const int row = listcar->currentIndex().isValid() ? listcar->currentIndex().row() : -1;
  const bool known = !ListingUrlOf(row).isEmpty();
  NOpenListing->setEnabled(known);
  NOpenListing->setToolTip(known ? QString() : QStringLiteral("没有这条记录的房源地址"));
  poplist->popup(listcar->viewport()->mapToGlobal(pos));
}

// An empty result covers every way of not knowing the address: no history manager, a row out of
// range, a record that is not found, or a failed read. Callers need only test for empty and see no
// exception from the store.
QString TRecordScreen::ListingUrlOf(int row) const {
  if (!m_his || row < 0 || row >= model->rowCount()) return {};
  const int id = model->RecordID(row);
  try {
    // The record's entry as well: tbl_seen names the listing by both.
    const auto records = model->Reader().Records({id});
    if (const auto it = records.find(id); it != records.end())
      return TCollectionMemory(m_his->objdata).ListingUrl(m_kind.gettype, it->second.hid, id);
  } catch (const TDataError&) {
  }
  return {};
}

// The address is looked up again here, so the method does not depend on the menu having disabled
// its item. False means the user has already been told why.
bool TRecordScreen::OpenListing(int row) {
  const QString url = ListingUrlOf(row);
  if (url.isEmpty()) {
    Notice(QStringLiteral("没有这条记录的房源地址"));
    return false;
  }
  if (!QDesktopServices::openUrl(QUrl(url))) {
    ReportError(QStringLiteral("无法打开房源页面：") + url);
    return false;
  }
  return true;
}

// The flag is unnamed because the text depends only on the search box and the model. Without a
// search it gives the plain total; with one, the matching rows against the unfiltered ones, such
// as 1,250 of 1,000,000. The tooltip leaves out the note about finding or sorting.
void TRecordScreen::UpdateCount(bool) {
  // While a text is sought: how many rows hold it among how many.
  const QString text =
      edfind->text().trimmed().isEmpty()
          ? QStringLiteral("已获取") + QString::number(model->TotalRows()) + QStringLiteral("条记录")
          : QStringLiteral("找到 %1 条 / 共 %2 条").arg(Grouped(model->TotalRows()), Grouped(model->UnfilteredRows()));
  // Work going on beside the window: the rows shown stay until it is done.
  lblcount->setText(text + (model->Finding()   ? QStringLiteral("（查找中…）")
                            : model->Sorting() ? QStringLiteral("（排序中…）")
                                               : QString()));
  lblcount->setToolTip(text);
}

void TRecordScreen::AddHeldElsewhereRow(const TCollectedRecord& record, int heldId) {
  const QScrollBar* bar = listcar->verticalScrollBar();
  // Read before the model changes: a new row can raise the bar's maximum, and a list that stood at
  // its end would then seem to have been scrolled up.
  const bool following = bar->value() >= bar->maximum();
  const int before = model->rowCount();
  model->HeldElsewhere(record.areaid, heldId);
  // The model decides whether a row appears. With the row count unchanged there is nothing to lay
  // out, count or scroll to.
  if (model->rowCount() == before) return;
  ApplyColumnWidths();
  UpdateCount();
  if (following) listcar->scrollToBottom();
}

void TRecordScreen::RefreshProvinces() {
  const QString chosen = cboprovince->currentData().toString();
  // Clearing and refilling would otherwise announce choices the user never made and filter the
  // list again for each. Since the box stays silent to the end, a filter that really changes has
  // to be passed to the model by hand below.
  const QSignalBlocker quiet(cboprovince);
  cboprovince->clear();
  cboprovince->addItem(QStringLiteral("全部省份"), QString());
  for (const QString& province : model->Provinces()) cboprovince->addItem(province, province);
  const int at = cboprovince->findData(chosen);
  cboprovince->setCurrentIndex(at >= 0 ? at : 0);
  // The chosen province has gone from the list, so the box falls back to its first row and the
  // model's filter is lifted to match. An empty choice already meant no filter and needs no call.
  if (at < 0 && !chosen.isEmpty()) model->SetProvince(QString());
}

void TRecordScreen::AddCollectedRow(const TCollectedRecord& record) {
  // Done before the row count is compared, so an entry that is not on screen still has its count
  // updated.
  SetHisCount(record.areaid, -1);
  // The list follows new rows unless the user has scrolled up to read.
  const QScrollBar* bar = listcar->verticalScrollBar();
  const bool following = bar->value() >= bar->maximum();
  const int before = model->rowCount();
  // The record is a variant; the generic lambda reads ID from whichever alternative it holds, so
  // each alternative must have that member.
  const int id = std::visit([](const auto& info) { return info.ID; }, record.value);
  model->Collected(record.areaid, id, record.value);
  if (model->rowCount() == before) return;  // counted, not listed: another entry is shown
  ++iMaxID;
  UpdateCount();
  if (following) listcar->scrollToBottom();
}

void TRecordScreen::ClearList() {
  iMaxID = 0;
  lblcount->clear();
  // 0 is the id BeginWalk takes as a failure to get an entry, so no real entry is shown by it.
  model->ShowEntry(0);
}

// The widths and the count are brought up to date even when the read failed, so the window agrees
// with whatever the model now holds. The error is reported here, and callers only need to stop on
// false.
bool TRecordScreen::ReloadList(int hid) {
  model->ShowEntry(hid);
  ApplyColumnWidths();  // the view may have gained or lost the column "地区"
  iMaxID = model->rowCount();
  UpdateCount(true);
  if (model->LastError().isEmpty()) return true;
  ReportError(model->LastError());
  return false;
}

// Deleting runs in two steps, because the selection may mix the entry's own records with rows held
// under another entry. The held ones are forgotten first; if that fails, no record has been
// deleted. The list and count are renewed only after both steps succeed.
void TRecordScreen::N1Click() {
  if (model->rowCount() == 0) {
    Notice(QStringLiteral("还没有选中记录！"));
    return;
  }
  if (ShowMessageBox(QStringLiteral("确定要删除选中的记录吗？"), QStringLiteral("提示"), kBoxQuestion) == IDCANCEL)
    return;
  std::vector<int> rows;
  for (const QModelIndex& index : listcar->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  if (rows.empty()) return;
  // A seller stored under another entry leaves this list only; the record stays there.
  QString sid;
  std::vector<int> heldElsewhere;
  // With rows of ids 5, 8 and 9 where 8 is held elsewhere, heldElsewhere gets 8 while 5 and 9 go
  // into the comma-separated sid.
  for (const int row : rows) {
    if (model->IsHeldElsewhere(row))
      heldElsewhere.push_back(model->RecordID(row));
    else
      JoinWithSep(sid, QString::number(model->RecordID(row)), QStringLiteral(","));
  }
  if (!heldElsewhere.empty() && !model->Reader().ForgetHeldElsewhere(SelAreaid, heldElsewhere)) {
    ReportError(QStringLiteral("删除失败：") + m_his->objdata->LastError());
    return;
  }
  // An empty sid means every chosen row was held elsewhere; that counts as success without calling
  // the delete.
  const bool deleted =
      sid.isEmpty() || (m_kind.gettype == TSiteKind::House ? m_his->DelHouseList(sid) : m_his->DelCarList(sid));
  if (!deleted) {
    ReportError(QStringLiteral("删除失败：") + m_his->LastError());
    return;
  }
  model->Reload();
  try {
    // The count is read back from the store rather than reduced by the number of rows. If that
    // read fails, the deletion still stands and the history simply keeps the count it showed.
    SetHisCount(SelAreaid, static_cast<int>(model->Reader().Count(SelAreaid)));
  } catch (const TDataError&) {
  }
  UpdateCount(true);
}

// Both questions must be accepted, as either cancel leaves everything in place. The clear is given
// only the entry's id, so a province or search text that narrows the list does not narrow what is
// removed.
void TRecordScreen::btnclearClick() {
  if (model->rowCount() == 0) {
    Notice(QStringLiteral("还没有记录！"));
    return;
  }
  if (ShowMessageBox(QStringLiteral("确定要清空所有列表记录吗？"), QStringLiteral("提示"), kBoxQuestion) == IDCANCEL)
    return;
  if (ShowMessageBox(QStringLiteral("清空后将无法再次导出数据，确定继续吗？"), QStringLiteral("提示"), kBoxQuestion) ==
      IDCANCEL)
    return;
  const bool cleared =
      m_kind.gettype == TSiteKind::House ? m_his->ClearHouseList(SelAreaid) : m_his->ClearCarList(SelAreaid);
  if (!cleared) {
    ReportError(QStringLiteral("删除失败：") + m_his->LastError());
    return;
  }
  model->Reload();
  SetHisCount(SelAreaid, 0);
  UpdateCount(true);
}

namespace {

// One row of the list as a line of tab-separated cells.
void AddRowText(const TRecordModel& model, int row, QString& text) {
  for (int c = 0; c < model.columnCount(); ++c) {
    if (c > 0) text += QLatin1Char('\t');
    text += ClipCell(model.Cell(row, c));
  }
  text += QLatin1Char('\n');
}

}  // namespace

std::vector<int> TRecordScreen::SelectedRowNumbers() const {
  // From the selection's ranges: Ctrl+A over a million rows is one range, and listing its
  // rows one index at a time would cost the window a noticeable pause.
  std::vector<int> rows;
  const QItemSelection selection = listcar->selectionModel()->selection();
  for (const QItemSelectionRange& range : selection)
    for (int r = range.top(); r <= range.bottom(); ++r) rows.push_back(r);
  // Ranges may come in any order and may share a row through different columns. Ranges over rows 4
  // to 6 and 2 to 4 give 4,5,6,2,3,4, which becomes 2,3,4,5,6.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

QString TRecordScreen::SelectedRowsText() const {
  QString text;
  for (const int row : SelectedRowNumbers()) AddRowText(*model, row, text);
  return text;
}

// Only rows selected across their whole width count; when there are none, the current row is used.
// The number is read from the shown telephone column, so with that column hidden the result is
// empty and CopySelectedPhones leaves the clipboard alone.
QString TRecordScreen::SelectedPhonesText() const {
  std::vector<int> rows;
  for (const QModelIndex& index : listcar->selectionModel()->selectedRows()) rows.push_back(index.row());
  if (rows.empty() && listcar->currentIndex().isValid()) rows.push_back(listcar->currentIndex().row());
  std::sort(rows.begin(), rows.end());
  const int tel = RecordFieldIndex(m_kind.gettype, u"Tel");
  int column = -1;
  for (int c = 0; c < model->columnCount(); ++c)
    if (model->FieldOfColumn(c) == tel) column = c;
  QString text;
  for (const int row : rows) {
    const QString phone = column >= 0 ? model->Cell(row, column) : QString();
    // The break goes in only once there is text, so rows without a number at the start add no
    // blank lines, while later ones do.
    if (!text.isEmpty()) text += QLatin1Char('\n');
    text += ClipCell(phone);
  }
  return text;
}

// Up to kCopyAtOnce rows are copied on the spot, and an empty selection leaves the clipboard as it
// was. Above that the work moves into m_copy, and CopySlice carries it on.
void TRecordScreen::CopySelectedRows() {
  if (m_copy) return;  // the copy under way goes on
  std::vector<int> rows = SelectedRowNumbers();
  if (static_cast<int>(rows.size()) <= kCopyAtOnce) {
    QString text;
    for (const int row : rows) AddRowText(*model, row, text);
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
    return;
  }
  // Many rows: put together a slice at a time between the window's other work, with the
  // progress in the status strip.
  m_copy = std::make_unique<TCopyWork>();
  // These are row numbers, not record ids, and their cells are read only when a slice reaches
  // them. They hold only as long as the model's rows keep their places.
  m_copy->rows = std::move(rows);
  statusbar->showMessage(QStringLiteral("正在复制 0/%1 行…").arg(m_copy->rows.size()));
  // A zero timer fires once the event loop has dealt with waiting events. With this as its
  // context, it is dropped if the screen is destroyed first.
  QTimer::singleShot(0, this, [this] { CopySlice(); });
}

void TRecordScreen::CopySlice() {
  // StopCopy may have run between the timer's start and this call; the turn then ends without
  // asking for another.
  if (!m_copy) return;
  // About 10 ms of work a turn: the window answers clicks and keys meanwhile.
  QElapsedTimer slice;
  slice.start();
  TCopyWork& work = *m_copy;
  while (work.next < work.rows.size() && slice.elapsed() < 10) {
    // The clock is checked once per 16 rows, not for each row. Near the end the block is cut
    // short: at row 990 of 1000 it stops at 1000, not 1006.
    const std::size_t end = std::min(work.rows.size(), work.next + 16);
    for (; work.next < end; ++work.next) AddRowText(*model, work.rows[work.next], work.text);
  }
  if (work.next < work.rows.size()) {
    statusbar->showMessage(QStringLiteral("正在复制 %1/%2 行…").arg(work.next).arg(work.rows.size()));
    QTimer::singleShot(0, this, [this] { CopySlice(); });
    return;
  }
  // The work is taken out of m_copy before the clipboard is set, so anything that reacts to the
  // new clipboard finds no copy under way. The object itself lives on in done until the last
  // message is written.
  const std::unique_ptr<TCopyWork> done = std::move(m_copy);
  QApplication::clipboard()->setText(done->text);
  statusbar->showMessage(QStringLiteral("已复制 %1 行").arg(done->rows.size()), 5000);
}

// Dropping the work is enough: a timer still pending finds m_copy empty, and the clipboard keeps
// its old content because it is set only when a copy is complete.
void TRecordScreen::StopCopy(const QString& why) {
  m_copy.reset();
  statusbar->showMessage(why, 5000);
}

void TRecordScreen::CopySelectedPhones() {
  const QString text = SelectedPhonesText();
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

// Reads back what SaveColumns wrote. The widths must be in m_widths before ApplyColumnWidths runs,
// and the model must have its columns by then.
void TRecordScreen::RestoreColumns() {
  const auto fields = RecordFields(m_kind.gettype);
  QSettings user = UserSettings();
  user.beginGroup(SettingsGroup(m_kind.gettype));
  const QStringList chosen = user.value(QStringLiteral("fields")).toStringList();
  std::vector<int> shown;
  // Names that no longer match a field are dropped; the rest keep their saved order.
  for (const QString& column : chosen)
    if (const int i = RecordFieldIndex(m_kind.gettype, column); i >= 0) shown.push_back(i);
  // Widths are loaded for hidden fields too, so a field turned on later from the header menu has
  // one ready. The field Tel, for example, is kept under width/Tel.
  for (std::size_t i = 0; i < fields.size(); ++i)
    m_widths[QString::fromUtf8(fields[i].column)] =
        user.value(QStringLiteral("width/") + QString::fromUtf8(fields[i].column), fields[i].listWidth).toInt();
  m_widths[QStringLiteral("area")] = user.value(QStringLiteral("width/area"), 150).toInt();
  // The date's editor holds the whole date beside its calendar button.
  const int dateWidth = listcar->fontMetrics().horizontalAdvance(QStringLiteral("2026-12-18")) + 40;
  for (const TLeadColumn c : kLeadColumns) {
    const QString key = QLatin1String(LeadColumnKey(c));
    const int width = c == TLeadColumn::Note ? 120 : c == TLeadColumn::NextContact ? dateWidth : 60;
    m_widths[key] = user.value(QStringLiteral("width/") + key, width).toInt();
  }
  std::vector<TLeadColumn> leads;
  for (const QString& key : user.value(QStringLiteral("leads"), DefaultLeadKeys()).toStringList())
    if (const auto c = LeadColumnOfKey(key)) leads.push_back(*c);
  user.endGroup();
  // With nothing usable saved, the model keeps the fields it already has. The lead columns have no
  // such floor and may be none at all.
  if (!shown.empty()) model->SetFields(shown);
  model->SetLeadColumns(leads);
  ApplyColumnWidths();
}

void TRecordScreen::ApplyColumnWidths() {
  // Widths set by code must not pass for the user dragging a column, so the header is silent while
  // they change.
  const QSignalBlocker quiet(listcar->horizontalHeader());
  const auto fields = RecordFields(m_kind.gettype);
  listcar->setColumnWidth(0, kDefaultColumnWidth);
  for (int c = 1; c < model->columnCount(); ++c) {
    const int field = model->FieldOfColumn(c);
    int w = kDefaultColumnWidth;
    // A column is a field, a lead column or the area column, and each test replaces the default
    // for its own kind. A name missing from m_widths yields 0, which the check below turns back
    // into the default.
    if (field >= 0) w = m_widths[QString::fromUtf8(fields[static_cast<std::size_t>(field)].column)];
    if (const auto lead = model->LeadOfColumn(c)) w = m_widths[QLatin1String(LeadColumnKey(*lead))];
    if (c == model->AreaColumn()) w = m_widths[QStringLiteral("area")];
    listcar->setColumnWidth(c, w > 0 ? w : kDefaultColumnWidth);
  }
  // The widths suit Tahoma's narrow digits; where the font's digits are wider, the
  // telephone column still shows a whole mobile number.
  const int telField = RecordFieldIndex(m_kind.gettype, u"Tel");
  const int tel = listcar->fontMetrics().horizontalAdvance(QStringLiteral("13800000000")) + 12;
  // This only widens the column on screen. m_widths keeps the narrower value, so SaveColumns does
  // not store a width that came from the font.
  for (int c = 1; c < model->columnCount(); ++c)
    if (model->FieldOfColumn(c) == telField && tel > listcar->columnWidth(c)) listcar->setColumnWidth(c, tel);
}

int TRecordScreen::HistoryWidth() const {
  const int scrollBar = listhis->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, listhis);
  // Room for the scroll bar is always included, so the history's columns are not squeezed once its
  // rows overflow.
  return listhis->header()->length() + 2 * listhis->frameWidth() + scrollBar;
}

int TRecordScreen::ListWidth() const {
  // The last column stretches: it gets the room a short note takes.
  int width = 0;
  for (int c = 0; c + 1 < model->columnCount(); ++c) width += listcar->columnWidth(c);
  width += listcar->fontMetrics().horizontalAdvance(QStringLiteral("下午三点后再打电话"));
  const int scrollBar = listcar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, listcar);
  return width + 2 * listcar->frameWidth() + scrollBar;
}

void TRecordScreen::SaveColumns() const {
  QSettings user = UserSettings();
  user.beginGroup(SettingsGroup(m_kind.gettype));
  QStringList chosen;
  for (const int f : model->Fields())
    chosen << QString::fromUtf8(RecordFields(m_kind.gettype)[static_cast<std::size_t>(f)].column);
  user.setValue(QStringLiteral("fields"), chosen);
  QStringList leads;
  for (const TLeadColumn c : model->LeadColumns()) leads << QLatin1String(LeadColumnKey(c));
  user.setValue(QStringLiteral("leads"), leads);
  // All known widths are written, not just those of shown columns, so hiding a column does not
  // lose its width.
  for (const auto& [column, width] : m_widths) user.setValue(QStringLiteral("width/") + column, width);
  user.endGroup();
}

void TRecordScreen::ShowHeaderMenu(const QPoint& pos) {
  QMenu menu(this);
  const auto fields = RecordFields(m_kind.gettype);
  // Copied before the menu opens; the new choice is worked out from this state plus the one item
  // picked.
  const std::vector<int> shown = model->Fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    QAction* a = menu.addAction(QString::fromUtf8(fields[i].caption));
    a->setCheckable(true);
    a->setChecked(std::find(shown.begin(), shown.end(), static_cast<int>(i)) != shown.end());
    a->setData(static_cast<int>(i));
  }
  // The lead columns, chosen the same way: what the list shows, the export writes.
  menu.addSeparator();
  const std::vector<TLeadColumn> leads = model->LeadColumns();
  for (const TLeadColumn c : kLeadColumns) {
    QAction* a = menu.addAction(LeadColumnCaption(c));
    a->setCheckable(true);
    a->setChecked(std::find(leads.begin(), leads.end(), c) != leads.end());
    // Lead items carry a prefixed text and fields a plain number. Read as text, field 3 gives "3",
    // which cannot be mistaken for a lead key.
    a->setData(QStringLiteral("lead:") + QLatin1String(LeadColumnKey(c)));
  }
  QAction* picked = menu.exec(listcar->horizontalHeader()->mapToGlobal(pos));
  if (!picked) return;
  if (const QString data = picked->data().toString(); data.startsWith(QLatin1String("lead:"))) {
    const TLeadColumn c = *LeadColumnOfKey(data.mid(5));
    std::vector<TLeadColumn> next = leads;
    // The menu has already toggled the picked item, so isChecked gives the new state. A column
    // turned on joins the end of the list, whatever its place in the menu.
    if (picked->isChecked())
      next.push_back(c);
    else
      std::erase(next, c);
    model->SetLeadColumns(next);
    ApplyColumnWidths();
    SaveColumns();
    return;
  }
  std::vector<int> next;
  // The fields keep the table's order; at least one stays.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const bool on = static_cast<int>(i) == picked->data().toInt()
                        ? picked->isChecked()
                        : std::find(shown.begin(), shown.end(), static_cast<int>(i)) != shown.end();
    if (on) next.push_back(static_cast<int>(i));
  }
  // Unticking the last field changes nothing; the menu is built anew from the model next time, so
  // its tick is back.
  if (next.empty()) return;
  model->SetFields(next);
  ApplyColumnWidths();
  SaveColumns();
}

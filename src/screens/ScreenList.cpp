#include "screens/RecordScreen.h"

// The record list's actions: what it shows and counts, live records, deletes, copying,
// and the columns the user chose.

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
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
#include "store/SQLiteTable.h"
#include "support/DllImport.h"
#include "support/Global.h"
#include "support/MessageBoxUi.h"

namespace {

const int kDefaultColumnWidth = 50;  // a list column's default width

QString SettingsGroup(TSiteKind kind) {
  return kind == TSiteKind::House ? QStringLiteral("houselist") : QStringLiteral("carlist");
}

QSettings UserSettings() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("morvanta"), QStringLiteral("qorv"));
}

// A cell as one spreadsheet cell: tabs and line breaks would split it.
QString ClipCell(QString text) {
  text.replace(QLatin1Char('\t'), QLatin1Char(' '));
  text.replace(QLatin1Char('\r'), QLatin1Char(' '));
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text;
}

// A count as the user reads large numbers: 1,000,000.
QString Grouped(qint64 n) { return QLocale(QLocale::English, QLocale::UnitedStates).toString(n); }

}  // namespace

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
  const bool following = bar->value() >= bar->maximum();
  const int before = model->rowCount();
  model->HeldElsewhere(record.areaid, heldId);
  if (model->rowCount() == before) return;
  ApplyColumnWidths();
  UpdateCount();
  if (following) listcar->scrollToBottom();
}

void TRecordScreen::RefreshProvinces() {
  const QString chosen = cboprovince->currentData().toString();
  const QSignalBlocker quiet(cboprovince);
  cboprovince->clear();
  cboprovince->addItem(QStringLiteral("全部省份"), QString());
  for (const QString& province : model->Provinces()) cboprovince->addItem(province, province);
  const int at = cboprovince->findData(chosen);
  cboprovince->setCurrentIndex(at >= 0 ? at : 0);
  if (at < 0 && !chosen.isEmpty()) model->SetProvince(QString());
}

void TRecordScreen::AddCollectedRow(const TCollectedRecord& record) {
  SetHisCount(record.areaid, -1);
  // The list follows new rows unless the user has scrolled up to read.
  const QScrollBar* bar = listcar->verticalScrollBar();
  const bool following = bar->value() >= bar->maximum();
  const int before = model->rowCount();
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
  model->ShowEntry(0);
}

bool TRecordScreen::ReloadList(int hid) {
  model->ShowEntry(hid);
  ApplyColumnWidths();  // the view may have gained or lost the column "地区"
  iMaxID = model->rowCount();
  UpdateCount(true);
  if (model->LastError().isEmpty()) return true;
  ReportError(model->LastError());
  return false;
}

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
  const bool deleted =
      sid.isEmpty() || (m_kind.gettype == TSiteKind::House ? m_his->DelHouseList(sid) : m_his->DelCarList(sid));
  if (!deleted) {
    ReportError(QStringLiteral("删除失败：") + m_his->LastError());
    return;
  }
  model->Reload();
  try {
    SetHisCount(SelAreaid, static_cast<int>(model->Reader().Count(SelAreaid)));
  } catch (const TDataError&) {
  }
  UpdateCount(true);
}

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
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

QString TRecordScreen::SelectedRowsText() const {
  QString text;
  for (const int row : SelectedRowNumbers()) AddRowText(*model, row, text);
  return text;
}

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
    if (!text.isEmpty()) text += QLatin1Char('\n');
    text += ClipCell(phone);
  }
  return text;
}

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
  m_copy->rows = std::move(rows);
  statusbar->showMessage(QStringLiteral("正在复制 0/%1 行…").arg(m_copy->rows.size()));
  QTimer::singleShot(0, this, [this] { CopySlice(); });
}

void TRecordScreen::CopySlice() {
  if (!m_copy) return;
  // About 10 ms of work a turn: the window answers clicks and keys meanwhile.
  QElapsedTimer slice;
  slice.start();
  TCopyWork& work = *m_copy;
  while (work.next < work.rows.size() && slice.elapsed() < 10) {
    const std::size_t end = std::min(work.rows.size(), work.next + 16);
    for (; work.next < end; ++work.next) AddRowText(*model, work.rows[work.next], work.text);
  }
  if (work.next < work.rows.size()) {
    statusbar->showMessage(QStringLiteral("正在复制 %1/%2 行…").arg(work.next).arg(work.rows.size()));
    QTimer::singleShot(0, this, [this] { CopySlice(); });
    return;
  }
  const std::unique_ptr<TCopyWork> done = std::move(m_copy);
  QApplication::clipboard()->setText(done->text);
  statusbar->showMessage(QStringLiteral("已复制 %1 行").arg(done->rows.size()), 5000);
}

void TRecordScreen::StopCopy(const QString& why) {
  m_copy.reset();
  statusbar->showMessage(why, 5000);
}

void TRecordScreen::CopySelectedPhones() {
  const QString text = SelectedPhonesText();
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void TRecordScreen::RestoreColumns() {
  const auto fields = RecordFields(m_kind.gettype);
  QSettings user = UserSettings();
  user.beginGroup(SettingsGroup(m_kind.gettype));
  const QStringList chosen = user.value(QStringLiteral("fields")).toStringList();
  std::vector<int> shown;
  for (const QString& column : chosen)
    if (const int i = RecordFieldIndex(m_kind.gettype, column); i >= 0) shown.push_back(i);
  for (std::size_t i = 0; i < fields.size(); ++i)
    m_widths[QString::fromUtf8(fields[i].column)] =
        user.value(QStringLiteral("width/") + QString::fromUtf8(fields[i].column), fields[i].listWidth).toInt();
  m_widths[QStringLiteral("contacted")] = user.value(QStringLiteral("width/contacted"), 56).toInt();
  m_widths[QStringLiteral("area")] = user.value(QStringLiteral("width/area"), 150).toInt();
  user.endGroup();
  if (!shown.empty()) model->SetFields(shown);
  ApplyColumnWidths();
}

void TRecordScreen::ApplyColumnWidths() {
  const QSignalBlocker quiet(listcar->horizontalHeader());
  const auto fields = RecordFields(m_kind.gettype);
  listcar->setColumnWidth(0, kDefaultColumnWidth);
  for (int c = 1; c < model->columnCount(); ++c) {
    const int field = model->FieldOfColumn(c);
    int w = kDefaultColumnWidth;
    if (field >= 0) w = m_widths[QString::fromUtf8(fields[static_cast<std::size_t>(field)].column)];
    if (c == model->ContactedColumn()) w = m_widths[QStringLiteral("contacted")];
    if (c == model->AreaColumn()) w = m_widths[QStringLiteral("area")];
    listcar->setColumnWidth(c, w > 0 ? w : kDefaultColumnWidth);
  }
  // The widths suit Tahoma's narrow digits; where the font's digits are wider, the
  // telephone column still shows a whole mobile number.
  const int telField = RecordFieldIndex(m_kind.gettype, u"Tel");
  const int tel = listcar->fontMetrics().horizontalAdvance(QStringLiteral("13800000000")) + 12;
  for (int c = 1; c < model->columnCount(); ++c)
    if (model->FieldOfColumn(c) == telField && tel > listcar->columnWidth(c)) listcar->setColumnWidth(c, tel);
}

int TRecordScreen::HistoryWidth() const {
  const int scrollBar = listhis->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, listhis);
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
  for (const auto& [column, width] : m_widths) user.setValue(QStringLiteral("width/") + column, width);
  user.endGroup();
}

void TRecordScreen::ShowHeaderMenu(const QPoint& pos) {
  QMenu menu(this);
  const auto fields = RecordFields(m_kind.gettype);
  const std::vector<int> shown = model->Fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    QAction* a = menu.addAction(QString::fromUtf8(fields[i].caption));
    a->setCheckable(true);
    a->setChecked(std::find(shown.begin(), shown.end(), static_cast<int>(i)) != shown.end());
    a->setData(static_cast<int>(i));
  }
  QAction* picked = menu.exec(listcar->horizontalHeader()->mapToGlobal(pos));
  if (!picked) return;
  std::vector<int> next;
  // The fields keep the table's order; at least one stays.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const bool on = static_cast<int>(i) == picked->data().toInt()
                        ? picked->isChecked()
                        : std::find(shown.begin(), shown.end(), static_cast<int>(i)) != shown.end();
    if (on) next.push_back(static_cast<int>(i));
  }
  if (next.empty()) return;
  model->SetFields(next);
  ApplyColumnWidths();
  SaveColumns();
}

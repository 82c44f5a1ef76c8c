/*
 * Keeps the rows of the history list in step with their entries, and opens, deletes and gathers
 * those entries for the rest of the screen. Each row owns its entry, and methods find a row by
 * walking the list and comparing the entry's ID. The visible texts are copies made from the entry,
 * so a change to an entry has to be followed by a redraw of its row. Two IDs are kept apart
 * throughout: SelAreaid for the entry shown and m_CurAreaid for the one being collected into,
 * which may differ.
 */
#include "screens/RecordScreen.h"

// The history entries: their rows (name, count, when collected), opening and deleting one.

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QPushButton>
#include <QTreeWidget>

#include "screens/RecordModel.h"
#include "screens/ScreenShared.h"
#include "store/SQLiteTable.h"
#include "support/DllImport.h"
#include "support/Global.h"
#include "support/MessageBoxUi.h"

using screen_detail::THisItem;

namespace {

QString HisCaption(const THisInfo& info) {
  return QStringLiteral("%1 (%2条)").arg(info.CityName, QString::number(info.Count));
}

// The first and the last collection in a few characters ("12-01~12-17"; one day:
// "12-17 09:30~11:05"); the tooltip has them whole.
QString HisTimes(const THisInfo& info) {
  // The cuts below need the 16 characters of "yyyy-MM-dd HH:mm"; an entry without both times gets
  // an empty column.
  if (info.FirstAt.size() < 16 || info.LastAt.size() < 16) return {};
  // The first 10 characters are the date. On one day, "2024-12-17 09:30:00" gives "12-17 09:30"
  // from position 5 and a last time of "2024-12-17 11:05:00" gives "11:05" from position 11.
  if (info.FirstAt.left(10) == info.LastAt.left(10))
    return info.FirstAt.mid(5, 11) + QStringLiteral("~") + info.LastAt.mid(11, 5);
  return info.FirstAt.mid(5, 5) + QStringLiteral("~") + info.LastAt.mid(5, 5);
}

void ShowHis(QTreeWidgetItem* row, const THisInfo& info) {
  row->setText(0, HisCaption(info));
  row->setText(1, HisTimes(info));
  const QString tip = info.FirstAt.isEmpty() ? HisCaption(info)
                                             : HisCaption(info) + QStringLiteral("\n首次采集：") + info.FirstAt +
                                                   QStringLiteral("\n最后采集：") + info.LastAt;
  row->setToolTip(0, tip);
  row->setToolTip(1, tip);
}

}  // namespace

// Null for a null item or a row of another class. The entry still belongs to the row, so the
// pointer dies with it.
THisInfo* TRecordScreen::HisInfoOf(const QTreeWidgetItem* item) {
  const auto* row = dynamic_cast<const THisItem*>(item);
  return row ? row->Info.get() : nullptr;
}

void TRecordScreen::AddHisRow(std::unique_ptr<THisInfo> info) {
  if (!info) return;
  auto* row = new THisItem(std::move(info));
  ShowHis(row, *row->Info);
  listhis->addTopLevelItem(row);  // the list owns the row, the row its entry
  if (chkall->isChecked()) RefreshProvinces();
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
      // Taking the item only detaches it from the list; the unique_ptr then deletes it together
      // with its entry.
      std::unique_ptr<QTreeWidgetItem> gone(listhis->takeTopLevelItem(i));
      break;
    }
  }
  // Done outside the loop, so the shown and collected IDs are reset even when the entry had no
  // row.
  if (hid == SelAreaid) {
    ClearList();
    SelAreaid = m_kind.SelAreaid;
  }
  if (hid == m_CurAreaid) m_CurAreaid = 0;
}

// A negative n means one more record: a count of 41 becomes 42 and the times move. Zero or more
// replaces the count and leaves the times alone.
void TRecordScreen::SetHisCount(int hid, int n) {
  for (int i = 0; i < listhis->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = listhis->topLevelItem(i);
    THisInfo* info = HisInfoOf(row);
    if (!info || info->ID != hid) continue;
    if (n < 0) {
      // A record just collected: the entry's last collection is now.
      ++info->Count;
      // HisTimes cuts this text at fixed positions, so the format must stay as it is.
      const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
      if (info->FirstAt.isEmpty()) info->FirstAt = now;
      info->LastAt = now;
    } else {
      info->Count = n;
    }
    ShowHis(row, *info);
    return;
  }
}

// Rows of other entries are deselected too, so an ID without a row leaves nothing selected.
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
  QTreeWidgetItem* current = listhis->currentItem();
  // The current row can be a deselected one; the first selected row is then opened instead.
  if (!current || !current->isSelected()) {
    const QList<QTreeWidgetItem*> selected = listhis->selectedItems();
    current = selected.isEmpty() ? nullptr : selected.first();
  }
  if (!current) return;
  const THisInfo* info = HisInfoOf(current);
  if (!info || info->ID == SelAreaid) return;
  SelAreaid = info->ID;
  // Copied before the reload, so the name does not depend on the row outliving it.
  const QString area = info->CityName;
  ReloadList(SelAreaid);
  ChooseArea(area);
}

void TRecordScreen::N3Click() {
  const QList<QTreeWidgetItem*> selected = listhis->selectedItems();
  const THisInfo* info = selected.isEmpty() ? nullptr : HisInfoOf(selected.first());
  if (!info) {
    Notice(QStringLiteral("还没有选中记录！"));
    return;
  }
  const int hid = info->ID;
  // Asked again after the questions, since the walk may have ended while a box was open.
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
  // The row goes only after the store has deleted the entry; on failure it stays, though a walk
  // into it has already been told to stop.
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
  if (chkall->isChecked()) {
    RefreshProvinces();
    model->Reload();
    UpdateCount(true);
  }
}

// The pointers belong to the rows, so they hold only until a row is removed. The result is empty
// when nothing is selected and the shown entry has no row.
std::vector<const THisInfo*> TRecordScreen::SelectedEntries() const {
  std::vector<const THisInfo*> out;
  for (int i = 0; i < listhis->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = listhis->topLevelItem(i);
    if (const THisInfo* info = HisInfoOf(row); info && row->isSelected()) out.push_back(info);
  }
  if (out.empty())
    for (int i = 0; i < listhis->topLevelItemCount(); ++i)
      if (const THisInfo* info = HisInfoOf(listhis->topLevelItem(i)); info && info->ID == SelAreaid)
        out.push_back(info);
  return out;
}

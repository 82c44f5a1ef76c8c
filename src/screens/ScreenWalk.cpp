#include "screens/RecordScreen.h"

// Starting, pausing and stopping a walk, and following it (progress, summary, its end).

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>

#include "engine/ProgressText.h"
#include "screens/RecordModel.h"
#include "screens/ScreenShared.h"
#include "store/SQLiteTable.h"
#include "support/Global.h"
#include "support/MessageBoxUi.h"

using screen_detail::kStopQuestion;
using screen_detail::kTag;

namespace {

const char* const kPausedMark = "（已暂停）";
const char* const kRepairRules = "自动修复规则";

}  // namespace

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

  // The cities of the search: the chosen one, or every listed one from the first on.
  BeginWalk(areaName, ChosenCities(CurGetIndex, chosen > 0 ? chosen + 1 : cbocity->count()), TWalkStart::FirstCity,
            chosen == 0);
}

bool TRecordScreen::BeginWalk(const QString& areaName, std::vector<TCityInfo> cities, TWalkStart start,
                              bool askResume) {
  int id = 0;
  std::vector<int> entriesBefore;
  for (int i = 0; i < listhis->topLevelItemCount(); ++i)
    if (const THisInfo* info = HisInfoOf(listhis->topLevelItem(i))) entriesBefore.push_back(info->ID);
  try {
    id = m_his->AddHis(areaName, SiteKindNumber(m_kind.gettype));
  } catch (const TDataError& e) {
    ReportError(e.Text());
    return false;
  }
  if (id == 0) {
    ReportError(m_his->LastError());
    return false;
  }
  m_CurAreaid = id;
  // An entry that arrived as a new row was made for this walk.
  const TWalkEntry entry =
      HasHisRow(id) && std::find(entriesBefore.begin(), entriesBefore.end(), id) == entriesBefore.end()
          ? TWalkEntry::MadeForTheWalk
          : TWalkEntry::Kept;
  if (m_CurAreaid != SelAreaid) {
    SelAreaid = m_CurAreaid;
    SelectHis(m_CurAreaid);
    if (!ReloadList(SelAreaid)) return false;  // said already
  } else {
    iMaxID = model->rowCount();
  }
  // An all-cities walk of this province that was stopped goes on where it stopped, if
  // the user wants.
  if (m_engine && askResume) {
    const QString stoppedIn = m_engine->InterruptedCity(m_kind.gettype, m_CurAreaid, cities);
    if (!stoppedIn.isEmpty() &&
        ShowMessageBox(QStringLiteral("上次的采集在 [") + stoppedIn + QStringLiteral("] 中断，是否从该城市继续？"),
                       QStringLiteral("提示"), kBoxQuestion) != IDCANCEL)
      start = TWalkStart::Resume;
  }
  m_finishedBefore.clear();
  m_lastWalk = TLastWalk{areaName, cities, false};
  const int count = static_cast<int>(cities.size());
  // Refused when another task runs (the engine has said so).
  if (m_engine && m_engine->StartWalk(m_kind.gettype, m_CurAreaid, std::move(cities), start, entry)) {
    m_walkShown = true;
    pbcities->setVisible(count > 1);
    ResetBtn(false);
    ShowProgress(m_engine->Progress());
    return true;
  }
  return false;
}

bool TRecordScreen::GoOnAfterNewRules() {
  if (!m_lastWalk.layoutChanged || Tag(btnstart) != 0 || (m_engine && m_engine->Walking())) return false;
  const TLastWalk walk = m_lastWalk;
  ChooseArea(walk.areaName);
  return BeginWalk(walk.areaName, walk.cities, TWalkStart::Resume, false);
}

void TRecordScreen::ShowProgress(const TWalkProgress& p) {
  lblprogress->setText(WalkProgressText(p));
  const QString retry = SiteTroubleText(p.siteTrouble, p.fetchRetry);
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
  m_lastWalk.layoutChanged = how == TTaskEnd::LayoutChanged;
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
  // The box leaves the window usable, so a walk's end never waits for the user. A site
  // whose pages changed can be mended from the box.
  TBoxAction repair;
  if (how == TTaskEnd::LayoutChanged && m_rulesRepair)
    repair = TBoxAction{QString::fromUtf8(kRepairRules), m_rulesRepair};
  if (window()->isVisible())
    ShowMessageBoxNonBlocking(notice, QStringLiteral("提示"), kBoxWarning, {}, std::move(repair));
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

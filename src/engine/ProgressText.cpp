/*
 * Builds the sentences shown for a walk out of its figures. Every function works from its
 * arguments alone and keeps no state, so they can be called in any order. WalkCountsText and
 * DurationText are the shared pieces: the progress line and the summary both embed them, so a
 * change of wording there shows in both. An empty string means there is nothing to show.
 */
#include "engine/ProgressText.h"

#include <QStringList>

QString WalkCountsText(const TWalkCounts& n) {
  QString text = QStringLiteral("入库 %1 条，重复 %2 条，已采集过 %3 条，失败 %4 条")
                     .arg(n.stored)
                     .arg(n.duplicates)
                     .arg(n.skipped)
                     .arg(n.Failed());
  // Lost listing pages are not part of Failed(), so they get their own figure, and only when there
  // are some.
  if (n.pagesLost > 0) text += QStringLiteral("，列表页缺失 %1 页").arg(n.pagesLost);
  return text;
}

QString DurationText(std::int64_t ms) {
  // Rounds to the nearest second and turns a negative time into 0: 59500 ms gives 60 s, shown as
  // "1:00".
  const std::int64_t s = (std::max<std::int64_t>(0, ms) + 500) / 1000;
  const auto two = [](std::int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  // 3725 s gives 1, then 62 % 60 = 2 and 5, so "1:02:05"; hours are not capped.
  if (s >= 3600) return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(two(s / 60 % 60), two(s % 60));
  return QStringLiteral("%1:%2").arg(s / 60).arg(two(s % 60));
}

QString SiteTroubleText(TSiteTrouble trouble, int attempt) {
  const QString again = QStringLiteral("正在重试（第 %1 次）…").arg(attempt);
  switch (trouble) {
    case TSiteTrouble::None:
      return {};
    case TSiteTrouble::NotReached:
      return QStringLiteral("连接失败，") + again;
    case TSiteTrouble::NoAnswer:
      // Attempt 0 means the first request is still waiting, so no retry is claimed yet.
      return QStringLiteral("网站没有响应，") + (attempt > 0 ? again : QStringLiteral("正在等待…"));
    case TSiteTrouble::SiteError:
      return QStringLiteral("网站出错，") + again;
  }
  return {};
}

QString WalkProgressText(const TWalkProgress& p) {
  // While the site does not answer, that is all there is to say.
  if (p.siteTrouble != TSiteTrouble::None) return SiteTroubleText(p.siteTrouble, p.fetchRetry);
  // cityIndex counts from 0. The city name goes in last, so a "%1" inside it would not be taken
  // for a placeholder.
  QString text = QStringLiteral("第 %1/%2 个城市 [%3]").arg(p.cityIndex + 1).arg(p.cityCount).arg(p.city);
  if (p.listingPage > 0) text += QStringLiteral("，列表第 %1 页").arg(p.listingPage);
  text += QStringLiteral("；") + WalkCountsText(p.counts);
  // 0 is a valid estimate; only a negative value means none, which DurationText would show as
  // "0:00".
  if (p.etaMs >= 0)
    text += QStringLiteral("；预计还需 ") + DurationText(p.etaMs);
  else
    text += QStringLiteral("；每分钟 %1 条").arg(p.perMinute);
  if (p.paused) text += QStringLiteral("（已暂停）");
  return text;
}

QString TrayWalkText(const TWalkProgress& p) {
  QString text = QStringLiteral("正在采集 %1 第 %2/%3 个城市，入库 %4 条")
                     .arg(p.city)
                     .arg(p.cityIndex + 1)
                     .arg(p.cityCount)
                     .arg(p.counts.stored);
  if (p.paused) text += QStringLiteral("（已暂停）");
  return text;
}

QString WalkSummaryText(const TWalkSummary& s) {
  QString how;
  switch (s.how) {
    case TTaskEnd::Finished:
      // Walked to the end, but not "all done" while anything was lost on the way.
      how = s.counts.Complete() ? QStringLiteral("全部完成") : QStringLiteral("未全部完成");
      break;
    case TTaskEnd::Stopped:
      how = QStringLiteral("已被用户停止");
      break;
    case TTaskEnd::Unreachable:
      how = QStringLiteral("无法连接网站，已中断");
      break;
    case TTaskEnd::LayoutChanged:
      how = QStringLiteral("网站页面已改版，已中断");
      break;
  }
  QString text = QStringLiteral("采集已结束（%1）：").arg(how) + WalkCountsText(s.counts);
  text += QStringLiteral("；城市：已采集 %1 个，无法连接 %2 个").arg(s.citiesReached).arg(s.citiesUnreachable);
  if (s.citiesNotReached > 0) text += QStringLiteral("，未采集 %1 个").arg(s.citiesNotReached);
  text += QStringLiteral("；用时 ") + DurationText(s.elapsedMs);
  // The reason is appended rather than passed through arg, so percent signs in it stay as they
  // are. It explains the ending only for the two outcomes named here; otherwise it is just the
  // last loss.
  if (!s.why.isEmpty())
    text += (s.how == TTaskEnd::Unreachable || s.how == TTaskEnd::LayoutChanged ? QStringLiteral("；原因：")
                                                                                : QStringLiteral("；最后一次失败：")) +
            s.why;
  return text;
}

QString DuplicateHoldersText(const TWalkSummary& s) {
  QStringList parts;
  for (const TDuplicateHolder& h : s.holders)
    parts
        << QStringLiteral("%1 条已存在于 %2").arg(h.count).arg(h.area.isEmpty() ? QStringLiteral("其他条目") : h.area);
  return parts.join(QStringLiteral("，"));
}

QString CityListFailureText(const QString& why) { return QStringLiteral("无法获取城市列表：") + why; }

QString WalkEndNoticeText(const TWalkSummary& s) {
  if (s.how == TTaskEnd::Unreachable)
    return QStringLiteral("无法连接网站，采集已中断。请检查网络连接和设置中的网站地址，稍后再点“开  始”继续采集。") +
           (s.why.isEmpty() ? QString() : QStringLiteral("（") + s.why + QStringLiteral("）"));
  // Tests failed, not Failed(): with failed 0 and lost 3 the summary counts 3 failures, yet no
  // notice appears. An unreachable site takes precedence above, so refused records go unmentioned
  // then.
  if (s.counts.failed > 0)
    return QStringLiteral(
               "有 %1 条记录无法保存到数据库，采集未全部完成。请检查磁盘空间和 data/vx.db "
               "能否写入，然后重新采集该地区，未保存的记录会再次采集。")
        .arg(s.counts.failed);
  return {};
}

/*
 * Turns a scheduled search into display texts, its next due time and a one-line config value, and
 * reads that value back. ConfigValue and FromConfigValue must agree on four space-separated parts,
 * such as "广东 深圳 every 6". The last run time is not among them, so a parsed search has none until
 * its caller sets it.
 */
#include "app/Schedule.h"

#include <QStringList>

QString TScheduledSearch::AreaName() const {
  return province + QLatin1Char('-') + (AllCities() ? QString::fromUtf8(kEveryCityWord) : city);
}

QString TScheduledSearch::WhenText() const {
  if (repeat == TRepeat::Daily) return QStringLiteral("每天 ") + at.toString(QStringLiteral("HH:mm"));
  return QStringLiteral("每 %1 小时").arg(everyHours);
}

QDateTime TScheduledSearch::NextDue() const {
  if (!lastRun.isValid()) return QDateTime::fromSecsSinceEpoch(0);
  if (repeat == TRepeat::EveryHours) return lastRun.addSecs(qint64(everyHours) * 3600);
  // The first time of day "at" strictly after the last run.
  QDateTime due(lastRun.date(), at);
  // With "at" 07:00, a last run at 06:50 is due today, but one at exactly 07:00 moves to tomorrow
  // instead of being due again at once.
  if (due <= lastRun) due = QDateTime(lastRun.date().addDays(1), at);
  return due;
}

QString TScheduledSearch::ConfigValue() const {
  QStringList parts{province, AllCities() ? QString::fromUtf8(kEveryCityWord) : city};
  if (repeat == TRepeat::Daily)
    parts << QStringLiteral("daily") << at.toString(QStringLiteral("HH:mm"));
  else
    parts << QStringLiteral("every") << QString::number(everyHours);
  return parts.join(QLatin1Char(' '));
}

std::optional<TScheduledSearch> TScheduledSearch::FromConfigValue(const QString& value) {
  // Repeated spaces do no harm, but a name containing a space gives five parts and is refused.
  const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (parts.size() != 4) return std::nullopt;
  TScheduledSearch s;
  s.province = parts[0];
  // Back to the empty city that AllCities tests and SameSearch compares.
  s.city = parts[1] == QString::fromUtf8(kEveryCityWord) ? QString() : parts[1];
  if (parts[2] == QLatin1String("daily")) {
    s.repeat = TRepeat::Daily;
    s.at = QTime::fromString(parts[3], QStringLiteral("H:mm"));
    if (!s.at.isValid()) return std::nullopt;
  } else if (parts[2] == QLatin1String("every")) {
    s.repeat = TRepeat::EveryHours;
    bool ok = false;
    s.everyHours = parts[3].toInt(&ok);
    // Zero hours would make NextDue equal lastRun, leaving the search constantly due.
    if (!ok || s.everyHours < 1 || s.everyHours > kMaxEveryHours) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return s;
}

QString ScheduledRunDoneText(const QString& area, int stored) {
  return QStringLiteral("定时采集完成：[%1] 新增 %2 条").arg(area).arg(stored);
}

QString MissedRunText(const QString& area) {
  return QStringLiteral("定时采集 [%1] 在程序未运行时错过了，现在补采一次").arg(area);
}

QString ScheduleNotSavedText(const QString& why) {
  return QStringLiteral("定时采集的运行时间未能保存到 qorv.cfg（下次启动时可能再补采一次）：") + why;
}

#pragma once

#include <QDateTime>
#include <QString>
#include <QTime>

#include <optional>
#include <vector>

// How often a scheduled search runs.
enum class TRepeat {
  Daily,       // every day at a time of day
  EveryHours,  // every N hours after its last run
};

// One search the program runs by itself: a province with one city or all its cities, and
// when. Kept in qorv.cfg as "scheduleN=PROVINCE CITY daily HH:MM" or
// "scheduleN=PROVINCE CITY every N" (CITY "全部": every city of the province), with the
// time of its last run in "scheduleNlast" (ISO date and time, local).
struct TScheduledSearch {
  QString province;
  QString city;  // empty: every city of the province the site lists
  TRepeat repeat = TRepeat::Daily;
  QTime at{7, 0};       // Daily
  int everyHours = 24;  // EveryHours: 1 to kMaxEveryHours
  QDateTime lastRun;    // when it last ran (or, never run, when it was set up); invalid: never

  static constexpr int kMaxEveryHours = 168;

  bool AllCities() const { return city.isEmpty(); }
  // The search's history entry name, as the house-owner screen names it: "广东-深圳",
  // "广东-全部".
  QString AreaName() const;
  // "每天 07:30", "每 6 小时".
  QString WhenText() const;
  // The first time after lastRun it is due (lastRun invalid: due at once).
  QDateTime NextDue() const;
  // The value of its "scheduleN" key, and back; none for a value that is no schedule.
  QString ConfigValue() const;
  static std::optional<TScheduledSearch> FromConfigValue(const QString& value);
  bool SameSearch(const TScheduledSearch& other) const {
    return province == other.province && city == other.city && repeat == other.repeat &&
           (repeat == TRepeat::Daily ? at == other.at : everyHours == other.everyHours);
  }
};

// The word a schedule writes in place of a city for every city of the province.
inline constexpr const char* kEveryCityWord = "全部";

// The balloon at the end of a scheduled run.
QString ScheduledRunDoneText(const QString& area, int stored);
// Said at start for a run that fell due while the program was not running.
QString MissedRunText(const QString& area);
// Said when the schedule's run times could not be written to qorv.cfg.
QString ScheduleNotSavedText(const QString& why);

#pragma once

#include <QString>

#include "records/CarInfo.h"
#include "records/HourseInfo.h"

class TRegExp;

// The compiled detail readers of before the rules files, as the benchmark's baseline.
namespace baseline {
THourseInfo ReadHouse(TRegExp& re, const QString& url, const QString& page);
TCarInfo ReadCar(TRegExp& re, const QString& url, const QString& page);
}  // namespace baseline

#pragma once

#include <QString>

#include "records/CarInfo.h"
#include "records/HourseInfo.h"

// Records as a site gives them, every field filled; the contact and the telephone (what
// tells sellers apart) are the caller's.
inline THourseInfo SampleHouse(const QString& uname, const QString& tel,
                               const QString& dz = QStringLiteral("深圳市南山区科技园南路88号")) {
  THourseInfo h;
  h.HName = QStringLiteral("精装两房 ") + uname;
  h.UName = uname;
  h.Tel = tel;
  h.hx = QStringLiteral("2室1厅");
  h.mj = QStringLiteral("89平米");
  h.xq = QStringLiteral("科技园小区");
  h.lx = QStringLiteral("普通住宅");
  h.cx = QStringLiteral("南北");
  h.lc = QStringLiteral("中层(共32层)");
  h.dz = dz;
  return h;
}

inline TCarInfo SampleCar(const QString& uname, const QString& tel) {
  TCarInfo c;
  c.CarName = QStringLiteral("大众 朗逸 2015款");
  c.UName = uname;
  c.Tel = tel;
  c.price = QStringLiteral("6.8万");
  c.safedate = QStringLiteral("2024-05");
  c.checkdate = QStringLiteral("2025-05");
  c.StartDate = QStringLiteral("2015-06");
  c.licheng = QStringLiteral("8.5万公里");
  c.pailang = QStringLiteral("1.6L");
  return c;
}

#pragma once

#include <QString>

// One house record, as the detail page reader fills it and the store keeps it.
struct THourseInfo {
  int ID = 0;     // the stored row's id; 0 until the store assigns it
  QString HName;  // listing title
  QString UName;  // contact name
  QString Tel;    // telephone, spaces removed
  QString hx;     // layout
  QString mj;     // floor area
  QString xq;     // estate
  QString lx;     // type
  QString cx;     // orientation
  QString lc;     // floor
  QString dz;     // address
};

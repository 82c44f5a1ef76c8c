#pragma once

#include <QString>

// One used-car record, as the detail page reader fills it and the store keeps it.
struct TCarInfo {
  int ID = 0;         // the stored row's id; 0 until the store assigns it
  QString CarName;    // listing title
  QString UName;      // contact name
  QString Tel;        // telephone, digits only
  QString price;      // price without the currency sign
  QString safedate;   // compulsory insurance
  QString checkdate;  // annual inspection due
  QString StartDate;  // first registration
  QString licheng;    // mileage
  QString pailang;    // displacement, at most 5 characters
};

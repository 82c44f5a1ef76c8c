#pragma once

#include <QString>

#include "collect/Get58TC.h"
#include "collect/GetAnjuKe.h"

// The settings file qorv.cfg of the program folder (INI, section "config"). It is the
// only source of the sites' addresses, so a copied program folder with another qorv.cfg
// collects from another site.
struct TQorvConfig {
  QString p;           // agent code
  bool first = false;  // the first-run actions have been done
  THouseSite house;    // "housesite", "renthost"
  TCarSite car;        // "carsite", "adclickhost", "adjumphost"
  // The maker's service: its base address (ending in "/"; empty: no configuration fetch
  // and no contact request), the QQ chat-link service's address, and the key the
  // configuration document is enciphered with.
  QString servicebase;
  QString qqlink;
  QString configkey = QString::fromLatin1(kDefaultConfigKey);
  // "skipseen": listings collected in an earlier run are not fetched again (default 1).
  bool skipseen = true;

  static constexpr const char* kDefaultConfigKey = "kq7wp2zrt";
};

// The settings file's path: the program folder's qorv.cfg.
QString QorvConfigPath();
// Reads the settings; a missing file or section reads as empty.
TQorvConfig LoadQorvConfig(const QString& path = QorvConfigPath());
// Records that the first-run actions have been done ("first" = 1).
void SaveFirstRunDone(const QString& path = QorvConfigPath());

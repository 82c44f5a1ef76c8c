#pragma once

#include <QString>

#include <optional>

#include "collect/PageFetch.h"
#include "collect/SiteCrawler.h"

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
  // "fetchretrywaitms": the first wait after a failed page fetch, in ms, doubled for each
  // further failure up to 8 times it. Missing: the program's schedule (1 s, 2 s, 4 s, 8 s).
  std::optional<TFetchBackoff> fetchBackoff;
  // "sitegoneseconds": how long listing pages may keep failing before a collection gives
  // up on the site (1 to 3600). Missing: 60.
  int siteGoneSeconds = 60;
  // The public key (the base64 line of a minisign .pub file) that update downloads must be
  // signed with; empty: the key built into the program.
  QString updatekey;
  // "skipseen": listings collected in an earlier run are not fetched again (default 1).
  bool skipseen = true;
  // "layoutfailures": detail pages in a row of one collection that may arrive without the
  // rules reading anything from them before the collection stops as a changed site (1 to
  // 1000). Missing: 10.
  int layoutFailures = 10;

  static constexpr const char* kDefaultConfigKey = "kq7wp2zrt";
};

// The settings file's path: the program folder's qorv.cfg.
QString QorvConfigPath();
// Reads the settings; a missing file or section reads as empty.
TQorvConfig LoadQorvConfig(const QString& path = QorvConfigPath());
// Records that the first-run actions have been done ("first" = 1).
void SaveFirstRunDone(const QString& path = QorvConfigPath());

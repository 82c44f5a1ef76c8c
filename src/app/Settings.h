#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include "app/Schedule.h"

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
  // "agentlistings": a number carried by this many stored listings or more is taken for an
  // agent's ("疑似中介"; 2 to 1000). Missing: 3.
  int agentListings = 3;

  // "exportfolder": where the export's file dialog opens; empty: the folder of the last
  // export, else the documents folder.
  QString exportfolder;
  // "detailintervalms": the time between two detail page requests, in ms (500, the
  // program's pace, or slower, up to kMaxDetailIntervalMs). Missing or faster: 500.
  int detailIntervalMs = kMinDetailIntervalMs;
  // "schedule1", "schedule2", ...: the searches the window runs by itself.
  std::vector<TScheduledSearch> schedule;

  static constexpr const char* kDefaultConfigKey = "kq7wp2zrt";
  static constexpr int kMinDetailIntervalMs = 500;
  static constexpr int kMaxDetailIntervalMs = 60000;
  static constexpr int kMaxSiteGoneSeconds = 3600;
  static constexpr int kMaxLayoutFailures = 1000;
  static constexpr int kMinAgentListings = 2;
  static constexpr int kMaxAgentListings = 1000;
};

// The settings the settings window edits, as the user gave them.
struct TEditableSettings {
  QString housesite;
  QString renthost;
  QString exportfolder;
  bool skipseen = true;
  int siteGoneSeconds = 60;
  int layoutFailures = 10;
  int agentListings = 3;
  int detailIntervalMs = TQorvConfig::kMinDetailIntervalMs;

  static TEditableSettings Of(const TQorvConfig& cfg);
};

// Why the settings cannot be saved (for the user), or empty when they can: a site address
// that is no http(s) address, a rent host that is no host name, an export folder that is
// no folder, a number out of its range, a detail pace faster than the program's.
QString CheckEditableSettings(const TEditableSettings& s);

// Changes to qorv.cfg's section [config]: a key and its new value, or none to take the key
// out.
using TSettingChanges = std::vector<std::pair<QString, std::optional<QString>>>;
// The changes that bring the file from before to after (keys whose value differs).
TSettingChanges ChangesOf(const TQorvConfig& before, const TEditableSettings& after);
// The changes that replace the schedule of before with schedule.
TSettingChanges ScheduleChanges(const TQorvConfig& before, const std::vector<TScheduledSearch>& schedule);

// Writes changes into the settings file at path, keeping every other line (comments, other
// keys, other sections) byte for byte, in whatever encoding the file has (UTF-8, or GBK
// when it is no valid UTF-8; a line written anew is in the same encoding): a key is
// rewritten where it stands, a new key goes after its commented-out example or at the end
// of [config]. The new file takes the old one's
// place only once it is wholly on the disk; on failure the old file stays as it was and why
// says what went wrong.
bool WriteQorvSettings(const QString& path, const TSettingChanges& changes, QString* why = nullptr);

// The settings file's path: the program folder's qorv.cfg.
QString QorvConfigPath();
// Reads the settings (UTF-8, or GBK when the file is no valid UTF-8); a missing file or
// section, or a file that is no plain file of at most kQorvConfigMaxBytes, reads as empty.
TQorvConfig LoadQorvConfig(const QString& path = QorvConfigPath());
// Records that the first-run actions have been done ("first" = 1); false (why says why)
// when the file could not be written.
bool SaveFirstRunDone(const QString& path = QorvConfigPath(), QString* why = nullptr);
// Said when the first-run mark could not be written.
QString FirstRunNotSavedText(const QString& why);
// The largest settings file read (the example with every key is a few KB).
inline constexpr qint64 kQorvConfigMaxBytes = 1024 * 1024;

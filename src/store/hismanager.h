#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "records/CarInfo.h"
#include "records/HourseInfo.h"
#include "records/RecordFields.h"
#include "store/RecordIndex.h"

class TDataManager;
class TSQLiteTable;

// One history entry (a searched area of one site) as the screens show it.
struct THisInfo {
  QString CityName;          // the area name as stored in areaname
  int ID = 0;                // the entry's ID in tbl_his
  std::uint8_t GetType = 0;  // 0 used cars, 1 houses
  int Count = 0;             // records under the entry when loaded; the screens keep it up
  QString FirstAt, LastAt;   // when its first and last record were collected; empty: not known
};

// How a collected record fared in AddCarList / AddHouseList.
enum class TStoreResult {
  Stored,     // written under its own new ID; the load callback has run
  Duplicate,  // the same name and telephone are already stored; nothing happened
  Failed,     // the database refused it (see LastError()); nothing was written or shown
  EntryGone,  // its history entry was deleted meanwhile: dropped, nothing was written or shown
};

// Keeps the collected records in the database under their history entries and feeds
// them back to the screens through the callbacks. Window thread only.
class THisManager {
 public:
  // The receiver owns the entry.
  using TOnLoadHis = std::function<void(std::unique_ptr<THisInfo> HisInfo)>;
  // badd: just collected and stored (true) or reloaded (false).
  using TOnLoadCarList = std::function<void(const TCarInfo& CarInfo, bool badd)>;
  // istat marks a reload batch: 1 first row, 2 last row, 0 otherwise (and for a
  // single row).
  using TOnLoadHouseList = std::function<void(const THourseInfo& HouseInfo, std::uint8_t istat, bool badd)>;

  explicit THisManager(TDataManager* data);
  virtual ~THisManager();
  THisManager(const THisManager&) = delete;
  THisManager& operator=(const THisManager&) = delete;

  // The entry of this area name and site kind, created (and announced through
  // FOnLoadHis) when there is none. 0 when it could not be created. A failing lookup
  // throws TDataError.
  int AddHis(const QString& cityname, std::uint8_t gettype);
  // Store a collected record under the entry areaid unless the same contact (name and
  // telephone, anywhere in the table) is stored already. On success the record gets
  // its row's ID and the load callback runs with badd true. Never throws.
  TStoreResult AddCarList(TCarInfo& CarInfo, int areaid);
  // The same for a record of either kind, without the load callback.
  TStoreResult AddRecord(TRecordValue& record, int areaid);
  TStoreResult AddHouseList(THourseInfo& HourseInfo, int areaid);

  // Reloads in ascending ID order through the callbacks, reading PageSize rows at a
  // time and handing each row on as its page is read. A reload covers the records the
  // entry has when it starts; one stored meanwhile comes only through the store's
  // callback (badd true). Throw TDataError.
  void LoadHis(std::uint8_t gettype);
  void LoadCarList(int areaid);
  void LoadHouseList(int areaid);
  // The same pages, bounds and order as LoadCarList (gettype 0) or LoadHouseList (any
  // other), but each row is handed on as read, its stored values untouched, for code
  // that copies them (the text export) rather than showing them. The callbacks are not
  // called. Throw TDataError.
  void ReadStoredRows(std::uint8_t gettype, int areaid, const std::function<void(const TSQLiteTable& row)>& onRow);

  // Deletes; false when the database refused (nothing is deleted then).
  bool DelHis(int hid, int gettype);
  bool ClearCarList(int areaid);
  bool ClearHouseList(int areaid);
  // sid: a comma-separated list of record IDs such as "12,15,16". A list with anything
  // but numbers deletes nothing.
  bool DelCarList(const QString& sid);
  bool DelHouseList(const QString& sid);

  // The record a Duplicate result met (the seller as stored before) and its entry; zeros
  // after any other result. When the entry is another than the one the record was for,
  // that entry lists the stored record from then on (TRecordReader::HeldElsewhere).
  struct THeldRecord {
    int id = 0;
    int hid = 0;
  };
  const THeldRecord& LastDuplicate() const { return m_lastDuplicate; }

  // The area name of the entry that holds a stored seller (same name and telephone) of
  // the kind (0 used cars, 1 houses); empty when none does or the look-up fails.
  QString AreaHoldingContact(std::uint8_t gettype, const QString& UName, const QString& Tel);

  // Why the last failed store or delete failed, for the window to tell the user.
  const QString& LastError() const { return m_lastError; }

  // The find index, the entries' spans and the marks the store keeps beside the records.
  TRecordIndex& Index() { return *m_index; }

  TDataManager* objdata;  // not owned
  TOnLoadHis FOnLoadHis;
  TOnLoadCarList FOnLoadCarList;
  TOnLoadHouseList FOnLoadHouseList;
  int PageSize = 1000;   // rows a reload reads at a time
  TCarInfo objCar;       // refilled for every reloaded car row
  THourseInfo objhouse;  // refilled for every reloaded house row

 private:
  // Whether a collected record may go into table under areaid: Stored means yes.
  TStoreResult Admit(const QString& table, const QString& UName, const QString& Tel, int areaid);
  bool DelList(const QString& table, const QString& sid);
  bool ClearList(TSiteKind kind, int areaid);
  bool Fail(const QString& why);
  std::unique_ptr<TSQLiteTable> ReadPage(const QString& table, int areaid, qint64 after, qint64 last);
  void LoadPaged(const QString& table, int areaid, const std::function<void(const TSQLiteTable&)>& fill,
                 const std::function<void(std::uint8_t istat)>& handOn);

  QString m_lastError;
  THeldRecord m_lastDuplicate;
  std::unique_ptr<TRecordIndex> m_index;
};

#include "store/hismanager.h"

#include "store/DataManager.h"

#include <algorithm>

namespace {

int ToIntDef(const QString& text) {
  bool ok = false;
  const int value = text.toInt(&ok);
  return ok ? value : 0;
}

}  // namespace

THisManager::THisManager(TDataManager* data) : objdata(data) {}

THisManager::~THisManager() = default;

bool THisManager::Fail(const QString& why) {
  m_lastError = why;
  return false;
}

int THisManager::AddHis(const QString& cityname, std::uint8_t gettype) {
  m_lastError.clear();
  objdata->ReSet();
  {
    const auto found = objdata->GetTable(
        "select ID from tbl_his where areaname=? and gettype=" + QString::number(gettype) + " order by ID limit 1",
        {cityname});
    if (found->RowCount() > 0) return ToIntDef(found->FieldAsString(0));
  }
  objdata->ReSet();
  objdata->AddField("areaname", cityname);
  objdata->AddField("gettype", static_cast<int>(gettype));
  // The new entry's number comes from its own insert: after a failed insert the
  // table's largest ID would be another area's entry.
  const int id = objdata->InsertTable("tbl_his");
  if (id == 0) {
    Fail(objdata->LastError());
    return 0;
  }
  if (FOnLoadHis) {
    auto info = std::make_unique<THisInfo>();
    info->CityName = cityname;
    info->ID = id;
    info->GetType = gettype;
    info->Count = 0;
    FOnLoadHis(std::move(info));
  }
  return id;
}

bool THisManager::EntryExists(int areaid) {
  const auto t = objdata->GetTable("select ID from tbl_his where ID=" + QString::number(areaid), {});
  return t->RowCount() > 0;
}

bool THisManager::IsDuplicate(const QString& table, const QString& UName, const QString& Tel) {
  const auto t = objdata->GetTable("select ID from " + table + " where UName=? and Tel=? limit 1", {UName, Tel});
  return t->RowCount() > 0;
}

TStoreResult THisManager::Admit(const QString& table, const QString& UName, const QString& Tel, int areaid) {
  m_lastError.clear();
  objdata->ReSet();
  // A record only ever goes under an existing entry: one stored under a missing or
  // deleted entry would never be shown, yet would block the contact for good.
  if (areaid <= 0) {
    Fail(QStringLiteral("no history entry to store the record under"));
    return TStoreResult::Failed;
  }
  try {
    // The user deleted the entry while its task's last pages were still arriving: the
    // record goes with it.
    if (!EntryExists(areaid)) return TStoreResult::EntryGone;
    if (IsDuplicate(table, UName, Tel)) return TStoreResult::Duplicate;
  } catch (const TDataError& e) {
    Fail(e.Text());
    return TStoreResult::Failed;
  }
  return TStoreResult::Stored;
}

TStoreResult THisManager::AddCarList(TCarInfo& CarInfo, int areaid) {
  if (const TStoreResult r = Admit("tbl_car", CarInfo.UName, CarInfo.Tel, areaid); r != TStoreResult::Stored) return r;
  objdata->ReSet();
  objdata->AddField("hid", areaid);
  objdata->AddField("CarName", CarInfo.CarName);
  objdata->AddField("UName", CarInfo.UName);
  objdata->AddField("Tel", CarInfo.Tel);
  objdata->AddField("price", CarInfo.price);
  objdata->AddField("safedate", CarInfo.safedate);
  objdata->AddField("checkdate", CarInfo.checkdate);
  objdata->AddField("StartDate", CarInfo.StartDate);
  objdata->AddField("licheng", CarInfo.licheng);
  objdata->AddField("pailang", CarInfo.pailang);
  const int id = objdata->InsertTable("tbl_car");
  if (id == 0) {
    Fail(objdata->LastError());
    return TStoreResult::Failed;
  }
  CarInfo.ID = id;
  if (FOnLoadCarList) FOnLoadCarList(CarInfo, true);
  return TStoreResult::Stored;
}

TStoreResult THisManager::AddHouseList(THourseInfo& HourseInfo, int areaid) {
  if (const TStoreResult r = Admit("tbl_house", HourseInfo.UName, HourseInfo.Tel, areaid); r != TStoreResult::Stored)
    return r;
  objdata->ReSet();
  objdata->AddField("hid", areaid);
  objdata->AddField("HName", HourseInfo.HName);
  objdata->AddField("UName", HourseInfo.UName);
  objdata->AddField("Tel", HourseInfo.Tel);
  objdata->AddField("hx", HourseInfo.hx);
  objdata->AddField("mj", HourseInfo.mj);
  objdata->AddField("xq", HourseInfo.xq);
  objdata->AddField("lx", HourseInfo.lx);
  objdata->AddField("cx", HourseInfo.cx);
  objdata->AddField("lc", HourseInfo.lc);
  objdata->AddField("dz", HourseInfo.dz);
  const int id = objdata->InsertTable("tbl_house");
  if (id == 0) {
    Fail(objdata->LastError());
    return TStoreResult::Failed;
  }
  HourseInfo.ID = id;
  if (FOnLoadHouseList) FOnLoadHouseList(HourseInfo, 0, true);
  return TStoreResult::Stored;
}

void THisManager::LoadHis(std::uint8_t gettype) {
  objdata->ReSet();
  objdata->SqlCmd = "select * from tbl_his where gettype=" + QString::number(gettype) + " order by ID";
  const auto t = objdata->GetTable();
  if (t->RowCount() == 0) return;
  const int fArea = t->GetFieldIndex("areaname");
  const int fID = t->GetFieldIndex("ID");
  for (; !t->Eof(); t->Next()) {
    auto info = std::make_unique<THisInfo>();
    info->CityName = t->FieldAsString(fArea);
    info->ID = ToIntDef(t->FieldAsString(fID));
    info->GetType = gettype;
    if (gettype == 0)
      info->Count = objdata->GetAllCount("select count(ID) from tbl_car where hid = " + QString::number(info->ID));
    else if (gettype == 1)
      info->Count = objdata->GetAllCount("select count(ID) from tbl_house where hid = " + QString::number(info->ID));
    if (FOnLoadHis) FOnLoadHis(std::move(info));
  }
}

std::unique_ptr<TSQLiteTable> THisManager::ReadPage(const QString& table, int areaid, qint64 after, qint64 last) {
  objdata->ReSet();
  return objdata->GetTable("select * from " + table + " where hid=? and ID>? and ID<=? order by ID limit " +
                               QString::number(std::max(1, PageSize)),
                           {std::int64_t{areaid}, std::int64_t{after}, std::int64_t{last}});
}

// Pages of PageSize rows in ID order, each handed on before the next is read, so a
// reload holds one page (and the next, at a page's end) however large the entry. The
// read ends at the highest ID the entry has when it starts: a record stored meanwhile
// (from inside a callback, or a live record of a running task) reaches the screens
// through the store's own callback and is therefore neither lost nor handed on twice.
// Nothing of the layer is needed between two rows of a page.
void THisManager::LoadPaged(const QString& table, int areaid, const std::function<void(const TSQLiteTable&)>& fill,
                            const std::function<void(std::uint8_t istat)>& handOn) {
  const qint64 last = objdata->GetAllCount("select max(ID) from " + table + " where hid=" + QString::number(areaid));
  if (last <= 0) return;
  std::unique_ptr<TSQLiteTable> page = ReadPage(table, areaid, 0, last);
  bool first = true;
  while (page && page->RowCount() > 0) {
    const int fID = page->GetFieldIndex("ID");
    std::unique_ptr<TSQLiteTable> next;
    for (int row = 0; !page->Eof(); page->Next(), ++row) {
      fill(*page);
      const qint64 id = page->FieldAsString(fID).toLongLong();
      bool more = row + 1 < page->RowCount();
      if (!more) {
        next = ReadPage(table, areaid, id, last);
        more = next && next->RowCount() > 0;
      }
      // A batch needs two rows: the first opens it, the last closes it.
      const std::uint8_t istat = first ? (more ? 1 : 0) : (more ? 0 : 2);
      first = false;
      handOn(istat);
    }
    page = std::move(next);
  }
}

void THisManager::LoadCarList(int areaid) {
  int fCarName = 0, fUName = 0, fTel = 0, fprice = 0, fsafedate = 0, fcheckdate = 0, fStartDate = 0, flicheng = 0,
      fpailang = 0, fID = 0;
  bool indexed = false;  // every page has the same columns
  LoadPaged(
      "tbl_car", areaid,
      [&](const TSQLiteTable& t) {
        if (!indexed) {
          indexed = true;
          fCarName = t.GetFieldIndex("CarName");
          fUName = t.GetFieldIndex("UName");
          fTel = t.GetFieldIndex("Tel");
          fprice = t.GetFieldIndex("price");
          fsafedate = t.GetFieldIndex("safedate");
          fcheckdate = t.GetFieldIndex("checkdate");
          fStartDate = t.GetFieldIndex("StartDate");
          flicheng = t.GetFieldIndex("licheng");
          fpailang = t.GetFieldIndex("pailang");
          fID = t.GetFieldIndex("ID");
        }
        objCar.CarName = t.FieldAsString(fCarName);
        objCar.UName = t.FieldAsString(fUName);
        objCar.Tel = t.FieldAsString(fTel);
        objCar.price = t.FieldAsString(fprice);
        objCar.safedate = t.FieldAsString(fsafedate);
        objCar.checkdate = t.FieldAsString(fcheckdate);
        objCar.StartDate = t.FieldAsString(fStartDate);
        objCar.licheng = t.FieldAsString(flicheng);
        objCar.pailang = t.FieldAsString(fpailang);
        objCar.ID = ToIntDef(t.FieldAsString(fID));
      },
      [&](std::uint8_t) {
        if (FOnLoadCarList) FOnLoadCarList(objCar, false);
      });
}

void THisManager::LoadHouseList(int areaid) {
  int fHName = 0, fUName = 0, fTel = 0, fhx = 0, fmj = 0, fxq = 0, flx = 0, fcx = 0, flc = 0, fdz = 0, fID = 0;
  bool indexed = false;  // every page has the same columns
  LoadPaged(
      "tbl_house", areaid,
      [&](const TSQLiteTable& t) {
        if (!indexed) {
          indexed = true;
          fHName = t.GetFieldIndex("HName");
          fUName = t.GetFieldIndex("UName");
          fTel = t.GetFieldIndex("Tel");
          fhx = t.GetFieldIndex("hx");
          fmj = t.GetFieldIndex("mj");
          fxq = t.GetFieldIndex("xq");
          flx = t.GetFieldIndex("lx");
          fcx = t.GetFieldIndex("cx");
          flc = t.GetFieldIndex("lc");
          fdz = t.GetFieldIndex("dz");
          fID = t.GetFieldIndex("ID");
        }
        objhouse.HName = t.FieldAsString(fHName);
        objhouse.UName = t.FieldAsString(fUName);
        objhouse.Tel = t.FieldAsString(fTel);
        objhouse.hx = t.FieldAsString(fhx);
        objhouse.mj = t.FieldAsString(fmj);
        objhouse.xq = t.FieldAsString(fxq);
        objhouse.lx = t.FieldAsString(flx);
        objhouse.cx = t.FieldAsString(fcx);
        objhouse.lc = t.FieldAsString(flc);
        objhouse.dz = t.FieldAsString(fdz);
        objhouse.ID = ToIntDef(t.FieldAsString(fID));
      },
      [&](std::uint8_t istat) {
        if (FOnLoadHouseList) FOnLoadHouseList(objhouse, istat, false);
      });
}

bool THisManager::ClearCarList(int areaid) {
  m_lastError.clear();
  objdata->ReSet();
  objdata->SetCondition("hid=" + QString::number(areaid));
  return objdata->DeleteTable("tbl_car") || Fail(objdata->LastError());
}

bool THisManager::ClearHouseList(int areaid) {
  m_lastError.clear();
  objdata->ReSet();
  objdata->SetCondition("hid=" + QString::number(areaid));
  return objdata->DeleteTable("tbl_house") || Fail(objdata->LastError());
}

// The records and the entry go together in one transaction: either both are deleted or
// neither is, so a failure never leaves records without their entry or an entry emptied.
bool THisManager::DelHis(int hid, int gettype) {
  m_lastError.clear();
  const bool done = objdata->InTransaction([&] {
    const bool cleared = gettype != 0 ? ClearHouseList(hid) : ClearCarList(hid);
    if (!cleared) return false;
    objdata->ReSet();
    objdata->SetCondition("ID=" + QString::number(hid));
    return objdata->DeleteTable("tbl_his");
  });
  return done || Fail(objdata->LastError());
}

// The list is rebuilt from the numbers it holds, so nothing but numbers reaches SQL.
bool THisManager::DelList(const QString& table, const QString& sid) {
  m_lastError.clear();
  objdata->ReSet();
  QString ids;
  for (const QString& part : sid.split(QLatin1Char(','))) {
    bool ok = false;
    const qlonglong id = part.trimmed().toLongLong(&ok);
    if (!ok) return sid.trimmed().isEmpty() || Fail("not a list of record numbers: " + sid);
    if (!ids.isEmpty()) ids += QLatin1Char(',');
    ids += QString::number(id);
  }
  objdata->SetCondition("ID in (" + ids + ")");
  return objdata->DeleteTable(table) || Fail(objdata->LastError());
}

bool THisManager::DelCarList(const QString& sid) { return DelList("tbl_car", sid); }

bool THisManager::DelHouseList(const QString& sid) { return DelList("tbl_house", sid); }

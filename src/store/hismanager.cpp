#include "store/hismanager.h"

#include <array>
#include <functional>
#include <utility>

#include "store/DataManager.h"

#include <algorithm>

namespace {

int ToIntDef(const QString& text) {
  bool ok = false;
  const int value = text.toInt(&ok);
  return ok ? value : 0;
}

// The record table of a kind as stored (0 used cars, any other houses).
QString RecordTable(std::uint8_t gettype) {
  return gettype == 0 ? QStringLiteral("tbl_car") : QStringLiteral("tbl_house");
}

// The text columns of a record table and the fields they fill.
template <typename TInfo, std::size_t N>
using TRecordColumns = std::array<std::pair<const char*, QString TInfo::*>, N>;

// Fills target from a row of a reloaded page: the text columns and the ID. The columns
// are looked up once, on the first row (every page has the same columns).
template <typename TInfo, std::size_t N>
class TRowReader {
 public:
  TRowReader(TInfo& target, const TRecordColumns<TInfo, N>& columns) : m_target(target), m_columns(columns) {}
  void operator()(const TSQLiteTable& t) {
    if (!m_indexed) {
      m_indexed = true;
      for (std::size_t i = 0; i < N; ++i) m_index[i] = t.GetFieldIndex(m_columns[i].first);
      m_id = t.GetFieldIndex("ID");
    }
    for (std::size_t i = 0; i < N; ++i) m_target.*(m_columns[i].second) = t.FieldAsString(m_index[i]);
    m_target.ID = ToIntDef(t.FieldAsString(m_id));
  }

 private:
  TInfo& m_target;
  const TRecordColumns<TInfo, N>& m_columns;
  std::array<int, N> m_index{};
  int m_id = 0;
  bool m_indexed = false;
};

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

QString THisManager::AreaHoldingContact(std::uint8_t gettype, const QString& UName, const QString& Tel) {
  const QString table = RecordTable(gettype);
  try {
    objdata->ReSet();
    const auto t =
        objdata->GetTable("select h.areaname from " + table +
                              " r join tbl_his h on h.ID = r.hid where r.UName=? and r.Tel=? order by r.ID limit 1",
                          {UName, Tel});
    return t->RowCount() > 0 ? t->FieldAsString(0) : QString();
  } catch (const TDataError&) {
    return {};
  }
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
  static const TRecordColumns<TCarInfo, 9> kColumns{{{"CarName", &TCarInfo::CarName},
                                                     {"UName", &TCarInfo::UName},
                                                     {"Tel", &TCarInfo::Tel},
                                                     {"price", &TCarInfo::price},
                                                     {"safedate", &TCarInfo::safedate},
                                                     {"checkdate", &TCarInfo::checkdate},
                                                     {"StartDate", &TCarInfo::StartDate},
                                                     {"licheng", &TCarInfo::licheng},
                                                     {"pailang", &TCarInfo::pailang}}};
  TRowReader<TCarInfo, 9> read(objCar, kColumns);
  LoadPaged("tbl_car", areaid, std::ref(read), [&](std::uint8_t) {
    if (FOnLoadCarList) FOnLoadCarList(objCar, false);
  });
}

void THisManager::LoadHouseList(int areaid) {
  static const TRecordColumns<THourseInfo, 10> kColumns{{{"HName", &THourseInfo::HName},
                                                         {"UName", &THourseInfo::UName},
                                                         {"Tel", &THourseInfo::Tel},
                                                         {"hx", &THourseInfo::hx},
                                                         {"mj", &THourseInfo::mj},
                                                         {"xq", &THourseInfo::xq},
                                                         {"lx", &THourseInfo::lx},
                                                         {"cx", &THourseInfo::cx},
                                                         {"lc", &THourseInfo::lc},
                                                         {"dz", &THourseInfo::dz}}};
  TRowReader<THourseInfo, 10> read(objhouse, kColumns);
  LoadPaged("tbl_house", areaid, std::ref(read), [&](std::uint8_t istat) {
    if (FOnLoadHouseList) FOnLoadHouseList(objhouse, istat, false);
  });
}

void THisManager::ReadStoredRows(std::uint8_t gettype, int areaid,
                                 const std::function<void(const TSQLiteTable& row)>& onRow) {
  LoadPaged(RecordTable(gettype), areaid, onRow, [](std::uint8_t) {});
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

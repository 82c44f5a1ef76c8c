#include "store/hismanager.h"

#include <array>
#include <functional>
#include <utility>

#include "store/DataManager.h"
#include "store/RecordReader.h"
#include "store/SQLiteTable.h"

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

// Fills a record from a row of a reloaded page: the kind's fields and the ID. The
// columns are looked up once, on the first row (every page has the same columns).
class TFieldReader {
 public:
  explicit TFieldReader(TRecordValue& target) : m_target(target) {}
  void operator()(const TSQLiteTable& t) {
    const auto fields = RecordFields(KindOf(m_target));
    if (m_index.empty()) {
      for (const TRecordField& f : fields) m_index.push_back(t.GetFieldIndex(QLatin1String(f.column)));
      m_id = t.GetFieldIndex("ID");
    }
    for (std::size_t i = 0; i < fields.size(); ++i) FieldText(m_target, i) = t.FieldAsString(m_index[i]);
    const int id = ToIntDef(t.FieldAsString(m_id));
    std::visit([id](auto& info) { info.ID = id; }, m_target);
  }

 private:
  TRecordValue& m_target;
  std::vector<int> m_index;
  int m_id = 0;
};

}  // namespace

// Each public operation below is one TDbOperation: it waits for another program's lock
// no longer than the busy time in all, however many statements it runs.
THisManager::THisManager(TDataManager* data) : objdata(data), m_index(std::make_unique<TRecordIndex>(data)) {}

THisManager::~THisManager() = default;

bool THisManager::Fail(const QString& why) {
  m_lastError = why;
  return false;
}

int THisManager::AddHis(const QString& cityname, std::uint8_t gettype) {
  const TDbOperation operation(objdata);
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

QString THisManager::AreaHoldingContact(std::uint8_t gettype, const QString& UName, const QString& Tel) {
  const TDbOperation operation(objdata);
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
  m_lastDuplicate = {};
  objdata->ReSet();
  // A record only ever goes under an existing entry: one stored under a missing or
  // deleted entry would never be shown, yet would block the contact for good.
  if (areaid <= 0) {
    Fail(QStringLiteral("no history entry to store the record under"));
    return TStoreResult::Failed;
  }
  try {
    // Both questions in one read of the file: the entry is there (the user deleted it
    // while its task's last pages were still arriving: the record goes with it), and
    // the seller is not stored yet.
    bool entryThere = false;
    THeldRecord held;
    objdata->ForEachRow(
        "select exists (select 1 from tbl_his where ID=?), r.ID, r.hid from (select 1) left join "
        "(select ID, hid from " +
            table + " where UName=? and Tel=? order by ID limit 1) r",
        {std::int64_t{areaid}, UName, Tel}, [&](const TStreamRow& r) {
          entryThere = r.Int(0) != 0;
          held = THeldRecord{static_cast<int>(r.Int(1)), static_cast<int>(r.Int(2))};
          return false;
        });
    if (!entryThere) return TStoreResult::EntryGone;
    if (held.id > 0) {
      m_lastDuplicate = held;
      return TStoreResult::Duplicate;
    }
  } catch (const TDataError& e) {
    Fail(e.Text());
    return TStoreResult::Failed;
  }
  return TStoreResult::Stored;
}

// The record's fields go in as the kind's field table names them; the find index and
// the entry's span are kept in the same transaction, so they never disagree with the
// records.
TStoreResult THisManager::AddRecord(TRecordValue& record, int areaid) {
  const TDbOperation operation(objdata);
  const TSiteKind kind = KindOf(record);
  const QString table = RecordTable(SiteKindNumber(kind));
  const QString& UName = FieldText(record, static_cast<std::size_t>(RecordFieldIndex(kind, u"UName")));
  const QString& Tel = FieldText(record, static_cast<std::size_t>(RecordFieldIndex(kind, u"Tel")));
  if (const TStoreResult r = Admit(table, UName, Tel, areaid); r != TStoreResult::Stored) {
    // The search's entry lists the seller where it is stored. A list without that row is
    // no reason to fail the walk: the summary still counts the duplicate.
    if (r == TStoreResult::Duplicate && m_lastDuplicate.hid != areaid)
      objdata->Run("insert or ignore into " + ElsewhereTable(kind) + " (hid, ID) values (?, ?)",
                   {std::int64_t{areaid}, std::int64_t{m_lastDuplicate.id}});
    return r;
  }
  int id = 0;
  const bool stored = objdata->InTransaction([&] {
    objdata->ReSet();
    objdata->AddField("hid", areaid);
    const auto fields = RecordFields(kind);
    for (std::size_t i = 0; i < fields.size(); ++i)
      objdata->AddField(QLatin1String(fields[i].column), FieldText(record, i));
    id = objdata->InsertTable(table);
    return id != 0 && m_index->Added(kind, areaid, id, Tel);
  });
  if (!stored) {
    Fail(objdata->LastError());
    return TStoreResult::Failed;
  }
  std::visit([id](auto& info) { info.ID = id; }, record);
  return TStoreResult::Stored;
}

TStoreResult THisManager::AddCarList(TCarInfo& CarInfo, int areaid) {
  TRecordValue record = CarInfo;
  const TStoreResult r = AddRecord(record, areaid);
  if (r != TStoreResult::Stored) return r;
  CarInfo.ID = std::get<TCarInfo>(record).ID;
  if (FOnLoadCarList) FOnLoadCarList(CarInfo, true);
  return r;
}

TStoreResult THisManager::AddHouseList(THourseInfo& HourseInfo, int areaid) {
  TRecordValue record = HourseInfo;
  const TStoreResult r = AddRecord(record, areaid);
  if (r != TStoreResult::Stored) return r;
  HourseInfo.ID = std::get<THourseInfo>(record).ID;
  if (FOnLoadHouseList) FOnLoadHouseList(HourseInfo, 0, true);
  return r;
}

void THisManager::LoadHis(std::uint8_t gettype) {
  const TDbOperation operation(objdata);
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
    try {
      const TEntrySpan span = TRecordReader(objdata, gettype == 0 ? TSiteKind::Car : TSiteKind::House).Span(info->ID);
      info->FirstAt = span.firstAt;
      info->LastAt = span.lastAt;
    } catch (const TDataError&) {
      // Without the spans the entry shows no dates.
    }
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
  const TDbOperation operation(objdata);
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
  TRecordValue record = TCarInfo{};
  TFieldReader read(record);
  LoadPaged("tbl_car", areaid, std::ref(read), [&](std::uint8_t) {
    objCar = std::get<TCarInfo>(record);
    if (FOnLoadCarList) FOnLoadCarList(objCar, false);
  });
}

void THisManager::LoadHouseList(int areaid) {
  TRecordValue record = THourseInfo{};
  TFieldReader read(record);
  LoadPaged("tbl_house", areaid, std::ref(read), [&](std::uint8_t istat) {
    objhouse = std::get<THourseInfo>(record);
    if (FOnLoadHouseList) FOnLoadHouseList(objhouse, istat, false);
  });
}

void THisManager::ReadStoredRows(std::uint8_t gettype, int areaid,
                                 const std::function<void(const TSQLiteTable& row)>& onRow) {
  LoadPaged(RecordTable(gettype), areaid, onRow, [](std::uint8_t) {});
}

bool THisManager::ClearList(TSiteKind kind, int areaid) {
  const TDbOperation operation(objdata);
  m_lastError.clear();
  const bool done = objdata->InTransaction([&] {
    if (!m_index->EntryCleared(kind, areaid)) return false;
    objdata->ReSet();
    objdata->SetCondition("hid=" + QString::number(areaid));
    return objdata->DeleteTable(RecordTable(SiteKindNumber(kind)));
  });
  return done || Fail(objdata->LastError());
}

bool THisManager::ClearCarList(int areaid) { return ClearList(TSiteKind::Car, areaid); }

bool THisManager::ClearHouseList(int areaid) { return ClearList(TSiteKind::House, areaid); }

// The records and the entry go together in one transaction: either both are deleted or
// neither is, so a failure never leaves records without their entry or an entry emptied.
bool THisManager::DelHis(int hid, int gettype) {
  const TDbOperation operation(objdata);
  m_lastError.clear();
  const bool done = objdata->InTransaction([&] {
    const TSiteKind kind = gettype != 0 ? TSiteKind::House : TSiteKind::Car;
    if (!ClearList(kind, hid) || !m_index->EntryDeleted(kind, hid)) return false;
    objdata->ReSet();
    objdata->SetCondition("ID=" + QString::number(hid));
    return objdata->DeleteTable("tbl_his");
  });
  return done || Fail(objdata->LastError());
}

// The list is rebuilt from the numbers it holds, so nothing but numbers reaches SQL.
bool THisManager::DelList(const QString& table, const QString& sid) {
  const TDbOperation operation(objdata);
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
  const TSiteKind kind = table == QLatin1String("tbl_car") ? TSiteKind::Car : TSiteKind::House;
  const bool done = objdata->InTransaction([&] {
    // The records' entries, for the find index and the spans.
    std::vector<std::pair<int, int>> gone;
    try {
      objdata->ForEachRow("select hid, ID from " + table + " where ID in (" + ids + ")", {}, [&](const TStreamRow& r) {
        gone.emplace_back(static_cast<int>(r.Int(0)), static_cast<int>(r.Int(1)));
        return true;
      });
    } catch (const TDataError& e) {
      Fail(e.Text());
      return false;
    }
    if (!m_index->Removing(kind, gone)) return false;
    objdata->ReSet();
    objdata->SetCondition("ID in (" + ids + ")");
    return objdata->DeleteTable(table);
  });
  return done || Fail(m_lastError.isEmpty() ? objdata->LastError() : m_lastError);
}

bool THisManager::DelCarList(const QString& sid) { return DelList("tbl_car", sid); }

bool THisManager::DelHouseList(const QString& sid) { return DelList("tbl_house", sid); }

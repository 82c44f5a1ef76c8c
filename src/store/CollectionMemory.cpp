#include "store/CollectionMemory.h"

#include "store/DataManager.h"
#include "store/SQLiteTable.h"

namespace {

// Kept apart from the shipped schema: these tables are added to databases of every age
// at open, while the history and record tables are left exactly as they are.
const char* const kMemoryTables[] = {
    // One row per listing address and kind; hid and ID tell under which entry and row
    // its record was stored (ID 0: the seller was stored before, under another listing).
    "CREATE TABLE IF NOT EXISTS tbl_seen (kind integer, url text, hid integer, ID integer, seen_at text)",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_seen_kind_url ON tbl_seen (kind, url)",
    // A record's listing, for opening its page from the list.
    "CREATE INDEX IF NOT EXISTS idx_seen_id ON tbl_seen (ID)",
    // One row per unfinished walk: the search's entry and the city it was in.
    ("CREATE TABLE IF NOT EXISTS tbl_walk (kind integer, hid integer, city text, saved_at text, "
     "PRIMARY KEY (kind, hid))"),
};

QString Kind(TSiteKind kind) { return QString::number(SiteKindNumber(kind)); }

}  // namespace

TCollectionMemory::TCollectionMemory(TDataManager* data) : m_data(data) {
  // A file that refuses (read-only, locked) still collects: reads find nothing and
  // writes fail quietly, as every store write does.
  for (const char* sql : kMemoryTables) m_data->ExecSql(QString::fromLatin1(sql));
}

QSet<QString> TCollectionMemory::SeenUrls(TSiteKind kind) const { return SeenUrlsBelow(kind, QString(), 0); }

QSet<QString> TCollectionMemory::SeenUrlsBelow(TSiteKind kind, const QString& prefix, int newest) const {
  QSet<QString> urls;
  try {
    // A listing whose record the user deleted since (the record, or its whole search) is
    // collected again: only rows whose record, or for a duplicate whose search, is still
    // there count.
    const QString records = kind == TSiteKind::Car ? QStringLiteral("tbl_car") : QStringLiteral("tbl_house");
    QString sql = QStringLiteral("select url from tbl_seen s where %1kind=%2").arg(newest > 0 ? "+" : "", Kind(kind)) +
                  " and (exists (select 1 from " + records +
                  " r where r.ID=s.ID and r.hid=s.hid)"
                  " or (s.ID=0 and exists (select 1 from tbl_his h where h.ID=s.hid)))";
    TSqlArgs args;
    if (!prefix.isEmpty()) {
      // The addresses starting with prefix: up to the text whose last character is one
      // past prefix's.
      QString after = prefix;
      after.back() = QChar(after.back().unicode() + 1);
      sql += QStringLiteral(" and url >= ? and url < ?");
      args = {prefix, after};
    }
    // The newest ones: a row is written anew each time a listing is remembered again, so
    // a backward scan of the table (not the address index, "+kind") stops at the first
    // matching rows.
    if (newest > 0) sql += QStringLiteral(" order by rowid desc limit %1").arg(newest);
    const auto t = m_data->GetTable(sql, args);
    urls.reserve(t->RowCount());
    for (; !t->Eof(); t->Next()) urls.insert(t->FieldAsString(0));
  } catch (const TDataError&) {
    // Nothing remembered: every listing is fetched, as without the table.
  }
  return urls;
}

bool TCollectionMemory::MarkSeen(TSiteKind kind, const QString& url, std::int32_t hid, int id) {
  if (url.isEmpty()) return false;
  // A stored record takes the row over (the listing's earlier record may have been
  // deleted meanwhile); a duplicate leaves a row that is there alone.
  const QString verb = id > 0 ? QStringLiteral("insert or replace") : QStringLiteral("insert or ignore");
  return m_data->ExecSql(verb + " into tbl_seen (kind, url, hid, ID, seen_at) values (" + Kind(kind) + "," +
                         SqlQuote(url) + "," + QString::number(hid) + "," + QString::number(id) + ",datetime('now'))");
}

double TCollectionMemory::CityRecordsHint(TSiteKind kind, std::int32_t hid) const {
  // Searches of every city of a province ("广东-全部") say nothing of one city.
  const auto singleCity = [](const QString& area) { return !area.endsWith(QStringLiteral("-全部")); };
  double own = 0;
  double sum = 0;
  int cities = 0;
  try {
    m_data->ForEachRow(
        "select h.ID, h.areaname, s.records from tbl_his h join tbl_his_span s on s.hid = h.ID "
        "where h.gettype=" +
            Kind(kind) + " and s.records > 0",
        {}, [&](const TStreamRow& r) {
          if (!singleCity(r.Text(1))) return true;
          const auto records = static_cast<double>(r.Int(2));
          if (r.Int(0) == hid) own = records;
          sum += records;
          ++cities;
          return true;
        });
  } catch (const TDataError&) {
    return 0;
  }
  if (own > 0) return own;
  return cities > 0 ? sum / cities : 0;
}

QString TCollectionMemory::ListingUrl(TSiteKind kind, std::int32_t hid, int id) const {
  if (id <= 0) return {};
  QString url;
  try {
    // The entry as well: a record number given again after a delete must not open the
    // page of the record that had it before.
    m_data->ForEachRow("select url from tbl_seen where ID=? and kind=? and hid=? order by rowid desc limit 1",
                       {std::int64_t{id}, std::int64_t{SiteKindNumber(kind)}, std::int64_t{hid}},
                       [&](const TStreamRow& r) {
                         url = r.Text(0);
                         return false;
                       });
  } catch (const TDataError&) {
    return {};
  }
  return url;
}

std::optional<TInterruptedWalk> TCollectionMemory::Interrupted(TSiteKind kind, std::int32_t hid) const {
  try {
    const auto t = m_data->GetTable(
        "select city, saved_at from tbl_walk where kind=" + Kind(kind) + " and hid=" + QString::number(hid), {});
    if (t->RowCount() == 0) return std::nullopt;
    return TInterruptedWalk{t->FieldAsString(0), t->FieldAsString(1)};
  } catch (const TDataError&) {
    return std::nullopt;
  }
}

bool TCollectionMemory::SaveWalk(TSiteKind kind, std::int32_t hid, const QString& city) {
  return m_data->ExecSql("insert or replace into tbl_walk (kind, hid, city, saved_at) values (" + Kind(kind) + "," +
                         QString::number(hid) + "," + SqlQuote(city) + ",datetime('now'))");
}

bool TCollectionMemory::ClearWalk(TSiteKind kind, std::int32_t hid) {
  return m_data->ExecSql("delete from tbl_walk where kind=" + Kind(kind) + " and hid=" + QString::number(hid));
}

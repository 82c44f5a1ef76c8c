#include "store/RecordReader.h"

#include <algorithm>

#include "store/DataManager.h"
#include "store/SQLiteTable.h"

namespace {

QString Placeholders(std::size_t n) {
  QString out;
  out.reserve(static_cast<qsizetype>(n) * 2);
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? QStringLiteral("?") : QStringLiteral(",?");
  return out;
}

// IDs go to SQL in slices: SQLite takes a limited number of parameters.
constexpr std::size_t kSlice = 500;

}  // namespace

TRecordReader::TRecordReader(TDataManager* data, TSiteKind kind) : m_data(data), m_kind(kind) {}

QString TRecordReader::Table() const { return m_kind == TSiteKind::House ? "tbl_house" : "tbl_car"; }

QString TRecordReader::EntryCondition(int hid) const {
  if (hid > 0) return QStringLiteral("hid=%1").arg(hid);
  return QStringLiteral("hid in (select ID from tbl_his where gettype=%1)").arg(SiteKindNumber(m_kind));
}

qint64 TRecordReader::Count(int hid) const {
  qint64 n = 0;
  const QString sql = hid > 0 ? QStringLiteral("select records from tbl_his_span where hid=%1").arg(hid)
                              : QStringLiteral(
                                    "select coalesce(sum(s.records),0) from tbl_his_span s join tbl_his h "
                                    "on h.ID = s.hid where h.gettype=%1")
                                    .arg(SiteKindNumber(m_kind));
  m_data->ForEachRow(sql, {}, [&](const TStreamRow& r) {
    n = r.Int(0);
    return false;
  });
  return n;
}

TEntrySpan TRecordReader::Span(int hid) const {
  TEntrySpan span;
  m_data->ForEachRow("select records, first_at, last_at from tbl_his_span where hid=?", {std::int64_t{hid}},
                     [&](const TStreamRow& r) {
                       span.records = r.Int(0);
                       span.firstAt = r.Text(1);
                       span.lastAt = r.Text(2);
                       return false;
                     });
  return span;
}

std::vector<int> TRecordReader::IdsAfter(int hid, int after, int n) const {
  std::vector<int> ids;
  ids.reserve(static_cast<std::size_t>(std::max(0, n)));
  m_data->ForEachRow("select ID from " + Table() + " where " + EntryCondition(hid) + " and ID > ? order by ID limit ?",
                     {std::int64_t{after}, std::int64_t{n}}, [&](const TStreamRow& r) {
                       ids.push_back(static_cast<int>(r.Int(0)));
                       return true;
                     });
  return ids;
}

std::vector<int> TRecordReader::IdsBefore(int hid, int before, int n) const {
  std::vector<int> ids;
  ids.reserve(static_cast<std::size_t>(std::max(0, n)));
  m_data->ForEachRow(
      "select ID from " + Table() + " where " + EntryCondition(hid) + " and ID < ? order by ID desc limit ?",
      {std::int64_t{before}, std::int64_t{n}}, [&](const TStreamRow& r) {
        ids.push_back(static_cast<int>(r.Int(0)));
        return true;
      });
  return ids;
}

std::vector<int> TRecordReader::AllIds(int hid) const {
  std::vector<int> ids;
  m_data->ForEachRow("select ID from " + Table() + " where " + EntryCondition(hid) + " order by ID", {},
                     [&](const TStreamRow& r) {
                       ids.push_back(static_cast<int>(r.Int(0)));
                       return true;
                     });
  return ids;
}

void TRecordReader::EachRecord(const std::vector<int>& ids,
                               const std::function<void(const TStoredRecord&)>& onRecord) const {
  const auto fields = RecordFields(m_kind);
  QString cols;
  for (const TRecordField& f : fields) cols += QLatin1Char(',') + QLatin1String(f.column);
  TStoredRecord rec;
  if (m_kind == TSiteKind::House) rec.value = THourseInfo{};
  for (std::size_t at = 0; at < ids.size(); at += kSlice) {
    const std::size_t n = std::min(kSlice, ids.size() - at);
    TSqlArgs args;
    args.reserve(n);
    for (std::size_t i = 0; i < n; ++i) args.emplace_back(std::int64_t{ids[at + i]});
    m_data->ForEachRow(
        "select ID, hid" + cols + " from " + Table() + " where ID in (" + Placeholders(n) + ") order by ID", args,
        [&](const TStreamRow& r) {
          rec.id = static_cast<int>(r.Int(0));
          rec.hid = static_cast<int>(r.Int(1));
          for (std::size_t f = 0; f < fields.size(); ++f) FieldText(rec.value, f) = r.Text(2 + static_cast<int>(f));
          std::visit([&](auto& v) { v.ID = rec.id; }, rec.value);
          onRecord(rec);
          return true;
        });
  }
}

std::unordered_map<int, TStoredRecord> TRecordReader::Records(const std::vector<int>& ids) const {
  std::unordered_map<int, TStoredRecord> out;
  EachRecord(ids, [&](const TStoredRecord& rec) { out.emplace(rec.id, rec); });
  return out;
}

namespace {

// A record's place in an order by one field.
struct TSortKey {
  int id;
  bool hasNumber;
  double number;
  std::uint64_t head;  // the text's first four UTF-16 units, to compare most texts without reading them
  QString text;
};

TSortKey MakeSortKey(int id, QString text, TFieldOrder order) {
  TSortKey k{id, false, 0, 0, std::move(text)};
  if (order == TFieldOrder::Number) k.hasNumber = FieldNumber(k.text, &k.number);
  // A text shorter than four units is padded with 0, below every unit a text holds, so
  // that heads compare as the texts do; equal heads leave the texts to decide.
  for (qsizetype i = 0; i < 4; ++i) k.head = (k.head << 16) | (i < k.text.size() ? k.text.at(i).unicode() : 0u);
  return k;
}

bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

// The IDs of keys in the field's order (values with a number first, by it; then by text;
// ties by ID), or nothing once stopped.
std::vector<int> OrderOf(std::vector<TSortKey>& keys, bool descending, const std::atomic<bool>* stop) {
  if (Stopped(stop)) return {};
  const auto less = [](const TSortKey& a, const TSortKey& b) {
    if (a.hasNumber != b.hasNumber) return a.hasNumber;
    if (a.hasNumber && a.number != b.number) return a.number < b.number;
    if (a.head != b.head) return a.head < b.head;
    if (const int c = a.text.compare(b.text); c != 0) return c < 0;
    return a.id < b.id;
  };
  // Every key differs (the ID settles ties), so an unstable sort gives the one order.
  std::sort(keys.begin(), keys.end(), less);
  if (Stopped(stop)) return {};
  if (descending) std::reverse(keys.begin(), keys.end());
  std::vector<int> out;
  out.reserve(keys.size());
  for (const TSortKey& k : keys) out.push_back(k.id);
  return out;
}

}  // namespace

std::vector<int> TRecordReader::SortedBy(std::vector<int> ids, int field, bool descending,
                                         const std::atomic<bool>* stop) const {
  const auto fields = RecordFields(m_kind);
  if (field < 0 || static_cast<std::size_t>(field) >= fields.size()) return ids;
  const TRecordField& f = fields[static_cast<std::size_t>(field)];
  std::vector<TSortKey> keys;
  keys.reserve(ids.size());
  std::sort(ids.begin(), ids.end());
  // One pass over the column of the records in question, in ID slices.
  for (std::size_t at = 0; at < ids.size() && !Stopped(stop); at += kSlice) {
    const std::size_t n = std::min(kSlice, ids.size() - at);
    TSqlArgs args;
    args.reserve(n);
    for (std::size_t i = 0; i < n; ++i) args.emplace_back(std::int64_t{ids[at + i]});
    m_data->ForEachRow(
        "select ID, " + QLatin1String(f.column) + " from " + Table() + " where ID in (" + Placeholders(n) + ")", args,
        [&](const TStreamRow& r) {
          keys.push_back(MakeSortKey(static_cast<int>(r.Int(0)), r.Text(1), f.order));
          return true;
        });
  }
  return OrderOf(keys, descending, stop);
}

std::vector<int> TRecordReader::SortedEntry(int hid, int field, bool descending, const std::atomic<bool>* stop) const {
  const auto fields = RecordFields(m_kind);
  if (field < 0 || static_cast<std::size_t>(field) >= fields.size()) {
    std::vector<int> ids = AllIds(hid);
    if (descending) std::reverse(ids.begin(), ids.end());
    return ids;
  }
  const TRecordField& f = fields[static_cast<std::size_t>(field)];
  std::vector<TSortKey> keys;
  keys.reserve(static_cast<std::size_t>(std::max<qint64>(0, Count(hid))));
  std::size_t seen = 0;
  m_data->ForEachRow("select ID, " + QLatin1String(f.column) + " from " + Table() + " where " + EntryCondition(hid), {},
                     [&](const TStreamRow& r) {
                       // A look at the stop flag now and then: a newer order makes this one useless.
                       if ((++seen & 4095) == 0 && Stopped(stop)) return false;
                       keys.push_back(MakeSortKey(static_cast<int>(r.Int(0)), r.Text(1), f.order));
                       return true;
                     });
  return OrderOf(keys, descending, stop);
}

std::unordered_map<int, TRecordMark> TRecordReader::Marks(const std::vector<int>& ids) const {
  std::unordered_map<int, TRecordMark> out;
  const QString table = m_kind == TSiteKind::House ? "tbl_house_mark" : "tbl_car_mark";
  for (std::size_t at = 0; at < ids.size(); at += kSlice) {
    const std::size_t n = std::min(kSlice, ids.size() - at);
    TSqlArgs args;
    args.reserve(n);
    for (std::size_t i = 0; i < n; ++i) args.emplace_back(std::int64_t{ids[at + i]});
    m_data->ForEachRow("select ID, contacted, note from " + table + " where ID in (" + Placeholders(n) + ")", args,
                       [&](const TStreamRow& r) {
                         out.emplace(static_cast<int>(r.Int(0)), TRecordMark{r.Int(1) != 0, r.Text(2)});
                         return true;
                       });
  }
  return out;
}

std::vector<int> TRecordReader::ContactedIds(int hid) const {
  std::vector<int> ids;
  const QString table = m_kind == TSiteKind::House ? "tbl_house_mark" : "tbl_car_mark";
  m_data->ForEachRow("select m.ID from " + table + " m join " + Table() +
                         " r on r.ID = m.ID where m.contacted <> 0 and r." + EntryCondition(hid) + " order by m.ID",
                     {}, [&](const TStreamRow& r) {
                       ids.push_back(static_cast<int>(r.Int(0)));
                       return true;
                     });
  return ids;
}

bool TRecordReader::SetMark(int id, const TRecordMark& mark) {
  const QString table = m_kind == TSiteKind::House ? "tbl_house_mark" : "tbl_car_mark";
  if (mark.Empty()) return m_data->Run("delete from " + table + " where ID=?", {std::int64_t{id}});
  // Only a stored record takes a mark: one left for a deleted record would attach to the
  // next record given its number.
  return m_data->Run(
      "insert or replace into " + table + " (ID, contacted, note) select ID, ?, ? from " + Table() + " where ID=?",
      {std::int64_t{mark.contacted ? 1 : 0}, mark.note.left(kNoteMax), std::int64_t{id}});
}

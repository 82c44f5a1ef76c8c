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

// A mark's state as stored. A row written by a build that knew only the check has its
// contacted flag set and no state: the seller was called.
const char* const kStateColumn = "(case when state=0 and contacted<>0 then 1 else state end)";

constexpr const char* kStateTexts[] = {"未联系", "已联系", "有意向", "无意向", "号码无效"};

QString MarkTable(TSiteKind kind) { return kind == TSiteKind::House ? "tbl_house_mark" : "tbl_car_mark"; }

TSqlArgs IdArgs(const std::vector<int>& ids, std::size_t at, std::size_t n) {
  TSqlArgs args;
  args.reserve(n);
  for (std::size_t i = 0; i < n; ++i) args.emplace_back(std::int64_t{ids[at + i]});
  return args;
}

}  // namespace

QString LeadStateText(TLeadState state) {
  const auto i = static_cast<std::size_t>(state);
  return i < std::size(kStateTexts) ? QString::fromUtf8(kStateTexts[i]) : QString();
}

std::optional<TLeadState> LeadStateOfText(const QString& text) {
  for (const TLeadState s : kLeadStates)
    if (LeadStateText(s) == text) return s;
  return std::nullopt;
}

std::optional<TLeadState> FilterState(TMarkFilter filter) {
  switch (filter) {
    case TMarkFilter::NotContacted:
      return TLeadState::NotContacted;
    case TMarkFilter::Contacted:
      return TLeadState::Contacted;
    case TMarkFilter::Interested:
      return TLeadState::Interested;
    case TMarkFilter::NotInterested:
      return TLeadState::NotInterested;
    case TMarkFilter::BadNumber:
      return TLeadState::BadNumber;
    case TMarkFilter::All:
    case TMarkFilter::DueToday:
      break;
  }
  return std::nullopt;
}

QString MarkFilterText(TMarkFilter filter) {
  if (const auto state = FilterState(filter)) return LeadStateText(*state);
  return filter == TMarkFilter::DueToday ? QStringLiteral("今日待联系") : QStringLiteral("全部");
}

std::optional<TMarkFilter> MarkFilterOfText(const QString& text) {
  for (const TMarkFilter f : kMarkFilters)
    if (MarkFilterText(f) == text) return f;
  return std::nullopt;
}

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

std::vector<int> TRecordReader::SortedBy(std::vector<int> ids, int field, bool descending) const {
  const auto fields = RecordFields(m_kind);
  if (field < 0 || static_cast<std::size_t>(field) >= fields.size()) return ids;
  const TRecordField& f = fields[static_cast<std::size_t>(field)];
  struct TKey {
    int id;
    bool hasNumber;
    double number;
    QString text;
  };
  std::vector<TKey> keys;
  keys.reserve(ids.size());
  std::sort(ids.begin(), ids.end());
  // One pass over the column of the records in question, in ID slices.
  for (std::size_t at = 0; at < ids.size(); at += kSlice) {
    const std::size_t n = std::min(kSlice, ids.size() - at);
    TSqlArgs args;
    args.reserve(n);
    for (std::size_t i = 0; i < n; ++i) args.emplace_back(std::int64_t{ids[at + i]});
    m_data->ForEachRow(
        "select ID, " + QLatin1String(f.column) + " from " + Table() + " where ID in (" + Placeholders(n) + ")", args,
        [&](const TStreamRow& r) {
          TKey k{static_cast<int>(r.Int(0)), false, 0, r.Text(1)};
          if (f.order == TFieldOrder::Number) k.hasNumber = FieldNumber(k.text, &k.number);
          keys.push_back(std::move(k));
          return true;
        });
  }
  const auto less = [](const TKey& a, const TKey& b) {
    if (a.hasNumber != b.hasNumber) return a.hasNumber;  // values with a number first
    if (a.hasNumber && a.number != b.number) return a.number < b.number;
    if (const int c = a.text.compare(b.text); c != 0) return c < 0;
    return a.id < b.id;
  };
  std::stable_sort(keys.begin(), keys.end(), less);
  if (descending) std::reverse(keys.begin(), keys.end());
  std::vector<int> out;
  out.reserve(keys.size());
  for (const TKey& k : keys) out.push_back(k.id);
  return out;
}

namespace {

// A row of "select ID, <state>, note, next_contact" into out.
bool KeepMark(const TStreamRow& r, std::unordered_map<int, TRecordMark>& out) {
  TRecordMark mark;
  const qint64 state = r.Int(1);
  if (state > 0 && state < static_cast<qint64>(std::size(kLeadStates))) mark.state = static_cast<TLeadState>(state);
  mark.note = r.Text(2);
  mark.nextContact = QDate::fromString(r.Text(3), Qt::ISODate);
  out.emplace(static_cast<int>(r.Int(0)), std::move(mark));
  return true;
}

}  // namespace

std::unordered_map<int, TRecordMark> TRecordReader::Marks(const std::vector<int>& ids) const {
  std::unordered_map<int, TRecordMark> out;
  for (std::size_t at = 0; at < ids.size(); at += kSlice) {
    const std::size_t n = std::min(kSlice, ids.size() - at);
    m_data->ForEachRow(QStringLiteral("select ID, %1, note, next_contact from ").arg(QLatin1String(kStateColumn)) +
                           MarkTable(m_kind) + " where ID in (" + Placeholders(n) + ")",
                       IdArgs(ids, at, n), [&](const TStreamRow& r) { return KeepMark(r, out); });
  }
  return out;
}

std::unordered_map<int, TRecordMark> TRecordReader::EntryMarks(int hid) const {
  std::unordered_map<int, TRecordMark> out;
  m_data->ForEachRow(
      QStringLiteral("select m.ID, %1, m.note, m.next_contact from %2 m join %3 r on r.ID = m.ID where r.%4")
          .arg(QLatin1String(kStateColumn), MarkTable(m_kind), Table(), EntryCondition(hid)),
      {}, [&](const TStreamRow& r) { return KeepMark(r, out); });
  return out;
}

std::vector<int> TRecordReader::ContactedIds(int hid) const {
  std::vector<int> ids;
  m_data->ForEachRow("select m.ID from " + MarkTable(m_kind) + " m join " + Table() +
                         " r on r.ID = m.ID where m.contacted <> 0 and r." + EntryCondition(hid) + " order by m.ID",
                     {}, [&](const TStreamRow& r) {
                       ids.push_back(static_cast<int>(r.Int(0)));
                       return true;
                     });
  return ids;
}

std::vector<int> TRecordReader::StateIds(int hid, TLeadState state) const {
  std::vector<int> ids;
  m_data->ForEachRow(
      QStringLiteral("select m.ID from %1 m join %2 r on r.ID = m.ID where %3 = ? and r.%4 order by m.ID")
          .arg(MarkTable(m_kind), Table(), QLatin1String(kStateColumn), EntryCondition(hid)),
      {std::int64_t{static_cast<int>(state)}}, [&](const TStreamRow& r) {
        ids.push_back(static_cast<int>(r.Int(0)));
        return true;
      });
  return ids;
}

std::vector<int> TRecordReader::DueIds(int hid, const QDate& day) const {
  std::vector<int> ids;
  m_data->ForEachRow("select m.ID from " + MarkTable(m_kind) + " m join " + Table() +
                         " r on r.ID = m.ID where m.next_contact <> '' and m.next_contact <= ? and r." +
                         EntryCondition(hid) + " order by m.next_contact, m.ID",
                     {day.toString(Qt::ISODate)}, [&](const TStreamRow& r) {
                       ids.push_back(static_cast<int>(r.Int(0)));
                       return true;
                     });
  return ids;
}

std::vector<int> TRecordReader::Filtered(std::vector<int> ids, int hid, TMarkFilter filter, const QDate& today) const {
  if (filter == TMarkFilter::All) return ids;
  if (filter == TMarkFilter::DueToday) {
    // The due records in their order, of those in ids.
    std::vector<int> due = DueIds(hid, today);
    std::erase_if(due, [&](int id) { return !std::binary_search(ids.begin(), ids.end(), id); });
    return due;
  }
  const TLeadState state = *FilterState(filter);
  // 未联系 are the records without a state: every record but the marked ones.
  const bool keepListed = state != TLeadState::NotContacted;
  const std::vector<int> listed = keepListed ? StateIds(hid, state) : ContactedIds(hid);
  std::erase_if(ids, [&](int id) { return std::binary_search(listed.begin(), listed.end(), id) != keepListed; });
  return ids;
}

bool TRecordReader::SetMark(int id, const TRecordMark& mark) {
  const QString table = MarkTable(m_kind);
  if (mark.Empty()) return m_data->Run("delete from " + table + " where ID=?", {std::int64_t{id}});
  // Only a stored record takes a mark: one left for a deleted record would attach to the
  // next record given its number. contacted stays what a build that knew only the check
  // reads: set for every state but 未联系.
  return m_data->Run(
      "insert or replace into " + table + " (ID, contacted, note, state, next_contact) select ID, ?, ?, ?, ? from " +
          Table() + " where ID=?",
      {std::int64_t{mark.Contacted() ? 1 : 0}, mark.note.left(kNoteMax), std::int64_t{static_cast<int>(mark.state)},
       mark.nextContact.isValid() ? mark.nextContact.toString(Qt::ISODate) : QString(), std::int64_t{id}});
}

std::unordered_map<int, int> TRecordReader::Listings(const std::vector<int>& ids) const {
  std::unordered_map<int, int> out;
  const QString numbers = m_kind == TSiteKind::House ? "tbl_house_number" : "tbl_car_number";
  for (std::size_t at = 0; at < ids.size(); at += kSlice) {
    const std::size_t n = std::min(kSlice, ids.size() - at);
    m_data->ForEachRow("select n.ID, c.listings from " + numbers + " n join " + numbers +
                           "_count c on c.number = n.number where n.ID in (" + Placeholders(n) + ")",
                       IdArgs(ids, at, n), [&](const TStreamRow& r) {
                         out.emplace(static_cast<int>(r.Int(0)), static_cast<int>(r.Int(1)));
                         return true;
                       });
  }
  return out;
}

std::vector<int> TRecordReader::AgentIds(int hid, int threshold) const {
  std::vector<int> ids;
  const QString numbers = m_kind == TSiteKind::House ? "tbl_house_number" : "tbl_car_number";
  // The numbers of many listings are few: found by the count's index, their listings by
  // the number's.
  m_data->ForEachRow("select n.ID from " + numbers + "_count c join " + numbers + " n on n.number = c.number join " +
                         Table() + " r on r.ID = n.ID where c.listings >= ? and r." + EntryCondition(hid) +
                         " order by n.ID",
                     {std::int64_t{std::max(1, threshold)}}, [&](const TStreamRow& r) {
                       ids.push_back(static_cast<int>(r.Int(0)));
                       return true;
                     });
  return ids;
}

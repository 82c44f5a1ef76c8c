#include "store/RecordReader.h"

#include <algorithm>
#include <string_view>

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

namespace {

bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

// Records' values of one field, gathered as they are read and put in the field's order
// (ties by ID). Each distinct stored value is decoded and placed once, its text kept in
// one block of UTF-16 (no allocation per value): most fields repeat a few values (户型,
// 小区, 楼层, the contact's name), and ordering a million records then costs a sort of
// numbers; a field whose values hardly repeat (the telephone, the title) is not looked
// up, each record's value is its own.
class TOrderBuilder {
 public:
  TOrderBuilder(TFieldOrder order, std::size_t expected) : m_order(order) { m_rows.reserve(expected); }

  void Add(int id, QByteArrayView stored) {
    if (m_distinct && m_rows.size() >= 4096 && m_keys.size() * 2 > m_rows.size()) {
      m_distinct = false;
      m_index.clear();
      // About a value a record from now on, of about the length of those so far.
      m_keys.reserve(m_rows.capacity());
      m_text.reserve(m_text.size() / m_keys.size() * m_rows.capacity() + 64);
    }
    std::uint32_t value = static_cast<std::uint32_t>(m_keys.size());
    if (!m_distinct) {
      AddKey(stored);
    } else {
      // Looked up without a copy; a new value is copied once.
      const auto it = m_index.find(QByteArray::fromRawData(stored.data(), stored.size()));
      if (it != m_index.end()) {
        value = it->second;
      } else {
        AddKey(stored);
        m_index.emplace(QByteArray(stored.data(), stored.size()), value);
      }
    }
    m_rows.push_back((std::uint64_t{value} << 32) | static_cast<std::uint32_t>(id));
  }

  // The IDs in order, or nothing once stopped.
  std::vector<int> Order(bool descending, const std::atomic<bool>* stop) {
    if (Stopped(stop)) return {};
    m_index.clear();
    const auto less = [this](const TKey& a, const TKey& b) { return Compare(a, b) < 0; };
    std::sort(m_keys.begin(), m_keys.end(), less);
    if (Stopped(stop)) return {};
    // Values that compare equal share a rank, so that their records go by ID.
    std::vector<std::uint32_t> rank(m_keys.size());
    std::uint32_t r = 0;
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
      if (i > 0 && Compare(m_keys[i - 1], m_keys[i]) != 0) ++r;
      rank[m_keys[i].value] = r;
    }
    for (std::uint64_t& row : m_rows) row = (std::uint64_t{rank[row >> 32]} << 32) | (row & 0xffffffffu);
    std::sort(m_rows.begin(), m_rows.end());
    if (Stopped(stop)) return {};
    std::vector<int> out;
    out.reserve(m_rows.size());
    if (descending)
      for (auto it = m_rows.rbegin(); it != m_rows.rend(); ++it) out.push_back(static_cast<int>(*it & 0xffffffffu));
    else
      for (const std::uint64_t row : m_rows) out.push_back(static_cast<int>(row & 0xffffffffu));
    return out;
  }

 private:
  // A value's place: values with a number first, by it; then by text (UTF-16 units, as
  // QString compares), its first eight units held as two numbers so that most texts are
  // told apart without being read.
  struct TKey {
    std::uint64_t head = 0, head2 = 0;
    double number = 0;
    std::uint32_t at = 0, size = 0;  // the text in m_text
    std::uint32_t value = 0;         // the value's number in the order of reading
    bool hasNumber = false;
  };

  void AddKey(QByteArrayView stored) {
    TKey k;
    k.value = static_cast<std::uint32_t>(m_keys.size());
    k.at = static_cast<std::uint32_t>(m_text.size());
    bool ascii = true;
    for (const char c : stored) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      for (const char c : stored) m_text.push_back(static_cast<char16_t>(c));
    } else {
      const QString text = DbDecode(stored.data(), stored.size());
      m_text.insert(m_text.end(), text.utf16(), text.utf16() + text.size());
    }
    k.size = static_cast<std::uint32_t>(m_text.size() - k.at);
    const std::u16string_view t = Text(k);
    if (m_order == TFieldOrder::Number)
      k.hasNumber = FieldNumber(QStringView(t.data(), static_cast<qsizetype>(t.size())), &k.number);
    // A text shorter than eight units is padded with 0, below every unit a text holds, so
    // that heads compare as the texts do.
    const auto unit = [&](std::size_t i) -> std::uint64_t { return i < t.size() ? t[i] : 0u; };
    for (std::size_t i = 0; i < 4; ++i) {
      k.head = (k.head << 16) | unit(i);
      k.head2 = (k.head2 << 16) | unit(i + 4);
    }
    m_keys.push_back(k);
  }
  std::u16string_view Text(const TKey& k) const { return {m_text.data() + k.at, k.size}; }
  int Compare(const TKey& a, const TKey& b) const {
    if (a.hasNumber != b.hasNumber) return a.hasNumber ? -1 : 1;
    if (a.hasNumber && a.number != b.number) return a.number < b.number ? -1 : 1;
    if (a.head != b.head) return a.head < b.head ? -1 : 1;
    if (a.head2 != b.head2) return a.head2 < b.head2 ? -1 : 1;
    return Text(a).compare(Text(b));
  }

  struct TBytesHash {
    std::size_t operator()(const QByteArray& b) const noexcept { return qHash(b); }
  };

  TFieldOrder m_order;
  bool m_distinct = true;  // values are looked up, each kept once
  std::vector<TKey> m_keys;
  std::vector<char16_t> m_text;  // every value's text, one after the other
  std::unordered_map<QByteArray, std::uint32_t, TBytesHash> m_index;
  std::vector<std::uint64_t> m_rows;  // value (its rank once ordered) << 32 | ID
};

}  // namespace

std::vector<int> TRecordReader::SortedBy(std::vector<int> ids, int field, bool descending,
                                         const std::atomic<bool>* stop) const {
  const auto fields = RecordFields(m_kind);
  if (field < 0 || static_cast<std::size_t>(field) >= fields.size()) return ids;
  const TRecordField& f = fields[static_cast<std::size_t>(field)];
  TOrderBuilder order(f.order, ids.size());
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
          order.Add(static_cast<int>(r.Int(0)), r.Bytes(1));
          return true;
        });
  }
  return order.Order(descending, stop);
}

std::vector<int> TRecordReader::SortedEntry(int hid, int field, bool descending, const std::atomic<bool>* stop) const {
  const auto fields = RecordFields(m_kind);
  if (field < 0 || static_cast<std::size_t>(field) >= fields.size()) {
    std::vector<int> ids = AllIds(hid);
    if (descending) std::reverse(ids.begin(), ids.end());
    return ids;
  }
  const TRecordField& f = fields[static_cast<std::size_t>(field)];
  const qint64 records = Count(hid);
  TOrderBuilder order(f.order, static_cast<std::size_t>(std::max<qint64>(0, records)));
  // An entry that holds most of the table is read in one pass over the table, in the
  // order of the file, rather than through the entry's index, a look-up a record.
  const bool most = hid > 0 && records * 2 >= Count(0);
  std::size_t seen = 0;
  m_data->ForEachRow("select ID, " + QLatin1String(f.column) + " from " + Table() +
                         (most ? QStringLiteral(" not indexed") : QString()) + " where " + EntryCondition(hid),
                     {}, [&](const TStreamRow& r) {
                       // A look at the stop flag now and then: a newer order makes this one useless.
                       if ((++seen & 4095) == 0 && Stopped(stop)) return false;
                       order.Add(static_cast<int>(r.Int(0)), r.Bytes(1));
                       return true;
                     });
  return order.Order(descending, stop);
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
  for (std::size_t at = 0; at < ids.size(); at += kSlice) {
    const std::size_t n = std::min(kSlice, ids.size() - at);
    m_data->ForEachRow("select n.ID, c.listings from " + NumberTable(m_kind) + " n join " + NumberCountTable(m_kind) +
                           " c on c.number = n.number where n.ID in (" + Placeholders(n) + ")",
                       IdArgs(ids, at, n), [&](const TStreamRow& r) {
                         out.emplace(static_cast<int>(r.Int(0)), static_cast<int>(r.Int(1)));
                         return true;
                       });
  }
  return out;
}

std::vector<int> TRecordReader::AgentIds(int hid, int threshold) const {
  std::vector<int> ids;
  // The numbers of many listings are few: found by the count's index, their listings by
  // the number's.
  m_data->ForEachRow("select n.ID from " + NumberCountTable(m_kind) + " c join " + NumberTable(m_kind) +
                         " n on n.number = c.number join " + Table() +
                         " r on r.ID = n.ID where c.listings >= ? and r." + EntryCondition(hid) + " order by n.ID",
                     {std::int64_t{std::max(1, threshold)}}, [&](const TStreamRow& r) {
                       ids.push_back(static_cast<int>(r.Int(0)));
                       return true;
                     });
  return ids;
}

std::unordered_map<int, QString> TRecordReader::AreaNames() const {
  std::unordered_map<int, QString> names;
  m_data->ForEachRow("select ID, areaname from tbl_his where gettype=?", {std::int64_t{SiteKindNumber(m_kind)}},
                     [&](const TStreamRow& r) {
                       names.emplace(static_cast<int>(r.Int(0)), r.Text(1));
                       return true;
                     });
  return names;
}

std::vector<int> TRecordReader::HeldElsewhere(int hid) const {
  std::vector<int> ids;
  m_data->ForEachRow("select e.ID from " + ElsewhereTable(m_kind) + " e join " + Table() +
                         " r on r.ID = e.ID where e.hid=? order by e.ID",
                     {std::int64_t{hid}}, [&](const TStreamRow& r) {
                       ids.push_back(static_cast<int>(r.Int(0)));
                       return true;
                     });
  return ids;
}

bool TRecordReader::ForgetHeldElsewhere(int hid, const std::vector<int>& ids) {
  for (const int id : ids)
    if (!m_data->Run("delete from " + ElsewhereTable(m_kind) + " where hid=? and ID=?",
                     {std::int64_t{hid}, std::int64_t{id}}))
      return false;
  return true;
}

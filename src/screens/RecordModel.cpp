#include "screens/RecordModel.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "store/DataManager.h"
#include "store/RecordIndex.h"
#include "store/SQLiteTable.h"

namespace {

constexpr int kPage = 128;           // rows read at a time
constexpr std::size_t kKept = 8192;  // records kept read before the cache starts anew

}  // namespace

TRecordModel::TRecordModel(TSiteKind kind, TDataManager* data, TRecordIndex* index, QObject* parent)
    : QAbstractTableModel(parent), m_kind(kind), m_index(index), m_reader(data, kind) {
  for (std::size_t i = 0; i < RecordFields(kind).size(); ++i)
    if (RecordFields(kind)[i].shown == TFieldShown::ByDefault) m_fields.push_back(static_cast<int>(i));
}

TRecordModel::~TRecordModel() = default;

int TRecordModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }

int TRecordModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 1 + static_cast<int>(m_fields.size() + m_leads.size());
}

int TRecordModel::FieldOfColumn(int column) const {
  if (column < 1 || column > static_cast<int>(m_fields.size())) return -1;
  return m_fields[static_cast<std::size_t>(column - 1)];
}

std::optional<TLeadColumn> TRecordModel::LeadOfColumn(int column) const {
  const int at = column - 1 - static_cast<int>(m_fields.size());
  if (at < 0 || at >= static_cast<int>(m_leads.size())) return std::nullopt;
  return m_leads[static_cast<std::size_t>(at)];
}

int TRecordModel::LeadColumnIndex(TLeadColumn column) const {
  const auto it = std::find(m_leads.begin(), m_leads.end(), column);
  return it == m_leads.end() ? -1 : 1 + static_cast<int>(m_fields.size() + (it - m_leads.begin()));
}

bool TRecordModel::PlainView() const {
  return m_text.isEmpty() && m_filter == TMarkFilter::All && !m_ownersOnly && m_sortField < 0 && !m_descending;
}

int TRecordModel::IdAt(int row) const {
  if (row < 0 || row >= m_rows) return 0;
  if (row < static_cast<int>(m_head.size())) return m_head[static_cast<std::size_t>(row)];
  const int fromEnd = m_rows - 1 - row;
  if (fromEnd < static_cast<int>(m_tail.size())) return m_tail[static_cast<std::size_t>(fromEnd)];
  if (!PlainView()) return 0;
  const int scope = m_all ? 0 : m_hid;
  try {
    // From the nearer end, with a page to spare.
    const int gapFromHead = row - static_cast<int>(m_head.size());
    const int gapFromTail = fromEnd - static_cast<int>(m_tail.size());
    if (gapFromHead <= gapFromTail) {
      const int after = m_head.empty() ? 0 : m_head.back();
      const std::vector<int> more = m_reader.IdsAfter(scope, after, gapFromHead + kPage);
      m_head.insert(m_head.end(), more.begin(), more.end());
    } else {
      const int before = m_tail.empty() ? INT_MAX : m_tail.back();
      const std::vector<int> more = m_reader.IdsBefore(scope, before, gapFromTail + kPage);
      m_tail.insert(m_tail.end(), more.begin(), more.end());
    }
  } catch (const TDataError&) {
    return 0;
  }
  // The two ends met: the head holds every ID from now on.
  if (static_cast<int>(m_head.size() + m_tail.size()) >= m_rows && !m_tail.empty()) {
    const int headLast = m_head.empty() ? 0 : m_head.back();
    for (auto it = m_tail.rbegin(); it != m_tail.rend(); ++it)
      if (*it > headLast) m_head.push_back(*it);
    m_tail.clear();
  }
  if (row < static_cast<int>(m_head.size())) return m_head[static_cast<std::size_t>(row)];
  if (fromEnd < static_cast<int>(m_tail.size())) return m_tail[static_cast<std::size_t>(fromEnd)];
  return 0;
}

void TRecordModel::Fetch(int row) const {
  if (m_records.size() > kKept) {
    m_records.clear();
    m_marks.clear();
    m_listings.clear();
  }
  const int first = row - row % kPage;
  const int last = std::min(m_rows, first + kPage);
  std::vector<int> ids;
  ids.reserve(kPage);
  for (int r = first; r < last; ++r)
    if (const int id = IdAt(r); id > 0 && !m_records.count(id)) ids.push_back(id);
  if (ids.empty()) return;
  try {
    for (auto& [id, rec] : m_reader.Records(ids)) m_records.emplace(id, std::move(rec));
    const auto marks = m_reader.Marks(ids);
    for (const int id : ids) {
      const auto it = marks.find(id);
      m_marks[id] = it == marks.end() ? TRecordMark{} : it->second;
    }
    const auto listings = m_reader.Listings(ids);
    for (const int id : ids) {
      const auto it = listings.find(id);
      m_listings[id] = it == listings.end() ? 0 : it->second;
    }
  } catch (const TDataError&) {
    // A row that cannot be read shows empty.
  }
}

const TStoredRecord* TRecordModel::RecordAt(int row) const {
  const int id = IdAt(row);
  if (id <= 0) return nullptr;
  auto it = m_records.find(id);
  if (it == m_records.end()) {
    Fetch(row);
    it = m_records.find(id);
  }
  return it == m_records.end() ? nullptr : &it->second;
}

TRecordMark TRecordModel::MarkAt(int row) const {
  const int id = IdAt(row);
  if (id <= 0) return {};
  auto it = m_marks.find(id);
  if (it == m_marks.end()) {
    Fetch(row);
    it = m_marks.find(id);
  }
  return it == m_marks.end() ? TRecordMark{} : it->second;
}

bool TRecordModel::Agent(int row) const {
  const int id = IdAt(row);
  if (id <= 0) return false;
  auto it = m_listings.find(id);
  if (it == m_listings.end()) {
    Fetch(row);
    it = m_listings.find(id);
  }
  return it != m_listings.end() && it->second >= m_agentListings;
}

int TRecordModel::RecordID(int row) const { return IdAt(row); }

QString TRecordModel::Cell(int row, int column) const {
  if (row < 0 || row >= m_rows) return {};
  if (column == 0) return QString::number(row + 1);
  if (const auto lead = LeadOfColumn(column))
    return LeadCell(*lead, *lead == TLeadColumn::Agent ? TRecordMark{} : MarkAt(row),
                    *lead == TLeadColumn::Agent && Agent(row));
  const int field = FieldOfColumn(column);
  const TStoredRecord* rec = field >= 0 ? RecordAt(row) : nullptr;
  return rec ? FieldText(rec->value, static_cast<std::size_t>(field)) : QString();
}

QVariant TRecordModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_rows || index.column() >= columnCount()) return {};
  if (role == Qt::UserRole) return RecordID(index.row());
  const auto lead = LeadOfColumn(index.column());
  if (role == Qt::EditRole && lead == TLeadColumn::State) return static_cast<int>(MarkAt(index.row()).state);
  if (role == Qt::EditRole && lead == TLeadColumn::NextContact) return MarkAt(index.row()).nextContact;
  if (role == Qt::DisplayRole || (role == Qt::EditRole && lead == TLeadColumn::Note))
    return Cell(index.row(), index.column());
  if (role == Qt::ToolTipRole && index.column() > 0) {
    const QString text = Cell(index.row(), index.column());
    return text.size() > 20 ? QVariant(text) : QVariant();
  }
  return {};
}

Qt::ItemFlags TRecordModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (!index.isValid()) return f;
  if (const auto lead = LeadOfColumn(index.column()); lead && *lead != TLeadColumn::Agent) f |= Qt::ItemIsEditable;
  return f;
}

bool TRecordModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.row() >= m_rows || role != Qt::EditRole) return false;
  const auto lead = LeadOfColumn(index.column());
  if (!lead) return false;
  TRecordMark mark = MarkAt(index.row());
  switch (*lead) {
    case TLeadColumn::State: {
      // The state's index, or its text.
      std::optional<TLeadState> state = LeadStateOfText(value.toString());
      bool isNumber = false;
      const int n = value.toInt(&isNumber);
      if (!state && isNumber && n >= 0 && n < static_cast<int>(std::size(kLeadStates))) state = kLeadStates[n];
      if (!state) return false;
      mark.state = *state;
      break;
    }
    case TLeadColumn::NextContact: {
      const QDate day = value.typeId() == QMetaType::QDate ? value.toDate()
                                                           : QDate::fromString(value.toString().trimmed(), Qt::ISODate);
      if (!day.isValid() && !value.toString().trimmed().isEmpty() && value.typeId() != QMetaType::QDate) return false;
      mark.nextContact = day.isValid() ? day : QDate();
      break;
    }
    case TLeadColumn::Note:
      mark.note = value.toString().simplified().left(TRecordReader::kNoteMax);
      break;
    case TLeadColumn::Agent:
      return false;
  }
  return SetMark(index.row(), mark);
}

bool TRecordModel::SetMark(int row, const TRecordMark& mark) {
  const int id = IdAt(row);
  if (id <= 0 || !m_reader.SetMark(id, mark)) return false;
  m_marks[id] = mark;
  m_marks[id].note = mark.note.left(TRecordReader::kNoteMax);
  emit dataChanged(index(row, 0), index(row, columnCount() - 1));
  return true;
}

QVariant TRecordModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation != Qt::Horizontal) return section + 1;
  if (section == 0) return QStringLiteral("序号");
  if (const auto lead = LeadOfColumn(section)) return LeadColumnCaption(*lead);
  const int field = FieldOfColumn(section);
  if (field < 0) return {};
  return QString::fromUtf8(RecordFields(m_kind)[static_cast<std::size_t>(field)].caption);
}

void TRecordModel::sort(int column, Qt::SortOrder order) {
  m_sortField = FieldOfColumn(column);
  m_descending = order == Qt::DescendingOrder;
  Reload();
}

void TRecordModel::ShowEntry(int hid) {
  m_hid = hid;
  Reload();
}

void TRecordModel::SetAllEntries(bool all) {
  if (m_all == all) return;
  m_all = all;
  Reload();
}

void TRecordModel::SetFindText(const QString& text) {
  if (m_text == text) return;
  m_text = text;
  Reload();
}

void TRecordModel::SetMarkFilter(TMarkFilter filter) {
  if (m_filter == filter) return;
  m_filter = filter;
  Reload();
}

void TRecordModel::SetOwnersOnly(bool ownersOnly) {
  if (m_ownersOnly == ownersOnly) return;
  m_ownersOnly = ownersOnly;
  Reload();
}

void TRecordModel::SetAgentListings(int listings) {
  listings = std::max(1, listings);
  if (m_agentListings == listings) return;
  m_agentListings = listings;
  if (m_ownersOnly)
    Reload();
  else if (m_rows > 0)
    emit dataChanged(index(0, 0), index(m_rows - 1, columnCount() - 1));
}

void TRecordModel::SetLeadColumns(std::vector<TLeadColumn> columns) {
  std::vector<TLeadColumn> ordered;
  for (const TLeadColumn c : kLeadColumns)
    if (std::find(columns.begin(), columns.end(), c) != columns.end()) ordered.push_back(c);
  beginResetModel();
  m_leads = std::move(ordered);
  endResetModel();
}

void TRecordModel::SetFields(std::vector<int> fields) {
  beginResetModel();
  m_fields = std::move(fields);
  endResetModel();
}

void TRecordModel::Reload() {
  beginResetModel();
  m_head.clear();
  m_head.shrink_to_fit();
  m_tail.clear();
  m_records.clear();
  m_marks.clear();
  m_listings.clear();
  m_rows = 0;
  m_error.clear();
  const int scope = m_all ? 0 : m_hid;
  if (m_all || m_hid > 0) {
    try {
      if (PlainView()) {
        m_rows = static_cast<int>(m_reader.Count(scope));
        m_head = m_reader.IdsAfter(scope, 0, kPage);
        if (static_cast<int>(m_head.size()) < kPage) m_rows = static_cast<int>(m_head.size());
      } else {
        std::vector<int> ids = m_text.isEmpty() ? m_reader.AllIds(scope) : m_index->Find(m_kind, scope, m_text);
        if (m_ownersOnly) {
          const std::vector<int> agents = m_reader.AgentIds(scope, m_agentListings);
          std::erase_if(ids, [&](int id) { return std::binary_search(agents.begin(), agents.end(), id); });
        }
        // 今日待联系 comes in the order of the date, unless the user sorts by a column.
        ids = m_reader.Filtered(std::move(ids), scope, m_filter, m_today.isValid() ? m_today : QDate::currentDate());
        if (m_sortField >= 0)
          ids = m_reader.SortedBy(std::move(ids), m_sortField, m_descending);
        else if (m_descending)
          std::reverse(ids.begin(), ids.end());
        m_head = std::move(ids);
        m_rows = static_cast<int>(m_head.size());
      }
    } catch (const TDataError& e) {
      m_error = e.Text();
      m_head.clear();
      m_rows = 0;
    }
  }
  endResetModel();
}

void TRecordModel::Collected(int hid, int id, const TRecordValue& record) {
  if (!(m_all || (m_hid > 0 && hid == m_hid))) return;
  if (!m_text.isEmpty() && !TRecordIndex::Matches(record, m_text)) return;
  // A new record is not marked yet.
  if (m_filter != TMarkFilter::All && m_filter != TMarkFilter::NotContacted) return;
  int listings = 0;
  try {
    const auto known = m_reader.Listings({id});
    if (const auto it = known.find(id); it != known.end()) listings = it->second;
  } catch (const TDataError&) {
  }
  if (m_ownersOnly && listings >= m_agentListings) return;
  beginInsertRows(QModelIndex(), m_rows, m_rows);
  if (PlainView()) {
    // Known only when an end holds the row before it; otherwise it is read with the rest.
    if (!m_tail.empty())
      m_tail.push_front(id);
    else if (static_cast<int>(m_head.size()) == m_rows)
      m_head.push_back(id);
  } else {
    m_head.push_back(id);
  }
  ++m_rows;
  TStoredRecord rec{id, hid, record};
  m_records[id] = std::move(rec);
  m_marks[id] = TRecordMark{};
  m_listings[id] = listings;
  endInsertRows();
}

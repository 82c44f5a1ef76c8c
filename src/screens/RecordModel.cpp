#include "screens/RecordModel.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "store/DataManager.h"
#include "store/RecordIndex.h"
#include "store/SQLiteTable.h"
#include "support/WorkerThread.h"

namespace {

constexpr int kPage = 128;           // rows read at a time
constexpr std::size_t kKept = 8192;  // records kept read before the cache starts anew

}  // namespace

// An order asked for and not shown yet.
struct TRecordModel::TPendingSort {
  std::uint64_t serial = 0;
  bool find = false;           // the records of a find text are being looked up first
  std::vector<int> collected;  // records listed meanwhile: they go after the sorted rows
};

// Works out one order on a connection of its own, and hands it to the model's thread.
class TRecordModel::TOrderThread : public TWorkerTh {
 public:
  TOrderThread(TRecordModel* model, std::uint64_t serial, QString file, TSiteKind kind, int scope, bool wholeScope,
               std::vector<int> ids, int field, bool descending, QString text = {})
      : m_model(model),
        m_serial(serial),
        m_file(std::move(file)),
        m_kind(kind),
        m_scope(scope),
        m_wholeScope(wholeScope),
        m_ids(std::move(ids)),
        m_field(field),
        m_descending(descending),
        m_text(std::move(text)) {}
  ~TOrderThread() override { QuitAndJoin(); }

 protected:
  void Execute() override {
    std::vector<int> order;
    bool read = true;
    try {
      TDataManager data(TDbPath{m_file});
      const TRecordReader reader(&data, m_kind);
      if (!m_text.isEmpty()) {
        // The records holding the text, then in the order asked for.
        std::vector<int> ids = TRecordIndex(&data).Find(m_kind, m_scope, m_text);
        if (m_field >= 0 && !Terminated()) {
          order = reader.SortedBy(std::move(ids), m_field, m_descending, &StopFlag());
        } else {
          if (m_descending) std::reverse(ids.begin(), ids.end());
          order = std::move(ids);
        }
      } else {
        order = m_wholeScope ? reader.SortedEntry(m_scope, m_field, m_descending, &StopFlag())
                             : reader.SortedBy(std::move(m_ids), m_field, m_descending, &StopFlag());
      }
    } catch (const std::exception&) {
      read = false;
    }
    if (Terminated()) return;  // a newer view made it useless, or the model is going
    QMetaObject::invokeMethod(
        m_model,
        [model = m_model, serial = m_serial, order = std::move(order), read]() mutable {
          model->SortReady(serial, read ? std::move(order) : std::vector<int>{}, read);
        },
        Qt::QueuedConnection);
  }

 private:
  TRecordModel* m_model;  // outlives the thread: it joins it as it goes
  const std::uint64_t m_serial;
  const QString m_file;
  const TSiteKind m_kind;
  const int m_scope;
  const bool m_wholeScope;
  std::vector<int> m_ids;
  const int m_field;
  const bool m_descending;
  const QString m_text;  // not empty: look the records up first
};

TRecordModel::TRecordModel(TSiteKind kind, TDataManager* data, TRecordIndex* index, QObject* parent)
    : QAbstractTableModel(parent), m_kind(kind), m_index(index), m_reader(data, kind), m_data(data) {
  for (std::size_t i = 0; i < RecordFields(kind).size(); ++i)
    if (RecordFields(kind)[i].shown == TFieldShown::ByDefault) m_fields.push_back(static_cast<int>(i));
}

TRecordModel::~TRecordModel() {
  // The threads first: they call back into the model until they are joined.
  for (auto& t : m_sorters) t->Terminate();
  m_sorters.clear();
}

int TRecordModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }

int TRecordModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 1 + static_cast<int>(m_fields.size() + m_leads.size()) + (m_areaShown ? 1 : 0);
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
  return m_keptPlain || (m_text.isEmpty() && m_filter == TMarkFilter::All && !m_ownersOnly && m_sortField < 0 &&
                         !m_descending && (!m_all || m_province.isEmpty()));
}

int TRecordModel::IdAt(int row) const {
  if (row < 0 || row >= m_rows) return 0;
  // The plain view's own rows follow those held elsewhere.
  const int lead = Lead();
  if (row < lead) return m_elsewhere[static_cast<std::size_t>(row)];
  row -= lead;
  const int rows = m_rows - lead;
  if (row < static_cast<int>(m_head.size())) return m_head[static_cast<std::size_t>(row)];
  const int fromEnd = rows - 1 - row;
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
  if (static_cast<int>(m_head.size() + m_tail.size()) >= rows && !m_tail.empty()) {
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
  if (column == AreaColumn()) return AreaText(row);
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
  if (section == AreaColumn()) return QStringLiteral("地区");
  const int field = FieldOfColumn(section);
  if (field < 0) return {};
  return QString::fromUtf8(RecordFields(m_kind)[static_cast<std::size_t>(field)].caption);
}

void TRecordModel::sort(int column, Qt::SortOrder order) {
  const int field = FieldOfColumn(column);
  const bool descending = order == Qt::DescendingOrder;
  // The thread reads every record of the entry (or of all entries).
  const bool wholeScope = m_text.isEmpty() && WholeScopeView();
  // The plain view holds only the IDs it has shown; any other view holds them all.
  const bool idsAtHand = wholeScope || !PlainView();
  // The found records are not shown yet: they are looked up again, in the new order.
  if (!m_text.isEmpty() && (Finding() || m_keptPlain)) {
    m_sortField = field;
    m_descending = descending;
    SortInBackground({}, false, field, descending, m_text);
    return;
  }
  // Found records are reversed in memory at once; every record of an entry backwards
  // means reading all their IDs, which is left to the thread as well.
  if ((field >= 0 || (descending && wholeScope)) && idsAtHand && m_rows > kSortAtOnce && m_data &&
      (m_all || m_hid > 0)) {
    // The rows keep their order, and stay usable, until the new one is ready.
    const bool wasPlain = PlainView();
    m_sortField = field;
    m_descending = descending;
    m_keptPlain = wasPlain;
    SortInBackground(wholeScope ? std::vector<int>{} : m_head, wholeScope, field, descending);
    return;
  }
  m_sortField = field;
  m_descending = descending;
  Reload();
}

void TRecordModel::SortInBackground(std::vector<int> ids, bool wholeScope, int field, bool descending,
                                    const QString& find) {
  const bool was = Sorting();
  DropPendingSort();
  // Threads of dropped orders that have ended go now; the others end at their next look
  // at the stop flag and go with a later call or with the model.
  std::erase_if(m_sorters, [](const std::unique_ptr<TOrderThread>& t) { return t->isFinished(); });
  m_pendingSort = std::make_unique<TPendingSort>();
  m_pendingSort->serial = ++m_sortSerial;
  m_pendingSort->find = !find.isEmpty();
  auto thread = std::make_unique<TOrderThread>(this, m_sortSerial, m_data->FileName(), m_kind, m_all ? 0 : m_hid,
                                               wholeScope, std::move(ids), field, descending, find);
  thread->start();
  m_sorters.push_back(std::move(thread));
  if (!was) emit SortingChanged(true);
}

bool TRecordModel::Finding() const { return m_pendingSort && m_pendingSort->find; }

void TRecordModel::DropPendingSort() {
  if (!m_pendingSort) return;
  m_pendingSort.reset();
  for (auto& t : m_sorters) t->Terminate();
}

void TRecordModel::SortReady(std::uint64_t serial, std::vector<int> ids, bool read) {
  if (!m_pendingSort || m_pendingSort->serial != serial) return;  // dropped meanwhile
  const std::vector<int> collected = std::move(m_pendingSort->collected);
  m_pendingSort.reset();
  if (read) {
    beginResetModel();
    // Records listed meanwhile that the order does not hold yet: after it, as they came.
    for (const int id : collected)
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    m_head = std::move(ids);
    m_tail.clear();
    m_keptPlain = false;
    m_rows = static_cast<int>(m_head.size());
    endResetModel();
  }
  // The order could not be read: the rows keep the order they show.
  emit SortingChanged(false);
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
  const bool wasPlain = PlainView();
  m_text = text;
  // In a large entry the records holding the text are looked up beside the window: the
  // rows shown stay until they are found.
  if (!text.isEmpty() && m_data && LargeScope() && WholeScopeView()) {
    m_keptPlain = wasPlain;
    SortInBackground({}, false, m_sortField, m_descending, text);
    return;
  }
  Reload();
}

bool TRecordModel::WholeScopeView() const {
  return m_filter == TMarkFilter::All && !m_ownersOnly && !(m_all && !m_province.isEmpty()) && m_elsewhere.empty();
}

bool TRecordModel::LargeScope() const {
  if (!(m_all || m_hid > 0)) return false;
  try {
    return m_reader.Count(m_all ? 0 : m_hid) > kSortAtOnce;
  } catch (const TDataError&) {
    return false;
  }
}

void TRecordModel::SetMarkFilter(TMarkFilter filter) {
  if (m_filter == filter) return;
  m_filter = filter;
  Reload();
}

void TRecordModel::SetProvince(const QString& province) {
  if (m_province == province) return;
  m_province = province;
  if (m_all) Reload();
}

QStringList TRecordModel::Provinces() const {
  std::vector<std::pair<int, QString>> entries;
  try {
    for (auto& [hid, name] : m_reader.AreaNames()) entries.emplace_back(hid, std::move(name));
  } catch (const TDataError&) {
    return {};
  }
  std::sort(entries.begin(), entries.end());
  QStringList out;
  for (const auto& entry : entries) {
    const QString province = entry.second.section(QLatin1Char('-'), 0, 0).trimmed();
    if (!province.isEmpty() && !out.contains(province)) out << province;
  }
  return out;
}

std::vector<int> TRecordModel::ProvinceEntries() const {
  std::vector<int> hids;
  for (const auto& [hid, name] : m_areaNames)
    if (name.section(QLatin1Char('-'), 0, 0).trimmed() == m_province) hids.push_back(hid);
  std::sort(hids.begin(), hids.end());
  return hids;
}

QString TRecordModel::AreaName(int hid) const {
  auto it = m_areaNames.find(hid);
  if (it == m_areaNames.end()) {
    // An entry made since the names were read.
    try {
      m_areaNames = m_reader.AreaNames();
    } catch (const TDataError&) {
    }
    it = m_areaNames.find(hid);
  }
  return it == m_areaNames.end() ? QString() : it->second;
}

QString TRecordModel::AreaText(int row) const {
  const int id = IdAt(row);
  if (id <= 0 || !(m_all || m_elsewhereSet.count(id))) return {};
  const TStoredRecord* rec = RecordAt(row);
  if (!rec) return {};
  if (m_all) return AreaName(rec->hid);
  return QStringLiteral("已存在于 ") + AreaName(rec->hid);
}

bool TRecordModel::IsHeldElsewhere(int row) const { return m_elsewhereSet.count(IdAt(row)) > 0; }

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
  const bool wasSorting = Sorting();
  DropPendingSort();
  m_keptPlain = false;
  // What is left to sort in the background once the rows are shown.
  bool sortLater = false, sortWhole = false;
  std::vector<int> toSort;
  beginResetModel();
  m_head.clear();
  m_head.shrink_to_fit();
  m_tail.clear();
  m_records.clear();
  m_marks.clear();
  m_elsewhere.clear();
  m_elsewhereSet.clear();
  m_areaNames.clear();
  m_listings.clear();
  m_rows = 0;
  m_unfiltered = 0;
  m_error.clear();
  const int scope = m_all ? 0 : m_hid;
  if (m_all || m_hid > 0) {
    try {
      if (!m_all) m_elsewhere = m_reader.HeldElsewhere(m_hid);
      m_elsewhereSet.insert(m_elsewhere.begin(), m_elsewhere.end());
      if (m_all || !m_elsewhere.empty()) m_areaNames = m_reader.AreaNames();
      // One province: its entries one by one, in ID order.
      const bool byProvince = m_all && !m_province.isEmpty();
      const std::vector<int> entries = byProvince ? ProvinceEntries() : std::vector<int>{scope};
      // The whole of a large entry in an order by a field: shown plain until the order is
      // ready. (Records held elsewhere go with the entry's own through the path below.)
      if (!PlainView() && m_text.isEmpty() && WholeScopeView() && m_data && m_reader.Count(scope) > kSortAtOnce) {
        m_keptPlain = true;
        sortLater = sortWhole = true;
      }
      if (PlainView()) {
        m_rows = static_cast<int>(m_reader.Count(scope));
        m_head = m_reader.IdsAfter(scope, 0, kPage);
        if (static_cast<int>(m_head.size()) < kPage) m_rows = static_cast<int>(m_head.size());
        m_rows += static_cast<int>(m_elsewhere.size());
        m_unfiltered = m_rows;
      } else {
        const auto collect = [&](const auto& idsOf) {
          std::vector<int> ids;
          for (const int hid : entries) {
            std::vector<int> more = idsOf(hid);
            ids.insert(ids.end(), more.begin(), more.end());
          }
          if (entries.size() > 1) std::sort(ids.begin(), ids.end());
          return ids;
        };
        for (const int hid : entries) m_unfiltered += m_reader.Count(hid);
        m_unfiltered += static_cast<qint64>(m_elsewhere.size());
        std::vector<int> ids = collect(
            [&](int hid) { return m_text.isEmpty() ? m_reader.AllIds(hid) : m_index->Find(m_kind, hid, m_text); });
        // The records held elsewhere come first, as in the plain view.
        std::vector<int> elsewhere;
        if (m_text.isEmpty()) {
          elsewhere = m_elsewhere;
        } else if (!m_elsewhere.empty()) {
          const auto records = m_reader.Records(m_elsewhere);
          for (const int id : m_elsewhere)
            if (const auto r = records.find(id); r != records.end() && TRecordIndex::Matches(r->second.value, m_text))
              elsewhere.push_back(id);
        }
        ids.insert(ids.begin(), elsewhere.begin(), elsewhere.end());
        // Marks and numbers are looked up for the entry, or for every entry where the view
        // holds records of several.
        const int markScope = entries.size() == 1 && elsewhere.empty() ? scope : 0;
        if (m_ownersOnly) {
          const std::vector<int> agents = m_reader.AgentIds(markScope, m_agentListings);
          std::erase_if(ids, [&](int id) { return std::binary_search(agents.begin(), agents.end(), id); });
        }
        if (m_filter != TMarkFilter::All) {
          // 今日待联系 comes in the order of the date, unless the user sorts by a column.
          std::sort(ids.begin(), ids.end());
          ids = m_reader.Filtered(std::move(ids), markScope, m_filter, Today());
        }
        if (m_sortField >= 0 && static_cast<int>(ids.size()) > kSortAtOnce && m_data) {
          toSort = ids;  // shown as found until the order is ready
          sortLater = true;
        } else if (m_sortField >= 0)
          ids = m_reader.SortedBy(std::move(ids), m_sortField, m_descending);
        else if (m_descending)
          std::reverse(ids.begin(), ids.end());
        m_head = std::move(ids);
        m_rows = static_cast<int>(m_head.size());
      }
    } catch (const TDataError& e) {
      m_error = e.Text();
      m_head.clear();
      m_elsewhere.clear();
      m_elsewhereSet.clear();
      m_rows = 0;
      m_unfiltered = 0;
      sortLater = false;
      m_keptPlain = false;
    }
  }
  m_areaShown = m_all || !m_elsewhere.empty();
  endResetModel();
  if (sortLater)
    SortInBackground(std::move(toSort), sortWhole, m_sortField, m_descending);
  else if (wasSorting)
    emit SortingChanged(false);
}

void TRecordModel::Collected(int hid, int id, const TRecordValue& record) {
  if (!(m_all || (m_hid > 0 && hid == m_hid))) return;
  if (m_all && !m_province.isEmpty() && AreaName(hid).section(QLatin1Char('-'), 0, 0).trimmed() != m_province) return;
  ++m_unfiltered;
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
    else if (static_cast<int>(m_head.size()) == m_rows - Lead())
      m_head.push_back(id);
  } else {
    m_head.push_back(id);
  }
  if (m_pendingSort) m_pendingSort->collected.push_back(id);
  ++m_rows;
  TStoredRecord rec{id, hid, record};
  m_records[id] = std::move(rec);
  m_marks[id] = TRecordMark{};
  m_listings[id] = listings;
  endInsertRows();
}

void TRecordModel::HeldElsewhere(int hid, int id) {
  if (m_all || m_hid <= 0 || hid != m_hid || id <= 0 || m_elsewhereSet.count(id)) return;
  if (!m_areaShown) {
    const int area = 1 + static_cast<int>(m_fields.size() + m_leads.size());
    beginInsertColumns(QModelIndex(), area, area);
    m_areaShown = true;
    endInsertColumns();
  }
  ++m_unfiltered;
  bool shown = true;
  if (!PlainView()) {
    // The record as stored, for the find text and its mark.
    try {
      const auto records = m_reader.Records({id});
      const auto r = records.find(id);
      shown = r != records.end() && (m_text.isEmpty() || TRecordIndex::Matches(r->second.value, m_text));
      if (shown && m_filter != TMarkFilter::All) shown = !m_reader.Filtered({id}, 0, m_filter, Today()).empty();
      if (shown && m_ownersOnly) {
        const auto listings = m_reader.Listings({id});
        shown = !(listings.count(id) && listings.at(id) >= m_agentListings);
      }
    } catch (const TDataError&) {
      shown = false;
    }
  }
  if (!shown) {
    // Listed once the view changes.
    m_elsewhere.push_back(id);
    m_elsewhereSet.insert(id);
    return;
  }
  const int row = PlainView() ? static_cast<int>(m_elsewhere.size()) : m_rows;
  beginInsertRows(QModelIndex(), row, row);
  if (!PlainView()) m_head.push_back(id);
  m_elsewhere.push_back(id);
  m_elsewhereSet.insert(id);
  ++m_rows;
  endInsertRows();
}

#include "screens/RecordModel.h"

#include <algorithm>
#include <cstdint>
#include <utility>

TRecordModel::TRecordModel(QStringList columns, QObject* parent)
    : QAbstractTableModel(parent), m_columns(std::move(columns)) {}

int TRecordModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_shown; }

int TRecordModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

namespace {

constexpr char16_t kLongCell = 0x8000;  // marks a length held in two units

}  // namespace

QString TRecordModel::Pack(const QString* first, const QStringList& cells) {
  qsizetype size = 0;
  const auto measure = [&size](const QString& c) { size += c.size() + (c.size() < kLongCell ? 1 : 2); };
  if (first) measure(*first);
  for (const QString& c : cells) measure(c);
  QString packed;
  packed.reserve(size);
  const auto put = [&packed](const QString& c) {
    const auto n = static_cast<std::uint32_t>(c.size());
    if (n < kLongCell) {
      packed += QChar(static_cast<char16_t>(n));
    } else {
      packed += QChar(static_cast<char16_t>(kLongCell | (n >> 15)));
      packed += QChar(static_cast<char16_t>(n & 0x7FFF));
    }
    packed += c;
  };
  if (first) put(*first);
  for (const QString& c : cells) put(c);
  return packed;
}

QString TRecordModel::Cell(int row, int column) const {
  const QString& packed = m_rows[static_cast<std::size_t>(row)].packed;
  const QChar* p = packed.constData();
  const QChar* const end = p + packed.size();
  for (int c = 0; p < end; ++c) {
    std::uint32_t n = p->unicode();
    ++p;
    if (n & kLongCell) {
      n = ((n & 0x7FFF) << 15) | p->unicode();
      ++p;
    }
    if (c == column) return QString(p, static_cast<qsizetype>(n));
    p += n;
  }
  return {};
}

QVariant TRecordModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_shown || index.column() >= m_columns.size()) return {};
  if (role == Qt::DisplayRole) return Cell(index.row(), index.column());
  if (role == Qt::UserRole) return RecordID(index.row());
  return {};
}

QVariant TRecordModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal)
    return section >= 0 && section < m_columns.size() ? m_columns[section] : QVariant();
  return section + 1;
}

void TRecordModel::Append(int id, const QStringList& cells) {
  m_rows.push_back({id, Pack(nullptr, cells)});
  if (m_batch == 0) Flush();
}

void TRecordModel::Append(int id, const QString& number, const QStringList& rest) {
  m_rows.push_back({id, Pack(&number, rest)});
  if (m_batch == 0) Flush();
}

void TRecordModel::EndBatch() {
  if (m_batch > 0) --m_batch;
  if (m_batch == 0) Flush();
}

void TRecordModel::ResetBatch() {
  m_batch = 0;
  Flush();
}

void TRecordModel::Flush() {
  const int total = TotalRows();
  if (total == m_shown) return;
  beginInsertRows(QModelIndex(), m_shown, total - 1);
  m_shown = total;
  endInsertRows();
}

void TRecordModel::Clear() {
  beginResetModel();
  m_rows.clear();
  m_rows.shrink_to_fit();
  m_shown = 0;
  endResetModel();
}

void TRecordModel::RemoveRows(std::vector<int> rows) {
  Flush();
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  rows.erase(std::remove_if(rows.begin(), rows.end(), [this](int r) { return r < 0 || r >= m_shown; }), rows.end());
  if (rows.empty()) return;
  int runs = 1;
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (rows[i] != rows[i - 1] + 1) ++runs;
  if (runs > 32) {
    // Many scattered rows: one pass over the list instead of one move of the tail a run.
    beginResetModel();
    std::vector<TRow> kept;
    kept.reserve(m_rows.size() - rows.size());
    std::size_t next = 0;
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
      if (next < rows.size() && static_cast<std::size_t>(rows[next]) == r) {
        ++next;
        continue;
      }
      kept.push_back(std::move(m_rows[r]));
    }
    m_rows = std::move(kept);
    m_shown = TotalRows();
    endResetModel();
    return;
  }
  // From the last run of neighbouring rows to the first, so earlier numbers stay valid.
  while (!rows.empty()) {
    const int last = rows.back();
    int first = last;
    rows.pop_back();
    while (!rows.empty() && rows.back() == first - 1) {
      first = rows.back();
      rows.pop_back();
    }
    beginRemoveRows(QModelIndex(), first, last);
    m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
    m_shown -= last - first + 1;
    endRemoveRows();
  }
}

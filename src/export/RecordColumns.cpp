/*
 * Derives the captions, cell texts and database column names of the record lists from the field
 * table of each kind. Captions, Cells and Columns walk that table in the same order with the same
 * ByDefault test, which is what keeps a caption, its text and its column aligned; a change to the
 * test in one must be made in the others and in DefaultListFields. The running number has a
 * caption here but no cell or column. The lead columns are not in this walk: switches over
 * TLeadColumn give their captions, keys and texts.
 */
#include "export/RecordColumns.h"

#include "records/RecordFields.h"

namespace {

QStringList Captions(TSiteKind kind) {
  QStringList out{QStringLiteral("序号")};
  for (const TRecordField& f : RecordFields(kind))
    if (f.shown == TFieldShown::ByDefault) out << QString::fromUtf8(f.caption);
  return out;
}

// The record itself tells its kind, so position i means the same field in the table and in
// FieldText. Cell 0 belongs under caption 1, as caption 0 is the running number.
QStringList Cells(const TRecordValue& record) {
  QStringList out;
  const auto fields = RecordFields(KindOf(record));
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].shown == TFieldShown::ByDefault) out << FieldText(record, i);
  return out;
}

std::vector<const char*> Columns(TSiteKind kind) {
  std::vector<const char*> out;
  for (const TRecordField& f : RecordFields(kind))
    if (f.shown == TFieldShown::ByDefault) out.push_back(f.column);
  return out;
}

}  // namespace

QStringList HouseListColumns() { return Captions(TSiteKind::House); }

QStringList CarListColumns() { return Captions(TSiteKind::Car); }

QStringList HouseListCells(const THourseInfo& info) { return Cells(TRecordValue{info}); }

QStringList CarListCells(const TCarInfo& info) { return Cells(TRecordValue{info}); }

// The span owns nothing, so the vector behind it is static: built on the first call, then kept.
std::span<const char* const> HouseListFields() {
  static const std::vector<const char*> fields = Columns(TSiteKind::House);
  return fields;
}

std::span<const char* const> CarListFields() {
  static const std::vector<const char*> fields = Columns(TSiteKind::Car);
  return fields;
}

std::vector<int> DefaultListFields(TSiteKind kind) {
  std::vector<int> out;
  const auto fields = RecordFields(kind);
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].shown == TFieldShown::ByDefault) out.push_back(static_cast<int>(i));
  return out;
}

// Positions index the table unchecked, so each must lie from 0 to its size less one. Order and
// repeats are kept.
QStringList ListCaptions(TSiteKind kind, const std::vector<int>& fields) {
  QStringList out{QStringLiteral("序号")};
  const auto all = RecordFields(kind);
  for (const int f : fields) out << QString::fromUtf8(all[static_cast<std::size_t>(f)].caption);
  return out;
}

// The fixed captions are tested first and so override a field's own sheetWidth; a caption both
// kinds use takes the house width.
double ListColumnWidth(const QString& caption) {
  if (caption == QStringLiteral("序号")) return 8;
  if (caption == QStringLiteral("地区")) return 16;
  if (caption == QStringLiteral("状态") || caption == QStringLiteral("疑似中介")) return 9;
  if (caption == QStringLiteral("下次联系")) return 11;
  if (caption == QStringLiteral("备注")) return 30;
  for (const TSiteKind kind : {TSiteKind::House, TSiteKind::Car})
    for (const TRecordField& f : RecordFields(kind))
      if (caption == QString::fromUtf8(f.caption)) return f.sheetWidth;
  return 0;
}

QString LeadColumnCaption(TLeadColumn column) {
  switch (column) {
    case TLeadColumn::State:
      return QStringLiteral("状态");
    case TLeadColumn::NextContact:
      return QStringLiteral("下次联系");
    case TLeadColumn::Note:
      return QStringLiteral("备注");
    case TLeadColumn::Agent:
      return QStringLiteral("疑似中介");
  }
  return {};
}

const char* LeadColumnKey(TLeadColumn column) {
  switch (column) {
    case TLeadColumn::State:
      return "state";
    case TLeadColumn::NextContact:
      return "next_contact";
    case TLeadColumn::Note:
      return "note";
    case TLeadColumn::Agent:
      return "agent";
  }
  return "";
}

// Searches through LeadColumnKey, so the keys are spelled in one place; case counts, and "State"
// finds nothing.
std::optional<TLeadColumn> LeadColumnOfKey(const QString& key) {
  for (const TLeadColumn c : kLeadColumns)
    if (key == QLatin1String(LeadColumnKey(c))) return c;
  return std::nullopt;
}

QString LeadCell(TLeadColumn column, const TRecordMark& mark, bool agent) {
  switch (column) {
    case TLeadColumn::State:
      return LeadStateText(mark.state);
    case TLeadColumn::NextContact:
      return mark.nextContact.isValid() ? mark.nextContact.toString(Qt::ISODate) : QString();
    case TLeadColumn::Note:
      return mark.note;
    case TLeadColumn::Agent:
      return agent ? QStringLiteral("是") : QString();
  }
  return {};
}

#pragma once

#include <QStringList>

#include <span>
#include <vector>

#include "records/CarInfo.h"
#include "records/HourseInfo.h"
#include "records/Kinds.h"
#include "store/RecordReader.h"

// The columns of the record lists, as the screens show them and the export writes them:
// the running number, then fields of the kind's field table (RecordFields).

// The positions (in RecordFields) of the fields the list shows before the user chooses.
std::vector<int> DefaultListFields(TSiteKind kind);
// "序号", then the captions of the given fields.
QStringList ListCaptions(TSiteKind kind, const std::vector<int>& fields);
// The designed columns:
QStringList HouseListColumns();  // "序号", "联系人", "电话", "户型", ...
QStringList CarListColumns();    // "序号", "联系人", "电话", "车型", ...
// How wide a workbook makes the column of this caption, in Excel's character units, so
// that its values show whole (an 11-digit telephone, an address); 0: the sheet's default.
double ListColumnWidth(const QString& caption);
// A row's sub-items (every column after the running number).
QStringList HouseListCells(const THourseInfo& info);
QStringList CarListCells(const TCarInfo& info);
// The database columns of those sub-items, in the same order: an export straight from
// the table reads them by name.
std::span<const char* const> HouseListFields();
std::span<const char* const> CarListFields();

// The columns of what the user noted and what the store tells about a seller, after the
// fields: 状态, 下次联系, 备注, 疑似中介 (in this order when several are shown).
enum class TLeadColumn : std::uint8_t { State, NextContact, Note, Agent };
inline constexpr TLeadColumn kLeadColumns[] = {TLeadColumn::State, TLeadColumn::NextContact, TLeadColumn::Note,
                                               TLeadColumn::Agent};
QString LeadColumnCaption(TLeadColumn column);
// The name the user's settings keep a lead column under ("state", "next_contact", "note",
// "agent"); none for any other text.
const char* LeadColumnKey(TLeadColumn column);
std::optional<TLeadColumn> LeadColumnOfKey(const QString& key);
// A lead column's text for a record: the state's text, the date as yyyy-MM-dd (empty:
// none), the note, "是" for a suspected agent (else empty).
QString LeadCell(TLeadColumn column, const TRecordMark& mark, bool agent);

#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "records/CarInfo.h"
#include "records/HourseInfo.h"
#include "records/Kinds.h"

// A record of either kind.
using TRecordValue = std::variant<TCarInfo, THourseInfo>;

inline TSiteKind KindOf(const TRecordValue& record) {
  return std::holds_alternative<TCarInfo>(record) ? TSiteKind::Car : TSiteKind::House;
}

// How the list compares two values of a field when it is sorted by it.
enum class TFieldOrder : std::uint8_t {
  Text,    // as text
  Number,  // by the first number the value holds ("89平米", "第5层 共32层"); values without one after them
};

// Whether the list shows a field before the user asks for it.
enum class TFieldShown : std::uint8_t {
  ByDefault,  // one of the list's designed columns
  OnRequest,  // offered in the header's menu
};

// Whether the find box looks into a field.
enum class TFieldFound : std::uint8_t { No, Yes };

// One field of a record kind: what every layer calls it. The store reads and writes the
// column, the list and the exports show the caption, qorv-cli prints the JSON key.
struct TRecordField {
  const char* name;     // the program's own name for the field
  const char* column;   // the database column
  const char* caption;  // the list's and the exports' column caption
  const char* jsonKey;  // the key of qorv-cli's JSON lines
  TFieldShown shown;
  TFieldOrder order;
  TFieldFound found;
  int listWidth;      // the list column's width in pixels; 0: the list's default
  double sheetWidth;  // the workbook column's width in Excel's character units; 0: the default
};

// The fields of a kind, in the order of the list's columns (the ones shown on request
// after the designed ones).
std::span<const TRecordField> RecordFields(TSiteKind kind);
// The position of the field with this database column, or -1.
int RecordFieldIndex(TSiteKind kind, QStringView column);

// The text of field index (a position in RecordFields of the record's kind).
const QString& FieldText(const TRecordValue& record, std::size_t index);
QString& FieldText(TRecordValue& record, std::size_t index);

// The number a value of a TFieldOrder::Number field sorts by: the first run of digits
// (with a decimal part); false when it holds none.
bool FieldNumber(QStringView text, double* number);

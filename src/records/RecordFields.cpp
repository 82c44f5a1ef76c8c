/*
 * Ties each text field of a house or car record to its names, its list settings and the struct
 * member that holds it. Two constexpr tables are the source; FieldsOf copies their descriptors
 * into plain arrays, which RecordFields hands out as spans that stay valid for the whole run. A
 * field has the same position in table and span, so an index from RecordFieldIndex can go straight
 * to FieldText for a record of that kind. FieldNumber stands apart and turns a value's text into a
 * number.
 */
#include "records/RecordFields.h"

#include <array>

namespace {

template <typename TInfo>
struct TFieldOf {
  TRecordField field;
  QString TInfo::*member;
};

using S = TFieldShown;
using O = TFieldOrder;
using F = TFieldFound;

// The designed columns first, in the designed order; the title (collected, not shown by
// the designed list) after them.
constexpr std::array<TFieldOf<THourseInfo>, 10> kHouse{{
    {{"contact", "UName", "联系人", "UName", S::ByDefault, O::Text, F::Yes, 60, 12}, &THourseInfo::UName},
    {{"phone", "Tel", "电话", "Tel", S::ByDefault, O::Text, F::Yes, 80, 15}, &THourseInfo::Tel},
    {{"layout", "hx", "户型", "hx", S::ByDefault, O::Text, F::No, 70, 12}, &THourseInfo::hx},
    {{"area", "mj", "面积", "mj", S::ByDefault, O::Number, F::No, 60, 10}, &THourseInfo::mj},
    {{"estate", "xq", "小区", "xq", S::ByDefault, O::Text, F::Yes, 80, 22}, &THourseInfo::xq},
    {{"type", "lx", "类型", "lx", S::ByDefault, O::Text, F::No, 80, 12}, &THourseInfo::lx},
    {{"orientation", "cx", "朝向", "cx", S::ByDefault, O::Text, F::No, 0, 8}, &THourseInfo::cx},
    {{"floor", "lc", "楼层", "lc", S::ByDefault, O::Number, F::No, 100, 18}, &THourseInfo::lc},
    {{"address", "dz", "地址", "dz", S::ByDefault, O::Text, F::Yes, 140, 52}, &THourseInfo::dz},
    {{"title", "HName", "标题", "HName", S::OnRequest, O::Text, F::Yes, 220, 40}, &THourseInfo::HName},
}};

// The row count is written out: a row too many does not compile, but a row too few would leave a
// last entry with null names and a null member pointer. Change the count together with the rows.
constexpr std::array<TFieldOf<TCarInfo>, 9> kCar{{
    {{"contact", "UName", "联系人", "UName", S::ByDefault, O::Text, F::Yes, 70, 12}, &TCarInfo::UName},
    {{"phone", "Tel", "电话", "Tel", S::ByDefault, O::Text, F::Yes, 80, 15}, &TCarInfo::Tel},
    {{"title", "CarName", "车型", "CarName", S::ByDefault, O::Text, F::Yes, 200, 34}, &TCarInfo::CarName},
    {{"price", "price", "价格(万)", "price", S::ByDefault, O::Number, F::No, 60, 10}, &TCarInfo::price},
    {{"insurance", "safedate", "保险到期", "safedate", S::ByDefault, O::Text, F::No, 80, 12}, &TCarInfo::safedate},
    {{"inspection", "checkdate", "年检到期", "checkdate", S::ByDefault, O::Text, F::No, 80, 12}, &TCarInfo::checkdate},
    {{"mileage", "licheng", "里程", "licheng", S::ByDefault, O::Number, F::No, 80, 12}, &TCarInfo::licheng},
    {{"displacement", "pailang", "排量", "pailang", S::ByDefault, O::Number, F::No, 0, 8}, &TCarInfo::pailang},
    {{"registered", "StartDate", "上牌日期", "StartDate", S::OnRequest, O::Text, F::No, 80, 12}, &TCarInfo::StartDate},
}};

template <std::size_t N, typename TInfo>
constexpr std::array<TRecordField, N> FieldsOf(const std::array<TFieldOf<TInfo>, N>& table) {
  std::array<TRecordField, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = table[i].field;
  return out;
}

constexpr auto kHouseFields = FieldsOf(kHouse);
constexpr auto kCarFields = FieldsOf(kCar);

}  // namespace

std::span<const TRecordField> RecordFields(TSiteKind kind) {
  if (kind == TSiteKind::House) return kHouseFields;
  return kCarFields;
}

// The match is exact, case included: for a car "price" gives 3, while "ID" gives -1 because it has
// no row in the tables.
int RecordFieldIndex(TSiteKind kind, QStringView column) {
  const auto fields = RecordFields(kind);
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (column == QLatin1String(fields[i].column)) return static_cast<int>(i);
  return -1;
}

// The alternative the record holds picks the table, so index must belong to that kind; at() throws
// std::out_of_range for a position past the table's end.
QString& FieldText(TRecordValue& record, std::size_t index) {
  if (auto* h = std::get_if<THourseInfo>(&record)) return h->*(kHouse.at(index).member);
  return std::get<TCarInfo>(record).*(kCar.at(index).member);
}

const QString& FieldText(const TRecordValue& record, std::size_t index) {
  if (const auto* h = std::get_if<THourseInfo>(&record)) return h->*(kHouse.at(index).member);
  return std::get<TCarInfo>(record).*(kCar.at(index).member);
}

// Signs and grouping commas are not read: "-3" gives 3 and "1,200" gives 1. Without a digit,
// number is left untouched.
bool FieldNumber(QStringView text, double* number) {
  qsizetype start = 0;
  while (start < text.size() && !text[start].isDigit()) ++start;
  if (start == text.size()) return false;
  qsizetype end = start;
  while (end < text.size() && text[end].isDigit()) ++end;
  // A point counts only with a digit after it: "12.5万" gives 12.5, "3.万" gives 3. The size check
  // keeps the look-ahead inside the text.
  if (end + 1 < text.size() && text[end] == QLatin1Char('.') && text[end + 1].isDigit()) {
    ++end;
    while (end < text.size() && text[end].isDigit()) ++end;
  }
  bool ok = false;
  *number = text.mid(start, end - start).toDouble(&ok);
  return ok;
}

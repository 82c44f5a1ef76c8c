/*
 * Turns a record into JSON in two ways: as a QJsonObject, or as UTF-8 text appended directly to a
 * byte array. The text functions all end in AppendLine, which walks the codes from KeyOrder and
 * writes a field, the ID or a lead value for each. KeyOrder takes its order from a real
 * QJsonObject, so the text keeps Qt's key order when fields are added or renamed.
 */
#include "records/RecordJson.h"

#include <QJsonDocument>
#include <QStringList>

#include <vector>

namespace {

constexpr char kIdKey[] = "ID";
// The lead's keys, by -2 - their position: -2 "state", -3 "note", ...
constexpr const char* kLeadKeys[] = {"state", "note", "next_contact", "agent"};

// The order QJsonObject keeps the keys of a kind's records in (it sorts them): the
// positions in RecordFields, -1 for "ID", -2 and below for the lead's keys (when asked).
const std::vector<int>& KeyOrder(TSiteKind kind, bool lead = false) {
  // Stores each key's code as its value in a throwaway object and reads the codes back in key
  // order. Capitals sort before small letters, so a car without lead keys gives 2, -1, 8, 1, 0, 5,
  // 6, 7, 3, 4: CarName, ID, StartDate, Tel and so on.
  static const auto make = [](TSiteKind k, bool withLead) {
    const auto fields = RecordFields(k);
    QJsonObject o;
    for (std::size_t i = 0; i < fields.size(); ++i) o.insert(QLatin1String(fields[i].jsonKey), static_cast<int>(i));
    o.insert(QLatin1String(kIdKey), -1);
    if (withLead)
      for (int i = 0; i < static_cast<int>(std::size(kLeadKeys)); ++i) o.insert(QLatin1String(kLeadKeys[i]), -2 - i);
    std::vector<int> order;
    for (const QString& key : o.keys()) order.push_back(o.value(key).toInt());
    return order;
  };
  // All four orders are built once, on the first call, and live until the program ends, so the
  // returned reference stays valid.
  static const std::vector<int> house = make(TSiteKind::House, false);
  static const std::vector<int> car = make(TSiteKind::Car, false);
  static const std::vector<int> houseLead = make(TSiteKind::House, true);
  static const std::vector<int> carLead = make(TSiteKind::Car, true);
  if (lead) return kind == TSiteKind::House ? houseLead : carLead;
  return kind == TSiteKind::House ? house : car;
}

// A JSON string as QJsonDocument writes it: UTF-8, with the quote, the backslash and
// the control characters escaped, and a surrogate without its pair as \uXXXX. Written
// straight from the UTF-16 text into out.
void AppendJsonString(QByteArray& out, const QString& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char16_t* const p = reinterpret_cast<const char16_t*>(text.utf16());
  const qsizetype n = text.size();
  const qsizetype at = out.size();
  // Room for the worst case is made up front, so the writes below need no bounds checks. A line
  // feed alone takes 2 + 6 bytes here and uses 4; the truncate at the end drops the rest. The
  // write pointer is taken after the resize, which may move the buffer.
  out.resize(at + 2 + n * 6);  // \u00XX is the longest a UTF-16 unit becomes
  char* o = out.data() + at;
  *o++ = '"';
  for (qsizetype i = 0; i < n; ++i) {
    char32_t c = p[i];
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\') {
        *o++ = static_cast<char>(c);
        continue;
      }
      *o++ = '\\';
      switch (c) {
        case '"':
        case '\\':
          *o++ = static_cast<char>(c);
          break;
        case '\b':
          *o++ = 'b';
          break;
        case '\f':
          *o++ = 'f';
          break;
        case '\n':
          *o++ = 'n';
          break;
        case '\r':
          *o++ = 'r';
          break;
        case '\t':
          *o++ = 't';
          break;
        default:
          *o++ = 'u';
          *o++ = '0';
          *o++ = '0';
          *o++ = kHex[c >> 4];
          *o++ = kHex[c & 0xF];
      }
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
        // Joins the two halves into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. The extra step of i skips the second half, which would otherwise be written
        // again as a lone surrogate.
        c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
        ++i;
      } else {
        *o++ = '\\';
        *o++ = 'u';
        for (const int shift : {12, 8, 4, 0}) *o++ = kHex[(c >> shift) & 0xF];
        continue;
      }
    }
    // Each branch writes the leading bytes; the last byte has the same form in all three and
    // follows them. 联 (U+8054) becomes E8 81 94.
    if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (c >> 12));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (c >> 18));
      *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  *o++ = '"';
  out.truncate(o - out.constData());
}

}  // namespace

// The ID is not part of this object; a caller that needs it inserts it.
QJsonObject RecordJsonObject(const TRecordValue& record) {
  QJsonObject o;
  const auto fields = RecordFields(KindOf(record));
  for (std::size_t i = 0; i < fields.size(); ++i) o.insert(QLatin1String(fields[i].jsonKey), FieldText(record, i));
  return o;
}

namespace {

// A null lead leaves out the lead's keys. KeyOrder then yields no code below -1, so the branches
// that read lead are not reached.
void AppendLine(QByteArray& out, const TRecordValue& record, int id, const TLeadJson* lead) {
  const auto fields = RecordFields(KindOf(record));
  out += '{';
  bool first = true;
  for (const int f : KeyOrder(KindOf(record), lead != nullptr)) {
    if (!first) out += ',';
    first = false;
    out += '"';
    // Keys go out unescaped, so they must be plain ASCII without quotes or backslashes. Code -3
    // gives kLeadKeys[1], "note". A further lead key also needs its own branch below, as the final
    // else writes agent for every remaining code.
    out += f >= 0 ? fields[static_cast<std::size_t>(f)].jsonKey : f == -1 ? kIdKey : kLeadKeys[-2 - f];
    out += "\":";
    if (f >= 0)
      AppendJsonString(out, FieldText(record, static_cast<std::size_t>(f)));
    else if (f == -1)
      out += QByteArray::number(id);
    else if (f == -2)
      AppendJsonString(out, lead->state);
    else if (f == -3)
      AppendJsonString(out, lead->note);
    else if (f == -4)
      AppendJsonString(out, lead->nextContact);
    else
      out += lead->agent ? "true" : "false";
  }
  out += '}';
}

}  // namespace

void AppendRecordJsonLine(QByteArray& out, const TRecordValue& record, int id) { AppendLine(out, record, id, nullptr); }

void AppendRecordJsonLine(QByteArray& out, const TRecordValue& record, int id, const TLeadJson& lead) {
  AppendLine(out, record, id, &lead);
}

QByteArray RecordJsonLine(const TRecordValue& record, int id) {
  QByteArray line;
  // Only a starting capacity; a longer line still grows the array.
  line.reserve(512);
  AppendRecordJsonLine(line, record, id);
  return line;
}

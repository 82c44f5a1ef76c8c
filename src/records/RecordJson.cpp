#include "records/RecordJson.h"

#include <QJsonDocument>
#include <QStringList>

#include <vector>

namespace {

constexpr char kIdKey[] = "ID";

// The order QJsonObject keeps the keys of a kind's records in (it sorts them): the
// positions in RecordFields, -1 for "ID".
const std::vector<int>& KeyOrder(TSiteKind kind) {
  static const auto make = [](TSiteKind k) {
    const auto fields = RecordFields(k);
    QJsonObject o;
    for (std::size_t i = 0; i < fields.size(); ++i) o.insert(QLatin1String(fields[i].jsonKey), static_cast<int>(i));
    o.insert(QLatin1String(kIdKey), -1);
    std::vector<int> order;
    for (const QString& key : o.keys()) order.push_back(o.value(key).toInt());
    return order;
  };
  static const std::vector<int> house = make(TSiteKind::House);
  static const std::vector<int> car = make(TSiteKind::Car);
  return kind == TSiteKind::House ? house : car;
}

// A JSON string as QJsonDocument writes it: UTF-8, with the quote, the backslash and
// the control characters escaped.
void AppendJsonString(QByteArray& out, const QString& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const QByteArray utf8 = text.toUtf8();
  const char* run = utf8.constData();
  const char* const end = run + utf8.size();
  out += '"';
  for (const char* p = run; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, p - run);
    run = p + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
  }
  out.append(run, end - run);
  out += '"';
}

}  // namespace

QJsonObject RecordJsonObject(const TRecordValue& record) {
  QJsonObject o;
  const auto fields = RecordFields(KindOf(record));
  for (std::size_t i = 0; i < fields.size(); ++i) o.insert(QLatin1String(fields[i].jsonKey), FieldText(record, i));
  return o;
}

QByteArray RecordJsonLine(const TRecordValue& record, int id) {
  const auto fields = RecordFields(KindOf(record));
  QByteArray line;
  line.reserve(512);
  line += '{';
  bool first = true;
  for (const int f : KeyOrder(KindOf(record))) {
    if (!first) line += ',';
    first = false;
    line += '"';
    line += f < 0 ? kIdKey : fields[static_cast<std::size_t>(f)].jsonKey;
    line += "\":";
    if (f < 0)
      line += QByteArray::number(id);
    else
      AppendJsonString(line, FieldText(record, static_cast<std::size_t>(f)));
  }
  line += '}';
  return line;
}

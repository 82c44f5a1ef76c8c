// The .xlsx writer: rows of texts and numbers made from the input are written into memory,
// the package is opened by libzip (which checks every entry's checksum), every part must
// be well-formed XML, and the sheet's cells, read with the format's own rules (inline
// strings, "_xHHHH_" for a character XML cannot hold), must be what was written.

#include <QBuffer>
#include <QXmlStreamReader>

#include <cmath>
#include <cstring>
#include <map>
#include <variant>
#include <vector>

#include <zip.h>

#include "FuzzSupport.h"
#include "export/XlsxWriter.h"

namespace {

using TCell = std::variant<QString, double>;

[[noreturn]] void Bad(const char* why) {
  std::fprintf(stderr, "unreadable workbook: %s\n", why);
  std::abort();
}

// name -> bytes, as libzip reads the archive.
std::map<QByteArray, QByteArray> Unzip(const QByteArray& file) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(file.constData(), static_cast<zip_uint64_t>(file.size()), 0, &error);
  if (!src) Bad("zip source");
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!za) {
    std::fprintf(stderr, "%s\n", zip_error_strerror(&error));
    zip_source_free(src);
    Bad("zip_open");
  }
  std::map<QByteArray, QByteArray> parts;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (!f) Bad("zip_fopen");
    QByteArray data;
    char buf[65536];
    zip_int64_t n = 0;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) data.append(buf, static_cast<qsizetype>(n));
    if (n < 0) Bad("zip_fread (checksum?)");
    zip_fclose(f);
    parts.emplace(QByteArray(zip_get_name(za, static_cast<zip_uint64_t>(i), 0)), data);
  }
  zip_close(za);
  zip_error_fini(&error);
  return parts;
}

void CheckWellFormed(const QByteArray& xml) {
  QXmlStreamReader r(xml);
  while (!r.atEnd()) r.readNext();
  if (r.hasError()) {
    std::fprintf(stderr, "%s\n", r.errorString().toUtf8().constData());
    Bad("XML");
  }
}

bool IsHex(QChar c) { return c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// A cell text as Excel reads it: "_xHHHH_" is the character HHHH.
QString Unescape(const QString& s) {
  QString out;
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] == u'_' && i + 6 < s.size() && s[i + 1] == u'x' && s[i + 6] == u'_' && IsHex(s[i + 2]) &&
        IsHex(s[i + 3]) && IsHex(s[i + 4]) && IsHex(s[i + 5])) {
      out += QChar(static_cast<char16_t>(s.mid(i + 2, 4).toUInt(nullptr, 16)));
      i += 6;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The sheet's rows: each cell a text or a number, in the order of their references.
std::vector<std::vector<TCell>> ReadSheet(const QByteArray& xml) {
  std::vector<std::vector<TCell>> rows;
  QXmlStreamReader r(xml);
  QString type;
  while (!r.atEnd()) {
    if (r.readNext() != QXmlStreamReader::StartElement) continue;
    const auto name = r.name();
    if (name == u"row") {
      if (r.attributes().value(QLatin1String("r")).toInt() != static_cast<int>(rows.size()) + 1) Bad("row number");
      rows.emplace_back();
    } else if (name == u"c") {
      if (rows.empty()) Bad("cell outside a row");
      type = r.attributes().value(QLatin1String("t")).toString();
      // The reference names this row and the next column.
      QString col;
      for (qsizetype n = static_cast<qsizetype>(rows.back().size()) + 1; n > 0; n = (n - 1) / 26)
        col.prepend(QChar(static_cast<char16_t>(u'A' + (n - 1) % 26)));
      if (r.attributes().value(QLatin1String("r")) != col + QString::number(rows.size())) Bad("cell reference");
    } else if (name == u"v") {
      if (!type.isEmpty()) Bad("value of a typed cell");
      bool ok = false;
      const double v = r.readElementText().toDouble(&ok);
      if (!ok) Bad("number");
      rows.back().emplace_back(v);
    } else if (name == u"t") {
      if (type != u"inlineStr") Bad("inline string type");
      rows.back().emplace_back(Unescape(r.readElementText()));
    }
  }
  if (r.hasError()) Bad("sheet XML");
  return rows;
}

// What a text becomes in a cell: an unpaired surrogate cannot be stored and reads back as
// U+FFFD.
QString Stored(const QString& s) {
  QString out = s;
  for (qsizetype i = 0; i < out.size(); ++i) {
    if (out[i].isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate())
      ++i;
    else if (out[i].isSurrogate())
      out[i] = QChar(0xfffd);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  TXlsxWriter xlsx(&out);
  const int widths = in.ConsumeIntegralInRange(0, 3);
  for (int k = 0; k < widths; ++k)
    xlsx.SetColumnWidth(in.ConsumeIntegralInRange(0, 40), in.ConsumeFloatingPointInRange(0.5, 300.0));
  std::vector<std::vector<TCell>> written;
  while (in.remaining_bytes() > 0 && written.size() < 200) {
    FUZZ_CHECK(xlsx.BeginRow());
    written.emplace_back();
    const int cells = in.ConsumeIntegralInRange(0, 30);
    for (int c = 0; c < cells && in.remaining_bytes() > 0; ++c) {
      if (in.ConsumeIntegralInRange(0, 5) == 0) {
        const double v = in.ConsumeFloatingPoint<double>();
        if (!std::isfinite(v)) continue;
        xlsx.AddNumber(v);
        written.back().emplace_back(v);
      } else {
        const QString t = AnyText(in, 64, in.ConsumeBool());
        xlsx.AddText(t);
        written.back().emplace_back(Stored(t));
      }
    }
    FUZZ_CHECK(xlsx.EndRow());
  }
  FUZZ_CHECK(xlsx.Finish());

  const std::map<QByteArray, QByteArray> parts = Unzip(out.data());
  for (const char* name : {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                           "xl/styles.xml", "xl/worksheets/sheet1.xml"}) {
    const auto part = parts.find(name);
    FUZZ_CHECK(part != parts.end());
    CheckWellFormed(part->second);
  }
  const std::vector<std::vector<TCell>> read = ReadSheet(parts.at("xl/worksheets/sheet1.xml"));
  FUZZ_CHECK(read.size() == written.size());
  for (std::size_t r = 0; r < read.size(); ++r) {
    FUZZ_CHECK(read[r].size() == written[r].size());
    for (std::size_t c = 0; c < read[r].size(); ++c) {
      if (const double* v = std::get_if<double>(&written[r][c])) {
        // The shortest text that reads back as the same double.
        FUZZ_CHECK(std::holds_alternative<double>(read[r][c]) && std::get<double>(read[r][c]) == *v);
      } else {
        FUZZ_CHECK(std::holds_alternative<QString>(read[r][c]));
        if (std::get<QString>(read[r][c]) != std::get<QString>(written[r][c])) {
          std::fprintf(stderr, "cell %zu,%zu differs: read %s, written %s\n", r, c,
                       std::get<QString>(read[r][c]).toUtf8().toHex(' ').constData(),
                       std::get<QString>(written[r][c]).toUtf8().toHex(' ').constData());
          std::abort();
        }
      }
    }
  }
  return 0;
}

#include "export/XlsxWriter.h"

#include <QChar>
#include <QIODevice>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "export/ZipWriter.h"

namespace {

// The package around the sheets: what each part is, how they relate, the workbook
// naming its sheets (these three are made at the end, when every sheet is known), and
// the styles Excel expects (one font, the two fills it reserves, one border, one cell
// format).
constexpr char kXmlDeclaration[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                                   "\n";

constexpr char kPackageRels[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";

constexpr char kStyles[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<fonts count="1"><font><sz val="11"/><color theme="1"/><name val="Calibri"/><family val="2"/><scheme val="minor"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
    R"(</styleSheet>)";

constexpr char kSheetStart[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                               "\n"
                               R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                               R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";

constexpr char kSheetEnd[] = "</sheetData></worksheet>";

// Sheet XML goes to the zip in pieces of about this size.
constexpr std::size_t kXmlChunk = 256 * 1024;

void AppendInteger(std::string& out, long long value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

// The shortest text would give 1e+06 for a million: readers take it, but it is not the
// number as a person writes it. Whole numbers a double holds exactly go as integers,
// anything else as the shortest fixed-point text that reads back as the same double.
void AppendNumber(std::string& out, double value) {
  constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
  if (value == std::trunc(value) && std::fabs(value) <= kExactIntegers) {
    AppendInteger(out, static_cast<long long>(value));
    return;
  }
  char buf[400];  // the longest fixed-point double: 309 digits, or 324 places after the point
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

// Excel's name of column col (from 0): A … Z, AA … XFD.
std::string ColumnName(qsizetype col) {
  std::string name;
  for (qsizetype n = col + 1; n > 0; n = (n - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

// The width Excel stores for a column that shows chars characters of its default font
// (digits 7 pixels wide, 5 pixels of padding), as Excel itself computes it.
double StoredColumnWidth(double chars) {
  const int pixels = static_cast<int>(chars * 7 + 0.5) + 5;
  return static_cast<int>(pixels / 7.0 * 256.0) / 256.0;
}

bool IsHex(char16_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "_xHHHH_" is how a sheet writes a character XML cannot carry; a text's own "_xHHHH" is
// kept as it is by escaping its underscore, whatever follows (the next character may be
// written as an escape that starts with "_").
bool LooksLikeEscape(const char16_t* p, qsizetype left) {
  if (left < 6 || p[1] != 'x') return false;
  return IsHex(p[2]) && IsHex(p[3]) && IsHex(p[4]) && IsHex(p[5]);
}

void AppendCharEscape(std::string& out, unsigned c) {
  static const char kDigits[] = "0123456789ABCDEF";
  out += "_x";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(c >> shift) & 0xf];
  out += '_';
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
  }
  out += static_cast<char>(0x80 | (c & 0x3f));
}

// text as the UTF-8 content of an XML element: the markup characters as entities, the
// characters XML 1.0 cannot hold (control characters but tab and line feed, U+FFFE,
// U+FFFF) in Excel's "_xHHHH_" form, an unpaired surrogate as U+FFFD.
void AppendEscapedText(std::string& out, QStringView text) {
  const char16_t* p = text.utf16();
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = p[i];
    if (c < 0x80) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '_':
          if (LooksLikeEscape(p + i, n - i))
            AppendCharEscape(out, c);
          else
            out += '_';
          break;
        default:
          if (c < 0x20 && c != '\t' && c != '\n')
            AppendCharEscape(out, c);
          else
            out += static_cast<char>(c);
      }
    } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
      AppendUtf8(out, QChar::surrogateToUcs4(c, p[i + 1]));
      ++i;
    } else if (QChar::isSurrogate(c)) {
      AppendUtf8(out, 0xfffd);
    } else if (c == 0xfffe || c == 0xffff) {
      AppendCharEscape(out, c);
    } else {
      AppendUtf8(out, c);
    }
  }
}

bool EdgeIsSpace(QStringView text) {
  const auto space = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
  return !text.isEmpty() && (space(text.front()) || space(text.back()));
}

std::string SheetPart(std::size_t n) { return "xl/worksheets/sheet" + std::to_string(n) + ".xml"; }

std::string ContentTypes(std::size_t sheets) {
  std::string xml = kXmlDeclaration;
  xml +=
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)";
  for (std::size_t i = 1; i <= sheets; ++i)
    xml += R"(<Override PartName="/)" + SheetPart(i) +
           R"(" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)";
  xml +=
      R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
      R"(</Types>)";
  return xml;
}

// The sheets are rId1 … rIdN, the styles the one after.
std::string Workbook(const std::vector<QString>& names) {
  std::string xml = kXmlDeclaration;
  xml += R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)";
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string name;
    AppendEscapedText(name, names[i]);
    std::string quoted;  // an attribute's value: its quotes too
    for (const char c : name) quoted += c == '"' ? std::string("&quot;") : std::string(1, c);
    const std::string n = std::to_string(i + 1);
    xml += "<sheet name=\"" + quoted + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
  }
  xml += "</sheets></workbook>";
  return xml;
}

std::string WorkbookRels(std::size_t sheets) {
  std::string xml = kXmlDeclaration;
  xml += R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (std::size_t i = 1; i <= sheets; ++i)
    xml +=
        R"(<Relationship Id="rId)" + std::to_string(i) +
        R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet)" +
        std::to_string(i) + R"(.xml"/>)";
  xml += R"(<Relationship Id="rId)" + std::to_string(sheets + 1) +
         R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
         R"(</Relationships>)";
  return xml;
}

}  // namespace

std::string TXlsxWriter::NumberText(double value) {
  std::string text;
  AppendNumber(text, value);
  return text;
}

TXlsxWriter::TXlsxWriter(QIODevice* out) : m_zip(std::make_unique<TZipWriter>(out)) {
  m_xml.reserve(kXmlChunk + 4096);
  m_sheetNames.push_back(QStringLiteral("Sheet1"));
}

TXlsxWriter::~TXlsxWriter() = default;

bool TXlsxWriter::Fail(const QString& why) {
  if (!m_failed) m_error = why;
  m_failed = true;
  return false;
}

void TXlsxWriter::SetSheetName(const QString& name) { m_sheetNames.back() = name; }

void TXlsxWriter::SetColumnWidth(qsizetype col, double chars) {
  if (col >= 0 && col < kMaxCols && chars > 0) m_widths.emplace_back(col, chars);
}

bool TXlsxWriter::WritePart(const char* name, const std::string& xml) {
  if (!m_zip->BeginEntry(name) || !m_zip->Write(xml.data(), static_cast<qsizetype>(xml.size())) || !m_zip->EndEntry())
    return Fail(m_zip->Error());
  return true;
}

bool TXlsxWriter::Begin() {
  m_begun = true;
  return WritePart("_rels/.rels", kPackageRels) && WritePart("xl/styles.xml", kStyles);
}

bool TXlsxWriter::OpenSheet() {
  if (!m_begun && !Begin()) return false;
  if (!m_zip->BeginEntry(SheetPart(m_sheetNames.size()).c_str())) return Fail(m_zip->Error());
  m_sheetOpen = true;
  m_xml += kSheetStart;
  if (!m_widths.empty()) {
    m_xml += "<cols>";
    for (const auto& [col, chars] : m_widths) {
      m_xml += "<col min=\"";
      AppendInteger(m_xml, col + 1);
      m_xml += "\" max=\"";
      AppendInteger(m_xml, col + 1);
      m_xml += "\" width=\"";
      AppendNumber(m_xml, StoredColumnWidth(chars));
      m_xml += "\" customWidth=\"1\"/>";
    }
    m_xml += "</cols>";
  }
  m_xml += "<sheetData>";
  return true;
}

bool TXlsxWriter::CloseSheet() {
  if (m_inRow && !EndRow()) return false;
  if (!m_sheetOpen && !OpenSheet()) return false;
  m_xml += kSheetEnd;
  if (!Flush()) return false;
  if (!m_zip->EndEntry()) return Fail(m_zip->Error());
  m_sheetOpen = false;
  return true;
}

bool TXlsxWriter::NextSheet(const QString& name) {
  if (m_failed) return false;
  if (!CloseSheet()) return false;
  m_sheetNames.push_back(name);
  m_widths.clear();
  m_rows = 0;
  return true;
}

bool TXlsxWriter::Flush() {
  if (!m_zip->Write(m_xml.data(), static_cast<qsizetype>(m_xml.size()))) return Fail(m_zip->Error());
  m_xml.clear();
  return true;
}

bool TXlsxWriter::BeginRow() {
  if (m_failed) return false;
  if (m_rows >= kMaxRows) return Fail(QStringLiteral("rows beyond the sheet's limit"));
  if (!m_sheetOpen && !OpenSheet()) return false;
  m_rowNumber.clear();
  AppendInteger(m_rowNumber, m_rows + 1);
  m_xml += "<row r=\"";
  m_xml += m_rowNumber;
  m_xml += "\">";
  m_col = 0;
  m_inRow = true;
  return true;
}

void TXlsxWriter::CellStart() {
  if (static_cast<std::size_t>(m_col) >= m_columnNames.size()) m_columnNames.push_back(ColumnName(m_col));
  m_xml += "<c r=\"";
  m_xml += m_columnNames[static_cast<std::size_t>(m_col)];
  m_xml += m_rowNumber;
  ++m_col;
}

void TXlsxWriter::AddNumber(double value) {
  if (m_failed || !m_inRow) return;
  if (m_col >= kMaxCols) {
    Fail(QStringLiteral("columns beyond the sheet's limit"));
    return;
  }
  CellStart();
  m_xml += "\"><v>";
  AppendNumber(m_xml, value);
  m_xml += "</v></c>";
}

void TXlsxWriter::AddText(QStringView text) {
  if (m_failed || !m_inRow) return;
  if (m_col >= kMaxCols) {
    Fail(QStringLiteral("columns beyond the sheet's limit"));
    return;
  }
  if (text.size() > kMaxTextLength) {
    Fail(QStringLiteral("a text longer than a cell takes"));
    return;
  }
  CellStart();
  m_xml += EdgeIsSpace(text) ? "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" : "\" t=\"inlineStr\"><is><t>";
  AppendEscapedText(m_xml, text);
  m_xml += "</t></is></c>";
}

bool TXlsxWriter::EndRow() {
  if (m_failed) return false;
  if (!m_inRow) return Fail(QStringLiteral("no row begun"));
  m_xml += "</row>";
  m_inRow = false;
  ++m_rows;
  return m_xml.size() < kXmlChunk || Flush();
}

bool TXlsxWriter::Finish() {
  if (m_failed) return false;
  if (!CloseSheet()) return false;
  const std::size_t sheets = m_sheetNames.size();
  if (!WritePart("[Content_Types].xml", ContentTypes(sheets)) ||
      !WritePart("xl/workbook.xml", Workbook(m_sheetNames)) ||
      !WritePart("xl/_rels/workbook.xml.rels", WorkbookRels(sheets)))
    return false;
  if (!m_zip->Finish()) return Fail(m_zip->Error());
  return true;
}

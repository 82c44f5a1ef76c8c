#include "export/XlsWriter.h"

#include <QHash>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "export/LittleEndian.h"
#include "support/FileCommit.h"

namespace {

// BIFF8 record types.
constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kCodepage = 0x0042;
constexpr std::uint16_t kWindow1 = 0x003D;
constexpr std::uint16_t kDatemode = 0x0022;
constexpr std::uint16_t kFont = 0x0031;
constexpr std::uint16_t kXf = 0x00E0;
constexpr std::uint16_t kStyle = 0x0293;
constexpr std::uint16_t kBoundsheet = 0x0085;
constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kExtsst = 0x00FF;
constexpr std::uint16_t kDimensions = 0x0200;
constexpr std::uint16_t kWindow2 = 0x023E;
constexpr std::uint16_t kRow = 0x0208;
constexpr std::uint16_t kLabelsst = 0x00FD;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kColinfo = 0x007D;

// The largest data part of one record; longer data goes on in CONTINUE records.
constexpr qsizetype kMaxRecordData = 8224;
constexpr int kStyleXfs = 16;
constexpr std::uint16_t kCellXf = kStyleXfs;  // the one cell format, right after the styles
constexpr int kRowBlock = 32;

void Put8(QByteArray& b, std::uint8_t v) { b.append(static_cast<char>(v)); }
using le::Put16;
using le::Put32;
void PutDouble(QByteArray& b, double v) {
  std::uint64_t u = 0;
  std::memcpy(&u, &v, sizeof u);
  Put32(b, static_cast<std::uint32_t>(u & 0xFFFFFFFFu));
  Put32(b, static_cast<std::uint32_t>(u >> 32));
}
void Set32(QByteArray& b, qsizetype at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// UTF-16 little-endian code units, or one byte each when compressed (all below 256).
void PutChars(QByteArray& b, QStringView s, bool wide) {
  for (const QChar c : s) {
    if (wide)
      Put16(b, c.unicode());
    else
      Put8(b, static_cast<std::uint8_t>(c.unicode()));
  }
}
bool NeedsWide(QStringView s) {
  return std::any_of(s.begin(), s.end(), [](QChar c) { return c.unicode() > 0xFF; });
}

void Record(QByteArray& out, std::uint16_t type, const QByteArray& data) {
  Put16(out, type);
  Put16(out, static_cast<std::uint16_t>(data.size()));
  out.append(data);
}

QByteArray Bof(std::uint16_t kind) {
  QByteArray d;
  Put16(d, 0x0600);  // BIFF8
  Put16(d, kind);    // 0x0005 workbook globals, 0x0010 worksheet
  Put16(d, 0x0DBB);  // build
  Put16(d, 0x07CC);  // year
  Put32(d, 0);       // file history
  Put32(d, 0x06);    // lowest version that can read it
  return d;
}

// Short text with an 8-bit length (font and sheet names).
void PutShortString(QByteArray& d, const QString& s) {
  const bool wide = NeedsWide(s);
  Put8(d, static_cast<std::uint8_t>(s.size()));
  Put8(d, wide ? 1 : 0);
  PutChars(d, s, wide);
}

QByteArray Font() {
  QByteArray d;
  Put16(d, 200);     // 10 points, in twips
  Put16(d, 0);       // no attributes
  Put16(d, 0x7FFF);  // automatic colour
  Put16(d, 400);     // normal weight
  Put16(d, 0);       // no super/subscript
  Put8(d, 0);        // no underline
  Put8(d, 0);        // family
  Put8(d, 134);      // GB2312 character set: the users read Chinese
  Put8(d, 0);
  PutShortString(d, QStringLiteral("宋体"));
  return d;
}

QByteArray Xf(bool style, bool normal) {
  QByteArray d;
  Put16(d, 0);                           // font 0
  Put16(d, 0);                           // "General"
  Put16(d, style ? 0xFFF5 : 0x0001);     // locked; a style has no parent (0xFFF)
  Put8(d, 0x20);                         // bottom aligned
  Put8(d, 0);                            // no rotation
  Put8(d, 0);                            // no indent
  Put8(d, style && !normal ? 0xF4 : 0);  // which attributes a style leaves alone
  Put32(d, 0);                           // no borders
  Put32(d, 0);
  Put16(d, 0x20C0);  // pattern colours: system foreground/background
  return d;
}

// The shared string table (SST, split into CONTINUE records) and its index (EXTSST).
// base: where the SST record starts in the stream.
QByteArray SharedStrings(const std::vector<QString>& strings, std::uint32_t total, qsizetype base) {
  QByteArray out;
  QByteArray cur;
  std::uint16_t curType = kSst;
  qsizetype curStart = base;
  const auto flush = [&] {
    Record(out, curType, cur);
    cur.clear();
    curType = kContinue;
    curStart = base + out.size();
  };
  Put32(cur, total);
  Put32(cur, static_cast<std::uint32_t>(strings.size()));

  // One index entry per bucket of dsst strings, at most 128 buckets.
  const std::size_t dsst = std::max<std::size_t>(8, (strings.size() + 127) / 128);
  std::vector<std::pair<std::uint32_t, std::uint16_t>> buckets;

  for (std::size_t i = 0; i < strings.size(); ++i) {
    const QString& s = strings[i];
    const bool wide = NeedsWide(s);
    const qsizetype cs = wide ? 2 : 1;
    // The string's header (length and option byte) and its first characters stay together.
    const qsizetype need = 3 + std::min<qsizetype>(s.size(), 2) * cs;
    if (cur.size() + need > kMaxRecordData) flush();
    if (i % dsst == 0)
      buckets.emplace_back(static_cast<std::uint32_t>(curStart + 4 + cur.size()),
                           static_cast<std::uint16_t>(4 + cur.size()));
    Put16(cur, static_cast<std::uint16_t>(s.size()));
    Put8(cur, wide ? 1 : 0);
    qsizetype pos = 0;
    while (pos < s.size()) {
      qsizetype n = std::min((kMaxRecordData - cur.size()) / cs, s.size() - pos);
      // Never part a surrogate pair across records.
      if (n > 0 && pos + n < s.size() && s[pos + n - 1].isHighSurrogate()) --n;
      PutChars(cur, QStringView(s).mid(pos, n), wide);
      pos += n;
      if (pos < s.size()) {
        flush();
        Put8(cur, wide ? 1 : 0);  // a continued string repeats its option byte
      }
    }
  }
  flush();

  QByteArray ext;
  Put16(ext, static_cast<std::uint16_t>(dsst));
  for (const auto& [ib, cb] : buckets) {
    Put32(ext, ib);
    Put16(ext, cb);
    Put16(ext, 0);
  }
  Record(out, kExtsst, ext);
  return out;
}

// The shared string table's side of the cells: every text once, in the order the
// sheets first use it.
struct TStringTable {
  std::vector<QString> strings;
  QHash<QString, std::uint32_t> index;
  std::uint32_t total = 0;  // text cells in the workbook

  std::uint32_t Add(const QString& s) {
    auto it = index.constFind(s);
    if (it == index.constEnd()) {
      it = index.insert(s, static_cast<std::uint32_t>(strings.size()));
      strings.push_back(s);
    }
    ++total;
    return it.value();
  }
};

// One worksheet's substream (BOF to EOF); its texts go into the shared strings. False
// with *error set when a text is too long for a cell.
bool SheetStream(const std::vector<std::vector<TXlsCell>>& rows, const std::vector<std::pair<int, double>>& widths,
                 bool first, TStringTable& sst, QByteArray* out, QString* error) {
  int rwMic = -1, rwMac = 0, colMic = TXlsWriter::kMaxCols, colMac = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (std::holds_alternative<std::monostate>(row[c])) continue;
      if (const QString* s = std::get_if<QString>(&row[c]); s && s->size() > TXlsWriter::kMaxTextLength) {
        if (error)
          *error = QStringLiteral("第 %1 行第 %2 列的内容超过 %3 个字符，Excel 单元格放不下。")
                       .arg(r + 1)
                       .arg(c + 1)
                       .arg(TXlsWriter::kMaxTextLength);
        return false;
      }
      if (rwMic < 0) rwMic = static_cast<int>(r);
      rwMac = static_cast<int>(r) + 1;
      colMic = std::min(colMic, static_cast<int>(c));
      colMac = std::max(colMac, static_cast<int>(c) + 1);
    }
  }
  if (rwMic < 0) rwMic = colMic = 0;

  QByteArray& sheet = *out;
  sheet.clear();
  Record(sheet, kBof, Bof(0x0010));
  for (const auto& [col, chars] : widths) {
    // Widths count 1/256 of a character.
    QByteArray d;
    Put16(d, static_cast<std::uint16_t>(col));
    Put16(d, static_cast<std::uint16_t>(col));
    Put16(d, static_cast<std::uint16_t>(std::clamp(chars, 0.0, 255.0) * 256));
    Put16(d, kCellXf);
    Put16(d, 0);  // shown, not collapsed
    Put16(d, 0);
    Record(sheet, kColinfo, d);
  }
  {
    QByteArray d;
    Put32(d, static_cast<std::uint32_t>(rwMic));
    Put32(d, static_cast<std::uint32_t>(rwMac));
    Put16(d, static_cast<std::uint16_t>(colMic));
    Put16(d, static_cast<std::uint16_t>(colMac));
    Put16(d, 0);
    Record(sheet, kDimensions, d);
  }
  {
    QByteArray d;
    // Grid, headers, zeros, default header colour, outline; the first sheet is also
    // selected and the one shown (bits 9 and 10).
    Put16(d, first ? 0x06B6 : 0x00B6);
    Put16(d, 0);   // top row
    Put16(d, 0);   // left column
    Put16(d, 64);  // header colour
    Put16(d, 0);
    Put16(d, 0);  // zoom: default
    Put16(d, 0);
    Put32(d, 0);
    Record(sheet, kWindow2, d);
  }
  for (std::size_t block = 0; block < rows.size(); block += kRowBlock) {
    const std::size_t end = std::min(rows.size(), block + kRowBlock);
    // The block's row descriptions, then its cells, as Excel lays them out.
    for (std::size_t r = block; r < end; ++r) {
      const auto& row = rows[r];
      int firstCol = -1, last = -1;
      for (std::size_t c = 0; c < row.size(); ++c)
        if (!std::holds_alternative<std::monostate>(row[c])) {
          if (firstCol < 0) firstCol = static_cast<int>(c);
          last = static_cast<int>(c);
        }
      if (firstCol < 0) continue;
      QByteArray d;
      Put16(d, static_cast<std::uint16_t>(r));
      Put16(d, static_cast<std::uint16_t>(firstCol));
      Put16(d, static_cast<std::uint16_t>(last + 1));
      Put16(d, 0x00FF);  // default height
      Put16(d, 0);
      Put16(d, 0);
      Put16(d, 0x0100);
      Put16(d, kCellXf);
      Record(sheet, kRow, d);
    }
    for (std::size_t r = block; r < end; ++r) {
      const auto& row = rows[r];
      for (std::size_t c = 0; c < row.size(); ++c) {
        QByteArray d;
        Put16(d, static_cast<std::uint16_t>(r));
        Put16(d, static_cast<std::uint16_t>(c));
        Put16(d, kCellXf);
        if (const QString* s = std::get_if<QString>(&row[c])) {
          Put32(d, sst.Add(*s));
          Record(sheet, kLabelsst, d);
        } else if (const double* v = std::get_if<double>(&row[c])) {
          PutDouble(d, *v);
          Record(sheet, kNumber, d);
        }
      }
    }
  }
  Record(sheet, kEof, QByteArray());
  return true;
}

}  // namespace

TXlsWriter::TXlsWriter(QString sheetName) { AddSheet(std::move(sheetName)); }

void TXlsWriter::SetSheetName(QString name) { m_sheets.back().name = std::move(name).left(31); }

void TXlsWriter::AddSheet(QString name) { m_sheets.push_back({std::move(name).left(31), {}, {}}); }

void TXlsWriter::SetColumnWidth(int col, double chars) {
  if (col < 0 || col >= kMaxCols) return;
  auto& widths = m_sheets.back().widths;
  for (auto& w : widths)
    if (w.first == col) {
      w.second = chars;
      return;
    }
  widths.emplace_back(col, chars);
  std::sort(widths.begin(), widths.end());
}

bool TXlsWriter::AddRow(std::vector<TXlsCell> cells) {
  if (RowCount() >= kMaxRows || cells.size() > static_cast<std::size_t>(kMaxCols)) return false;
  m_sheets.back().rows.push_back(std::move(cells));
  return true;
}

bool TXlsWriter::WorkbookStream(QByteArray* stream, QString* error) const {
  // The worksheets first: they decide the shared strings.
  TStringTable sst;
  std::vector<QByteArray> sheets(m_sheets.size());
  for (std::size_t i = 0; i < m_sheets.size(); ++i)
    if (!SheetStream(m_sheets[i].rows, m_sheets[i].widths, i == 0, sst, &sheets[i], error)) {
      if (error && m_sheets.size() > 1) *error = QStringLiteral("工作表“%1”：").arg(m_sheets[i].name) + *error;
      return false;
    }

  QByteArray g;
  Record(g, kBof, Bof(0x0005));
  {
    QByteArray d;
    Put16(d, 1200);  // texts are UTF-16
    Record(g, kCodepage, d);
  }
  {
    QByteArray d;
    Put16(d, 0);
    Put16(d, 0);
    Put16(d, 0x4000);
    Put16(d, 0x2000);
    Put16(d, 0x0038);  // scroll bars and sheet tabs shown
    Put16(d, 0);       // the first sheet is the active one
    Put16(d, 0);       // and the first tab shown
    Put16(d, 1);       // one sheet selected
    Put16(d, 0x0258);
    Record(g, kWindow1, d);
  }
  {
    QByteArray d;
    Put16(d, 0);  // dates count from 1900
    Record(g, kDatemode, d);
  }
  // Four fonts: font number 4 does not exist in this format, so these are 0 to 3.
  for (int i = 0; i < 4; ++i) Record(g, kFont, Font());
  for (int i = 0; i < kStyleXfs; ++i) Record(g, kXf, Xf(true, i == 0));
  Record(g, kXf, Xf(false, false));
  {
    QByteArray d;
    Put16(d, 0x8000);  // built-in style on XF 0
    Put8(d, 0);        // "Normal"
    Put8(d, 0xFF);
    Record(g, kStyle, d);
  }
  // One BOUNDSHEET per sheet, in order; each names where its sheet's BOF is in the
  // stream, known once the globals are complete.
  std::vector<qsizetype> sheetPosAt;
  for (const TSheet& s : m_sheets) {
    sheetPosAt.push_back(g.size() + 4);
    QByteArray d;
    Put32(d, 0);  // the sheet's position, set below
    Put8(d, 0);   // visible
    Put8(d, 0);   // worksheet
    PutShortString(d, s.name);
    Record(g, kBoundsheet, d);
  }
  g.append(SharedStrings(sst.strings, sst.total, g.size()));
  Record(g, kEof, QByteArray());
  qsizetype at = g.size();
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    Set32(g, sheetPosAt[i], static_cast<std::uint32_t>(at));
    at += sheets[i].size();
  }

  *stream = g;
  for (const QByteArray& s : sheets) stream->append(s);
  return true;
}

bool TXlsWriter::FileBytes(QByteArray* bytes, QString* error) const {
  QByteArray stream;
  if (!WorkbookStream(&stream, error)) return false;
  *bytes = CompoundFile(std::move(stream), QStringLiteral("Workbook"));
  return true;
}

bool TXlsWriter::Save(const QString& path, QString* error) const {
  QByteArray bytes;
  if (!FileBytes(&bytes, error)) return false;
  QSaveFile f(path);
  QString why;
  if (!f.open(QIODevice::WriteOnly)) {
    why = f.errorString();
  } else if (!WriteAll(f, bytes)) {
    why = WriteFailureText(f);
    f.cancelWriting();
  } else if (CommitSaveFile(f, &why)) {
    return true;
  }
  if (error) *error = QStringLiteral("无法写入文件“%1”：%2").arg(path, why);
  return false;
}

QByteArray TXlsWriter::CompoundFile(QByteArray stream, const QString& streamName) {
  constexpr std::uint32_t kFree = 0xFFFFFFFF;
  constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
  constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
  constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
  constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
  constexpr qsizetype kSector = 512;
  constexpr qsizetype kMiniCutoff = 4096;
  constexpr std::uint32_t kPerSector = kSector / 4;  // FAT entries in one sector
  constexpr std::uint32_t kHeaderDifat = 109;

  if (stream.size() < kMiniCutoff) stream.append(QByteArray(kMiniCutoff - stream.size(), '\0'));
  const auto size = static_cast<std::uint32_t>(stream.size());
  const std::uint32_t nStream = (size + kSector - 1) / kSector;
  const std::uint32_t nDir = 1;
  // The FAT also maps its own sectors and those of the DIFAT: grow both until they fit.
  std::uint32_t nFat = 0, nDifat = 0;
  for (;;) {
    const std::uint32_t sectors = nStream + nDir + nFat + nDifat;
    const std::uint32_t fat = (sectors + kPerSector - 1) / kPerSector;
    const std::uint32_t difat = fat > kHeaderDifat ? (fat - kHeaderDifat + kPerSector - 2) / (kPerSector - 1) : 0;
    if (fat == nFat && difat == nDifat) break;
    nFat = std::max(nFat, fat);
    nDifat = std::max(nDifat, difat);
  }
  const std::uint32_t dirStart = nStream;
  const std::uint32_t fatStart = dirStart + nDir;
  const std::uint32_t difatStart = fatStart + nFat;

  std::vector<std::uint32_t> fat(static_cast<std::size_t>(nFat) * kPerSector, kFree);
  for (std::uint32_t i = 0; i < nStream; ++i) fat[i] = i + 1 < nStream ? i + 1 : kEndOfChain;
  fat[dirStart] = kEndOfChain;
  for (std::uint32_t i = 0; i < nFat; ++i) fat[fatStart + i] = kFatSect;
  for (std::uint32_t i = 0; i < nDifat; ++i) fat[difatStart + i] = kDifSect;

  QByteArray out;
  out.reserve(kSector * (1 + nStream + nDir + nFat + nDifat));
  out.append("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  out.append(QByteArray(16, '\0'));  // class id
  Put16(out, 0x003E);                // minor version
  Put16(out, 0x0003);                // major version 3: 512-byte sectors
  Put16(out, 0xFFFE);                // little-endian
  Put16(out, 9);                     // sector size 2^9
  Put16(out, 6);                     // mini sector size 2^6
  out.append(QByteArray(6, '\0'));
  Put32(out, 0);  // directory sectors: always 0 in version 3
  Put32(out, nFat);
  Put32(out, dirStart);
  Put32(out, 0);  // transactions
  Put32(out, static_cast<std::uint32_t>(kMiniCutoff));
  Put32(out, kEndOfChain);  // no mini FAT
  Put32(out, 0);
  Put32(out, nDifat ? difatStart : kEndOfChain);
  Put32(out, nDifat);
  for (std::uint32_t i = 0; i < kHeaderDifat; ++i) Put32(out, i < nFat ? fatStart + i : kFree);

  out.append(stream);
  out.append(QByteArray(static_cast<qsizetype>(nStream) * kSector - size, '\0'));

  const auto entry = [&out](const QString& name, std::uint8_t type, std::uint32_t child, std::uint32_t start,
                            std::uint32_t bytes) {
    QByteArray e;
    if (type != 0) {
      PutChars(e, QStringView(name).left(31), true);
    }
    e.append(QByteArray(64 - e.size(), '\0'));
    Put16(e, type != 0 ? static_cast<std::uint16_t>((std::min<qsizetype>(name.size(), 31) + 1) * 2) : 0);
    Put8(e, type);
    Put8(e, type != 0 ? 1 : 0);  // black
    Put32(e, kNoStream);         // left sibling
    Put32(e, kNoStream);         // right sibling
    Put32(e, child);
    e.append(QByteArray(16 + 4 + 8 + 8, '\0'));  // class id, state, times
    Put32(e, start);
    Put32(e, bytes);
    Put32(e, 0);
    out.append(e);
  };
  entry(QStringLiteral("Root Entry"), 5, 1, kEndOfChain, 0);
  entry(streamName, 2, kNoStream, 0, size);
  entry(QString(), 0, kNoStream, 0, 0);
  entry(QString(), 0, kNoStream, 0, 0);

  for (const std::uint32_t v : fat) Put32(out, v);

  for (std::uint32_t d = 0; d < nDifat; ++d) {
    for (std::uint32_t i = 0; i < kPerSector - 1; ++i) {
      const std::uint32_t n = kHeaderDifat + d * (kPerSector - 1) + i;
      Put32(out, n < nFat ? fatStart + n : kFree);
    }
    Put32(out, d + 1 < nDifat ? difatStart + d + 1 : kEndOfChain);
  }
  return out;
}

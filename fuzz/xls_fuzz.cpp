// The .xls writer: a table made from the input is written, read back by the small reader
// below (compound file -> "Workbook" stream -> shared strings and cells) and compared
// cell by cell. The reader knows only what a BIFF8 reader must know, not the writer.

#include <QFile>

#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "FuzzSupport.h"
#include "export/ExportData.h"
#include "export/XlsWriter.h"

namespace {

[[noreturn]] void Bad(const char* why) {
  std::fprintf(stderr, "unreadable workbook: %s\n", why);
  std::abort();
}
#define READ_CHECK(cond)     \
  do {                       \
    if (!(cond)) Bad(#cond); \
  } while (0)

std::uint16_t U16(const QByteArray& b, qsizetype at) {
  READ_CHECK(at >= 0 && at + 2 <= b.size());
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8);
}
std::uint32_t U32(const QByteArray& b, qsizetype at) {
  return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2)) << 16;
}
double F64(const QByteArray& b, qsizetype at) {
  const std::uint64_t u = static_cast<std::uint64_t>(U32(b, at)) | static_cast<std::uint64_t>(U32(b, at + 4)) << 32;
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

// ---- compound file

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

struct TCompound {
  QByteArray file;
  qsizetype sector = 512;
  std::vector<std::uint32_t> fat;

  QByteArray Sector(std::uint32_t s) const {
    const qsizetype at = (static_cast<qsizetype>(s) + 1) * sector;
    READ_CHECK(at + sector <= file.size());
    return file.mid(at, sector);
  }
  std::vector<std::uint32_t> Chain(std::uint32_t start) const {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t s = start; s != kEndOfChain;) {
      READ_CHECK(s < fat.size());
      READ_CHECK(chain.size() < fat.size());  // no loop
      chain.push_back(s);
      s = fat[s];
    }
    return chain;
  }
  QByteArray Read(std::uint32_t start) const {
    QByteArray out;
    for (const std::uint32_t s : Chain(start)) out += Sector(s);
    return out;
  }
};

// The named stream below the root, with its size as the directory gives it.
QByteArray ReadCompoundStream(const QByteArray& file, const QString& name) {
  TCompound cf;
  cf.file = file;
  READ_CHECK(file.size() >= 512 && file.startsWith(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)));
  READ_CHECK(U16(file, 0x1C) == 0xFFFE);  // little-endian
  READ_CHECK(U16(file, 0x1A) == 3 && U16(file, 0x1E) == 9);
  const std::uint32_t nFat = U32(file, 0x2C);
  const std::uint32_t dirStart = U32(file, 0x30);
  const std::uint32_t miniCutoff = U32(file, 0x38);
  std::uint32_t difat = U32(file, 0x44);
  const std::uint32_t nDifat = U32(file, 0x48);
  READ_CHECK(file.size() % 512 == 0);

  // The FAT's sectors: 109 in the header, the rest in the DIFAT chain.
  std::vector<std::uint32_t> fatSectors;
  for (int i = 0; i < 109 && fatSectors.size() < nFat; ++i) fatSectors.push_back(U32(file, 0x4C + 4 * i));
  for (std::uint32_t d = 0; d < nDifat; ++d) {
    READ_CHECK(difat != kEndOfChain && difat != kFreeSect);
    const QByteArray s = cf.Sector(difat);
    for (int i = 0; i < 127 && fatSectors.size() < nFat; ++i) fatSectors.push_back(U32(s, 4 * i));
    difat = U32(s, 508);
  }
  READ_CHECK(fatSectors.size() == nFat);
  READ_CHECK(nDifat == 0 || difat == kEndOfChain);
  for (const std::uint32_t s : fatSectors) {
    const QByteArray sec = cf.Sector(s);
    for (int i = 0; i < 128; ++i) cf.fat.push_back(U32(sec, 4 * i));
  }
  // Every sector of the file is mapped, and the FAT and DIFAT sectors are marked as such.
  const std::size_t sectors = static_cast<std::size_t>(file.size() / 512 - 1);
  READ_CHECK(sectors <= cf.fat.size());
  for (const std::uint32_t s : fatSectors) READ_CHECK(s < cf.fat.size() && cf.fat[s] == kFatSect);
  for (std::size_t s = sectors; s < cf.fat.size(); ++s) READ_CHECK(cf.fat[s] == kFreeSect);
  std::size_t difatMarked = 0;
  for (const std::uint32_t v : cf.fat) difatMarked += v == kDifSect;
  READ_CHECK(difatMarked == nDifat);

  const QByteArray dir = cf.Read(dirStart);
  READ_CHECK(dir.size() >= 128);
  const auto entryName = [&](std::uint32_t i) {
    const qsizetype at = static_cast<qsizetype>(i) * 128;
    const std::uint16_t bytes = U16(dir, at + 64);
    READ_CHECK(bytes >= 2 && bytes <= 64 && bytes % 2 == 0);
    QString n;
    for (qsizetype k = 0; k + 2 < bytes; k += 2) n += QChar(U16(dir, at + k));
    READ_CHECK(U16(dir, at + bytes - 2) == 0);
    return n;
  };
  const std::uint32_t count = static_cast<std::uint32_t>(dir.size() / 128);
  READ_CHECK(static_cast<std::uint8_t>(dir[66]) == 5);  // the root
  // A walk of the root's red-black tree.
  std::vector<std::uint32_t> todo{U32(dir, 76)};
  std::set<std::uint32_t> visited;
  while (!todo.empty()) {
    const std::uint32_t i = todo.back();
    todo.pop_back();
    if (i == kNoStream) continue;
    READ_CHECK(i < count && visited.insert(i).second);
    const qsizetype at = static_cast<qsizetype>(i) * 128;
    todo.push_back(U32(dir, at + 68));
    todo.push_back(U32(dir, at + 72));
    if (static_cast<std::uint8_t>(dir[at + 66]) != 2 || entryName(i) != name) continue;
    const std::uint32_t size = U32(dir, at + 120);
    // A stream below the cutoff would live in the mini stream, which the writer never makes.
    READ_CHECK(size >= miniCutoff);
    const std::uint32_t start = U32(dir, at + 116);
    READ_CHECK(cf.Chain(start).size() == (size + 511) / 512);
    return cf.Read(start).left(size);
  }
  Bad("no such stream");
}

// ---- workbook stream

struct TRecord {
  std::uint16_t type;
  qsizetype at;  // where its header starts
  QByteArray data;
};

std::vector<TRecord> Records(const QByteArray& s, qsizetype from, bool* sawEnd) {
  std::vector<TRecord> out;
  *sawEnd = false;
  for (qsizetype at = from; at + 4 <= s.size();) {
    const std::uint16_t type = U16(s, at);
    const std::uint16_t len = U16(s, at + 2);
    READ_CHECK(len <= 8224);
    READ_CHECK(at + 4 + len <= s.size());
    out.push_back({type, at, s.mid(at + 4, len)});
    at += 4 + len;
    if (type == 0x000A) {
      *sawEnd = true;
      break;
    }
  }
  return out;
}

using TCellKey = std::pair<int, int>;
using TReadCell = std::variant<QString, double>;

struct TBook {
  QString sheetName;
  std::map<TCellKey, TReadCell> cells;
  std::uint32_t dims[4] = {};
  std::map<int, std::pair<int, int>> rows;  // row -> first column, last column + 1
};

// The shared strings, read across CONTINUE records the way BIFF8 splits them.
// starts: where each string begins, in the stream and from its record's header.
std::vector<QString> SharedStrings(const std::vector<const TRecord*>& parts, std::uint32_t* total,
                                   std::vector<std::pair<qsizetype, qsizetype>>* starts) {
  std::size_t part = 0;
  qsizetype off = 0;
  const auto data = [&]() -> const QByteArray& { return parts[part]->data; };
  const auto nextPart = [&] {
    ++part;
    off = 0;
    READ_CHECK(part < parts.size());
  };
  *total = U32(data(), 0);
  const std::uint32_t unique = U32(data(), 4);
  off = 8;
  std::vector<QString> strings;
  for (std::uint32_t i = 0; i < unique; ++i) {
    if (off == data().size()) nextPart();  // a string starts afresh in the next record
    READ_CHECK(off + 3 <= data().size());  // its header is never split
    starts->emplace_back(parts[part]->at + 4 + off, 4 + off);
    const std::uint16_t cch = U16(data(), off);
    std::uint8_t flags = static_cast<std::uint8_t>(data()[off + 2]);
    READ_CHECK((flags & ~1) == 0);  // no rich text or phonetic parts
    off += 3;
    QString s;
    while (s.size() < cch) {
      if (off == data().size()) {
        nextPart();  // a continued string repeats its option byte
        flags = static_cast<std::uint8_t>(data()[0]);
        READ_CHECK(flags == 0 || flags == 1);
        off = 1;
        // A surrogate pair is never parted across records.
        READ_CHECK(s.isEmpty() || !s.back().isHighSurrogate() || off >= data().size() ||
                   !QChar(flags & 1 && off + 2 <= data().size() ? U16(data(), off) : 0).isLowSurrogate());
      }
      const qsizetype cs = flags & 1 ? 2 : 1;
      const qsizetype n = std::min<qsizetype>(cch - s.size(), (data().size() - off) / cs);
      READ_CHECK(n > 0);
      for (qsizetype k = 0; k < n; ++k, off += cs)
        s += QChar(cs == 2 ? U16(data(), off) : static_cast<std::uint8_t>(data()[off]));
    }
    strings.push_back(s);
  }
  READ_CHECK(part + 1 == parts.size() && off == data().size());
  return strings;
}

TBook ReadWorkbook(const QByteArray& stream) {
  TBook book;
  bool end = false;
  const std::vector<TRecord> globals = Records(stream, 0, &end);
  READ_CHECK(end && !globals.empty() && globals.front().type == 0x0809);
  READ_CHECK(U16(globals.front().data, 0) == 0x0600 && U16(globals.front().data, 2) == 0x0005);

  std::optional<std::uint32_t> sheetAt;
  std::vector<const TRecord*> sst;
  const TRecord* extsst = nullptr;
  bool inSst = false;
  for (const TRecord& r : globals) {
    if (r.type == 0x0042) READ_CHECK(U16(r.data, 0) == 1200);  // UTF-16 code page
    if (r.type == 0x0085) {
      READ_CHECK(!sheetAt);
      sheetAt = U32(r.data, 0);
      const int len = static_cast<std::uint8_t>(r.data[6]);
      const bool wide = r.data[7] & 1;
      READ_CHECK(r.data.size() == 8 + len * (wide ? 2 : 1));
      for (int k = 0; k < len; ++k)
        book.sheetName += QChar(wide ? U16(r.data, 8 + 2 * k) : static_cast<std::uint8_t>(r.data[8 + k]));
    }
    if (r.type == 0x00FC) {
      READ_CHECK(sst.empty());
      sst.push_back(&r);
      inSst = true;
    } else if (r.type == 0x003C && inSst) {
      sst.push_back(&r);
    } else {
      inSst = false;
    }
    if (r.type == 0x00FF) extsst = &r;
  }
  READ_CHECK(sheetAt && !sst.empty() && extsst);
  std::uint32_t total = 0;
  std::vector<std::pair<qsizetype, qsizetype>> starts;
  const std::vector<QString> strings = SharedStrings(sst, &total, &starts);

  // The index Excel uses to find strings: bucket k points at string k * dsst.
  {
    const std::uint16_t dsst = U16(extsst->data, 0);
    READ_CHECK(dsst >= 8);
    const qsizetype buckets = (extsst->data.size() - 2) / 8;
    READ_CHECK(extsst->data.size() == 2 + 8 * buckets && buckets <= 128);
    READ_CHECK(static_cast<std::size_t>(buckets) == (strings.size() + dsst - 1) / dsst);
    for (qsizetype k = 0; k < buckets; ++k) {
      const auto& [ib, cb] = starts[static_cast<std::size_t>(k) * dsst];
      READ_CHECK(U32(extsst->data, 2 + 8 * k) == ib && U16(extsst->data, 6 + 8 * k) == cb);
    }
  }

  const std::vector<TRecord> sheet = Records(stream, *sheetAt, &end);
  READ_CHECK(end && !sheet.empty() && sheet.front().type == 0x0809 && U16(sheet.front().data, 2) == 0x0010);
  std::uint32_t labels = 0;
  bool dims = false;
  for (const TRecord& r : sheet) {
    switch (r.type) {
      case 0x0200:
        READ_CHECK(r.data.size() == 14);
        for (int k = 0; k < 2; ++k) book.dims[k] = U32(r.data, 4 * k);
        for (int k = 0; k < 2; ++k) book.dims[2 + k] = U16(r.data, 8 + 2 * k);
        dims = true;
        break;
      case 0x0208:
        READ_CHECK(r.data.size() == 16);
        READ_CHECK(book.rows.emplace(U16(r.data, 0), std::make_pair(int(U16(r.data, 2)), int(U16(r.data, 4)))).second);
        break;
      case 0x00FD: {  // LABELSST
        READ_CHECK(r.data.size() == 10);
        const std::uint32_t i = U32(r.data, 6);
        READ_CHECK(i < strings.size());
        READ_CHECK(book.cells.emplace(TCellKey{U16(r.data, 0), U16(r.data, 2)}, strings[i]).second);
        ++labels;
        break;
      }
      case 0x0204: {  // LABEL: the text in the cell itself
        const std::uint16_t cch = U16(r.data, 6);
        const bool wide = r.data.size() > 8 && (r.data[8] & 1);
        READ_CHECK(r.data.size() == 9 + cch * (wide ? 2 : 1));
        QString s;
        for (int k = 0; k < cch; ++k)
          s += QChar(wide ? U16(r.data, 9 + 2 * k) : static_cast<std::uint8_t>(r.data[9 + k]));
        READ_CHECK(book.cells.emplace(TCellKey{U16(r.data, 0), U16(r.data, 2)}, s).second);
        break;
      }
      case 0x0203:  // NUMBER
        READ_CHECK(r.data.size() == 14);
        READ_CHECK(book.cells.emplace(TCellKey{U16(r.data, 0), U16(r.data, 2)}, F64(r.data, 6)).second);
        break;
      default:
        break;
    }
  }
  READ_CHECK(dims && total == labels);
  // After the sheet only the padding up to the compound file's smallest stream.
  const TRecord& last = sheet.back();
  for (qsizetype k = last.at + 4 + last.data.size(); k < stream.size(); ++k) READ_CHECK(stream[k] == 0);
  return book;
}

// ---- the table made from the input

bool SameCell(const TXlsCell& want, const TReadCell& got) {
  if (const QString* s = std::get_if<QString>(&want))
    return std::holds_alternative<QString>(got) && std::get<QString>(got) == *s;
  const double* v = std::get_if<double>(&want);
  if (!v || !std::holds_alternative<double>(got)) return false;
  const double g = std::get<double>(got);
  return std::memcmp(v, &g, sizeof g) == 0;
}

void CheckBook(const std::vector<std::vector<TXlsCell>>& rows, const TBook& book, const QString& sheetName) {
  FUZZ_CHECK(book.sheetName == sheetName.left(31));
  std::size_t expected = 0;
  int rwMic = -1, rwMac = 0, colMic = TXlsWriter::kMaxCols, colMac = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    int first = -1, last = -1;
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const TXlsCell& want = rows[r][c];
      const auto got = book.cells.find({static_cast<int>(r), static_cast<int>(c)});
      if (std::holds_alternative<std::monostate>(want)) {
        FUZZ_CHECK(got == book.cells.end());
        continue;
      }
      FUZZ_CHECK(got != book.cells.end());
      FUZZ_CHECK(SameCell(want, got->second));
      ++expected;
      if (first < 0) first = static_cast<int>(c);
      last = static_cast<int>(c);
    }
    const auto row = book.rows.find(static_cast<int>(r));
    if (first < 0) {
      FUZZ_CHECK(row == book.rows.end());
      continue;
    }
    FUZZ_CHECK(row != book.rows.end() && row->second == std::make_pair(first, last + 1));
    if (rwMic < 0) rwMic = static_cast<int>(r);
    rwMac = static_cast<int>(r) + 1;
    colMic = std::min(colMic, first);
    colMac = std::max(colMac, last + 1);
  }
  FUZZ_CHECK(book.cells.size() == expected);
  if (rwMic < 0) rwMic = colMic = 0;
  FUZZ_CHECK(book.dims[0] == static_cast<std::uint32_t>(rwMic) && book.dims[1] == static_cast<std::uint32_t>(rwMac));
  FUZZ_CHECK(book.dims[2] == static_cast<std::uint32_t>(colMic) && book.dims[3] == static_cast<std::uint32_t>(colMac));
}

// A text of up to 40000 characters: a piece of the input, repeated while the input's
// budget of characters lasts (it keeps one run fast).
QString Text(FuzzedDataProvider& in, qsizetype& budget) {
  const auto how = in.ConsumeIntegral<std::uint8_t>();
  QString piece = AnyText(in, 24, how & 1);
  if (how & 2) {
    const int times = in.ConsumeIntegralInRange(1, 40000);
    const qsizetype want = std::min<qsizetype>({40000, piece.size() * times, budget});
    if (!piece.isEmpty() && want > piece.size()) piece = piece.repeated(times).left(want);
  }
  budget -= std::min(budget, piece.size());
  return piece;
}

// The writer itself, with blank, number and text cells and rows up to its limits.
void WriterRoundTrip(FuzzedDataProvider& in) {
  const QString sheetName = AnyText(in, 80, in.ConsumeBool());
  TXlsWriter xls(sheetName);
  std::vector<std::vector<TXlsCell>> rows;
  std::vector<QString> texts;
  qsizetype budget = 400000;
  while (in.remaining_bytes() > 0) {
    const auto op = in.ConsumeIntegral<std::uint8_t>();
    if (op < 8) {  // a run of empty rows (runs up to the row limit take too long to fuzz)
      const int n = in.ConsumeIntegralInRange(1, 64);
      for (int k = 0; k < n; ++k) {
        const bool room = rows.size() < static_cast<std::size_t>(TXlsWriter::kMaxRows);
        FUZZ_CHECK(xls.AddRow({}) == room);
        if (!room) break;
        rows.emplace_back();
      }
      continue;
    }
    std::vector<TXlsCell> row;
    const int n = op < 16 ? in.ConsumeIntegralInRange(250, 260) : in.ConsumeIntegralInRange(0, 12);
    for (int c = 0; c < n; ++c) {
      switch (in.ConsumeIntegral<std::uint8_t>() % 5) {
        case 0:
          row.emplace_back(std::monostate{});
          break;
        case 1: {
          const auto bits = in.ConsumeIntegral<std::uint64_t>();
          double v;
          std::memcpy(&v, &bits, sizeof v);
          row.emplace_back(v);
          break;
        }
        case 2:  // a text seen before: one shared string
          if (!texts.empty()) {
            row.emplace_back(texts[in.ConsumeIntegralInRange<std::size_t>(0, texts.size() - 1)]);
            break;
          }
          [[fallthrough]];
        default: {
          const QString t = Text(in, budget);
          texts.push_back(t);
          row.emplace_back(t);
          break;
        }
      }
    }
    const bool fits = rows.size() < static_cast<std::size_t>(TXlsWriter::kMaxRows) && row.size() <= 256;
    FUZZ_CHECK(xls.AddRow(row) == fits);
    if (fits) rows.push_back(std::move(row));
  }
  // A text that only a cell past the limits held is no part of the sheet.
  bool tooLong = false;
  for (const auto& row : rows)
    for (const TXlsCell& cell : row)
      if (const QString* s = std::get_if<QString>(&cell)) tooLong = tooLong || s->size() > TXlsWriter::kMaxTextLength;

  QByteArray file;
  QString error;
  const bool ok = xls.FileBytes(&file, &error);
  FUZZ_CHECK(ok == !tooLong);
  if (!ok) {
    FUZZ_CHECK(!error.isEmpty());
    return;
  }
  CheckBook(rows, ReadWorkbook(ReadCompoundStream(file, QStringLiteral("Workbook"))), sheetName);
}

// The export of a shown list: the header, a running number that becomes a number cell
// (when the cell shows it as given), and texts where an empty value is written as one blank.
void ExportRoundTrip(FuzzedDataProvider& in) {
  TExportTable table;
  const int cols = in.ConsumeIntegralInRange(0, 12);
  for (int c = 0; c < cols; ++c) table.header << AnyText(in, 16, false);
  const int nrows = in.ConsumeIntegralInRange(0, 30);
  qsizetype budget = 400000;
  for (int r = 0; r < nrows && in.remaining_bytes() > 0; ++r) {
    QStringList row;
    const int n = in.ConsumeIntegralInRange(0, cols + 1);
    for (int c = 0; c < n; ++c) row << Text(in, budget);
    table.rows.push_back(row);
  }
  const QString file = ScratchDir() + QStringLiteral("/export.xls");
  QFile::remove(file);
  QString error, written;
  const bool ok = ExportExcel(file, table, &error, &written);
  std::vector<std::vector<TXlsCell>> want;
  bool tooLong = false;
  want.emplace_back();
  for (const QString& h : std::as_const(table.header)) want.back().emplace_back(h);
  for (const QStringList& r : table.rows) {
    want.emplace_back();
    for (qsizetype c = 0; c < r.size(); ++c) {
      // The running number is a number cell only when the cell shows it as given: a whole
      // number written plainly, that a double holds exactly.
      bool isNumber = false;
      const qint64 n = c == 0 ? r[c].toLongLong(&isNumber) : 0;
      constexpr qint64 kExact = qint64(1) << 53;
      if (isNumber && n <= kExact && n >= -kExact && QString::number(n) == r[c]) {
        want.back().emplace_back(static_cast<double>(n));
      } else {
        want.back().emplace_back(r[c].isEmpty() ? QStringLiteral(" ") : r[c]);
        tooLong = tooLong || r[c].size() > TXlsWriter::kMaxTextLength;
      }
    }
  }
  if (ok == tooLong) std::fprintf(stderr, "export: %s\n", error.toUtf8().constData());
  FUZZ_CHECK(ok == !tooLong);
  if (!ok) {
    FUZZ_CHECK(!error.isEmpty() && !QFile::exists(file));
    return;
  }
  FUZZ_CHECK(written == file);
  QFile f(file);
  FUZZ_CHECK(f.open(QIODevice::ReadOnly));
  CheckBook(want, ReadWorkbook(ReadCompoundStream(f.readAll(), QStringLiteral("Workbook"))), QStringLiteral("Sheet1"));
}

// The compound file alone, with any stream name and streams of up to 400 sectors. (Streams
// that need DIFAT sectors, from about 7 MB, take some 0.4 s a run under the sanitizers:
// too slow to fuzz.)
void CompoundRoundTrip(FuzzedDataProvider& in) {
  const QString name = AnyText(in, 80, true);
  const std::uint32_t sectors = in.ConsumeIntegralInRange(0, 400);
  const qsizetype size =
      std::max<qsizetype>(0, static_cast<qsizetype>(sectors) * 512 - in.ConsumeIntegralInRange(0, 511));
  QByteArray stream(size, '\0');
  const std::string pattern = in.ConsumeRemainingBytesAsString();
  for (qsizetype k = 0; k < size; k += 4096)
    stream[k] = static_cast<char>(pattern.empty() ? k / 4096 : pattern[k / 4096 % pattern.size()]);
  const QByteArray file = TXlsWriter::CompoundFile(stream, name);
  // The name as a directory entry holds it, and the stream padded to the cutoff.
  QByteArray want = stream;
  if (want.size() < 4096) want.append(QByteArray(4096 - want.size(), '\0'));
  FUZZ_CHECK(ReadCompoundStream(file, name.left(31)) == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegral<std::uint8_t>() % 8) {
    case 0:
      CompoundRoundTrip(in);
      break;
    case 1:
    case 2:
      ExportRoundTrip(in);
      break;
    default:
      WriterRoundTrip(in);
      break;
  }
  return 0;
}

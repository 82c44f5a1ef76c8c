#include "store/RecordIndex.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "store/DataManager.h"
#include "store/SQLiteTable.h"

namespace {

const char* const kLeadTables = R"sql(
BEGIN;
CREATE TABLE IF NOT EXISTS tbl_house_find (
  block integer PRIMARY KEY,
  hid integer NOT NULL,
  first integer NOT NULL,
  body blob NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_house_find ON tbl_house_find (hid, first);
CREATE TABLE IF NOT EXISTS tbl_car_find (
  block integer PRIMARY KEY,
  hid integer NOT NULL,
  first integer NOT NULL,
  body blob NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_car_find ON tbl_car_find (hid, first);
CREATE TABLE IF NOT EXISTS tbl_house_find_sketch (
  hid integer NOT NULL,
  first integer NOT NULL,
  sketch blob NOT NULL,
  PRIMARY KEY (hid, first)
);
CREATE TABLE IF NOT EXISTS tbl_car_find_sketch (
  hid integer NOT NULL,
  first integer NOT NULL,
  sketch blob NOT NULL,
  PRIMARY KEY (hid, first)
);
CREATE TABLE IF NOT EXISTS tbl_find_ready (kind integer PRIMARY KEY);
CREATE TABLE IF NOT EXISTS tbl_his_span (
  hid integer PRIMARY KEY,
  records integer NOT NULL DEFAULT 0,
  first_at text,
  last_at text
);
CREATE TABLE IF NOT EXISTS tbl_house_mark (
  ID integer PRIMARY KEY,
  contacted integer NOT NULL DEFAULT 0,
  note text NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS tbl_car_mark (
  ID integer PRIMARY KEY,
  contacted integer NOT NULL DEFAULT 0,
  note text NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS tbl_house_number (
  ID integer PRIMARY KEY,
  number text NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_house_number ON tbl_house_number (number);
CREATE TABLE IF NOT EXISTS tbl_house_number_count (
  number text PRIMARY KEY,
  listings integer NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_house_number_count ON tbl_house_number_count (listings);
CREATE TABLE IF NOT EXISTS tbl_car_number (
  ID integer PRIMARY KEY,
  number text NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_car_number ON tbl_car_number (number);
CREATE TABLE IF NOT EXISTS tbl_car_number_count (
  number text PRIMARY KEY,
  listings integer NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_car_number_count ON tbl_car_number_count (listings);
CREATE TABLE IF NOT EXISTS tbl_number_ready (kind integer PRIMARY KEY);
COMMIT;
)sql";

// The lead's state and next contact beside the check of the marks: added columns, so
// that an older build still reads (and writes) the rows. A row it checked reads as
// 已联系 (see TRecordReader).
const char* const kMarkUpgrade = R"sql(
BEGIN;
ALTER TABLE %1 ADD COLUMN state integer NOT NULL DEFAULT 0;
ALTER TABLE %1 ADD COLUMN next_contact text NOT NULL DEFAULT '';
UPDATE %1 SET state = 1 WHERE contacted <> 0;
COMMIT;
)sql";

// A seller a search met who was stored before under another entry: the entry (hid) lists
// the record (ID) too, with where it is stored.
const char* const kHeldElsewhereTables = R"sql(
BEGIN;
CREATE TABLE IF NOT EXISTS tbl_house_elsewhere (
  hid integer NOT NULL,
  ID integer NOT NULL,
  PRIMARY KEY (hid, ID)
);
CREATE INDEX IF NOT EXISTS idx_house_elsewhere_id ON tbl_house_elsewhere (ID);
CREATE TABLE IF NOT EXISTS tbl_car_elsewhere (
  hid integer NOT NULL,
  ID integer NOT NULL,
  PRIMARY KEY (hid, ID)
);
CREATE INDEX IF NOT EXISTS idx_car_elsewhere_id ON tbl_car_elsewhere (ID);
COMMIT;
)sql";

QString RecordTable(TSiteKind kind) { return kind == TSiteKind::House ? "tbl_house" : "tbl_car"; }
QString FindTable(TSiteKind kind) { return kind == TSiteKind::House ? "tbl_house_find" : "tbl_car_find"; }
QString SketchTable(TSiteKind kind) {
  return kind == TSiteKind::House ? "tbl_house_find_sketch" : "tbl_car_find_sketch";
}

// The block of an entry's index that holds (or would take) record id: the one with the
// greatest first ID not above it. first stays 0 and body empty when there is none; false
// when the database could not be read.
bool ReadBlockOf(TDataManager& data, const QString& find, int hid, int id, int& first, QByteArray& body) {
  try {
    data.ForEachRow("select first, body from " + find + " where hid=? and first<=? order by first desc limit 1",
                    {std::int64_t{hid}, std::int64_t{id}}, [&](const TStreamRow& r) {
                      first = static_cast<int>(r.Int(0));
                      const QByteArrayView b = r.Bytes(1);
                      body = QByteArray(b.data(), b.size());
                      return false;
                    });
  } catch (const TDataError&) {
    return false;
  }
  return true;
}
std::int64_t KindArg(TSiteKind kind) { return SiteKindNumber(kind); }

void PutU32(QByteArray& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  out.append(b, 4);
}

std::uint32_t GetU32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(u[0]) | (static_cast<std::uint32_t>(u[1]) << 8) |
         (static_cast<std::uint32_t>(u[2]) << 16) | (static_cast<std::uint32_t>(u[3]) << 24);
}

// A block's body: for every record its ID, the length of its text and the text, the
// searched fields as stored (GBK) joined by kFieldGap.
void AppendRecord(QByteArray& body, int id, QByteArrayView text) {
  PutU32(body, static_cast<std::uint32_t>(id));
  PutU32(body, static_cast<std::uint32_t>(text.size()));
  body.append(text.data(), text.size());
}

// Calls onRecord(id, text) for each record of a block; stops early when it returns false.
template <typename F>
void EachRecord(QByteArrayView body, F&& onRecord) {
  const char* p = body.data();
  const char* const end = p + body.size();
  while (end - p >= 8) {
    const auto id = static_cast<int>(GetU32(p));
    const std::uint32_t n = GetU32(p + 4);
    p += 8;
    if (static_cast<std::uint64_t>(end - p) < n) return;  // a damaged block ends here
    if (!onRecord(id, QByteArrayView(p, n))) return;
    p += n;
  }
}

QByteArray SearchedText(const TRecordValue& record) {
  QByteArray text;
  const auto fields = RecordFields(KindOf(record));
  bool first = true;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].found != TFieldFound::Yes) continue;
    if (!first) text += TRecordIndex::kFieldGap;
    first = false;
    text += DbEncode(FieldText(record, i));
  }
  return text;
}

// The searched columns of the kind, for reading them from the record table.
QString SearchedColumns(TSiteKind kind) {
  QString cols;
  for (const TRecordField& f : RecordFields(kind)) {
    if (f.found != TFieldFound::Yes) continue;
    if (!cols.isEmpty()) cols += QLatin1Char(',');
    cols += QLatin1String(f.column);
  }
  return cols;
}

// The most records one fold reads: 64 blocks.
constexpr std::size_t kFoldRecords = 64 * TRecordIndex::kBlockRecords;

// A record row's searched columns, from column at on, joined as a block keeps them.
void JoinColumns(const TStreamRow& r, int at, int count, QByteArray& text) {
  text.clear();
  for (int c = 0; c < count; ++c) {
    if (c > 0) text += TRecordIndex::kFieldGap;
    const QByteArrayView b = r.Bytes(at + c);
    text.append(b.data(), b.size());
  }
}

int SearchedCount(const QString& columns) { return static_cast<int>(columns.count(QLatin1Char(','))) + 1; }

// A block's sketch: a bit for every run of two and of three neighbouring characters in its
// records' fields, and of four digits (hashed, so a bit may stand for several). Digits have
// only ten characters: runs of three of them still recur across a block's numbers, runs of
// four tell the numbers apart. A text can only be found in a block whose sketch has the
// bits of every such run of the text, so a search reads the sketches (under a kilobyte a
// block) and only the bodies of the blocks that may hold it.
// Four rows of sketches fill a page of the database: a sketch any longer would spill a row
// onto a page of its own.
constexpr int kSketchBytes = 960;
constexpr std::uint32_t kSketchBits = kSketchBytes * 8;

// Calls onRun for every run of two and of three characters of each field of text and every
// run of four digits, the characters walked as TRecordIndex::Holds walks them.
template <typename F>
void EachRun(QByteArrayView text, F&& onRun) {
  const char* const p = text.data();
  const qsizetype n = text.size();
  qsizetype before1 = -1, before2 = -1, before3 = -1;  // where the field's last three characters start
  for (qsizetype i = 0; i < n;) {
    if (p[i] == TRecordIndex::kFieldGap) {
      before1 = before2 = before3 = -1;
      ++i;
      continue;
    }
    const auto lead = static_cast<unsigned char>(p[i]);
    const qsizetype end =
        i + (lead >= 0x81 && lead != 0xFF && i + 1 < n && p[i + 1] != TRecordIndex::kFieldGap ? 2 : 1);
    if (before1 >= 0) onRun(QByteArrayView(p + before1, end - before1));
    if (before2 >= 0) onRun(QByteArrayView(p + before2, end - before2));
    if (before3 >= 0 && end - before3 == 4 &&
        std::all_of(p + before3, p + end, [](char c) { return c >= '0' && c <= '9'; }))
      onRun(QByteArrayView(p + before3, 4));
    before3 = before2;
    before2 = before1;
    before1 = i;
    i = end;
  }
}

std::uint32_t RunBit(QByteArrayView run) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (const char c : run) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return (h ^ (h >> 16)) % kSketchBits;
}

QByteArray BlockSketch(QByteArrayView body) {
  QByteArray sketch(kSketchBytes, '\0');
  auto* bits = reinterpret_cast<unsigned char*>(sketch.data());
  EachRecord(body, [&](int, QByteArrayView text) {
    EachRun(text, [&](QByteArrayView run) {
      const std::uint32_t b = RunBit(run);
      bits[b >> 3] |= static_cast<unsigned char>(1u << (b & 7));
    });
    return true;
  });
  return sketch;
}

// The sketch bits a block holding needle has. None for a single character: every block
// is read then. A last byte that would lead a two-byte character is left out: in the
// stored text it pairs with the byte after it.
std::vector<std::uint32_t> NeedleBits(QByteArrayView needle) {
  qsizetype lastStart = 0;
  for (qsizetype i = 0; i < needle.size();) {
    lastStart = i;
    const auto lead = static_cast<unsigned char>(needle[i]);
    i += lead >= 0x81 && lead != 0xFF && i + 1 < needle.size() ? 2 : 1;
  }
  const auto last = static_cast<unsigned char>(needle.isEmpty() ? 0 : needle[lastStart]);
  if (lastStart == needle.size() - 1 && last >= 0x81 && last != 0xFF) needle = needle.first(lastStart);
  std::vector<std::uint32_t> bits;
  EachRun(needle, [&](QByteArrayView run) { bits.push_back(RunBit(run)); });
  std::sort(bits.begin(), bits.end());
  bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
  return bits;
}

bool SketchHas(QByteArrayView sketch, const std::vector<std::uint32_t>& bits) {
  if (sketch.size() != kSketchBytes) return true;  // not a sketch of this build: read the block
  const auto* b = reinterpret_cast<const unsigned char*>(sketch.data());
  return std::all_of(bits.begin(), bits.end(), [b](std::uint32_t bit) { return (b[bit >> 3] >> (bit & 7)) & 1u; });
}

}  // namespace

QString MarkTable(TSiteKind kind) { return kind == TSiteKind::House ? "tbl_house_mark" : "tbl_car_mark"; }
QString ElsewhereTable(TSiteKind kind) {
  return kind == TSiteKind::House ? "tbl_house_elsewhere" : "tbl_car_elsewhere";
}
QString NumberTable(TSiteKind kind) { return kind == TSiteKind::House ? "tbl_house_number" : "tbl_car_number"; }
QString NumberCountTable(TSiteKind kind) { return NumberTable(kind) + "_count"; }

TRecordIndex::TRecordIndex(TDataManager* data) : m_data(data) {
  const TDbOperation operation(m_data);
  if (!m_data->RunScript(kLeadTables)) return;  // a read-only or locked file: reads find out
  if (!m_data->RunScript(kHeldElsewhereTables)) return;
  // An earlier build kept its index without sketches, marked built in tbl_find_built, and
  // makes that table again whenever it opens the file: its blocks are all read again.
  bool earlierBuild = false;
  try {
    m_data->ForEachRow("select 1 from sqlite_master where name='tbl_find_built'", {}, [&](const TStreamRow&) {
      earlierBuild = true;
      return false;
    });
  } catch (const TDataError&) {
  }
  if (earlierBuild && !m_data->RunScript("BEGIN; DELETE FROM tbl_find_ready; DROP TABLE tbl_find_built; COMMIT;"))
    return;
  for (const TSiteKind kind : {TSiteKind::House, TSiteKind::Car}) {
    bool hasState = false;
    try {
      m_data->ForEachRow("select 1 from pragma_table_info('" + MarkTable(kind) + "') where name='state'", {},
                         [&](const TStreamRow&) {
                           hasState = true;
                           return false;
                         });
    } catch (const TDataError&) {
      continue;
    }
    if (!hasState && !m_data->RunScript(QString::fromLatin1(kMarkUpgrade).arg(MarkTable(kind)).toUtf8().constData()))
      return;
  }
  for (const TSiteKind kind : {TSiteKind::House, TSiteKind::Car}) {
    if (Built(kind)) continue;
    bool empty = true;
    try {
      m_data->ForEachRow("select 1 from " + RecordTable(kind) + " limit 1", {}, [&](const TStreamRow&) {
        empty = false;
        return false;
      });
    } catch (const TDataError&) {
      continue;
    }
    if (empty) {
      m_data->Run("insert or ignore into tbl_find_ready (kind) values (?)", {KindArg(kind)});
      m_data->Run("insert or ignore into tbl_number_ready (kind) values (?)", {KindArg(kind)});
    }
  }
}

QString TRecordIndex::NumberKey(const QString& tel) {
  QString s;
  s.reserve(tel.size());
  for (const QChar c : tel)
    if (c != QLatin1Char(' ') && c != QLatin1Char('-') && c.unicode() != 0x3000) s += c;
  if (s.startsWith(QLatin1String("+86")))
    s.remove(0, 3);
  else if (s.startsWith(QLatin1String("0086")))
    s.remove(0, 4);
  QString digits;
  digits.reserve(s.size());
  for (const QChar c : s)
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;
  return digits;
}

bool TRecordIndex::NumberAdded(TSiteKind kind, int id, const QString& tel) {
  const QString number = NumberKey(tel);
  if (number.isEmpty()) return true;
  return m_data->Run("insert or replace into " + NumberTable(kind) + " (ID, number) values (?,?)",
                     {std::int64_t{id}, number}) &&
         m_data->Run("insert into " + NumberCountTable(kind) +
                         " (number, listings) values (?, 1) on conflict(number) do update set listings = listings + 1",
                     {number});
}

bool TRecordIndex::NumbersGone(TSiteKind kind, const QString& idCondition, const TSqlArgs& args) {
  const QString numbers = NumberTable(kind);
  const QString counts = NumberCountTable(kind);
  const QString gone = "select number, count(*) n from " + numbers + " where " + idCondition + " group by number";
  return m_data->Run("with gone as (" + gone + ") update " + counts +
                         " set listings = listings - (select n from gone where gone.number = " + counts +
                         ".number) where number in (select number from gone)",
                     args) &&
         m_data->Run("delete from " + counts + " where listings <= 0", {}) &&
         m_data->Run("delete from " + numbers + " where " + idCondition, args);
}

bool TRecordIndex::BuildNumbers(TSiteKind kind) {
  // Read whole, then written: a statement stepping the record table and inserts of the
  // same connection do not mix well. An ID and a number a record: a few tens of MB for
  // millions.
  std::vector<std::pair<int, QString>> rows;
  try {
    m_data->ForEachRow("select ID, Tel from " + RecordTable(kind), {}, [&](const TStreamRow& r) {
      QString number = NumberKey(r.Text(1));
      if (!number.isEmpty()) rows.emplace_back(static_cast<int>(r.Int(0)), std::move(number));
      return true;
    });
  } catch (const TDataError&) {
    return false;
  }
  if (!m_data->Run("delete from " + NumberTable(kind), {}) || !m_data->Run("delete from " + NumberCountTable(kind), {}))
    return false;
  for (const auto& [id, number] : rows)
    if (!m_data->Run("insert into " + NumberTable(kind) + " (ID, number) values (?,?)", {std::int64_t{id}, number}))
      return false;
  return m_data->Run("insert into " + NumberCountTable(kind) + " (number, listings) select number, count(*) from " +
                         NumberTable(kind) + " group by number",
                     {}) &&
         m_data->Run("insert or ignore into tbl_number_ready (kind) values (?)", {KindArg(kind)});
}

TIndexState TRecordIndex::State(TSiteKind kind) const {
  return FindReady(kind) && NumbersReady(kind) ? TIndexState::Built : TIndexState::NotBuilt;
}

bool TRecordIndex::KindListed(const QString& table, TSiteKind kind) const {
  bool listed = false;
  m_data->ForEachRow("select 1 from " + table + " where kind=?", {KindArg(kind)}, [&](const TStreamRow&) {
    listed = true;
    return false;
  });
  return listed;
}

bool TRecordIndex::FindReady(TSiteKind kind) const { return KindListed(QStringLiteral("tbl_find_ready"), kind); }

bool TRecordIndex::NumbersReady(TSiteKind kind) const { return KindListed(QStringLiteral("tbl_number_ready"), kind); }

bool TRecordIndex::Built(TSiteKind kind) const {
  try {
    return State(kind) == TIndexState::Built;
  } catch (const TDataError&) {
    return false;
  }
}

bool TRecordIndex::Build(TSiteKind kind, const std::function<void(qint64, qint64)>& progress, QString* error) {
  const TDbOperation operation(m_data);
  bool findReady = false, numbersReady = false;
  try {
    findReady = FindReady(kind);
    numbersReady = NumbersReady(kind);
  } catch (const TDataError& e) {
    if (error) *error = e.DatabaseBusy() ? DatabaseBusyText() : e.Text();
    return false;
  }
  // A file of a build that kept no numbers gets them alone: its find index stands.
  // Otherwise everything is made anew from the records.
  if (!(findReady && !numbersReady) && !BuildFind(kind, progress, error)) return false;
  if (m_data->InTransaction([&] { return BuildNumbers(kind); })) return true;
  if (error) *error = m_data->LastErrorBusy() ? DatabaseBusyText() : m_data->LastError();
  return false;
}

bool TRecordIndex::BuildFind(TSiteKind kind, const std::function<void(qint64, qint64)>& progress, QString* error) {
  const QString find = FindTable(kind);
  const QString columns = SearchedColumns(kind);
  const int searched = SearchedCount(columns);
  qint64 total = 0;
  try {
    m_data->ForEachRow("select count(*) from " + RecordTable(kind), {}, [&](const TStreamRow& r) {
      total = r.Int(0);
      return false;
    });
  } catch (const TDataError& e) {
    if (error) *error = e.DatabaseBusy() ? DatabaseBusyText() : e.Text();
    return false;
  }
  QString why;
  std::erase_if(m_unfolded, [kind](const auto& e) { return e.first.first == kind; });
  const bool done = m_data->InTransaction([&] {
    if (!m_data->Run("delete from " + find, {}) || !m_data->Run("delete from " + SketchTable(kind), {})) return false;
    // The spans: the counts as they are; when the records before were collected is not
    // known.
    if (!m_data->Run("insert or replace into tbl_his_span (hid, records, first_at, last_at) "
                     "select h.ID, (select count(*) from " +
                         RecordTable(kind) +
                         " r where r.hid = h.ID), s.first_at, s.last_at "
                         "from tbl_his h left join tbl_his_span s on s.hid = h.ID where h.gettype=?",
                     {KindArg(kind)}))
      return false;
    // The blocks are written after the read: a statement stepping the record table
    // and inserts into another table of the same connection do not mix well in SQLite.
    struct TBlock {
      int hid;
      int first;
      QByteArray body;
    };
    std::vector<TBlock> blocks;
    int inBlock = 0;
    qint64 doneRecords = 0;
    QByteArray text;
    const auto write = [&] {
      for (const TBlock& b : blocks)
        if (!m_data->Run("insert into " + find + " (hid, first, body) values (?,?,?)",
                         {std::int64_t{b.hid}, std::int64_t{b.first}, b.body}) ||
            !WriteSketch(kind, b.hid, b.first, b.body))
          return false;
      blocks.clear();
      return true;
    };
    qint64 after = 0;
    // In slices of the table by ID, so that the blocks held between two writes stay few.
    for (;;) {
      qint64 last = after;
      int rows = 0;
      try {
        m_data->ForEachRow(
            "select ID, hid, " + columns + " from " + RecordTable(kind) + " where ID > ? order by ID limit 65536",
            {std::int64_t{after}}, [&](const TStreamRow& r) {
              ++rows;
              last = r.Int(0);
              const int id = static_cast<int>(r.Int(0));
              const int hid = static_cast<int>(r.Int(1));
              // A block holds neighbouring records of one entry.
              if (blocks.empty() || blocks.back().hid != hid || inBlock >= kBlockRecords) {
                blocks.push_back({hid, id, QByteArray()});
                inBlock = 0;
              }
              JoinColumns(r, 2, searched, text);
              AppendRecord(blocks.back().body, id, text);
              ++inBlock;
              ++doneRecords;
              return true;
            });
      } catch (const TDataError& e) {
        why = e.DatabaseBusy() ? DatabaseBusyText() : e.Text();
        return false;
      }
      if (rows == 0) break;
      after = last;
      // The last block may still grow with the next slice: it is written then.
      TBlock open = std::move(blocks.back());
      blocks.pop_back();
      if (!write()) return false;
      blocks.push_back(std::move(open));
      if (progress) progress(doneRecords, total);
    }
    if (!write()) return false;
    if (progress) progress(doneRecords, total);
    return m_data->Run("insert or ignore into tbl_find_ready (kind) values (?)", {KindArg(kind)});
  });
  if (!done && error)
    *error = !why.isEmpty() ? why : m_data->LastErrorBusy() ? DatabaseBusyText() : m_data->LastError();
  return done;
}

bool TRecordIndex::WriteSketch(TSiteKind kind, int hid, int first, QByteArrayView body) {
  if (body.isEmpty())
    return m_data->Run("delete from " + SketchTable(kind) + " where hid=? and first=?",
                       {std::int64_t{hid}, std::int64_t{first}});
  // An upsert changes a kept sketch in place (a replace would delete and insert it).
  const QByteArray sketch = BlockSketch(body);
  return m_data->Run("insert into " + SketchTable(kind) +
                         " (hid, first, sketch) values (?,?,?) on conflict(hid, first) do update set sketch = "
                         "excluded.sketch",
                     {std::int64_t{hid}, std::int64_t{first}, sketch});
}

int TRecordIndex::Covered(TSiteKind kind, int hid) const {
  int last = 0;
  m_data->ForEachRow("select body from " + FindTable(kind) + " where hid=? order by first desc limit 1",
                     {std::int64_t{hid}}, [&](const TStreamRow& r) {
                       EachRecord(r.Bytes(0), [&](int id, QByteArrayView) {
                         last = std::max(last, id);
                         return true;
                       });
                       return false;
                     });
  return last;
}

void TRecordIndex::EachNewest(TSiteKind kind, int hid, std::size_t limit,
                              const std::function<void(int id, QByteArrayView text)>& onRecord) const {
  const QString columns = SearchedColumns(kind);
  const int searched = SearchedCount(columns);
  QString sql = "select ID, " + columns + " from " + RecordTable(kind) + " where hid=? and ID>? order by ID";
  if (limit > 0) sql += " limit " + QString::number(limit);
  QByteArray text;
  m_data->ForEachRow(sql, {std::int64_t{hid}, std::int64_t{Covered(kind, hid)}}, [&](const TStreamRow& r) {
    JoinColumns(r, 1, searched, text);
    onRecord(static_cast<int>(r.Int(0)), text);
    return true;
  });
}

bool TRecordIndex::Added(TSiteKind kind, int hid, int id, const QString& tel) {
  if (!NumberAdded(kind, id, tel)) return false;
  if (!m_data->Run(
          "insert into tbl_his_span (hid, records, first_at, last_at) values (?, 1, datetime('now','localtime'), "
          "datetime('now','localtime')) on conflict(hid) do update set records = records + 1, last_at = "
          "excluded.last_at, first_at = coalesce(first_at, excluded.first_at)",
          {std::int64_t{hid}}))
    return false;
  const auto known = m_unfolded.find({kind, hid});
  if (known != m_unfolded.end() && ++known->second < kBlockRecords) return true;
  return Fold(kind, hid);
}

bool TRecordIndex::Fold(TSiteKind kind, int hid) {
  // Until the index is built (Build makes every block anew) blocks are not worth writing.
  if (!Built(kind)) {
    m_unfolded[{kind, hid}] = 0;
    return true;
  }
  std::vector<std::pair<int, QByteArray>> newest;
  try {
    EachNewest(kind, hid, kFoldRecords,
               [&](int id, QByteArrayView text) { newest.emplace_back(id, QByteArray(text.data(), text.size())); });
  } catch (const TDataError&) {
    return false;
  }
  // Whole blocks only: the rest wait in the record table for the records after them.
  std::size_t at = 0;
  for (; newest.size() - at >= kBlockRecords; at += kBlockRecords) {
    QByteArray body;
    for (std::size_t i = at; i < at + kBlockRecords; ++i) AppendRecord(body, newest[i].first, newest[i].second);
    const int first = newest[at].first;
    if (!m_data->Run("insert or replace into " + FindTable(kind) + " (hid, first, body) values (?,?,?)",
                     {std::int64_t{hid}, std::int64_t{first}, body}) ||
        !WriteSketch(kind, hid, first, body))
      return false;
  }
  // A longer run of records in no block (stored by a program that keeps no index) is
  // packed a part at a time, one part with each record stored here.
  m_unfolded[{kind, hid}] = newest.size() == kFoldRecords ? kBlockRecords - 1 : static_cast<int>(newest.size() - at);
  return true;
}

bool TRecordIndex::Removing(TSiteKind kind, const std::vector<std::pair<int, int>>& hidAndIds) {
  const QString find = FindTable(kind);
  // By entry and block: every block is read and written once however many of its
  // records go.
  std::vector<std::pair<int, int>> sorted = hidAndIds;
  std::sort(sorted.begin(), sorted.end());
  std::size_t at = 0;
  while (at < sorted.size()) {
    const int hid = sorted[at].first;
    const int id = sorted[at].second;
    int first = 0;
    QByteArray body;
    if (!ReadBlockOf(*m_data, find, hid, id, first, body)) return false;
    m_unfolded.erase({kind, hid});  // some of the entry's newest records may go
    QByteArray kept;
    int lastInBlock = id;
    bool changed = false;
    EachRecord(body, [&](int rid, QByteArrayView text) {
      lastInBlock = std::max(lastInBlock, rid);
      if (!std::binary_search(sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end(), std::make_pair(hid, rid)))
        AppendRecord(kept, rid, text);
      else
        changed = true;
      return true;
    });
    std::size_t next = at;
    while (next < sorted.size() && sorted[next].first == hid && sorted[next].second <= lastInBlock) ++next;
    const std::int64_t gone = static_cast<std::int64_t>(next - at);
    at = next;
    if (changed) {
      const bool written = kept.isEmpty() ? m_data->Run("delete from " + find + " where hid=? and first=?",
                                                        {std::int64_t{hid}, std::int64_t{first}})
                                          : m_data->Run("update " + find + " set body=? where hid=? and first=?",
                                                        {kept, std::int64_t{hid}, std::int64_t{first}});
      if (!written || !WriteSketch(kind, hid, first, kept)) return false;
    }
    if (!m_data->Run("update tbl_his_span set records = max(0, records - ?) where hid=?", {gone, std::int64_t{hid}}))
      return false;
  }
  // The marks and the numbers go with their records.
  for (const auto& [hid, id] : hidAndIds) {
    Q_UNUSED(hid);
    if (!m_data->Run("delete from " + MarkTable(kind) + " where ID=?", {std::int64_t{id}}) ||
        !NumbersGone(kind, QStringLiteral("ID=?"), {std::int64_t{id}}))
      return false;
    // So do the other entries' rows of the record (its number may be given out again).
    if (!m_data->Run("delete from " + ElsewhereTable(kind) + " where ID=?", {std::int64_t{id}})) return false;
  }
  return true;
}

bool TRecordIndex::EntryCleared(TSiteKind kind, int hid) {
  m_unfolded.erase({kind, hid});
  // The entry's rows of sellers stored elsewhere, and other entries' rows of its records.
  if (!m_data->Run("delete from " + ElsewhereTable(kind) + " where hid=? or ID in (select ID from " +
                       RecordTable(kind) + " where hid=?)",
                   {std::int64_t{hid}, std::int64_t{hid}}))
    return false;
  return m_data->Run(
             "delete from " + MarkTable(kind) + " where ID in (select ID from " + RecordTable(kind) + " where hid=?)",
             {std::int64_t{hid}}) &&
         NumbersGone(kind, "ID in (select ID from " + RecordTable(kind) + " where hid=?)", {std::int64_t{hid}}) &&
         m_data->Run("delete from " + FindTable(kind) + " where hid=?", {std::int64_t{hid}}) &&
         m_data->Run("delete from " + SketchTable(kind) + " where hid=?", {std::int64_t{hid}}) &&
         m_data->Run("update tbl_his_span set records = 0 where hid=?", {std::int64_t{hid}});
}

bool TRecordIndex::EntryDeleted(TSiteKind kind, int hid) {
  return EntryCleared(kind, hid) && m_data->Run("delete from tbl_his_span where hid=?", {std::int64_t{hid}});
}

QByteArray TRecordIndex::Needle(const QString& text) {
  QString kept;
  kept.reserve(text.size());
  for (const QChar c : text)
    if (c.unicode() >= 0x20) kept += c;
  return DbEncode(kept);
}

bool TRecordIndex::Holds(QByteArrayView text, QByteArrayView needle) {
  if (needle.isEmpty()) return false;
  const std::string_view hay(text.data(), static_cast<std::size_t>(text.size()));
  const std::string_view want(needle.data(), static_cast<std::size_t>(needle.size()));
  std::size_t from = 0;
  for (;;) {
    const std::size_t hit = hay.find(want, from);
    if (hit == std::string_view::npos) return false;
    // Walk the field from its start: the hit must begin where a character begins.
    std::size_t i = hit;
    while (i > 0 && hay[i - 1] != kFieldGap) --i;
    while (i < hit) {
      const auto lead = static_cast<unsigned char>(hay[i]);
      i += lead >= 0x81 && lead != 0xFF && i + 1 < hay.size() && hay[i + 1] != kFieldGap ? 2 : 1;
    }
    if (i == hit) return true;
    from = hit + 1;
  }
}

bool TRecordIndex::Matches(const TRecordValue& record, const QString& text) {
  return Holds(SearchedText(record), Needle(text));
}

std::vector<int> TRecordIndex::Find(TSiteKind kind, int hid, const QString& text) const {
  const TDbOperation operation(m_data);
  std::vector<int> ids;
  const QByteArray needle = Needle(text);
  if (needle.isEmpty()) return ids;
  const auto scan = [&](const TStreamRow& r) {
    EachRecord(r.Bytes(0), [&](int id, QByteArrayView t) {
      if (Holds(t, needle)) ids.push_back(id);
      return true;
    });
    return true;
  };
  const QString scope = hid > 0 ? QStringLiteral(" where hid=?")
                                : QStringLiteral(" where hid in (select ID from tbl_his where gettype=?)");
  const TSqlArgs scopeArgs{hid > 0 ? std::int64_t{hid} : KindArg(kind)};
  const std::vector<std::uint32_t> bits = NeedleBits(needle);
  // The blocks whose sketches allow the text, by entry. When the first few hundred blocks
  // show that most blocks may hold it, the sketches are read no further.
  std::vector<std::pair<int, int>> candidates;
  std::size_t blocks = 0;
  const auto mostBlocks = [&] { return candidates.size() * 4 > blocks; };
  if (!bits.empty())
    m_data->ForEachRow("select hid, first, sketch from " + SketchTable(kind) + scope, scopeArgs,
                       [&](const TStreamRow& r) {
                         ++blocks;
                         if (SketchHas(r.Bytes(2), bits))
                           candidates.emplace_back(static_cast<int>(r.Int(0)), static_cast<int>(r.Int(1)));
                         return blocks < 512 || !mostBlocks();
                       });
  if (bits.empty() || mostBlocks()) {
    // Most blocks may hold it: one pass over them all costs less than fetching each.
    m_data->ForEachRow("select body from " + FindTable(kind) + scope, scopeArgs, scan);
  } else {
    std::sort(candidates.begin(), candidates.end());
    constexpr std::size_t kChunk = 500;
    for (std::size_t at = 0; at < candidates.size();) {
      const int entry = candidates[at].first;
      TSqlArgs args{std::int64_t{entry}};
      QString marks;
      for (; at < candidates.size() && candidates[at].first == entry && args.size() <= kChunk; ++at) {
        args.push_back(std::int64_t{candidates[at].second});
        marks += marks.isEmpty() ? QStringLiteral("?") : QStringLiteral(",?");
      }
      m_data->ForEachRow("select body from " + FindTable(kind) + " where hid=? and first in (" + marks + ")", args,
                         scan);
    }
  }
  // Each entry's newest records, not in a block yet, from the record table.
  std::vector<int> entries;
  if (hid > 0) {
    entries.push_back(hid);
  } else {
    m_data->ForEachRow("select ID from tbl_his where gettype=?", {KindArg(kind)}, [&](const TStreamRow& r) {
      entries.push_back(static_cast<int>(r.Int(0)));
      return true;
    });
  }
  for (const int entry : entries)
    EachNewest(kind, entry, 0, [&](int id, QByteArrayView text) {
      if (Holds(text, needle)) ids.push_back(id);
    });
  std::sort(ids.begin(), ids.end());
  return ids;
}

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "records/Kinds.h"
#include "records/RecordFields.h"
#include "store/SQLiteTable.h"

class TDataManager;

// Whether the find index of a kind covers every stored record of the kind.
enum class TIndexState : std::uint8_t { Built, NotBuilt };

// What the program keeps about the stored records beside the record tables themselves,
// each in a table of its own so that the history and record tables stay as they are (an
// older build still reads the file):
//  - the find index (tbl_house_find, tbl_car_find): the searched fields of the records,
//    GBK as stored, packed into blocks of one entry's records in ID order, so that a
//    search reads a few thousand rows instead of a row per record; beside each block its
//    sketch (tbl_house_find_sketch, tbl_car_find_sketch), which tells the blocks that
//    cannot hold a text of two or more characters. An entry's newest records, until
//    they make a whole block, are in no block: a search reads them from the record
//    table, and storing a record writes no block (a block is written once, whole);
//  - the entries' spans (tbl_his_span): how many records an entry holds and when its
//    first and last record were collected;
//  - the marks (tbl_house_mark, tbl_car_mark): see TRecordReader;
//  - the sellers a search met that another entry holds (tbl_house_elsewhere,
//    tbl_car_elsewhere): the search's entry lists them, saying where they are stored.
//  - the numbers (tbl_house_number, tbl_car_number): every record's telephone as
//    NumberKey gives it, and how many stored listings of the kind carry each number
//    (tbl_house_number_count, tbl_car_number_count), so that a number of many listings
//    (an agent's) is known without reading the records.
// The store keeps them up to date as records are stored and deleted, in the same
// transaction. A database from before them gets them through Build, once.
class TRecordIndex {
 public:
  // Creates the tables when missing. A kind without stored records counts as built.
  explicit TRecordIndex(TDataManager* data);

  // Whether the find index, the spans and the numbers cover every stored record of the kind. Throws
  // TDataError when the database cannot be asked (another program holds it, a read
  // error): a look that failed is no reason to build the index.
  TIndexState State(TSiteKind kind) const;
  // State, a look that failed counting as not built: for the store's own bookkeeping.
  bool Built(TSiteKind kind) const;
  // Builds the kind's find index, spans and numbers from the records (a transaction for
  // the index and spans, one for the numbers); a file whose index is built but lacks the
  // numbers (an older build's) gets the numbers alone. progress gets the records done and
  // their total now and then. False with *error set.
  bool Build(TSiteKind kind, const std::function<void(qint64 done, qint64 total)>& progress, QString* error);

  // The store's side: call inside the write's transaction. False when a write failed.
  // Record id with telephone tel was stored under entry hid.
  bool Added(TSiteKind kind, int hid, int id, const QString& tel);
  // Records about to be deleted (their IDs with their entries).
  bool Removing(TSiteKind kind, const std::vector<std::pair<int, int>>& hidAndIds);
  bool EntryCleared(TSiteKind kind, int hid);
  bool EntryDeleted(TSiteKind kind, int hid);

  // The IDs, ascending, of the records of entry hid (0: every entry of the kind) whose
  // searched fields (TFieldFound::Yes) hold text. An empty text finds nothing. Throws
  // TDataError.
  std::vector<int> Find(TSiteKind kind, int hid, const QString& text) const;
  // The same test on a record at hand.
  static bool Matches(const TRecordValue& record, const QString& text);
  // The search text as the index holds text: GBK, without control characters.
  static QByteArray Needle(const QString& text);
  // Whether the searched text (fields joined by kFieldGap) holds needle starting at a
  // character of its own: GBK's two-byte characters are walked, so the trail byte of one
  // and the lead byte of the next never pass for a character that is not there.
  static bool Holds(QByteArrayView text, QByteArrayView needle);

  // A telephone as numbers are compared: its digits, without a leading +86 or 0086
  // (spaces and "-" do not count). Empty when it has no digit.
  static QString NumberKey(const QString& tel);

  static constexpr char kFieldGap = '\x1f';
  static constexpr int kBlockRecords = 64;

 private:
  // The greatest record ID of entry hid's blocks; 0 when it has none. Throws TDataError.
  int Covered(TSiteKind kind, int hid) const;
  // Calls onRecord with the ID and the searched text (as a block keeps it) of each of
  // entry hid's records after its blocks, by ID; at most limit of them (0: all). Throws
  // TDataError.
  void EachNewest(TSiteKind kind, int hid, std::size_t limit,
                  const std::function<void(int id, QByteArrayView text)>& onRecord) const;
  bool FindReady(TSiteKind kind) const;     // throws TDataError
  bool NumbersReady(TSiteKind kind) const;  // throws TDataError
  // Whether table (one of the "built" tables, a row per kind) lists the kind. Throws TDataError.
  bool KindListed(const QString& table, TSiteKind kind) const;
  bool BuildFind(TSiteKind kind, const std::function<void(qint64, qint64)>& progress, QString* error);
  // The numbers of every record anew (inside the caller's transaction).
  bool BuildNumbers(TSiteKind kind);
  bool NumberAdded(TSiteKind kind, int id, const QString& tel);
  // Takes the records of the ID condition (SQL over the number table's ID, with args)
  // out of the numbers and their counts.
  bool NumbersGone(TSiteKind kind, const QString& idCondition, const TSqlArgs& args);
  // Packs the entry's records after its blocks into new blocks of kBlockRecords.
  bool Fold(TSiteKind kind, int hid);
  // Keeps the sketch of block (hid, first) with the given body; an empty body drops it.
  bool WriteSketch(TSiteKind kind, int hid, int first, QByteArrayView body);

  TDataManager* m_data;  // not owned
  // How many of an entry's newest records are in no block yet, as far as this instance
  // knows: a hint only (another connection may store into the same entry, a transaction
  // may be undone); Fold reads the records themselves.
  std::map<std::pair<TSiteKind, int>, int> m_unfolded;
};

// The names of the tables the store keeps beside a kind's records (see TRecordIndex).
QString MarkTable(TSiteKind kind);
QString ElsewhereTable(TSiteKind kind);
QString NumberTable(TSiteKind kind);
QString NumberCountTable(TSiteKind kind);

// An entry's figures as tbl_his_span keeps them.
struct TEntrySpan {
  qint64 records = 0;
  QString firstAt;  // "yyyy-MM-dd HH:mm:ss" (local time); empty when not known
  QString lastAt;
};

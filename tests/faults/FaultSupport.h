#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QProcess>
#include <QStringEncoder>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include "collect/PageFetch.h"
#include "common/DemoSiteProcess.h"
#include "common/RawDb.h"
#include "common/WaitUntil.h"
#include "support/TextCodec.h"
#include "common/Platform.h"

extern char** environ;

namespace faults {

using TSite = TDemoSiteProcess;

// What differs between the two sites' records.
struct TKind {
  const char* name;       // qorv-cli's --kind
  const char* table;      // where the store keeps them
  const char* nameField;  // the record's title field
  const char* truthDir;   // the demo site's expected readings
};
inline const TKind kHouse{"house", "tbl_house", "HName", "truth/"};
inline const TKind kCar{"car", "tbl_car", "CarName", "car/truth/"};

// One line of /expected-faults.txt.
struct TExpected {
  int city = 0;
  int index = 0;
  QString fault, fate, Tel, HName, UName, url;
};

inline QList<TExpected> ExpectedFaults(const TSite& site) {
  QList<TExpected> list;
  for (const QString& line : site.Text(QStringLiteral("expected-faults.txt")).split('\n', Qt::SkipEmptyParts)) {
    if (line.startsWith('#')) continue;
    const QStringList f = line.split('\t');
    if (f.size() != 8) continue;
    list.append(TExpected{f[0].toInt(), f[1].toInt(), f[2], f[3], f[4], f[5], f[6], f[7]});
  }
  return list;
}

// The city numbers of the named cities, from /expected.txt.
inline QList<int> CityNumbers(const TSite& site, const QStringList& names) {
  QList<int> numbers;
  for (const QString& line : site.Text(QStringLiteral("expected.txt")).split('\n', Qt::SkipEmptyParts))
    if (!line.startsWith('#') && names.contains(line.section('\t', 1, 1)))
      numbers.append(line.section('\t', 0, 0).toInt());
  return numbers;
}

// The expected reading of listing index of city as key -> value.
inline QMap<QString, QString> Truth(const TSite& site, int city, int index, const TKind& kind = kHouse) {
  QMap<QString, QString> t;
  const QString path = QString::fromLatin1(kind.truthDir) + QStringLiteral("%1/%2.txt").arg(city).arg(index);
  for (const QString& line : site.Text(path).split('\n', Qt::SkipEmptyParts))
    t.insert(line.section('=', 0, 0), line.section('=', 1));
  return t;
}

// "KIND=N" lines of /faults.txt.
inline QMap<QString, int> FaultStats(const TSite& site) {
  QMap<QString, int> s;
  for (const QString& line : site.Text(QStringLiteral("faults.txt")).split('\n', Qt::SkipEmptyParts))
    s.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
  return s;
}

inline const QStringList& FactKeys() {
  static const QStringList keys{"hx", "mj", "xq", "lx", "cx", "lc", "dz"};
  return keys;
}

// The printed records of a collection ("{...}" lines), by telephone; a telephone printed
// twice is reported.
inline QMap<QString, QJsonObject> PrintedRecords(const QString& out) {
  QMap<QString, QJsonObject> records;
  for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
    if (!line.startsWith('{')) continue;
    const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
    const QString tel = o.value("Tel").toString();
    EXPECT_FALSE(records.contains(tel)) << "printed twice: " << line.toStdString();
    records.insert(tel, o);
  }
  return records;
}

// A record as the collector must leave it: a stored listing exactly as its truth, a
// misread one with the expected misreading and nothing else.
inline void ExpectRecordAsExpected(const TSite& site, const QJsonObject& got, const TExpected& e) {
  SCOPED_TRACE((e.fault + " " + e.url).toStdString());
  EXPECT_EQ(got.value("Tel").toString(), e.Tel);
  EXPECT_EQ(got.value("HName").toString(), e.HName);
  EXPECT_EQ(got.value("UName").toString(), e.UName);
  const QMap<QString, QString> truth = Truth(site, e.city, e.index);
  for (const QString& key : FactKeys())
    EXPECT_EQ(got.value(key).toString(), e.fate == QLatin1String("stored") ? truth.value(key) : QString())
        << key.toStdString();
}

// A record of a healthy page exactly as the site's expected reading; the telephone
// (13800CCIIII, 13900CCIIII for cars) names the listing.
inline void ExpectAsTruth(const TSite& site, const QJsonObject& got, const TKind& kind) {
  const QString tel = got.value("Tel").toString();
  ASSERT_EQ(tel.size(), 11) << tel.toStdString();
  const QMap<QString, QString> truth = Truth(site, tel.mid(5, 2).toInt(), tel.mid(7).toInt(), kind);
  ASSERT_EQ(truth.value("deliverable"), QStringLiteral("1")) << tel.toStdString();
  // A record just collected carries the user's marks as none are set yet.
  const QJsonObject unmarked{{"state", QStringLiteral("未联系")}, {"note", QString()}, {"next_contact", QString()}};
  for (const QString& key : got.keys()) {
    if (key == QLatin1String("ID") || key == QLatin1String("agent")) continue;
    const QString expected = unmarked.contains(key) ? unmarked.value(key).toString() : truth.value(key);
    EXPECT_EQ(got.value(key).toString(), expected) << tel.toStdString() << " " << key.toStdString();
  }
  EXPECT_TRUE(got.value("agent").isBool()) << tel.toStdString();
}

// A program folder of its own: qorv-cli, the area files and a qorv.cfg naming the site.
class TProgramFolder {
 public:
  TProgramFolder() {
    EXPECT_TRUE(m_dir.isValid());
    EXPECT_TRUE(QDir().mkpath(m_dir.filePath("data")));
    EXPECT_TRUE(QFile::copy(BuiltProgram(QStringLiteral("qorv-cli")), Exe()));
    for (const char* f : {"Provinces.xml", "Cities.xml"})
      EXPECT_TRUE(
          QFile::copy(QStringLiteral(QORV_SOURCE_DIR "/data/") + f, m_dir.filePath(QStringLiteral("data/") + f)));
  }
  QString Exe() const { return m_dir.filePath(ProgramFileName(QStringLiteral("qorv-cli"))); }
  QString Path(const QString& name) const { return m_dir.filePath(name); }

  // extra: further lines of the config section.
  void Config(const TSite& site, const TKind& kind = kHouse, const QString& extra = QString()) {
    const QString hostPort = site.HostPort();
    const QString text = &kind == &kCar
                             ? "[config]\nhousesite=http://127.0.0.1:1/\nrenthost=127.0.0.1\ncarsite=" + site.Url() +
                                   "\nadclickhost=" + hostPort + "/click\nadjumphost=" + hostPort + "/jump\n"
                             : "[config]\nhousesite=" + site.Url() + "\nrenthost=127.0.0.1\n";
    QFile f(Path("qorv.cfg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write((text + extra).toUtf8());
  }

 private:
  QTemporaryDir m_dir;
};

// A run of qorv-cli to its end with its peak memory, as the kernel counts it.
struct TMeasuredRun {
  int code = -1;  // -1: killed by a signal or timed out
  long peakKb = 0;
  QString out, err;
};

inline TMeasuredRun RunMeasured(const TProgramFolder& folder, const QStringList& args, int timeoutMs) {
  TMeasuredRun r;
  const std::string outFile = folder.Path("run.out").toStdString();
  const std::string errFile = folder.Path("run.err").toStdString();
  std::vector<std::string> argv{folder.Exe().toStdString()};
  for (const QString& a : args) argv.push_back(a.toStdString());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return r;

  // wait4 gives the child's own peak resident size (ru_maxrss, kB) once it has ended.
  int status = 0;
  rusage usage{};
  pid_t done = 0;
  WaitUntil([&] { return (done = ::wait4(pid, &status, WNOHANG, &usage)) != 0; }, timeoutMs);
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::wait4(pid, &status, 0, &usage);
    return r;
  }
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  r.peakKb = usage.ru_maxrss;
  QFile o(QString::fromStdString(outFile));
  if (o.open(QIODevice::ReadOnly)) r.out = QString::fromUtf8(o.readAll());
  QFile e(QString::fromStdString(errFile));
  if (e.open(QIODevice::ReadOnly)) r.err = QString::fromUtf8(e.readAll());
  return r;
}

// A stored record: the raw (GBK) bytes of its title and contact, and its history entry.
struct TStoredRecord {
  QByteArray name, UName;
  int hid = 0;
};

// The store's file, read-only, as another process sees it.
class TDatabase : public RawDb {
 public:
  explicit TDatabase(const QString& path) : RawDb(path, SQLITE_OPEN_READONLY) {}

  int Count(const char* sql) const {
    const QStringList v = Column(sql);
    return v.size() == 1 ? v[0].toInt() : -1;
  }

  // The kind's records by telephone (telephones are ASCII); a telephone stored twice is reported.
  QMap<QString, TStoredRecord> Records(const TKind& kind) const {
    QMap<QString, TStoredRecord> rows;
    for (const TRow& row : Rows(QByteArray("select Tel, ") + kind.nameField + ", UName, hid from " + kind.table)) {
      const QString tel = QString::fromLatin1(row[0]);
      EXPECT_FALSE(rows.contains(tel)) << "stored twice: " << tel.toStdString();
      rows.insert(tel, TStoredRecord{row[1], row[2], row[3].toInt()});
    }
    return rows;
  }
};

// Text as the store keeps it (GBK; what GBK lacks becomes "?").
inline QByteArray StoredBytes(const QString& text) { return TTextCodec::Gbk().Encode(text); }

// The database after a run: intact, every printed record stored once under one entry, as printed.
inline void ExpectStoreHolds(const TProgramFolder& folder, const QMap<QString, QJsonObject>& printed,
                             const TKind& kind = kHouse) {
  TDatabase db(folder.Path("data/vx.db"));
  ASSERT_TRUE(db.IsOpen());
  EXPECT_EQ(db.Column("pragma integrity_check"), QStringList{"ok"});
  const QMap<QString, TStoredRecord> rows = db.Records(kind);
  EXPECT_EQ(rows.keys(), printed.keys());
  QSet<int> entries;
  for (const TStoredRecord& row : rows) entries.insert(row.hid);
  EXPECT_LE(entries.size(), 1);
  for (auto it = printed.begin(); it != printed.end(); ++it) {
    const TStoredRecord row = rows.value(it.key());
    EXPECT_EQ(row.name, StoredBytes(it->value(kind.nameField).toString())) << it.key().toStdString();
    EXPECT_EQ(row.UName, StoredBytes(it->value("UName").toString())) << it.key().toStdString();
  }
}

}  // namespace faults

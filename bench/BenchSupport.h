#pragma once
// What the benchmark programs share: the scratch folder for their databases, the peak
// memory line that scripts/bench reads from every benchmark process, and big house
// tables filled quickly (a plain prepared insert in one transaction), with telephone
// numbers scattered over the number space so that new rows land all over the contact
// index, as real numbers do.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringEncoder>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "records/HourseInfo.h"
#include "store/DataManager.h"

extern char** environ;

namespace bench {

// /dev/shm when there is one: the disk's sync time is the same for both sides of a
// ratio and only hides the difference being measured.
inline QString ScratchBase() {
  return QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
}

// VmHWM of /proc/self/status: this process's peak resident memory so far, in kB.
inline long PeakRssKb() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return 0;
}

// The largest peak resident memory of the children waited for so far, in kB.
inline long ChildrenPeakRssKb() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  return ru.ru_maxrss;
}

// The line scripts/bench takes the case's peak memory from; printed as the program ends.
inline void PrintPeakMemory() {
  std::printf("qorv-bench-peak-kb: self=%ld children=%ld\n", PeakRssKb(), ChildrenPeakRssKb());
  std::fflush(stdout);
}

// Record i: the same i always gives the same record; different i never share a contact.
inline THourseInfo HouseRecord(std::int64_t i) {
  static const char* const names[] = {"王先生", "李女士", "张先生", "刘女士", "陈先生", "杨女士", "黄先生", "赵女士",
                                      "周先生", "吴女士", "徐先生", "孙女士", "胡先生", "朱女士", "高先生", "林女士"};
  // i -> i * 3^18 mod 10^9 is one-to-one (3^18 is prime to 10) and spreads neighbours apart.
  const std::int64_t number = (i * 387420489LL) % 1000000000LL;
  THourseInfo h;
  h.HName = QStringLiteral("南山区科技园精装两房 急售 %1号").arg(i);
  h.UName = QString::fromUtf8(names[i % 16]);
  h.Tel = QStringLiteral("13%1").arg(number, 9, 10, QLatin1Char('0'));
  h.hx = QStringLiteral("2室1厅1卫");
  h.mj = QStringLiteral("%1平米").arg(60 + i % 90);
  h.xq = QStringLiteral("科技园小区");
  h.lx = QStringLiteral("普通住宅");
  h.cx = QStringLiteral("南北");
  h.lc = QStringLiteral("第5层 共32层");
  h.dz = QStringLiteral("深圳市南山区科技园南路%1号").arg(i % 500);
  return h;
}

// The ten text columns of a record as the program stores them (GBK).
inline std::array<QByteArray, 10> EncodedColumns(const THourseInfo& h) {
  return {DbEncode(h.HName), DbEncode(h.UName), DbEncode(h.Tel), DbEncode(h.hx), DbEncode(h.mj),
          DbEncode(h.xq),    DbEncode(h.lx),    DbEncode(h.cx),  DbEncode(h.lc), DbEncode(h.dz)};
}

// The baseline's way of storing a house record: one prepared insert, its ten text
// columns bound as they are (already converted). SQLITE_STATIC: the bytes must live
// until Insert returns.
class THouseInsert {
 public:
  explicit THouseInsert(sqlite3* db) {
    sqlite3_prepare_v2(db,
                       "insert into tbl_house(hid,HName,UName,Tel,hx,mj,xq,lx,cx,lc,dz) "
                       "values (?,?,?,?,?,?,?,?,?,?,?)",
                       -1, &m_st, nullptr);
  }
  ~THouseInsert() { sqlite3_finalize(m_st); }
  THouseInsert(const THouseInsert&) = delete;
  THouseInsert& operator=(const THouseInsert&) = delete;

  bool Ok() const { return m_st != nullptr; }
  bool Insert(int hid, const std::array<QByteArray, 10>& cols) {
    sqlite3_bind_int(m_st, 1, hid);
    for (int c = 0; c < 10; ++c)
      sqlite3_bind_text(m_st, c + 2, cols[static_cast<size_t>(c)].constData(),
                        static_cast<int>(cols[static_cast<size_t>(c)].size()), SQLITE_STATIC);
    const bool done = sqlite3_step(m_st) == SQLITE_DONE;
    sqlite3_reset(m_st);
    return done;
  }

 private:
  sqlite3_stmt* m_st = nullptr;
};

// A new database at path with the program's schema, history entries 1..entries (house
// kind) and records 0..rows-1 spread over them in turn: one transaction, one prepared
// insert. False (with the reason) when SQLite refuses.
inline bool MakeHouseDb(const QString& path, std::int64_t rows, int entries, QString* error) {
  QFile::remove(path);
  { TDataManager schema{TDbPath{path}}; }  // the program's own tables and indexes
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK;
  // A cache that holds the indexes being built: this connection only, not the file.
  ok = ok && sqlite3_exec(db, "pragma cache_size=-524288; begin", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (int e = 1; ok && e <= entries; ++e) {
    const QByteArray sql =
        "insert into tbl_his(areaname, gettype) values ('" + DbEncode(QStringLiteral("广东-区域%1").arg(e)) + "', 1)";
    ok = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  {
    THouseInsert insert(db);
    ok = ok && insert.Ok();
    for (std::int64_t i = 0; ok && i < rows; ++i)
      ok = insert.Insert(static_cast<int>(1 + i % entries), EncodedColumns(HouseRecord(i)));
  }
  ok = ok && sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok && error) *error = QString::fromUtf8(sqlite3_errmsg(db));
  sqlite3_close(db);
  return ok;
}

// Runs program with args (stdout to stdoutFile when given) and waits for it; the
// child's peak resident memory in kB, or -1 when it failed.
inline long RunChild(const QString& program, const QStringList& args, const QString& stdoutFile = QString()) {
  std::vector<QByteArray> bytes{QFile::encodeName(program)};
  for (const QString& a : args) bytes.push_back(a.toUtf8());
  std::vector<char*> argv;
  for (QByteArray& b : bytes) argv.push_back(b.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const QByteArray out = QFile::encodeName(stdoutFile);
  if (!stdoutFile.isEmpty())
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ru.ru_maxrss;
}

// MakeHouseDb in a process of its own (this program started again with
// --make-house-db), so that the fill's memory does not count as the measured case's.
inline bool MakeHouseDbApart(const QString& path, std::int64_t rows, int entries, QString* error) {
  QProcess p;
  p.start(QCoreApplication::applicationFilePath(),
          {QStringLiteral("--make-house-db"), path, QString::number(rows), QString::number(entries)});
  const bool ok = p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  if (!ok && error) *error = QString::fromUtf8(p.readAllStandardError()).trimmed();
  return ok;
}

// A database like MakeHouseDb's at path. When scripts/bench names a cache folder
// (QORV_BENCH_CACHE), the table is filled there once per run and copied, rather than
// filled again by every case that needs it.
inline bool PrepareHouseDb(const QString& path, std::int64_t rows, int entries, QString* error) {
  const QString cache = qEnvironmentVariable("QORV_BENCH_CACHE");
  if (cache.isEmpty()) return MakeHouseDbApart(path, rows, entries, error);
  const QString cached = cache + QStringLiteral("/house-%1-%2.db").arg(rows).arg(entries);
  if (!QFile::exists(cached)) {
    QDir().mkpath(cache);
    if (!MakeHouseDbApart(cached + ".new", rows, entries, error) || !QFile::rename(cached + ".new", cached))
      return false;
  }
  QFile::remove(path);
  if (QFile::copy(cached, path)) return true;
  if (error) *error = "could not copy " + cached;
  return false;
}

// A program folder of its own below the scratch folder (held by dir): qorv-cli and
// data/vx.db with entry 1 of rows house records. False, with the case skipped, when the
// database could not be made.
inline bool MakeCliFolder(std::unique_ptr<QTemporaryDir>& dir, const char* name, std::int64_t rows,
                          benchmark::State& state) {
  dir = std::make_unique<QTemporaryDir>(ScratchBase() + "/" + name + "-XXXXXX");
  QDir().mkpath(dir->filePath("data"));
  QFile::copy(QStringLiteral(QORV_BIN_DIR "/qorv-cli"), dir->filePath("qorv-cli"));
  QString error;
  if (PrepareHouseDb(dir->filePath("data/vx.db"), rows, 1, &error)) return true;
  state.SkipWithError(("could not make the database: " + error).toUtf8().constData());
  return false;
}

// For main(): runs "--make-house-db PATH ROWS ENTRIES" and says so; false for any other
// command line.
inline bool MakeHouseDbCommand(int argc, char** argv, int* rc) {
  if (argc != 5 || QByteArray(argv[1]) != "--make-house-db") return false;
  QString error;
  const bool ok = MakeHouseDb(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toLongLong(),
                              QByteArray(argv[4]).toInt(), &error);
  if (!ok) std::fprintf(stderr, "%s\n", error.toUtf8().constData());
  *rc = ok ? 0 : 1;
  return true;
}

// main()'s work: the benchmarks the command line names, through reporter when given
// (afterRun reads its figures before the library shuts down), then the peak memory line.
inline void RunBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter* reporter = nullptr,
                          const std::function<void()>& afterRun = {}) {
  benchmark::Initialize(&argc, argv);
  if (reporter)
    benchmark::RunSpecifiedBenchmarks(reporter);
  else
    benchmark::RunSpecifiedBenchmarks();
  if (afterRun) afterRun();
  benchmark::Shutdown();
  PrintPeakMemory();
}

// The lines of a plain-text page (the demo site's test aids), fetched by python3, which
// is at hand wherever the benchmarks run.
inline QStringList FetchLines(const QString& address) {
  QProcess fetch;
  fetch.start(QStringLiteral("python3"),
              {QStringLiteral("-c"),
               QStringLiteral(
                   "import urllib.request,sys;sys.stdout.write(urllib.request.urlopen(sys.argv[1]).read().decode())"),
               address});
  fetch.waitForFinished(10000);
  return QString::fromUtf8(fetch.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// A program folder of its own (qorv-cli and the area data copied from bin) and a demo
// site started with siteArgs, the folder's qorv.cfg pointing at the site (plus
// extraConfig lines). The site ends with the object.
struct TDemoProgram {
  TDemoProgram(const QString& bin, const QStringList& siteArgs, const QByteArray& extraConfig = {}) {
    QDir().mkpath(dir.filePath("data"));
    QFile::copy(bin + "/qorv-cli", dir.filePath("qorv-cli"));
    for (const char* f : {"Provinces.xml", "Cities.xml"})
      QFile::copy(bin + "/data/" + f, dir.filePath(QStringLiteral("data/") + f));
    site.start(bin + "/../tools/qorv-demo-site", QStringList{"--port", "0"} + siteArgs);
    site.waitForStarted();
    site.waitForReadyRead(5000);
    url = QString::fromUtf8(site.readLine()).trimmed().section(' ', 2);
    QFile cfg(dir.filePath("qorv.cfg"));
    cfg.open(QIODevice::WriteOnly);
    cfg.write("[config]\n" + extraConfig + "housesite=" + url.toUtf8() + "\nrenthost=127.0.0.1\n");
  }
  ~TDemoProgram() {
    site.terminate();
    site.waitForFinished(3000);
  }
  TDemoProgram(const TDemoProgram&) = delete;
  TDemoProgram& operator=(const TDemoProgram&) = delete;

  QString Folder() const { return dir.path(); }

  QTemporaryDir dir;
  QProcess site;
  QString url;  // the site's root, ending in '/'
};

}  // namespace bench

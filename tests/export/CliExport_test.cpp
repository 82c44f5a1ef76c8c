/*
 * Runs the real command line program as a child process and checks its export command from
 * outside: exit code, output, and the files it leaves. The fixture gives each test a fresh
 * temporary folder with a copy of the program and a small database, which the test's own process
 * fills and lets go before the first run. Tests then call Run with arguments and read the result
 * back as GBK text, xls or xlsx. The later tests cover targets that cannot or must not be written:
 * there the exit code and the reason have to be right and the existing files have to stay as they
 * were.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "XlsRead.h"
#include "export/RecordColumns.h"
#include "store/DataManager.h"
#include "store/hismanager.h"
#include "support/TextCodec.h"
#include "common/Platform.h"

namespace {

// A program folder of its own with qorv-cli and a database of two searches.
class CliExportTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can rely on the program,
  // the folder and both searches being there.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(dir.filePath("data")));
    // The program is never told where the database is; it works on data/vx.db beside its own copy,
    // which keeps the tests away from any real data.
    ASSERT_TRUE(QFile::copy(BuiltProgram(QStringLiteral("qorv-cli")), Exe()));
    {
      // The inner scope destroys his and data before a test starts the program, so the child
      // process does not meet a database still held open here.
      TDataManager data(TDbPath{dir.filePath("data/vx.db")});
      THisManager his(&data);
      // The second argument sets the kind of search: 1 for houses here, 0 for cars below. The
      // failure test relies on the car search not being found as a house search.
      const int house = his.AddHis(QStringLiteral("广东-深圳"), 1);
      ASSERT_GT(house, 0);
      for (int i = 0; i < 3; ++i) {
        THourseInfo h;
        h.UName = QStringLiteral("业主%1").arg(i);
        h.Tel = QStringLiteral("0755-123%1").arg(i);
        h.hx = QStringLiteral("2室1厅");
        // The middle record has no value here, so the exports also meet an empty field.
        h.mj = i == 1 ? QString() : QStringLiteral("8%1平米").arg(i);
        // The comma is deliberate: it forces the text export to quote this field.
        h.dz = QStringLiteral("福田区,华强北");
        ASSERT_EQ(his.AddHouseList(h, house), TStoreResult::Stored);
      }
      const int car = his.AddHis(QStringLiteral("广东-广州"), 0);
      ASSERT_GT(car, 0);
      TCarInfo c;
      c.UName = QStringLiteral("赵先生");
      c.Tel = QStringLiteral("13800000000");
      c.CarName = QStringLiteral("大众 朗逸");
      c.price = QStringLiteral("6.8");
      ASSERT_EQ(his.AddCarList(c, car), TStoreResult::Stored);
    }
  }
  struct Result {
    // Stays -1 when the program times out or crashes, which matches none of the exit codes the
    // tests expect.
    int code = -1;
    QString out, err;
  };
  // Runs the program to its end and collects what it wrote. Without a working folder the child
  // inherits the one of the test; Exe() does not depend on it, so a relative --out can be tried
  // from any folder.
  Result Run(const QStringList& args, const QString& workingFolder = QString()) {
    QProcess p;
    if (!workingFolder.isEmpty()) p.setWorkingDirectory(workingFolder);
    p.start(Exe(), args);
    Result r;
    if (!WaitForProcessEnd(p, 60000)) {
      p.kill();
      // Waits again so that the killed process is gone before p is destroyed.
      WaitForProcessEnd(p);
      return r;
    }
    // exitCode means something only after a normal exit, so a crash is reported as -1.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
  }
  QString Path(const QString& name) const { return dir.filePath(name); }
  QString Exe() const { return Path(ProgramFileName(QStringLiteral("qorv-cli"))); }
  // Owns everything a test writes: the folder is removed with its content when the fixture is
  // destroyed.
  QTemporaryDir dir;
};

TEST_F(CliExportTest, TextExportOfAHouseSearch) {
  const Result r = Run({"export", "--area", QStringLiteral("广东-深圳"), "--format", "txt", "--out", Path("h.txt")});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  QFile f(Path("h.txt"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList lines = TTextCodec::Gbk().Decode(f.readAll()).split(QStringLiteral("\r\n"));
  // A header, three records and the empty piece after the last line break, since every line ends
  // in CR LF.
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[0], HouseListColumns().join(','));
  // Empty fields are written as a single space, and the address is quoted because of its comma.
  EXPECT_EQ(lines[2], QStringLiteral("2,业主1,0755-1231,2室1厅, , , , , ,\"福田区,华强北\""));
  EXPECT_TRUE(lines[4].isEmpty());
}

TEST_F(CliExportTest, WorkbookExportOfACarSearch) {
  // The name is given without an ending, and the export adds .xls to it. For the text export
  // above, the name already had one.
  const Result r =
      Run({"export", "--area", QStringLiteral("广东-广州"), "--kind", "car", "--format", "xls", "--out", Path("car")});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  const TXlsRead x = ReadWorkbook(Path("car.xls"));
  ASSERT_TRUE(x.ok) << x.error.toStdString();
  // Each cell is a pair of type and value, so [row][column][1] is the value and [0] its type.
  const QJsonArray cells = x.books[0].toObject()["cells"].toArray();
  ASSERT_EQ(cells.size(), 2);
  const QStringList header = CarListColumns();
  for (int c = 0; c < header.size(); ++c) EXPECT_EQ(cells[0].toArray()[c].toArray()[1].toString(), header[c]);
  const QJsonArray row = cells[1].toArray();
  EXPECT_EQ(row[0].toArray()[0].toInt(), kXlNumber);
  EXPECT_EQ(row[0].toArray()[1].toDouble(), 1.0);
  // The telephone must be stored as text: as a number it would lose a leading zero, as in 0755,
  // and could be shown in another notation.
  EXPECT_EQ(row[2].toArray()[0].toInt(), kXlText);
  EXPECT_EQ(row[2].toArray()[1].toString(), QStringLiteral("13800000000"));
  EXPECT_EQ(row[3].toArray()[1].toString(), QStringLiteral("大众 朗逸"));
}

TEST_F(CliExportTest, XlsxExportKeepsEveryTelephone) {
  struct Case {
    QStringList args;
    QString file;
    QStringList tels;
  };
  // The first case names no ending and gets .xlsx added; the second has it already and must not
  // get it twice. The first also leaves out --kind, which then means houses.
  const Case cases[] = {
      {{"--area", QStringLiteral("广东-深圳"), "--out", Path("h")},
       Path("h.xlsx"),
       {"0755-1230", "0755-1231", "0755-1232"}},
      {{"--area", QStringLiteral("广东-广州"), "--kind", "car", "--out", Path("c.xlsx")},
       Path("c.xlsx"),
       {"13800000000"}},
  };
  for (const Case& c : cases) {
    const Result r = Run(QStringList{"export", "--format", "xlsx"} + c.args);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(c.file)) << r.out.toStdString();
    const TXlsRead x = ReadXlsxWorkbook(c.file);
    ASSERT_TRUE(x.ok) << x.error.toStdString();
    const QJsonArray rows = x.books[0].toObject()["cells"].toArray();
    // Stops the test before the loop can read rows that are not there; the extra row is the
    // header.
    ASSERT_EQ(rows.size(), c.tels.size() + 1);
    for (int i = 0; i < c.tels.size(); ++i) {
      const QJsonArray row = rows[i + 1].toArray();
      // This reader gives cell types as letters: n for the running number, s for the telephone,
      // which has to stay text here too.
      EXPECT_EQ(row[0].toArray()[0].toString(), QStringLiteral("n"));
      EXPECT_EQ(row[0].toArray()[1].toInt(), i + 1);
      EXPECT_EQ(row[2].toArray()[0].toString(), QStringLiteral("s"));
      EXPECT_EQ(row[2].toArray()[1].toString(), c.tels[i]);
    }
  }
}

TEST_F(CliExportTest, FailuresExitWithTheirCodes) {
  struct Case {
    QStringList args;
    int code;
  };
  // Code 2 stands for a request that cannot be met as asked, code 5 for a file that cannot be
  // written. The last three cases point into a folder that does not exist, once for each format.
  const Case cases[] = {
      {{"--area", QStringLiteral("广东-珠海"), "--format", "txt", "--out", Path("a.txt")}, 2},  // no such search
      {{"--area", QStringLiteral("广东-广州"), "--format", "txt", "--out", Path("b.txt")},
       2},  // a car search, asked as house
      {{"--area", QStringLiteral("广东-深圳"), "--format", "csv", "--out", Path("c.txt")}, 2},  // unknown format
      {{"--area", QStringLiteral("广东-深圳"), "--format", "txt", "--out", Path("missing/d.txt")}, 5},
      {{"--area", QStringLiteral("广东-深圳"), "--format", "xls", "--out", Path("missing/e")}, 5},
      {{"--area", QStringLiteral("广东-深圳"), "--format", "xlsx", "--out", Path("missing/f")}, 5},
  };
  for (const Case& c : cases) {
    const Result r = Run(QStringList{"export"} + c.args);
    EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString();
    EXPECT_FALSE(r.err.isEmpty());
  }
  // No failed run may leave a file behind, not even an empty one.
  EXPECT_TRUE(QDir(dir.path()).entryList({"*.txt", "*.xls", "*.xlsx"}, QDir::Files).isEmpty());
}

// A full disk (a file system of 16 KB, full, mounted in a namespace of the test's own): the
// export exits 5 with the reason and the old file keeps its content.
TEST_F(CliExportTest, AFullDiskKeepsTheOldFileAndExitsFive) {
#ifdef Q_OS_WIN
  // GTEST_SKIP returns from the test, so the code below is still compiled on Windows but not run
  // there.
  GTEST_SKIP() << "Windows lets no test program mount a small file system of its own (a Linux mount namespace)";
#endif
  const QString mount = Path("full");
  ASSERT_TRUE(QDir().mkpath(mount));
  // Runs in a user and mount namespace: mounts, fills, exports, then shows the file.
  const QString script = QStringLiteral(
      "mount -t tmpfs -o size=16k qorv-full \"$1\" || exit 97\n"
      "printf 'old content' > \"$1/out.$3\" || exit 98\n"
      "head -c 1000000 /dev/zero > \"$1/fill\" 2>/dev/null\n"
      "\"$2\" export --area \"$4\" --format \"$3\" --out \"$1/out.$3\"\n"
      "echo \"exit=$?\"\n"
      "echo \"content=$(cat \"$1/out.$3\")\"\n"
      "ls -A \"$1\" | tr '\\n' ' '\n");
  // The mount disappears with the namespace when the shell ends, so each format starts on a new
  // file system over the same folder.
  for (const char* format : {"txt", "xls", "xlsx"}) {
    SCOPED_TRACE(format);
    QProcess p;
    // The second "sh" fills $0, so the mount folder is $1, the program $2, the format $3 and the
    // area $4.
    p.start("unshare", {"--user", "--map-root-user", "--mount", "sh", "-c", script, "sh", mount, Path("qorv-cli"),
                        format, QStringLiteral("广东-深圳")});
    ASSERT_TRUE(WaitForProcessEnd(p, 60000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // Tells a system that forbids the setup from a failed export. Code 97 is the mount, and a
    // nonzero code with no output covers unshare itself failing or the old file not being written
    // (98). Once the export has run, the script has printed its exit line, so a wrong export code
    // is not taken for a skip.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() == 97 || (p.exitCode() != 0 && out.isEmpty()))
      GTEST_SKIP() << "no small file system can be mounted here: " << err.toStdString();
    EXPECT_TRUE(out.contains("exit=5\n")) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(out.contains("content=old content\n")) << out.toStdString();
    EXPECT_TRUE(out.endsWith(QStringLiteral("fill out.%1 ").arg(format)))
        << out.toStdString();  // no temporary file left
    EXPECT_TRUE(err.contains(QStringLiteral("无法写入文件"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("磁盘空间不足"))) << err.toStdString();
    // The message of success must not appear beside the error.
    EXPECT_FALSE(err.contains(QStringLiteral("条记录已写入"))) << err.toStdString();
  }
}

// A link or a named pipe as --out is refused with the reason; neither is touched.
TEST_F(CliExportTest, AnOutThatIsNoPlainFileIsRefused) {
#ifdef Q_OS_WIN
  GTEST_SKIP() << "Windows has no named pipe in the file system, and QFile::link makes a shell link (.lnk), "
                  "an ordinary file there";
#endif
  const QString elsewhere = Path("elsewhere.txt");
  {
    QFile f(elsewhere);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("someone else's file");
  }
  // The link names carry the ending of their format, so the export has nothing to add and the name
  // it meets is the link itself.
  ASSERT_TRUE(QFile::link(elsewhere, Path("link.txt")));
  ASSERT_TRUE(QFile::link(elsewhere, Path("link.xlsx")));
  // Nobody reads from these pipes, so a plain open for writing would block; Run would then give up
  // after 60 s with -1 instead of the expected 5.
  ASSERT_EQ(QProcess::execute("mkfifo", {Path("pipe.txt"), Path("pipe.xls")}), 0);
  const std::pair<const char*, const char*> cases[] = {
      {"link.txt", "txt"}, {"link.xlsx", "xlsx"}, {"pipe.txt", "txt"}, {"pipe.xls", "xls"}};
  for (const auto& [name, format] : cases) {
    SCOPED_TRACE(name);
    const Result r = Run({"export", "--area", QStringLiteral("广东-深圳"), "--format", format, "--out", Path(name)});
    EXPECT_EQ(r.code, 5) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("链接")) || r.err.contains(QStringLiteral("不是普通文件")))
        << r.err.toStdString();
  }
  // Reads the target of both links, to show that nothing was written through them.
  QFile f(elsewhere);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("someone else's file"));
  // Still links: the export did not put a new file in their place either.
  EXPECT_TRUE(QFileInfo(Path("link.txt")).isSymLink());
  EXPECT_TRUE(QFileInfo(Path("link.xlsx")).isSymLink());
  for (const char* pipe : {"pipe.txt", "pipe.xls"}) {
    EXPECT_TRUE(QFileInfo::exists(Path(pipe)));
    // Existing but not a regular file means that the pipe was not replaced by an export.
    EXPECT_FALSE(QFileInfo(Path(pipe)).isFile());
  }
}

// The database, its journal and the program's own files are refused as --out, by any
// name, with exit 5 and the reason; the database keeps every search.
TEST_F(CliExportTest, TheDatabaseAndTheProgramsFilesAreRefused) {
  // Gives an empty array when the file cannot be opened, hence the check below that the database
  // is not empty; otherwise two failed reads would compare as equal.
  const auto readAll = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  const QByteArray database = readAll(Path("data/vx.db"));
  ASSERT_FALSE(database.isEmpty());
  const QByteArray program = readAll(Exe());
  struct Case {
    QString out;
    QString format;
    QString workingFolder;
  };
  // The first four cases are one file under different spellings: absolute, relative to two working
  // folders, and through "..". The journal, the wal file and qorv.cfg need not exist to be
  // refused.
  std::vector<Case> cases = {
      {Path("data/vx.db"), "txt", {}},
      {QStringLiteral("data/vx.db"), "txt", dir.path()},
      {QStringLiteral("vx.db"), "txt", Path("data")},
      {Path("data/../data/vx.db"), "txt", {}},
      {Path("data/vx.db-journal"), "txt", {}},
      {Path("data/vx.db-wal"), "txt", {}},
      {Path("qorv.cfg"), "txt", {}},
      {Exe(), "txt", {}},
  };
#ifndef Q_OS_WIN
  ASSERT_TRUE(QFile::link(Path("data"), Path("data-link")));
  // ln without -s makes a hard link: a second name for the same file, which neither comparing
  // paths nor resolving symbolic links would reveal.
  ASSERT_EQ(QProcess::execute("ln", {Path("data/vx.db"), Path("second-name.db")}), 0);
  cases.push_back({Path("data-link/vx.db"), "txt", {}});
  cases.push_back({Path("second-name.db"), "txt", {}});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out.toStdString());
    const Result r =
        Run({"export", "--area", QStringLiteral("广东-深圳"), "--format", c.format, "--out", c.out}, c.workingFolder);
    EXPECT_EQ(r.code, 5) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("不能导出到程序自身的文件"))) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("条记录已写入"))) << r.out.toStdString();
  }
  EXPECT_EQ(readAll(Path("data/vx.db")), database);
  EXPECT_EQ(readAll(Exe()), program);
  // These names were free before the runs, so a file here would mean that a refused export had
  // still created it.
  EXPECT_FALSE(QFileInfo::exists(Path("qorv.cfg")));
  EXPECT_FALSE(QFileInfo::exists(Path("data/vx.db-journal")));
  // A workbook named after the database is another file: written, the database untouched.
  const Result r =
      Run({"export", "--area", QStringLiteral("广东-深圳"), "--format", "xls", "--out", Path("data/vx.db")});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(QFileInfo::exists(Path("data/vx.db.xls")));
  EXPECT_EQ(readAll(Path("data/vx.db")), database);
}

TEST_F(CliExportTest, UnopenableDatabaseIsCodeFour) {
  // The file has to go first, as mkpath cannot make a folder where a file of that name stands.
  ASSERT_TRUE(QFile::remove(Path("data/vx.db")));
  ASSERT_TRUE(QDir().mkpath(Path("data/vx.db")));  // a folder where the file should be
  const Result r = Run({"export", "--area", QStringLiteral("广东-深圳"), "--format", "txt", "--out", Path("h.txt")});
  // Code 4 and not 2: a database that cannot be opened must not be reported as a search that was
  // not found.
  EXPECT_EQ(r.code, 4) << r.err.toStdString();
  EXPECT_FALSE(QFile::exists(Path("h.txt")));
}

}  // namespace

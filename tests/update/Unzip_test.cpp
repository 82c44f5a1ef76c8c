// Unpacking update archives: the good case, and every way an entry could leave the folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>
#include <zlib.h>

#include "update/Crc32.h"
#include "update/Unzip.h"
#include "common/Platform.h"
#include "update/ZipTestUtil.h"

namespace {

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file below dir, relative, sorted.
QStringList Tree(const QString& dir) {
  QStringList out;
  const QDir root(dir);
  std::function<void(const QString&)> walk = [&](const QString& d) {
    for (const QFileInfo& fi :
         QDir(d).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden)) {
      out << root.relativeFilePath(fi.filePath());
      if (fi.isDir() && !fi.isSymLink()) walk(fi.filePath());
    }
  };
  walk(dir);
  out.sort();
  return out;
}

}  // namespace

TEST(Unzip, UnpacksFoldersReplacesFilesKeepsModes) {
  QTemporaryDir tmp;
  const QString folder = tmp.filePath("prog");
  ASSERT_TRUE(QDir().mkpath(folder + "/data"));
  QFile old(folder + "/data/Cities.xml");
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old cities");
  old.close();
  const QString zip = tmp.filePath("pkg.zip");
  // A program is known by its mode here and by its name's ending on Windows.
  const QString qorv = ProgramFileName(QStringLiteral("qorv"));
  ASSERT_TRUE(WriteZip(zip, {{qorv.toStdString(), "#!/bin/sh\necho new\n", S_IFREG | 0755},
                             {"data/Cities.xml", "new cities"},
                             {"docs/", {}, S_IFDIR | 0755},
                             {"docs/deep/read me.txt", "说明"},
                             {"win\\style.txt", "backslashes are folders"}}));
  QString why;
  ASSERT_TRUE(UnpackZip(zip, folder, &why)) << why.toStdString();
  EXPECT_EQ(ReadAll(folder + "/data/Cities.xml"), QByteArray("new cities"));
  EXPECT_EQ(ReadAll(folder + "/docs/deep/read me.txt"), QStringLiteral("说明").toUtf8());
  EXPECT_EQ(ReadAll(folder + "/win/style.txt"), QByteArray("backslashes are folders"));
  EXPECT_TRUE(QFileInfo(folder + "/" + qorv).isExecutable());
  EXPECT_FALSE(QFileInfo(folder + "/data/Cities.xml").isExecutable());
  EXPECT_TRUE(QFileInfo(folder + "/docs").isDir());
  // A damaged archive is an error, not a crash.
  QFile bad(tmp.filePath("bad.zip"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("PK\x03\x04 this is not a zip archive");
  bad.close();
  EXPECT_FALSE(UnpackZip(bad.fileName(), folder, &why));
  EXPECT_FALSE(UnpackZip(tmp.filePath("missing.zip"), folder, &why));
}

// An archive with one entry that would land outside the folder writes nothing at all,
// not even its harmless entries.
TEST(Unzip, RefusesEntriesLeavingTheFolder) {
  struct Case {
    const char* what;
    TZipEntry bad;
  } cases[] = {
      {"parent", {"../evil.txt", "x"}},          {"deep parent", {"a/b/../../../evil.txt", "x"}},
      {"absolute", {"/tmp/qorv-evil.txt", "x"}}, {"drive", {"C:/evil.txt", "x"}},
      {"windows parent", {"..\\evil.txt", "x"}}, {"link entry", {"link", "/etc", S_IFLNK | 0777}},
  };
  for (const Case& c : cases) {
    QTemporaryDir tmp;
    const QString folder = tmp.filePath("prog");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString zip = tmp.filePath("evil.zip");
    ASSERT_TRUE(WriteZip(zip, {{"good.txt", "fine"}, c.bad, {"after.txt", "fine"}})) << c.what;
    const QStringList before = Tree(tmp.path());
    QString why;
    EXPECT_FALSE(UnpackZip(zip, folder, &why)) << c.what;
    EXPECT_TRUE(why.contains(QLatin1String("refused"))) << c.what << ": " << why.toStdString();
    EXPECT_EQ(Tree(tmp.path()), before) << c.what;
    EXPECT_FALSE(QFile::exists("/tmp/qorv-evil.txt"));
  }
}

TEST(Unzip, RefusesAWayOutThroughAnExistingLink) {
#ifdef Q_OS_WIN
  GTEST_SKIP() << "QFile::link makes a shell link (.lnk) on Windows, an ordinary file no path goes through";
#endif
  QTemporaryDir tmp;
  const QString folder = tmp.filePath("prog");
  const QString outside = tmp.filePath("outside");
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(QDir().mkpath(outside));
  ASSERT_TRUE(QFile::link(outside, folder + "/data"));
  const QString zip = tmp.filePath("evil.zip");
  ASSERT_TRUE(WriteZip(zip, {{"ok.txt", "fine"}, {"data/new/evil.txt", "x"}}));
  QString why;
  EXPECT_FALSE(UnpackZip(zip, folder, &why));
  EXPECT_TRUE(QDir(outside).isEmpty());
  EXPECT_FALSE(QFile::exists(folder + "/ok.txt"));
}

TEST(FileCrc32, MatchesZipsCrc) {
  QTemporaryDir tmp;
  auto write = [&](const QString& name, const QByteArray& data) {
    QFile f(tmp.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    return f.fileName();
  };
  EXPECT_EQ(FileCrc32(write("check", "123456789")), 0xCBF43926u);  // the published check value
  EXPECT_EQ(FileCrc32(write("empty", {})), 0u);
  EXPECT_EQ(FileCrc32(tmp.filePath("missing")), 0u);
  // Larger than one read block, and not a multiple of it.
  QByteArray big(3 * 65521 + 17, '\0');
  for (qsizetype i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) & 0xff);
  const uLong whole = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(big.constData()), big.size());
  EXPECT_EQ(FileCrc32(write("big", big)), static_cast<std::uint32_t>(whole));
}

namespace {

// An archive of count small entries whose stated sizes are rewritten to stated.
QByteArray StatedArchive(const QString& dir, int count, std::uint32_t stated) {
  std::vector<TZipEntry> entries;
  for (int i = 0; i < count; ++i) entries.push_back({"part" + std::to_string(i) + ".bin", QByteArray(64, 'z')});
  const QString made = dir + "/made.zip";
  EXPECT_TRUE(WriteZip(made, entries));
  QByteArray zip = WithStatedSizes(ReadAll(made), stated);
  QFile::remove(made);
  return zip;
}

bool WriteBytes(const QString& path, const QByteArray& b) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(b) == b.size();
}

}  // namespace

// An archive that would unpack to more than the limit, or to more than the folder's file
// system has free, is refused before anything is written.
TEST(Unzip, ArchivesTooLargeToUnpackWriteNothing) {
  QTemporaryDir tmp;
  const QString folder = tmp.filePath("prog");
  ASSERT_TRUE(QDir().mkpath(folder));
  struct Case {
    const char* name;
    int entries;
    std::uint32_t stated;
    qint64 limit;
  } cases[] = {
      {"over a small limit", 3, 1000, 2500},
      {"a bomb over the default limit", 2, 300u * 1024 * 1024, kMaxUnpackedBytes},
      {"more than the disk has free", 400, 0xF0000000u, std::numeric_limits<qint64>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString archive = tmp.filePath("bomb.zip");
    ASSERT_TRUE(WriteBytes(archive, StatedArchive(tmp.path(), c.entries, c.stated)));
    QString why;
    EXPECT_FALSE(UnpackZip(archive, folder, &why, c.limit));
    EXPECT_TRUE(why.contains(QLatin1String("refused"))) << why.toStdString();
    EXPECT_TRUE(Tree(folder).isEmpty()) << Tree(folder).join(' ').toStdString();
  }
  // A real bomb (zeros that unpack to more than the default limit) is refused the same
  // way: see the updater's test, which unpacks through this function.
  // Within the limit the same kind of archive unpacks.
  const QString fine = tmp.filePath("fine.zip");
  ASSERT_TRUE(WriteZip(fine, {{"a.bin", QByteArray(1000, 'a')}, {"b.bin", QByteArray(1000, 'b')}}));
  EXPECT_TRUE(UnpackZip(fine, folder, nullptr, 2000));
}

// An entry that holds more than its archive states stops the unpacking at that entry.
TEST(Unzip, EntryLongerThanStatedIsNotWritten) {
  QTemporaryDir tmp;
  const QString folder = tmp.filePath("prog");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString made = tmp.filePath("made.zip");
  ASSERT_TRUE(WriteZip(made, {{"big.bin", QByteArray(200000, 'q')}}));
  const QString archive = tmp.filePath("liar.zip");
  ASSERT_TRUE(WriteBytes(archive, WithStatedSizes(ReadAll(made), 100)));
  EXPECT_FALSE(UnpackZip(archive, folder));
  EXPECT_FALSE(QFile::exists(folder + "/big.bin"));
}

// An archive refused part-way (a later entry holds more than it states, after earlier
// entries were sound) leaves the folder exactly as it was: nothing of it is in place until
// the whole archive has been read, and nothing of the attempt is left behind.
TEST(Unzip, ARefusedArchiveChangesNothingInTheFolder) {
  QTemporaryDir tmp;
  const QString folder = tmp.filePath("prog");
  const QString prog = ProgramFileName(QStringLiteral("prog"));
  ASSERT_TRUE(QDir().mkpath(folder + "/data"));
  ASSERT_TRUE(WriteBytes(folder + "/" + prog, "old program"));
  ASSERT_TRUE(WriteBytes(folder + "/data/Cities.xml", "old cities"));
  const QString made = tmp.filePath("made.zip");
  ASSERT_TRUE(WriteZip(made, {{prog.toStdString(), "new program", S_IFREG | 0755},
                              {"data/Cities.xml", "new cities"},
                              {"lib/", {}},
                              {"lib/new.so", "new library"},
                              {"data/liar.bin", QByteArray(200000, 'q')}}));
  const QString archive = tmp.filePath("liar.zip");
  ASSERT_TRUE(WriteBytes(archive, WithStatedSizeOf(ReadAll(made), 4, 100)));
  const QStringList before = Tree(folder);
  QString why;
  EXPECT_FALSE(UnpackZip(archive, folder, &why));
  EXPECT_TRUE(why.contains("liar.bin")) << why.toStdString();
  EXPECT_EQ(Tree(folder), before);
  EXPECT_EQ(ReadAll(folder + "/" + prog), QByteArray("old program"));
  EXPECT_EQ(ReadAll(folder + "/data/Cities.xml"), QByteArray("old cities"));
  // The sound archive goes into place whole.
  ASSERT_TRUE(WriteZip(made, {{prog.toStdString(), "new program", S_IFREG | 0755},
                              {"data/Cities.xml", "new cities"},
                              {"lib/", {}},
                              {"lib/new.so", "new library"}}));
  ASSERT_TRUE(UnpackZip(made, folder, &why)) << why.toStdString();
  EXPECT_EQ(ReadAll(folder + "/" + prog), QByteArray("new program"));
  EXPECT_TRUE(QFileInfo(folder + "/" + prog).isExecutable());
  EXPECT_EQ(ReadAll(folder + "/data/Cities.xml"), QByteArray("new cities"));
  EXPECT_EQ(ReadAll(folder + "/lib/new.so"), QByteArray("new library"));
  EXPECT_EQ(Tree(folder), (QStringList{"data", "data/Cities.xml", "lib", "lib/new.so", prog}));
}

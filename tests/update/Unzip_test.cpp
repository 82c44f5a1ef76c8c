// Unpacking update archives: the good case, and every way an entry could leave the folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <zlib.h>

#include "update/Crc32.h"
#include "update/Unzip.h"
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
    for (const QFileInfo& fi : QDir(d).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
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
  ASSERT_TRUE(WriteZip(zip, {{"qorv", "#!/bin/sh\necho new\n", S_IFREG | 0755},
                             {"data/Cities.xml", "new cities"},
                             {"docs/", {}, S_IFDIR | 0755},
                             {"docs/deep/read me.txt", "说明"},
                             {"win\\style.txt", "backslashes are folders"}}));
  QString why;
  ASSERT_TRUE(UnpackZip(zip, folder, &why)) << why.toStdString();
  EXPECT_EQ(ReadAll(folder + "/data/Cities.xml"), QByteArray("new cities"));
  EXPECT_EQ(ReadAll(folder + "/docs/deep/read me.txt"), QStringLiteral("说明").toUtf8());
  EXPECT_EQ(ReadAll(folder + "/win/style.txt"), QByteArray("backslashes are folders"));
  EXPECT_TRUE(QFileInfo(folder + "/qorv").isExecutable());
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
      {"parent", {"../evil.txt", "x"}},
      {"deep parent", {"a/b/../../../evil.txt", "x"}},
      {"absolute", {"/tmp/qorv-evil.txt", "x"}},
      {"drive", {"C:/evil.txt", "x"}},
      {"windows parent", {"..\\evil.txt", "x"}},
      {"link entry", {"link", "/etc", S_IFLNK | 0777}},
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

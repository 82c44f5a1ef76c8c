// The update unpacker on any archive: nothing may appear outside the target folder, a
// refused archive writes nothing, and what an accepted one writes is what it holds.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <zip.h>

#include <map>
#include <memory>

#include "FuzzSupport.h"
#include "update/Unzip.h"

namespace {

QStringList Entries(const QString& dir) {
  // Hidden and System bring dot files and dangling links into the list, so a stray one of either
  // kind still shows up.
  QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  names.sort();
  return names;
}

// The last entry under each path, as libzip reads the archive.
std::map<QString, QByteArray> ExpectedFiles(const QString& archive, const QString& out) {
  std::map<QString, QByteArray> files;
  int code = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> z(zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &code),
                                                   &zip_discard);
  FUZZ_CHECK(z);
  const zip_int64_t n = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* raw = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    FUZZ_CHECK(raw);
    QString name = QString::fromUtf8(raw);
    // A backslash counts as a separator, and is replaced before the folder test so that "dir\" is
    // skipped just like "dir/".
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.endsWith(QLatin1Char('/'))) continue;
    zip_file_t* f = zip_fopen_index(z.get(), static_cast<zip_uint64_t>(i), 0);
    FUZZ_CHECK(f);
    QByteArray content;
    char buf[4096];
    for (zip_int64_t got; (got = zip_fread(f, buf, sizeof buf)) > 0;) content.append(buf, got);
    zip_fclose(f);
    // Cleaning makes different spellings of a path share one key: "a/../b.txt" and "b.txt" both
    // end as out/b.txt, where the later entry replaces the earlier.
    files[QDir::cleanPath(out + QLatin1Char('/') + name)] = content;
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString base = ScratchDir();
  const QString run = base + QStringLiteral("/run");
  const QString out = run + QStringLiteral("/out");
  const QString archive = run + QStringLiteral("/in.zip");
  // Files left by the previous input would be taken for this one's output, so each run starts from
  // an empty folder.
  FUZZ_CHECK(QDir(run).removeRecursively());
  FUZZ_CHECK(QDir().mkpath(out));
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  {
    // The inner scope closes the file, which flushes it to disk before UnpackZip opens it by path.
    QFile f(archive);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
  }

  QString error;
  const bool ok = UnpackZip(archive, out, &error);

  // Whatever the archive holds, nothing lands beside or above the target folder.
  if (Entries(base) != QStringList{QStringLiteral("run")} ||
      Entries(run) != QStringList({QStringLiteral("in.zip"), QStringLiteral("out")})) {
    std::fprintf(stderr, "outside the folder: %s | %s\n", Entries(base).join(QLatin1Char(' ')).toUtf8().constData(),
                 Entries(run).join(QLatin1Char(' ')).toUtf8().constData());
    std::abort();
  }
  {
    // Unpacking must also leave the archive itself unchanged, byte for byte.
    QFile f(archive);
    FUZZ_CHECK(f.open(QIODevice::ReadOnly) && f.readAll() == bytes);
  }
  // The entries below are compared by canonical path, so the root must be resolved the same way or
  // a link above the scratch folder would break the prefix test.
  const QString root = QFileInfo(out).canonicalFilePath();
  QDirIterator it(out, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo fi(it.next());
    FUZZ_CHECK(!fi.isSymLink());
    // The added slash matters: without it a sibling such as "out2" would pass as being inside
    // "out".
    FUZZ_CHECK(fi.canonicalFilePath().startsWith(root + QLatin1Char('/')));
    // Set-id bits are never kept.
    struct stat st {};
    // lstat reads the mode of the entry itself and would not follow a link.
    FUZZ_CHECK(::lstat(QFile::encodeName(fi.filePath()).constData(), &st) == 0);
    FUZZ_CHECK((st.st_mode & (S_ISUID | S_ISGID)) == 0);
  }

  // Only the two error prefixes tested here promise an empty folder; after another failure, files
  // already written may remain.
  if (!ok) {
    FUZZ_CHECK(!error.isEmpty());
    // A refused or unreadable archive writes nothing.
    if (error.startsWith(QLatin1String("archive refused")) || error.startsWith(QLatin1String("cannot open archive")))
      FUZZ_CHECK(Entries(out).isEmpty());
    return 0;
  }
  // Passing the canonical root makes the map's keys full paths that can be opened directly.
  for (const auto& [path, content] : ExpectedFiles(archive, root)) {
    QFile f(path);
    FUZZ_CHECK(f.exists());
    if (f.open(QIODevice::ReadOnly)) FUZZ_CHECK(f.readAll() == content);
  }
  return 0;
}

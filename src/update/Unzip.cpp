#include "update/Unzip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <zip.h>

#include "support/FileCommit.h"
#include "support/PlainFile.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

namespace {

// The archive's name as libzip takes it: the system's file name bytes here; UTF-8 on
// Windows, where libzip turns it into the system's UTF-16 name itself.
QByteArray ZipFileName(const QString& path) {
#ifdef Q_OS_WIN
  return path.toUtf8();
#else
  return QFile::encodeName(path);
#endif
}

struct TZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct TZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

struct TEntry {
  zip_uint64_t index = 0;
  QString relative;  // "/"-separated, below the folder
  bool directory = false;
  std::uint32_t mode = 0;  // unix permission bits, 0 when the archive has none
  zip_uint64_t size = 0;   // the unpacked size the archive states
};

bool Fail(QString* error, const QString& why) {
  if (error) *error = why;
  return false;
}

// The nearest existing folder on the way to path (path itself when it is one).
QString ExistingAncestor(QString path) {
  while (!QFileInfo::exists(path)) {
    const QString up = QFileInfo(path).path();
    if (up == path) break;
    path = up;
  }
  return path;
}

// The file type in a zip entry's Unix attributes: Unix's numbers, whatever system reads them
// (MinGW's sys/stat.h has no link type).
constexpr std::uint32_t kUnixFileType = 0170000;
constexpr std::uint32_t kUnixLink = 0120000;

bool Inside(const QString& path, const QString& root) {
  return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

QFileDevice::Permissions PermissionsOf(std::uint32_t mode) {
  QFileDevice::Permissions p;
  if (mode & S_IRUSR) p |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
  if (mode & S_IWUSR) p |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
  if (mode & S_IXUSR) p |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
  if (mode & S_IRGRP) p |= QFileDevice::ReadGroup;
  if (mode & S_IWGRP) p |= QFileDevice::WriteGroup;
  if (mode & S_IXGRP) p |= QFileDevice::ExeGroup;
  if (mode & S_IROTH) p |= QFileDevice::ReadOther;
  if (mode & S_IWOTH) p |= QFileDevice::WriteOther;
  if (mode & S_IXOTH) p |= QFileDevice::ExeOther;
  return p;
}

}  // namespace

bool UnpackZip(const QString& archive, const QString& folder, QString* error, qint64 maxBytes,
               const std::function<void()>& beforeReplacing) {
  // Only a plain file is opened: a named pipe in the package's place would hold the
  // opening for ever.
  {
    QFile plain;
    QString reason;
    if (OpenPlainFile(archive, plain, std::numeric_limits<qint64>::max(), &reason) != TPlainFileFault::None)
      return Fail(error, QStringLiteral("cannot open archive %1: %2").arg(archive, reason));
  }
  int code = 0;
  std::unique_ptr<zip_t, TZipCloser> z(zip_open(ZipFileName(archive).constData(), ZIP_RDONLY, &code));
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    const QString why = QString::fromUtf8(zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return Fail(error, QStringLiteral("cannot open archive %1: %2").arg(archive, why));
  }
  const QString root = QFileInfo(folder).canonicalFilePath();
  if (root.isEmpty()) return Fail(error, QStringLiteral("no such folder: ") + folder);

  // Every entry is checked before the first is written.
  std::vector<TEntry> entries;
  zip_uint64_t total = 0;
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto idx = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(z.get(), idx, ZIP_FL_ENC_GUESS);
    if (!raw) return Fail(error, QStringLiteral("unreadable entry name"));
    TEntry e;
    e.index = idx;
    QString name = QString::fromUtf8(raw);
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));  // archives made on Windows
    e.directory = name.endsWith(QLatin1Char('/'));
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const bool absolute = name.startsWith(QLatin1Char('/')) || (name.size() > 1 && name[1] == QLatin1Char(':'));
    if (absolute || parts.isEmpty() || parts.contains(QLatin1String("..")))
      return Fail(error, QStringLiteral("archive refused: entry \"%1\" leaves the folder").arg(name));
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z.get(), idx, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
      const std::uint32_t mode = attributes >> 16;
      if ((mode & kUnixFileType) == kUnixLink)
        return Fail(error, QStringLiteral("archive refused: entry \"%1\" is a link").arg(name));
      e.mode = mode & 0777;  // never set-id bits
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z.get(), idx, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
      return Fail(error, QStringLiteral("archive refused: the size of entry \"%1\" is unknown").arg(name));
    e.size = e.directory ? 0 : st.size;
    if (e.size > static_cast<zip_uint64_t>(maxBytes) - std::min(total, static_cast<zip_uint64_t>(maxBytes)))
      return Fail(error, QStringLiteral("archive refused: it unpacks to more than %1 bytes").arg(maxBytes));
    total += e.size;
    e.relative = parts.join(QLatin1Char('/'));
    const QString target = QDir::cleanPath(root + QLatin1Char('/') + e.relative);
    // A link already in the folder could lead the entry elsewhere.
    const QString reached = QFileInfo(ExistingAncestor(target)).canonicalFilePath();
    if (!Inside(target, root) || reached.isEmpty() || !Inside(reached, root))
      return Fail(error, QStringLiteral("archive refused: entry \"%1\" leaves the folder").arg(name));
    // Found now rather than half-way through putting the files in place.
    const QFileInfo existing(target);
    if (existing.exists() && existing.isDir() != e.directory)
      return Fail(error, QStringLiteral("archive refused: entry \"%1\" would replace a %2")
                             .arg(name, existing.isDir() ? QStringLiteral("folder") : QStringLiteral("file")));
    entries.push_back(e);
  }

  const QStorageInfo disk(root);
  if (disk.isValid() && disk.bytesAvailable() >= 0 && total > static_cast<zip_uint64_t>(disk.bytesAvailable()))
    return Fail(error, QStringLiteral("archive refused: it unpacks to %1 bytes, more than the %2 bytes free in %3")
                           .arg(total)
                           .arg(disk.bytesAvailable())
                           .arg(root));

  // Everything is unpacked into a staging folder beside the files it replaces (on the same
  // file system, so that each file then moves into place in one step), and moved into
  // place only once every entry has been read whole: an archive refused on the way leaves
  // the folder as it was, and the staging folder goes with it.
  QTemporaryDir staging(root + QStringLiteral("/.unpack-XXXXXX"));
  if (!staging.isValid()) return Fail(error, QStringLiteral("cannot create a staging folder in ") + root);
  const QString stage = staging.path();
  for (const TEntry& e : entries) {
    const QString staged = stage + QLatin1Char('/') + e.relative;
    if (e.directory) {
      if (!QDir().mkpath(staged)) return Fail(error, QStringLiteral("cannot create folder ") + staged);
      continue;
    }
    if (!QDir().mkpath(QFileInfo(staged).path()))
      return Fail(error, QStringLiteral("cannot create folder ") + QFileInfo(staged).path());
    std::unique_ptr<zip_file_t, TZipFileCloser> in(zip_fopen_index(z.get(), e.index, 0));
    if (!in) return Fail(error, QStringLiteral("cannot read entry ") + e.relative);
    QSaveFile out(staged);
    if (!out.open(QIODevice::WriteOnly))
      return Fail(error, QStringLiteral("cannot write %1: %2").arg(staged, out.errorString()));
    std::vector<char> buf(65536);
    zip_uint64_t written = 0;
    for (;;) {
      const zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
      if (n < 0) return Fail(error, QStringLiteral("damaged entry ") + e.relative);
      if (n == 0) break;
      written += static_cast<zip_uint64_t>(n);
      if (written > e.size) return Fail(error, QStringLiteral("damaged entry %1: longer than stated").arg(e.relative));
      if (!WriteAll(out, buf.data(), n))
        return Fail(error, QStringLiteral("cannot write %1: %2").arg(staged, WriteFailureText(out)));
    }
    QString why;
    if (!CommitSaveFile(out, &why)) return Fail(error, QStringLiteral("cannot write %1: %2").arg(staged, why));
    if (e.mode) QFile::setPermissions(staged, PermissionsOf(e.mode));
  }

  if (beforeReplacing) beforeReplacing();
  // The whole archive checked out: into place. A file replaces the old one in one step, so
  // a running program's file can be replaced too.
  for (const TEntry& e : entries) {
    const QString target = root + QLatin1Char('/') + e.relative;
    if (e.directory) {
      if (!QDir().mkpath(target)) return Fail(error, QStringLiteral("cannot create folder ") + target);
      continue;
    }
    if (!QDir().mkpath(QFileInfo(target).path()))
      return Fail(error, QStringLiteral("cannot create folder ") + QFileInfo(target).path());
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path((stage + QLatin1Char('/') + e.relative).toStdU16String()),
                            std::filesystem::path(target.toStdU16String()), ec);
    if (ec)
      return Fail(error,
                  QStringLiteral("cannot put %1 in place: %2").arg(target, QString::fromStdString(ec.message())));
  }
  return true;
}

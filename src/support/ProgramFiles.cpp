#include "support/ProgramFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>

#include <filesystem>
#include <system_error>

#include "support/DllImport.h"
#include "support/Global.h"

namespace {

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseSensitive;
#endif

// The files SQLite keeps beside a database while it writes to it.
const char* const kDatabaseCompanions[] = {"-journal", "-wal", "-shm"};

// The program folder's own files, by their place in it. The update hand-over's names are
// those of update/ServiceConfig.h.
const char* const kProgramFolderFiles[] = {
    // the programs (on Windows with ".exe")
    "qorv",
    "qorv-cli",
    "update",
    "qorv.exe",
    "qorv-cli.exe",
    "update.exe",
    // the settings and the update hand-over
    "qorv.cfg",
    "uplog.txt",
    "update.zip",
    "up.zip",
    // the area files and the database
    "data/Provinces.xml",
    "data/Cities.xml",
    "data/vx.db",
};
// Folders of the program folder that hold nothing but the program's files.
const char* const kProgramFolderFolders[] = {"data/rules", "platforms", "styles", "translations"};

// A library of the program folder itself: the plug-in and the runtime beside the executables.
bool IsLibraryName(const QString& name) {
  return name.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive) || name.endsWith(QLatin1String(".so")) ||
         name.contains(QLatin1String(".so."));
}

// The file a write to path reaches: absolute, symbolic links followed as far as they
// lead, the folder in its canonical form (the file itself may not exist yet).
QString ReachedPath(const QString& path) {
  QString p = QFileInfo(path).absoluteFilePath();
  for (int hops = 0; hops < 40; ++hops) {  // a loop of links ends somewhere
    const QFileInfo link(p);
    if (!link.isSymLink()) break;
    p = link.symLinkTarget();
  }
  const QFileInfo info(p);
  if (info.exists())
    if (const QString canonical = info.canonicalFilePath(); !canonical.isEmpty()) return canonical;
  const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
  return (folder.isEmpty() ? QDir::cleanPath(info.absolutePath()) : folder) + QLatin1Char('/') + info.fileName();
}

bool SameFile(const QString& a, const QString& b) {
  std::error_code error;
  return std::filesystem::equivalent(QFileInfo(a).filesystemAbsoluteFilePath(),
                                     QFileInfo(b).filesystemAbsoluteFilePath(), error) &&
         !error;
}

}  // namespace

bool IsProgramOwnFile(const QString& path, const QString& database, const QString& programFolder) {
  if (path.isEmpty()) return false;
  const QString target = ReachedPath(path);

  QStringList files;
  const auto addDatabase = [&files](const QString& db) {
    if (db.isEmpty()) return;
    // SQLite names its files after the path the database was opened on, which may be a link.
    for (const QString& base : {QFileInfo(db).absoluteFilePath(), ReachedPath(db)}) {
      files << base;
      for (const char* companion : kDatabaseCompanions) files << base + QLatin1String(companion);
    }
  };
  addDatabase(database);
  files << AppDir() + ExeFileName();  // the running program, wherever it was started from
  if (!programFolder.isEmpty()) {
    const QDir folder(programFolder);
    for (const char* name : kProgramFolderFiles) files << folder.filePath(QLatin1String(name));
    addDatabase(folder.filePath(QStringLiteral("data/vx.db")));
    files << folder.filePath(TPlugin::LibraryFileName());
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
      if (IsLibraryName(name)) files << folder.filePath(name);
    // A new file in one of these folders is refused too: they hold nothing of the user's.
    const QString targetFolder = QFileInfo(target).absolutePath();
    for (const char* name : kProgramFolderFolders) {
      const QString sub = ReachedPath(folder.filePath(QLatin1String(name)));
      if (targetFolder.compare(sub, kPathCase) == 0 || targetFolder.startsWith(sub + QLatin1Char('/'), kPathCase))
        return true;
      for (QDirIterator it(sub, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();
    }
    if (IsLibraryName(QFileInfo(target).fileName()) &&
        targetFolder.compare(ReachedPath(folder.absolutePath()), kPathCase) == 0)
      return true;
  }

  const bool exists = QFileInfo::exists(target);
  for (const QString& file : files) {
    if (ReachedPath(file).compare(target, kPathCase) == 0) return true;
    if (exists && SameFile(file, target)) return true;
  }
  return false;
}

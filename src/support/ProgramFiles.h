#pragma once

#include <QString>

// Whether path names a file that the program works on or brings along, which a file the
// user asks for (an export) must never replace:
// - database, the database file the store has open (the path it was opened on), and
//   SQLite's files beside it ("-journal", "-wal", "-shm");
// - in programFolder (ending in a separator): the settings qorv.cfg, the executables
//   (qorv, qorv-cli, update), the plug-in and the runtime libraries,
//   the folders of Qt's plug-ins and texts, the area files, everything in data/rules/,
//   the update hand-over files, and the folder's own database data/vx.db with its files;
// - the running program.
// path is taken as the file a write would reach: relative to the working folder, through
// symbolic links (of the file and of its folders). An existing file is also compared by
// identity, so that a second name (a hard link) of one of these files is that file.
bool IsProgramOwnFile(const QString& path, const QString& database, const QString& programFolder);

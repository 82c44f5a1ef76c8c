#pragma once

#include <QStringList>

// qorv-cli export --area NAME [--kind car] --format xls|xlsx|txt --out FILE
// Writes the records of one stored search as the window's export does. args may start
// with the word "export". Exit codes: 0 written, 2 bad arguments or no such search,
// 4 the database cannot be opened or read, 5 the file cannot be written (a full disk, a
// target that is a link, no plain file, the database or another of the program's own
// files; an old file of that name keeps its content).
int CliExport(const QStringList& args);

#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "export/ExportFile.h"

// The export of a record list: the lines (header, then one line per row) and the two
// file kinds. No widgets here: the window and the command line share it.

// One table as shown: the column captions and the rows' texts, column 0 being the row's
// running number.
struct TExportTable {
  QStringList header;
  std::vector<QStringList> rows;
};

class QAbstractItemModel;

// The table a list model shows: the horizontal header and every cell's display text.
TExportTable ExportTableOf(const QAbstractItemModel& model);

// The export lines: the header joined by sep, then every row joined by sep with an empty
// value written as a single space.
QStringList BuildExportLines(const TExportTable& table, QChar sep);

// The text file: every line followed by CR LF, in GBK, without a byte-order mark. False
// with *error set when the file cannot be written.
bool WriteTextExport(const QString& file, const TExportTable& table, QString* error);

// Any kind of export file of table, saved under path as it is (see ExportFileName). False
// with *error set; nothing is then left under path but what was there before.
bool WriteExport(TExportFormat format, const QString& path, const TExportTable& table, QString* error);

// Why the rows shown by model cannot go into this kind of file (too many rows or
// columns, a value too long for a cell); empty when they can. Asked before anything
// else happens, so that a refusal costs the user nothing.
QString ModelExportError(TExportFormat format, const QAbstractItemModel& model);
// The export of everything model shows, read from it row by row as the file is written
// (no copy of the list is made). False with *error set, and nothing written.
bool WriteModelExport(TExportFormat format, const QString& path, const QAbstractItemModel& model, QString* error);

// The workbook (.xls, BIFF8): ".xls" is appended unless the name ends in exactly ".xls";
// the chosen name is returned through *written. False with *error set when it cannot be
// written (too many rows, no right to write...).
bool ExportExcel(const QString& filename, const TExportTable& table, QString* error, QString* written = nullptr);
// The name a workbook is saved under: filename, with ".xls" appended unless it ends in
// exactly (case and all) ".xls".
QString ExcelFileName(const QString& filename);
// One field of an export line: a single space for an empty value; a value holding the
// separator, a double quote or a line break is quoted, inner quotes doubled, so that it
// stays one field.
QString ExportField(const QString& value, QChar sep);

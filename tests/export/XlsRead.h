#pragma once

// Reads workbooks back with xlrd (python3-xlrd), an independent reader, through
// tests/fixtures/xls_dump.py. The Windows tests under Wine use the build machine's python
// (RunHostTool).

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "common/Platform.h"

struct TXlsRead {
  bool ok = false;
  QString error;     // why the read failed
  QString warnings;  // what xlrd printed on standard error
  QJsonArray books;  // one object per file, as xls_dump.py prints it
};

// The Debian interpreter carries python3-xlrd; a python3 earlier in PATH may not.
inline QString PythonWithXlrd() {
  for (const QString& py : {HostPython(), QStringLiteral("python3")})
    if (RunHostTool(py, {QStringLiteral("-c"), QStringLiteral("import xlrd")}, 30000).Ok()) return py;
  return QString();
}

inline TXlsRead ReadWorkbooks(const QStringList& files) {
  TXlsRead r;
  static const QString py = PythonWithXlrd();
  if (py.isEmpty()) {
    r.error = QStringLiteral("python3 with xlrd not found (install python3-xlrd)");
    return r;
  }
  const THostRun run = RunHostTool(py, QStringList{QStringLiteral(QORV_FIXTURES_DIR "/xls_dump.py")} + files, 180000);
  if (!run.finished) {
    r.error = QStringLiteral("xlrd did not finish");
    return r;
  }
  const QByteArray& out = run.out;
  r.warnings = QString::fromUtf8(run.err);
  if (run.exitCode != 0) {
    r.error = QStringLiteral("xlrd failed: ") + r.warnings;
    return r;
  }
  QJsonParseError pe;
  const QJsonDocument doc = QJsonDocument::fromJson(out, &pe);
  if (!doc.isArray()) {
    r.error = QStringLiteral("bad output: ") + pe.errorString();
    return r;
  }
  r.books = doc.array();
  r.ok = true;
  return r;
}

inline TXlsRead ReadWorkbook(const QString& file) { return ReadWorkbooks({file}); }

// Cell types as xlrd reports them.
constexpr int kXlEmpty = 0;
constexpr int kXlText = 1;
constexpr int kXlNumber = 2;

// Reads .xlsx workbooks back with openpyxl (python3-openpyxl) through
// tests/fixtures/xlsx_dump.py: per file the sheet names, "nrows" and "cells", each cell
// [type, value] with type "s" text, "n" number, "e" empty.
inline QString PythonWithOpenpyxl() {
  for (const QString& py : {HostPython(), QStringLiteral("python3")})
    if (RunHostTool(py, {QStringLiteral("-c"), QStringLiteral("import openpyxl")}, 30000).Ok()) return py;
  return QString();
}

inline TXlsRead ReadXlsxWorkbook(const QString& file) {
  TXlsRead r;
  static const QString py = PythonWithOpenpyxl();
  if (py.isEmpty()) {
    r.error = QStringLiteral("python3 with openpyxl not found (install python3-openpyxl)");
    return r;
  }
  const THostRun run = RunHostTool(py, {QStringLiteral(QORV_FIXTURES_DIR "/xlsx_dump.py"), file}, 300000);
  if (!run.finished) {
    r.error = QStringLiteral("openpyxl did not finish");
    return r;
  }
  const QByteArray& out = run.out;
  r.warnings = QString::fromUtf8(run.err);
  if (run.exitCode != 0) {
    r.error = QStringLiteral("openpyxl failed: ") + r.warnings;
    return r;
  }
  QJsonParseError pe;
  const QJsonDocument doc = QJsonDocument::fromJson(out, &pe);
  if (!doc.isArray()) {
    r.error = QStringLiteral("bad output: ") + pe.errorString();
    return r;
  }
  r.books = doc.array();
  r.ok = true;
  return r;
}

#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "collect/PageFetch.h"
#include "common/DemoSiteProcess.h"
#include "common/RawDb.h"
#include "common/Platform.h"

// A program folder of its own: qorv-cli and the area files, and the qorv.cfg each test
// writes for the sites it starts. Runs qorv-cli there and reads its two streams apart.
class CliProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QFile::exists(TDemoSiteProcess::Binary()))
        << "the demo site is not built: " << TDemoSiteProcess::Binary().toStdString();
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(dir.filePath("data")));
    ASSERT_TRUE(QFile::copy(BuiltProgram(QStringLiteral("qorv-cli")), Exe()));
    for (const char* f : {"Provinces.xml", "Cities.xml"})
      ASSERT_TRUE(QFile::copy(QStringLiteral(QORV_SOURCE_DIR "/data/") + f, dir.filePath(QStringLiteral("data/") + f)));
  }
  QString Exe() const { return dir.filePath(ProgramFileName(QStringLiteral("qorv-cli"))); }
  // qorv.cfg with the given settings lines.
  void WriteConfig(const QString& settings) {
    QFile f(dir.filePath("qorv.cfg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("[config]\n" + settings).toUtf8());
  }

  // out: stdout's lines (records as JSON lines, or a command's listing); err: stderr's
  // text; errLines: its lines (progress, status, the summary).
  struct Result {
    int code = -1;
    QStringList out;
    QString err;
    QStringList errLines;
  };
  // The program writes into files, read once it has ended: under Wine a pipe's reader
  // once missed the last lines written just before the program ended with 0.
  Result Run(const QStringList& args, int ms = 120000) {
    const QString outFile = dir.filePath(QStringLiteral("run-stdout.txt"));
    const QString errFile = dir.filePath(QStringLiteral("run-stderr.txt"));
    QProcess p;
    p.setStandardOutputFile(outFile);
    p.setStandardErrorFile(errFile);
    p.start(Exe(), args);
    Result r;
    if (!WaitForProcessEnd(p, ms)) {
      p.kill();
      WaitForProcessEnd(p);
      return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    const auto read = [](const QString& path) {
      QFile f(path);
      return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    r.out = read(outFile).split('\n', Qt::SkipEmptyParts);
    r.err = read(errFile);
    r.errLines = r.err.split('\n', Qt::SkipEmptyParts);
    return r;
  }
  // Runs "parse kind url FILE" on a page saved as html (UTF-8, said in a meta tag before
  // it) and returns the one record it prints; an empty object when it printed none.
  QJsonObject ParseSavedPage(const char* kind, const QString& url, const QByteArray& html) {
    QFile page(dir.filePath("page.html"));
    if (!page.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      ADD_FAILURE() << "cannot write " << page.fileName().toStdString();
      return {};
    }
    page.write("<meta charset=\"utf-8\">" + html);
    page.close();
    const Result r = Run({"parse", kind, url, page.fileName()});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.size(), 1);
    return r.out.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(r.out[0].toUtf8()).object();
  }
  // Every field named in expected has its value in the record.
  static void ExpectFields(const QJsonObject& record, const QMap<QString, QString>& expected) {
    for (auto it = expected.begin(); it != expected.end(); ++it)
      EXPECT_EQ(record.value(it.key()).toString(), it.value()) << it.key().toStdString();
  }
  // stdout holds records alone: every line is a JSON object.
  static QStringList JsonLines(const QStringList& out) {
    for (const QString& l : out) EXPECT_TRUE(l.startsWith('{') && l.endsWith('}')) << l.toStdString();
    return out;
  }
  // The summary: the last line on stderr that begins with the area name.
  static QString Summary(const Result& r, const QString& area) {
    for (qsizetype i = r.errLines.size() - 1; i >= 0; --i)
      if (r.errLines[i].startsWith(area + QStringLiteral("："))) return r.errLines[i].mid(area.size() + 1);
    return {};
  }
  static QString Counts(int stored, int duplicates, int skipped, int failed) {
    return QStringLiteral("入库 %1 条，重复 %2 条，已采集过 %3 条，失败 %4 条")
        .arg(stored)
        .arg(duplicates)
        .arg(skipped)
        .arg(failed);
  }
  // The demo site's count of detail pages served.
  static int DetailRequests(const TDemoSiteProcess& site) {
    THttpClient http;
    for (const QString& line : http.Get(site.Url() + "stats.txt").split('\n'))
      if (line.startsWith(QLatin1String("details="))) return line.mid(8).trimmed().toInt();
    return -1;
  }
  // The program's database through a connection of the test's own, bytes as stored.
  RawDb Db(int flags = SQLITE_OPEN_READONLY) const { return RawDb(dir.filePath("data/vx.db"), flags); }

  QTemporaryDir dir;
};

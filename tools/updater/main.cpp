// update [FOLDER]: finishes an update of the program folder FOLDER (default: this program's
// own folder). The window program left the package update.zip and the log uplog.txt there
// (the log names the program's file) and ended itself. The updater waits until no process
// runs that program, unpacks the package over the folder (refusing a package with an
// entry that would land outside it), deletes the package and the log, and starts the
// program again. Exit status: 0 updated, 1 nothing to do, 2 the package was refused or
// could not be unpacked (the program is started all the same, in its old version).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cstdio>

#include "support/Global.h"
#include "support/PlainFile.h"
#include "support/TextCodec.h"
#include "update/ServiceConfig.h"
#include "update/Unzip.h"

namespace {

constexpr int kWaitForProgramMs = 30000;
// The log names one program file.
constexpr qint64 kUpdateLogMaxBytes = 64 * 1024;

void Say(const QString& text) { std::fprintf(stderr, "update: %s\n", text.toLocal8Bit().constData()); }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  QString folder = args.size() > 1 ? args[1] : QCoreApplication::applicationDirPath();
  folder = QDir(folder).absolutePath() + QLatin1Char('/');

  const TPlainFileRead log = ReadPlainFile(folder + QLatin1String(kUpdateLogFile), kUpdateLogMaxBytes);
  if (log.fault == TPlainFileFault::Missing) {
    Say(QStringLiteral("no %1 in %2: nothing to do").arg(QLatin1String(kUpdateLogFile), folder));
    return 1;
  }
  if (!log.Ok()) {
    Say(log.Why());
    return 1;
  }
  TTextCodec gbk = TTextCodec::Gbk();
  const QString name = gbk.Decode(log.bytes).trimmed();
  // The log names a file of this folder, nothing else (Windows also takes a backslash
  // and a drive's colon as part of a path).
  if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..") || name == QLatin1String(".")
#ifdef Q_OS_WIN
      || name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':'))
#endif
  ) {
    Say(QStringLiteral("%1 names no program").arg(QLatin1String(kUpdateLogFile)));
    return 1;
  }
  const QString program = folder + name;

  QElapsedTimer waited;
  waited.start();
  while (ProcessRunsFile(program) && waited.elapsed() < kWaitForProgramMs) QThread::msleep(100);

  int status = 0;
  const QString package = folder + QLatin1String(kPackageFile);
  if (QFile::exists(package)) {
    QString why;
    if (!UnpackZip(package, folder, &why)) {
      Say(why);
      status = 2;
    }
    QFile::remove(package);
  } else {
    Say(QStringLiteral("no %1: the program is started as it is").arg(QLatin1String(kPackageFile)));
    status = 1;
  }
  QFile::remove(folder + QLatin1String(kUpdateLogFile));

  if (!QProcess::startDetached(program, {}, folder)) Say(QStringLiteral("could not start ") + program);
  return status;
}

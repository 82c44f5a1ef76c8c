#pragma once

// What the tests do differently on Windows, in one place: program file names, the small
// programs a test writes for the program to start, and the build machine's own tools
// (python3, minisign) that check the program's work, which a Windows test program under
// Wine reaches through Wine.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#endif

#include <string>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// The file name of a program: "qorv-cli" here, "qorv-cli.exe" on Windows.
inline QString ProgramFileName(const QString& name) {
#ifdef Q_OS_WIN
  return name + QStringLiteral(".exe");
#else
  return name;
#endif
}

// A program of the build, by its path below the program folder without an extension.
inline QString BuiltProgram(const QString& relative) {
  return QStringLiteral(QORV_BIN_DIR "/") + ProgramFileName(relative);
}

// A program that waits the seconds it is given and ends, for tests that need a program of
// some name running for a while: /bin/sleep here; on Windows the tests' own sleep.exe
// (tests/common/Sleep.cpp, linked statically, so a copy runs in any folder).
inline QString SleepProgram() {
#ifdef Q_OS_WIN
  return QCoreApplication::applicationDirPath() + QStringLiteral("/sleep.exe");
#else
  return QStringLiteral("/bin/sleep");
#endif
}

// A program of one line that writes text into the file mark in its own folder, for the
// program or the updater to start: a shell script here, a batch file on Windows, where a
// file is a program by its name's ending (ScriptSuffix()), not by a mode bit.
inline QByteArray MarkScript(const QByteArray& text, const QByteArray& mark) {
#ifdef Q_OS_WIN
  return "@echo " + text + "> \"%~dp0" + mark + "\"\r\n";
#else
  return "#!/bin/sh\necho " + text + " > \"$(dirname \"$0\")/" + mark + "\"\n";
#endif
}
// A program (its bytes) that writes "started" into the file mark in its own folder when it
// runs: a shell script here; on Windows the tests' mark.exe (tests/common/Mark.cpp) with the
// mark's name appended, for where Windows needs a real program (a file named .exe).
inline QByteArray MarkProgram(const QByteArray& mark) {
#ifdef Q_OS_WIN
  QFile f(QCoreApplication::applicationDirPath() + QStringLiteral("/mark.exe"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll() + "\nqorv-mark=" + mark + "\n";
#else
  return MarkScript("started", mark);
#endif
}

inline QString ScriptSuffix() {
#ifdef Q_OS_WIN
  return QStringLiteral(".bat");
#else
  return {};
#endif
}

// Under Wine: the Unix path of a Windows path (Wine's own kernel32 export), empty when
// this is no Wine or the path has none.
inline QString WineUnixPath(const QString& windowsPath) {
#ifdef Q_OS_WIN
  using TGetUnixName = char* (*)(const wchar_t*);
  static const auto get = reinterpret_cast<TGetUnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!get) return {};
  const std::wstring native = QDir::toNativeSeparators(QDir(windowsPath).absolutePath()).toStdWString();
  char* unix = get(native.c_str());
  if (!unix) return {};
  const QString path = QString::fromUtf8(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return path;
#else
  (void)windowsPath;
  return {};
#endif
}

inline bool UnderWine() {
#ifdef Q_OS_WIN
  return GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name") != nullptr;
#else
  return false;
#endif
}

// Waits until a started process has ended and its QProcess knows it (true), or until ms
// have passed (false); QProcess::waitForFinished here. On Windows the process's handle is
// waited for, and QProcess then hears of the end from its own notifier, as in an event
// loop. There waitForFinished, having seen the end itself, cancels the notifier's
// thread-pool wait and frees it; Wine 8.0's wait thread still runs the wait's callback when
// the handle was signalled meanwhile, on freed memory. A loop of short runs under Wine
// ended in a page fault in QCoreApplication::postEvent within a few hundred runs; waited
// for this way, 3,000 runs ended well.
inline bool WaitForProcessEnd(QProcess& p, int ms = 30000) {
#ifdef Q_OS_WIN
  if (p.state() == QProcess::NotRunning) return true;
  // waitForFinished as before where there is no such callback or no process to wait for:
  // a QProcess in a thread without an event dispatcher has no notifier, and a Unix program
  // that Wine started (RunHostTool) has no Windows process (its id is 0) and a notifier
  // that never fires (waitForFinished gives up at once there).
  QObject* const notifier = p.findChild<QWinEventNotifier*>();
  const HANDLE process = notifier ? OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(p.processId())) : nullptr;
  if (!process) return p.waitForFinished(ms);
  const QDeadlineTimer deadline(ms);
  const DWORD waited = WaitForSingleObject(process, static_cast<DWORD>(ms));
  CloseHandle(process);
  if (waited != WAIT_OBJECT_0) return false;
  // The notifier's callback posts its event soon after the end.
  while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
    QCoreApplication::sendPostedEvents(notifier, QEvent::WinEventAct);
    if (p.state() != QProcess::NotRunning) QThread::msleep(1);
  }
  return p.state() == QProcess::NotRunning;
#else
  return p.waitForFinished(ms);
#endif
}

// A path of this program as the build machine's tools see it (under Wine: its Unix path).
inline QString HostPath(const QString& path) { return UnderWine() ? WineUnixPath(path) : path; }

// The result of a tool of the build machine.
struct THostRun {
  bool finished = false;
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
  bool Ok() const { return finished && exitCode == 0; }
};

// Runs a tool of the build machine (python3, minisign) with args. Here and on Windows
// proper it is started as it is. A Windows program under Wine may start a Unix program, but
// Wine runs it apart: it gets none of the Windows side's pipes (its output goes to Wine's
// own), Wine hands back no exit status (the Windows side reads 1 at once, while the tool
// still runs), and the tool sees Unix paths. So under Wine the tool runs through /bin/sh
// (Z: is the Unix root in every Wine prefix), which writes its output and then its status
// into files of a temporary folder that this side waits for; every argument that is a
// Windows path ("C:/..." or "C:\...") is translated.
inline THostRun RunHostTool(const QString& tool, QStringList args, int ms = 60000) {
  THostRun r;
  if (!UnderWine()) {
    QProcess p;
    p.start(tool, args);
    p.closeWriteChannel();
    if (!WaitForProcessEnd(p, ms)) {
      p.kill();
      WaitForProcessEnd(p);
      return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.finished = p.exitStatus() == QProcess::NormalExit;
    r.exitCode = p.exitCode();
    return r;
  }
  for (QString& a : args)
    if (a.size() > 2 && a[0].isLetter() && a[1] == QLatin1Char(':') &&
        (a[2] == QLatin1Char('/') || a[2] == QLatin1Char('\\')))
      a = WineUnixPath(a);
  QTemporaryDir box;
  const QString unixBox = WineUnixPath(box.path());
  if (!box.isValid() || unixBox.isEmpty()) return r;
  const auto quoted = [&unixBox](const char* name) {
    return QStringLiteral("'%1/%2'").arg(unixBox, QLatin1String(name));
  };
  // The Unix PATH is not the one Wine hands on.
  const QString script = QStringLiteral(
                             "PATH=/usr/local/bin:/usr/bin:/bin; \"$0\" \"$@\" >%1 2>%2 </dev/null; "
                             "echo $? >%3; mv %3 %4")
                             .arg(quoted("out"), quoted("err"), quoted("status.part"), quoted("status"));
  QProcess p;
  p.start(QStringLiteral("Z:\\bin\\sh"), QStringList{QStringLiteral("-c"), script, tool} + args);
  if (!p.waitForStarted(ms)) return r;
  WaitForProcessEnd(p, ms);
  const QString status = box.filePath(QStringLiteral("status"));
  QDeadlineTimer deadline(ms);
  while (!QFile::exists(status) && !deadline.hasExpired()) QThread::msleep(50);
  QFile statusFile(status);
  if (!statusFile.open(QIODevice::ReadOnly)) return r;
  bool number = false;
  r.exitCode = statusFile.readAll().trimmed().toInt(&number);
  if (!number) r.exitCode = -1;
  r.finished = number;
  for (const auto& [name, bytes] : {std::pair{"out", &r.out}, std::pair{"err", &r.err}}) {
    QFile f(box.filePath(QLatin1String(name)));
    if (f.open(QIODevice::ReadOnly)) *bytes = f.readAll();
  }
  return r;
}

// The build machine's python3 (Debian's, which carries the modules the tests read with).
inline QString HostPython() {
#ifdef Q_OS_WIN
  if (UnderWine()) return QStringLiteral("/usr/bin/python3");
  return QStringLiteral("python3");
#else
  return QStringLiteral("/usr/bin/python3");
#endif
}

// The user's settings of the program start empty. Here QSettings keeps them in files below
// folder. On Windows they live in the registry, which no path redirects: there the
// program's key (HKEY_CURRENT_USER\Software\morvanta) is emptied instead; the Windows
// tests run in a Wine prefix of their own.
inline void FreshUserSettings(const QString& folder) {
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
#ifdef Q_OS_WIN
  QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\morvanta"), QSettings::NativeFormat).clear();
#endif
}

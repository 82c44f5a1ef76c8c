#pragma once

// What the tests do differently on Windows, in one place: program file names, the small
// programs a test writes for the program to start, and the build machine's own tools
// (python3, minisign) that check the program's work, which a Windows test program under
// Wine reaches through Wine.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <string>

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

// The result of a tool of the build machine.
struct THostRun {
  bool finished = false;
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
  bool Ok() const { return finished && exitCode == 0; }
};

// Runs a tool of the build machine (python3, minisign) with args. Here and on Windows
// proper it is started as it is. A Windows program under Wine starts a Unix program as it
// would a Windows one, with two differences that are bridged here: the tool sees Unix
// paths (every argument that is a Windows path, "C:/..." or "C:\\...", is translated),
// and Wine hands the Windows program no exit status of a Unix program (it always reads 1),
// so the tool runs through /bin/sh, which writes its status last on standard error.
inline THostRun RunHostTool(const QString& tool, QStringList args, int ms = 60000) {
  THostRun r;
  QProcess p;
  const bool wine = UnderWine();
  static const QByteArray kStatus = "qorv-host-status=";
  if (wine) {
    for (QString& a : args)
      if (a.size() > 2 && a[0].isLetter() && a[1] == QLatin1Char(':') &&
          (a[2] == QLatin1Char('/') || a[2] == QLatin1Char('\\')))
        a = WineUnixPath(a);
    // Z: is the Unix root in every Wine prefix; the Unix PATH is not the one Wine hands on.
    p.start(QStringLiteral("Z:\\bin\\sh"),
            QStringList{QStringLiteral("-c"),
                        QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin; \"$0\" \"$@\"; printf '\\n%s%d\\n' ") +
                            QString::fromLatin1(kStatus) + QStringLiteral(" $? >&2"),
                        tool} +
                args);
  } else {
    p.start(tool, args);
  }
  p.closeWriteChannel();
  if (!p.waitForFinished(ms)) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  if (p.exitStatus() != QProcess::NormalExit) return r;
  if (!wine) {
    r.finished = true;
    r.exitCode = p.exitCode();
    return r;
  }
  const qsizetype at = r.err.lastIndexOf(kStatus);
  if (at < 0) return r;  // the shell did not get as far as the tool's end
  r.finished = true;
  r.exitCode = r.err.mid(at + kStatus.size()).trimmed().toInt();
  r.err.truncate(at > 0 && r.err[at - 1] == '\n' ? at - 1 : at);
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

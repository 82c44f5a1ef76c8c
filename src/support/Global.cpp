/*
 * Collects small platform services for the rest of the program: locating the executable, showing
 * message boxes through replaceable handlers, joining and cutting text, finding or ending
 * processes of the current user, and reading a version stamp out of a file. The two box handlers
 * are the shared mutable state; one mutex guards both, and each is copied out before it is called.
 * The process functions are written twice, over a Windows process snapshot and over /proc, and
 * both versions walk the process list, filter by user and then match a name or path. The version
 * reader streams a file in chunks, searching for a fixed prefix and parsing the four numbers after
 * it.
 */
#include "support/Global.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>
#include <mutex>
#include <optional>

#include <cstdio>
#include <vector>

#include "support/PlainFile.h"

#ifdef Q_OS_WIN
#include <windows.h>
// after windows.h
#include <tlhelp32.h>
#else
#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
constexpr QChar kSep = u'\\';
#else
constexpr QChar kSep = u'/';
#endif

// The executable's full path, without asking Qt when there is no application object yet.
QString ExePath() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
#ifdef Q_OS_WIN
  // 32768 characters is the longest path Windows handles, so the result is not cut. A failed call
  // gives n = 0 and so an empty path.
  std::vector<wchar_t> buf(32768);
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
  return QDir::fromNativeSeparators(QString::fromWCharArray(buf.data(), int(n)));
#else
  return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
#endif
}

// Blank means character codes up to 32, so control characters count as blank and a full-width
// space does not. Empty text is blank too.
bool IsBlankOnly(const QString& s) {
  for (const QChar c : s)
    if (c.unicode() > 32) return false;
  return true;
}

// Guards both handlers below.
std::mutex g_boxMutex;
TMessageBoxHandler g_boxHandler;
TNonBlockingBoxHandler g_nonBlockingHandler;

// Without a window nothing can be asked: report on stderr and refuse the question, so
// nothing destructive happens unasked.
int DefaultMessageBox(const QString& text, const QString& caption, std::uint8_t kind) {
  std::fprintf(stderr, "[%s] %s\n", caption.toLocal8Bit().constData(), text.toLocal8Bit().constData());
  // IDCANCEL answers the question kind 4. The other kinds return 0, which is also what
  // ShowMessageBox returns for a kind outside 1 to 4.
  return kind == 4 ? IDCANCEL : 0;
}

}  // namespace

// The result ends with a separator, so a file name can be appended directly. Without an
// application object the folder is taken from ExePath.
QString AppDir() {
  const QString dir =
      QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QFileInfo(ExePath()).absolutePath();
  return QDir::toNativeSeparators(dir) + kSep;
}

QString WithTrailingBackslash(const QString& path) {
  // Blank text stays as it is: a separator added to an empty path would turn it into the root
  // folder.
  if (IsBlankOnly(path) || path.endsWith(kSep)) return path;
#ifdef Q_OS_WIN
  if (path.endsWith(u'/')) return path;  // Windows takes either separator
#endif
  return path + kSep;
}

QString ExeFileName() { return QFileInfo(ExePath()).fileName(); }

int ShowMessageBox(const QString& text, const QString& caption, TBoxKind kind) {
  if (kind < 1 || kind > 4) return 0;
  TMessageBoxHandler handler;
  {
    // Copy under the lock and call outside it: a box may run for minutes.
    const std::lock_guard<std::mutex> lock(g_boxMutex);
    handler = g_boxHandler;
  }
  return handler ? handler(text, caption, kind) : DefaultMessageBox(text, caption, kind);
}

// Returns the handler that was installed before, so a caller can put it back later. An empty
// handler brings back the stderr fallback.
TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler) {
  const std::lock_guard<std::mutex> lock(g_boxMutex);
  std::swap(g_boxHandler, handler);
  return handler;
}

// With a handler installed, onClosed and action are handed over to it. Without one this falls back
// to ShowMessageBox, which may block, and onClosed runs once that returns, on the calling thread.
void ShowMessageBoxNonBlocking(const QString& text, const QString& caption, TBoxKind kind, TOnBoxClosed onClosed,
                               TBoxAction action) {
  TNonBlockingBoxHandler handler;
  {
    const std::lock_guard<std::mutex> lock(g_boxMutex);
    handler = g_nonBlockingHandler;
  }
  if (handler) {
    handler(text, caption, kind, std::move(onClosed), std::move(action));
    return;
  }
  ShowMessageBox(text, caption, kind);
  if (onClosed) onClosed();
}

TNonBlockingBoxHandler SetNonBlockingBoxHandler(TNonBlockingBoxHandler handler) {
  const std::lock_guard<std::mutex> lock(g_boxMutex);
  std::swap(g_nonBlockingHandler, handler);
  return handler;
}

// Changes list in place and returns it. With "," as sep, adding "a" and then "b" to an empty list
// gives "a" and then "a,b". An empty item added to an empty list leaves it empty, so the next item
// gets no leading separator.
QString& JoinWithSep(QString& list, const QString& item, const QString& sep) {
  if (list.isEmpty())
    list = item;
  else
    list += sep + item;
  return list;
}

// def is returned only when ch does not occur. Text that ends with ch gives an empty result:
// "a/b/" cut at '/' yields "", not def.
QString TextAfterLast(const QString& text, QChar ch, const QString& def) {
  const qsizetype at = text.lastIndexOf(ch);
  return at < 0 ? def : text.mid(at + 1);
}

// Without ch the whole text comes back; "a.b.c" cut at '.' gives "a.b".
QString TextBeforeLast(const QString& text, QChar ch) {
  const qsizetype at = text.lastIndexOf(ch);
  return at < 0 ? text : text.left(at);
}

#ifdef Q_OS_WIN

namespace {

// An open process handle, closed with its owner.
struct THandleCloser {
  void operator()(HANDLE h) const {
    if (h) CloseHandle(h);
  }
};
using TProcessHandle = std::unique_ptr<void, THandleCloser>;

// The user a process runs as, as the bytes of its security identifier; empty when it
// cannot be read.
QByteArray ProcessUser(HANDLE process) {
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &rawToken)) return {};
  const TProcessHandle token(rawToken);
  DWORD size = 0;
  // This first call has no buffer and serves only to learn the size needed; its failure is
  // expected, so size is tested instead of the return value.
  GetTokenInformation(rawToken, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  QByteArray info(int(size), Qt::Uninitialized);
  if (!GetTokenInformation(rawToken, TokenUser, info.data(), size, &size)) return {};
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(info.constData())->User.Sid;
  if (!IsValidSid(sid)) return {};
  // The identifier lies inside info, so its bytes are copied out before info is released.
  return QByteArray(static_cast<const char*>(sid), int(GetLengthSid(sid)));
}

const QByteArray& ThisUser() {
  // Read once on first use and kept, since it is compared with each process visited.
  static const QByteArray user = ProcessUser(GetCurrentProcess());
  return user;
}

// The full path of a process's executable, with forward slashes; empty when unknown.
QString ProcessImagePath(HANDLE process) {
  std::vector<wchar_t> buf(32768);
  // On input n is the buffer's capacity, on output the length of the path without its NUL.
  DWORD n = DWORD(buf.size());
  if (!QueryFullProcessImageNameW(process, 0, buf.data(), &n)) return {};
  return QDir::fromNativeSeparators(QString::fromWCharArray(buf.data(), int(n)));
}

// Calls visit(id, handle) for every other process of this user that this process may
// end; visit returns false to stop.
template <typename Visit>
void ForEachProcessOfThisUser(bool includeSelf, Visit visit) {
  const TProcessHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return;
  const DWORD self = GetCurrentProcessId();
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is filled in first.
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot.get(), &entry); ok; ok = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == 0 || (entry.th32ProcessID == self && !includeSelf)) continue;
    // The query right serves ProcessUser and ProcessImagePath, the terminate right serves
    // EndProcess. A process that refuses either is skipped, even when the caller only wants to
    // look.
    const TProcessHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
    if (!process) continue;  // another user's, or a system process
    if (ProcessUser(process.get()) != ThisUser()) continue;
    if (!visit(entry, process.get())) return;
  }
}

// Windows file names compare without regard to case.
bool SamePath(const QString& a, const QString& b) { return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0; }

// Brings the path into the form ProcessImagePath returns; a relative path is resolved against the
// current folder.
QString ComparablePath(const QString& program) {
  return QDir::fromNativeSeparators(QFileInfo(program).absoluteFilePath());
}

// The process gets exit code 1 and no chance to clean up. True means that termination was started;
// the process may still exist for a moment afterwards.
bool EndProcess(HANDLE process) { return TerminateProcess(process, 1) != 0; }

}  // namespace

// The name may be given with or without its extension: "tool" and "tool.exe" both match tool.exe.
// The calling process is left out. The walk goes on after a match so that further instances are
// ended as well, and the result is that of the last match, false when there was none.
bool KillProcessByName(const QString& name) {
  if (name.isEmpty()) return false;
  bool result = false;
  ForEachProcessOfThisUser(false, [&](const PROCESSENTRY32W& entry, HANDLE process) {
    const QString exe = QString::fromWCharArray(entry.szExeFile);
    const QString base = exe.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive) ? exe.chopped(4) : exe;
    if (SamePath(exe, name) || SamePath(base, name)) result = EndProcess(process);
    return true;
  });
  return result;
}

// Matches the full path, so a program of the same name in another folder is left alone.
bool KillProcessByFile(const QString& program, bool includeSelf) {
  const QString wanted = ComparablePath(program);
  if (program.isEmpty() || wanted.isEmpty()) return false;
  bool result = false;
  bool self = false;
  ForEachProcessOfThisUser(includeSelf, [&](const PROCESSENTRY32W& entry, HANDLE process) {
    if (!SamePath(ProcessImagePath(process), wanted)) return true;
    if (entry.th32ProcessID == GetCurrentProcessId())
      self = true;  // last: ending it ends the loop
    else
      result = EndProcess(process);
    return true;
  });
  // The calling process goes after the walk, when the other instances have been dealt with.
  if (self) result = EndProcess(GetCurrentProcess());
  return result;
}

bool ProcessRunsFile(const QString& program) {
  const QString wanted = ComparablePath(program);
  if (program.isEmpty() || wanted.isEmpty()) return false;
  bool found = false;
  ForEachProcessOfThisUser(false, [&](const PROCESSENTRY32W&, HANDLE process) {
    found = SamePath(ProcessImagePath(process), wanted);
    // Stops at the first match. The walk leaves out the caller, so true means that another process
    // runs the file.
    return !found;
  });
  return found;
}

#else

namespace {

QString ReadProcText(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromLocal8Bit(f.readAll());
}

// Folds only the ASCII letters A to Z. Empty text equals nothing, which matters because a process
// can have an empty command line and because an empty name must not match.
bool SameName(const QString& a, const QString& b) {
  if (a.size() != b.size() || a.isEmpty()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    char16_t x = a[i].unicode(), y = b[i].unicode();
    if (x >= u'A' && x <= u'Z') x = char16_t(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = char16_t(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

// Whether the process is ours and carries the name as its executable or command name.
bool ProcessMatches(const QString& pidDir, const QString& name) {
  struct stat st {};
  // The owner of the /proc folder is the user the process runs as. A failing stat usually means
  // that the process has ended since the folder was listed.
  if (::stat(QFile::encodeName(pidDir).constData(), &st) != 0 || st.st_uid != ::getuid()) return false;

  const QString exe = QFile::symLinkTarget(pidDir + QStringLiteral("/exe"));
  if (!exe.isEmpty() && SameName(QFileInfo(exe).fileName(), name)) return true;

  // The kernel cuts this name to 15 characters, so a longer name can match only through the
  // executable above or the command line below.
  QString comm = ReadProcText(pidDir + QStringLiteral("/comm"));
  if (comm.endsWith(u'\n')) comm.chop(1);
  if (SameName(comm, name)) return true;

  const QString cmdline = ReadProcText(pidDir + QStringLiteral("/cmdline"));
  const QString argv0 = cmdline.left(cmdline.indexOf(QChar(0)));  // whole text when no NUL
  // The path is removed from argv0: "/usr/bin/tool" is compared as "tool". An argv0 without a
  // separator is compared whole, through the default argument.
  return SameName(TextAfterLast(argv0, kSep, argv0), name);
}

}  // namespace

bool KillProcessByName(const QString& name) {
  bool result = false;
  const QDir proc(QStringLiteral("/proc"));
  const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool numeric = false;
    const pid_t pid = entry.toInt(&numeric);
    // Besides the process folders, /proc holds entries such as "self" and "sys", which are not
    // numbers.
    if (!numeric || pid <= 0) continue;
    if (!ProcessMatches(proc.filePath(entry), name)) continue;
    // SIGKILL cannot be caught, so the process ends without cleaning up. The result tells whether
    // the last match took the signal, not that it has already gone.
    result = ::kill(pid, SIGKILL) == 0;
  }
  return result;
}

namespace {

// Calls visit(pid) for every process of this user (the caller excepted unless includeSelf)
// that runs the file program.
template <typename Visit>
void ForEachProcessRunning(const QString& program, bool includeSelf, Visit visit) {
  // The link reads "path (deleted)" once the file was replaced, as an update does.
  const QString wanted = QFileInfo(program).absoluteFilePath();
  // The exe link names the file with symbolic links resolved. If /opt/cur points to /opt/v2, a
  // process started as /opt/cur/app reads /opt/v2/app and matches only this form. It is empty when
  // the file no longer exists; then wanted alone is compared.
  const QString canonical = QFileInfo(program).canonicalFilePath();
  if (wanted.isEmpty()) return;
  const auto same = [&](const QString& exe) {
    for (const QString& w : {wanted, canonical})
      if (!w.isEmpty() && (exe == w || exe == w + QStringLiteral(" (deleted)"))) return true;
    return false;
  };
  const pid_t self = ::getpid();
  const QDir proc(QStringLiteral("/proc"));
  const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool numeric = false;
    const pid_t pid = entry.toInt(&numeric);
    if (!numeric || pid <= 0 || (pid == self && !includeSelf)) continue;
    const QString dir = proc.filePath(entry);
    struct stat st {};
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || st.st_uid != ::getuid()) continue;
    if (!same(QFile::symLinkTarget(dir + QStringLiteral("/exe")))) continue;
    if (!visit(pid)) return;
  }
}

}  // namespace

bool ProcessRunsFile(const QString& program) {
  bool found = false;
  ForEachProcessRunning(program, false, [&](pid_t) {
    found = true;
    // One match settles it, so the walk stops here.
    return false;
  });
  return found;
}

bool KillProcessByFile(const QString& program, bool includeSelf) {
  bool result = false;
  ForEachProcessRunning(program, includeSelf, [&](pid_t pid) {
    result = ::kill(pid, SIGKILL) == 0;
    return true;
  });
  return result;
}

#endif

namespace {

constexpr QByteArrayView kStampPrefix = "QORV-FILE-VERSION:";
// Ten digits keep a number below 10^10, far inside quint64. The limit also bounds an unfinished
// stamp, and with it the bytes FileVersionText has to carry over.
constexpr int kMaxDigits = 10;
constexpr qint64 kChunk = 64 * 1024;

// NeedMore means that the bytes ran out while everything so far still fitted the pattern.
enum class StampParse { Valid, Invalid, NeedMore };

// Parses "a.b.c.d" followed by NUL from the bytes after a stamp prefix.
StampParse ParseStamp(QByteArrayView s, quint64 (&parts)[4]) {
  qsizetype i = 0;
  for (int p = 0; p < 4; ++p) {
    quint64 v = 0;
    int digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (++digits > kMaxDigits) return StampParse::Invalid;
      v = v * 10 + quint64(s[i] - '0');
      ++i;
    }
    if (i == s.size()) return StampParse::NeedMore;
    if (digits == 0) return StampParse::Invalid;
    if (s[i] != (p < 3 ? '.' : '\0')) return StampParse::Invalid;
    ++i;
    parts[p] = v;
  }
  return StampParse::Valid;
}

}  // namespace

QString FileVersionText(const QString& path) {
  const QString fallback = QStringLiteral("1.0.0.0");
  QFile f;
  if (OpenPlainFile(path, f, std::numeric_limits<qint64>::max()) != TPlainFileFault::None) return fallback;

  // Streams the file; `carry` keeps the bytes that may begin a stamp cut by a chunk end.
  QByteArray buf;
  for (;;) {
    const QByteArray chunk = f.read(kChunk);
    // An empty read is either the end of the file or an error, and the error state tells them
    // apart.
    const bool atEnd = chunk.isEmpty();
    if (atEnd && f.error() != QFileDevice::NoError) return fallback;
    buf += chunk;

    qsizetype from = 0;
    qsizetype keepFrom = -1;
    for (;;) {
      const qsizetype at = QByteArrayView(buf).indexOf(kStampPrefix, from);
      if (at < 0) break;
      quint64 parts[4] = {};
      const StampParse r = ParseStamp(QByteArrayView(buf).sliced(at + kStampPrefix.size()), parts);
      // Each number is reduced to its low 16 bits, so 65537 comes out as 1.
      if (r == StampParse::Valid)
        return QString::asprintf("%d.%d.%d.%d", int(parts[0] & 0xFFFF), int(parts[1] & 0xFFFF), int(parts[2] & 0xFFFF),
                                 int(parts[3] & 0xFFFF));
      if (r == StampParse::NeedMore) {
        keepFrom = at;  // complete it with the next chunk
        break;
      }
      // This prefix had no valid version after it, so the search goes on one byte further.
      from = at + 1;
    }
    // A stamp still incomplete at the end of the file counts as none.
    if (atEnd) return fallback;
    // The prefix has 18 bytes, so the last 17 are enough to hold one cut by the chunk's end, and
    // too few to hold a whole one that was already refused.
    if (keepFrom < 0) keepFrom = qMax<qsizetype>(0, buf.size() - (kStampPrefix.size() - 1));
    // Dropping the searched bytes keeps the buffer at about one chunk, however large the file is.
    buf.remove(0, keepFrom);
  }
}

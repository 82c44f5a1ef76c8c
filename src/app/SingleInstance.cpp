#include "app/SingleInstance.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#ifdef Q_OS_WIN
#include <windows.h>
// after windows.h
#include <sddl.h>
#else
#include <cerrno>
#include <csignal>

#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The first number of a show request on the socket (the second: 1 to show the window).
constexpr qint32 kShowMeRequest = 1;

}  // namespace

TSingleInstance::TSingleInstance(const QString& name, QObject* parent) : QObject(parent), m_name(name) {}

TSingleInstance::~TSingleInstance() = default;

namespace {

// Who runs this process: the user id, on Windows the user's security identifier
// ("S-1-5-21-..."), which stays the same however the user's name is spelt.
QString ThisUserId() {
#ifdef Q_OS_WIN
  static const QString id = [] {
    QString text = QStringLiteral("user");
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return text;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray info(int(size), Qt::Uninitialized);
    if (size > 0 && GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
      wchar_t* sid = nullptr;
      if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid, &sid)) {
        text = QString::fromWCharArray(sid);
        LocalFree(sid);
      }
    }
    CloseHandle(token);
    return text;
  }();
  return id;
#else
  return QString::number(::getuid());
#endif
}

}  // namespace

QString TSingleInstance::BaseName() const {
  // Per user, as a session-local named mutex would be.
  return m_name + QLatin1Char('-') + ThisUserId();
}

QString TSingleInstance::RuntimeFolder() {
#ifdef Q_OS_WIN
  return {};  // the temporary folder is the user's own on Windows
#else
  const QByteArray dir = qgetenv("XDG_RUNTIME_DIR");
  if (dir.isEmpty() || !dir.startsWith('/')) return {};
  // Only a private folder: ours, a directory, no access for others.
  struct stat st {};
  if (::stat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 0777) != 0700)
    return {};
  return QString::fromLocal8Bit(dir);
#endif
}

QString TSingleInstance::ServerName() const {
  const QString runtime = RuntimeFolder();
  return runtime.isEmpty() ? BaseName() : QDir(runtime).filePath(BaseName());
}

QString TSingleInstance::LockPath() const {
  const QString runtime = RuntimeFolder();
  return QDir(runtime.isEmpty() ? QDir::tempPath() : runtime).filePath(BaseName() + QStringLiteral(".lock"));
}

bool TSingleInstance::HeldByLiveProcess() const {
  if (m_lock->error() != QLockFile::LockFailedError) return false;
  qint64 pid = 0;
  QString host, app;
  // Qt has already taken over a lock whose process is gone; one it finds held names a
  // process that runs. A lock file that names none is not an instance.
  if (!m_lock->getLockInfo(&pid, &host, &app) || pid <= 0) return false;
#ifdef Q_OS_WIN
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;  // runs, as another user
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
#else
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

bool TSingleInstance::TakeOverBrokenLock() {
  // A lock file that names no process (cut short by a crash while it was written) is taken
  // over once it is a few seconds old; a fresh one may still be being written.
  if (m_lock->error() != QLockFile::LockFailedError) return false;
  qint64 pid = 0;
  QString host, app;
  if (m_lock->getLockInfo(&pid, &host, &app)) return false;
  const QFileInfo file(LockPath());
  if (!file.isFile() || file.lastModified().msecsTo(QDateTime::currentDateTime()) < 5000) return false;
  return m_lock->removeStaleLockFile() && m_lock->tryLock(0);
}

bool TSingleInstance::TryBecomeFirst() {
  m_lock = std::make_unique<QLockFile>(LockPath());
  // A lock left by a crashed instance is taken over: Qt finds its process gone. A lock file
  // is never thought stale by its age alone.
  m_lock->setStaleLockTime(0);
  if (!m_lock->tryLock(0) && !TakeOverBrokenLock()) {
    const bool heldByLiveInstance = HeldByLiveProcess();
    m_lock.reset();
    // Only an instance that holds the lock means "already running"; a lock that cannot be
    // taken for another reason must not keep every start from opening the window.
    if (heldByLiveInstance) return false;
  }
  m_server = std::make_unique<QLocalServer>();
  m_server->setSocketOptions(QLocalServer::UserAccessOption);  // only this user may ask
  if (m_lock) QLocalServer::removeServer(ServerName());        // a socket file left by a crashed instance
  m_server->listen(ServerName());
  connect(m_server.get(), &QLocalServer::newConnection, this, &TSingleInstance::OnConnection);
  return true;
}

void TSingleInstance::OnConnection() {
  while (QLocalSocket* s = m_server->nextPendingConnection()) {
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    connect(s, &QLocalSocket::readyRead, this, [this, s] {
      if (s->bytesAvailable() < 8) return;
      QDataStream in(s);
      qint32 request = 0, show = 0;
      in >> request >> show;
      // The request as every version of the program sends it: 1, then 1 to show the window.
      const bool asked = request == kShowMeRequest && OnShowMe;
      const qint32 reply = asked && OnShowMe(show == 1 ? TShowMeRequest::ShowWindow : TShowMeRequest::Answer) ? 1 : 0;
      QDataStream out(s);
      out << reply;
      s->flush();
    });
  }
}

int TSingleInstance::SendShowMe(TShowMeRequest request, int timeoutMs) const {
#ifdef Q_OS_WIN
  // Windows lets only the process in front hand the foreground on: this one, just started
  // by the user, lets the first instance bring its window forward.
  AllowSetForegroundWindow(ASFW_ANY);
#endif
  QLocalSocket s;
  s.connectToServer(ServerName());
  if (!s.waitForConnected(timeoutMs)) return -1;
  {
    QDataStream out(&s);
    out << kShowMeRequest << qint32(request == TShowMeRequest::ShowWindow ? 1 : 0);
  }
  s.flush();
  while (s.bytesAvailable() < 4)
    if (!s.waitForReadyRead(timeoutMs)) return -1;
  QDataStream in(&s);
  qint32 reply = 0;
  in >> reply;
  return reply;
}

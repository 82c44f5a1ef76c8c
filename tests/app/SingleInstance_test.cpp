#include "app/SingleInstance.h"
#include "common/Platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <functional>
#include <thread>
#include <optional>

namespace {

// Sets an environment variable for the life of the object and puts the old value back.
class TEnvOverride {
 public:
  TEnvOverride(const char* name, const std::optional<QByteArray>& value) : m_name(name) {
    if (qEnvironmentVariableIsSet(name)) m_old = qgetenv(name);
    if (value)
      qputenv(name, *value);
    else
      qunsetenv(name);
  }
  ~TEnvOverride() {
    if (m_old)
      qputenv(m_name, *m_old);
    else
      qunsetenv(m_name);
  }

 private:
  const char* m_name;
  std::optional<QByteArray> m_old;
};

// The temporary folder for the life of the object: TMPDIR here, TMP and TEMP on Windows
// (where the system reads them in that order).
class TTempOverride {
 public:
  explicit TTempOverride(const QString& folder)
#ifdef Q_OS_WIN
      : m_tmp("TMP", QFile::encodeName(QDir::toNativeSeparators(folder))),
        m_temp("TEMP", QFile::encodeName(QDir::toNativeSeparators(folder)))
#else
      : m_tmp("TMPDIR", QFile::encodeName(folder))
#endif
  {
  }

 private:
  TEnvOverride m_tmp;
#ifdef Q_OS_WIN
  TEnvOverride m_temp;
#endif
};

// The process id of a process that has ended (and been reaped).
qint64 EndedProcessId() {
#ifdef Q_OS_WIN
  QProcess p;
  p.start(QStringLiteral("cmd.exe"), {QStringLiteral("/c"), QStringLiteral("exit")});
  if (!p.waitForStarted(30000)) return -1;
  const qint64 pid = p.processId();
  WaitForProcessEnd(p, 30000);
  return pid;
#else
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
#endif
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir(tmp.path()).mkdir(QStringLiteral("run")));
    runtime = tmp.filePath(QStringLiteral("run"));
#ifndef Q_OS_WIN
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
#endif
    ASSERT_TRUE(QDir(tmp.path()).mkdir(QStringLiteral("tmp")));
    temp = tmp.filePath(QStringLiteral("tmp"));
  }
  QString name = QStringLiteral("qorvinstance-%1").arg(QCoreApplication::applicationPid());
  QTemporaryDir tmp;
  QString runtime;
  QString temp;
};

TEST_F(SingleInstanceTest, OnlyALockHeldByALiveInstanceMeansRunning) {
  struct TCase {
    const char* name;
    std::function<void(const QString& lockPath)> prepare;
    bool startsFirst;
    bool holdsLock;
  };
  auto brokenLock = [](int ageSeconds) {
    return [ageSeconds](const QString& lockPath) {
      QFile f(lockPath);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));  // cut short before anything was written
      ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    };
  };
  const TCase cases[] = {
      {"NoLock", [](const QString&) {}, true, true},
      {"HeldByLiveInstance", {}, false, false},  // a first instance of this process holds it
      {"LeftByEndedProcess",
       [](const QString& lockPath) {
         QFile f(lockPath);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(QByteArray::number(EndedProcessId()) + "\n" + QCoreApplication::applicationName().toUtf8() + "\n\n");
       },
       true, true},
      // The lock cannot be made at all: something else stands at its path.
      {"LockPathUnusable", [](const QString& lockPath) { ASSERT_TRUE(QDir().mkpath(lockPath + "/x")); }, true, false},
      // A lock file naming no process: taken over when old, left alone while it may be being written.
      {"BrokenLockFileOld", brokenLock(60), true, true},
      {"BrokenLockFileFresh", brokenLock(0), true, false},
  };
#ifdef Q_OS_WIN
  // Windows has no private runtime folder: the lock lives in the temporary folder only.
  const bool places[] = {false};
#else
  const bool places[] = {true, false};
#endif
  for (bool withRuntime : places) {
    const TEnvOverride run("XDG_RUNTIME_DIR", withRuntime ? std::optional(QFile::encodeName(runtime)) : std::nullopt);
    const TTempOverride tmpdir(temp);
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (withRuntime ? " in the runtime folder" : " in the temporary folder"));
      TSingleInstance first(name);
      TSingleInstance second(name);
      QFile::remove(second.LockPath());
      QDir(second.LockPath()).removeRecursively();
      if (c.prepare)
        c.prepare(second.LockPath());
      else
        ASSERT_TRUE(first.TryBecomeFirst());
      EXPECT_EQ(second.TryBecomeFirst(), c.startsFirst);
      EXPECT_EQ(second.HoldsLock(), c.holdsLock);
      QDir(second.LockPath()).removeRecursively();
    }
  }
}

#ifdef Q_OS_WIN
// Windows: the lock in the user's own temporary folder; the server a named pipe whose name
// carries the user's security identifier.
TEST_F(SingleInstanceTest, LockInTheUsersTemporaryFolderAndAPipeNamedForTheUser) {
  const TTempOverride tmpdir(temp);
  TSingleInstance first(name);
  ASSERT_TRUE(first.TryBecomeFirst());
  EXPECT_TRUE(first.HoldsLock());
  EXPECT_EQ(QFileInfo(first.LockPath()).absolutePath(), QDir(temp).absolutePath());
  EXPECT_TRUE(QFileInfo::exists(first.LockPath()));
  EXPECT_TRUE(TSingleInstance::RuntimeFolder().isEmpty());
  const QString server = first.ServerName();
  EXPECT_FALSE(server.contains(QLatin1Char('/')) || server.contains(QLatin1Char('\\'))) << server.toStdString();
  EXPECT_TRUE(server.startsWith(name + QStringLiteral("-S-1-"))) << server.toStdString();
  QLocalSocket s;
  s.connectToServer(server);
  EXPECT_TRUE(s.waitForConnected(5000)) << s.errorString().toStdString();
}
#else
TEST_F(SingleInstanceTest, LockAndSocketLiveInAPrivateRuntimeFolder) {
  const TTempOverride tmpdir(temp);
  {
    const TEnvOverride run("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    TSingleInstance first(name);
    ASSERT_TRUE(first.TryBecomeFirst());
    EXPECT_TRUE(first.HoldsLock());
    EXPECT_EQ(QFileInfo(first.LockPath()).absolutePath(), runtime);
    EXPECT_TRUE(QFileInfo::exists(first.LockPath()));
    EXPECT_TRUE(QFileInfo::exists(first.ServerName())) << first.ServerName().toStdString();
    EXPECT_EQ(QFileInfo(first.ServerName()).absolutePath(), runtime);
  }
  // A runtime folder others may enter, or none: the temporary folder.
  ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0755), 0);
  for (const std::optional<QByteArray>& value : {std::optional(QFile::encodeName(runtime)), std::optional<QByteArray>(),
                                                 std::optional(QByteArray("relative"))}) {
    const TEnvOverride run("XDG_RUNTIME_DIR", value);
    TSingleInstance first(name);
    ASSERT_TRUE(first.TryBecomeFirst());
    EXPECT_EQ(QFileInfo(first.LockPath()).absolutePath(), QDir(temp).absolutePath());
    EXPECT_FALSE(first.ServerName().contains(QLatin1Char('/')));
  }
}
#endif

TEST_F(SingleInstanceTest, AStartWithoutTheLockStillAnswers) {
  const TEnvOverride run("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
  const TTempOverride tmpdir(temp);
  TSingleInstance probe(name);
  ASSERT_TRUE(QDir().mkpath(probe.LockPath() + "/x"));
  TSingleInstance first(name);
  ASSERT_TRUE(first.TryBecomeFirst());
  EXPECT_FALSE(first.HoldsLock());
  std::vector<TShowMeRequest> got;
  first.OnShowMe = [&got](TShowMeRequest request) {
    got.push_back(request);
    return request == TShowMeRequest::ShowWindow;
  };
  // The request is served by this thread's event loop: ask from another thread.
  for (const TShowMeRequest request : {TShowMeRequest::ShowWindow, TShowMeRequest::Answer}) {
    std::atomic<int> reply{-2};
    std::thread asker([&] { reply = probe.SendShowMe(request, 5000); });
    const auto deadline = QDeadlineTimer(6000);
    while (reply == -2 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    asker.join();
    EXPECT_EQ(reply, request == TShowMeRequest::ShowWindow ? 1 : 0);
  }
  EXPECT_EQ(got, (std::vector<TShowMeRequest>{TShowMeRequest::ShowWindow, TShowMeRequest::Answer}));
}

}  // namespace

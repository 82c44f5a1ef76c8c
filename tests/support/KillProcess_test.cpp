#include "support/Global.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "common/Platform.h"

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// A copy of sleep under a name no other process carries (short enough to be the whole
// command name, which the kernel cuts at 15 characters).
class SleeperCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    name = QStringLiteral("qsl%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
    path = CopySleeper(dir.filePath(name));
    ASSERT_FALSE(path.isEmpty());
#ifndef Q_OS_WIN
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);  // another user may run it
#endif
  }

  // A copy of the sleep program at base (".exe" added on Windows); its path, or empty.
  static QString CopySleeper(const QString& base) {
    const QString to = ProgramFileName(base);
    if (!QFile::copy(SleepProgram(), to)) return QString();
#ifndef Q_OS_WIN
    if (::chmod(QFile::encodeName(to).constData(), 0755) != 0) return QString();
#endif
    return to;
  }

  static QString OtherCase(const QString& s) {
    QString r = s;
    for (QChar& c : r) c = c.isUpper() ? c.toLower() : c.toUpper();
    return r;
  }

  // Whether the program ended as the kill ends it: a signal here, the exit code 1 that
  // TerminateProcess gives on Windows.
  static bool EndedByKill(const QProcess& p) {
#ifdef Q_OS_WIN
    return p.exitCode() == 1;
#else
    return p.exitStatus() == QProcess::CrashExit;
#endif
  }

  QTemporaryDir dir;
  QString name;
  QString path;
};

TEST_F(SleeperCopy, KillsOwnProcessByExecutableNameIgnoringCase) {
  QProcess sleeper;
  sleeper.start(path, {"60"});
  ASSERT_TRUE(sleeper.waitForStarted(10000));

  EXPECT_FALSE(KillProcessByName(name + "x"));
  EXPECT_FALSE(KillProcessByName("qorv-no-such-process"));
  EXPECT_FALSE(KillProcessByName(""));
  EXPECT_EQ(sleeper.state(), QProcess::Running);

  EXPECT_TRUE(KillProcessByName(OtherCase(name)));
  ASSERT_TRUE(WaitForProcessEnd(sleeper, 10000));
  EXPECT_TRUE(EndedByKill(sleeper));
}

#ifndef Q_OS_WIN
TEST_F(SleeperCopy, MatchesTheCommandNameWhenTheExecutableIsNamedOtherwise) {
  // Started through a link, the command name is the link's while the executable is the copy.
  const QString alias = QStringLiteral("qal%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
  ASSERT_TRUE(QFile::link(path, dir.filePath(alias)));
  QProcess sleeper;
  sleeper.start(dir.filePath(alias), {"60"});
  ASSERT_TRUE(sleeper.waitForStarted(10000));
  ASSERT_TRUE(QTest::qWaitFor([&] {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(sleeper.processId()));
    return comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == alias.toLatin1();
  }));

  EXPECT_TRUE(KillProcessByName(alias.toUpper()));
  ASSERT_TRUE(WaitForProcessEnd(sleeper, 10000));
  EXPECT_TRUE(EndedByKill(sleeper));
}

TEST_F(SleeperCopy, NeverTouchesAnotherUsersProcess) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  const QByteArray exe = QFile::encodeName(path);
  char* const argv[] = {const_cast<char*>(exe.constData()), const_cast<char*>("60"), nullptr};
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  const auto runningAsNobody = [&] {
    struct stat st {};
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return ::stat(QByteArray("/proc/" + QByteArray::number(pid)).constData(), &st) == 0 && st.st_uid == 65534 &&
           comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name.toLatin1();
  };
  const bool started = QTest::qWaitFor(runningAsNobody, 10000);
  int status = 0;
  if (!started) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    GTEST_SKIP() << "could not start a process as user 65534 here";
  }

  EXPECT_FALSE(KillProcessByName(name));
  QTest::qWait(100);                               // a window in which a kill would have taken effect
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);  // still running
  EXPECT_EQ(::kill(pid, 0), 0);

  ::kill(pid, SIGKILL);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
}
#endif  // Windows has no command name apart from the image, and no user to switch to here

}  // namespace

// By file: only the processes of that very file end, also after the file was replaced
// (as an update replaces it); a program of the same name elsewhere keeps running.
TEST_F(SleeperCopy, ByFileEndsOnlyThatFilesProcessesEvenAfterItWasReplaced) {
  QTemporaryDir other;
  ASSERT_TRUE(other.isValid());
  const QString twin = CopySleeper(other.filePath(name));  // same name, another folder
  ASSERT_FALSE(twin.isEmpty());
  QProcess mine, theirs;
  mine.start(path, {"60"});
  theirs.start(twin, {"60"});
  ASSERT_TRUE(mine.waitForStarted(10000));
  ASSERT_TRUE(theirs.waitForStarted(10000));

  EXPECT_FALSE(KillProcessByFile(dir.filePath("no-such-file")));
  EXPECT_FALSE(KillProcessByFile(QString()));
#ifndef Q_OS_WIN
  // The file is replaced while its process runs: the process still counts as that file's.
  // (Windows does not let a running program's file be removed.)
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QFile::copy(SleepProgram(), path));
#endif
  EXPECT_TRUE(KillProcessByFile(path));
  ASSERT_TRUE(WaitForProcessEnd(mine, 10000));
  EXPECT_TRUE(EndedByKill(mine));
  EXPECT_FALSE(WaitForProcessEnd(theirs, 300)) << "the other program was ended too";  // still running
  theirs.kill();
  WaitForProcessEnd(theirs, 10000);
}

// Quitting on a desktop whose notification area and notices are D-Bus services, as on
// KDE, LXQt or XFCE with a status-notifier panel: Qt's tray icon is then an item on the
// session bus (its menu exported there too), the desktop's own answer decides whether a
// closed window hides, and a balloon is a notification of the desktop's service. The
// session is made here: an X server (Xvfb), a session bus (dbus-daemon) and the services
// (tests/fixtures/desktop_services.py); a case of the quit table runs in it as a program
// of its own, from start to its end, static destruction included.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

#include "common/Platform.h"

namespace {

#ifndef Q_OS_WIN
// A helper program of the session, ended with the case.
class TSessionPart {
 public:
  TSessionPart(const QString& program, const QStringList& args, const QProcessEnvironment& env = {}) {
    if (!env.isEmpty()) m_proc.setProcessEnvironment(env);
    m_proc.setProcessChannelMode(QProcess::SeparateChannels);
    m_proc.start(program, args);
  }
  ~TSessionPart() {
    if (m_proc.state() == QProcess::NotRunning) return;
    m_proc.terminate();
    if (!WaitForProcessEnd(m_proc, 5000)) m_proc.kill();
    WaitForProcessEnd(m_proc, 5000);
  }
  TSessionPart(const TSessionPart&) = delete;
  TSessionPart& operator=(const TSessionPart&) = delete;

  // Its first line on standard output (empty when none came in time).
  QString FirstLine(int ms = 10000) {
    const QDeadlineTimer deadline(ms);
    while (!m_proc.canReadLine() && m_proc.state() != QProcess::NotRunning && !deadline.hasExpired())
      m_proc.waitForReadyRead(50);
    return QString::fromUtf8(m_proc.readLine()).trimmed();
  }
  // What it printed since.
  QString Said() {
    m_proc.waitForReadyRead(0);
    m_said += QString::fromUtf8(m_proc.readAllStandardOutput());
    return m_said;
  }

 private:
  QProcess m_proc;
  QString m_said;
};

// A python3 that has the D-Bus and GLib bindings (python3-dbus, python3-gi), or none.
QString PythonWithDbus() {
  for (const QString& python :
       {QStandardPaths::findExecutable(QStringLiteral("python3")), QStringLiteral("/usr/bin/python3")}) {
    if (python.isEmpty() || !QFile::exists(python)) continue;
    QProcess p;
    p.start(python,
            {QStringLiteral("-c"), QStringLiteral("import dbus, dbus.mainloop.glib; from gi.repository import GLib")});
    if (p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return python;
  }
  return {};
}

#endif

TEST(QuitOnADesktopTest, TheTrayOnTheSessionBusAndItsNoticeEndCleanly) {
#ifdef Q_OS_WIN
  GTEST_SKIP() << "the D-Bus notification area is a Linux desktop's";
#elif defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "Qt's D-Bus thread is not built for ThreadSanitizer";
#else
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  const QString busDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
  const QString python = PythonWithDbus();
  if (xvfb.isEmpty() || busDaemon.isEmpty() || python.isEmpty())
    GTEST_SKIP() << "needs Xvfb, dbus-daemon and python3 with python3-dbus and python3-gi (scripts/deps)";
  // The case must not meet a tray of the machine's own session.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME"})
    env.remove(QLatin1String(name));

  TSessionPart x(xvfb,
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                  QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24")});
  const QString display = x.FirstLine();
  ASSERT_FALSE(display.isEmpty()) << "Xvfb gave no display";
  env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + display);

  TSessionPart bus(busDaemon,
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
  const QString address = bus.FirstLine();
  ASSERT_FALSE(address.isEmpty()) << "dbus-daemon gave no address";
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);

  TSessionPart services(python, {QStringLiteral(QORV_FIXTURES_DIR "/desktop_services.py")}, env);
  ASSERT_EQ(services.FirstLine(20000), QStringLiteral("ready"));

  // The window goes to the notification area (its note a notification), a walk collects,
  // and the tray's 退出 ends the program.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  // Under AddressSanitizer, whole allocation stacks: the leaks Qt leaves on this path
  // (tests/lsan.supp) are known by frames deep inside Qt.
  if (env.contains(QStringLiteral("ASAN_OPTIONS")))
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":fast_unwind_on_malloc=0"));
  QProcess program;
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::MergedChannels);
  program.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=Moments/QuitMomentTest.EndsCleanly/HiddenInTheTray")});
  ASSERT_TRUE(WaitForProcessEnd(program, 150000)) << "the session did not end";
  const QString out = QString::fromUtf8(program.readAll());
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << out.toStdString();
  EXPECT_EQ(program.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test."))) << out.toStdString();

  // It really was the desktop's notification area and notification service.
  const QString said = services.Said();
  EXPECT_TRUE(said.startsWith(QStringLiteral("item ")) || said.contains(QStringLiteral("\nitem ")))
      << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("显示界面")) && said.contains(QStringLiteral("退出")))
      << "the tray's menu on the bus\n"
      << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("notify test_app V"))) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("程序仍在通知区域运行"))) << said.toStdString();
#endif
}

}  // namespace

// scripts/demo: its options, and the demo site on a fixed port (another one, which the
// program folder's qorv.cfg follows, only when that one is taken).

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "common/Platform.h"

namespace {

const int kDemoPort = 18321;

QString Script() { return QStringLiteral(QORV_SOURCE_DIR "/scripts/demo"); }

// The demo started without the window on the built program, until stopped.
class TDemoRun {
 public:
  TDemoRun(const QString& folder, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QORV_DEMO_BUILD"), QStringLiteral(QORV_BIN_DIR "/.."));
    env.insert(QStringLiteral("QORV_DEMO_CITIES"), QStringLiteral("4"));
    m_proc.setProcessEnvironment(env);
    m_proc.setProcessChannelMode(QProcess::MergedChannels);
    m_proc.start(Script(), QStringList{"--no-build", "--site-only", "--folder", folder} + args);
    QDeadlineTimer deadline(30000);
    while (!m_output.contains(QStringLiteral("program folder")) && m_proc.state() != QProcess::NotRunning &&
           !deadline.hasExpired()) {
      m_proc.waitForReadyRead(200);
      m_output += QString::fromUtf8(m_proc.readAll());
    }
  }
  ~TDemoRun() {
    m_proc.terminate();
    if (!WaitForProcessEnd(m_proc, 10000)) m_proc.kill();
  }
  // The port in "house site at http://127.0.0.1:PORT/"; 0 when none was said.
  int Port() const {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("house site at http://127\\.0\\.0\\.1:(\\d+)/")).match(m_output);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
  }
  const QString& Output() const { return m_output; }

 private:
  QProcess m_proc;
  QString m_output;
};

QString ConfiguredSite(const QString& folder) {
  QSettings cfg(folder + QStringLiteral("/qorv.cfg"), QSettings::IniFormat);
  return cfg.value(QStringLiteral("config/housesite")).toString();
}

quint16 FreePort() {
  QTcpServer probe;
  return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

// scripts/demo is a shell script of the build machine that builds and starts the Linux
// programs: its cases are the Linux build's.
class DemoScript : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "scripts/demo is a shell script of the build machine; it starts the Linux programs";
#endif
  }
};

TEST_F(DemoScript, HelpListsItsOptions) {
  QProcess p;
  p.start(Script(), {"--help"});
  ASSERT_TRUE(WaitForProcessEnd(p, 10000));
  EXPECT_EQ(p.exitCode(), 0);
  const QString help = QString::fromUtf8(p.readAllStandardOutput());
  for (const char* option : {"--port N", "--update", "--site-only", "--no-build", "--folder DIR", "--help"})
    EXPECT_TRUE(help.contains(QLatin1String(option))) << option << "\n" << help.toStdString();
  EXPECT_TRUE(help.contains(QStringLiteral("default %1").arg(kDemoPort))) << help.toStdString();

  p.start(Script(), {"--no-such-option"});
  ASSERT_TRUE(WaitForProcessEnd(p, 10000));
  EXPECT_EQ(p.exitCode(), 2);
}

// The site takes its port, the same at every run; when it is taken, another, and the
// program folder's qorv.cfg follows.
TEST_F(DemoScript, TheSiteKeepsItsPortUnlessItIsTaken) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const quint16 port = FreePort();
  ASSERT_NE(port, 0);
  for (int run = 0; run < 2; ++run) {
    TDemoRun demo(folder.path(), {"--port", QString::number(port)});
    ASSERT_EQ(demo.Port(), port) << demo.Output().toStdString();
    EXPECT_EQ(ConfiguredSite(folder.path()), QStringLiteral("http://127.0.0.1:%1/").arg(port));
  }
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, port));
  TDemoRun demo(folder.path(), {"--port", QString::number(port)});
  EXPECT_TRUE(demo.Output().contains(QStringLiteral("port %1 is taken").arg(port))) << demo.Output().toStdString();
  ASSERT_NE(demo.Port(), 0) << demo.Output().toStdString();
  EXPECT_NE(demo.Port(), port);
  EXPECT_EQ(ConfiguredSite(folder.path()), QStringLiteral("http://127.0.0.1:%1/").arg(demo.Port()));
}

// Without --port the site asks for the demo's own port. Whether or not something on this
// machine listens there, the test holds that port (or finds it held): the demo says the
// port it asked for is taken, takes a free one, and qorv.cfg follows.
TEST_F(DemoScript, TheDefaultPortIsFixed) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QTcpServer holder;
  if (!holder.listen(QHostAddress::LocalHost, kDemoPort))
    ASSERT_EQ(holder.serverError(), QAbstractSocket::AddressInUseError) << holder.errorString().toStdString();
  TDemoRun demo(folder.path(), {});
  EXPECT_TRUE(demo.Output().contains(QStringLiteral("port %1 is taken").arg(kDemoPort))) << demo.Output().toStdString();
  ASSERT_NE(demo.Port(), 0) << demo.Output().toStdString();
  EXPECT_NE(demo.Port(), kDemoPort);
  EXPECT_EQ(ConfiguredSite(folder.path()), QStringLiteral("http://127.0.0.1:%1/").arg(demo.Port()));
}

}  // namespace

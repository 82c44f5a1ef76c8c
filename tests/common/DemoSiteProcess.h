#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The demo site (qorv-demo-site) as a process on the loopback, on a free port; ended when
// the object goes.
class TDemoSiteProcess {
 public:
  static QString Binary() { return QStringLiteral(QORV_BIN_DIR "/../tools/qorv-demo-site"); }

  explicit TDemoSiteProcess(const QStringList& args) {
    m_proc.setProgram(Binary());
    m_proc.setArguments(QStringList{"--port", "0"} + args);
    m_proc.start();
    if (!m_proc.waitForStarted(5000)) return;
    for (int i = 0; i < 50 && !m_proc.canReadLine(); ++i) m_proc.waitForReadyRead(100);
    // "listening on http://127.0.0.1:PORT/"
    const QString line = QString::fromUtf8(m_proc.readLine()).trimmed();
    if (line.startsWith(QLatin1String("listening on "))) m_url = line.section(QLatin1Char(' '), 2);
  }
  ~TDemoSiteProcess() {
    m_proc.terminate();
    if (!m_proc.waitForFinished(3000)) m_proc.kill();
    m_proc.waitForFinished(3000);
  }
  TDemoSiteProcess(const TDemoSiteProcess&) = delete;
  TDemoSiteProcess& operator=(const TDemoSiteProcess&) = delete;

  // The site's root, ending in "/"; empty when it did not start.
  const QString& Url() const { return m_url; }
  // "127.0.0.1:PORT"
  QString HostPort() const { return m_url.mid(7).chopped(1); }

 private:
  QProcess m_proc;
  QString m_url;
};

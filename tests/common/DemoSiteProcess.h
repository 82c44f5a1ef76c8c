#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <exception>

#include "collect/PageFetch.h"
#include "common/Platform.h"

// The demo site (qorv-demo-site) as a process on the loopback, on a free port; ended when
// the object goes. A test may also end it abruptly (Kill) or watch the process itself.
class TDemoSiteProcess {
 public:
  static QString Binary() { return BuiltProgram(QStringLiteral("../tools/qorv-demo-site")); }

  explicit TDemoSiteProcess(const QStringList& args) {
    m_proc.setProgram(Binary());
    m_proc.setArguments(QStringList{"--port", "0"} + args);
    m_proc.start();
    if (!m_proc.waitForStarted(10000)) return;
    // Its first line, "listening on http://127.0.0.1:PORT/", once it serves.
    const QDeadlineTimer deadline(10000);
    while (!m_proc.canReadLine() && m_proc.state() == QProcess::Running && !deadline.hasExpired())
      m_proc.waitForReadyRead(static_cast<int>(std::min<qint64>(200, deadline.remainingTime())));
    const QString line = QString::fromUtf8(m_proc.readLine()).trimmed();
    if (line.startsWith(QLatin1String("listening on http://127.0.0.1:")) && line.endsWith(QLatin1Char('/')))
      m_url = line.section(QLatin1Char(' '), 2);
  }
  ~TDemoSiteProcess() {
    if (m_proc.state() == QProcess::NotRunning) return;
#ifdef Q_OS_WIN
    m_proc.kill();  // a console program takes no close request; the site has nothing to save
#else
    m_proc.terminate();
    if (!WaitForProcessEnd(m_proc, 5000)) m_proc.kill();
#endif
    WaitForProcessEnd(m_proc, 5000);
  }
  TDemoSiteProcess(const TDemoSiteProcess&) = delete;
  TDemoSiteProcess& operator=(const TDemoSiteProcess&) = delete;

  // The site's root, "http://127.0.0.1:PORT/"; empty when it did not start.
  const QString& Url() const { return m_url; }
  // "127.0.0.1:PORT"
  QString HostPort() const { return m_url.mid(7).chopped(1); }

  // The site vanishes at once, as a crashed or unplugged server does.
  void Kill() {
    m_proc.kill();
    WaitForProcessEnd(m_proc, 5000);
  }

  // A test aid or page as text; empty when it cannot be had.
  QString Text(const QString& path) const {
    THttpClient http;
    try {
      return http.Get(m_url + path);
    } catch (const std::exception&) {
      return {};
    }
  }

  QProcess& Process() { return m_proc; }

 private:
  QProcess m_proc;
  QString m_url;
};

#include "app/SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <unistd.h>

TSingleInstance::TSingleInstance(const QString& name, QObject* parent) : QObject(parent), m_name(name) {}

TSingleInstance::~TSingleInstance() = default;

QString TSingleInstance::ServerName() const {
  // Per user, as a session-local named mutex would be.
  return m_name + QLatin1Char('-') + QString::number(::getuid());
}

bool TSingleInstance::TryBecomeFirst() {
  m_lock = std::make_unique<QLockFile>(QDir::temp().filePath(ServerName() + QStringLiteral(".lock")));
  m_lock->setStaleLockTime(0);  // a lock left by a crashed instance is taken over
  if (!m_lock->tryLock(0)) {
    m_lock.reset();
    return false;
  }
  m_server = std::make_unique<QLocalServer>();
  m_server->setSocketOptions(QLocalServer::UserAccessOption);  // only this user may ask
  QLocalServer::removeServer(ServerName());  // a socket file left by a crashed instance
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
      qint32 wParam = 0, lParam = 0;
      in >> wParam >> lParam;
      const qint32 reply = OnShowMe ? OnShowMe(wParam, lParam) : 0;
      QDataStream out(s);
      out << reply;
      s->flush();
    });
  }
}

int TSingleInstance::SendShowMe(int wParam, int lParam, int timeoutMs) const {
  QLocalSocket s;
  s.connectToServer(ServerName());
  if (!s.waitForConnected(timeoutMs)) return -1;
  {
    QDataStream out(&s);
    out << qint32(wParam) << qint32(lParam);
  }
  s.flush();
  while (s.bytesAvailable() < 4)
    if (!s.waitForReadyRead(timeoutMs)) return -1;
  QDataStream in(&s);
  qint32 reply = 0;
  in >> reply;
  return reply;
}

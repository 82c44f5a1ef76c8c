#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

// One instance per user: the first process holds a lock named after "teskclient" and
// listens on a local socket of the same name; a second process finds the lock held and
// sends the show request (WM_CJ_SHOWME: wParam 1, lParam 1) instead of starting.
class TSingleInstance : public QObject {
  Q_OBJECT
 public:
  // name: "teskclient" in the program; tests pass their own.
  explicit TSingleInstance(const QString& name = QStringLiteral("teskclient"), QObject* parent = nullptr);
  ~TSingleInstance() override;

  // Takes the lock. True: this is the first instance, and it now listens for requests.
  bool TryBecomeFirst();

  // The first instance's answer to a request (wParam, lParam) -> reply.
  std::function<int(int wParam, int lParam)> OnShowMe;

  // From a second process: sends the request and waits for the reply (at most timeoutMs).
  // Returns the reply, or -1 when no instance answered.
  int SendShowMe(int wParam = 1, int lParam = 1, int timeoutMs = 3000) const;

  // The per-user socket and lock names.
  QString ServerName() const;

 private:
  void OnConnection();

  QString m_name;
  std::unique_ptr<QLockFile> m_lock;
  std::unique_ptr<QLocalServer> m_server;
};

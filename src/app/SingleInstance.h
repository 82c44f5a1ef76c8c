#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

// What a second start asks of the first instance.
enum class TShowMeRequest {
  Answer,      // only answer (is a first instance there?)
  ShowWindow,  // answer and show the window
};

// One instance per user: the first process holds a lock named after "teskclient" and
// listens on a local socket of the same name; a second process finds the lock held and
// sends the show request instead of starting.
// Lock and socket live in the user's runtime folder (XDG_RUNTIME_DIR) when it is a private
// one (a folder of this user, mode 0700), else in the temporary folder.
class TSingleInstance : public QObject {
  Q_OBJECT
 public:
  // name: "teskclient" in the program; tests pass their own.
  explicit TSingleInstance(const QString& name = QStringLiteral("teskclient"), QObject* parent = nullptr);
  ~TSingleInstance() override;

  // Takes the lock. False only when a live instance holds it; any other failure to take it
  // (a folder that cannot be written, a broken lock file) lets this process start, without
  // the lock. When true, this process listens for requests.
  bool TryBecomeFirst();
  // Whether TryBecomeFirst took the lock.
  bool HoldsLock() const { return m_lock != nullptr; }

  // The first instance's answer to a request: true when it took it.
  std::function<bool(TShowMeRequest request)> OnShowMe;

  // From a second process: sends the request and waits for the reply (at most timeoutMs).
  // Returns 1 when the first instance took it, 0 when it did not, -1 when none answered.
  int SendShowMe(TShowMeRequest request = TShowMeRequest::ShowWindow, int timeoutMs = 3000) const;

  // The per-user socket name: a full path in the runtime folder, or a plain name the local
  // socket places in the temporary folder.
  QString ServerName() const;
  // The lock file's path.
  QString LockPath() const;
  // The private runtime folder, or empty when there is none.
  static QString RuntimeFolder();

 private:
  void OnConnection();
  QString BaseName() const;
  bool HeldByLiveProcess() const;
  bool TakeOverBrokenLock();

  QString m_name;
  std::unique_ptr<QLockFile> m_lock;
  std::unique_ptr<QLocalServer> m_server;
};

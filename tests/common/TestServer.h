#pragma once

// The library's build options come with the httplib::httplib target.
#include <httplib.h>

#include <QString>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A loopback HTTP server for tests: bound to 127.0.0.1 on a free port at construction,
// serving on its own thread after Start(), stopped and joined when destroyed.
//
//   TTestServer srv;
//   srv.Get("/page", [](const httplib::Request&, httplib::Response& res) {
//     res.set_content("<html>...</html>", "text/html; charset=utf-8");
//   });
//   srv.Start();
//   http.Get(srv.Url("/page"));
//
// Handlers run on the server's worker threads. Register them before Start().
class TTestServer {
 public:
  // One request as the server saw it, recorded before its handler runs.
  struct TRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> headers;  // as sent, without httplib's own REMOTE_*/LOCAL_*
    int remotePort = 0;                               // tells connections apart
  };

  TTestServer();
  ~TTestServer();
  TTestServer(const TTestServer&) = delete;
  TTestServer& operator=(const TTestServer&) = delete;

  // Handlers (path patterns are httplib's regular expressions).
  void Get(const std::string& pattern, httplib::Server::Handler handler);
  void Post(const std::string& pattern, httplib::Server::Handler handler);
  // The server itself, for anything else (mounts, error handlers...); only before Start().
  httplib::Server& Raw() { return m_server; }

  // Starts serving and waits until the server accepts connections.
  void Start();

  int Port() const { return m_port; }
  // "http://127.0.0.1:<port>" followed by path (which should begin with "/").
  QString Url(const std::string& path = "/") const;

  // Every request received so far, in order of arrival.
  std::vector<TRequest> Requests() const;
  int RequestCount(const std::string& path) const;

  // For handlers that must hang: waits until ReleaseHangs() (or the destructor) or maxMs,
  // and returns true when released. A hanging handler keeps the server from stopping, so
  // the destructor releases them first.
  bool HangUntilReleased(int maxMs = 10000);
  void ReleaseHangs();

 private:
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = -1;

  mutable std::mutex m_lock;
  std::condition_variable m_cv;
  std::vector<TRequest> m_requests;
  bool m_released = false;
};

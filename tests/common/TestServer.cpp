/*
 * Records requests in a pre-routing hook, before httplib picks a handler, while a thread started
 * on demand serves them. The request log and the release flag are shared by worker threads and the
 * test, so m_lock guards both. The port is bound at construction, so Url() is usable before
 * Start().
 */
#include "common/TestServer.h"

#include "common/WaitUntil.h"

#include <chrono>
#include <stdexcept>

TTestServer::TTestServer() {
  m_server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    TRequest r{req.method, req.path, {}, req.remote_port};
    for (const auto& [k, v] : req.headers) {
      // rfind at position 0 is a prefix test: REMOTE_ADDR is dropped, X-REMOTE_ADDR kept.
      if (k.rfind("REMOTE_", 0) == 0 || k.rfind("LOCAL_", 0) == 0) continue;
      r.headers.emplace(k, v);
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_requests.push_back(std::move(r));
    return httplib::Server::HandlerResponse::Unhandled;
  });
  m_port = m_server.bind_to_any_port("127.0.0.1");
  if (m_port <= 0) throw std::runtime_error("test server: no free port on 127.0.0.1");
}

TTestServer::~TTestServer() {
  ReleaseHangs();
  // A server that never ran still holds its bound socket, which only stop() of a running one closes.
  Start();
  m_server.stop();
  if (m_thread.joinable()) m_thread.join();
}

void TTestServer::Get(const std::string& pattern, httplib::Server::Handler handler) {
  m_server.Get(pattern, std::move(handler));
}

void TTestServer::Post(const std::string& pattern, httplib::Server::Handler handler) {
  m_server.Post(pattern, std::move(handler));
}

void TTestServer::Start() {
  // Makes a repeated call harmless, as when the destructor calls this on a server already started.
  if (m_thread.joinable()) return;
  m_thread = std::thread([this] { m_server.listen_after_bind(); });
  // The socket already listens after bind; this only makes sure the accept loop runs.
  WaitUntil([this] { return m_server.is_running(); });
}

QString TTestServer::Url(const std::string& path) const {
  return QStringLiteral("http://127.0.0.1:%1").arg(m_port) + QString::fromStdString(path);
}

std::vector<TTestServer::TRequest> TTestServer::Requests() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_requests;
}

int TTestServer::RequestCount(const std::string& path) const {
  std::lock_guard<std::mutex> g(m_lock);
  int n = 0;
  for (const auto& r : m_requests)
    if (r.path == path) ++n;
  return n;
}

bool TTestServer::HangUntilReleased(int maxMs) {
  std::unique_lock<std::mutex> g(m_lock);
  // Waiting gives up m_lock, so other requests are still recorded. m_released is never reset:
  // after one release, later calls return true at once.
  return m_cv.wait_for(g, std::chrono::milliseconds(maxMs), [this] { return m_released; });
}

void TTestServer::ReleaseHangs() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_released = true;
  }
  m_cv.notify_all();
}

// qorv-demo-site: a loopback house site and used-car site with invented listings, for
// trying the collectors and for tests. See README.md for the options and the addresses it serves.

// The library's build options come with the httplib::httplib target.
#include <httplib.h>

#include <QString>
#include <QStringEncoder>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <pthread.h>

#include "DemoSite.h"
#include "Service.h"
#include "Faults.h"
#include "UpdateService.h"
#include "support/TextCodec.h"

namespace {

struct TServerOptions {
  demo::TOptions site;
  int port = 0;
  int slowMs = 0;
  double failRate = 0;
  bool gbk = false;
  demo::TUpdateOffer update;
  demo::TFaultOptions faults;
  int outageAfter = -1;   // requests served before the outage; -1: no outage
  int outageSeconds = 0;  // how long the site then refuses connections
  // Paths of house listing pages answered with status 500 every time (--refuse-listing-page).
  std::set<std::string> refusedPaths;
};

void Usage(std::FILE* to) {
  std::fputs(
      "usage: qorv-demo-site [options]\n"
      "  --port N           port on 127.0.0.1 (0: any free one; default 0); a free one\n"
      "                     when N is taken\n"
      "  --cities N         number of cities of each site, 1..99 (default 6)\n"
      "  --listings N       listings per city of each site, 0..9999 (default 45)\n"
      "  --seed N           varies the invented details (default 1)\n"
      "  --slow MS          delay before every response (default 0)\n"
      "  --fail-rate P      share of requests answered with status 500, 0..1 (default 0)\n"
      "  --outage-after K   after K requests (test aids not counted) the site goes down:\n"
      "                     connections are refused for --outage-seconds, then it serves again\n"
      "  --outage-seconds N length of that outage, 1..3600 (default 10)\n"
      "  --refuse-listing-page N:K  listing page K of house city N always answers status 500\n"
      "                     (may be given several times)\n"
      "  --gbk              serve pages in GBK instead of UTF-8\n"
      "  --no-beijing-home  list 北京 only on /sy-city.html\n"
      "  --layout N         the house site's page design, 1..6 (default 1): 2 redesigned detail pages\n"
      "                     (other markers and class names) and listing pages at zu/N/list/pK.html\n"
      "                     (the old listing addresses send on to them); 3 the facts in a table;\n"
      "                     4 the values in attributes; 5 the values in a script's JSON (listing\n"
      "                     pages moved as in 2); 6 detail pages moved to zu/N/house/ID.html and\n"
      "                     listing pages moved as in 2, both in other markup (old addresses send on)\n"
      "  --switch-adds K    listings every city gains with each GET /switch-layout?to=N, 0..999\n"
      "                     (default 12)\n"
      "  --agents           every ninth house listing of a city is one of two agents' (their\n"
      "                     numbers in every city)\n"
      "  --bind 127.0.0.1   the only address served\n"
      "  --offer-update V   the maker's service announces program version V (e.g. 1.22)\n"
      "  --package DIR      the files of the offered package (default: a short note)\n"
      "  --updater FILE     also offer FILE as the updater \"update\"\n"
      "  --updater-version V  the offered updater's version (default 1.21.0.1)\n"
      "  --force-update     announce the update as forced\n"
      "  --bad-crc          announce a package CRC that does not match\n"
      "  --package-missing  announce the package but answer its download with 404\n"
      "  --offer-once       announce the update on the first configuration request only\n"
      "  --sign-key FILE    sign the offered archives with this passwordless minisign secret key\n"
      "                     (minisign -G -W); served as <archive>.minisig. Without it: unsigned\n"
      "  --config-key KEY   the configuration document's key (default kq7wp2zrt)\n",
      to);
  std::fputs(demo::kFaultUsage, to);
}

bool ParseInt(const char* s, long long lo, long long hi, long long& out) {
  char* end = nullptr;
  const long long v = std::strtoll(s, &end, 10);
  if (!end || *end != '\0' || end == s || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Returns false (after saying why) on a bad command line.
bool ParseArgs(int argc, char** argv, TServerOptions& o, bool& help) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char*& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    const char* v = nullptr;
    long long n = 0;
    if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--gbk") {
      o.gbk = true;
    } else if (a == "--agents") {
      o.site.agents = true;
    } else if (a == "--no-beijing-home") {
      o.site.noBeijingHome = true;
    } else if (a == "--layout" && value(v) && ParseInt(v, 1, 6, n)) {
      o.site.layout = static_cast<int>(n);
    } else if (a == "--switch-adds" && value(v) && ParseInt(v, 0, 999, n)) {
      o.site.switchAdds = static_cast<int>(n);
    } else if (a == "--port" && value(v) && ParseInt(v, 0, 65535, n)) {
      o.port = static_cast<int>(n);
    } else if (a == "--cities" && value(v) && ParseInt(v, 1, 99, n)) {
      o.site.cities = static_cast<int>(n);
    } else if (a == "--listings" && value(v) && ParseInt(v, 0, 9999, n)) {
      o.site.listings = static_cast<int>(n);
    } else if (a == "--seed" && value(v) && ParseInt(v, 0, 1LL << 62, n)) {
      o.site.seed = static_cast<std::uint64_t>(n);
    } else if (a == "--slow" && value(v) && ParseInt(v, 0, 600000, n)) {
      o.slowMs = static_cast<int>(n);
    } else if (a == "--fail-rate" && value(v)) {
      char* end = nullptr;
      o.failRate = std::strtod(v, &end);
      if (!end || *end != '\0' || end == v || !(o.failRate >= 0 && o.failRate <= 1)) {
        std::fprintf(stderr, "qorv-demo-site: --fail-rate wants a number from 0 to 1\n");
        return false;
      }
    } else if (a == "--outage-after" && value(v) && ParseInt(v, 0, 1000000, n)) {
      o.outageAfter = static_cast<int>(n);
    } else if (a == "--outage-seconds" && value(v) && ParseInt(v, 1, 3600, n)) {
      o.outageSeconds = static_cast<int>(n);
    } else if (a == "--refuse-listing-page" && value(v)) {
      const std::string cityPage = v;
      const std::size_t colon = cityPage.find(':');
      long long city = 0, page = 0;
      if (colon == std::string::npos || !ParseInt(cityPage.substr(0, colon).c_str(), 1, 99, city) ||
          !ParseInt(cityPage.substr(colon + 1).c_str(), 1, 100000, page)) {
        std::fprintf(stderr, "qorv-demo-site: --refuse-listing-page wants CITY:PAGE, such as 3:2\n");
        return false;
      }
      // Every address the page is served at: the old and the redesigned ones, and the rent
      // sub-site's front page for page 1.
      const std::string n = std::to_string(city), k = std::to_string(page);
      o.refusedPaths.insert("/zu/" + n + "/fangyuan/l2-p" + k + "/");
      o.refusedPaths.insert("/zu/" + n + "/list/p" + k + ".html");
      if (page == 1) o.refusedPaths.insert("/zu/" + n + "/");
    } else if (a == "--offer-update" && value(v)) {
      o.update.version = v;
    } else if (a == "--package" && value(v)) {
      o.update.packageDir = v;
    } else if (a == "--updater" && value(v)) {
      o.update.updaterFile = v;
    } else if (a == "--updater-version" && value(v)) {
      o.update.updaterVersion = v;
    } else if (a == "--force-update") {
      o.update.force = true;
    } else if (a == "--bad-crc") {
      o.update.badCrc = true;
    } else if (a == "--package-missing") {
      o.update.packageMissing = true;
    } else if (a == "--sign-key" && value(v)) {
      o.update.signKey = v;
    } else if (a == "--offer-once") {
      o.update.once = true;
    } else if (a == "--config-key" && value(v)) {
      o.update.key = v;
    } else if (const int used = demo::ParseFaultOption(argc - i, argv + i, o.faults); used != 0) {
      if (used < 0) return false;
      i += used - 1;
    } else if (a == "--bind" && value(v)) {
      // Never anything but loopback: the site is for this machine only.
      if (std::string(v) != "127.0.0.1") {
        std::fprintf(stderr, "qorv-demo-site: only --bind 127.0.0.1 is supported\n");
        return false;
      }
    } else {
      std::fprintf(stderr, "qorv-demo-site: bad option or value: %s\n", a.c_str());
      return false;
    }
  }
  return true;
}

// Decides, the same way on every run with the same seed, which requests fail: the k-th
// request for a path fails when a hash of (seed, path, k) falls under the rate. A retry
// of a failed page therefore usually succeeds.
class TFailures {
 public:
  TFailures(std::uint64_t seed, double rate) : m_seed(seed), m_rate(rate) {}
  bool Fail(const std::string& path) {
    if (m_rate <= 0) return false;
    std::uint64_t k;
    {
      std::lock_guard<std::mutex> g(m_lock);
      k = m_count[path]++;
    }
    std::uint64_t h = 1469598103934665603ull ^ m_seed;  // FNV-1a over the path, then the count
    for (unsigned char c : path) h = (h ^ c) * 1099511628211ull;
    h = (h ^ k) * 1099511628211ull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return static_cast<double>(h >> 11) / 9007199254740992.0 < m_rate;
  }

 private:
  std::uint64_t m_seed;
  double m_rate;
  std::mutex m_lock;
  std::map<std::string, std::uint64_t> m_count;
};

// The listening socket's options: a port is never shared with another listener.
// cpp-httplib's own set SO_REUSEPORT on Linux, with which a second site started on the
// port of a running one binds it too and gets part of that one's connections.
void ListenAlone(socket_t sock) {
  int yes = 1;
#ifdef _WIN32
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
#else
  // Only lets the port be bound again while connections of an earlier listener wait out
  // their close (a restart, the end of an outage); never while another one listens.
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
}

// One temporary outage: once the set number of requests has been served, the site stops
// listening (new connections are refused, kept-alive ones are closed) until the outage ends.
class TOutage {
 public:
  TOutage(int after, int seconds) : m_after(after), m_seconds(seconds) {}
  // Counts a request; true when it is the last one before the outage, which begins once it
  // has been answered.
  bool CountAndBegin() {
    if (m_after < 0) return false;
    std::lock_guard<std::mutex> g(m_lock);
    if (m_begun || ++m_served < m_after) return false;
    m_begun = true;
    m_end = std::chrono::steady_clock::now() + std::chrono::seconds(m_seconds);
    return true;
  }
  // After the server stopped: whether it stopped for the outage; then waits for its end.
  bool WaitForEnd() {
    std::chrono::steady_clock::time_point end;
    {
      std::lock_guard<std::mutex> g(m_lock);
      if (!m_begun || m_over) return false;
      m_over = true;
      end = m_end;
    }
    std::this_thread::sleep_until(end);
    return true;
  }

 private:
  int m_after;
  int m_seconds;
  std::mutex m_lock;
  int m_served = 0;
  bool m_begun = false;
  bool m_over = false;
  std::chrono::steady_clock::time_point m_end;
};

// The site as it stands. A switch of design puts a new site in its place; a request keeps
// the one it began with, so no answer mixes two designs and none reads a site being changed.
class TCurrentSite {
 public:
  explicit TCurrentSite(demo::TDemoSite site) : m_site(std::make_shared<const demo::TDemoSite>(std::move(site))) {}
  std::shared_ptr<const demo::TDemoSite> Get() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_site;
  }
  void Switch(int layout) {
    std::lock_guard<std::mutex> g(m_lock);
    m_site = std::make_shared<const demo::TDemoSite>(m_site->Switched(layout));
  }

 private:
  mutable std::mutex m_lock;
  std::shared_ptr<const demo::TDemoSite> m_site;
};

}  // namespace

int main(int argc, char** argv) {
  TServerOptions opt;
  bool help = false;
  if (!ParseArgs(argc, argv, opt, help)) {
    Usage(stderr);
    return 2;
  }
  if (help) {
    Usage(stdout);
    return 0;
  }

  // GBK through the program's own codec: Qt for Windows has no ICU.
  if (opt.gbk && !TTextCodec::Gbk().isValid()) {
    std::fprintf(stderr, "qorv-demo-site: this Qt has no GBK encoder\n");
    return 1;
  }

#ifndef _WIN32
  // Stop on SIGINT/SIGTERM from a thread of our own, where stopping the server is safe.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
#endif

  httplib::Server server;
  server.set_socket_options(ListenAlone);
  int port = opt.port;
  if (port != 0 && !server.bind_to_port("127.0.0.1", port)) port = 0;
  if (port == 0) port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "qorv-demo-site: cannot listen on 127.0.0.1:%d\n", opt.port);
    return 1;
  }
  // A port asked for that is taken: the site moves to a free one and says which.
  if (opt.port != 0 && port != opt.port)
    std::fprintf(stderr, "qorv-demo-site: port %d is taken; listening on %d instead\n", opt.port, port);

  demo::TDemoSite first(opt.site, port);
  if (opt.gbk) first.charset = "gbk";
  TCurrentSite current(std::move(first));
  const std::string root = current.Get()->Root();
  TFailures failures(opt.site.seed, opt.failRate);
  demo::TFaults faults(opt.faults, opt.gbk);
  const std::string contentType = opt.gbk ? "text/html; charset=gbk" : "text/html; charset=utf-8";

  auto sendPage = [&](httplib::Response& res, const std::string& utf8) {
    if (utf8.empty()) {
      res.status = 404;
      res.set_content("<html><body>404</body></html>", "text/html; charset=utf-8");
      return;
    }
    if (!opt.gbk) {
      res.set_content(utf8, contentType.c_str());
      return;
    }
    const QByteArray bytes =
        TTextCodec::Gbk().Encode(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    res.set_content(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())), contentType.c_str());
  };
  auto sendText = [](httplib::Response& res, const std::string& text) {
    if (text.empty()) {
      res.status = 404;
      return;
    }
    res.set_content(text, "text/plain; charset=utf-8");
  };

  if (opt.outageAfter >= 0 && opt.outageSeconds == 0) opt.outageSeconds = 10;
  TOutage outage(opt.outageAfter, opt.outageSeconds);
  auto isTestAid = [](const std::string& path) {
    return path.rfind("/truth/", 0) == 0 || path == "/expected.txt" || path == "/stats.txt" ||
           path.rfind("/car/truth/", 0) == 0 || path == "/car/expected.txt" || path == "/faults.txt" ||
           path == "/expected-faults.txt" || path == "/switch-layout";
  };

  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (opt.slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(opt.slowMs));
    // This request is still answered; the listening socket closes under it, so no new
    // connection is taken and the kept-alive ones end after their reply.
    if (!isTestAid(req.path) && outage.CountAndBegin()) server.stop();
    // Faulted pages misbehave their own way, never at random.
    if (faults.Serve(*current.Get(), req, res)) return httplib::Server::HandlerResponse::Handled;
    // The test aids below are never failed.
    if (isTestAid(req.path)) return httplib::Server::HandlerResponse::Unhandled;
    if (failures.Fail(req.path) || opt.refusedPaths.count(req.path) > 0) {
      res.status = 500;
      res.set_content("<html><body>500</body></html>", "text/html; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Test aid: how many detail pages were asked for, and when the first and the last
  // were (milliseconds since the start), so a benchmark can see how busy the gate is kept.
  struct {
    std::mutex lock;
    long long count = 0, firstMs = -1, lastMs = -1;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    void Hit() {
      const long long ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      std::lock_guard<std::mutex> g(lock);
      ++count;
      if (firstMs < 0) firstMs = ms;
      lastMs = ms;
    }
  } details;

  auto number = [](const std::string& s) {
    long long n = 0;
    return ParseInt(s.c_str(), 0, 1000000, n) ? static_cast<int>(n) : -1;
  };
  // Every handler reads the site once, as it stands when the request arrives.
  server.Get("/", [&](const httplib::Request&, httplib::Response& res) { sendPage(res, current.Get()->HomePage()); });
  server.Get("/index.html",
             [&](const httplib::Request&, httplib::Response& res) { sendPage(res, current.Get()->HomePage()); });
  server.Get("/sy-city.html",
             [&](const httplib::Request&, httplib::Response& res) { sendPage(res, current.Get()->CityListPage()); });
  server.Get(R"(/city/(\d+)/)", [&](const httplib::Request& req, httplib::Response& res) {
    sendPage(res, current.Get()->CityPage(number(req.matches[1])));
  });
  server.Get(R"(/zu/(\d+)/)", [&](const httplib::Request& req, httplib::Response& res) {
    // The rent sub-site's front page: the first listing page.
    sendPage(res, current.Get()->ListingPage(number(req.matches[1]), 1));
  });
  server.Get(R"(/zu/(\d+)/fangyuan/l2-p(\d+)/)", [&](const httplib::Request& req, httplib::Response& res) {
    const auto site = current.Get();
    // Redesigned, the old listing addresses are sent on to the new ones.
    if (site->ListingPagesMoved()) {
      res.set_redirect(site->ListingPageUrl(number(req.matches[1]), number(req.matches[2])), 301);
      return;
    }
    sendPage(res, site->ListingPage(number(req.matches[1]), number(req.matches[2])));
  });
  server.Get(R"(/zu/(\d+)/list/p(\d+)\.html)", [&](const httplib::Request& req, httplib::Response& res) {
    const auto site = current.Get();
    if (!site->ListingPagesMoved()) {
      res.status = 404;
      return;
    }
    sendPage(res, site->ListingPage(number(req.matches[1]), number(req.matches[2])));
  });
  // A detail page at its address of the current design, or the old address sent on to the
  // page's new one.
  auto detail = [&](httplib::Response& res, int city, const std::string& family, int id) {
    const auto site = current.Get();
    if (const std::string moved = site->MovedDetailUrl(city, family, id); !moved.empty()) {
      res.set_redirect(moved, 301);
      return;
    }
    details.Hit();
    sendPage(res, site->DetailPage(city, family, id));
  };
  server.Get(R"(/zu/(\d+)/(rent|house)/(\d+)\.html)", [&](const httplib::Request& req, httplib::Response& res) {
    detail(res, number(req.matches[1]), req.matches[2], number(req.matches[3]));
  });
  server.Get(R"(/zu/(\d+)/(gfangyuan|fangyuan)/(\d+)/)", [&](const httplib::Request& req, httplib::Response& res) {
    detail(res, number(req.matches[1]), req.matches[2], number(req.matches[3]));
  });
  server.Get(R"(/zu/(\d+)/house/help\.html)", [&](const httplib::Request& req, httplib::Response& res) {
    sendPage(res, current.Get()->HelpPage(number(req.matches[1])));
  });
  server.Get(R"(/zu/(\d+)/house/ad/(\d+)\.html)", [&](const httplib::Request& req, httplib::Response& res) {
    sendPage(res, current.Get()->AdPage(number(req.matches[1]), number(req.matches[2])));
  });
  server.Get(R"(/truth/(\d+)/(\d+)\.txt)", [&](const httplib::Request& req, httplib::Response& res) {
    sendText(res, current.Get()->TruthText(number(req.matches[1]), number(req.matches[2])));
  });
  server.Get("/stats.txt", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> g(details.lock);
    sendText(res, "details=" + std::to_string(details.count) + "\nfirst_ms=" + std::to_string(details.firstMs) +
                      "\nlast_ms=" + std::to_string(details.lastMs) + "\n");
  });
  server.Get("/expected.txt",
             [&](const httplib::Request&, httplib::Response& res) { sendText(res, current.Get()->ExpectedText()); });
  // Test aid: the house site takes another design at once, and every city gains listings.
  server.Get("/switch-layout", [&](const httplib::Request& req, httplib::Response& res) {
    long long to = 0;
    if (!ParseInt(req.get_param_value("to").c_str(), 1, 6, to)) {
      res.status = 400;
      res.set_content("to=1..6\n", "text/plain; charset=utf-8");
      return;
    }
    current.Switch(static_cast<int>(to));
    res.set_content("layout=" + std::to_string(to), "text/plain; charset=utf-8");
  });

  // The used-car site: city selection, listing pages below "<code>/ershouche/", detail
  // pages, and the two ad redirectors that send a listing link on to its detail page.
  server.Get("/changecity.aspx",
             [&](const httplib::Request&, httplib::Response& res) { sendPage(res, current.Get()->ChangeCityPage()); });
  server.Get(R"(/([a-z]+\d*)/ershouche/0/(pn(\d+))?)", [&](const httplib::Request& req, httplib::Response& res) {
    const auto site = current.Get();
    const int page = req.matches[3].length() ? number(req.matches[3]) : 1;
    sendPage(res, site->CarListingPage(site->CarCityOf(req.matches[1]), page));
  });
  server.Get(R"(/([a-z]+\d*)/ershouche/(\d+)x\.shtml)", [&](const httplib::Request& req, httplib::Response& res) {
    const auto site = current.Get();
    details.Hit();
    sendPage(res, site->CarDetailPage(site->CarCityOf(req.matches[1]), number(req.matches[2])));
  });
  for (const char* ad : {"/click/clk", "/jump/adJump"}) {
    server.Get(ad, [&](const httplib::Request& req, httplib::Response& res) {
      const std::string target = current.Get()->AdTarget(req.get_param_value("t"));
      if (target.empty()) {
        sendPage(res, std::string());
        return;
      }
      res.set_redirect(target, 302);
    });
  }
  server.Get(R"(/car/truth/(\d+)/(\d+)\.txt)", [&](const httplib::Request& req, httplib::Response& res) {
    sendText(res, current.Get()->CarTruthText(number(req.matches[1]), number(req.matches[2])));
  });
  server.Get("/car/expected.txt",
             [&](const httplib::Request&, httplib::Response& res) { sendText(res, current.Get()->CarExpectedText()); });
  // The maker's service: the contact window's request.
  demo::AddContactRoute(server);
  // and the self-update's configuration document and downloads.
  if (!demo::AddUpdateRoutes(server, root, opt.update)) return 1;

#ifdef _WIN32
  // Windows: Ctrl-C, Ctrl-Break or the console closing end it (the handler runs on a thread
  // of its own); a starter without a console ends the process.
  SetConsoleCtrlHandler(
      [](DWORD) -> BOOL {
        std::fflush(stdout);
        std::_Exit(0);
      },
      TRUE);
#else
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    // Nothing to save: end at once rather than wait out the clients' kept-alive connections.
    std::fflush(stdout);
    std::_Exit(0);
  });
#endif

  // The first line a starter reads: where to find us.
  std::cout << "listening on " << root << std::endl;
  std::fflush(stdout);

  bool ok = server.listen_after_bind();
  while (outage.WaitForEnd()) {
    // Back on the same port.
    if (!server.bind_to_port("127.0.0.1", port)) {
      std::fprintf(stderr, "qorv-demo-site: cannot listen on 127.0.0.1:%d again after the outage\n", port);
      std::_Exit(1);
    }
    ok = server.listen_after_bind();
  }
  std::fprintf(stderr, "qorv-demo-site: the server stopped\n");
  std::_Exit(ok ? 0 : 1);
}

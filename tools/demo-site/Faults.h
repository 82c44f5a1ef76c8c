#pragma once

#include <array>
#include <mutex>
#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

// Detail pages that misbehave on purpose, the same way on every run: listing I of every
// city gets the fault numbered I mod 9 (0: none) when that fault is switched on.
namespace demo {

class TDemoSite;

enum class TFault {
  None = 0,
  Huge,      // the genuine page padded to 20 MB
  GbkLabel,  // says charset=gbk (header and meta), sends UTF-8
  Reset,     // half the body, then the connection closes
  Hang,      // the headers, then silence for the hang time, then the connection closes
  Status500,
  Status404,
  RedirectLoop,  // 302 to ?loop=1, which sends to ?loop=2, which sends back to ?loop=1
  Garbage,       // 64 KB of binary noise as application/octet-stream
};
constexpr int kFaultCount = 9;  // with None

struct TFaultOptions {
  unsigned kinds = 0;   // bit k: fault k is on (never bit 0)
  int hangMs = 600000;  // long enough that only the client's own limits end it
  bool On() const { return kinds != 0; }
};

// The usage lines of the fault options.
extern const char* const kFaultUsage;

// Takes the fault option args[0] and its value args[1]: the number of arguments used, 0 when
// args[0] is not a fault option, -1 (after saying why on stderr) on a bad value.
int ParseFaultOption(int argc, char** args, TFaultOptions& opt);

// "huge", "gbk", "reset", "hang", "500", "404", "loop", "garbage"; "none" for None.
const char* FaultName(TFault f);

class TFaults {
 public:
  // gbk: the site serves its pages in GBK; a faulted page that sends the page's text sends
  // it the same way (except the GBK-labelled one, which always sends UTF-8).
  TFaults(TFaultOptions opt, bool gbk);

  TFault FaultOf(int index) const;

  // Answers, for the site as it stands, what the faults own: faulted detail pages, /faults.txt, /expected-faults.txt
  // and, while faults are on, /expected.txt (as a correct collector leaves the store under them). False when the
  // request is not theirs.
  bool Serve(const TDemoSite& site, const httplib::Request& req, httplib::Response& res);

  // One line per listing: city, index, fault, fate (stored, garbled, dropped, lost), and for
  // a record the telephone, title and contact it is stored with, then the page address.
  std::string ExpectedFaultsText(const TDemoSite& site) const;
  // /expected.txt's lines with the deliverable column as the faults leave it.
  std::string ExpectedText(const TDemoSite& site) const;
  // "KIND=N" per fault: faulted pages asked for (a redirect loop counts once, at its entry).
  std::string StatsText() const;

 private:
  struct TFate {
    const char* fate = "dropped";
    std::string Tel, HName, UName;
  };
  TFate FateOf(const TDemoSite& site, int city, int index) const;
  std::string Encoded(const std::string& utf8) const;
  void Count(TFault f);

  TFaultOptions m_opt;
  bool m_gbk;
  mutable std::mutex m_lock;
  std::array<long long, kFaultCount> m_served{};
};

}  // namespace demo

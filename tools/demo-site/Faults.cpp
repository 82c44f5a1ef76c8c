/*
 * Makes chosen detail pages of the demo site misbehave in a repeatable way and states what a
 * collector should end up with. ParseFaultOption turns the command line into a bit mask, and
 * FaultOf maps a listing index to a fault through that mask. Serve and the expectation texts both
 * ask FaultOf, so answers and predictions agree. Serve is tried before the site's own routes: true
 * means the response is filled in, false passes the request on. After construction only the served
 * counters change, guarded by m_lock.
 */
#include "Faults.h"

// The library's build options come with the httplib::httplib target.
#include <httplib.h>

#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include "DemoSite.h"
#include "support/TextCodec.h"

namespace demo {

namespace {

// Indexed by the TFault value, so the order must follow the enum; ParseKinds turns a position here
// straight into a bit number.
constexpr const char* kNames[kFaultCount] = {"none", "huge", "gbk", "reset", "hang", "500", "404", "loop", "garbage"};
constexpr std::size_t kHugeBytes = 20u * 1024 * 1024;
constexpr std::size_t kGarbageBytes = 64 * 1024;
// Bits 1 to 8: 511 with bit 0 cleared is 510. Bit 0 stays clear so that listings with remainder 0
// remain genuine.
constexpr unsigned kAllFaults = ((1u << kFaultCount) - 1) & ~1u;

// Scrambles 64 bits one-to-one: the addition, the xor-shifts and the odd multipliers can each be
// undone, so different inputs never share an output. Serve builds its repeatable noise from it.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Kind names separated by commas ("all" for every one); false on an unknown name.
bool ParseKinds(const std::string& list, unsigned& kinds) {
  kinds = 0;
  std::size_t from = 0;
  // With <= the piece after the last comma is examined even when empty, so "", "huge," and
  // "huge,,gbk" are refused as unknown names. After the last piece from is size + 1 and the loop
  // ends.
  while (from <= list.size()) {
    const std::size_t comma = std::min(list.find(',', from), list.size());
    const std::string name = list.substr(from, comma - from);
    if (name == "all") {
      kinds |= kAllFaults;
    } else {
      // Starting at 1 keeps "none" from being accepted and bit 0 from being set. "hang,gbk" gives
      // 16 + 4 = 20.
      int k = 1;
      while (k < kFaultCount && name != kNames[k]) ++k;
      if (k == kFaultCount) return false;
      kinds |= 1u << k;
    }
    from = comma + 1;
  }
  return kinds != 0;
}

// The listing title as the house reader keeps it: cut at a "[" from position 5 on, cut at
// "【", "&nbsp;" removed, trimmed. Needed here to know what a misread title turns into.
QString KeptTitle(QString t) {
  const qsizetype bracket = t.indexOf(QLatin1Char('['));
  if (bracket >= 5) t.truncate(bracket);
  const qsizetype lenticular = t.indexOf(QChar(0x3010));
  // Position 0 counts here, so a title that starts with this bracket becomes empty, and FateOf
  // then leaves the listing dropped.
  if (lenticular >= 0) t.truncate(lenticular);
  t.remove(QStringLiteral("&nbsp;"), Qt::CaseInsensitive);
  // Trimming comes last because removing "&nbsp;" can bring blanks to the ends.
  qsizetype b = 0, e = t.size();
  while (b < e && t[b].unicode() <= 32) ++b;
  while (e > b && t[e - 1].unicode() <= 32) --e;
  return t.mid(b, e - b);
}

// UTF-8 text as a GBK reader sees it where the page has it. The bytes just before and
// after the page's text fields are ">", "\"" or "<", which no GBK pair takes in, so the
// reading of the field alone, closed by such a byte, is the reading in place.
std::string MisreadAsGbk(const std::string& utf8) {
  // A Chinese character is usually three bytes in UTF-8: two make a GBK pair and the third is left
  // facing "<". Without the added "<" that last byte would meet the end of input instead, which a
  // decoder may treat differently.
  QString s = TTextCodec::Gbk().Decode(QByteArray::fromStdString(utf8 + "<"));
  if (s.endsWith(QLatin1Char('<'))) s.chop(1);
  return s.toStdString();
}

}  // namespace

const char* const kFaultUsage =
    "  --faults           detail pages of listing I misbehave by I mod 9 (see --fault-kinds)\n"
    "  --fault-kinds L    only these faults, comma-separated: 1 huge, 2 gbk, 3 reset, 4 hang,\n"
    "                     5 500, 6 404, 7 loop, 8 garbage (the numbers are I mod 9); all\n"
    "  --hang-ms MS       how long a hanging page stays silent (default 600000)\n";

// --fault-kinds switches faults on even without --faults, while --hang-ms alone does not. A
// refused --hang-ms value leaves opt unchanged.
int ParseFaultOption(int argc, char** args, TFaultOptions& opt) {
  const std::string a = args[0];
  if (a == "--faults") {
    if (!opt.kinds) opt.kinds = kAllFaults;  // --fault-kinds, before or after, narrows it
    return 1;
  }
  if (a != "--fault-kinds" && a != "--hang-ms") return 0;
  if (argc < 2) {
    std::fprintf(stderr, "qorv-demo-site: %s wants a value\n", a.c_str());
    return -1;
  }
  const std::string v = args[1];
  if (a == "--fault-kinds") {
    if (!ParseKinds(v, opt.kinds)) {
      std::fprintf(stderr,
                   "qorv-demo-site: --fault-kinds wants names from: all huge gbk reset hang 500 404 loop garbage\n");
      return -1;
    }
    return 2;
  }
  char* end = nullptr;
  const long ms = std::strtol(v.c_str(), &end, 10);
  // Refuses an empty value, trailing characters such as "10s", and anything outside an hour; a
  // number too big for long comes back as LONG_MAX or LONG_MIN and fails the range test too.
  if (!end || *end != '\0' || end == v.c_str() || ms < 0 || ms > 3600000) {
    std::fprintf(stderr, "qorv-demo-site: --hang-ms wants 0..3600000\n");
    return -1;
  }
  opt.hangMs = static_cast<int>(ms);
  return 2;
}

const char* FaultName(TFault f) { return kNames[static_cast<int>(f)]; }

TFaults::TFaults(TFaultOptions opt, bool gbk) : m_opt(opt), m_gbk(gbk) {}

TFault TFaults::FaultOf(int index) const {
  // Index 11 gives 2, the gbk fault if bit 2 is set; index 9 gives 0, whose bit is never set. The
  // index must not be negative, or the shift count would be too.
  const int k = index % kFaultCount;
  return (m_opt.kinds >> k) & 1u ? static_cast<TFault>(k) : TFault::None;
}

// Predicts a listing's outcome without serving it. Tel is filled in only for a record that is
// kept, and ExpectedText counts records by that, so a new case must leave Tel empty unless the
// listing is stored.
TFaults::TFate TFaults::FateOf(const TDemoSite& site, int city, int index) const {
  const TListing l = site.Listing(city, index);
  TFate f;
  switch (FaultOf(index)) {
    case TFault::None:
      if (l.deliverable) f = {"stored", l.Tel, l.HName, l.UName};
      break;
    case TFault::Huge:
      f.fate = "lost";  // over the collectors' page limit: refused, not read
      break;
    case TFault::GbkLabel: {
      // ASCII survives the misreading: the telephone, the markers; the Chinese text does not.
      const std::string title = KeptTitle(QString::fromStdString(MisreadAsGbk(l.rawTitle))).toStdString();
      // A record needs a title that survives the cutting and a telephone that does not begin with
      // 400; otherwise the default "dropped" stands.
      if (!title.empty() && !l.Tel.empty() && l.Tel.rfind("400", 0) != 0)
        f = {"garbled", l.Tel, title, MisreadAsGbk(l.UName)};
      break;
    }
    case TFault::Garbage:
      break;  // arrives, but holds nothing to read
    default:
      f.fate = "lost";  // never arrives whole
      break;
  }
  return f;
}

std::string TFaults::ExpectedFaultsText(const TDemoSite& site) const {
  std::string s = "# city\tindex\tfault\tfate\tTel\tHName\tUName\turl\n";
  for (const TCity& c : site.Cities())
    for (int i = 0; i < site.Listings(); ++i) {
      const TFate f = FateOf(site, c.number, i);
      // Empty fields still get their tabs, so a lost or dropped listing has the same eight columns
      // as a stored one.
      s += std::to_string(c.number) + "\t" + std::to_string(i) + "\t" + FaultName(FaultOf(i)) + "\t" + f.fate + "\t" +
           f.Tel + "\t" + f.HName + "\t" + f.UName + "\t" + site.Listing(c.number, i).url + "\n";
    }
  return s;
}

std::string TFaults::ExpectedText(const TDemoSite& site) const {
  std::string s = "# city\tname\tlistings\tdeliverable\tpages\turl\n";
  for (const TCity& c : site.Cities()) {
    int records = 0;
    // Stored and garbled listings both count. With 45 listings and every fault on, only remainders
    // 0 and 2 can count, five indices each, so the result is at most 10.
    for (int i = 0; i < site.Listings(); ++i)
      if (!FateOf(site, c.number, i).Tel.empty()) ++records;
    s += std::to_string(c.number) + "\t" + c.name + "\t" + std::to_string(site.Listings()) + "\t" +
         std::to_string(records) + "\t" + std::to_string(site.ListingPages(c.number)) + "\t" + site.Root() + "city/" +
         std::to_string(c.number) + "/\n";
  }
  return s;
}

std::string TFaults::StatsText() const {
  // Requests are answered on several threads. The mutex is not recursive, so neither this method
  // nor Count may be called with it held.
  std::lock_guard<std::mutex> g(m_lock);
  std::string s;
  for (int k = 1; k < kFaultCount; ++k) s += std::string(kNames[k]) + "=" + std::to_string(m_served[k]) + "\n";
  return s;
}

void TFaults::Count(TFault f) {
  std::lock_guard<std::mutex> g(m_lock);
  ++m_served[static_cast<int>(f)];
}

std::string TFaults::Encoded(const std::string& utf8) const {
  if (!m_gbk) return utf8;
  const QByteArray b = TTextCodec::Gbk().Encode(QString::fromStdString(utf8));
  return b.toStdString();
}

bool TFaults::Serve(const TDemoSite& site, const httplib::Request& req, httplib::Response& res) {
  const char* const text = "text/plain; charset=utf-8";
  if (req.path == "/faults.txt") {
    res.set_content(StatsText(), text);
    return true;
  }
  if (req.path == "/expected-faults.txt") {
    res.set_content(ExpectedFaultsText(site), text);
    return true;
  }
  // The two texts above answer even with no fault on; /expected.txt is taken over only while
  // faults are on, and otherwise falls through to the site's own route.
  if (!m_opt.On()) return false;
  if (req.path == "/expected.txt") {
    res.set_content(ExpectedText(site), text);
    return true;
  }

  // Built once, on first use. The limits of four and six digits keep both std::stoi calls within
  // int.
  static const std::regex detail(R"(/zu/(\d{1,4})/(rent|gfangyuan|fangyuan|house)/(\d{1,6})(\.html|/))");
  std::smatch m;
  if (!std::regex_match(req.path, m, detail)) return false;
  const int city = std::stoi(m[1]);
  const int id = std::stoi(m[3]);
  const std::string family = m[2];
  // Only the addresses the site itself links; the rest is the router's 404.
  if ((family == "rent" || family == "house") != (m[4] == ".html")) return false;
  const std::string page = site.DetailPage(city, family, id);
  if (page.empty()) return false;
  const TFault fault = FaultOf(id - TDemoSite::kFirstId);
  if (fault == TFault::None) return false;

  const std::string html = m_gbk ? "text/html; charset=gbk" : "text/html; charset=utf-8";
  if (fault == TFault::RedirectLoop) {
    // req.path carries no query, so each hop matches the same page and fault again: no value leads
    // to 1, 1 to 2, and 2 back to 1.
    const std::string hop = req.get_param_value("loop");
    if (hop.empty()) Count(fault);
    res.set_redirect(req.path + (hop == "1" ? "?loop=2" : "?loop=1"), 302);
    return true;
  }
  // Counted per request, before the answer goes out, so a client's retries add up.
  Count(fault);
  switch (fault) {
    case TFault::Huge: {
      std::string padded = page;
      const std::size_t at = padded.rfind("</body>");
      // The filler is an HTML comment of 80-byte lines put before the last "</body>", so the
      // genuine content comes first and stays intact.
      std::string pad = "<!-- padding\n";
      const std::string line(79, 'x');
      while (pad.size() + page.size() < kHugeBytes) pad += line + "\n";
      pad += "-->\n";
      padded.insert(at == std::string::npos ? padded.size() : at, pad);
      res.set_content(Encoded(padded), html);
      break;
    }
    case TFault::GbkLabel: {
      std::string labelled = page;
      const std::string meta = "charset=" + site.charset + "\"";
      if (const std::size_t at = labelled.find(meta); at != std::string::npos)
        labelled.replace(at, meta.size(), "charset=gbk\"");
      // Sent without Encoded, so the bytes stay UTF-8 under the GBK label even when the site
      // itself serves GBK.
      res.set_content(labelled, "text/html; charset=gbk");
      break;
    }
    case TFault::Reset: {
      const std::string body = Encoded(page);
      const std::size_t half = body.size() / 2;
      // The full size is announced but only half is written: of 1000 bytes, 500 go out, and the
      // next call, at offset 500, returns false. The body is captured by value because the
      // provider runs after Serve has returned.
      res.set_content_provider(body.size(), html,
                               [body, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(body.data(), half);
                                 return false;  // the connection closes with the body half sent
                               });
      break;
    }
    case TFault::Hang: {
      // The length announced is that of the real encoded page, so the headers look genuine. The
      // sleep occupies the thread answering this connection.
      const std::size_t size = Encoded(page).size();
      const int ms = m_opt.hangMs;
      res.set_content_provider(size, html, [ms](std::size_t, std::size_t, httplib::DataSink&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return false;  // then the connection closes without a byte of the body
      });
      break;
    }
    case TFault::Status500:
      res.status = 500;
      res.set_content("<html><body>500</body></html>", "text/html; charset=utf-8");
      break;
    case TFault::Status404:
      res.status = 404;
      res.set_content("<html><body>404</body></html>", "text/html; charset=utf-8");
      break;
    case TFault::Garbage: {
      std::string noise(kGarbageBytes, '\0');
      // Seed, city and id give each page its own noise. An id has at most six digits and so stays
      // below bit 32, clear of the city.
      std::uint64_t h =
          Mix(site.Options().seed ^ (static_cast<std::uint64_t>(city) << 32) ^ static_cast<std::uint64_t>(id));
      for (std::size_t i = 0; i < noise.size(); ++i) {
        // One mixed word supplies eight bytes, lowest first: byte 8 draws a new word and byte 10
        // takes its bits 16 to 23.
        if (i % 8 == 0) h = Mix(h);
        noise[i] = static_cast<char>(h >> (8 * (i % 8)));
      }
      noise[0] = '\x01';  // never a byte-order mark
      res.set_content(noise, "application/octet-stream");
      break;
    }
    default:
      return false;
  }
  return true;
}

}  // namespace demo

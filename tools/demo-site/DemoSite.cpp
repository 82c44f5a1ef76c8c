/*
 * Builds the pages of two made-up sites, one of rentals and one of used cars, as strings worked
 * out from the options, the port, a city number and a listing index. No listing is stored: Listing
 * and CarListing derive a record from the seed through Hash each time, so a list page, a detail
 * page and the truth text for the same pair agree. A record holds raw fields, which the pages
 * show, next to the values a reader should get from them, which the truth texts print. Cities
 * count from 1 and indexes from 0, and a page's id is kFirstId plus the index. Page functions that
 * check their arguments answer an empty string when one is out of range.
 */
#include "DemoSite.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

namespace demo {

namespace {

// Real city short names first, so a collection by province finds them in the catalogue.
struct TRealCity {
  const char* name;
  // The heading the city is grouped under in CityBlocks and ChangeCityPage; cities that share one
  // land in the same block.
  const char* head;
  const char* code;  // the used-car site's path segment
};
// The last three give 广东, 江苏 and 浙江 a third city each: a province walk long enough to
// stop, resume and skip in.
constexpr TRealCity kRealCities[] = {{"北京", "B", "bj"}, {"上海", "S", "sh"}, {"广州", "G", "gz"}, {"深圳", "S", "sz"},
                                     {"杭州", "H", "hz"}, {"南京", "N", "nj"}, {"天津", "T", "tj"}, {"成都", "C", "cd"},
                                     {"武汉", "W", "wh"}, {"西安", "X", "xa"}, {"苏州", "S", "su"}, {"重庆", "C", "cq"},
                                     {"厦门", "X", "xm"}, {"青岛", "Q", "qd"}, {"大连", "D", "dl"}, {"宁波", "N", "nb"},
                                     {"长沙", "C", "cs"}, {"郑州", "Z", "zz"}, {"济南", "J", "jn"}, {"合肥", "H", "hf"},
                                     {"东莞", "D", "dg"}, {"无锡", "W", "wx"}, {"温州", "W", "wz"}};
// 23 entries. City numbers up to this count take their data from the table, and later ones get
// made-up names in the constructor.
constexpr int kRealCount = static_cast<int>(sizeof(kRealCities) / sizeof(kRealCities[0]));

const char* const kEstates[] = {"示例花园", "测试家园", "样板小区", "示范新村", "阳光示例苑", "模拟公寓"};
const char* const kContacts[] = {"测试先生", "测试女士", "示例先生", "示例女士", "样板先生"};
const char* const kAdjectives[] = {"精装修", "拎包入住", "近地铁", "南北通透", "家电齐全"};
const char* const kTypes[] = {"普通住宅", "公寓", "老公房", "别墅"};
const char* const kOrients[] = {"南北", "东", "南", "西南", "东西"};

// Writes 0 to 99 in Chinese numerals. Ten to nineteen have no leading digit, so 12 gives 十二 and 23
// gives 二十三; the empty entry for zero makes 20 come out as 二十, and 0 alone as an empty string. A
// larger k would read past the ten entries. The constructor passes at most 99 - 23 = 76.
std::string ChineseNumber(int k) {
  static const char* const digits[] = {"", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  if (k < 10) return digits[k];
  std::string s = k >= 20 ? digits[k / 10] : "";
  s += "十";
  s += digits[k % 10];
  return s;
}

// Fills with zeros on the left, so Pad(7, 4) is "0007". A number wider than width is not cut, and
// the buffer holds at most 15 characters.
std::string Pad(int v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, v);
  return buf;
}

// One step of the SplitMix64 generator: add a constant, then shift, xor and multiply. Unsigned
// arithmetic wraps by definition, so a value gives the same result on each platform, and
// neighbouring inputs give unrelated outputs.
std::uint64_t SplitMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The family follows from the index alone: 0 is rent, 1 is gfangyuan, 2 is fangyuan, 3 is rent
// again. The index must not be negative, which is why callers taking an id test the range first.
const char* FamilyOf(int index) {
  static const char* const families[] = {"rent", "gfangyuan", "fangyuan"};
  return families[index % 3];
}

// Why a listing is not handed on, in the order the rules are checked.
enum class TDefect { None, NoPhone, ServiceNumber, NoTitle };
// The first rule that matches wins. Index 6 has no telephone, 10 a service number and 18 no title;
// 76 meets both of the first two rules (76 % 7 is 6, 76 % 11 is 10) and counts as NoPhone. The
// city plays no part, so each city has the same defects at the same indexes.
TDefect DefectOf(int index) {
  if (index % 7 == 6) return TDefect::NoPhone;
  if (index % 11 == 10) return TDefect::ServiceNumber;
  if (index % 19 == 18) return TDefect::NoTitle;
  return TDefect::None;
}

// False for 12, 25, 38 and so on. Missing facts are no defect: index 12 shows no fact list and is
// still deliverable.
bool HasFacts(int index) { return index % 13 != 12; }

// A telephone number as design 3 shows it: in groups split by spaces (3-4-4 for a mobile
// number, 3-3-4 for a "400" one).
std::string SpacedPhone(const std::string& tel) {
  // 13800010004 becomes "138 0001 0004".
  if (tel.size() == 11) return tel.substr(0, 3) + " " + tel.substr(3, 4) + " " + tel.substr(7);
  // 4000010010 becomes "400 001 0010".
  if (tel.size() == 10) return tel.substr(0, 3) + " " + tel.substr(3, 3) + " " + tel.substr(6);
  // Any other length, the empty string included, goes back unchanged.
  return tel;
}

// A value inside a double-quoted attribute. Entities the page shows on purpose (a title's
// "&nbsp;") stay as they are.
std::string Attr(const std::string& v) {
  // Replacing byte by byte is fine for UTF-8, since no byte of a multi-byte character equals a
  // double quote.
  std::string s;
  for (char c : v) s += c == '"' ? std::string("&quot;") : std::string(1, c);
  return s;
}

// A JSON string as JSON.stringify writes it: Chinese as UTF-8 characters, not escaped.
std::string Json(const std::string& v) {
  std::string s = "\"";
  // The bytes are taken as unsigned because with a signed char the bytes of a Chinese character
  // would be negative, pass the test below 0x20 and be escaped as control characters.
  for (unsigned char c : v) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      s += buf;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "\"";
}

}  // namespace

// Options out of range are moved to the nearest limit, not refused. At most 99 cities and 9999
// listings keep a city number to two digits and these indexes to four, so "13800" plus the padded
// city and index has 11 digits.
TDemoSite::TDemoSite(TOptions opt, int port) : m_opt(opt), m_port(port) {
  m_opt.cities = std::clamp(m_opt.cities, 1, 99);
  m_opt.listings = std::clamp(m_opt.listings, 0, 9999);
  m_opt.layout = std::clamp(m_opt.layout, 1, 6);
  m_opt.switchAdds = std::clamp(m_opt.switchAdds, 0, 999);
  // Cities are added in order of their number, so city n stands at m_cities[n - 1]. The lookups in
  // the rest of the class depend on this.
  for (int n = 1; n <= m_opt.cities; ++n) {
    TCity c;
    c.number = n;
    if (n <= kRealCount) {
      c.name = kRealCities[n - 1].name;
      c.head = kRealCities[n - 1].head;
      c.code = kRealCities[n - 1].code;
    } else {
      // City 24 is the first one past the table: its name is 示例市一 and its code c24. The number in
      // the code keeps it apart from the letter codes of the table.
      c.name = "示例市" + ChineseNumber(n - kRealCount);
      c.head = "示例";
      c.code = "c" + std::to_string(n);
    }
    m_cities.push_back(std::move(c));
  }
}

// Returns a changed copy and leaves this site as it is. The additions pile up over a chain of
// switches: with switchAdds 5, switching the result once more gives m_added 10. Since
// m_opt.listings, the seed and the port stay the same, the listings already there keep their
// index, id and contents; their address changes when design 6 is entered or left.
TDemoSite TDemoSite::Switched(int layout) const {
  TDemoSite s = *this;
  s.m_opt.layout = std::clamp(layout, 1, 6);
  s.m_added += m_opt.switchAdds;
  return s;
}

// Ends with a slash, so callers append paths that do not begin with one.
std::string TDemoSite::Root() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

std::string TDemoSite::RentBase(int city) const { return Root() + "zu/" + std::to_string(city) + "/"; }

// Rounds up and gives at least one page, so a city without listings still has a page 1. If
// kPerPage were 20, 41 listings would give (41 + 19) / 20 = 3. The city is not used, so all cities
// have the same number of pages.
int TDemoSite::ListingPages(int) const { return std::max(1, (Listings() + kPerPage - 1) / kPerPage); }

// Turns a place in the list into a listing index, with added listings first and the newest on top.
// With 10 listings and 3 added, positions 0, 1 and 2 hold indexes 12, 11 and 10, and position 3
// holds index 0. The older listings move down the list without changing their index, and so keep
// their ids.
int TDemoSite::IndexAt(int position) const {
  return position < m_added ? m_opt.listings + m_added - 1 - position : position - m_added;
}

// Counts with the same DefectOf that sets deliverable in Listing, so the total matches the
// records. The result does not depend on the city.
int TDemoSite::Deliverable(int) const {
  int n = 0;
  for (int i = 0; i < Listings(); ++i)
    if (DefectOf(i) == TDefect::None) ++n;
  return n;
}

// Mixes again after each part, so swapping city and index gives another value, which a plain xor
// of the parts would not. The salt separates the draws made for one listing: rentals use 1 to 12
// and used cars 20 to 31. A new field needs a salt of its own, or it would move in step with an
// existing one; changing a salt in use changes the data of the whole site.
std::uint64_t TDemoSite::Hash(int city, int index, int salt) const {
  std::uint64_t h = SplitMix(m_opt.seed);
  h = SplitMix(h ^ static_cast<std::uint64_t>(city));
  h = SplitMix(h ^ static_cast<std::uint64_t>(index));
  return SplitMix(h ^ static_cast<std::uint64_t>(salt));
}

// Derives the whole record for one listing. Neither argument is checked here although m_cities is
// indexed with the city, so the caller must pass 1 to m_opt.cities and an index from 0 up. Fields
// beginning with raw are page text; the others are the values expected from it.
TListing TDemoSite::Listing(int city, int index) const {
  TListing l;
  l.city = city;
  l.index = index;
  l.family = FamilyOf(index);
  const int id = kFirstId + index;
  // After the move a single "house" path serves all families, though l.family keeps its value.
  // Before it, rent addresses end in ".html" and those of the other two families in a slash.
  if (DetailPagesMoved())
    l.url = RentBase(city) + "house/" + std::to_string(id) + ".html";
  else
    l.url = RentBase(city) + l.family + "/" + std::to_string(id) + (l.family == "rent" ? ".html" : "/");
  const TDefect defect = DefectOf(index);
  l.deliverable = defect == TDefect::None;

  const std::string estate = Pick(kEstates, city, index, 1);
  // 1 to 4 rooms, and 1 or 2 each of halls and baths.
  const int rooms = 1 + static_cast<int>(Hash(city, index, 2) % 4);
  const int halls = 1 + static_cast<int>(Hash(city, index, 3) % 2);
  const int baths = 1 + static_cast<int>(Hash(city, index, 4) % 2);
  const std::string adj = Pick(kAdjectives, city, index, 5);
  const std::string r = std::to_string(rooms) + "室";
  const std::string rh = r + std::to_string(halls) + "厅";
  // Five title shapes in turn, each pairing the text on the page with the title expected from it.
  switch (index % 5) {
    case 0:
      l.HName = estate + " " + rh + " " + adj;
      l.rawTitle = l.HName;
      break;
    case 1:  // a bracket at the start stays
      l.HName = "[整租]" + estate + r;
      l.rawTitle = l.HName;
      break;
    case 2:
      l.HName = estate + rh;
      // The expected title ends where this closing bracket note begins, so index 2 keeps estate
      // and layout only. Case 3 does the same with the full-width brackets 【】, where the note
      // follows the room count.
      l.rawTitle = l.HName + "[押一付三]";
      break;
    case 3:
      l.HName = estate + " " + r;
      l.rawTitle = l.HName + "【免中介费】";
      break;
    default:
      l.HName = estate + r + adj;
      // The entity stands here in both lower and upper case while HName joins its parts directly:
      // a reader must drop both spellings and put no space in their place.
      l.rawTitle = estate + "&nbsp;" + r + "&NBSP;" + adj;
      break;
  }
  // Runs after the switch so that it overrides whichever shape was chosen. Index 18 shows a title
  // of nothing but "&nbsp;", which leaves an empty HName.
  if (defect == TDefect::NoTitle) {
    l.HName.clear();
    l.rawTitle = "&nbsp;";
  }

  l.UName = Pick(kContacts, city, index, 6);
  if (defect == TDefect::ServiceNumber) {
    // Ten digits: city 1, index 10 gives 4000010010, shown as "400 001 0010". Tel is filled in
    // although the listing is not deliverable.
    l.Tel = "4000" + Pad(city, 2) + Pad(index, 4);
    l.rawPhone = "400 0" + Pad(city, 2) + " " + Pad(index, 4);
  } else if (m_opt.agents && defect != TDefect::NoPhone && index % 9 == 4) {
    // One of the two agents of the whole site, whatever the city.
    l.Tel = "1390000000" + std::to_string(index / 9 % 2);
    // Index 4 gives 4 / 9 % 2 = 0 and the number 13900000000; index 31 gives 3 % 2 = 1 and
    // 13900000001. Many listings thus share two numbers across all cities. The defects are tested
    // before this branch, so a listing without a telephone, such as index 13, stays without one.
    l.rawPhone = l.Tel;
  } else if (defect != TDefect::NoPhone) {
    // City 3, index 5 gives 13800030005. As 5 % 4 is 1, the page shows it as "138 0003 0005". With
    // NoPhone no branch is taken, and both Tel and rawPhone stay empty.
    l.Tel = "13800" + Pad(city, 2) + Pad(index, 4);
    // Every fourth number is shown in groups.
    l.rawPhone = index % 4 == 1 ? l.Tel.substr(0, 3) + " " + l.Tel.substr(3, 4) + " " + l.Tel.substr(7) : l.Tel;
  }
  l.dz = m_cities[city - 1].name + "示例区示例路" + std::to_string(1 + Hash(city, index, 7) % 300) + "号";

  // Without facts these fields stay empty: the detail pages leave out their fact block and
  // TruthText prints the keys with nothing after them.
  if (HasFacts(index)) {
    l.hx = rh + std::to_string(baths) + "卫";
    l.mj = std::to_string(35 + Hash(city, index, 8) % 140) + "平米";
    l.xq = estate;
    l.lx = Pick(kTypes, city, index, 9);
    l.cx = Pick(kOrients, city, index, 10);
    const int floor = 1 + static_cast<int>(Hash(city, index, 11) % 30);
    // Adds 0 to 14 to the floor, so the total is never lower than the floor itself.
    const int total = floor + static_cast<int>(Hash(city, index, 12) % 15);
    const std::string f = std::to_string(floor);
    const std::string t = std::to_string(total);
    // Six floor notations in turn. For floor 12 of 18, "12/18" is expected as "第12层 共18层" and
    // "12/" as "第12层"; "共0层" is expected to give nothing, so lc stays empty there, while "高层" and
    // "/18" are kept as they stand.
    switch (index % 6) {
      case 1:
        l.rawFloor = f + "/";
        l.lc = "第" + f + "层";
        break;
      case 2:
        l.rawFloor = "共0层";
        break;
      case 3:
        l.rawFloor = l.lc = "高层";
        break;
      case 4:
        l.rawFloor = l.lc = "/" + t;
        break;
      default:
        l.rawFloor = f + "/" + t;
        l.lc = "第" + f + "层 共" + t + "层";
        break;
    }
  }
  return l;
}

// Leaves the body element open, so each caller has to end its page with the closing body and html
// tags. Title and extraHead go in unescaped.
std::string TDemoSite::PageHead(const std::string& title, const std::string& extraHead) const {
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + charset +
         "\">\n<title>" + title + "</title>\n" + extraHead + "</head>\n<body>\n";
}

// Builds the city blocks shared by the home page and the city list, mixed with entries a reader
// has to pass over: blocks whose head marks no city group, anchors lacking an address or a name,
// and a repeated name.
std::string TDemoSite::CityBlocks(bool home) const {
  // The option removes 北京 from the home page alone; the city list page passes false and still
  // shows it.
  const bool beijingHere = !(home && m_opt.noBeijingHome);
  const std::string root = Root();
  std::string s = "<div class=\"city_list\">\n";
  // A head of three characters: not a city block.
  s += "<dl>\n<dt>直辖市</dt>\n<dd>";
  if (beijingHere) s += "<a href=\"" + root + "city/zx/1/\">北京</a> ";
  s += "<a href=\"" + root + "city/zx/2/\">直辖示例</a></dd>\n</dl>\n";
  // No head at all: not a city block either.
  s += "<dl><dt></dt><dd><a href=\"" + root + "city/none/1/\">空头示例</a></dd></dl>\n";

  std::map<std::string, std::vector<const TCity*>> byHead;  // ASCII heads sort before "示例"
  // Within a head the cities stay in order of their number. The map holds pointers into m_cities,
  // which stay valid because nothing here changes that vector.
  for (const TCity& c : m_cities) {
    if (c.name == "北京" && !beijingHere) continue;
    byHead[c.head].push_back(&c);
  }
  bool first = true;
  const TCity* lastListed = nullptr;
  for (const auto& [head, cities] : byHead) {
    s += "<dl>\n<dt>" + head + "</dt>\n<dd>\n";
    for (const TCity* c : cities) {
      s += "<a href=\"" + root + "city/" + std::to_string(c->number) + "/\">" + c->name + "</a>\n";
      lastListed = c;
    }
    // The two useless anchors go into the first block only.
    if (first) {
      // Anchors without an address or without a name give no city.
      s += "<a class=\"more\">更多</a>\n<a href=\"" + root + "city/empty/\"></a>\n";
      first = false;
    }
    s += "</dd>\n</dl>\n";
  }
  // A name listed a second time, with another address: the first one counts.
  s += "<dl><dt>其他</dt><dd>";
  // Null when no city was listed, which happens on the home page with a single city, 北京, and
  // noBeijingHome set. With the 23 table cities it is 郑州, the last one under Z.
  if (lastListed)
    s += "<a href=\"" + root + "city/dup/" + std::to_string(lastListed->number) + "/\">" + lastListed->name + "</a> ";
  // This city is on the home page and not in the city list, so the two pages each hold a name the
  // other lacks.
  if (home && m_opt.noBeijingHome) s += "<a href=\"" + root + "city/home/1/\">首页示例</a>";
  s += "</dd></dl>\n</div>\n";
  return s;
}

std::string TDemoSite::HomePage() const {
  return PageHead("示例房产网 - 演示站点") +
         "<div class=\"header\"><h1>示例房产网</h1><p>演示站点，所有数据均为虚构</p></div>\n" + CityBlocks(true) +
         "<p><a href=\"/sy-city.html\">全部城市</a></p>\n</body>\n</html>\n";
}

std::string TDemoSite::CityListPage() const {
  return PageHead("全部城市 - 示例房产网") + CityBlocks(false) + "</body>\n</html>\n";
}

std::string TDemoSite::CityPage(int city) const {
  // Must come before the lookup below, which does not check the index.
  if (city < 1 || city > m_opt.cities) return {};
  const std::string& name = m_cities[city - 1].name;
  const std::string n = std::to_string(city);
  // Only the rent link is absolute: the first "127.0.0.1" of the page stands in it.
  return PageHead(name + "房产网 - 示例房产网") +
         "<div class=\"nav\">\n<a href=\"/index.html\">首页</a>\n<a href=\"/city/" + n +
         "/xinfang/\">新房</a>\n<a href=\"/city/" + n + "/ershoufang/\">二手房</a>\n<a href=\"" + RentBase(city) +
         "\" class=\"zu\">租房</a>\n</div>\n<p>欢迎来到" + name + "（演示站点，数据均为虚构）</p>\n</body>\n</html>\n";
}

// A listing without a title gets its id as link text, so the list page still links to it and the
// missing title shows on the detail page.
std::string TDemoSite::ListingAnchor(int city, int index) const {
  const TListing l = Listing(city, index);
  const std::string text = l.HName.empty() ? "房源" + std::to_string(kFirstId + index) : l.HName;
  return "<a href=\"" + l.url + "\" class=\"t\" target=\"_blank\">" + text + "</a>";
}

std::string TDemoSite::ListingPage(int city, int page) const {
  if (city < 1 || city > m_opt.cities || page < 1) return {};
  if (m_opt.layout == 6) return MovedListingPage(city, page);
  const std::string& name = m_cities[city - 1].name;
  const std::string base = RentBase(city);
  // Past the last page the site shows the last one again, as the real one does.
  const int shown = std::min(page, ListingPages(city));
  // The title and the pager keep the page that was asked for, while the rows come from shown. With
  // 3 pages, page 9 repeats the rows of page 3 and still links to page 10, so a walk along the
  // next links has to notice the repeated listings to stop.
  std::string s = PageHead(name + "租房 第" + std::to_string(page) + "页 - 示例房产网");
  // The recommended listing repeats the first listing's link on every page.
  if (Listings() > 0) s += "<div class=\"recommend\">推荐房源：" + ListingAnchor(city, 0) + "</div>\n";
  s += "<div id=\"list-content\">\n";
  // The rows are positions from up to, but not including, to. The last page may be short, and
  // without listings both are 0 and the loop does not run.
  const int from = (shown - 1) * kPerPage;
  const int to = std::min(Listings(), shown * kPerPage);
  for (int p = from; p < to; ++p) {
    // The loop counts places in the list, not indexes. After a switch with additions the two
    // differ: index 0, which the recommendation above links to, then stands at position m_added.
    const int i = IndexAt(p);
    const TListing l = Listing(city, i);
    // Each row links to the same address twice, once around the picture and once around the title,
    // so a reader has to drop duplicates.
    s += "<div class=\"zu-itemmod\">\n<a href=\"" + l.url + "\" class=\"img\" target=\"_blank\"><img src=\"/img/" +
         std::to_string(kFirstId + i) + ".jpg\" alt=\"房源图片\"></a>\n<div class=\"zu-info\">\n<h3>" +
         ListingAnchor(city, i) + "</h3>\n<address>" + l.dz + "</address>\n</div>\n</div>\n";
  }
  s += "</div>\n<div class=\"multi-page\">";
  if (page > 1) s += "<a href=\"" + ListingPageUrl(city, page - 1) + "\">上一页</a> ";
  // The next link is written on the last page too.
  s += "<a href=\"" + ListingPageUrl(city, page + 1) + "\">下一页</a></div>\n</body>\n</html>\n";
  return s;
}

// The one place where the list addresses are formed; both list designs take their pager links from
// it, so they follow a move together.
std::string TDemoSite::ListingPageUrl(int city, int page) const {
  if (ListingPagesMoved()) return RentBase(city) + "list/p" + std::to_string(page) + ".html";
  return RentBase(city) + "fangyuan/l2-p" + std::to_string(page) + "/";
}

// Designs 2 and 5 move the list pages and leave the detail addresses alone; design 6 moves both.
bool TDemoSite::ListingPagesMoved() const { return m_opt.layout == 2 || m_opt.layout == 5 || m_opt.layout == 6; }

bool TDemoSite::DetailPagesMoved() const { return m_opt.layout == 6; }

// Design 6's listing page: other markup, the moved detail addresses, and links of the same
// class or below the same path that are no listings (the city page, the help page, an ad).
std::string TDemoSite::MovedListingPage(int city, int page) const {
  // City and page are not checked here, since ListingPage has done so before calling.
  const std::string& name = m_cities[city - 1].name;
  const std::string base = RentBase(city);
  const int shown = std::min(page, ListingPages(city));
  // Takes a finished record so that the loop below derives each listing once. The fallback text is
  // the same as in ListingAnchor.
  auto link = [](const TListing& l) {
    const std::string text = l.HName.empty() ? "房源" + std::to_string(kFirstId + l.index) : l.HName;
    return "<a class=\"house-link\" href=\"" + l.url + "\">" + text + "</a>";
  };
  std::string s = PageHead(name + "租房 第" + std::to_string(page) + "页 - 示例房产网");
  s += "<nav class=\"site-nav\"><a class=\"house-link\" href=\"" + Root() + "city/" + std::to_string(city) + "/\">" +
       name + "首页</a> <a href=\"" + base + "list/p1.html\">全部房源</a> <a class=\"help\" href=\"" + base +
       "house/help.html\">租房帮助</a></nav>\n";
  if (Listings() > 0) s += "<div class=\"top-pick\">推荐房源：" + link(Listing(city, 0)) + "</div>\n";
  s += "<ul class=\"house-list\">\n";
  const int from = (shown - 1) * kPerPage;
  const int to = std::min(Listings(), shown * kPerPage);
  // The ad stands among the listings, after the third one.
  const int adAfter = std::min(from + 3, to);
  // The ad number goes round 1, 2, 3 with the page, and page 4 has ad 1 again. AdPage accepts just
  // these three numbers, so the two have to change together.
  const std::string ad = "<li class=\"house-item ad\"><a class=\"house-link\" href=\"" + base + "house/ad/" +
                         std::to_string(1 + (page - 1) % 3) + ".html\">推广：示例装修 全屋翻新</a></li>\n";
  // Covers a page without rows: the loop below would not run, and the ad would be missing.
  if (adAfter == from) s += ad;
  for (int p = from; p < to; ++p) {
    const TListing l = Listing(city, IndexAt(p));
    const std::string id = std::to_string(kFirstId + l.index);
    s += "<li class=\"house-item\" data-id=\"" + id + "\">\n<a class=\"house-pic\" href=\"" + l.url +
         "\"><img src=\"/img/" + id + ".jpg\" alt=\"房源图片\"></a>\n<div class=\"house-body\">" + link(l) +
         "<p class=\"house-addr\">" + l.dz + "</p></div>\n</li>\n";
    // On a full page this holds after the third row. With only two rows adAfter equals to, and the
    // ad follows the second.
    if (p + 1 == adAfter) s += ad;
  }
  s += "</ul>\n<div class=\"pager\">";
  if (page > 1) s += "<a class=\"page-link\" href=\"" + ListingPageUrl(city, page - 1) + "\">上一页</a> ";
  s += "<a class=\"page-link\" href=\"" + ListingPageUrl(city, page + 1) + "\">下一页</a></div>\n</body>\n</html>\n";
  return s;
}

// The page exists in design 6 alone, the one whose list pages link to it; otherwise the answer is
// empty, as for an unknown city.
std::string TDemoSite::HelpPage(int city) const {
  if (m_opt.layout != 6 || city < 1 || city > m_opt.cities) return {};
  return PageHead("租房帮助 - 示例房产网") +
         "<div "
         "class=\"help\"><h1>租房帮助</h1><p>看房前请先电话预约；演示站点，内容均为虚构。</p></div>\n</body>\n</"
         "html>\n";
}

std::string TDemoSite::AdPage(int city, int n) const {
  if (m_opt.layout != 6 || city < 1 || city > m_opt.cities || n < 1 || n > 3) return {};
  return PageHead("示例装修 - 推广") + "<div class=\"ad\"><h1>示例装修</h1><p>全屋翻新（推广，演示数据）</p></div>\n" +
         "</body>\n</html>\n";
}

// The redesigned detail page: the same listing, other markers, one design for every family.
std::string TDemoSite::RedesignedDetailPage(int city, int index) const {
  // DetailPage has already checked city and index. As on the other detail pages, the raw fields
  // are shown where a value has one, so the reader's own clean-up has to lead to the values in
  // TruthText.
  const TListing l = Listing(city, index);
  std::string s = PageHead((l.HName.empty() ? "房源" : l.HName) + " - 示例房产网") + "<main class=\"house-page\">\n";
  s += "<header class=\"house-head\"><h1 class=\"house-title\">" + l.rawTitle + "</h1></header>\n";
  s += "<section class=\"agent-card\"><span class=\"agent-name\">" + l.UName + "</span>\n";
  // Without a number the whole element is missing; there is no empty one.
  if (!l.rawPhone.empty()) s += "<em class=\"agent-phone\">" + l.rawPhone + "</em>\n";
  s += "</section>\n<section class=\"house-addr\"><label>位置</label><p class=\"addr\">\n  " + l.dz;
  // For even indexes a map link follows the address inside the same element, and its text is not
  // part of the address. Odd ones end with a line break instead.
  s += index % 2 == 0 ? " <a href=\"#map\">地图</a></p></section>\n" : "\n</p></section>\n";
  if (HasFacts(index)) {
    s += "<ul class=\"house-facts\">\n";
    s += "<li><b>户型</b><i>" + l.hx + "</i></li>\n";
    s += "<li><b>建筑面积</b><i>" + l.mj + "</i></li>\n";
    // Salt 1 is the one Listing uses to pick the estate name, and 6 is the number of entries in
    // kEstates. The same expression stands in all the detail designs, so a change to that list
    // concerns each of them.
    s += "<li class=\"estate\"><b>小区</b><i><a href=\"/xq/" + std::to_string(Hash(city, index, 1) % 6) +
         "/\" target=\"_blank\">" + l.xq + "</a></i></li>\n";
    s += "<li><b>房屋类型</b><i>" + l.lx + "</i></li>\n";
    s += "<li><b>朝向</b><i>" + l.cx + "</i></li>\n";
    s += "<li><b>所在楼层</b><i>" + l.rawFloor + "</i></li>\n";
    s += "<li><b>押金</b><i>押一付三</i></li>\n</ul>\n";
  }
  s += "<section class=\"house-desc\"><p>房源描述：演示数据，仅供测试。</p></section>\n</main>\n</body>\n</html>\n";
  return s;
}

// Design 3: title and contact in other markup, the telephone in groups, the facts as rows
// of a table (another order, other labels, a row that is no field).
std::string TDemoSite::TableDetailPage(int city, int index) const {
  const TListing l = Listing(city, index);
  std::string s = PageHead((l.HName.empty() ? "房源" : l.HName) + " - 示例房产网") + "<div class=\"detail-v3\">\n";
  s += "<div class=\"title-bar\"><h2 class=\"house-name\">" + l.rawTitle +
       "</h2><span class=\"tag\">个人房源</span></div>\n";
  s += "<div class=\"owner\"><span class=\"label\">房东</span><b class=\"owner-name\">" + l.UName + "</b>\n";
  // Starts from Tel and not rawPhone, so in this design every number is grouped, including those
  // the other designs show without spaces.
  if (!l.Tel.empty()) s += "<p class=\"owner-tel\">电话 <strong>" + SpacedPhone(l.Tel) + "</strong></p>\n";
  s += "</div>\n<p class=\"location\"><span>房源地址：</span>" + l.dz;
  s += index % 2 == 0 ? " <a href=\"#map\">地图</a></p>\n" : "</p>\n";
  if (HasFacts(index)) {
    s += "<table class=\"house-info\">\n";
    // The cell is inserted as it is, which lets the estate row below pass a whole link.
    auto row = [&s](const char* label, const std::string& cell) {
      s += "<tr><th>" + std::string(label) + "</th><td>" + cell + "</td></tr>\n";
    };
    row("户型", l.hx);
    row("建筑面积", l.mj);
    row("朝向", l.cx);
    row("楼层", l.rawFloor);
    row("押金", "押一付三");
    row("小区", "<a href=\"/xq/" + std::to_string(Hash(city, index, 1) % 6) + "/\" target=\"_blank\">" + l.xq + "</a>");
    row("房屋类型", l.lx);
    s += "</table>\n";
  }
  s += "<div class=\"desc\"><p>房源描述：演示数据，仅供测试。</p></div>\n</div>\n</body>\n</html>\n";
  return s;
}

// Design 4: the values stand in attributes; the only text is a heading that differs from
// the title in the head's og:title.
std::string TDemoSite::AttributeDetailPage(int city, int index) const {
  const TListing l = Listing(city, index);
  std::string s = PageHead((l.HName.empty() ? "房源" : l.HName) + " - 示例房产网",
                           "<meta property=\"og:title\" content=\"" + Attr(l.rawTitle) + "\">\n");
  s += "<article class=\"listing\" data-id=\"" + std::to_string(kFirstId + index) + "\">\n";
  // The heading puts "出租：" before the title, so a reader taking the title from here instead of
  // og:title gets a different value.
  s += "<h1 class=\"headline\">出租：" + l.rawTitle + "</h1>\n";
  s += "<div class=\"broker\" data-name=\"" + Attr(l.UName) + "\"";
  // A listing without a telephone has no data-phone attribute at all.
  if (!l.rawPhone.empty()) s += " data-phone=\"" + Attr(l.rawPhone) + "\"";
  s += "></div>\n<div class=\"location\" data-address=\"" + Attr(l.dz) + "\"><a href=\"#map\">查看地图</a></div>\n";
  if (HasFacts(index)) {
    s += "<div class=\"facts\">\n";
    // The more argument is ready-made attribute text: it begins with a space and goes in
    // unescaped, whereas value passes through Attr.
    auto fact = [&s](const char* label, const std::string& value, const std::string& more = {}) {
      s += "<span class=\"fact\" data-label=\"" + std::string(label) + "\" data-value=\"" + Attr(value) + "\"" + more +
           "></span>\n";
    };
    fact("户型", l.hx);
    fact("面积", l.mj);
    fact("小区", l.xq, " data-href=\"/xq/" + std::to_string(Hash(city, index, 1) % 6) + "/\"");
    fact("类型", l.lx);
    fact("朝向", l.cx);
    fact("楼层", l.rawFloor);
    fact("押金", "押一付三");
    s += "</div>\n";
  }
  s += "</article>\n</body>\n</html>\n";
  return s;
}

// Design 5: the body holds empty containers that a script fills from the JSON it carries;
// the values stand nowhere else, not even in the page title.
std::string TDemoSite::ScriptDetailPage(int city, int index) const {
  const TListing l = Listing(city, index);
  std::string s = PageHead("房源详情 - 示例房产网");
  s += "<div id=\"app\"><h1 class=\"title\">加载中…</h1><div class=\"broker\">加载中…</div>"
       "<div class=\"addr\"></div><ul class=\"facts\"></ul></div>\n";
  // A missing telephone is an empty string here and the key stays, unlike the designs that leave
  // the element out. The "&nbsp;" of a title also stays in the string as plain characters.
  s += "<script>window.__HOUSE__ = {\"id\":" + std::to_string(kFirstId + index) + ",\"title\":" + Json(l.rawTitle) +
       ",\"broker\":{\"name\":" + Json(l.UName) + ",\"phone\":" + Json(l.rawPhone) + "},\"address\":" + Json(l.dz) +
       ",\"facts\":";
  // Without facts the key holds null, not an object with empty values.
  if (HasFacts(index))
    s += "{\"layout\":" + Json(l.hx) + ",\"area\":" + Json(l.mj) + ",\"estate\":" + Json(l.xq) +
         ",\"estateUrl\":" + Json("/xq/" + std::to_string(Hash(city, index, 1) % 6) + "/") + ",\"type\":" + Json(l.lx) +
         ",\"orient\":" + Json(l.cx) + ",\"floor\":" + Json(l.rawFloor) + ",\"deposit\":" + Json("押一付三") + "}";
  else
    s += "null";
  s += "};</script>\n<script src=\"/js/house.js\"></script>\n</body>\n</html>\n";
  return s;
}

// Gives the new address for an old one, and an empty string unless the site is in design 6 and the
// old address was a real one. Index 4 belongs to gfangyuan, so asking for it under rent finds
// nothing. The range tests stand before FamilyOf so that it is not called with a negative index.
std::string TDemoSite::MovedDetailUrl(int city, const std::string& family, int id) const {
  const int index = id - kFirstId;
  if (!DetailPagesMoved() || city < 1 || city > m_opt.cities || index < 0 || index >= Listings() ||
      family != FamilyOf(index))
    return {};
  return Listing(city, index).url;
}

std::string TDemoSite::DetailPage(int city, const std::string& family, int id) const {
  const int index = id - kFirstId;
  if (city < 1 || city > m_opt.cities || index < 0 || index >= Listings()) return {};
  // An id answers under one path only: "house" in design 6, otherwise the family its index belongs
  // to. A right id under the wrong family is therefore an empty page.
  if (family != (DetailPagesMoved() ? std::string("house") : std::string(FamilyOf(index)))) return {};
  // Designs 2 to 6 return from here. What follows is design 1, where the markup differs by family.
  switch (m_opt.layout) {
    case 2:
    case 6:
      return RedesignedDetailPage(city, index);
    case 3:
      return TableDetailPage(city, index);
    case 4:
      return AttributeDetailPage(city, index);
    case 5:
      return ScriptDetailPage(city, index);
    default:
      break;
  }
  const TListing l = Listing(city, index);
  const std::string& title = l.rawTitle;
  const std::string& phone = l.rawPhone;

  std::string s = PageHead((l.HName.empty() ? "房源" : l.HName) + " - 示例房产网") + "<div class=\"wrapper\">\n";
  // The three families differ in where the contact stands and in the icon classes before the
  // number, so each needs its own way of reading. Design 6 has returned above, so family is one of
  // the three names here.
  if (family == "rent") {
    s += "<div class=\"tit cf\"><h3>" + title + "</h3><span class=\"time\">发布时间：示例</span></div>\n";
    s += "<div class=\"broker cf\"><p>联系人：<span class=\"dark_grey f16 t_c\">" + l.UName + "</span></p>\n";
    if (!phone.empty()) s += "<div class=\"tel\"><i class=\"p_icon icon_tel\"></i>" + phone + "</div>\n";
  } else {
    s += "<div class=\"tit cf\"><h3 class=\"fl\">" + title + "</h3></div>\n<div class=\"broker\">";
    // gfangyuan has the contact's name as text only, while fangyuan repeats it in a title
    // attribute.
    if (family == "gfangyuan")
      s += "<h2 id=\"broker_true_name\" class=\"f16\">" + l.UName + "</h2>\n";
    else
      s += "<h2 id=\"broker_true_name\" class=\"f16\" title=\"" + l.UName + "\">" + l.UName + "</h2>\n";
    if (!phone.empty()) s += "<div class=\"tel\"><i class=\"icon_tel\"></i>" + phone + "</div>\n";
  }
  s += "</div>\n";

  // Every other address is followed by its map link.
  s += "<div class=\"infobox\"><dl><dt>地址</dt><dd>\n  " + l.dz;
  s += index % 2 == 0 ? " <a href=\"#map\">地图</a></dd></dl></div>\n" : "\n</dd></dl></div>\n";

  if (HasFacts(index)) {
    s += "<div class=\"phraseobox cf\">\n";
    s += "<dl><dt>房型</dt><dd>" + l.hx + "</dd></dl>\n";
    s += "<dl><dt>面积</dt><dd>" + l.mj + "</dd></dl>\n";
    s += "<dl class=\"xq\">\n<dt>所在小区</dt>\n<dd><a href=\"/xq/" + std::to_string(Hash(city, index, 1) % 6) +
         "/\" target=\"_blank\">" + l.xq + "</a></dd>\n</dl>\n";
    s += "<dl><dt>类型</dt><dd>" + l.lx + "</dd></dl>\n";
    s += "<dl><dt>朝向</dt><dd>" + l.cx + "</dd></dl>\n";
    s += "<dl><dt>楼层</dt><dd>" + l.rawFloor + "</dd></dl>\n";
    s += "<dl><dt>押金</dt><dd>押一付三</dd></dl>\n</div>\n";
  }
  s += "<div class=\"pro_detail\"><p>房源描述：演示数据，仅供测试。</p></div>\n</div>\n</body>\n</html>\n";
  return s;
}

// One key=value line per field, in a fixed order and from the expected values, not the raw ones.
// An empty value still gets its line, such as "Tel=", so a field that should be empty can be told
// from one left out.
std::string TDemoSite::TruthText(int city, int index) const {
  if (city < 1 || city > m_opt.cities || index < 0 || index >= Listings()) return {};
  const TListing l = Listing(city, index);
  std::string s;
  auto line = [&s](const char* key, const std::string& v) { s += std::string(key) + "=" + v + "\n"; };
  line("url", l.url);
  line("family", l.family);
  line("deliverable", l.deliverable ? "1" : "0");
  line("HName", l.HName);
  line("UName", l.UName);
  line("Tel", l.Tel);
  line("hx", l.hx);
  line("mj", l.mj);
  line("xq", l.xq);
  line("lx", l.lx);
  line("cx", l.cx);
  line("lc", l.lc);
  line("dz", l.dz);
  return s;
}

// A heading line starting with '#', then one tab-separated line per city in order of number,
// ending with the city page's address.
std::string TDemoSite::ExpectedText() const {
  std::string s = "# city\tname\tlistings\tdeliverable\tpages\turl\n";
  for (const TCity& c : m_cities)
    s += std::to_string(c.number) + "\t" + c.name + "\t" + std::to_string(Listings()) + "\t" +
         std::to_string(Deliverable(c.number)) + "\t" + std::to_string(ListingPages(c.number)) + "\t" + Root() +
         "city/" + std::to_string(c.number) + "/\n";
  return s;
}

// ---- the used-car site

namespace {

const char* const kBrands[] = {"大众朗逸", "丰田卡罗拉", "本田雅阁", "别克英朗", "日产轩逸", "福特福克斯"};
const char* const kOwners[] = {"王先生", "李女士", "张先生", "刘女士", "陈先生"};
// Both "1.598", exactly 5 characters, and "1.8升 涡轮增压", 9 characters, are needed to try both sides
// of the length limit in CarListing.
const char* const kDisplacements[] = {"1.6L", "2.0T", "1.598", "1.8升 涡轮增压", "1.4T", "3.0L"};

// Why a used-car listing is not handed on, in the order the rules are checked.
enum class TCarDefect { None, NoPhone, ServiceNumber, BracketTitle, FullWidthPhone };
// As for the rentals, the first match wins: index 6 has no telephone, 10 a service number, 18 a
// title that starts with a bracket, and 22 a number in full-width digits.
TCarDefect CarDefectOf(int index) {
  if (index % 7 == 6) return TCarDefect::NoPhone;
  if (index % 11 == 10) return TCarDefect::ServiceNumber;
  if (index % 19 == 18) return TCarDefect::BracketTitle;
  if (index % 23 == 22) return TCarDefect::FullWidthPhone;
  return TCarDefect::None;
}

// False for 8, 17, 26 and so on. A missing contact name is no defect: index 8 is still
// deliverable.
bool CarHasContact(int index) { return index % 9 != 8; }
// The fact list stands above the contact and the telephone, where it is not read.
bool CarFactsFirst(int index) { return index % 13 == 12; }

// Turns "139" into "１３９"; characters that are not ASCII digits are copied unchanged.
std::string FullWidthDigits(const std::string& ascii) {
  static const char* const wide[] = {"０", "１", "２", "３", "４", "５", "６", "７", "８", "９"};
  std::string s;
  for (char c : ascii) s += (c >= '0' && c <= '9') ? std::string(wide[c - '0']) : std::string(1, c);
  return s;
}

}  // namespace

std::string TDemoSite::CarBase(int city) const {
  if (city < 1 || city > m_opt.cities) return {};
  return Root() + m_cities[city - 1].code + "/";
}

// CarBase is empty for an unknown city, which would leave just the relative "ershouche/", so the
// city has to be checked beforehand.
std::string TDemoSite::CarListingBase(int city) const { return CarBase(city) + "ershouche/"; }

std::string TDemoSite::AdClickHost() const { return "127.0.0.1:" + std::to_string(m_port) + "/click"; }

std::string TDemoSite::AdJumpHost() const { return "127.0.0.1:" + std::to_string(m_port) + "/jump"; }

// Answers 0 for an unknown code, which can't be mistaken for a city because numbers start at 1.
int TDemoSite::CarCityOf(const std::string& code) const {
  for (const TCity& c : m_cities)
    if (c.code == code) return c.number;
  return 0;
}

// Counts m_opt.listings alone. Switched raises m_added, so the used-car site stays the same size
// through a switch.
int TDemoSite::CarListingPages(int) const { return std::max(1, (m_opt.listings + kPerPage - 1) / kPerPage); }

int TDemoSite::CarDeliverable(int) const {
  int n = 0;
  for (int i = 0; i < m_opt.listings; ++i)
    if (CarDefectOf(i) == TCarDefect::None) ++n;
  return n;
}

// The used-car counterpart of Listing, with the same split into raw and expected fields and the
// same demand on the caller: a city from 1 to m_opt.cities and an index from 0 up.
TCarListing TDemoSite::CarListing(int city, int index) const {
  TCarListing l;
  l.city = city;
  l.index = index;
  const std::string id = std::to_string(kFirstId + index);
  l.url = CarListingBase(city) + id + "x.shtml";
  // City and id joined by a dash, the form AdTarget takes apart again; the two have to keep to the
  // same format.
  const std::string t = std::to_string(city) + "-" + id;
  // Some listings are linked through the site's ad redirectors.
  if (index % 10 == 3)
    l.link = "http://" + AdClickHost() + "/clk?t=" + t;
  else if (index % 10 == 7)
    l.link = "http://" + AdJumpHost() + "/adJump?t=" + t;
  else
    l.link = l.url;
  const TCarDefect defect = CarDefectOf(index);
  l.deliverable = defect == TCarDefect::None;

  // 2005 to 2014, so the check and insurance dates below, from 2015 on, are later than the car's
  // year.
  const int year = 2005 + static_cast<int>(Hash(city, index, 21) % 10);
  const std::string name = std::string(Pick(kBrands, city, index, 20)) + " " + std::to_string(year) + "款";
  switch (index % 5) {
    case 0:
      l.CarName = name;
      l.rawTitle = name;
      break;
    case 1:  // a bracket anywhere cuts
      l.CarName = name;
      l.rawTitle = name + "[急售]";
      break;
    case 2:
      l.CarName = name;
      l.rawTitle = name + " 【个人一手车】";
      break;
    case 3:
      // No space between brand and year, unlike name: the entities on the page are to be dropped,
      // not turned into spaces.
      l.CarName = std::string(Pick(kBrands, city, index, 20)) + std::to_string(year) + "款";
      l.rawTitle = std::string(Pick(kBrands, city, index, 20)) + "&nbsp;" + std::to_string(year) + "款&NBSP;";
      break;
    default:
      l.CarName = name;
      // Blanks before the name and the line end after it do not belong to CarName, but the space
      // inside it does.
      l.rawTitle = "  " + name + "\r\n";
      break;
  }
  // Here the bracket comes first, so cutting at it leaves nothing and CarName is empty, whatever
  // shape the switch chose.
  if (defect == TCarDefect::BracketTitle) {
    l.CarName.clear();
    l.rawTitle = "[个人]" + name;
  }

  char price[16];
  // From 2.00 to 31.99, always with two decimals, so a fraction of 5 is printed as "05".
  std::snprintf(price, sizeof price, "%d.%02d", 2 + static_cast<int>(Hash(city, index, 22) % 30),
                static_cast<int>(Hash(city, index, 23) % 100));
  // The price is shown with a currency entity, plain, with the entity and blanks around it, or not
  // at all. A missing price is no defect, so such a listing can still be deliverable.
  switch (index % 4) {
    case 0:
      l.price = price;
      l.rawPrice = std::string("&yen;") + price;
      break;
    case 1:
      l.price = l.rawPrice = price;
      break;
    case 2:
      l.price = price;
      l.rawPrice = std::string(" &yen; ") + price + " ";
      break;
    default:
      break;  // no price on the page
  }

  if (CarHasContact(index)) l.UName = Pick(kOwners, city, index, 24);
  const std::string cc = Pad(city, 2);
  const std::string ii = Pad(index, 4);
  switch (defect) {
    case TCarDefect::NoPhone:
      break;
    case TCarDefect::ServiceNumber:
      l.Tel = "4000" + cc + ii;
      // City 1, index 10 shows "400-001-0010" for 4000010010.
      l.rawPhone = "400-0" + cc + "-" + ii;
      break;
    case TCarDefect::FullWidthPhone:
      // The page shows a number, yet Tel stays empty: full-width digits are not expected to be
      // read as a telephone.
      l.rawPhone = FullWidthDigits("13900" + cc + ii);
      break;
    default:
      l.Tel = "13900" + cc + ii;
      // Three spellings of one number. For city 1, index 4 shows "139-0001-0004", and index 2
      // shows "139<em>0001</em>-<b>0002</b>" for 13900010002, so both dashes and tags inside the
      // number have to be removed.
      if (index % 3 == 1)
        l.rawPhone = "139-00" + cc + "-" + ii;
      else if (index % 3 == 2)
        l.rawPhone = "139<em>00" + cc + "</em>-<b>" + ii + "</b>";
      else
        l.rawPhone = l.Tel;
      break;
  }

  l.rawPailang = Pick(kDisplacements, city, index, 25);
  // Where the facts stand above the contact, the expected values stay empty. rawPailang is set
  // outside this block because the page shows it either way.
  if (!CarFactsFirst(index)) {
    l.StartDate = std::to_string(year) + "年" + std::to_string(1 + Hash(city, index, 26) % 12) + "月";
    l.licheng = std::to_string(1 + Hash(city, index, 27) % 20) + "万公里";
    // The reader keeps a displacement of at most 5 characters (UTF-8 here: count code points).
    std::size_t chars = 0;
    // Bytes of the form 10xxxxxx continue a character, so counting the others counts characters.
    // "1.598" has 5 and is kept; "1.8升 涡轮增压" has 9, so pailang stays empty.
    for (unsigned char c : l.rawPailang) chars += (c & 0xC0) != 0x80;
    if (chars <= 5) l.pailang = l.rawPailang;
    l.checkdate =
        std::to_string(2015 + Hash(city, index, 28) % 3) + "年" + std::to_string(1 + Hash(city, index, 29) % 12) + "月";
    l.safedate =
        std::to_string(2015 + Hash(city, index, 30) % 3) + "年" + std::to_string(1 + Hash(city, index, 31) % 12) + "月";
  }
  return l;
}

std::string TDemoSite::ChangeCityPage() const {
  const std::string root = Root();
  std::string s = PageHead("切换城市 - 示例分类信息网") + "<div class=\"header\"><a href=\"" + root +
                  "\">示例分类信息网</a> 演示站点，所有数据均为虚构</div>\n<div id=\"clist\">\n";
  // Grouped by head as in CityBlocks, but the addresses are built from the city's code, and its
  // onclick marks an anchor as a city link.
  std::map<std::string, std::vector<const TCity*>> byHead;
  for (const TCity& c : m_cities) byHead[c.head].push_back(&c);
  const TCity* lastListed = nullptr;
  for (const auto& [head, cities] : byHead) {
    s += "<dl><dt>" + head + "</dt><dd>\n";
    for (const TCity* c : cities) {
      s += "<a href=\"" + root + c->code + "/\" onclick=\"co('" + c->code + "')\">" + c->name + "</a>\n";
      lastListed = c;
    }
    s += "</dd></dl>\n";
  }
  // Not city links: no onclick, no address, a tag inside the anchor.
  s += "<p><a href=\"" + root + "\">返回首页</a> <a onclick=\"co('none')\">无地址示例</a> <a href=\"" + root +
       "tag/\" onclick=\"co('tag')\"><b>标签示例</b></a></p>\n";
  // A name listed a second time, with another address: the first one counts.
  if (lastListed)
    s += "<p>热门：<a href=\"" + root + "dup/" + lastListed->code + "/\" onclick=\"co('dup')\">" + lastListed->name +
         "</a></p>\n";
  return s + "</div>\n</body>\n</html>\n";
}

std::string TDemoSite::CarListingAnchor(int city, int index) const {
  const TCarListing l = CarListing(city, index);
  const std::string text = l.CarName.empty() ? "车源" + std::to_string(kFirstId + index) : l.CarName;
  // Uses link, not url, so some anchors lead through the ad redirectors and don't show the
  // listing's own address.
  return "<a href=\"" + l.link + "\" class=\"t\" target=\"_blank\">" + text + "</a>";
}

std::string TDemoSite::CarListingPage(int city, int page) const {
  if (city < 1 || city > m_opt.cities || page < 1) return {};
  const std::string& name = m_cities[city - 1].name;
  const std::string base = CarListingBase(city);
  // Past the last page the site shows the last one again.
  const int shown = std::min(page, CarListingPages(city));
  std::string s = PageHead(name + "二手车 第" + std::to_string(page) + "页 - 示例分类信息网");
  // The recommended listing repeats the first listing's link on every page.
  if (m_opt.listings > 0) s += "<div class=\"recommend\">推荐车源：" + CarListingAnchor(city, 0) + "</div>\n";
  s += "<table class=\"tbimg\">\n";
  const int from = (shown - 1) * kPerPage;
  const int to = std::min(m_opt.listings, shown * kPerPage);
  // The index is used directly as the position, since this site has no added listings to put
  // first.
  for (int i = from; i < to; ++i) {
    const TCarListing l = CarListing(city, i);
    s += "<tr><td class=\"img\"><a href=\"" + l.link + "\" target=\"_blank\"><img src=\"/img/car" +
         std::to_string(kFirstId + i) + ".jpg\" alt=\"车源图片\"></a></td>\n<td class=\"t\">" +
         CarListingAnchor(city, i) + "</td><td class=\"pri\">" +
         (l.price.empty() ? std::string("面议") : l.price + "万") + "</td></tr>\n";
  }
  s += "</table>\n";
  // Another city's listing: not below this city's listing base.
  if (m_opt.cities > 1 && m_opt.listings > 0) {
    // The next city, with the last one going round to the first: of 5 cities, 2 leads to 3 and 5
    // to 1. With a single city this would be the city itself, hence the test above. The link uses
    // url, so the other city's path is visible in it.
    const int other = city % m_opt.cities + 1;
    s += "<div class=\"other\">周边城市：<a href=\"" + CarListing(other, 0).url + "\">" + m_cities[other - 1].name +
         "车源</a></div>\n";
  }
  s += "<div class=\"pager\">";
  if (page > 1) s += "<a href=\"" + base + "0/pn" + std::to_string(page - 1) + "\">上一页</a> ";
  s += "<a href=\"" + base + "0/pn" + std::to_string(page + 1) + "\">下一页</a></div>\n</body>\n</html>\n";
  return s;
}

std::string TDemoSite::CarDetailPage(int city, int id) const {
  const int index = id - kFirstId;
  if (city < 1 || city > m_opt.cities || index < 0 || index >= m_opt.listings) return {};
  const TCarListing l = CarListing(city, index);
  // The fact list is built first, as a string of its own, because it goes either above or below
  // the contact block further down.
  std::string facts = "<ul class=\"car_info_param\">\n";
  auto line = [&facts](const char* label, const std::string& value) {
    facts += "<li><span class=\"lbl\">" + std::string(label) + "</span><span class=\"val\">" + value + "</span></li>\n";
  };
  const TCarListing shownFacts = [&] {
    // A page whose facts are not read still shows them.
    if (!CarFactsFirst(index)) return l;
    // Changes a copy, so l keeps its empty values and the page differs from CarTruthText on
    // purpose.
    TCarListing f = l;
    f.StartDate = "2010年1月";
    f.licheng = "5万公里";
    f.checkdate = f.safedate = "2016年1月";
    return f;
  }();
  line("上牌时间", shownFacts.StartDate);
  line("行驶里程", shownFacts.licheng);
  line("车辆排量", l.rawPailang);
  line("变速箱", index % 2 ? "手动" : "自动");
  line("年检到期", shownFacts.checkdate);
  line("交强险", shownFacts.safedate);
  facts += "</ul>\n";

  std::string s =
      PageHead((l.CarName.empty() ? "车源" : l.CarName) + " - 示例分类信息网") + "<div class=\"wrapper\">\n";
  s += "<div class=\"col_title\"><h1 class=\"h1\">" + l.rawTitle + "</h1></div>\n";
  if (!l.rawPrice.empty()) s += "<p>售价：<span class=\"font_jiage\">" + l.rawPrice + "</span>万元</p>\n";
  // This test and its opposite after the contact list place the facts exactly once.
  if (CarFactsFirst(index)) s += facts;
  s += "<ul class=\"suUl\">\n";
  if (CarHasContact(index))
    s += "<li><span class=\"left_title\">联系</span><a href=\"#\" style=\"color:#f60;\">" + l.UName + "</a></li>\n";
  // The note sits inside the phone element, after the number, so the element's text holds more
  // than the telephone.
  if (!l.rawPhone.empty())
    s += "<li><span class=\"left_title\">电话</span><span class=\"phone\">" + l.rawPhone +
         "<span class=\"note\">（联系时请说明来自示例网）</span></span></li>\n";
  s += "</ul>\n";
  if (!CarFactsFirst(index)) s += facts;
  s += "<div class=\"description\">车况描述：演示数据，仅供测试。</div>\n</div>\n</body>\n</html>\n";
  return s;
}

std::string TDemoSite::AdTarget(const std::string& t) const {
  // Splits "3-<id>" at the first dash. Text that is no number becomes 0 in atoi, and city 0 fails
  // the range test below.
  const std::size_t dash = t.find('-');
  if (dash == std::string::npos) return {};
  const int city = std::atoi(t.substr(0, dash).c_str());
  const int id = std::atoi(t.substr(dash + 1).c_str());
  const int index = id - kFirstId;
  if (city < 1 || city > m_opt.cities || index < 0 || index >= m_opt.listings) return {};
  // Returns url and not link: for these listings link points at the redirector itself, and
  // following it would lead back here.
  return CarListing(city, index).url;
}

std::string TDemoSite::CarTruthText(int city, int index) const {
  if (city < 1 || city > m_opt.cities || index < 0 || index >= m_opt.listings) return {};
  const TCarListing l = CarListing(city, index);
  std::string s;
  auto line = [&s](const char* key, const std::string& v) { s += std::string(key) + "=" + v + "\n"; };
  // Prints both the listing's own address and the one the list page links to; they differ for
  // indexes ending in 3 or 7.
  line("url", l.url);
  line("link", l.link);
  line("deliverable", l.deliverable ? "1" : "0");
  line("CarName", l.CarName);
  line("UName", l.UName);
  line("Tel", l.Tel);
  line("price", l.price);
  line("safedate", l.safedate);
  line("checkdate", l.checkdate);
  line("StartDate", l.StartDate);
  line("licheng", l.licheng);
  line("pailang", l.pailang);
  return s;
}

std::string TDemoSite::CarExpectedText() const {
  // Same columns as ExpectedText, except that the last one holds the city's base address on the
  // used-car site.
  std::string s = "# city\tname\tlistings\tdeliverable\tpages\turl\n";
  for (const TCity& c : m_cities)
    s += std::to_string(c.number) + "\t" + c.name + "\t" + std::to_string(m_opt.listings) + "\t" +
         std::to_string(CarDeliverable(c.number)) + "\t" + std::to_string(CarListingPages(c.number)) + "\t" +
         CarBase(c.number) + "\n";
  return s;
}

}  // namespace demo

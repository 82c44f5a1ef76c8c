#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The pages of a synthetic house site and a synthetic used-car site on the same root,
// generated from a few numbers. Every name, address
// and telephone number is invented; the same options always give the same pages.
namespace demo {

struct TOptions {
  int cities = 6;     // 1..99
  int listings = 45;  // per city, 0..9999
  std::uint64_t seed = 1;
  bool noBeijingHome = false;  // 北京 only on the city-list page
  // The house site's page design, 1..6: 1 as the shipped rules read it; 2 redesigned (other
  // markers and class names on the detail pages, listing pages at another address, the
  // old address sent on to the new one); 3 the facts in a table; 4 the values in
  // attributes; 5 the values only in a script's JSON; 6 detail pages moved too, listing
  // pages of other markup with links that are no listings. Every design shows the same
  // listings.
  int layout = 1;
  // Listings every city gains with each switch of design (0..999).
  int switchAdds = 12;
  // Some listings of every city are an agent's: one of two numbers, under the contact
  // names of the city's sellers.
  bool agents = false;
};

// What a reader is expected to take from one detail page.
struct TListing {
  int city = 0;   // 1-based
  int index = 0;  // 0-based within the city
  std::string url;
  std::string family;  // "rent", "gfangyuan" or "fangyuan"
  bool deliverable = false;
  std::string HName, UName, Tel, hx, mj, xq, lx, cx, lc, dz;
  // As the page shows them.
  std::string rawTitle, rawPhone, rawFloor;
};

struct TCity {
  int number = 0;  // 1-based
  std::string name;
  std::string head;  // the city-list block it stands in
  std::string code;  // the used-car site's path segment ("bj", ..., "c21")
};

// What a reader is expected to take from one used-car detail page.
struct TCarListing {
  int city = 0;      // 1-based
  int index = 0;     // 0-based within the city
  std::string url;   // the detail page
  std::string link;  // what the listing page links to: url, or an ad redirector's address
  bool deliverable = false;
  std::string CarName, UName, Tel, price, safedate, checkdate, StartDate, licheng, pailang;
  // As the page shows them.
  std::string rawTitle, rawPrice, rawPhone, rawPailang;
};

class TDemoSite {
 public:
  TDemoSite(TOptions opt, int port);

  // The same site in another design (1..6), as a redesign leaves it: every city has
  // Options().switchAdds new listings, the newest first on listing page 1.
  TDemoSite Switched(int layout) const;

  const TOptions& Options() const { return m_opt; }
  // House listings per city: Options().listings and those added by switches.
  int Listings() const { return m_opt.listings + m_added; }
  std::string Root() const;              // "http://127.0.0.1:PORT/"
  std::string RentBase(int city) const;  // Root() + "zu/N/"
  const std::vector<TCity>& Cities() const { return m_cities; }
  int ListingPages(int city) const;  // at least 1
  int Deliverable(int city) const;   // listings a reader hands on
  TListing Listing(int city, int index) const;

  // Pages (UTF-8 text); empty when the address names nothing.
  std::string HomePage() const;
  std::string CityListPage() const;
  std::string CityPage(int city) const;
  std::string ListingPage(int city, int page) const;
  // Where listing page n of a city lies ("fangyuan/l2-pN/" below the rent base, or
  // "list/pN.html" where the design moved them).
  std::string ListingPageUrl(int city, int page) const;
  // Whether the design moved the listing pages (the old addresses then send on to the new
  // ones), and the detail pages: from "rent/ID.html", "gfangyuan/ID/" and "fangyuan/ID/" to
  // "house/ID.html" for every family.
  bool ListingPagesMoved() const;
  bool DetailPagesMoved() const;
  // The page at a detail address of the current design; family "house" where they moved.
  std::string DetailPage(int city, const std::string& family, int id) const;
  // Where the detail page of an old address lies now; empty when it did not move or the
  // address names no listing.
  std::string MovedDetailUrl(int city, const std::string& family, int id) const;
  // Design 6's pages that its listing pages link without being listings: a help page
  // ("house/help.html") and an ad ("house/ad/N.html"); empty in other designs.
  std::string HelpPage(int city) const;
  std::string AdPage(int city, int n) const;
  // Test aids, never failed or slowed: the expected reading of one listing, and a summary.
  std::string TruthText(int city, int index) const;
  std::string ExpectedText() const;

  // ---- the used-car site, on the same root
  std::string CarBase(int city) const;           // Root() + code + "/": the city's address
  std::string CarListingBase(int city) const;    // CarBase() + "ershouche/"
  std::string AdClickHost() const;               // "127.0.0.1:PORT/click": links "http://" + it + "/clk?t=N-ID"
  std::string AdJumpHost() const;                // "127.0.0.1:PORT/jump": links "http://" + it + "/adJump?t=N-ID"
  int CarCityOf(const std::string& code) const;  // 0 when no city has the code
  int CarListingPages(int city) const;           // at least 1
  int CarDeliverable(int city) const;
  TCarListing CarListing(int city, int index) const;
  std::string ChangeCityPage() const;
  std::string CarListingPage(int city, int page) const;
  std::string CarDetailPage(int city, int id) const;
  // Where an ad redirector's "t" parameter ("N-ID") leads; empty when nowhere.
  std::string AdTarget(const std::string& t) const;
  std::string CarTruthText(int city, int index) const;
  std::string CarExpectedText() const;

  static constexpr int kPerPage = 20;
  static constexpr int kFirstId = 10000;

  // The charset named in the pages' meta tag.
  std::string charset = "utf-8";

 private:
  std::uint64_t Hash(int city, int index, int salt) const;
  template <typename T, std::size_t N>
  const T& Pick(const T (&list)[N], int city, int index, int salt) const {
    return list[Hash(city, index, salt) % N];
  }
  std::string ListingAnchor(int city, int index) const;
  std::string CarListingAnchor(int city, int index) const;
  std::string CityBlocks(bool home) const;
  std::string PageHead(const std::string& title, const std::string& extraHead = {}) const;
  // The listing shown at a 0-based position of a city's list: the added ones newest first,
  // then the others in index order.
  int IndexAt(int position) const;
  std::string MovedListingPage(int city, int page) const;
  std::string RedesignedDetailPage(int city, int index) const;
  std::string TableDetailPage(int city, int index) const;
  std::string AttributeDetailPage(int city, int index) const;
  std::string ScriptDetailPage(int city, int index) const;

  TOptions m_opt;
  int m_port;
  std::vector<TCity> m_cities;
  int m_added = 0;  // house listings per city added by switches
};

}  // namespace demo

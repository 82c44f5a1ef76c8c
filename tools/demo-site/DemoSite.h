#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The pages of a synthetic house site, generated from a few numbers. Every name, address
// and telephone number is invented; the same options always give the same pages.
namespace demo {

struct TOptions {
  int cities = 6;            // 1..99
  int listings = 45;         // per city, 0..9999
  std::uint64_t seed = 1;
  bool noBeijingHome = false;  // 北京 only on the city-list page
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
};

class TDemoSite {
 public:
  TDemoSite(TOptions opt, int port);

  const TOptions& Options() const { return m_opt; }
  std::string Root() const;                    // "http://127.0.0.1:PORT/"
  std::string RentBase(int city) const;        // Root() + "zu/N/"
  const std::vector<TCity>& Cities() const { return m_cities; }
  int ListingPages(int city) const;            // at least 1
  int Deliverable(int city) const;             // listings a reader hands on
  TListing Listing(int city, int index) const;

  // Pages (UTF-8 text); empty when the address names nothing.
  std::string HomePage() const;
  std::string CityListPage() const;
  std::string CityPage(int city) const;
  std::string ListingPage(int city, int page) const;
  std::string DetailPage(int city, const std::string& family, int id) const;
  // Test aids, never failed or slowed: the expected reading of one listing, and a summary.
  std::string TruthText(int city, int index) const;
  std::string ExpectedText() const;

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
  std::string CityBlocks(bool home) const;
  std::string PageHead(const std::string& title) const;

  TOptions m_opt;
  int m_port;
  std::vector<TCity> m_cities;
};

}  // namespace demo

// What the crawler, with the shipped rules of both sites, takes from the city lists and the listing pages: the city
// tables, the rent sub-site's address, and the listing links their patterns collect.

#include "FuzzSupport.h"
#include "collect/SiteCrawler.h"

namespace {

void CheckTable(const TCityHash& table, const QString& page) {
  for (const QString& name : table.Keys()) {
    const TCityInfo* city = table.Find(name);
    FUZZ_CHECK(city && city->City == name);
    FUZZ_CHECK(!name.isEmpty() && !city->Url.isEmpty());
    FUZZ_CHECK(!name.contains(QLatin1Char('<')) && !city->Url.contains(QLatin1Char('"')));
    FUZZ_CHECK(page.contains(name) && page.contains(city->Url));
  }
}

void HouseCities(const QString& page) {
  TRegExp re;
  TCityHash table;
  const TCityInfo kept{QStringLiteral("旧城"), QStringLiteral("http://old.test/")};
  table.Add(kept.City, kept);
  if (!ReadCityListPage(*BuiltInRules(TSiteKind::House), re, page, table)) {
    // A page without a city block leaves the table as it was.
    FUZZ_CHECK(table.Count() == 1 && table.Find(kept.City)->Url == kept.Url);
    return;
  }
  FUZZ_CHECK(table.Count() == static_cast<int>(table.Keys().size()));
  CheckTable(table, page);
}

void CarCities(const QString& page) {
  TRegExp re;
  TCityHash table;
  const TCityInfo kept{QStringLiteral("旧城"), QStringLiteral("http://old.test/")};
  table.Add(kept.City, kept);
  ReadCityListPage(*BuiltInRules(TSiteKind::Car), re, page, table);
  // The table only grows, and a name is there once.
  FUZZ_CHECK(table.Keys().front() == kept.City && table.Find(kept.City)->Url == kept.Url);
  const std::vector<QString>& keys = table.Keys();
  for (std::size_t i = 1; i < keys.size(); ++i) {
    FUZZ_CHECK(std::count(keys.begin(), keys.end(), keys[i]) == 1);
    const TCityInfo* city = table.Find(keys[i]);
    FUZZ_CHECK(!keys[i].isEmpty() && !city->Url.isEmpty() && page.contains(keys[i]) && page.contains(city->Url));
  }
}

// The listing links the pattern finds, then again with half of them already seen.
void Listing(const QString& page, const QString& pattern) {
  TRegExp re;
  QStringList found;
  try {
    CollectMatches(re, page, pattern, QStringLiteral("<img"), found);
  } catch (const TRegExpError&) {
    return;  // an address that is no pattern: the crawler gives the page up
  }
  TStringHash<int> seen;
  for (qsizetype i = 0; i < found.size(); ++i) {
    const QString& a = found[i];
    FUZZ_CHECK(a.startsWith(QLatin1String("<a"), Qt::CaseInsensitive));
    FUZZ_CHECK(a.endsWith(QLatin1String("</a>"), Qt::CaseInsensitive));
    FUZZ_CHECK(!a.contains(QLatin1String("<img")));
    FUZZ_CHECK(page.contains(a));
    if (i % 2 == 0) seen.Add(a, 1);
  }
  QStringList fresh;
  CollectMatches(re, page, pattern, QStringLiteral("<img"), fresh, &seen);
  QStringList expected;
  for (const QString& a : std::as_const(found))
    if (!seen.Contains(a)) expected << a;
  FUZZ_CHECK(fresh == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const auto mode = in.ConsumeIntegral<std::uint8_t>() % 4;
  const QString given = Utf8Text(in.ConsumeRandomLengthString(40));
  const QString page = Utf8Text(in.ConsumeRemainingBytesAsString());
  switch (mode) {
    case 0:
      HouseCities(page);
      break;
    case 1: {
      // The city page names its rent sub-site; its listing pages are read with the pattern
      // made from that address. The same text stands for both pages here.
      const QString renthost = given.isEmpty() ? QStringLiteral("zu.anjuke") : given;
      const QString base = BaseFromCityPage(page, renthost);
      if (!base.isEmpty()) {
        FUZZ_CHECK(base.left(7).compare(QLatin1String("http://"), Qt::CaseInsensitive) == 0);
        Listing(page, ListingLinkPattern(*BuiltInRules(TSiteKind::House), {}, base));
      }
      break;
    }
    case 2:
      CarCities(page);
      break;
    default: {
      const TCarSite site{QStringLiteral("http://www.58.test/"), QStringLiteral("clk.58.test"),
                          QStringLiteral("jump.58.test")};
      const QString base = EnsureHttpUrl(given, true) + QStringLiteral("ershouche/");
      Listing(page, ListingLinkPattern(*BuiltInRules(TSiteKind::Car), SiteAddresses(site), base));
      break;
    }
  }
  return 0;
}

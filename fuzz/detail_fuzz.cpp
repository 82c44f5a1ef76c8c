// The two detail page readers: the house reader in each of its three layouts and the
// used-car reader, on any page text.

#include "FuzzSupport.h"
#include "collect/PageFetch.h"
#include "collect/SiteRules.h"
#include "collect/PageReading.h"

namespace {

// An empty text passes; otherwise both end characters must lie above code 32, so a space, tab or
// line break at either end fails.
bool Trimmed(const QString& t) { return t.isEmpty() || (t.front().unicode() > 32 && t.back().unicode() > 32); }

void CheckDetailUrl(const QString& url, const QString& page) {
  // Finding no link is allowed, but a returned link must stand in the page word for word.
  FUZZ_CHECK(url.isEmpty() || (url.startsWith(QLatin1String("http")) && page.contains(url)));
}

void ReadHouse(const QString& url, const QString& page) {
  TRegExp re;
  const THourseInfo info = ReadHousePage(re, url, page);
  FUZZ_CHECK(!info.Tel.contains(QLatin1Char(' ')));
  FUZZ_CHECK(Trimmed(info.HName) && Trimmed(info.dz) && Trimmed(info.xq));
  FUZZ_CHECK(!info.HName.contains(QChar(0x3010)));
  // Everything but the title, the telephone and the floor is cut from the page as it stands.
  for (const QString* f : {&info.UName, &info.hx, &info.mj, &info.xq, &info.lx, &info.cx, &info.dz})
    FUZZ_CHECK(page.contains(*f));
  // Works the answer out again from the fields: a name and a telephone are needed, and a number
  // such as 4001234567 is turned down for its prefix.
  FUZZ_CHECK(HouseDeliverable(info) ==
             (!info.HName.isEmpty() && !info.Tel.isEmpty() && !info.Tel.startsWith(QLatin1String("400"))));
  CheckDetailUrl(ListingDetailUrl(page), page);
}

void ReadCar(const QString& url, const QString& page) {
  TRegExp re;
  const TCarInfo info = ReadCarPage(re, url, page);
  for (const QChar c : info.Tel) FUZZ_CHECK(c >= QLatin1Char('0') && c <= QLatin1Char('9'));
  FUZZ_CHECK(Trimmed(info.CarName) && Trimmed(info.price));
  FUZZ_CHECK(!info.CarName.contains(QLatin1Char('[')) && !info.CarName.contains(QChar(0x3010)));
  FUZZ_CHECK(info.pailang.size() <= 5);
  // A field left empty passes too, as every text contains the empty one.
  for (const QString* f : {&info.UName, &info.StartDate, &info.licheng, &info.pailang, &info.checkdate, &info.safedate})
    FUZZ_CHECK(page.contains(*f));
  FUZZ_CHECK(CarDeliverable(info) ==
             (!info.CarName.isEmpty() && !info.Tel.isEmpty() && !info.Tel.startsWith(QLatin1String("400"))));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const QString kUrls[] = {
      QStringLiteral("http://sz.zu.anjuke.test/rent/A1234"),
      QStringLiteral("http://sz.zu.anjuke.test/gfangyuan/5678"),
      QStringLiteral("http://sz.zu.anjuke.test/fangyuan/9012"),
      QStringLiteral("http://sz.58.test/ershouche/345.shtml"),
  };
  FuzzedDataProvider in(data, size);
  // Integers are taken from the end of the input, so the page is everything but the last byte. Bit
  // 0 picks the reader and the next two bits the address: 5 gives the car reader with kUrls[2].
  const auto pick = in.ConsumeIntegral<std::uint8_t>();
  const QString page = Utf8Text(in.ConsumeRemainingBytesAsString());
  const QString& url = kUrls[(pick >> 1) % 4];
  if (pick & 1)
    ReadCar(url, page);
  else
    ReadHouse(url, page);
  return 0;
}

// The area loader on any Provinces.xml and Cities.xml: the input holds both files.

#include <QFile>

#include "FuzzSupport.h"
#include "area/AreaInit.h"
#include "area/PubStruct.h"

namespace {

// The scratch folder outlives each input, so truncating keeps a longer earlier file from leaving
// its tail behind a shorter one. A short write aborts, so the loader is not judged on half a file.
void Write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  FUZZ_CHECK(f.write(bytes) == bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool withCities = in.ConsumeBool();
  // Ends at a backslash followed by another character, or at the end of the input; whatever is
  // left becomes the cities file.
  const QByteArray provinces = Bytes(in.ConsumeRandomLengthString());
  const QByteArray cities = Bytes(in.ConsumeRemainingBytesAsString());

  const QString dir = ScratchDir();
  Write(dir + QStringLiteral("/Provinces.xml"), provinces);
  // Without cities, the file of an earlier input has to go, or its cities would load and break the
  // zero count checked below.
  if (withCities)
    Write(dir + QStringLiteral("/Cities.xml"), cities);
  else
    QFile::remove(dir + QStringLiteral("/Cities.xml"));

  TProCity catalogue;
  LoadAreaCatalogue(catalogue, dir);

  int cityCount = 0;
  for (int p = 0; p < catalogue.SLPro.Count(); ++p) {
    const TProInfo* pro = catalogue.SLPro.Object(p);
    FUZZ_CHECK(!pro->Porname.isEmpty() && !pro->ProID.isEmpty());
    FUZZ_CHECK(catalogue.SLPro.Key(p) == pro->ProID);
    // Ids are unique, letter case ignored.
    FUZZ_CHECK(catalogue.SLPro.IndexOf(pro->ProID) == p);
    for (int c = 0; c < pro->SLCity.Count(); ++c) {
      const TCityInfo* city = pro->SLCity.Object(c);
      FUZZ_CHECK(!city->City.isEmpty() && city->Url.isEmpty());
      FUZZ_CHECK(pro->SLCity.Key(c) == city->City);
      // Two cities of one name in a province would fail here, as one lookup cannot return both
      // positions.
      FUZZ_CHECK(pro->SLCity.IndexOf(city->City) == c);
      // A kept name is already in the form the catalogue keeps.
      FUZZ_CHECK(TProCity::CatalogueCityName(city->City) == city->City);
      ++cityCount;
    }
  }
  if (!withCities) FUZZ_CHECK(cityCount == 0);

  // The same files give the same catalogue.
  TProCity again;
  // A second, empty catalogue shows up state carried from one load to the next; cities are
  // compared by number alone.
  LoadAreaCatalogue(again, dir);
  FUZZ_CHECK(again.SLPro.Count() == catalogue.SLPro.Count());
  for (int p = 0; p < again.SLPro.Count(); ++p) {
    const TProInfo* a = again.SLPro.Object(p);
    const TProInfo* b = catalogue.SLPro.Object(p);
    FUZZ_CHECK(a->Porname == b->Porname && a->ProID == b->ProID && a->SLCity.Count() == b->SLCity.Count());
  }
  return 0;
}

#include "area/PubStruct.h"

namespace {
const QChar kShi(0x5E02);  // 市
}

TProCity::~TProCity() { Clear(); }

void TProCity::AddPro(const QString& proname, const QString& proid) {
  if (proname.isEmpty() || proid.isEmpty() || SLPro.IndexOf(proid) >= 0) return;
  auto pro = std::make_unique<TProInfo>();
  pro->Porname = proname;
  pro->ProID = proid;
  SLPro.Add(proid, std::move(pro));
}

QString TProCity::CatalogueCityName(const QString& cityname) {
  // Only the first 市 counts: 北京市 becomes 北京, while a name with an earlier 市 stays whole.
  const qsizetype first = cityname.indexOf(kShi);
  if (first >= 0 && first == cityname.size() - 1) return cityname.left(first);
  return cityname;
}

void TProCity::AddCity(const QString& cityname, const QString& proid) {
  if (cityname.isEmpty() || proid.isEmpty()) return;
  TProInfo* pro = SLPro.Find(proid);
  if (!pro) return;
  const QString name = CatalogueCityName(cityname);
  // A name that was only "市" would leave a city without a name; no chooser can use that.
  if (name.isEmpty()) return;
  if (pro->SLCity.IndexOf(name) >= 0) return;
  pro->SLCity.Add(name, std::make_unique<TCityInfo>(TCityInfo{name, QString()}));
}

void TProCity::Clear() { SLPro.Clear(); }

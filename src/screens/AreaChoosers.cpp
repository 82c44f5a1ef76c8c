#include "screens/RecordScreen.h"

// The province and city choosers: their items hold typed values (a province's position
// in the catalogue, a city's name and address), never pointers into the catalogue.

#include <QComboBox>
#include <QSignalBlocker>

#include "area/PubStruct.h"
#include "screens/ScreenShared.h"

Q_DECLARE_METATYPE(TCityInfo)

void TRecordScreen::RefAddr() {
  if (Tag(btnstart) == 0) SetProgressText(QString());  // a failure said before is over
  const QSignalBlocker blockPro(cbopro);
  const QSignalBlocker blockCity(cbocity);
  cbopro->clear();
  cbocity->clear();
  cbopro->addItem(QStringLiteral("--选择省份--"));
  cbocity->addItem(QStringLiteral("--选择城市--"));
  if (m_catalogue) {
    for (int i = 0; i < m_catalogue->SLPro.Count(); ++i) {
      TProInfo* pro = m_catalogue->SLPro.Object(i);
      cbopro->addItem(pro->Porname, i);
    }
  }
  cbopro->setCurrentIndex(0);
  cbocity->setCurrentIndex(0);
}

void TRecordScreen::cboproChange() {
  const QSignalBlocker blockCity(cbocity);
  cbocity->clear();
  const int index = cbopro->currentIndex();
  const QVariant at = index > 0 ? cbopro->itemData(index) : QVariant();
  const int province = at.isValid() ? at.toInt() : -1;
  TOwnedList<TCityInfo>* cities = m_catalogue && province >= 0 && province < m_catalogue->SLPro.Count()
                                      ? &m_catalogue->SLPro.Object(province)->SLCity
                                      : nullptr;
  if (cities && m_cities) {
    for (int i = 0; i < cities->Count(); ++i) {
      TCityInfo* city = cities->Object(i);
      const TCityInfo* listed = m_cities->Find(city->City);
      if (!listed) continue;    // the site does not list this city
      city->Url = listed->Url;  // the catalogue learns the site's address as well
      cbocity->addItem(cities->Key(i), QVariant::fromValue(TCityInfo{city->City, listed->Url}));
    }
  }
  if (cbocity->count() > 0)
    cbocity->insertItem(0, QStringLiteral("--全部城市--"));
  else if (index <= 0 || !cities)
    cbocity->addItem(QStringLiteral("--选择城市--"));
  else if (m_cities && m_cities->Count() == 0)
    cbocity->addItem(QStringLiteral("--未获取城市列表--"));  // the site's list could not be read
  else
    cbocity->addItem(QStringLiteral("该省份在网站上没有城市"));
  cbocity->setCurrentIndex(0);
}

void TRecordScreen::ChooseArea(const QString& areaName) {
  if (Tag(btnstart) != 0) return;  // the choosers belong to the running walk
  const qsizetype dash = areaName.indexOf(QLatin1Char('-'));
  if (dash <= 0) return;
  const int pro = cbopro->findText(areaName.left(dash));
  if (pro <= 0) return;
  if (cbopro->currentIndex() != pro) cbopro->setCurrentIndex(pro);  // refills the cities
  const QString city = areaName.mid(dash + 1);
  const int at = city == QStringLiteral("全部") ? 0 : cbocity->findText(city);
  if (at >= 0) cbocity->setCurrentIndex(at);
}

std::vector<TCityInfo> TRecordScreen::ChosenCities(int from, int to) const {
  std::vector<TCityInfo> cities;
  for (int i = std::max(0, from); i < std::min(to, cbocity->count()); ++i) {
    const QVariant v = cbocity->itemData(i);
    if (v.canConvert<TCityInfo>()) cities.push_back(v.value<TCityInfo>());
  }
  return cities;
}

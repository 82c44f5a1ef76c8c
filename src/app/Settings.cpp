#include "app/Settings.h"

#include <QFile>
#include <QSettings>
#include <QVariant>

#include <filesystem>
#include <system_error>

#include "support/Global.h"

namespace {

// A base address the program appends page names to: it ends in "/" however it was written
// ("http://host:port" would otherwise become "http://host:portindex.html"); empty stays
// empty (not set).
QString BaseAddress(const QVariant& value) {
  QString base = value.toString().trimmed();
  if (!base.isEmpty() && !base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  return base;
}

}  // namespace

QString QorvConfigPath() { return AppDir() + QStringLiteral("qorv.cfg"); }

TQorvConfig LoadQorvConfig(const QString& path) {
  QSettings ini(path, QSettings::IniFormat);
  ini.beginGroup(QStringLiteral("config"));
  TQorvConfig cfg;
  cfg.p = ini.value(QStringLiteral("p")).toString();
  cfg.first = ini.value(QStringLiteral("first"), false).toBool();
  cfg.house.housesite = BaseAddress(ini.value(QStringLiteral("housesite")));
  cfg.house.renthost = ini.value(QStringLiteral("renthost")).toString();
  cfg.car.carsite = BaseAddress(ini.value(QStringLiteral("carsite")));
  cfg.car.adclickhost = ini.value(QStringLiteral("adclickhost")).toString();
  cfg.car.adjumphost = ini.value(QStringLiteral("adjumphost")).toString();
  cfg.servicebase = BaseAddress(ini.value(QStringLiteral("servicebase")));
  cfg.qqlink = ini.value(QStringLiteral("qqlink")).toString();
  cfg.configkey =
      ini.value(QStringLiteral("configkey"), QString::fromLatin1(TQorvConfig::kDefaultConfigKey)).toString();
  bool ok = false;
  const int retryWaitMs = ini.value(QStringLiteral("fetchretrywaitms")).toInt(&ok);
  if (ok && retryWaitMs >= 0 && retryWaitMs <= 60000) cfg.fetchBackoff = TFetchBackoff{retryWaitMs, retryWaitMs * 8};
  const int goneSeconds = ini.value(QStringLiteral("sitegoneseconds")).toInt(&ok);
  if (ok && goneSeconds >= 1 && goneSeconds <= 3600) cfg.siteGoneSeconds = goneSeconds;
  cfg.updatekey = ini.value(QStringLiteral("updatekey")).toString().trimmed();
  cfg.skipseen = ini.value(QStringLiteral("skipseen"), true).toBool();
  const int layoutFailures = ini.value(QStringLiteral("layoutfailures")).toInt(&ok);
  if (ok && layoutFailures >= 1 && layoutFailures <= 1000) cfg.layoutFailures = layoutFailures;
  return cfg;
}

void SaveFirstRunDone(const QString& path) {
  // QSettings puts its new file in place of the old one even when the disk filled up while
  // it wrote (its last buffered bytes are not checked), and qorv.cfg holds the sites'
  // addresses. So the mark goes into a copy, which replaces the file only once it reads
  // back with every setting of the old one; otherwise the old file stays as it was.
  const QString copy = path + QStringLiteral(".new");
  QFile::remove(copy);
  const auto giveUp = [&copy] { QFile::remove(copy); };
  if (QFile::exists(path) && !QFile::copy(path, copy)) return giveUp();
  {
    QSettings ini(copy, QSettings::IniFormat);
    ini.setValue(QStringLiteral("config/first"), QStringLiteral("1"));
    ini.sync();
    if (ini.status() != QSettings::NoError) return giveUp();
  }
  {
    const QSettings old(path, QSettings::IniFormat);
    const QSettings written(copy, QSettings::IniFormat);
    if (written.status() != QSettings::NoError || written.value(QStringLiteral("config/first")) != QStringLiteral("1"))
      return giveUp();
    for (const QString& key : old.allKeys())
      if (key != QLatin1String("config/first") && written.value(key) != old.value(key)) return giveUp();
  }
  std::error_code ec;
  std::filesystem::rename(std::filesystem::path(copy.toStdU16String()), std::filesystem::path(path.toStdU16String()),
                          ec);
  if (ec) giveUp();
}

#include "app/Settings.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <vector>

#include "support/FileCommit.h"
#include "support/Global.h"
#include "support/PlainFile.h"
#include "support/TextCodec.h"

namespace {

// A base address the program appends page names to: it ends in "/" however it was written
// ("http://host:port" would otherwise become "http://host:portindex.html"); empty stays
// empty (not set).
QString BaseAddress(const QVariant& value) {
  QString base = value.toString().trimmed();
  if (!base.isEmpty() && !base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  return base;
}

constexpr int kMaxSchedules = 50;

QString ScheduleKey(int n) { return QStringLiteral("schedule%1").arg(n); }

// A host name with an optional port and path, as "renthost" holds it (the start of the rent
// sub-site's address as city pages link it): letters, digits, dots and hyphens (or an IPv4
// address), no scheme, no spaces.
bool IsHostAddress(const QString& text) {
  static const QRegularExpression host(
      QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?"
                     "(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*(:(?<port>[0-9]{1,5}))?"
                     "(/[^\\s]*)?$"));
  const QRegularExpressionMatch m = host.match(text);
  return m.hasMatch() &&
         (m.captured(QStringLiteral("port")).isEmpty() || m.captured(QStringLiteral("port")).toInt() <= 65535);
}

// The port an address names ("host:8080", "http://host:8080/"): -1 when it names none.
qint64 WrittenPort(const QString& address) {
  static const QRegularExpression port(
      QStringLiteral("^(?:[A-Za-z][A-Za-z0-9+.-]*://)?[^/?#\\s:@]+:([0-9]+)(?:[/?#]|$)"));
  const QRegularExpressionMatch m = port.match(address);
  if (!m.hasMatch()) return -1;
  bool ok = false;
  const qint64 n = m.captured(1).left(12).toLongLong(&ok);
  return ok ? n : -1;
}

// "端口须在 1 到 65535 之间（现为 70000）" for a port out of range; empty otherwise.
QString PortOutOfRange(const QString& address) {
  const qint64 port = WrittenPort(address);
  if (port < 0 || (port >= 1 && port <= 65535)) return {};
  return QStringLiteral("端口须在 1 到 65535 之间（现为 %1）").arg(port);
}

// A value as QSettings reads it back unchanged: quoted (with its quotes and backslashes
// escaped) when it holds what the INI reader would take apart (a list comma, a comment
// sign, quotes, escapes, spaces at its ends).
QString IniValue(const QString& value) {
  QString v = value;
  if (v.startsWith(QLatin1Char('@'))) v.prepend(QLatin1Char('@'));
  static const QRegularExpression special(QStringLiteral("[,;#\"\\\\=]|^\\s|\\s$"));
  if (!special.match(v).hasMatch()) return v;
  v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  v.replace(QLatin1Char('"'), QStringLiteral("\\\""));
  return QLatin1Char('"') + v + QLatin1Char('"');
}

// The keys of qorv.cfg's section [config] as the file holds them now. Read here rather than
// through QSettings, whose process-wide cache may hand back what a file held before it was
// replaced within the same instant by one of the same size (a schedule's run time).
class TConfigSection {
 public:
  QVariant value(const QString& key, const QVariant& absent = QVariant()) const {
    const auto it = m_values.constFind(key);
    return it == m_values.constEnd() ? absent : QVariant(*it);
  }
  void Set(const QString& key, const QString& value) { m_values.insert(key, value); }

 private:
  QHash<QString, QString> m_values;
};

// A value as the line holds it: quoted ones without their quotes and escapes (as IniValue
// writes them), a leading "@@" as one "@".
QString IniText(QString raw) {
  raw = raw.trimmed();
  if (raw.startsWith(QLatin1Char('"'))) {
    QString out;
    for (qsizetype i = 1; i < raw.size(); ++i) {
      const QChar c = raw[i];
      if (c == QLatin1Char('"')) break;
      if (c == QLatin1Char('\\') && i + 1 < raw.size()) {
        const QChar n = raw[++i];
        out += n == QLatin1Char('n') ? QChar(u'\n') : n == QLatin1Char('t') ? QChar(u'\t') : n;
      } else {
        out += c;
      }
    }
    raw = out;
  }
  if (raw.startsWith(QLatin1String("@@"))) raw.remove(0, 1);
  return raw;
}

// The encoding qorv.cfg is kept in: UTF-8 as the program writes it, or GBK as an editor of
// the Chinese code page saves it.
enum class TConfigEncoding {
  Utf8,
  Gbk,
};

// One line of qorv.cfg: its bytes as the file holds them (a CR before the line feed kept),
// and its text.
struct TConfigLine {
  QByteArray raw;
  QString text;          // without the CR
  bool unended = false;  // the file's last line, without a line feed after it
  bool written = false;  // made by this write
};

struct TConfigText {
  TConfigEncoding encoding = TConfigEncoding::Utf8;
  std::vector<TConfigLine> lines;
};

TConfigText SplitConfigText(const QByteArray& bytes) {
  TConfigText out;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  [[maybe_unused]] const QString probe = utf8.decode(bytes);
  out.encoding = utf8.hasError() ? TConfigEncoding::Gbk : TConfigEncoding::Utf8;
  TTextCodec gbk = TTextCodec::Gbk();
  QList<QByteArray> raws = bytes.split('\n');
  if (!raws.isEmpty() && raws.last().isEmpty()) raws.removeLast();  // the last line's end
  for (QByteArray& raw : raws) {
    const QByteArrayView content = raw.endsWith('\r') ? QByteArrayView(raw).chopped(1) : QByteArrayView(raw);
    QString text = out.encoding == TConfigEncoding::Gbk ? gbk.Decode(content) : QString::fromUtf8(content);
    out.lines.push_back(TConfigLine{std::move(raw), std::move(text)});
  }
  if (!bytes.isEmpty() && !bytes.endsWith('\n')) out.lines.back().unended = true;
  return out;
}

TConfigSection ReadConfigSection(const QString& path) {
  TConfigSection section;
  const TPlainFileRead read = ReadPlainFile(path, kQorvConfigMaxBytes);
  if (!read.Ok()) return section;
  bool inConfig = false;
  for (const TConfigLine& l : SplitConfigText(read.bytes).lines) {
    const QString line = l.text.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('['))) {
      inConfig = line.compare(QLatin1String("[config]"), Qt::CaseInsensitive) == 0;
      continue;
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (!inConfig || eq <= 0) continue;
    section.Set(line.left(eq).trimmed(), IniText(line.mid(eq + 1)));
  }
  return section;
}

}  // namespace

QString QorvConfigPath() { return AppDir() + QStringLiteral("qorv.cfg"); }

TQorvConfig LoadQorvConfig(const QString& path) {
  const TConfigSection ini = ReadConfigSection(path);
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
  if (ok && layoutFailures >= 1 && layoutFailures <= TQorvConfig::kMaxLayoutFailures)
    cfg.layoutFailures = layoutFailures;
  const int agentListings = ini.value(QStringLiteral("agentlistings")).toInt(&ok);
  if (ok && agentListings >= TQorvConfig::kMinAgentListings && agentListings <= TQorvConfig::kMaxAgentListings)
    cfg.agentListings = agentListings;
  cfg.exportfolder = ini.value(QStringLiteral("exportfolder")).toString().trimmed();
  const int detailMs = ini.value(QStringLiteral("detailintervalms")).toInt(&ok);
  if (ok)
    cfg.detailIntervalMs = std::clamp(detailMs, TQorvConfig::kMinDetailIntervalMs, TQorvConfig::kMaxDetailIntervalMs);
  for (int n = 1; n <= kMaxSchedules; ++n) {
    const QVariant value = ini.value(ScheduleKey(n));
    if (!value.isValid()) continue;
    std::optional<TScheduledSearch> search = TScheduledSearch::FromConfigValue(value.toString());
    if (!search) continue;
    search->lastRun = QDateTime::fromString(ini.value(ScheduleKey(n) + QStringLiteral("last")).toString(), Qt::ISODate);
    cfg.schedule.push_back(*search);
  }
  return cfg;
}

TEditableSettings TEditableSettings::Of(const TQorvConfig& cfg) {
  TEditableSettings s;
  s.housesite = cfg.house.housesite;
  s.renthost = cfg.house.renthost;
  s.exportfolder = cfg.exportfolder;
  s.skipseen = cfg.skipseen;
  s.siteGoneSeconds = cfg.siteGoneSeconds;
  s.layoutFailures = cfg.layoutFailures;
  s.agentListings = cfg.agentListings;
  s.detailIntervalMs = cfg.detailIntervalMs;
  return s;
}

QString CheckEditableSettings(const TEditableSettings& s) {
  const QString site = s.housesite.trimmed();
  // A port out of range is said as such, not as an address of the wrong form.
  if (const QString port = PortOutOfRange(site); !port.isEmpty()) return QStringLiteral("房产网站地址的") + port;
  if (const QString port = PortOutOfRange(s.renthost.trimmed()); !port.isEmpty())
    return QStringLiteral("租房网站主机名的") + port;
  const QUrl url(site, QUrl::StrictMode);
  if (site.isEmpty() || !url.isValid() || url.host().isEmpty() ||
      (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) || url.hasQuery() ||
      url.hasFragment() || !url.userInfo().isEmpty() || site.contains(QLatin1Char(' ')))
    return QStringLiteral("房产网站地址无效：须是 http:// 或 https:// 开头的网址，例如 http://www.anjuke.com/");
  if (!IsHostAddress(s.renthost.trimmed()))
    return QStringLiteral("租房网站主机名无效：须是主机名（可带端口和路径，不带 http://），例如 zu.anjuke.com");
  const QString folder = s.exportfolder.trimmed();
  if (!folder.isEmpty() && !QFileInfo(folder).isDir()) return QStringLiteral("导出文件夹不存在：%1").arg(folder);
  if (s.siteGoneSeconds < 1 || s.siteGoneSeconds > TQorvConfig::kMaxSiteGoneSeconds)
    return QStringLiteral("网站无法连接的等待时间须在 1 到 %1 秒之间").arg(TQorvConfig::kMaxSiteGoneSeconds);
  if (s.layoutFailures < 1 || s.layoutFailures > TQorvConfig::kMaxLayoutFailures)
    return QStringLiteral("判定网站改版的页数须在 1 到 %1 之间").arg(TQorvConfig::kMaxLayoutFailures);
  if (s.agentListings < TQorvConfig::kMinAgentListings || s.agentListings > TQorvConfig::kMaxAgentListings)
    return QStringLiteral("判定疑似中介的房源数须在 %1 到 %2 之间")
        .arg(TQorvConfig::kMinAgentListings)
        .arg(TQorvConfig::kMaxAgentListings);
  if (s.detailIntervalMs < TQorvConfig::kMinDetailIntervalMs)
    return QStringLiteral("详情页采集间隔不能少于 %1 毫秒").arg(TQorvConfig::kMinDetailIntervalMs);
  if (s.detailIntervalMs > TQorvConfig::kMaxDetailIntervalMs)
    return QStringLiteral("详情页采集间隔不能超过 %1 毫秒").arg(TQorvConfig::kMaxDetailIntervalMs);
  return {};
}

TSettingChanges ChangesOf(const TQorvConfig& before, const TEditableSettings& after) {
  TSettingChanges changes;
  const auto note = [&changes](const char* key, const QString& was, const QString& now) {
    if (was != now) changes.emplace_back(QLatin1String(key), now);
  };
  const auto number = [&note](const char* key, int was, int now) {
    note(key, QString::number(was), QString::number(now));
  };
  note("housesite", before.house.housesite, BaseAddress(after.housesite));
  note("renthost", before.house.renthost, after.renthost.trimmed());
  note("exportfolder", before.exportfolder, after.exportfolder.trimmed());
  note("skipseen", before.skipseen ? QStringLiteral("1") : QStringLiteral("0"),
       after.skipseen ? QStringLiteral("1") : QStringLiteral("0"));
  number("sitegoneseconds", before.siteGoneSeconds, after.siteGoneSeconds);
  number("layoutfailures", before.layoutFailures, after.layoutFailures);
  number("agentlistings", before.agentListings, after.agentListings);
  number("detailintervalms", before.detailIntervalMs, after.detailIntervalMs);
  return changes;
}

TSettingChanges ScheduleChanges(const TQorvConfig& before, const std::vector<TScheduledSearch>& schedule) {
  TSettingChanges changes;
  const int count = static_cast<int>(std::min<std::size_t>(schedule.size(), kMaxSchedules));
  for (int n = 1; n <= count; ++n) {
    const TScheduledSearch& s = schedule[static_cast<std::size_t>(n - 1)];
    changes.emplace_back(ScheduleKey(n), s.ConfigValue());
    changes.emplace_back(ScheduleKey(n) + QStringLiteral("last"),
                         s.lastRun.isValid() ? std::optional<QString>(s.lastRun.toString(Qt::ISODate)) : std::nullopt);
  }
  // Entries beyond the new count go.
  const int had = static_cast<int>(before.schedule.size());
  for (int n = count + 1; n <= std::max(had, count) + 1 && n <= kMaxSchedules; ++n) {
    changes.emplace_back(ScheduleKey(n), std::nullopt);
    changes.emplace_back(ScheduleKey(n) + QStringLiteral("last"), std::nullopt);
  }
  return changes;
}

bool WriteQorvSettings(const QString& path, const TSettingChanges& changes, QString* why) {
  const auto fail = [why](const QString& text) {
    if (why) *why = text;
    return false;
  };
  const TPlainFileRead read = ReadPlainFile(path, kQorvConfigMaxBytes);
  if (!read.Ok() && read.fault != TPlainFileFault::Missing) return fail(read.Why());
  // Lines the changes do not touch keep their bytes: comments and values in another
  // encoding come back as they were. A line written anew is in the file's own encoding.
  TConfigText file = SplitConfigText(read.bytes);
  std::vector<TConfigLine>& lines = file.lines;
  const bool crlf = read.bytes.contains("\r\n");
  TTextCodec gbk = TTextCodec::Gbk();
  QString unencodable;
  const auto line = [&](const QString& text) {
    QByteArray raw;
    if (file.encoding == TConfigEncoding::Gbk) {
      raw = gbk.Encode(text);
      if (gbk.Decode(raw) != text && unencodable.isEmpty()) unencodable = text;
    } else {
      raw = text.toUtf8();
    }
    if (crlf) raw += '\r';
    return TConfigLine{raw, text, false, true};
  };

  // The section [config]: from its header to the next header.
  const auto trimmed = [&lines](std::size_t i) { return lines[i].text.trimmed(); };
  std::size_t begin = lines.size();
  for (std::size_t i = 0; i < lines.size() && begin == lines.size(); ++i)
    if (trimmed(i).compare(QLatin1String("[config]"), Qt::CaseInsensitive) == 0) begin = i;
  if (begin == lines.size()) {
    lines.push_back(line(QStringLiteral("[config]")));
    begin = lines.size() - 1;
  }
  const auto sectionEnd = [&lines, &trimmed, begin] {
    std::size_t end = begin + 1;
    while (end < lines.size() && !trimmed(end).startsWith(QLatin1Char('['))) ++end;
    // New keys go before the blank lines that part it from the next section.
    while (end > begin + 1 && trimmed(end - 1).isEmpty()) --end;
    return end;
  };
  for (const auto& [key, value] : changes) {
    const QRegularExpression set(QStringLiteral("^\\s*%1\\s*=").arg(QRegularExpression::escape(key)));
    const QRegularExpression example(QStringLiteral("^\\s*[;#]\\s*%1\\s*=").arg(QRegularExpression::escape(key)));
    const std::size_t end = sectionEnd();
    std::size_t at = lines.size(), exampleAt = lines.size();
    for (std::size_t i = begin + 1; i < end; ++i) {
      if (at == lines.size() && set.match(lines[i].text).hasMatch()) at = i;
      if (exampleAt == lines.size() && example.match(lines[i].text).hasMatch()) exampleAt = i;
    }
    if (!value) {
      if (at < lines.size()) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
      continue;
    }
    const QString text = key + QLatin1Char('=') + IniValue(*value);
    if (at < lines.size())
      lines[at] = line(text);
    else if (exampleAt < lines.size())
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(exampleAt + 1), line(text));
    else
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), line(text));
  }
  if (!unencodable.isEmpty())
    return fail(QStringLiteral("无法写入 %1：该文件是 GBK 编码，无法写入“%2”").arg(path, unencodable));
  // Every line ends as it did; the old last line without an end gets one when a line now
  // follows it, and a line written anew always has one.
  QByteArray text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += lines[i].raw;
    if (!lines[i].unended || i + 1 < lines.size()) text += lines[i].unended && crlf ? "\r\n" : "\n";
  }

  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) return fail(QStringLiteral("无法写入 %1：%2").arg(path, out.errorString()));
  if (!WriteAll(out, text)) {
    const QString reason = WriteFailureText(out);
    out.cancelWriting();
    return fail(QStringLiteral("无法写入 %1：%2").arg(path, reason));
  }
  QString reason;
  if (!CommitSaveFile(out, &reason)) return fail(QStringLiteral("无法写入 %1：%2").arg(path, reason));
  return true;
}

bool SaveFirstRunDone(const QString& path, QString* why) {
  // Through the line editor: the comments and every other setting stay, and a disk that
  // fills up on the way leaves the old file as it was.
  return WriteQorvSettings(path, {{QStringLiteral("first"), QStringLiteral("1")}}, why);
}

QString FirstRunNotSavedText(const QString& why) {
  return QStringLiteral("首次运行的标记未能保存到 qorv.cfg（下次启动时会再做一次首次运行的操作）：") + why;
}

/*
 * Fetches the update configuration over HTTP and works out whether an update is due. THttpCreate
 * gets the reply in its Execute and hands the raw bytes to a callback. ReadServiceConfig takes
 * such bytes through deciphering, decoding and parsing, and keeps the entries that are newer than
 * what is installed; DecideUpdate reduces the result to none, update or forced.
 */
#include "update/ServiceConfig.h"

#include <QFile>
#include <QLocale>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QXmlStreamReader>

#include <vector>

#include "net/HttpClient.h"
#include "net/TextHelpers.h"
#include "support/Global.h"
#include "support/TextCodec.h"
#include "update/Des.h"

namespace {

constexpr int kConfigTimeoutS = 90;

// One part of a dotted version; a part that is not a whole number, such as "3b", counts as 0.
std::int64_t PartValue(const QString& part) {
  bool ok = false;
  const qlonglong v = part.toLongLong(&ok);
  return ok ? v : 0;
}

// A decimal number as the version of the program package is read; a text that is not a
// number counts as 1.
double PackageVersionValue(const QString& text) {
  bool ok = false;
  const double v = QLocale::c().toDouble(text.trimmed(), &ok);
  return ok ? v : 1.0;
}

// A small element tree: the document is tiny and read once.
struct TNode {
  QString name;
  QXmlStreamAttributes attrs;
  QString text;  // the first text content
  // Set once the first text run has ended, so that later text of the same element is not appended:
  // "abc<x/>def" keeps "abc".
  bool textDone = false;
  std::vector<TNode> children;
};

// The document's top three levels (the root, its "version" elements and their entries:
// all that is read of it), or nothing when it is no well-formed XML with an element.
// Deeper elements are passed over: a tree of a deeply nested document would use up the
// stack when it is freed.
std::optional<TNode> ParseTree(const QString& text) {
  constexpr std::size_t kKeptLevels = 3;
  QXmlStreamReader xml(text);
  std::optional<TNode> root;
  // The path from the root to the current element. The pointers stay good although the children
  // vectors grow: adding a child can move only its earlier siblings, and those are closed and no
  // longer on this path.
  std::vector<TNode*> open;
  int skipped = 0;      // open elements below the kept levels
  bool inText = false;  // the current element's first text run is being read
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartElement: {
        if (!open.empty()) open.back()->textDone = open.back()->textDone || inText;
        inText = false;
        // With root, version and entry open, size is 3 and anything deeper is only counted. The
        // count, not a flag, is needed to find the matching end: two nested elements take skipped
        // to 2 and back to 0.
        if (skipped > 0 || open.size() == kKeptLevels) {
          ++skipped;
          break;
        }
        TNode n;
        n.name = xml.name().toString();
        n.attrs = xml.attributes();
        if (open.empty()) {
          root = std::move(n);
          open.push_back(&*root);
        } else {
          open.back()->children.push_back(std::move(n));
          open.push_back(&open.back()->children.back());
        }
        break;
      }
      case QXmlStreamReader::EndElement:
        if (skipped > 0) {
          --skipped;
        } else if (!open.empty()) {
          open.back()->textDone = true;
          open.pop_back();
          // The root is complete: what follows it (NUL padding, a stray line) is not read.
          if (open.empty()) return root;
        }
        inText = false;
        break;
      // One run may arrive in several Characters tokens, so the pieces are appended until
      // something else ends the run.
      case QXmlStreamReader::Characters:
        if (skipped == 0 && !open.empty() && !open.back()->textDone) {
          open.back()->text += xml.text();
          inText = true;
        }
        break;
      // A comment or processing instruction also ends the run: "ab<!--c-->de" keeps "ab".
      default:
        if (inText && !open.empty()) open.back()->textDone = true;
        inText = false;
        break;
    }
  }
  if (xml.hasError() || !root) return std::nullopt;
  return root;
}

QString Attr(const TNode& n, const char* name) { return n.attrs.value(QLatin1String(name)).toString(); }

}  // namespace

// Compares part by part as numbers, so "1.2.10" is greater than "1.2.9". One trailing dot is
// ignored. Versions with different numbers of parts are not comparable and give false, as equal
// ones do; false thus does not mean that b is greater.
bool VersionGreater(const QString& a, const QString& b) {
  QStringList pa = a.split(QLatin1Char('.'));
  QStringList pb = b.split(QLatin1Char('.'));
  if (!pa.isEmpty() && pa.last().isEmpty()) pa.removeLast();
  if (!pb.isEmpty() && pb.last().isEmpty()) pb.removeLast();
  if (pa.size() != pb.size()) return false;
  for (qsizetype i = 0; i < pa.size(); ++i) {
    const std::int64_t x = PartValue(pa[i]);
    const std::int64_t y = PartValue(pb[i]);
    if (x > y) return true;
    if (x < y) return false;
  }
  return false;
}

// Reads decimal, or hexadecimal after "$" or "0x", with leading spaces and one sign allowed: "$1F"
// gives 31. Anything else gives 0, even a trailing space, so 0 can also mean that the text was no
// number.
std::uint32_t CrcValue(const QString& text) {
  QString t = text;
  while (!t.isEmpty() && t[0] == QLatin1Char(' ')) t.remove(0, 1);
  bool negative = false;
  if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
    negative = t[0] == QLatin1Char('-');
    t.remove(0, 1);
  }
  int base = 10;
  if (t.startsWith(QLatin1Char('$'))) {
    base = 16;
    t.remove(0, 1);
  } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    base = 16;
    t.remove(0, 2);
  }
  if (t.isEmpty()) return 0;
  // Checked by hand because toULongLong is more lenient: it would also take blanks or another sign
  // after the prefix.
  for (const QChar c : t) {
    const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const bool hex =
        (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    if (!digit && !(base == 16 && hex)) return 0;
  }
  bool ok = false;
  const qulonglong magnitude = t.toULongLong(&ok, base);
  if (!ok) return 0;
  // Two's complement in 64 bits, then the low 32 are kept: "-1" becomes 0xffffffff, the same value
  // as "4294967295".
  const std::uint64_t v = negative ? (~static_cast<std::uint64_t>(magnitude) + 1) : magnitude;
  return static_cast<std::uint32_t>(v & 0xffffffffu);
}

QString DecodePlainText(const QByteArray& plain) {
  // Only a byte order mark decides here; text without one is taken as GBK, or in the system's
  // encoding when that codec is not available.
  if (auto enc = QStringConverter::encodingForData(plain)) {
    QStringDecoder dec(*enc);  // the mark itself is dropped
    return dec.decode(plain);
  }
  TTextCodec gbk = TTextCodec::Gbk();
  if (gbk.isValid()) return gbk.Decode(plain);
  return QString::fromLocal8Bit(plain);
}

std::optional<TUpDateInfo> ReadUpdateInfo(const QByteArray& plain, const TUpdaterFolder& folder) {
  const std::optional<TNode> root = ParseTree(DecodePlainText(plain));
  if (!root) return std::nullopt;
  TUpDateInfo info;
  // Joined without a separator between the two.
  const QString updater = folder.appDir + QLatin1String(kUpdaterFile);
  // When several entries qualify, the last one in the document wins, since each overwrites the
  // fields of the one before. An entry that does not qualify leaves them alone.
  for (const TNode& version : root->children) {
    if (version.name != QLatin1String("version")) continue;
    for (const TNode& e : version.children) {
      const QString address = TrimLow(e.text);
      if (e.name == QLatin1String("qorv")) {
        const QString v = Attr(e, "ver");
        // The test for an empty version is needed because PackageVersionValue would count it as 1.
        // An equal version offers nothing.
        if (!v.isEmpty() && PackageVersionValue(v) > PackageVersionValue(QLatin1String(kProgramVersion))) {
          info.isplayer = true;
          info.isforce = Attr(e, "force") == QLatin1String("1");
          info.PlayerUrl = address;
          info.Playercrc = CrcValue(Attr(e, "crc"));
        }
      } else if (e.name == QLatin1String("update")) {
        const QString v = Attr(e, "ver");
        const std::uint32_t c = CrcValue(Attr(e, "crc"));
        bool take = false;
        // A missing updater is taken at any version, even when the entry names none; an existing
        // one only for a greater version.
        if (!QFile::exists(updater)) {
          take = true;
        } else if (!v.isEmpty() && VersionGreater(v, FileVersionText(updater))) {
          take = true;
        }
        if (take) {
          info.isupdate = true;
          info.UpdateUrl = address;
          info.Updatecrc = c;
        }
      }
    }
  }
  return info;
}

// Only the program package counts: isupdate, set for the updater itself, does not lead to an
// update on its own.
TUpdateDecision DecideUpdate(const TUpDateInfo& info) {
  if (!info.isplayer) return TUpdateDecision::None;
  return info.isforce ? TUpdateDecision::Forced : TUpdateDecision::Update;
}

const char* DecisionName(TUpdateDecision d) {
  switch (d) {
    case TUpdateDecision::Update:
      return "update";
    case TUpdateDecision::Forced:
      return "forced";
    case TUpdateDecision::None:
      break;
  }
  return "none";
}

// Characters beyond ASCII give different bytes in another encoding, and with them a different key,
// so GBK is preferred to the system's encoding.
QByteArray ConfigKeyBytes(const QString& key) {
  TTextCodec gbk = TTextCodec::Gbk();
  return gbk.isValid() ? gbk.Encode(key) : key.toLocal8Bit();
}

std::optional<TUpDateInfo> ReadServiceConfig(QByteArray reply, const QByteArray& key, const TUpdaterFolder& folder) {
  if (reply.isEmpty()) return std::nullopt;
  QByteArray plain;
  DecipherStream(reply, plain, key);
  return ReadUpdateInfo(plain, folder);
}

bool HttpGetStream(const QString& url, QByteArray& body, const std::atomic<bool>* abort) {
  try {
    THttpClient http(abort);
    http.SetHttp10(true);
    http.SetFollowRedirects(false);
    http.SetTimeout(kConfigTimeoutS);
    http.SetAnyStatus(true);
    // When GetBytes throws, the assignment does not happen and body keeps what the caller had in
    // it; only the return value tells of the failure.
    body = http.GetBytes(url);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool THttpCreate::Create(const QString& Url, TOnGeted Prc) {
  return TThreadKeeper::Launch(new THttpCreate(Url, std::move(Prc)));
}

void THttpCreate::Execute() {
  QByteArray stream;
  QByteArray body;
  // A failed request leaves stream empty, and the callback runs all the same. It cannot tell this
  // from an empty reply; ReadServiceConfig returns nothing for both.
  if (HttpGetStream(_Url, body, &StopFlag())) stream = std::move(body);
  // Called directly, on the thread that runs Execute, with a local array: a callback that needs
  // the bytes later must copy them.
  if (_Prc) _Prc(stream);
}

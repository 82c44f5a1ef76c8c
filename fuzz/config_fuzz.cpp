// The service configuration: the decipher, the document reader (in a folder with and
// without an updater, never acting on it), and the CRC and version texts it reads.

#include <QDir>
#include <QFile>

#include <nettle/des.h>

#include "FuzzSupport.h"
#include "update/Des.h"
#include "update/ServiceConfig.h"

namespace {

// Two program folders: one without an updater, one whose updater is stamped 1.0.0.5.
const TUpdaterFolder& Folder(bool withUpdater) {
  // Each folder is made on first use and then serves every later input, so a change one input made
  // to it would still be there for the next.
  static const TUpdaterFolder bare = [] {
    // The closing slash is needed: the updater's name is appended to this path directly.
    const QString d = ScratchDir() + QStringLiteral("/bare/");
    FUZZ_CHECK(QDir().mkpath(d));
    return TUpdaterFolder{d};
  }();
  static const TUpdaterFolder full = [] {
    const QString d = ScratchDir() + QStringLiteral("/full/");
    FUZZ_CHECK(QDir().mkpath(d));
    QFile f(d + QLatin1String(kUpdaterFile));
    FUZZ_CHECK(f.open(QIODevice::WriteOnly));
    // The literal is split after the escape because "E" is a hex digit and would otherwise be read
    // as part of it.
    f.write(
        "\x7f"
        "ELF...QORV-FILE-VERSION:1.0.0.5\0...");
    return TUpdaterFolder{d};
  }();
  return withUpdater ? full : bare;
}

bool Same(const std::optional<TUpDateInfo>& a, const std::optional<TUpDateInfo>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->isplayer == b->isplayer && a->PlayerUrl == b->PlayerUrl && a->isforce == b->isforce &&
         a->Playercrc == b->Playercrc && a->isupdate == b->isupdate && a->UpdateUrl == b->UpdateUrl &&
         a->Updatecrc == b->Updatecrc;
}

void CheckDocument(const QByteArray& plain, bool withUpdater) {
  const TUpdaterFolder& folder = Folder(withUpdater);
  const std::optional<TUpDateInfo> info = ReadUpdateInfo(plain, folder);
  // Only looking: the updater stays where it is.
  FUZZ_CHECK(QFile::exists(folder.appDir + QLatin1String(kUpdaterFile)) == withUpdater);
  if (!info) return;
  if (!info->isplayer) FUZZ_CHECK(!info->isforce && info->PlayerUrl.isEmpty() && info->Playercrc == 0);
  if (!info->isupdate) FUZZ_CHECK(info->UpdateUrl.isEmpty() && info->Updatecrc == 0);
  // The emptiness test comes first, since front() and back() need at least one character.
  for (const QString* url : {&info->PlayerUrl, &info->UpdateUrl})
    FUZZ_CHECK(url->isEmpty() || (url->front().unicode() > 32 && url->back().unicode() > 32));
  const TUpdateDecision d = DecideUpdate(*info);
  // Together these pin down three outcomes: no player gives None, a forced player gives Forced,
  // and an unforced player must give something else.
  FUZZ_CHECK((d == TUpdateDecision::None) == !info->isplayer);
  FUZZ_CHECK((d == TUpdateDecision::Forced) == (info->isplayer && info->isforce));
}

// Tries the decipher on arbitrary bytes first, where only its contract can be checked, then on a
// stream built here, where the exact result is known.
void CheckDecipher(const QByteArray& key, const QByteArray& source, const QByteArray& plain, bool withUpdater) {
  {
    QByteArray s = source;
    QByteArray target = QByteArrayLiteral("untouched");
    QString error = QStringLiteral("untouched");
    const bool ok = DecipherStream(s, target, key, &error);
    // An empty key is refused before anything is touched, the error text included.
    if (key.isEmpty()) {
      FUZZ_CHECK(!ok && s == source && target == "untouched" && error == QLatin1String("untouched"));
    } else if (ok) {
      // Success cuts the four-byte length off the stream and leaves whole 8-byte blocks: 20 bytes
      // in, 16 left.
      FUZZ_CHECK(s == source.left(source.size() - 4) && s.size() % 8 == 0);
      FUZZ_CHECK(target.size() <= s.size() && error == QLatin1String("untouched"));
      const auto* t = reinterpret_cast<const unsigned char*>(source.constData() + source.size() - 4);
      // The trailer holds the plain length, low byte first: 05 01 00 00 means 5 + 256 = 261 bytes.
      FUZZ_CHECK(target.size() == static_cast<qsizetype>(t[0] | t[1] << 8 | t[2] << 16 | t[3] << 24));
    } else {
      FUZZ_CHECK(target.isEmpty() && error == QLatin1String("Invalid data size!"));
    }
  }
  if (key.isEmpty()) return;

  // Enciphered here with the folded key, the document deciphers to itself and reads the same.
  const std::array<std::uint8_t, 8> k = FoldKey(key);
  des_ctx ctx;
  // The result can be ignored: it only reports weak keys, and those still encipher.
  des_set_key(&ctx, k.data());
  QByteArray padded = plain;
  // DES takes whole blocks. 13 bytes get (8 - 5) % 8 = 3 zeros; 16 get none, because the outer
  // remainder turns 8 into 0.
  padded.append(QByteArray((8 - plain.size() % 8) % 8, '\0'));
  QByteArray enciphered(padded.size(), '\0');
  des_encrypt(&ctx, static_cast<std::size_t>(padded.size()), reinterpret_cast<std::uint8_t*>(enciphered.data()),
              reinterpret_cast<const std::uint8_t*>(padded.constData()));
  const auto n = static_cast<std::uint32_t>(plain.size());
  // The length before padding goes last, so the decipher can drop the added zeros: 13 is written
  // 0D 00 00 00.
  for (int i = 0; i < 4; ++i) enciphered.append(static_cast<char>((n >> (8 * i)) & 0xFF));
  // DecipherStream shortens its first argument, and the whole stream is needed again for
  // ReadServiceConfig.
  QByteArray s = enciphered;
  QByteArray back;
  FUZZ_CHECK(DecipherStream(s, back, key));
  FUZZ_CHECK(back == plain);
  const TUpdaterFolder& folder = Folder(withUpdater);
  const std::optional<TUpDateInfo> read = ReadServiceConfig(enciphered, key, folder);
  FUZZ_CHECK(Same(read, ReadUpdateInfo(plain, folder)));
}

void CheckNumbers(const QString& a, const QString& b) {
  FUZZ_CHECK(!VersionGreater(a, a));
  FUZZ_CHECK(!(VersionGreater(a, b) && VersionGreater(b, a)));
  // A trailing "." is no part of its own (but "." alone is one empty part, "" none).
  if (!a.isEmpty() && !a.endsWith(QLatin1Char('.')))
    FUZZ_CHECK(VersionGreater(a + QLatin1Char('.'), b) == VersionGreater(a, b));

  const std::uint32_t v = CrcValue(a);
  FUZZ_CHECK(CrcValue(QLatin1Char(' ') + a) == v);
  const bool signedOrBlank =
      a.startsWith(QLatin1Char('-')) || a.startsWith(QLatin1Char('+')) || a.startsWith(QLatin1Char(' '));
  if (!signedOrBlank) {
    FUZZ_CHECK(CrcValue(QLatin1Char('+') + a) == v);
    // Unsigned negation wraps at 32 bits: if v is 5, the text with a minus must give 4294967291.
    FUZZ_CHECK(CrcValue(QLatin1Char('-') + a) == 0u - v);
    if (!a.startsWith(QLatin1Char('$')) && !a.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
      FUZZ_CHECK(CrcValue(QLatin1Char('$') + a) == CrcValue(QLatin1String("0x") + a));
  }
  // Decimal digits alone: the low 32 bits of their value, as the C library reads it.
  bool digits = !a.isEmpty() && a.size() <= 19;
  for (const QChar c : a) digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
  if (digits) FUZZ_CHECK(v == static_cast<std::uint32_t>(std::strtoull(a.toLatin1().constData(), nullptr, 10)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const auto mode = in.ConsumeIntegral<std::uint8_t>();
  const bool withUpdater = mode & 1;
  // The lowest bit has already chosen the folder; the rest choose the check. Mode 3 is the
  // enciphered case with an updater.
  switch ((mode >> 1) % 3) {
    case 0:  // a plain document
      CheckDocument(Bytes(in.ConsumeRemainingBytesAsString()), withUpdater);
      break;
    case 1: {  // an enciphered one, and the round trip of the rest as a plain one
      // Up to 16 bytes, so keys shorter and longer than the 8 bytes DES uses both get folded.
      const QByteArray key = Bytes(in.ConsumeRandomLengthString(16));
      const QByteArray source = Bytes(in.ConsumeRandomLengthString());
      CheckDecipher(key, source, Bytes(in.ConsumeRemainingBytesAsString()), withUpdater);
      break;
    }
    default: {
      // Taken in its own statement because the order in which arguments are evaluated is not
      // fixed, and the other call uses up all remaining bytes.
      const QString a = Utf8Text(in.ConsumeRandomLengthString(40));
      CheckNumbers(a, Utf8Text(in.ConsumeRemainingBytesAsString()));
      break;
    }
  }
  return 0;
}

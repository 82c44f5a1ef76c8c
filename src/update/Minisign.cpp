/*
 * Checks a file or a byte array against a detached minisign signature and gives a verdict with a
 * sentence for the user. The public checks differ in where the content and the signature text come
 * from, and meet in VerifySigned once the content is at hand. There the key is judged first, then
 * the layout of the signature, the key id, the signature over the content and last the one over
 * the trusted comment; the first step that fails decides the verdict. Parsing the key also starts
 * libsodium, so it has to come before the other calls into that library.
 */
#include "update/Minisign.h"

#include <QFile>

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "support/PlainFile.h"

#ifndef QORV_UPDATE_PUBLIC_KEY
// Only a fallback: a build that defines the key itself keeps its own value.
#define QORV_UPDATE_PUBLIC_KEY ""
#endif

namespace {

// Compared as the first two bytes of a decoded key or signature, without the closing null. The two
// differ only in case: a key must carry "Ed", a signature may carry either.
constexpr char kLegacyAlgorithm[] = "Ed";
constexpr char kPrehashedAlgorithm[] = "ED";
constexpr char kUntrustedPrefix[] = "untrusted comment: ";
constexpr char kTrustedPrefix[] = "trusted comment: ";
// Read size while hashing, so that a large file needs no more memory than a small one.
constexpr qint64 kHashChunk = 64 * 1024;

// sodium_init gives 0 on the first start, 1 when the library already runs and -1 on failure, hence
// the test for >= 0. call_once lets several threads arrive here together; the outcome is kept, so
// a failed start is not tried again.
bool SodiumReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

// Strict base64 (the standard alphabet with padding, nothing else in the text) of exactly
// size bytes.
bool DecodeBase64(const QByteArray& text, std::uint8_t* out, std::size_t size) {
  if (text.isEmpty()) return false;
  // Three bytes more than wanted, so that a slightly too long text still decodes and is then
  // refused by its length; a much longer one does not fit and makes the decoder fail.
  std::vector<std::uint8_t> buf(size + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(buf.data(), buf.size(), text.constData(), static_cast<std::size_t>(text.size()), nullptr, &len,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  // Given an end pointer, the decoder reports success even when it stopped early at a foreign
  // character; only this comparison shows that the whole text was read. out stays untouched on
  // failure.
  if (end != text.constData() + text.size() || len != size) return false;
  std::memcpy(out, buf.data(), size);
  return true;
}

TSignatureCheck Verdict(TSignatureVerdict v, const QString& why) { return TSignatureCheck{v, why, QString()}; }

// The lines of a signature file, each without its line end (LF or CR LF).
QList<QByteArray> SignatureLines(const QByteArray& text) {
  // split keeps empty pieces: four lines that each end in LF give five entries, the last one
  // empty.
  QList<QByteArray> lines = text.split('\n');
  for (QByteArray& l : lines)
    if (l.endsWith('\r')) l.chop(1);
  return lines;
}

}  // namespace

std::optional<TMinisignPublicKey> ParseMinisignPublicKey(const QString& line, QString* why) {
  const auto fail = [why](const QString& text) -> std::optional<TMinisignPublicKey> {
    if (why) *why = text;
    return std::nullopt;
  };
  if (!SodiumReady()) return fail(QStringLiteral("签名校验库无法启动"));
  const QByteArray text = line.trimmed().toLatin1();
  if (text.isEmpty()) return fail(QStringLiteral("没有公钥"));
  // Algorithm, key id and key make 42 bytes, so a well-formed key line has exactly 56 characters
  // (42 / 3 * 4) and no padding.
  std::uint8_t raw[2 + 8 + 32];
  if (!DecodeBase64(text, raw, sizeof raw)) return fail(QStringLiteral("该公钥不是 minisign 公钥"));
  if (std::memcmp(raw, kLegacyAlgorithm, 2) != 0) return fail(QStringLiteral("该公钥不是 Ed25519 minisign 公钥"));
  TMinisignPublicKey key;
  std::memcpy(key.keyId.data(), raw + 2, 8);
  std::memcpy(key.key.data(), raw + 10, 32);
  return key;
}

namespace {

// The signed bytes, from a file read in pieces or held whole.
class TSignedBytes {
 public:
  // The source is pointed to, not owned, and must outlive this object. A file must be open and at
  // its start, since reading goes on from its current position; it can therefore be gone through
  // only once.
  explicit TSignedBytes(QFile* file) : m_file(file) {}
  explicit TSignedBytes(const QByteArray* bytes) : m_bytes(bytes) {}

  // Each piece in turn to take; false when the file could not be read to its end.
  template <typename TTake>
  bool Pieces(TTake take) const {
    if (m_bytes) {
      take(*m_bytes);
      return true;
    }
    for (;;) {
      const QByteArray chunk = m_file->read(kHashChunk);
      // An empty piece comes both at the end and on an error; error() tells them apart. take may
      // have had some pieces by then, so what it built up must be dropped on false.
      if (chunk.isEmpty()) return m_file->error() == QFileDevice::NoError;
      take(chunk);
    }
  }
  // The whole; false when the file could not be read.
  bool Whole(QByteArray* out) const {
    if (m_bytes) {
      *out = *m_bytes;
      return true;
    }
    *out = m_file->readAll();
    return m_file->error() == QFileDevice::NoError;
  }

 private:
  QFile* m_file = nullptr;
  const QByteArray* m_bytes = nullptr;
};

// signatureFault is the caller's reason why there is no signature. It is looked at only after the
// key, so that a missing or broken key is reported first. file serves the messages alone; the
// content comes from in.
TSignatureCheck VerifySigned(const TSignedBytes& in, const QString& file, const QByteArray& signatureText,
                             const QString& publicKeyLine, const QString& signatureFault = QString()) {
  if (publicKeyLine.trimmed().isEmpty())
    return Verdict(TSignatureVerdict::NoKey, QStringLiteral("没有可用于核对签名的公钥"));
  QString keyWhy;
  const std::optional<TMinisignPublicKey> key = ParseMinisignPublicKey(publicKeyLine, &keyWhy);
  if (!key) return Verdict(TSignatureVerdict::BadKey, keyWhy);

  if (!signatureFault.isEmpty()) return Verdict(TSignatureVerdict::NoSignature, signatureFault);
  if (signatureText.isEmpty())
    return Verdict(TSignatureVerdict::NoSignature, QStringLiteral("没有签名（.minisig 文件不存在、为空或无法读取）"));
  const QList<QByteArray> lines = SignatureLines(signatureText);
  // Four lines, and at most an empty one after them (the last line's end).
  if (lines.size() < 4 || (lines.size() > 4 && !(lines.size() == 5 && lines[4].isEmpty())))
    return Verdict(TSignatureVerdict::MalformedSignature, QStringLiteral("签名文件不是 minisign 格式"));
  // Of the untrusted comment only the prefix matters: its text is covered by neither signature and
  // is not passed on.
  if (!lines[0].startsWith(kUntrustedPrefix) || !lines[2].startsWith(kTrustedPrefix))
    return Verdict(TSignatureVerdict::MalformedSignature, QStringLiteral("签名文件不是 minisign 格式"));
  // 74 bytes: the algorithm at 0, the key id at 2 and the 64-byte Ed25519 signature from 10 on.
  // The signature of the fourth line stands bare, without algorithm or id.
  std::uint8_t sig[2 + 8 + crypto_sign_BYTES];
  std::uint8_t globalSig[crypto_sign_BYTES];
  if (!DecodeBase64(lines[1], sig, sizeof sig) || !DecodeBase64(lines[3], globalSig, sizeof globalSig))
    return Verdict(TSignatureVerdict::MalformedSignature, QStringLiteral("签名文件不是 minisign 格式"));
  bool prehashed = false;
  if (std::memcmp(sig, kPrehashedAlgorithm, 2) == 0)
    prehashed = true;
  else if (std::memcmp(sig, kLegacyAlgorithm, 2) != 0)
    return Verdict(TSignatureVerdict::MalformedSignature, QStringLiteral("未知的签名算法"));
  // Compared before the content is read, so that a file signed with another key gets its own
  // verdict without being hashed. An equal id proves nothing yet; the signature checks below
  // decide.
  if (std::memcmp(sig + 2, key->keyId.data(), 8) != 0)
    return Verdict(TSignatureVerdict::OtherKey, QStringLiteral("该文件是用另一把密钥签名的"));
  const std::uint8_t* edSig = sig + 10;

  bool fileMatches = false;
  if (prehashed) {
    crypto_generichash_state state;
    // No key and 64 bytes of output give plain BLAKE2b-512. The signed message is then this hash,
    // not the content.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    const bool read = in.Pieces([&state](const QByteArray& chunk) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.constData()),
                                static_cast<unsigned long long>(chunk.size()));
    });
    if (!read) return Verdict(TSignatureVerdict::FileUnreadable, QStringLiteral("无法读取 ") + file);
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, hash, sizeof hash);
    fileMatches = crypto_sign_verify_detached(edSig, hash, sizeof hash, key->key.data()) == 0;
  } else {
    // The legacy form signs the content itself, and the one-shot check wants it in one block, so
    // the whole file is held in memory.
    QByteArray whole;
    if (!in.Whole(&whole)) return Verdict(TSignatureVerdict::FileUnreadable, QStringLiteral("无法读取 ") + file);
    fileMatches = crypto_sign_verify_detached(edSig, reinterpret_cast<const unsigned char*>(whole.constData()),
                                              static_cast<unsigned long long>(whole.size()), key->key.data()) == 0;
  }
  if (!fileMatches) return Verdict(TSignatureVerdict::BadSignature, QStringLiteral("签名与文件不符"));

  // The trusted comment is signed together with the file's signature.
  const QByteArray comment = lines[2].mid(static_cast<qsizetype>(std::strlen(kTrustedPrefix)));
  // The message is the 64 raw signature bytes followed by the comment without prefix and line end:
  // 84 bytes for a comment of 20. A genuine comment moved over from another signature therefore
  // fails here.
  QByteArray signedComment(reinterpret_cast<const char*>(edSig), crypto_sign_BYTES);
  signedComment += comment;
  if (crypto_sign_verify_detached(globalSig, reinterpret_cast<const unsigned char*>(signedComment.constData()),
                                  static_cast<unsigned long long>(signedComment.size()), key->key.data()) != 0)
    return Verdict(TSignatureVerdict::BadTrustedComment, QStringLiteral("可信注释与其签名不符"));
  return TSignatureCheck{TSignatureVerdict::Valid, QString(), QString::fromUtf8(comment)};
}

// The signed file, opened when it is a plain file the update could have taken.
std::optional<TSignatureCheck> OpenSignedFile(const QString& file, QFile& in) {
  // The result is the refusal: an empty optional means success, with in left open for the caller
  // to read.
  QString reason;
  if (OpenPlainFile(file, in, kMaxSignedFileBytes, &reason) != TPlainFileFault::None)
    return Verdict(TSignatureVerdict::FileUnreadable, QStringLiteral("无法读取 %1：%2").arg(file, reason));
  return std::nullopt;
}

}  // namespace

TSignatureCheck VerifyMinisign(const QString& file, const QByteArray& signatureText, const QString& publicKeyLine) {
  QFile in;
  if (auto refused = OpenSignedFile(file, in)) return *refused;
  return VerifySigned(TSignedBytes(&in), file, signatureText, publicKeyLine);
}

// bytes is only pointed to during the call. No file is opened here, so FileUnreadable cannot come
// out of it.
TSignatureCheck VerifyMinisignBytes(const QByteArray& bytes, const QString& name, const QByteArray& signatureText,
                                    const QString& publicKeyLine) {
  return VerifySigned(TSignedBytes(&bytes), name, signatureText, publicKeyLine);
}

TSignatureCheck VerifyMinisignFile(const QString& file, const QString& publicKeyLine) {
  // The signed file first: one that cannot be read is said as such, whatever its signature.
  QFile in;
  if (auto refused = OpenSignedFile(file, in)) return *refused;
  const TPlainFileRead sig = ReadPlainFile(file + QLatin1String(kSignatureSuffix), kMaxSignatureBytes);
  switch (sig.fault) {
    case TPlainFileFault::None:
    case TPlainFileFault::Missing:
      return VerifySigned(TSignedBytes(&in), file, sig.bytes, publicKeyLine);
    case TPlainFileFault::TooLarge:
      return Verdict(TSignatureVerdict::MalformedSignature, QStringLiteral("签名文件过大"));
    case TPlainFileFault::NotPlainFile:
    case TPlainFileFault::Unreadable:
      break;
  }
  // Goes through VerifySigned although there is nothing to verify, so that a missing or broken key
  // still comes first. A signature file that is too large is refused above without a look at the
  // key.
  return VerifySigned(TSignedBytes(&in), file, QByteArray(), publicKeyLine,
                      QStringLiteral("没有签名（") + sig.Why() + QStringLiteral("）"));
}

QString BuiltInUpdateKey() { return QString::fromLatin1(QORV_UPDATE_PUBLIC_KEY).trimmed(); }

// A configured key that is not blank wins even when it is malformed: the check then ends in BadKey
// and does not fall back to the built-in one.
QString UpdatePublicKey(const QString& configuredKey) {
  const QString configured = configuredKey.trimmed();
  return configured.isEmpty() ? BuiltInUpdateKey() : configured;
}

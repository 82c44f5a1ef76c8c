#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// Detached Ed25519 signatures in the format of the minisign tool: the maker signs a release
// with "minisign -S -m update.zip", which writes update.zip.minisig beside it; the program
// accepts a download only when that signature is valid for the maker's public key.

// A public key: the base64 line of a minisign .pub file ("Ed", key id, Ed25519 key).
struct TMinisignPublicKey {
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 32> key{};
};

// Parses the base64 line (blanks around it are ignored); nothing when it is not a
// minisign Ed25519 public key. why (when given) tells what is wrong.
std::optional<TMinisignPublicKey> ParseMinisignPublicKey(const QString& line, QString* why = nullptr);

enum class TSignatureVerdict {
  Valid,
  NoKey,           // no public key configured: nothing can be accepted
  BadKey,          // the configured key is no minisign public key
  FileUnreadable,  // the signed file itself is missing or unreadable
  NoSignature,     // the .minisig file is missing, empty or unreadable
  MalformedSignature,
  OtherKey,          // signed with another key (key ids differ)
  BadSignature,      // the file does not match its signature
  BadTrustedComment  // the trusted comment does not match its signature
};

struct TSignatureCheck {
  TSignatureVerdict verdict = TSignatureVerdict::NoKey;
  QString why;             // a sentence for the user or the command line; empty when valid
  QString trustedComment;  // only when valid
  bool Valid() const { return verdict == TSignatureVerdict::Valid; }
};

// Checks file against the text of its .minisig file with the public key line. Both
// signature forms are accepted: the legacy one over the file and the prehashed one over
// its BLAKE2b-512 hash; the trusted comment's signature is always checked.
TSignatureCheck VerifyMinisign(const QString& file, const QByteArray& signatureText, const QString& publicKeyLine);
// As above with the signature read from file + ".minisig".
TSignatureCheck VerifyMinisignFile(const QString& file, const QString& publicKeyLine);
// As VerifyMinisign for bytes already read (name says whose they are), so that what is
// checked is what the caller goes on to use.
TSignatureCheck VerifyMinisignBytes(const QByteArray& bytes, const QString& name, const QByteArray& signatureText,
                                    const QString& publicKeyLine);

// The suffix of a signature file (and of a signature's download address).
inline constexpr const char* kSignatureSuffix = ".minisig";
// A signature file is a few hundred bytes; anything much larger is no signature.
inline constexpr qint64 kMaxSignatureBytes = 16 * 1024;
// The largest file a signature is checked for: the largest download an update takes.
inline constexpr qint64 kMaxSignedFileBytes = 512LL * 1024 * 1024;

// The public key built into the program (the build's QORV_UPDATE_PUBLIC_KEY); empty when
// the build has none.
QString BuiltInUpdateKey();
// The key updates are checked with: the configured one (qorv.cfg's "updatekey") when it is
// set, else the built-in one.
QString UpdatePublicKey(const QString& configuredKey);

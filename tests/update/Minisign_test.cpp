// Signature checks against vectors made here by the real minisign tool: both signature
// forms, a tampered file, another key, a tampered trusted comment, a missing or broken
// signature file, and keys that are no keys.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "common/MinisignTool.h"
#include "update/Minisign.h"

namespace {

// Gives an empty array both for an empty file and for one that cannot be opened, so a caller that
// depends on the content has to check it.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening with WriteOnly truncates, so a shorter signature leaves no tail of the old one. The file
// is closed when f goes out of scope, before the caller reads it again.
bool WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Each test gets a fresh fixture, with its own directory, two new key pairs and an unsigned
// package; the tests sign it themselves.
class MinisignTest : public ::testing::Test {
 public:  // the cases' spoilers reach the fixture through a reference
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so signer and other are not used
    // while null.
    if (!TMinisignTool::Available()) GTEST_SKIP() << "the minisign tool is not installed (scripts/deps)";
    ASSERT_TRUE(dir.isValid());
    signer = std::make_unique<TMinisignTool>(dir.path(), "maker");
    other = std::make_unique<TMinisignTool>(dir.path(), "other");
    ASSERT_TRUE(signer->Ok());
    ASSERT_TRUE(other->Ok());
    QByteArray bytes(200000, '\0');
    // Varied content rather than one repeated byte: i = 1 gives 7919 >> 3 = 989, stored as 0xDD,
    // and i = 2 gives 1979, stored as 0xBB.
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    package = dir.filePath("update.zip");
    ASSERT_TRUE(WriteAll(package, bytes));
  }

  // A copy of the package and its signature under a new name, for one case to spoil.
  QString Copy(const QString& name) {
    const QString to = dir.filePath(name);
    // QFile::copy does not overwrite, and several cases reuse a name such as plain.zip. The old
    // signature has to go too, or a copy could be checked against one made for an earlier case.
    QFile::remove(to);
    QFile::remove(to + ".minisig");
    EXPECT_TRUE(QFile::copy(package, to));
    if (QFile::exists(package + ".minisig")) {
      EXPECT_TRUE(QFile::copy(package + ".minisig", to + ".minisig"));
    }
    return to;
  }

  // Declared before the tools, so it is destroyed after them.
  QTemporaryDir dir;
  std::unique_ptr<TMinisignTool> signer, other;
  QString package;
};

}  // namespace

TEST_F(MinisignTest, BothFormsOfAGoodSignatureAreValid) {
  for (const auto form : {TMinisignTool::TForm::Prehashed, TMinisignTool::TForm::Legacy}) {
    SCOPED_TRACE(form == TMinisignTool::TForm::Legacy ? "legacy" : "prehashed");
    ASSERT_TRUE(signer->Sign(package, form, "qorv 1.22"));
    // The tool has to accept its own signature first; a failure further down then points to the
    // checking code and not to the vector.
    ASSERT_TRUE(signer->ToolVerifies(package));
    const TSignatureCheck c = VerifyMinisignFile(package, signer->PublicKey());
    EXPECT_TRUE(c.Valid()) << c.why.toStdString();
    EXPECT_EQ(c.trustedComment, "qorv 1.22");
    // Blanks around the key line, as pasted into a settings file, do not matter.
    EXPECT_TRUE(VerifyMinisignFile(package, "  " + signer->PublicKey() + "\r\n").Valid());
    // Nor do CR LF line ends in the signature file.
    QByteArray crlf = ReadAll(package + ".minisig");
    crlf.replace("\n", "\r\n");
    // Takes the signature as bytes, so the file on disk keeps its LF line ends.
    EXPECT_TRUE(VerifyMinisign(package, crlf, signer->PublicKey()).Valid());
  }
}

// Each case signs the package anew, spoils only a copy, and compares the verdict for that copy.
// The package itself stays intact for the next case.
TEST_F(MinisignTest, EveryKindOfBadSignatureIsRefused) {
  struct Case {
    const char* name;
    TMinisignTool::TForm form;
    std::function<QString(MinisignTest&)> spoil;  // returns the file to check
    // A function, because the keys exist only in the running fixture.
    std::function<QString(MinisignTest&)> key;
    TSignatureVerdict expected;
  };
  const auto makerKey = [](MinisignTest& t) { return t.signer->PublicKey(); };
  const auto flipByte = [](MinisignTest& t) {
    const QString f = t.Copy("tampered.zip");
    QByteArray b = ReadAll(f);
    // Flips one bit at offset 100000, turning 0xEC into 0xED. The length stays the same, so only
    // the content can give the change away.
    b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x01);
    EXPECT_TRUE(WriteAll(f, b));
    return f;
  };
  const auto editComment = [](MinisignTest& t) {
    const QString f = t.Copy("comment.zip");
    QByteArray sig = ReadAll(f + ".minisig");
    // replace() does nothing when the text is absent; without this check the signature could stay
    // valid unnoticed.
    EXPECT_TRUE(sig.contains("trusted comment: qorv 1.22"));
    sig.replace("trusted comment: qorv 1.22", "trusted comment: qorv 9.99");
    EXPECT_TRUE(WriteAll(f + ".minisig", sig));
    return f;
  };
  const auto dropSignature = [](MinisignTest& t) {
    const QString f = t.Copy("unsigned.zip");
    // The package copy stays, so the verdict is about the signature and not about an unreadable
    // file.
    QFile::remove(f + ".minisig");
    return f;
  };
  const auto truncateSignature = [](MinisignTest& t) {
    const QString f = t.Copy("short.zip");
    QByteArray sig = ReadAll(f + ".minisig");
    EXPECT_TRUE(WriteAll(f + ".minisig", sig.left(sig.indexOf("trusted comment"))));
    return f;
  };
  const auto unchanged = [](MinisignTest& t) { return t.Copy("plain.zip"); };
  // The maker's key id with another key's Ed25519 key: the id alone proves nothing.
  const auto sameIdOtherKey = [](MinisignTest& t) {
    const QByteArray mine = QByteArray::fromBase64(t.signer->PublicKey().toLatin1());
    const QByteArray theirs = QByteArray::fromBase64(t.other->PublicKey().toLatin1());
    // The decoded key is 2 bytes of algorithm, 8 of key id and 32 of key. The first 10 come from
    // the maker, so the id matches the signature and only the Ed25519 check can refuse it.
    return QString::fromLatin1((mine.left(10) + theirs.mid(10)).toBase64());
  };
  const Case cases[] = {
      {"tampered byte, prehashed", TMinisignTool::TForm::Prehashed, flipByte, makerKey,
       TSignatureVerdict::BadSignature},
      {"tampered byte, legacy", TMinisignTool::TForm::Legacy, flipByte, makerKey, TSignatureVerdict::BadSignature},
      {"another key", TMinisignTool::TForm::Prehashed, unchanged, [](MinisignTest& t) { return t.other->PublicKey(); },
       TSignatureVerdict::OtherKey},
      {"same key id, another key", TMinisignTool::TForm::Prehashed, unchanged, sameIdOtherKey,
       TSignatureVerdict::BadSignature},
      {"tampered trusted comment, prehashed", TMinisignTool::TForm::Prehashed, editComment, makerKey,
       TSignatureVerdict::BadTrustedComment},
      {"tampered trusted comment, legacy", TMinisignTool::TForm::Legacy, editComment, makerKey,
       TSignatureVerdict::BadTrustedComment},
      {"missing signature", TMinisignTool::TForm::Prehashed, dropSignature, makerKey, TSignatureVerdict::NoSignature},
      {"cut signature file", TMinisignTool::TForm::Prehashed, truncateSignature, makerKey,
       TSignatureVerdict::MalformedSignature},
      {"no key", TMinisignTool::TForm::Prehashed, unchanged, [](MinisignTest&) { return QString(); },
       TSignatureVerdict::NoKey},
      {"a key that is no key", TMinisignTool::TForm::Prehashed, unchanged,
       [](MinisignTest&) { return QStringLiteral("RWQnotakey"); }, TSignatureVerdict::BadKey},
      {"a secret key line", TMinisignTool::TForm::Prehashed, unchanged,
       [](MinisignTest& t) { return QString::fromLatin1(ReadAll(t.signer->SecretKeyFile()).split('\n').value(1)); },
       TSignatureVerdict::BadKey},
      {"missing file", TMinisignTool::TForm::Prehashed, [](MinisignTest& t) { return t.dir.filePath("none.zip"); },
       makerKey, TSignatureVerdict::FileUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Signed per case because the form differs between rows, and before spoil runs, because Copy
    // takes the signature along.
    ASSERT_TRUE(signer->Sign(package, c.form, "qorv 1.22"));
    const QString file = c.spoil(*this);
    const TSignatureCheck check = VerifyMinisignFile(file, c.key(*this));
    EXPECT_EQ(check.verdict, c.expected) << check.why.toStdString();
    EXPECT_FALSE(check.Valid());
    EXPECT_FALSE(check.why.isEmpty());
    // The tool itself refuses the spoiled files and signatures under the maker's key.
    const bool spoiled =
        c.expected == TSignatureVerdict::BadSignature || c.expected == TSignatureVerdict::BadTrustedComment;
    // The key comparison leaves out the row with the mixed key: its file and signature are sound,
    // and the tool would accept them under the maker's key.
    if (spoiled && c.key(*this) == signer->PublicKey()) {
      EXPECT_FALSE(signer->ToolVerifies(file));
    }
  }
}

// Builds its key by hand, so it also runs where the minisign tool is not installed.
TEST(MinisignKeyTest, PublicKeyLineIsParsedStrictly) {
  // "Ed", key id 0x0102..08, key bytes 32 x 0x11.
  QByteArray raw("Ed");
  for (char i = 1; i <= 8; ++i) raw += i;
  raw += QByteArray(32, '\x11');
  const auto key = ParseMinisignPublicKey(QString::fromLatin1(raw.toBase64()));
  ASSERT_TRUE(key);
  // These three bytes sit at raw offsets 2, 9 and 41, so a field read from a shifted position
  // shows up.
  EXPECT_EQ(key->keyId[0], 1);
  EXPECT_EQ(key->keyId[7], 8);
  EXPECT_EQ(key->key[31], 0x11);
  // The full key is 42 bytes, or 56 base64 characters without padding. The last entry puts a
  // character outside the alphabet into a good key: Qt's default decoding skips such characters
  // and would still yield the 42 bytes, so the parser has to be stricter.
  const QString bad[] = {
      QString(),
      QStringLiteral("   "),
      QString::fromLatin1(("ED" + raw.mid(2)).toBase64()),  // an algorithm minisign keys never carry
      QString::fromLatin1(raw.left(41).toBase64()),         // a byte short
      QString::fromLatin1((raw + 'x').toBase64()),          // a byte long
      QString::fromLatin1(raw.toBase64()).insert(10, QLatin1Char('!')),
  };
  for (const QString& b : bad) {
    // Fresh for each key, so a reason left by the previous one cannot satisfy the check below.
    QString why;
    EXPECT_FALSE(ParseMinisignPublicKey(b, &why)) << b.toStdString();
    EXPECT_FALSE(why.isEmpty());
  }
}

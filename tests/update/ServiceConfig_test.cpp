// The configuration document: key folding, deciphering (against vectors made with OpenSSL,
// tests/fixtures/config/make.sh), version rules and the update decision.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/Global.h"
#include "update/Des.h"
#include "update/ServiceConfig.h"

namespace {

QByteArray Fixture(const char* name) {
  QFile f(QStringLiteral(QORV_FIXTURES_DIR "/config/") + QLatin1String(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

const QByteArray kKey = "kq7wp2zrt";

}  // namespace

TEST(ServiceConfig, FoldKeyAddsEveryNinthCharacterIntoTheSameCell) {
  const auto k = FoldKey(kKey);
  const std::array<std::uint8_t, 8> expected{0x72, 0xdf, 0x71, 0x37, 0x77, 0x70, 0x32, 0x7a};
  EXPECT_EQ(k, expected);
  // Wrapping at 256: two 0xff characters in the same cell.
  const auto w =
      FoldKey(QByteArray("\xff"
                         "2345678"
                         "\xff",
                         9));
  EXPECT_EQ(w[1], 0xfe);
  EXPECT_EQ(w[0], '8');
  EXPECT_EQ(FoldKey(QByteArray()), (std::array<std::uint8_t, 8>{}));
}

TEST(ServiceConfig, DecipherCutsTheTrailerAndThePadding) {
  QByteArray src = Fixture("update.enc");
  const qsizetype full = src.size();
  QByteArray plain;
  ASSERT_TRUE(DecipherStream(src, plain, kKey));
  EXPECT_EQ(src.size(), full - 4);
  EXPECT_LT(plain.size(), src.size());  // the pad bytes are gone
  EXPECT_TRUE(plain.startsWith("<?xml version=\"1.0\""));
  EXPECT_TRUE(plain.endsWith("</config>\n"));
}

TEST(ServiceConfig, DecipherRefusals) {
  struct Case {
    const char* fixture;
    bool ok;
  } cases[] = {{"size12.enc", false},   {"errorpage.enc", false}, {"longer.enc", false},
               {"negative.enc", false}, {"garbage.enc", true},    {"notxml.enc", true}};
  for (const Case& c : cases) {
    QByteArray src = Fixture(c.fixture);
    QByteArray plain = "old";
    QString why;
    EXPECT_EQ(DecipherStream(src, plain, kKey, &why), c.ok) << c.fixture;
    if (!c.ok) {
      EXPECT_TRUE(plain.isEmpty()) << c.fixture;
      EXPECT_EQ(why, QStringLiteral("Invalid data size!")) << c.fixture;
    }
  }
  QByteArray tiny("ab");
  QByteArray out;
  EXPECT_FALSE(DecipherStream(tiny, out, kKey));
  // An empty key does nothing at all.
  QByteArray src = Fixture("update.enc");
  const QByteArray before = src;
  out = "kept";
  EXPECT_FALSE(DecipherStream(src, out, QByteArray()));
  EXPECT_EQ(src, before);
  EXPECT_EQ(out, QByteArray("kept"));
}

TEST(ServiceConfig, VersionGreaterComparesPartByPart) {
  struct Case {
    const char* a;
    const char* b;
    bool greater;
  } cases[] = {
      {"1.0.0.1", "1.0.0.0", true}, {"1.0.0.0", "1.0.0.0", false},
      {"1.0.1", "1.0.0.0", false},  {"2", "1", true},
      {"1.10", "1.9", true},        {"1.x", "1.0", false},
      {"1.1.", "1.0", true},        {"0.9.9.9", "1.0.0.0", false},
      {"1.2.0.0", "1.1.9.9", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VersionGreater(QLatin1String(c.a), QLatin1String(c.b)), c.greater) << c.a << " vs " << c.b;
}

TEST(ServiceConfig, CrcValueReadsDecimalAndHexadecimal) {
  struct Case {
    const char* text;
    std::uint32_t value;
  } cases[] = {{"305419896", 305419896u},
               {"0x1234ABCD", 0x1234abcdu},
               {"$ff", 0xffu},
               {"-1", 0xffffffffu},
               {"", 0},
               {"12ab", 0},
               {"0x", 0},
               {"4294967297", 1},
               {"+7", 7},
               {"0XfF", 0xff},
               {"abc", 0},
               {"1.5", 0}};
  for (const Case& c : cases) EXPECT_EQ(CrcValue(QLatin1String(c.text)), c.value) << c.text;
}

// The decision table over the fixtures, in a folder with or without an updater.
TEST(ServiceConfig, DecisionTable) {
  QTemporaryDir dir;
  const TUpdaterFolder folder{dir.path() + QLatin1Char('/')};
  struct Case {
    const char* fixture;
    bool read;
    TUpdateDecision decision;
  } cases[] = {
      {"update.enc", true, TUpdateDecision::Update}, {"forced.enc", true, TUpdateDecision::Forced},
      {"utf16.enc", true, TUpdateDecision::Update},  {"notnewer.enc", true, TUpdateDecision::None},
      {"size12.enc", false, TUpdateDecision::None},  {"errorpage.enc", false, TUpdateDecision::None},
      {"garbage.enc", false, TUpdateDecision::None}, {"notxml.enc", false, TUpdateDecision::None},
      {"longer.enc", false, TUpdateDecision::None},  {"negative.enc", false, TUpdateDecision::None},
  };
  for (const Case& c : cases) {
    const auto info = ReadServiceConfig(Fixture(c.fixture), kKey, folder);
    EXPECT_EQ(info.has_value(), c.read) << c.fixture;
    EXPECT_EQ(info ? DecideUpdate(*info) : TUpdateDecision::None, c.decision) << c.fixture;
  }
  EXPECT_FALSE(ReadServiceConfig(QByteArray(), kKey, folder));
  // The wrong key gives garbage, which is no document.
  EXPECT_FALSE(ReadServiceConfig(Fixture("update.enc"), "another", folder));

  const auto info = ReadServiceConfig(Fixture("update.enc"), kKey, folder);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->isplayer);
  EXPECT_FALSE(info->isforce);
  EXPECT_EQ(info->PlayerUrl, QStringLiteral("http://127.0.0.1/soft/update.zip"));  // blanks trimmed
  EXPECT_EQ(info->Playercrc, 0x1234abcdu);
  // No updater in the folder: it is fetched.
  EXPECT_TRUE(info->isupdate);
  EXPECT_EQ(info->UpdateUrl, QStringLiteral("http://127.0.0.1/soft/up.zip"));
  EXPECT_EQ(info->Updatecrc, 305419896u);
}

namespace {

std::optional<TUpDateInfo> ReadXml(const QString& xml, const TUpdaterFolder& folder) {
  return ReadUpdateInfo(xml.toUtf8(), folder);
}

}  // namespace

TEST(ServiceConfig, PackageVersionIsADecimalNumber) {
  QTemporaryDir dir;
  const TUpdaterFolder folder{dir.path() + QLatin1Char('/')};
  struct Case {
    const char* ver;
    bool newer;
  } cases[] = {{"1.3", true},  {"1.100", false}, {"1.21", false}, {"1.22", true}, {"2", true},
               {"abc", false}, {"", false},      {" 1.5 ", true}, {"1,5", false}};
  for (const Case& c : cases) {
    const auto info =
        ReadXml(QStringLiteral("<r><version><qorv ver=\"%1\" crc=\"1\">http://h/p.zip</qorv></version></r>")
                    .arg(QLatin1String(c.ver)),
                folder);
    ASSERT_TRUE(info) << c.ver;
    EXPECT_EQ(info->isplayer, c.newer) << c.ver;
  }
}

TEST(ServiceConfig, DocumentShapes) {
  QTemporaryDir dir;
  const TUpdaterFolder folder{dir.path() + QLatin1Char('/')};
  // The root's name is not looked at; names are compared exactly; a later entry overwrites.
  auto info = ReadXml(QStringLiteral("<anything><Version><qorv ver=\"9\">http://a/</qorv></Version>"
                                     "<version><qorv ver=\"1.5\" crc=\"$10\">http://b/</qorv><QORV ver=\"9\">x</QORV>"
                                     "<other/></version><version><qorv ver=\"1.6\" force=\"1\">http://c/</qorv>"
                                     "<qorv ver=\"1.0\">http://d/</qorv></version></anything>"),
                      folder);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->isplayer);
  EXPECT_TRUE(info->isforce);
  EXPECT_EQ(info->PlayerUrl, QStringLiteral("http://c/"));
  EXPECT_EQ(info->Playercrc, 0u);  // the entry that won has no crc
  // A missing crc reads as 0; no "version" child: nothing announced.
  info = ReadXml(QStringLiteral("<r><qorv ver=\"9\">http://a/</qorv></r>"), folder);
  ASSERT_TRUE(info);
  EXPECT_EQ(DecideUpdate(*info), TUpdateDecision::None);
  EXPECT_FALSE(info->isupdate);
  // Malformed or element-less text is no document.
  EXPECT_FALSE(ReadXml(QStringLiteral("<r><version><qorv ver=\"9\">x</version></r>"), folder));
  EXPECT_FALSE(ReadXml(QStringLiteral("just text"), folder));
  EXPECT_FALSE(ReadXml(QString(), folder));
  // Plain text without a byte-order mark is GBK.
  QByteArray gbk = "<r><version><qorv ver=\"2\">http://h/\xb8\xfc\xd0\xc2.zip</qorv></version></r>";
  info = ReadUpdateInfo(gbk, folder);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->PlayerUrl, QStringLiteral("http://h/更新.zip"));
}

// The updater entry against the program folder's updater.
TEST(ServiceConfig, UpdaterEntryAgainstTheFolder) {
  QTemporaryDir dir;
  const QString appDir = dir.path() + QLatin1Char('/');
  const QString updater = appDir + QLatin1String(kUpdaterFile);
  auto doc = [](const char* ver) {
    return QStringLiteral("<r><version><update ver=\"%1\" crc=\"7\">http://h/up.zip</update></version></r>")
        .arg(QLatin1String(ver));
  };
  auto writeUpdater = [&](const QByteArray& content) {
    QFile f(updater);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  };
  // A stamped updater of version 1.0.0.3.
  const char stamped[] =
      "\x7f"
      "ELF...QORV-FILE-VERSION:1.0.0.3\0...";
  writeUpdater(QByteArray(stamped, sizeof stamped - 1));
  struct Case {
    const char* ver;
    bool replaced;
  } cases[] = {{"1.0.0.4", true}, {"1.0.0.3", false}, {"1.0.1", false}, {"", false}, {"1.0.0.2", false}};
  for (const Case& c : cases) {
    const auto info = ReadXml(doc(c.ver), TUpdaterFolder{appDir});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->isupdate, c.replaced) << c.ver;
    EXPECT_TRUE(QFile::exists(updater)) << "looking only deletes nothing";
  }
  // Reading the document never deletes the updater: it stays until its replacement has
  // been downloaded and checked (the document itself is not signed).
  auto info = ReadXml(doc("1.0.0.4"), TUpdaterFolder{appDir});
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->isupdate);
  EXPECT_EQ(DecideUpdate(*info), TUpdateDecision::None);
  EXPECT_EQ(FileVersionText(updater), QStringLiteral("1.0.0.3"));
  // An updater without a version stamp reads 1.0.0.0: 1.0.0.1 replaces it.
  writeUpdater("#!/bin/sh\n");
  info = ReadXml(doc("1.0.0.1"), TUpdaterFolder{appDir});
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->isupdate);
  EXPECT_EQ(info->Updatecrc, 7u);
}

// A document nested far deeper than any real one (a damaged or forged reply) is read like
// any other: what stands below the entries is passed over, and the program keeps running.
TEST(ServiceConfig, DeeplyNestedDocumentIsReadWithoutExhaustingTheStack) {
  QTemporaryDir dir;
  const TUpdaterFolder folder{dir.path() + QLatin1Char('/')};
  constexpr int kDepth = 300000;
  const QString deep = QStringLiteral("<x>").repeated(kDepth) + QStringLiteral("</x>").repeated(kDepth);
  const auto info = ReadXml(QStringLiteral("<r><deep>") + deep +
                                QStringLiteral("</deep><version><qorv ver=\"2\">http://h/p.zip") + deep +
                                QStringLiteral("</qorv><update ver=\"1.0.0.9\" crc=\"5\">http://h/up.zip</update>"
                                               "</version></r>"),
                            folder);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->isplayer);
  EXPECT_EQ(info->PlayerUrl, QStringLiteral("http://h/p.zip"));
  EXPECT_TRUE(info->isupdate);
  EXPECT_EQ(info->UpdateUrl, QStringLiteral("http://h/up.zip"));
  EXPECT_EQ(info->Updatecrc, 5u);
  // Unclosed, it is no document.
  EXPECT_FALSE(ReadXml(QStringLiteral("<r><version>") + QStringLiteral("<x>").repeated(kDepth), folder));
}

// Whatever follows the root's end (NUL padding counted in the trailer, a stray line, a
// second element) is not read: the document stands.
TEST(ServiceConfig, BytesAfterTheRootDoNotSpoilTheDocument) {
  QTemporaryDir dir;
  const TUpdaterFolder folder{dir.path() + QLatin1Char('/')};
  const QByteArray doc =
      "<?xml version=\"1.0\"?>\n<config><version><qorv ver=\"1.3\" crc=\"42\">http://h/p.zip</qorv>"
      "</version></config>";
  const QByteArray tails[] = {QByteArray(), QByteArray(5, '\0'), "\r\nstray line\r\n", "<second/>", "</config>"};
  for (const QByteArray& tail : tails) {
    const auto info = ReadUpdateInfo(doc + tail, folder);
    ASSERT_TRUE(info) << tail.toStdString();
    EXPECT_TRUE(info->isplayer);
    EXPECT_EQ(info->PlayerUrl, QStringLiteral("http://h/p.zip"));
    EXPECT_EQ(info->Playercrc, 42u);
  }
  // A root that never ends is still no document.
  EXPECT_FALSE(ReadUpdateInfo(doc.left(doc.size() - 9) + QByteArray(5, '\0'), folder));
}

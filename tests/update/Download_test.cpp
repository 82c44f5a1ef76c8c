// Downloads of the self-update against a loopback server: CRC and signature checks,
// unpacking, progress messages, refused addresses, size limits, and the driver's order of
// downloads. The served files are signed by the real minisign tool with a key made here.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "common/MinisignTool.h"
#include "common/Platform.h"
#include "common/TestServer.h"
#include "support/WorkerThread.h"
#include "update/DownIdHttp.h"
#include "update/ZipTestUtil.h"
#include "update/autoUpdate.h"

namespace {

bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Records what a download and the update driver report.
class TUpdateLog : public QObject {
 public:
  std::vector<TDownloadProgress> progress;
  std::vector<std::pair<TUpdateOutcome, QString>> ends;
  void Watch(TAutoUpdate& driver) {
    connect(&driver, &TAutoUpdate::ProgressChanged, this,
            [this](const TDownloadProgress& p) { progress.push_back(p); });
    connect(&driver, &TAutoUpdate::Ended, this, [this](TUpdateOutcome outcome, const QString& notice) {
      ends.push_back({outcome, notice});
    });
  }
  void Clear() {
    progress.clear();
    ends.clear();
  }
  // Waits (running the events) until the driver ended.
  bool WaitForEnd(int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (ends.empty() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return !ends.empty();
  }
};

std::uint32_t Crc(const QByteArray& b) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(b.constData()), b.size()));
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QByteArray payload(300000, '\0');
    for (qsizetype i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 31) & 0xff);
    package = payload;
    const QString zipPath = dir.filePath("made.zip");
    ASSERT_TRUE(WriteZip(zipPath, {{kUpdaterFile, "#!/bin/sh\n", S_IFREG | 0755}, {"lib/x.txt", "x"}}));
    archive = ReadAll(zipPath);
    QFile::remove(zipPath);
    evil = [&] {
      const QString p = dir.filePath("evil-made.zip");
      EXPECT_TRUE(WriteZip(p, {{"ok.txt", "x"}, {"../escaped.txt", "x"}}));
      QByteArray b = ReadAll(p);
      QFile::remove(p);
      return b;
    }();
    if (!TMinisignTool::Available()) GTEST_SKIP() << "the minisign tool is not installed (scripts/deps)";
    signer = std::make_unique<TMinisignTool>(dir.path(), "maker");
    ASSERT_TRUE(signer->Ok());
    key = signer->PublicKey();
    // Every served file, with the signature the maker would publish beside it.
    Serve("/package.zip", package);
    Serve("/up.zip", archive);
    Serve("/evil.zip", evil);
    // Signed by someone else.
    TMinisignTool stranger(dir.path(), "stranger");
    ASSERT_TRUE(stranger.Ok());
    Serve("/foreign.zip", archive, &stranger);
    // The maker's signature of the archive, served with a changed archive whose CRC is announced.
    tampered = archive;
    tampered[tampered.size() - 30] = static_cast<char>(tampered[tampered.size() - 30] ^ 0x20);
    Serve("/tampered.zip", tampered, signer.get(), Signature(archive, *signer));
    // No signature at all.
    Serve("/unsigned.zip", archive, nullptr);
    // Sound in its CRC and signature, refused while unpacking: its last entry lies about its size.
    const QString liar = dir.filePath("liar-made.zip");
    ASSERT_TRUE(
        WriteZip(liar, {{kUpdaterFile, "#!/bin/sh\n", S_IFREG | 0755}, {"lib/big.bin", QByteArray(200000, 'q')}}));
    Serve("/liar.zip", WithStatedSizeOf(ReadAll(liar), 1, 100));
    QFile::remove(liar);
    srv.Get("/ref.txt", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(srv.Url("/package.zip").toStdString() + "\r\n", "text/plain");
    });
    srv.Get("/badref.txt", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("file:///etc/passwd", "text/plain");
    });
    srv.Start();
  }

  // The minisign signature of bytes by tool.
  QByteArray Signature(const QByteArray& bytes, const TMinisignTool& tool) {
    const QString f = dir.filePath(QStringLiteral("to-sign-%1").arg(++signed_));
    QFile out(f);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    EXPECT_TRUE(tool.Sign(f));
    return ReadAll(f + ".minisig");
  }
  // Serves bytes at path and, unless signedBy is null, a signature at path + ".minisig"
  // (the given one, else one made by signedBy).
  void Serve(const std::string& path, const QByteArray& bytes, const TMinisignTool* signedBy,
             QByteArray sig = QByteArray()) {
    served[path] = bytes;
    srv.Get(path, [this, path](const httplib::Request&, httplib::Response& res) {
      const QByteArray& b = served.at(path);
      res.set_content(b.constData(), static_cast<std::size_t>(b.size()), "application/zip");
    });
    if (sig.isEmpty() && signedBy) sig = Signature(bytes, *signedBy);
    if (sig.isEmpty()) return;
    served[path + ".minisig"] = sig;
    srv.Get(path + ".minisig", [this, path](const httplib::Request&, httplib::Response& res) {
      const QByteArray& b = served.at(path + ".minisig");
      res.set_content(b.constData(), static_cast<std::size_t>(b.size()), "text/plain");
    });
  }
  void Serve(const std::string& path, const QByteArray& bytes) { Serve(path, bytes, signer.get()); }

  // Runs one download to its end; returns it through its end handler's view.
  struct TEnded {
    bool ended = false;
    TDownloadState iStat = TDownloadState::Referenced;
    TDownloadFailure failure = TDownloadFailure::None;
    QString failureText;
    QString path;
    TSignatureVerdict refusal = TSignatureVerdict::Valid;
  };
  TEnded Run(const QString& url, const QString& saveAs, std::uint32_t crc, TDownloadUnpack unpack, bool ref = false,
             TDownloadRules rules = {}) {
    if (rules.publicKey.isNull()) rules.publicKey = key;
    TEnded e;
    QObject context;
    TDownIdHttp* d = TDownIdHttp::Create(
        url, dir.filePath(saveAs), ref, crc, unpack, false, &context,
        [&](TDownIdHttp& down) {
          e.ended = true;
          e.iStat = down.iStat();
          e.failure = down.Failure();
          e.failureText = down.FailureText();
          e.path = down.FilePath();
          e.refusal = down.SignatureRefusal().verdict;
        },
        [this](const TDownloadProgress& p) { log.progress.push_back(p); }, rules);
    EXPECT_NE(d, nullptr);
    QElapsedTimer t;
    t.start();
    while (!e.ended && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();  // the progress posted before the end
    return e;
  }

  TThreadKeeper keeper;
  QTemporaryDir dir;
  TTestServer srv;
  TUpdateLog log;
  QByteArray package, archive, evil, tampered;
  std::unique_ptr<TMinisignTool> signer;
  QString key;
  int signed_ = 0;
  std::map<std::string, QByteArray> served;
};

}  // namespace

TEST_F(DownloadTest, KeptFileWithMatchingCrcAndItsProgress) {
  const TEnded e = Run(srv.Url("/package.zip"), "update.zip", Crc(package), TDownloadUnpack::Keep);
  ASSERT_TRUE(e.ended);
  EXPECT_EQ(e.iStat, TDownloadState::Done);
  EXPECT_EQ(e.path, dir.filePath("update.zip"));
  EXPECT_EQ(ReadAll(dir.filePath("update.zip")), package);  // kept as it came, not unpacked
  ASSERT_FALSE(log.progress.empty());
  int last = -1;
  for (const TDownloadProgress& p : log.progress) {
    EXPECT_GT(p.percent, last);  // one report a new percentage
    EXPECT_EQ(p.totalBytes, package.size());
    EXPECT_LE(p.receivedBytes, p.totalBytes);
    last = p.percent;
  }
  EXPECT_EQ(last, 100);
  EXPECT_EQ(log.progress.back().receivedBytes, package.size());
}

TEST_F(DownloadTest, CrcMismatchIsRejectedAndTheFileStays) {
  for (std::uint32_t wrong : {Crc(package) ^ 1u, 0u}) {
    const TEnded e = Run(srv.Url("/up.zip"), "up.zip", wrong, TDownloadUnpack::Unpack);
    ASSERT_TRUE(e.ended);
    EXPECT_EQ(e.iStat, TDownloadState::Rejected);
    EXPECT_EQ(ReadAll(dir.filePath("up.zip")), archive);
    EXPECT_FALSE(QFile::exists(dir.filePath(kUpdaterFile)));  // nothing unpacked
  }
}

TEST_F(DownloadTest, ArchiveIsUnpackedByExtensionAndDeleted) {
  const TEnded e = Run(srv.Url("/up.zip"), "up.zip", Crc(archive), TDownloadUnpack::ByExtension);
  ASSERT_TRUE(e.ended);
  EXPECT_EQ(e.iStat, TDownloadState::Done);
  EXPECT_FALSE(QFile::exists(dir.filePath("up.zip")));
  EXPECT_TRUE(QFileInfo(dir.filePath(kUpdaterFile)).isExecutable());
  EXPECT_EQ(ReadAll(dir.filePath("lib/x.txt")), QByteArray("x"));
}

TEST_F(DownloadTest, ZipSlipArchiveWritesNothing) {
  const QString inner = dir.filePath("prog");
  ASSERT_TRUE(QDir().mkpath(inner));
  const TEnded e = Run(srv.Url("/evil.zip"), "prog/up.zip", Crc(evil), TDownloadUnpack::Unpack);
  ASSERT_TRUE(e.ended);
  EXPECT_EQ(e.iStat, TDownloadState::NotDone);  // an unpacking error leaves the outcome as it was
  EXPECT_EQ(e.failure, TDownloadFailure::CannotUnpack);
  EXPECT_FALSE(QFile::exists(dir.filePath("escaped.txt")));
  EXPECT_FALSE(QFile::exists(dir.filePath("prog/ok.txt")));
}

TEST_F(DownloadTest, AddressesAndReferences) {
  using S = TDownloadState;
  using F = TDownloadFailure;
  struct Case {
    QString url;
    bool ref;
    TDownloadState iStat;
    TDownloadFailure failure;
    const char* says;  // in the reason the user is given
  } cases[] = {
      {srv.Url("/ref.txt"), true, S::Done, F::None, ""},                       // resolved, then downloaded
      {srv.Url("/badref.txt"), true, S::Rejected, F::BadAddress, "地址无效"},  // a reference to no web address
      {QStringLiteral("ftp://127.0.0.1/package.zip"), false, S::NotDone, F::BadAddress, "地址无效"},
      {QStringLiteral("file:///etc/passwd"), false, S::NotDone, F::BadAddress, "地址无效"},
      {QString(), false, S::NotDone, F::BadAddress, "地址无效"},
      {srv.Url("/missing.zip"), false, S::NotDone, F::NotFound, "HTTP 404"},
      {QStringLiteral("http://127.0.0.1:1/package.zip"), false, S::NotDone, F::Unreachable, "无法从升级服务器下载"},
  };
  for (const Case& c : cases) {
    QFile::remove(dir.filePath("update.zip"));
    const TEnded e = Run(c.url, "update.zip", Crc(package), TDownloadUnpack::Keep, c.ref);
    ASSERT_TRUE(e.ended) << c.url.toStdString();
    EXPECT_EQ(e.iStat, c.iStat) << c.url.toStdString();
    EXPECT_EQ(e.failure, c.failure) << c.url.toStdString();
    EXPECT_TRUE(e.failureText.contains(QString::fromUtf8(c.says))) << e.failureText.toStdString();
    EXPECT_EQ(QFile::exists(dir.filePath("update.zip")), c.iStat == S::Done) << c.url.toStdString();
  }
}

// The driver: package, then the updater when it is wanted, then the hand-over.
TEST_F(DownloadTest, DriverDownloadsInOrderAndAsksForTheHandOver) {
  for (bool withUpdater : {false, true}) {
    log.Clear();
    QTemporaryDir app;
    auto info = std::make_unique<TUpDateInfo>();
    info->isplayer = true;
    info->PlayerUrl = srv.Url("/package.zip");
    info->Playercrc = Crc(package);
    info->isupdate = withUpdater;
    info->UpdateUrl = srv.Url("/up.zip");
    info->Updatecrc = Crc(archive);
    TAutoUpdate driver(std::move(info), app.path() + "/", key);
    log.Watch(driver);
    driver.StartWork();
    ASSERT_TRUE(log.WaitForEnd());
    ASSERT_EQ(log.ends.size(), 1u);
    EXPECT_EQ(log.ends[0].first, TUpdateOutcome::ReadyToHandOver);
    EXPECT_FALSE(log.progress.empty());
    EXPECT_EQ(log.progress.back().percent, 100);
    EXPECT_EQ(ReadAll(app.filePath("update.zip")), package);  // left for the updater
    EXPECT_EQ(QFileInfo(app.filePath(kUpdaterFile)).isExecutable(), withUpdater);
    EXPECT_FALSE(QFile::exists(app.filePath("up.zip")));
  }
}

// A package that cannot be had ends the update with the reason; there is no hand-over.
TEST_F(DownloadTest, DriverEndsAFailedUpdateWithTheReason) {
  struct Case {
    const char* name;
    std::string path;
    std::uint32_t crc;
    qint64 limit;
    const char* says;
  } cases[] = {
      {"not on the server", "/missing.zip", Crc(package), kMaxDownloadBytes, "HTTP 404"},
      {"larger than the limit", "/package.zip", Crc(package), 100000, "上限"},
      {"not the announced file", "/package.zip", Crc(package) + 1, kMaxDownloadBytes, "CRC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    QTemporaryDir app;
    auto info = std::make_unique<TUpDateInfo>();
    info->isplayer = true;
    info->PlayerUrl = srv.Url(c.path);
    info->Playercrc = c.crc;
    TAutoUpdate driver(std::move(info), app.path() + "/", key);
    driver.SetMaxDownloadBytes(c.limit);
    log.Watch(driver);
    driver.StartWork();
    ASSERT_TRUE(log.WaitForEnd());
    WaitFor([] { return false; }, 300);  // time for a second end, which must not come
    ASSERT_EQ(log.ends.size(), 1u);
    EXPECT_EQ(log.ends[0].first, TUpdateOutcome::Failed);
    EXPECT_TRUE(log.ends[0].second.startsWith(QStringLiteral("升级未能完成："))) << log.ends[0].second.toStdString();
    EXPECT_TRUE(log.ends[0].second.contains(QString::fromUtf8(c.says))) << log.ends[0].second.toStdString();
  }
}

// The folder's updater is replaced only by an archive that passed every check: a bad one
// leaves it as it was (and running), a good one ends the folder's updater (no other program
// of that name) and takes its place.
TEST_F(DownloadTest, TheUpdaterIsReplacedOnlyByACheckedArchive) {
  const QString other = dir.filePath("other");
  ASSERT_TRUE(QDir().mkpath(other));
  ASSERT_TRUE(QFile::copy(SleepProgram(), other + "/" + kUpdaterFile));
  struct Case {
    const char* name;
    std::string path;
    std::uint32_t crc;
    bool replaced;
  } cases[] = {
      {"not the announced file", "/up.zip", Crc(archive) + 1, false},
      {"unsigned", "/unsigned.zip", Crc(archive), false},
      {"refused while unpacking", "/liar.zip", Crc(served.at("/liar.zip")), false},
      {"sound", "/up.zip", Crc(archive), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    QTemporaryDir app;
    const QString updater = app.filePath(kUpdaterFile);
    ASSERT_TRUE(QFile::copy(SleepProgram(), updater));
    QProcess ours, theirs;
    ours.start(updater, {"60"});
    theirs.start(other + "/" + kUpdaterFile, {"60"});
    ASSERT_TRUE(ours.waitForStarted(10000));
    ASSERT_TRUE(theirs.waitForStarted(10000));
    auto info = std::make_unique<TUpDateInfo>();
    info->isplayer = true;
    info->PlayerUrl = srv.Url("/package.zip");
    info->Playercrc = Crc(package);
    info->isupdate = true;
    info->UpdateUrl = srv.Url(c.path);
    info->Updatecrc = c.crc;
    TAutoUpdate driver(std::move(info), app.path() + "/", key);
    log.Watch(driver);
    driver.StartWork();
    ASSERT_TRUE(log.WaitForEnd());
    const auto ended = [](QProcess& p, int ms) {
      return WaitFor([&p] { return p.state() == QProcess::NotRunning; }, ms);
    };
    if (c.replaced) {
      EXPECT_EQ(ReadAll(updater), QByteArray("#!/bin/sh\n"));
      EXPECT_TRUE(ended(ours, 10000));
      EXPECT_FALSE(QFile::exists(app.filePath("up.zip")));
    } else {
      EXPECT_EQ(ReadAll(updater), ReadAll(SleepProgram()));
      EXPECT_FALSE(ended(ours, 300)) << "the old updater was ended";
    }
    EXPECT_FALSE(QFile::exists(app.filePath("lib/big.bin")));
    EXPECT_FALSE(ended(theirs, 300)) << "another program of that name was ended";
    for (QProcess* p : {&ours, &theirs}) {
      p->kill();
      WaitForProcessEnd(*p, 10000);
    }
  }
}

// Without a valid signature nothing is kept, unpacked or started, whatever the CRC says.
TEST_F(DownloadTest, DownloadsWithoutAValidSignatureAreRefused) {
  struct Case {
    const char* name;
    std::string path;
    QByteArray bytes;
    QString key;
    TSignatureVerdict verdict;
  } cases[] = {
      {"unsigned", "/unsigned.zip", archive, key, TSignatureVerdict::NoSignature},
      {"signed by another key", "/foreign.zip", archive, key, TSignatureVerdict::OtherKey},
      {"changed after signing", "/tampered.zip", tampered, key, TSignatureVerdict::BadSignature},
      {"no key in this build", "/up.zip", archive, QString(""), TSignatureVerdict::NoKey},
      {"a broken key", "/up.zip", archive, QStringLiteral("RWQbroken"), TSignatureVerdict::BadKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    const TEnded e = Run(srv.Url(c.path), "up.zip", Crc(c.bytes), TDownloadUnpack::Unpack, false,
                         TDownloadRules{c.key, kMaxDownloadBytes, {}});
    ASSERT_TRUE(e.ended);
    EXPECT_EQ(e.iStat, TDownloadState::Rejected);
    EXPECT_EQ(e.refusal, c.verdict);
    EXPECT_FALSE(QFile::exists(dir.filePath("up.zip")));      // not left behind for anyone
    EXPECT_FALSE(QFile::exists(dir.filePath(kUpdaterFile)));  // nothing unpacked
    EXPECT_FALSE(QFile::exists(dir.filePath("lib/x.txt")));
  }
  // The same archive with the maker's signature is taken.
  const TEnded good = Run(srv.Url("/up.zip"), "up.zip", Crc(archive), TDownloadUnpack::Unpack);
  EXPECT_EQ(good.iStat, TDownloadState::Done);
  EXPECT_EQ(good.refusal, TSignatureVerdict::Valid);
  EXPECT_TRUE(QFileInfo(dir.filePath(kUpdaterFile)).isExecutable());
}

// A package larger than any page (64 MB) is streamed to its file; a download has a limit of
// its own, and one beyond it leaves no file.
TEST_F(DownloadTest, LargePackagesAreStreamedWithinTheirOwnLimit) {
  QByteArray big(70 * 1024 * 1024, '\0');
  for (qsizetype i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i >> 12);
  const std::uint32_t crc = Crc(big);
  const QByteArray sig = Signature(big, *signer);
  TTestServer server;
  server.Get("/big.zip", [&big](const httplib::Request&, httplib::Response& res) {
    res.set_content(big.constData(), static_cast<std::size_t>(big.size()), "application/zip");
  });
  server.Get("/big.zip.minisig", [&sig](const httplib::Request&, httplib::Response& res) {
    res.set_content(sig.constData(), static_cast<std::size_t>(sig.size()), "text/plain");
  });
  // The server gives up on a client that takes 5 s to take the next piece; a slow machine
  // (Windows programs under Wine) may, while it writes 70 MB away.
  server.Raw().set_write_timeout(60, 0);
  server.Start();
  const TEnded e = Run(server.Url("/big.zip"), "update.zip", crc, TDownloadUnpack::Keep);
  ASSERT_TRUE(e.ended);
  EXPECT_EQ(e.iStat, TDownloadState::Done) << e.failureText.toStdString();
  EXPECT_EQ(QFileInfo(dir.filePath("update.zip")).size(), 70 * 1024 * 1024);
  QFile::remove(dir.filePath("update.zip"));

  const TEnded limited = Run(server.Url("/big.zip"), "update.zip", crc, TDownloadUnpack::Keep, false,
                             TDownloadRules{key, 1024 * 1024, {}});
  ASSERT_TRUE(limited.ended);
  EXPECT_EQ(limited.iStat, TDownloadState::NotDone);
  EXPECT_EQ(limited.failure, TDownloadFailure::TooLarge);
  EXPECT_TRUE(limited.failureText.contains(QStringLiteral("1 MB 的上限"))) << limited.failureText.toStdString();
  EXPECT_FALSE(QFile::exists(dir.filePath("update.zip")));
}

// The driver ends the update at the first download without a valid signature, and without
// a key it downloads nothing at all.
TEST_F(DownloadTest, DriverStopsTheUpdateAtAnUnsignedDownload) {
  struct Case {
    const char* name;
    std::string package, updater;
    QString key;
    bool packageKept;
    TSignatureVerdict verdict;
  } cases[] = {
      {"unsigned package", "/unsigned.zip", "/up.zip", key, false, TSignatureVerdict::NoSignature},
      {"unsigned updater", "/package.zip", "/unsigned.zip", key, true, TSignatureVerdict::NoSignature},
      {"no key", "/package.zip", "/up.zip", QString(), false, TSignatureVerdict::NoKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    QTemporaryDir app;
    auto info = std::make_unique<TUpDateInfo>();
    info->isplayer = true;
    info->PlayerUrl = srv.Url(c.package);
    info->Playercrc = Crc(c.package == "/unsigned.zip" ? archive : package);
    info->isupdate = true;
    info->UpdateUrl = srv.Url(c.updater);
    info->Updatecrc = Crc(archive);
    const int before = srv.RequestCount(c.package);
    TAutoUpdate driver(std::move(info), app.path() + "/", c.key);
    log.Watch(driver);
    driver.StartWork();
    ASSERT_TRUE(log.WaitForEnd());
    ASSERT_EQ(log.ends.size(), 1u);
    EXPECT_EQ(log.ends[0].first, TUpdateOutcome::Refused);  // never handed over
    EXPECT_EQ(log.ends[0].second, UnsignedUpdateNotice(driver.Refusal()));
    EXPECT_EQ(driver.Refusal().verdict, c.verdict);
    EXPECT_FALSE(UnsignedUpdateNotice(driver.Refusal()).isEmpty());
    EXPECT_EQ(QFile::exists(app.filePath("update.zip")), c.packageKept);
    EXPECT_FALSE(QFile::exists(app.filePath(kUpdaterFile)));
    EXPECT_FALSE(QFile::exists(app.filePath("up.zip")));
    if (c.key.isEmpty()) {
      EXPECT_EQ(srv.RequestCount(c.package), before);  // nothing fetched
    }
  }
}

TEST_F(DownloadTest, StoppingTheProgramMidDownloadEndsAtOnce) {
  // A server that sends the body very slowly.
  TTestServer slow;
  slow.Get("/slow.zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(10'000'000, "application/zip", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 1000) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const std::string chunk(100, 'x');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  slow.Start();
  QObject context;
  bool ended = false;
  TDownIdHttp::Create(
      slow.Url("/slow.zip"), dir.filePath("slow.zip"), false, 0, TDownloadUnpack::Keep, false, &context,
      [&](TDownIdHttp&) { ended = true; }, [this](const TDownloadProgress& p) { log.progress.push_back(p); },
      TDownloadRules{key, kMaxDownloadBytes, {}});
  QElapsedTimer t;
  t.start();
  while (log.progress.empty() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  t.restart();
  keeper.StopAndJoinAll();
  EXPECT_LT(t.elapsed(), 2000);
  EXPECT_FALSE(QFile::exists(dir.filePath("slow.zip")));
}

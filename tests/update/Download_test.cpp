// Downloads of the self-update against a loopback server: CRC and signature checks,
// unpacking, progress messages, refused addresses, size limits, and the driver's order of
// downloads. The served files are signed by the real minisign tool with a key made here.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <vector>

#include "common/MinisignTool.h"
#include "common/TestServer.h"
#include "support/WorkerThread.h"
#include "update/DownIdHttp.h"
#include "update/ZipTestUtil.h"
#include "update/autoUpdate.h"

namespace {

// Receives the window messages a download posts.
class TMessageLog : public QObject {
  Q_OBJECT
 public:
  struct TMsg {
    unsigned msg;
    int wParam;
    int lParam;
  };
  std::vector<TMsg> got;
  Q_INVOKABLE void WinMessage(uint msg, int wParam, int lParam) { got.push_back({msg, wParam, lParam}); }
  bool Has(int wParam) const {
    for (const TMsg& m : got)
      if (m.wParam == wParam) return true;
    return false;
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
    ASSERT_TRUE(WriteZip(zipPath, {{"update", "#!/bin/sh\n", S_IFREG | 0755}, {"lib/x.txt", "x"}}));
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
    int iStat = 99;
    QString path;
    TSignatureVerdict refusal = TSignatureVerdict::Valid;
  };
  TEnded Run(const QString& url, const QString& saveAs, std::uint32_t crc, std::int8_t unzip, bool ref = false,
             TDownloadRules rules = {}) {
    if (rules.publicKey.isNull()) rules.publicKey = key;
    TEnded e;
    QObject context;
    TDownIdHttp* d = TDownIdHttp::Create(
        &log, url, dir.filePath(saveAs), ref, WM_CJ_UPDATE, crc, unzip, false, &context,
        [&](TDownIdHttp& down) {
          e.ended = true;
          e.iStat = down.iStat();
          e.path = down.FilePath();
          e.refusal = down.SignatureRefusal().verdict;
        },
        rules);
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
  TMessageLog log;
  QByteArray package, archive, evil, tampered;
  std::unique_ptr<TMinisignTool> signer;
  QString key;
  int signed_ = 0;
  std::map<std::string, QByteArray> served;
};

}  // namespace

TEST_F(DownloadTest, KeptFileWithMatchingCrcAndItsProgress) {
  const TEnded e = Run(srv.Url("/package.zip"), "update.zip", Crc(package), 1);
  ASSERT_TRUE(e.ended);
  EXPECT_EQ(e.iStat, 2);
  EXPECT_EQ(e.path, dir.filePath("update.zip"));
  EXPECT_EQ(ReadAll(dir.filePath("update.zip")), package);  // kept as it came, not unpacked
  ASSERT_FALSE(log.got.empty());
  int last = -1;
  for (const auto& m : log.got) {
    EXPECT_EQ(m.msg, static_cast<unsigned>(WM_CJ_UPDATE));
    EXPECT_EQ(m.wParam, 2);
    EXPECT_GT(m.lParam, last);  // one message a new percentage
    last = m.lParam;
  }
  EXPECT_EQ(last, 100);
}

TEST_F(DownloadTest, CrcMismatchIsRejectedAndTheFileStays) {
  for (std::uint32_t wrong : {Crc(package) ^ 1u, 0u}) {
    const TEnded e = Run(srv.Url("/up.zip"), "up.zip", wrong, 2);
    ASSERT_TRUE(e.ended);
    EXPECT_EQ(e.iStat, -1);
    EXPECT_EQ(ReadAll(dir.filePath("up.zip")), archive);
    EXPECT_FALSE(QFile::exists(dir.filePath("update")));  // nothing unpacked
  }
}

TEST_F(DownloadTest, ArchiveIsUnpackedByExtensionAndDeleted) {
  const TEnded e = Run(srv.Url("/up.zip"), "up.zip", Crc(archive), 0);
  ASSERT_TRUE(e.ended);
  EXPECT_EQ(e.iStat, 2);
  EXPECT_FALSE(QFile::exists(dir.filePath("up.zip")));
  EXPECT_TRUE(QFileInfo(dir.filePath("update")).isExecutable());
  EXPECT_EQ(ReadAll(dir.filePath("lib/x.txt")), QByteArray("x"));
}

TEST_F(DownloadTest, ZipSlipArchiveWritesNothing) {
  const QString inner = dir.filePath("prog");
  ASSERT_TRUE(QDir().mkpath(inner));
  const TEnded e = Run(srv.Url("/evil.zip"), "prog/up.zip", Crc(evil), 2);
  ASSERT_TRUE(e.ended);
  EXPECT_EQ(e.iStat, 0);  // an unpacking error leaves the outcome as it was
  EXPECT_FALSE(QFile::exists(dir.filePath("escaped.txt")));
  EXPECT_FALSE(QFile::exists(dir.filePath("prog/ok.txt")));
}

TEST_F(DownloadTest, AddressesAndReferences) {
  struct Case {
    QString url;
    bool ref;
    int iStat;
  } cases[] = {
      {srv.Url("/ref.txt"), true, 2},      // resolved, then downloaded
      {srv.Url("/badref.txt"), true, -1},  // a reference to no web address
      {QStringLiteral("ftp://127.0.0.1/package.zip"), false, 0},
      {QStringLiteral("file:///etc/passwd"), false, 0},
      {QString(), false, 0},
      {srv.Url("/missing.zip"), false, 0},                           // 404
      {QStringLiteral("http://127.0.0.1:1/package.zip"), false, 0},  // refused connection
  };
  for (const Case& c : cases) {
    QFile::remove(dir.filePath("update.zip"));
    const TEnded e = Run(c.url, "update.zip", Crc(package), 1, c.ref);
    ASSERT_TRUE(e.ended) << c.url.toStdString();
    EXPECT_EQ(e.iStat, c.iStat) << c.url.toStdString();
    EXPECT_EQ(QFile::exists(dir.filePath("update.zip")), c.iStat == 2) << c.url.toStdString();
  }
}

// The driver: package, then the updater when it is wanted, then the hand-over message.
TEST_F(DownloadTest, DriverDownloadsInOrderAndAsksForTheHandOver) {
  for (bool withUpdater : {false, true}) {
    log.got.clear();
    QTemporaryDir app;
    auto info = std::make_unique<TUpDateInfo>();
    info->isplayer = true;
    info->PlayerUrl = srv.Url("/package.zip");
    info->Playercrc = Crc(package);
    info->isupdate = withUpdater;
    info->UpdateUrl = srv.Url("/up.zip");
    info->Updatecrc = Crc(archive);
    TAutoUpdate driver(&log, std::move(info), app.path() + "/", key);
    driver.StartWork();
    QElapsedTimer t;
    t.start();
    while (!log.Has(5) && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(log.Has(5));
    EXPECT_EQ(log.got.back().wParam, 5);
    EXPECT_EQ(ReadAll(app.filePath("update.zip")), package);  // left for the updater
    EXPECT_EQ(QFileInfo(app.filePath("update")).isExecutable(), withUpdater);
    EXPECT_FALSE(QFile::exists(app.filePath("up.zip")));
  }
  // A package that fails its check: the failure report, no hand-over.
  log.got.clear();
  QTemporaryDir app;
  auto info = std::make_unique<TUpDateInfo>();
  info->isplayer = true;
  info->PlayerUrl = srv.Url("/package.zip");
  info->Playercrc = Crc(package) + 1;
  TAutoUpdate driver(&log, std::move(info), app.path() + "/", key);
  driver.StartWork();
  QElapsedTimer t;
  t.start();
  while (!log.Has(-1) && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(log.Has(-1));
  EXPECT_FALSE(log.Has(5));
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
    log.got.clear();
    const TEnded e = Run(srv.Url(c.path), "up.zip", Crc(c.bytes), 2, false, TDownloadRules{c.key});
    ASSERT_TRUE(e.ended);
    EXPECT_EQ(e.iStat, -1);
    EXPECT_EQ(e.refusal, c.verdict);
    EXPECT_FALSE(QFile::exists(dir.filePath("up.zip")));  // not left behind for anyone
    EXPECT_FALSE(QFile::exists(dir.filePath("update")));  // nothing unpacked
    EXPECT_FALSE(QFile::exists(dir.filePath("lib/x.txt")));
  }
  // The same archive with the maker's signature is taken.
  const TEnded good = Run(srv.Url("/up.zip"), "up.zip", Crc(archive), 2);
  EXPECT_EQ(good.iStat, 2);
  EXPECT_EQ(good.refusal, TSignatureVerdict::Valid);
  EXPECT_TRUE(QFileInfo(dir.filePath("update")).isExecutable());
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
  server.Start();
  const TEnded e = Run(server.Url("/big.zip"), "update.zip", crc, 1);
  ASSERT_TRUE(e.ended);
  EXPECT_EQ(e.iStat, 2);
  EXPECT_EQ(QFileInfo(dir.filePath("update.zip")).size(), 70 * 1024 * 1024);
  QFile::remove(dir.filePath("update.zip"));

  const TEnded limited = Run(server.Url("/big.zip"), "update.zip", crc, 1, false, TDownloadRules{key, 1024 * 1024});
  ASSERT_TRUE(limited.ended);
  EXPECT_EQ(limited.iStat, 0);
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
    log.got.clear();
    QTemporaryDir app;
    auto info = std::make_unique<TUpDateInfo>();
    info->isplayer = true;
    info->PlayerUrl = srv.Url(c.package);
    info->Playercrc = Crc(c.package == "/unsigned.zip" ? archive : package);
    info->isupdate = true;
    info->UpdateUrl = srv.Url(c.updater);
    info->Updatecrc = Crc(archive);
    const int before = srv.RequestCount(c.package);
    TAutoUpdate driver(&log, std::move(info), app.path() + "/", c.key);
    driver.StartWork();
    QElapsedTimer t;
    t.start();
    while (!log.Has(kUpdateRefusedUnsigned) && t.elapsed() < 20000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(log.Has(kUpdateRefusedUnsigned));
    EXPECT_FALSE(log.Has(5));  // never handed over
    EXPECT_EQ(driver.Refusal().verdict, c.verdict);
    EXPECT_FALSE(UnsignedUpdateNotice(driver.Refusal()).isEmpty());
    EXPECT_EQ(QFile::exists(app.filePath("update.zip")), c.packageKept);
    EXPECT_FALSE(QFile::exists(app.filePath("update")));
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
      &log, slow.Url("/slow.zip"), dir.filePath("slow.zip"), false, WM_CJ_UPDATE, 0, 1, false, &context,
      [&](TDownIdHttp&) { ended = true; }, TDownloadRules{key});
  QElapsedTimer t;
  t.start();
  while (log.got.empty() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  t.restart();
  keeper.StopAndJoinAll();
  EXPECT_LT(t.elapsed(), 2000);
  EXPECT_FALSE(QFile::exists(dir.filePath("slow.zip")));
}

#include "Download_test.moc"

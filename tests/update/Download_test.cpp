// Downloads of the self-update against a loopback server: CRC check, unpacking, progress
// messages, refused addresses, and the driver's order of downloads.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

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
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(b.constData()), b.size()));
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
    srv.Get("/package.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package.constData(), static_cast<std::size_t>(package.size()), "application/zip");
    });
    srv.Get("/up.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(archive.constData(), static_cast<std::size_t>(archive.size()), "application/zip");
    });
    srv.Get("/evil.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(evil.constData(), static_cast<std::size_t>(evil.size()), "application/zip");
    });
    srv.Get("/ref.txt", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(srv.Url("/package.zip").toStdString() + "\r\n", "text/plain");
    });
    srv.Get("/badref.txt", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("file:///etc/passwd", "text/plain");
    });
    srv.Start();
  }

  // Runs one download to its end; returns it through its end handler's view.
  struct TEnded {
    bool ended = false;
    int iStat = 99;
    QString path;
  };
  TEnded Run(const QString& url, const QString& saveAs, std::uint32_t crc, std::int8_t unzip, bool ref = false) {
    TEnded e;
    QObject context;
    TDownIdHttp* d = TDownIdHttp::Create(&log, url, dir.filePath(saveAs), ref, WM_CJ_UPDATE, crc, unzip, false,
                                         &context, [&](TDownIdHttp& down) {
                                           e.ended = true;
                                           e.iStat = down.iStat();
                                           e.path = down.FilePath();
                                         });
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
  QByteArray package, archive, evil;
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
      {srv.Url("/ref.txt"), true, 2},                        // resolved, then downloaded
      {srv.Url("/badref.txt"), true, -1},                    // a reference to no web address
      {QStringLiteral("ftp://127.0.0.1/package.zip"), false, 0},
      {QStringLiteral("file:///etc/passwd"), false, 0},
      {QString(), false, 0},
      {srv.Url("/missing.zip"), false, 0},                    // 404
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
    TAutoUpdate driver(&log, std::move(info), app.path() + "/");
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
  TAutoUpdate driver(&log, std::move(info), app.path() + "/");
  driver.StartWork();
  QElapsedTimer t;
  t.start();
  while (!log.Has(-1) && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(log.Has(-1));
  EXPECT_FALSE(log.Has(5));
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
  TDownIdHttp::Create(&log, slow.Url("/slow.zip"), dir.filePath("slow.zip"), false, WM_CJ_UPDATE, 0, 1, false,
                      &context, [&](TDownIdHttp&) { ended = true; });
  QElapsedTimer t;
  t.start();
  while (log.got.empty() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  t.restart();
  keeper.StopAndJoinAll();
  EXPECT_LT(t.elapsed(), 2000);
  EXPECT_FALSE(QFile::exists(dir.filePath("slow.zip")));
}

#include "Download_test.moc"

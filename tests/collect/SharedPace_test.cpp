#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "collect/RateGate.h"
#include "collect/SharedPaceFile.h"
#include "common/Platform.h"
#include "engine/CollectionEngine.h"

namespace {

// The pace file's time, as the gate writes it; none when the file holds no full time.
std::optional<std::int64_t> StoredOpening(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = f.readAll();
  if (bytes.size() < 8) return std::nullopt;
  return qFromLittleEndian<std::int64_t>(bytes.constData());
}

void StoreOpening(const QString& path, std::int64_t ms) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  char bytes[8];
  qToLittleEndian<std::int64_t>(ms, bytes);
  f.write(bytes, 8);
}

constexpr std::int64_t kNow = 1'700'000'000'000;  // a wall-clock time, in ms since 1970

// Gates on one pace file, each with a clock of the test's own (steady and wall alike).
class SharedPaceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString File() const { return dir.filePath(QStringLiteral("detail-pace.lock")); }
  std::unique_ptr<TDetailRateGate> Gate() {
    auto gate = std::make_unique<TDetailRateGate>([this] { return now.load(); });
    EXPECT_TRUE(gate->ShareThroughFile(File(), [this] { return now.load(); }));
    return gate;
  }

  QTemporaryDir dir;
  std::atomic<std::int64_t> now{kNow};
};

// What the file holds decides a gate's first opening; an opening writes its time there.
TEST_F(SharedPaceTest, TheLastOpeningInTheFileDecidesAndAnOpeningIsWrittenThere) {
  struct TCase {
    const char* what;
    std::optional<std::int64_t> storedAgo;  // ms before now (negative: ahead of now); none: a new file
    bool opens;
  };
  const TCase cases[] = {
      {"a new file", std::nullopt, true},
      {"400 ms ago", 400, false},
      {"500 ms ago", 500, false},
      {"501 ms ago", 501, true},
      {"an hour ago", 3'600'000, true},
      {"300 ms ahead: the clock was set back a little", -300, false},
      {"501 ms ahead: the clock was set back further than the interval", -501, true},
      {"a day ahead", -86'400'000, true},
  };
  for (const TCase& c : cases) {
    QFile::remove(File());
    if (c.storedAgo) StoreOpening(File(), kNow - *c.storedAgo);
    now = kNow;
    auto gate = Gate();
    EXPECT_EQ(gate->TryOpen(), c.opens) << c.what;
    EXPECT_EQ(gate->Openings(), c.opens ? 1 : 0) << c.what;
    const std::optional<std::int64_t> stored = StoredOpening(File());
    if (c.opens) {
      EXPECT_EQ(stored, kNow) << c.what;
    } else {
      EXPECT_EQ(stored, kNow - *c.storedAgo) << c.what << ": a refused gate leaves the time as it was";
    }
  }
}

// Two gates on one file, each with its own open file as two processes have: an opening of
// either holds back both, each by its own interval.
TEST_F(SharedPaceTest, GatesOnOneFileKeepOnePace) {
  auto window = Gate();
  auto cli = Gate();
  cli->SetIntervalMs(800);
  ASSERT_TRUE(window->TryOpen());
  now = kNow + 300;
  std::int64_t waitMs = -1;
  EXPECT_FALSE(cli->TryOpen(&waitMs)) << "the other gate opened 300 ms ago";
  EXPECT_EQ(waitMs, 501) << "until its own interval of 800 ms since the other's opening has run";
  now = kNow + 800;
  EXPECT_FALSE(cli->TryOpen()) << "its own interval is 800 ms";
  now = kNow + 801;
  EXPECT_TRUE(cli->TryOpen());
  now = kNow + 1100;
  EXPECT_FALSE(window->TryOpen()) << "500 ms have passed since its own opening, 299 since the other's";
  now = kNow + 1302;
  EXPECT_TRUE(window->TryOpen());
  EXPECT_EQ(window->Openings(), 2);
  EXPECT_EQ(cli->Openings(), 1);
  EXPECT_EQ(StoredOpening(File()), kNow + 1302);
}

#ifndef Q_OS_WIN
// Another process in the middle of its claim holds the file's lock: the gate does not open
// (and does not wait for it); once the lock is free the time decides again.
TEST_F(SharedPaceTest, ALockHeldElsewhereKeepsTheGateShut) {
  auto gate = Gate();
  const int other = ::open(QFile::encodeName(File()).constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  std::int64_t waitMs = -1;
  EXPECT_FALSE(gate->TryOpen(&waitMs));
  EXPECT_EQ(waitMs, TDetailRateGate::kFileHeldRetryMs) << "the other's claim is over in a moment";
  ::flock(other, LOCK_UN);
  ::close(other);
  EXPECT_TRUE(gate->TryOpen());
}
#endif

// A folder the file cannot be made in leaves the pace to the process: the gate goes on
// opening, once in each interval, as without a file.
TEST_F(SharedPaceTest, AFileThatCannotBeOpenedLeavesThePaceToTheProcess) {
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("a-folder")));
  const QString unusable[] = {dir.filePath(QStringLiteral("missing/detail-pace.lock")),
                              dir.filePath(QStringLiteral("a-folder"))};
  for (const QString& path : unusable) {
    now = kNow;
    TDetailRateGate gate([this] { return now.load(); });
    EXPECT_FALSE(gate.ShareThroughFile(path, [this] { return now.load(); })) << path.toStdString();
    EXPECT_TRUE(gate.SharedFile().isEmpty());
    EXPECT_TRUE(gate.TryOpen()) << path.toStdString();
    now = kNow + 500;
    EXPECT_FALSE(gate.TryOpen()) << path.toStdString();
    now = kNow + 501;
    EXPECT_TRUE(gate.TryOpen()) << path.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

// The engine of a program without a folder (the tests' engines, a library user) paces its
// process alone.
TEST(SharedPaceEngine, AnEngineWithoutAFolderPacesItsProcessAlone) {
  TCollectionEngine engine;
  EXPECT_TRUE(engine.Gate().SharedFile().isEmpty());
  std::int64_t now = 1000;
  engine.Gate().SetClock([&now] { return now; });
  EXPECT_TRUE(engine.Gate().TryOpen());
  now += 500;
  EXPECT_FALSE(engine.Gate().TryOpen());
  now += 1;
  EXPECT_TRUE(engine.Gate().TryOpen());
  EXPECT_EQ(engine.Gate().Openings(), 2);
}

// ---- processes on one program folder

// A child run of this test: the pace file, when to start (ms since 1970), and how often to open.
constexpr char kChildFile[] = "QORV_TEST_PACE_FILE";
constexpr char kChildStart[] = "QORV_TEST_PACE_START";
constexpr char kChildOpenings[] = "QORV_TEST_PACE_OPENINGS";

// The child: from the common start on, opens its own gate on the file as often as it may,
// and prints each opening between the wall-clock times read before and after it.
void OpenAsOftenAsAllowed() {
  const QString file = qEnvironmentVariable(kChildFile);
  const std::int64_t start = qEnvironmentVariable(kChildStart).toLongLong();
  const int wanted = qEnvironmentVariable(kChildOpenings).toInt();
  TDetailRateGate gate;
  ASSERT_TRUE(gate.ShareThroughFile(file));
  while (WallClockMs() < start) QThread::msleep(1);
  int opened = 0;
  while (opened < wanted && WallClockMs() < start + 60'000) {
    const std::int64_t before = WallClockMs();
    if (!gate.TryOpen()) {
      QThread::msleep(1);
      continue;
    }
    const std::int64_t after = WallClockMs();
    std::printf("opening %lld %lld\n", static_cast<long long>(before), static_cast<long long>(after));
    std::fflush(stdout);
    ++opened;
  }
  EXPECT_EQ(opened, wanted);
}

// Three processes, each with a gate of its own on the folder's pace file, open as fast as
// each may: merged, no two of their openings lie the interval or less apart. (An opening
// lies between the times read before and after it, so two openings more than the interval
// apart have the later one's "after" more than the interval past the earlier one's "before".)
TEST(SharedPaceProcesses, NoTwoOpeningsOfProcessesOnOneFolderLieTheIntervalApart) {
  if (qEnvironmentVariableIsSet(kChildFile)) {
    OpenAsOftenAsAllowed();
    return;
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  constexpr int kProcesses = 3;
  constexpr int kEach = 4;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kChildFile), dir.filePath(QStringLiteral("detail-pace.lock")));
  // Far enough ahead for every child to have started: they all begin at once.
  env.insert(QString::fromLatin1(kChildStart), QString::number(WallClockMs() + 3000));
  env.insert(QString::fromLatin1(kChildOpenings), QString::number(kEach));
  std::vector<std::unique_ptr<QProcess>> children;
  for (int i = 0; i < kProcesses; ++i) {
    auto child = std::make_unique<QProcess>();
    child->setProcessEnvironment(env);
    child->setStandardOutputFile(dir.filePath(QStringLiteral("child-%1.txt").arg(i)));
    child->setStandardErrorFile(dir.filePath(QStringLiteral("child-%1-err.txt").arg(i)));
    child->start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=SharedPaceProcesses.NoTwoOpeningsOfProcessesOnOneFolderLieTheIntervalApart")});
    children.push_back(std::move(child));
  }
  struct TOpening {
    std::int64_t before = 0;
    std::int64_t after = 0;
    int process = 0;
  };
  std::vector<TOpening> openings;
  for (int i = 0; i < kProcesses; ++i) {
    QProcess& child = *children[static_cast<std::size_t>(i)];
    ASSERT_TRUE(WaitForProcessEnd(child, 90000)) << "child " << i;
    QFile out(dir.filePath(QStringLiteral("child-%1.txt").arg(i)));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QString text = QString::fromLocal8Bit(out.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << text.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("[  PASSED  ] 1 test"))) << text.toStdString();
    for (const QString& line : text.split('\n')) {
      const QStringList parts = line.trimmed().split(' ');
      if (parts.size() == 3 && parts[0] == QStringLiteral("opening"))
        openings.push_back({parts[1].toLongLong(), parts[2].toLongLong(), i});
    }
  }
  ASSERT_EQ(openings.size(), static_cast<std::size_t>(kProcesses * kEach));
  for (std::size_t a = 0; a < openings.size(); ++a)
    for (std::size_t b = a + 1; b < openings.size(); ++b) {
      const TOpening& x = openings[a];
      const TOpening& y = openings[b];
      EXPECT_GT(std::max(y.after - x.before, x.after - y.before), TDetailRateGate::kIntervalMs)
          << "process " << x.process << " opened within [" << x.before << ", " << x.after << "], process " << y.process
          << " within [" << y.before << ", " << y.after << "]";
    }
}

}  // namespace

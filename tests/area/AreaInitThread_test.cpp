/*
 * Runs the area loader as a real thread and checks what the window thread sees of it. Each
 * threaded test connects to the finished signal, launches the loader through TThreadKeeper, then
 * pumps events until the signal has arrived and the keeper holds no thread. The catalogue is read
 * only after that point, when the loader no longer writes to it. The last test builds loaders
 * without starting them and looks at their folder.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <QTest>
#include <memory>

#include "AreaFiles.h"
#include "area/AreaInit.h"
#include "area/PubStruct.h"
#include "support/Global.h"

using namespace Qt::StringLiterals;

namespace {

// Runs the window thread's events until done holds; false if it never does.
bool SpinUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 30000); }

TEST(AreaInit, LoadsOnItsOwnThreadAndTheEndReachesTheWindowThread) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  WriteAreaFile(
      dir.filePath(u"Provinces.xml"_s),
      EncodeArea(u"<P><Province ID=\"44\" ProvinceName=\"广东\"/><Province ID=\"11\" ProvinceName=\"北京\"/></P>"_s,
                 AreaEnc::Gbk));
  WriteAreaFile(dir.filePath(u"Cities.xml"_s),
                EncodeArea(u"<C><City PID=\"11\" CityName=\"北京市\"/><City PID=\"44\" CityName=\"深圳市\"/></C>"_s,
                           AreaEnc::Utf8Bom));

  TThreadKeeper keeper;
  TProCity catalogue;
  QObject window;  // stands for the main window, which starts the city-list task here
  auto* loader = new TAreaInit(&catalogue, dir.path());
  QPointer<TAreaInit> watch(loader);
  int ends = 0;
  bool onWindowThread = false;
  // Starts at -1 so that a handler that never ran differs from one that saw an empty catalogue.
  int provincesAtEnd = -1;
  // Connected before the launch, so even a very quick end is not missed. With window as the
  // context object, the call is queued to the thread window lives in and runs only while SpinUntil
  // processes events.
  QObject::connect(loader, &QThread::finished, &window, [&] {
    ++ends;
    onWindowThread = QThread::currentThread() == window.thread();
    provincesAtEnd = catalogue.SLPro.Count();
  });
  ASSERT_TRUE(TThreadKeeper::Launch(loader));

  // Both conditions are needed: the signal may arrive before the keeper has let go of the loader,
  // and the check of watch below relies on the latter.
  ASSERT_TRUE(SpinUntil([&] { return ends > 0 && keeper.Count() == 0; }));
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(onWindowThread);
  EXPECT_EQ(provincesAtEnd, 2);
  EXPECT_TRUE(watch.isNull());  // the keeper freed the loader
  ASSERT_NE(catalogue.FindPro(u"44"_s), nullptr);
  EXPECT_EQ(catalogue.FindPro(u"44"_s)->SLCity.Key(0), u"深圳"_s);
  EXPECT_EQ(catalogue.FindPro(u"11"_s)->SLCity.Key(0), u"北京"_s);
}

TEST(AreaInit, EndsAndIsReportedEvenWithoutData) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TThreadKeeper keeper;
  TProCity catalogue;
  QObject window;
  // This subfolder is never created, so the loader finds neither file; it must still finish and be
  // released.
  auto* loader = new TAreaInit(&catalogue, dir.filePath(u"no-data"_s));
  bool ended = false;
  QObject::connect(loader, &QThread::finished, &window, [&] { ended = true; });
  ASSERT_TRUE(TThreadKeeper::Launch(loader));
  ASSERT_TRUE(SpinUntil([&] { return ended && keeper.Count() == 0; }));
  EXPECT_EQ(catalogue.SLPro.Count(), 0);
}

TEST(AreaInit, DefaultsToTheProgramDataFolder) {
  TProCity catalogue;
  const auto loader = std::make_unique<TAreaInit>(&catalogue);  // never started
  EXPECT_EQ(loader->Folder(), AppDir() + u"data/"_s);
  const auto explicitFolder = std::make_unique<TAreaInit>(&catalogue, u"/some/where"_s);
  EXPECT_EQ(explicitFolder->Folder(), u"/some/where"_s);
}

}  // namespace

#pragma once

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/RecordingEngine.h"
#include "common/TestServer.h"
#include "support/WorkerThread.h"

// One site's collector in the engine, against a loopback site the test fills. Every
// detail request finds the gate open: the pacing has tests of its own.
class CrawlerFixture : public ::testing::Test {
 protected:
  explicit CrawlerFixture(TSiteKind kind) : kind(kind) {}

  // The engine, with make building the kind's collector for each task.
  void StartEngine(TCollectionEngine::TCollectorFactory make) {
    keeper = std::make_unique<TThreadKeeper>();
    tc = std::make_unique<TRecordingEngine>();
    tc->Gate().SetClock([this] { return fakeNow += 600; });
    cities = &tc->Cities(kind);
    tc->SetCollector(kind, std::move(make));
  }
  void TearDown() override {
    srv.ReleaseHangs();
    tc.reset();
    keeper.reset();
  }

  bool Idle(int ms = 15000) {
    return QTest::qWaitFor([this] { return tc->objGet == nullptr; }, ms);
  }
  bool WorkersGone(int ms = 10000) {
    return QTest::qWaitFor([this] { return keeper->Count() == 0; }, ms);
  }

  const TSiteKind kind;
  std::atomic<std::int64_t> fakeNow{1000000};
  TTestServer srv;
  std::unique_ptr<TThreadKeeper> keeper;
  TCityHash* cities = nullptr;
  std::unique_ptr<TRecordingEngine> tc;
};

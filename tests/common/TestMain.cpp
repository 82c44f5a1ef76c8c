#include <QApplication>
#include <gtest/gtest.h>

#include "collect/PageFetch.h"

// Every test program runs inside a real QApplication (offscreen platform under ctest),
// so widgets, timers and queued calls behave as in the program.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // Failed fetches wait 1, 2, 4... seconds in the program; here milliseconds, so tests that
  // meet failing pages stay quick (the schedule itself is tested with its own values).
  SetFetchBackoff({10, 80});
  return RUN_ALL_TESTS();
}

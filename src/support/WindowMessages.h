#pragma once

// Numbers of the window messages the program keeps: the update's state and progress to
// the main window and the update window, and a second start's request to show the window.
constexpr int WM_CJ_UPDATE = 0x0BE3;
constexpr int WM_CJ_SHOWME = 0x87DF;

// The update's steps as WM_CJ_UPDATE tells them to the main window (wParam); a failed
// download reports its TDownloadState instead.
enum TUpdateStep : int {
  kUpdateStarts = 1,           // show the update window
  kUpdateProgress = 2,         // lParam: the percentage, 0..100
  kUpdateReadyToHandOver = 5,  // the downloads are done: hand over to the updater
  kUpdateRefusedUnsigned = 6,  // a download had no valid signature (the driver's Refusal() says why)
};

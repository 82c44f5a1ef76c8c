#pragma once

// Numbers of the window messages the program keeps: the update's state and progress to
// the main window and the update window, and a second start's request to show the window.
constexpr int WM_CJ_UPDATE = 0x0BE3;
constexpr int WM_CJ_SHOWME = 0x87DF;

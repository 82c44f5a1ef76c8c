/*
 * Ends the process on Windows; elsewhere hands the code back.
 */
#include "support/ProgramEnd.h"

#include <QtGlobal>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

int EndProgram(int code) {
#ifdef Q_OS_WIN
  // TerminateProcess skips the runtime's exit flush; null covers every output stream.
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
#endif
  return code;
}

// sleep SECONDS: waits, then ends (0). The Windows tests' stand-in for /bin/sleep, copied
// under other names where a program of the folder must be running.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (seconds > 0) Sleep(static_cast<DWORD>(seconds) * 1000);
  return 0;
}

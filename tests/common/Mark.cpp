// mark: the Windows tests' program that leaves a mark, where a shell script does it on
// Linux. A test appends a last line "qorv-mark=NAME" to a copy of this program (Windows runs
// a program with data after its image); started, the copy writes "started" into the file
// NAME beside itself.
#include <windows.h>

#include <string>

namespace {

std::string ReadFileBytes(const std::wstring& path) {
  std::string data;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return data;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) data.append(buf, got);
  CloseHandle(f);
  return data;
}

}  // namespace

int main() {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  const std::string data = ReadFileBytes(self);
  const std::string key = "\nqorv-mark=";
  const std::size_t at = data.rfind(key);
  if (at == std::string::npos) return 1;
  std::string name = data.substr(at + key.size());
  name = name.substr(0, name.find_first_of("\r\n"));
  if (name.empty() || name.find_first_of("/\\:") != std::string::npos) return 1;
  const std::wstring folder = self.substr(0, self.find_last_of(L"\\/") + 1);
  const std::wstring mark = folder + std::wstring(name.begin(), name.end());
  HANDLE f = CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 1;
  DWORD wrote = 0;
  WriteFile(f, "started\r\n", 9, &wrote, nullptr);
  CloseHandle(f);
  return 0;
}

// Stands in for vssadmin.exe in the service tests: appends its command line
// (UTF-8) to the file named by D2_FAKE_VSSADMIN_LOG and exits with the code
// in D2_FAKE_VSSADMIN_EXIT (0 without it).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/Utf8util.h"

int main() {
  const std::wstring line = GetCommandLineW();
  const std::string text = d2::Utf16ToUtf8(std::u16string(line.begin(), line.end())) + "\n";
  const char* log = std::getenv("D2_FAKE_VSSADMIN_LOG");
  if (log != nullptr) {
    FILE* file = std::fopen(log, "ab");
    if (file == nullptr) return 200;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) return 201;
  }
  const char* code = std::getenv("D2_FAKE_VSSADMIN_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}

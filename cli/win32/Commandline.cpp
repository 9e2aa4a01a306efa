// Windows: main's argv is in the ANSI code page, which cannot hold every
// file name (characters outside it arrive as '?'); the wide command line
// holds them all.
#include "cli/Commandline.h"

#include <cstdio>

#include <windows.h>
#include <shellapi.h>

#include "text/Utf8util.h"

namespace d2cli {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  out.reserve(size_t(count));
  for (int i = 0; i < count; ++i) out.push_back(d2::Utf16ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
  LocalFree(wide);
  return out;
}

// Output redirected to a file or pipe keeps its UTF-8 bytes; a console
// shows them right only in the UTF-8 code page.
Utf8Terminal::Utf8Terminal() {
  previous_ = GetConsoleOutputCP();
  if (previous_ != 0 && previous_ != CP_UTF8 && !SetConsoleOutputCP(CP_UTF8)) previous_ = 0;
}

Utf8Terminal::~Utf8Terminal() {
  if (previous_ != 0 && previous_ != CP_UTF8 && !SetConsoleOutputCP(previous_))
    std::fputs("duplikator2-cli: the console's code page could not be set back\n", stderr);
}

}  // namespace d2cli

// Running the real disk tools (mkntfs, ntfs-3g, sfdisk, ...) from unit
// tests. Linux only: the Windows builds do not have them.
#pragma once
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace d2test {

inline std::string Quote(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Exit status of a shell command, with its stdout (and stderr unless
// `quietErrors`) in `output`.
inline int Shell(const std::string& command, std::string* output = nullptr, bool quietErrors = false) {
  FILE* pipe = popen((command + (quietErrors ? " 2>/dev/null" : " 2>&1")).c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Fails the test when a tool is missing, naming the packages that bring them.
inline void RequireTools(std::initializer_list<const char*> tools, const char* packages) {
  for (const char* tool : tools)
    ASSERT_EQ(Shell(std::string("command -v ") + tool), 0) << tool << " is missing (Debian packages " << packages << ")";
}

}  // namespace d2test
#endif

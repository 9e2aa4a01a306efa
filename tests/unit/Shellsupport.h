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

// An ntfs-3g mount of a volume image for the life of the object; `options`
// go to ntfs-3g as they are (e.g. "-o streams_interface=windows").
class Ntfs3gMount {
 public:
  Ntfs3gMount(const std::filesystem::path& image, const std::filesystem::path& dir, const std::string& options = "")
      : dir_(dir) {
    std::filesystem::create_directories(dir);
    mounted_ = Shell("ntfs-3g " + (options.empty() ? "" : options + " ") + Quote(image) + " " + Quote(dir), &log_) == 0;
  }
  ~Ntfs3gMount() { Unmount(); }
  Ntfs3gMount(const Ntfs3gMount&) = delete;
  Ntfs3gMount& operator=(const Ntfs3gMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& log() const { return log_; }
  // fuseblk unmounts wait for ntfs-3g to write everything back.
  bool Unmount() {
    if (mounted_ && Shell("umount " + Quote(dir_), &log_) == 0) mounted_ = false;
    return !mounted_;
  }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string log_;
};

}  // namespace d2test
#endif

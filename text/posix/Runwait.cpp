#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "text/Runwaitutil.h"

namespace d2 {

namespace {

// Arguments are split at blanks, with double or single quotes keeping
// a blank inside one argument, as a command line would be read.
std::vector<std::string> SplitArguments(const std::string& path, const std::string& arguments) {
  std::vector<std::string> words{path};
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (char c : arguments) {
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        word += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// The child's id, or -1; `started` says whether exec worked.
pid_t Start(const std::string& path, const std::string& arguments, const std::string& folder, bool& started) {
  started = false;
  std::vector<std::string> words = SplitArguments(path, arguments);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) {
    close(ready[0]);
    close(ready[1]);
    return -1;
  }
  if (child == 0) {
    close(ready[0]);
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
    // Tell the parent whether exec worked: the pipe closes on success.
    fcntl(ready[1], F_SETFD, FD_CLOEXEC);
    execv(path.c_str(), argv.data());
    const char failed = 1;
    (void)!write(ready[1], &failed, 1);
    _exit(127);
  }
  close(ready[1]);
  char failed = 0;
  started = read(ready[0], &failed, 1) != 1;
  close(ready[0]);
  return child;
}

}  // namespace

namespace {

// Polls the child until it ends: kOk with its exit code, kErrorNoDevice when
// the file could not be run, kErrorTimeout (the child killed) past a
// deadline when one is given.
ErrorCode WaitForChild(pid_t child, bool started, void (*pump)(),
                       const std::chrono::steady_clock::time_point* deadline, uint32_t& exitCode) {
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child) {
      if (!started) return kErrorNoDevice;  // the file could not be run
      exitCode = WIFEXITED(status) ? uint32_t(WEXITSTATUS(status)) : 128u + uint32_t(WTERMSIG(status));
      return kOk;
    }
    if (r < 0 && errno != EINTR) return kErrorNotAvailable;
    if (deadline != nullptr && std::chrono::steady_clock::now() >= *deadline) {
      // Ended so that a hung program does not outlive the answer.
      if (kill(child, SIGKILL) == 0) waitpid(child, &status, 0);
      return kErrorTimeout;
    }
    if (pump != nullptr) pump();
    usleep(deadline != nullptr ? 10000 : 50000);
  }
}

}  // namespace

ErrorCode RunAndWaitForExit(const std::string& path, const std::string& arguments, const std::string& folder,
                            void (*pump)(), uint32_t& exitCode) {
  exitCode = 0;
  bool started = false;
  const pid_t child = Start(path, arguments, folder, started);
  if (child < 0) return kErrorNotAvailable;
  return WaitForChild(child, started, pump, nullptr, exitCode);
}

bool RunAndWait(const std::string& path, const std::string& arguments, const std::string& folder, void (*pump)()) {
  uint32_t exitCode = 0;
  return RunAndWaitForExit(path, arguments, folder, pump, exitCode) == kOk;
}

ErrorCode RunHiddenWithTimeout(const std::string& path, const std::string& arguments, uint32_t timeoutMs,
                               uint32_t& exitCode) {
  exitCode = 0;
  bool started = false;
  const pid_t child = Start(path, arguments, std::string(), started);
  if (child < 0) return kErrorNotAvailable;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  return WaitForChild(child, started, nullptr, &deadline, exitCode);
}

}  // namespace d2

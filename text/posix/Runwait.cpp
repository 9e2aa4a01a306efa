#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "text/Runwaitutil.h"

namespace d2 {

bool RunAndWait(const std::string& path, const std::string& arguments, const std::string& folder, void (*pump)()) {
  // Arguments are split at blanks, with double or single quotes keeping
  // a blank inside one argument, as a command line would be read.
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
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int ready[2];
  if (pipe(ready) != 0) return false;
  const pid_t child = fork();
  if (child < 0) {
    close(ready[0]);
    close(ready[1]);
    return false;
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
  const bool started = read(ready[0], &failed, 1) != 1;
  close(ready[0]);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child || (r < 0 && errno != EINTR)) break;
    if (pump != nullptr) pump();
    usleep(50000);
  }
  return started;
}

}  // namespace d2

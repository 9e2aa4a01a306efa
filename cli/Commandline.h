// The command line as UTF-8 text, and a terminal that shows UTF-8 output.
#pragma once
#include <string>
#include <vector>

namespace d2cli {

// The program's arguments, argv[0] first, each as UTF-8.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// While it lives, text the program writes as UTF-8 shows as such on the
// terminal; the terminal's own setting comes back afterwards.
class Utf8Terminal {
 public:
  Utf8Terminal();
  ~Utf8Terminal();
  Utf8Terminal(const Utf8Terminal&) = delete;
  Utf8Terminal& operator=(const Utf8Terminal&) = delete;

 private:
  unsigned int previous_ = 0;
};

}  // namespace d2cli

// POSIX: arguments and terminal already carry the bytes as they are.
#include "cli/Commandline.h"

namespace d2cli {

std::vector<std::string> CommandLineArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

Utf8Terminal::Utf8Terminal() = default;
Utf8Terminal::~Utf8Terminal() = default;

}  // namespace d2cli

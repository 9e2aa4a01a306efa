/*
 * Builds the command line, quoting the path so blanks cannot split it.
 */
#include "text/Runwaitutil.h"

namespace d2 {

std::string RunCommandLine(const std::string& path, const std::string& arguments) {
  std::string line = "\"" + path + "\"";
  if (!arguments.empty()) line += " " + arguments;
  return line;
}

}  // namespace d2

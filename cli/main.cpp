// duplikator2-cli: the clone job driven from a terminal.
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kUsage[] =
    "duplikator2-cli - clone a whole disk onto another, file systems rebuilt packed\n"
    "\n"
    "Usage:\n"
    "  duplikator2-cli --help        show this text\n"
    "  duplikator2-cli --version     show the program version\n";

int Run(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, stdout);
    return argc < 2 ? 64 : 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::puts("duplikator2-cli 0.1.0");
    return 0;
  }
  std::fprintf(stderr, "duplikator2-cli: unknown command '%s' (see --help)\n", argv[1]);
  return 64;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }

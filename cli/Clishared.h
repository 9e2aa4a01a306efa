// Pieces shared by the commands of duplikator2-cli.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace d2cli {

// Exit statuses.
constexpr int kExitCompleted = 0;
constexpr int kExitErrors = 1;
constexpr int kExitAborted = 2;
constexpr int kExitRefused = 3;
constexpr int kExitUsage = 64;

struct Options {
  std::vector<std::string> positional;
  std::vector<std::string> excludes;  // "N:PATH"
  std::string results;
  uint64_t targetSize = 0;
  bool haveTargetSize = false;
  bool yes = false;
  bool quiet = false;
  bool sizes = false;
};

// False (after printing why) when an option is unknown or malformed.
bool ParseOptions(int argc, char** argv, int first, Options* options);

int CommandClone(const Options& options);
int CommandPlan(const Options& options);
int CommandList(const Options& options);

// Prints "duplikator2-cli: <text>" to stderr.
void Complain(const std::string& text);

// Applies the --exclude entries to the drive list; false after complaining.
bool ApplyExcludes(const std::vector<std::string>& excludes);

// The catalog texts the terminal front end shows.
std::string CatalogText(uint32_t number);

}  // namespace d2cli

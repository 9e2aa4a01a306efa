// Pieces shared by the commands of duplikator2-cli.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace d2 {
class clFunDrive;
struct FolderItem;
}  // namespace d2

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
  bool force = false;  // clone a hibernated source without its hiberfil.sys
  bool trim = false;    // hand unwritten target space back after the clone
  bool noTrim = false;  // not even on an image file, where it is the default
  bool yes = false;
  bool quiet = false;
  bool sizes = false;
  bool verify = false;  // clone: verify the target afterwards
  bool rescue = false;  // clone: unreadable source sectors become zeros
  std::string report;  // info --report FILE
};

// False (after printing why) when an option is unknown or malformed.
bool ParseOptions(const std::vector<std::string>& args, size_t first, Options* options);

int CommandClone(const Options& options);
int CommandPlan(const Options& options);
int CommandList(const Options& options);
int CommandLs(const Options& options);
int CommandInfo(const Options& options);
int CommandVerify(const Options& options);
// Reads TARGET back and compares it with the selected source (exclusions
// applied); prints one line per mismatch and the summary. kExitCompleted
// or kExitErrors, kExitRefused when TARGET cannot be read.
int VerifyTarget(const std::string& targetPath);

// Prints "duplikator2-cli: <text>" to stderr.
void Complain(const std::string& text);

// Applies the --exclude entries to the drives' filter trees; false after
// complaining.
bool ApplyExcludes(const std::vector<std::string>& excludes);

// "N:PATH" as the drive N of the source (1 = first partition of the table)
// and PATH in filter-path form; false after complaining, what naming the
// option or command in the complaint.
bool ParsePartitionPath(const std::string& text, const char* what, d2::clFunDrive** drive, std::u16string* path);
// The tree item of a filter path on a drive ("\" is its root), loading
// folders on the way; null when there is none.
d2::FolderItem* FindTreeItem(d2::clFunDrive& drive, const std::u16string& path);

// Why a partition has no volume view: a damaged boot sector (named) or no
// FAT or NTFS volume at all.
std::string NoVolumeReason(const d2::clFunDrive& drive);

// The catalog texts the terminal front end shows.
std::string CatalogText(uint32_t number);

}  // namespace d2cli

/*
 * Turns command-line text into what the commands work with and words what goes wrong. ParseOptions
 * fills an Options from the arguments. ApplyExcludes then takes its N:PATH entries through
 * ParsePartitionPath, which picks a drive and a filter path, and FindTreeItem, which finds the
 * tree item to mark as excluded. Those lookups index the drives of the selected source, so a
 * source has to be selected before they run. Failures are printed to stderr through Complain and
 * reported as false, leaving the exit status to the caller.
 */
#include "cli/Clishared.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "filesystems/Fsdetectutil.h"
#include "text/Utf8util.h"
#include "windows/Exclusionlistutil.h"
#include "windows/Fundriveutil.h"

namespace d2cli {

void Complain(const std::string& text) { std::fprintf(stderr, "duplikator2-cli: %s\n", text.c_str()); }

namespace {

// Reads a whole number with an optional binary suffix, matched by exact case. "4G" gives v = 4 and
// unit = 1073741824, so *value becomes 4294967296; "1.5G" leaves the suffix ".5G" and is refused.
// *value is written only on success.
bool ParseSize(const std::string& text, uint64_t* value) {
  if (text.empty()) return false;
  // strtoull itself would accept leading blanks or a sign, so the first character must be a digit.
  if (text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // strtoull answers its largest value for a number past it: that is no size.
  if (errno == ERANGE) return false;
  uint64_t unit = 1;
  std::string suffix = end != nullptr ? std::string(end) : std::string();
  if (suffix == "K" || suffix == "KiB") unit = 1024ull;
  else if (suffix == "M" || suffix == "MiB") unit = 1024ull * 1024;
  else if (suffix == "G" || suffix == "GiB") unit = 1024ull * 1024 * 1024;
  else if (suffix == "T" || suffix == "TiB") unit = 1024ull * 1024 * 1024 * 1024;
  else if (!suffix.empty()) return false;
  // Dividing the limit by the unit tests for overflow without overflowing: with T the largest v
  // that passes is 16777215.
  if (text[0] == '-' || v > UINT64_MAX / unit) return false;
  *value = uint64_t(v) * unit;
  return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, size_t first, Options* options) {
  for (size_t i = first; i < args.size(); ++i) {
    const std::string arg = args[i];
    // Takes the next argument as the option's value and moves i past it, so the loop doesn't read
    // it again. The value is taken whatever it looks like: "--exclude --force" excludes "--force".
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        Complain(arg + " needs a value");
        return false;
      }
      *out = args[++i];
      return true;
    };
    std::string v;
    if (arg == "--exclude") {
      if (!value(&v)) return false;
      options->excludes.push_back(v);
    } else if (arg == "--results") {
      if (!value(&v)) return false;
      options->results = v;
    } else if (arg == "--target-size") {
      if (!value(&v)) return false;
      if (!ParseSize(v, &options->targetSize) || options->targetSize == 0) {
        Complain("--target-size " + v + " is not a byte count from 1 to 18446744073709551615 (suffixes K, M, G, T allowed)");
        return false;
      }
      options->haveTargetSize = true;
    } else if (arg == "--force") {
      options->force = true;
    } else if (arg == "--trim") {
      options->trim = true;
    } else if (arg == "--no-trim") {
      options->noTrim = true;
    } else if (arg == "--rescue") {
      options->rescue = true;
    } else if (arg == "--yes" || arg == "-y") {
      options->yes = true;
    } else if (arg == "--quiet" || arg == "-q") {
      options->quiet = true;
    } else if (arg == "--report") {
      if (!value(&v)) return false;
      options->report = v;
    } else if (arg == "--sizes") {
      options->sizes = true;
    } else if (arg == "--verify") {
      // A lone "-" is not an option and falls through to the positional arguments.
      options->verify = true;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      Complain("unknown option " + arg);
      return false;
    } else {
      options->positional.push_back(arg);
    }
  }
  return true;
}

bool ParsePartitionPath(const std::string& text, const char* what, d2::clFunDrive** drive, std::u16string* path) {
  const auto& drives = d2::SourceDrives().drives();
  const size_t colon = text.find(':');
  // `end` points into the number text, so that text must outlive the check.
  const std::string number = colon == std::string::npos ? std::string() : text.substr(0, colon);
  char* end = nullptr;
  // The whole text before the first colon must be a number. For "2:/Users" n is 2 and the drive is
  // drives[1]; for ":/Users" strtol gives 0, which the range check refuses.
  const long n = colon == std::string::npos ? 0 : std::strtol(number.c_str(), &end, 10);
  if (colon == std::string::npos || end == nullptr || *end != 0 || n < 1 || size_t(n) > drives.size()) {
    Complain(std::string(what) + " " + text + ": expected N:PATH with N from 1 to " + std::to_string(drives.size()));
    return false;
  }
  *drive = drives[size_t(n - 1)].get();
  *path = d2::FilterPathFromUserPath(d2::Utf8ToUtf16(text.substr(colon + 1)));
  return true;
}

// The item belongs to the drive's tree; callers must not free it.
d2::FolderItem* FindTreeItem(d2::clFunDrive& drive, const std::u16string& path) {
  if (!drive.folderRoot) return nullptr;
  if (path == u"\\") return drive.folderRoot.get();
  return d2::findOrCreate(*drive.folderRoot, path);
}

std::string NoVolumeReason(const d2::clFunDrive& drive) {
  if (drive.bootProblem != d2::BootProblem::None)
    return std::string("the partition's boot sector is damaged (") + d2::BootProblemText(drive.bootProblem) +
           "); it is copied sector by sector";
  return "the partition holds no FAT or NTFS volume";
}

bool ApplyExcludes(const std::vector<std::string>& excludes) {
  // Entries take effect one by one, so those before a bad entry stay applied when this returns
  // false.
  for (const std::string& entry : excludes) {
    d2::clFunDrive* drive = nullptr;
    std::u16string path;
    if (!ParsePartitionPath(entry, "--exclude", &drive, &path)) return false;
    // Through the filter tree, so that the excluded bytes are counted.
    d2::FolderItem* item = FindTreeItem(*drive, path);
    if (item == nullptr) {
      Complain("--exclude " + entry + ": " +
               (drive->volume() == nullptr ? NoVolumeReason(*drive) + "; only N:/ can be excluded"
                                           : std::string("no such file or folder (or one the default rules leave out)")));
      return false;
    }
    // Without a window nothing can cancel the subtree load.
    d2::setState(*item, d2::SelectionState::Excluded);
  }
  return true;
}

// An unknown number gives an empty string. Texts 20045 and 20046 carry a %s for the result folder,
// which the caller has to fill in.
std::string CatalogText(uint32_t number) {
  switch (number) {
    case 20042: return "All data on the target disk will be overwritten, \nDo you want start clone ?";
    case 20043: return "Do you want to cancel clone ?";
    case 20044: return "Clone completed.";
    case 20045: return "Clone finished, there are error(s) during clone.\r\nThe details have been saved in the desktop folder \"%s\".";
    case 20046: return "Clone aborted!\r\nThe details have been saved in the desktop folder \"%s\".";
    case 20073: return "Prepare";
    case 20074: return "Create snapshot";
    case 20075: return "Making details file";
    default: return std::string();
  }
}

}  // namespace d2cli

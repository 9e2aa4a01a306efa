// duplikator2-cli ls: one folder of a source partition as the filter tree
// sees it (default exclusions left out), with sizes.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Clishared.h"
#include "cli/Sourceutil.h"
#include "devices/Systemfun.h"
#include "devices/Textfun.h"
#include "text/Utf8util.h"
#include "windows/Foldertreeutil.h"
#include "windows/Fundriveutil.h"

namespace d2cli {

namespace {

std::string Trimmed(std::u16string text) {
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
  return d2::Utf16ToUtf8(text);
}

void PrintItem(d2::FolderItem& item, bool sizes) {
  std::string size;
  if (!item.isFolder) size = std::to_string(item.size);
  else if (sizes) size = std::to_string(d2::contentBytes(item));
  else size = "<DIR>";
  const char* mark = "";
  if (item.state == d2::SelectionState::Excluded) mark = "  (excluded)";
  else if (item.state == d2::SelectionState::Partial) mark = "  (partly excluded)";
  std::printf("%15s  %s%s%s\n", size.c_str(), d2::Utf16ToUtf8(item.name).c_str(), item.isFolder ? "/" : "", mark);
}

}  // namespace

int CommandLs(const Options& options) {
  if (options.positional.size() != 2) {
    Complain("ls needs SOURCE and N:PATH");
    return kExitUsage;
  }
  if (const int refused = SelectSourceForCli(options.positional[0]); refused != 0) return refused;
  if (!ApplyExcludes(options.excludes)) return kExitUsage;
  d2::clFunDrive* drive = nullptr;
  std::u16string path;
  if (!ParsePartitionPath(options.positional[1], "ls", &drive, &path)) return kExitUsage;
  if (drive->volume() == nullptr) {
    Complain("ls " + options.positional[1] + ": the partition holds no FAT or NTFS volume");
    return kExitRefused;
  }
  d2::FolderItem* item = FindTreeItem(*drive, path);
  if (item == nullptr) {
    Complain("ls " + options.positional[1] + ": no such file or folder (or one the default rules leave out)");
    return kExitRefused;
  }
  if (!item->isFolder) {
    PrintItem(*item, options.sizes);
    return kExitCompleted;
  }
  if (const d2::ErrorCode e = d2::loadChildren(*item); e != d2::kOk) {
    Complain("ls " + options.positional[1] + ": " + Trimmed(d2::SystemErrorText(e)) + " (" + std::to_string(e) + ")");
    return kExitErrors;
  }
  std::vector<d2::FolderItem*> children;
  for (d2::FolderItem* child = item->firstChild; child != nullptr; child = child->next) children.push_back(child);
  // As the filter window shows them: folders first, then by name.
  std::sort(children.begin(), children.end(), [](const d2::FolderItem* a, const d2::FolderItem* b) {
    if (a->isFolder != b->isFolder) return a->isFolder;
    const int order = d2::CompareNoCase16(a->name, b->name);
    return order != 0 ? order < 0 : a->name < b->name;
  });
  for (d2::FolderItem* child : children) PrintItem(*child, options.sizes);
  return kExitCompleted;
}

}  // namespace d2cli

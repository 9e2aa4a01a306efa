// duplikator2-cli ls: one folder of a source partition as the filter tree
// sees it (default exclusions left out), with sizes. Entries the tree leaves
// out as damage are listed as
//         damaged  NAME  (WHY)
// (a folder's NAME ends with "/"). Damage in the folder or, with --sizes,
// below it goes to stderr and makes the exit status 1: the listing and its
// sizes are short of what the volume should hold.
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

std::string Utf8(const std::u16string& text) { return d2::Utf16ToUtf8(text); }

std::string ErrorWords(d2::ErrorCode error) {
  std::string text = Trimmed(d2::SystemErrorText(error));
  if (!text.empty()) text += ' ';
  text += '(';
  text += std::to_string(error);
  text += ')';
  return text;
}

void PrintDamaged(d2::DriveRootItem& root, const d2::DamagedEntry& entry, bool ntfs) {
  std::string name = Utf8(entry.name);
  std::string why;
  if (entry.kind == d2::DamageKind::FolderSeenBefore) {
    name += '/';
  } else if (ntfs && entry.location != d2::kNoFolderLocation) {
    why = "file record ";
    why += std::to_string(entry.location);
    why += ": ";
  }
  why += Utf8(d2::damageReason(root, entry));
  std::printf("%15s  %s  (%s)\n", "damaged", name.c_str(), why.c_str());
}

// Damage in a listed folder or, as far as it was loaded, below it; true
// when there was any.
bool ReportDamage(const std::string& what, d2::FolderItem& folder) {
  const d2::DamageCount count = d2::damageBelow(folder);
  if (count.first == nullptr) return false;
  std::string text = what;
  text += ": the file system is damaged: ";
  text += std::to_string(count.entries);
  text += count.entries == 1 ? " entry" : " entries";
  text += " left out, ";
  text += std::to_string(count.folders);
  text += count.folders == 1 ? " folder" : " folders";
  text += " not read; first: ";
  text += Utf8(d2::describeDamage(*count.first));
  Complain(text);
  return true;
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
    Complain("ls " + options.positional[1] + ": " + NoVolumeReason(*drive));
    return kExitRefused;
  }
  std::string what = "ls ";
  what += options.positional[1];
  d2::FolderItem* item = FindTreeItem(*drive, path);
  if (item == nullptr) {
    // A path through damage names nothing the tree holds; the damage is the reason.
    if (drive->folderRoot && ReportDamage(what, *drive->folderRoot)) return kExitErrors;
    Complain(what + ": no such file or folder (or one the default rules leave out)");
    return kExitRefused;
  }
  d2::DriveRootItem& root = *drive->folderRoot;
  if (!item->isFolder) {
    PrintItem(*item, options.sizes);
    return kExitCompleted;
  }
  if (const d2::ErrorCode e = d2::loadChildren(*item); e != d2::kOk) {
    Complain(what + ": " + ErrorWords(e));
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
  std::vector<const d2::DamagedEntry*> damaged;
  for (const d2::DamagedEntry& entry : item->damaged) damaged.push_back(&entry);
  std::sort(damaged.begin(), damaged.end(), [](const d2::DamagedEntry* a, const d2::DamagedEntry* b) {
    const int order = d2::CompareNoCase16(a->name, b->name);
    return order != 0 ? order < 0 : a->name < b->name;
  });
  for (const d2::DamagedEntry* entry : damaged) PrintDamaged(root, *entry, drive->fileSystem == d2::FsNtfs);
  return ReportDamage(what, *item) ? kExitErrors : kExitCompleted;
}

}  // namespace d2cli

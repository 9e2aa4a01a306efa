// Entries that are never offered in the filter tree and never copied by the
// folder-level engines: paging and hibernation files, recycle bins, shadow
// storage, profile temporary folders and browser caches.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace d2 {

constexpr uint32_t kFileAttributeDirectory = 0x10;

// Fixed at program start; no user setting changes them.
struct DefaultExclusionSwitches {
  bool excludeAllFiles = false;
  bool excludeAllFolders = false;
  bool excludePagefile = true;
  bool excludeHiberfil = false;
  bool excludeRecycleBins = true;
  bool excludeSystemVolumeInformation = false;
  bool excludeShadowStorage = true;
  bool excludeProfileTemp = true;
};

// The process-wide set the filter tree and the engines consult.
DefaultExclusionSwitches& CurrentDefaultExclusions();
// Puts the process-wide set back to its start values.
void ResetDefaultExclusions();

// parentFilterPath is the filter path of the folder holding the entry,
// without its trailing backslash: "C:" (or "C:\", "\") for the root of a
// drive, "C:\Users\Ann" below it, "\Users\Ann" on a drive without a letter
// (whose root entries have an empty parent). The attribute
// FILE_ATTRIBUTE_DIRECTORY tells a folder from a file.
bool isDefaultExcluded(const DefaultExclusionSwitches& switches, std::u16string_view parentFilterPath,
                       std::u16string_view name, uint32_t attributes);
// The same with the process-wide set.
bool isDefaultExcluded(std::u16string_view parentFilterPath, std::u16string_view name, uint32_t attributes);

}  // namespace d2

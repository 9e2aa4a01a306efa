/*
 * Reads the user's Windows display language and copies a named RT_RCDATA resource of the program's
 * own executable into a byte string.
 */
#include <windows.h>

#include "ui/Winlanguagefun.h"

namespace d2 {

uint16_t UserDisplayLanguage() { return uint16_t(GetUserDefaultUILanguage()); }

bool FindCatalogResource(const std::string& name, std::string& bytes) {
  const std::wstring wide(name.begin(), name.end());  // resource names are ASCII
  HRSRC found = FindResourceW(nullptr, wide.c_str(), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (found == nullptr) return false;
  const DWORD size = SizeofResource(nullptr, found);
  HGLOBAL loaded = LoadResource(nullptr, found);
  if (loaded == nullptr || size == 0) return false;
  const void* data = LockResource(loaded);
  if (data == nullptr) return false;
  // The caller's string is written only on success; a missing or empty resource leaves it
  // unchanged.
  bytes.assign(static_cast<const char*>(data), size);
  return true;
}

}  // namespace d2

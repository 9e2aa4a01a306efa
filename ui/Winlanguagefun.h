// Windows-only pieces of the language choice: the user's display language
// and the catalogs the program carries as raw-data resources. They exist
// only in Windows builds (ui/win32/Winlanguagefun.cpp).
#pragma once
#include <cstdint>
#include <string>

namespace d2 {

// The user's Windows display language identifier (GetUserDefaultUILanguage).
uint16_t UserDisplayLanguage();

// The program's own raw-data resource of that name ("MSG_ENG"); false when
// it has none or it cannot be loaded. A CatalogResourceFinder.
bool FindCatalogResource(const std::string& name, std::string& bytes);

}  // namespace d2

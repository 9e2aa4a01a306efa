#include "windows/Filterdefaultsutil.h"

#include <initializer_list>
#include <string_view>

#include "devices/Textfun.h"

namespace d2 {

namespace {

DefaultExclusionSwitches gSwitches;

bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool StartsWithLetterColon(std::u16string_view path) {
  return path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == u':';
}

// A letterless drive's root entries come with an empty parent: that is its
// root too, or an image's Windows partition would carry its page file and
// recycle bins onto the clone.
bool IsRootParent(std::u16string_view parent) {
  if (parent.empty() || parent == u"\\") return true;
  if (!StartsWithLetterColon(parent)) return false;
  return parent.size() == 2 || (parent.size() == 3 && parent[2] == u'\\');
}

bool IsAnyOf(std::u16string_view name, std::initializer_list<std::u16string_view> names) {
  for (std::u16string_view candidate : names) {
    if (EqualNoCase16(name, candidate)) return true;
  }
  return false;
}

bool IsFolderExcluded(const DefaultExclusionSwitches& s, bool inRoot, std::u16string_view parentTail,
                      std::u16string_view name) {
  if (s.excludeAllFolders) return true;
  if (name == u"." || name == u"..") return true;
  if (inRoot) {
    if (s.excludeRecycleBins && IsAnyOf(name, {u"RECYCLER", u"RECYCLED", u"$RECYCLE.BIN", u".Trashes", u"._.Trashes"})) {
      return true;
    }
    return s.excludeSystemVolumeInformation && EqualNoCase16(name, u"SYSTEM VOLUME INFORMATION");
  }
  if (s.excludeProfileTemp && EqualNoCase16(name, u"Temp") && EndsWithNoCase16(parentTail, u"\\AppData\\Local")) {
    return true;
  }
  // Browser caches are never worth cloning, whatever the switches say.
  if (EqualNoCase16(name, u"Cache") &&
      EndsWithNoCase16(parentTail, u"\\AppData\\Local\\Google\\Chrome\\User Data\\Default")) {
    return true;
  }
  return EqualNoCase16(name, u"Temporary Internet Files") &&
         EndsWithNoCase16(parentTail, u"\\AppData\\Local\\Microsoft\\Windows");
}

bool IsFileExcluded(const DefaultExclusionSwitches& s, bool inRoot, std::u16string_view parentTail,
                    std::u16string_view name) {
  if (s.excludeAllFiles) return true;
  if (inRoot) {
    return (s.excludePagefile && EqualNoCase16(name, u"PAGEFILE.SYS")) ||
           (s.excludeHiberfil && EqualNoCase16(name, u"HIBERFIL.SYS"));
  }
  // Volume shadow copy storage files; the snapshot data must not travel.
  return s.excludeShadowStorage && EqualNoCase16(parentTail, u"\\SYSTEM VOLUME INFORMATION") &&
         EndsWithNoCase16(name, u"{3808876b-c176-4e48-b7ae-04046e6cc752}");
}

}  // namespace

DefaultExclusionSwitches& CurrentDefaultExclusions() { return gSwitches; }

void ResetDefaultExclusions() { gSwitches = DefaultExclusionSwitches(); }

bool isDefaultExcluded(const DefaultExclusionSwitches& switches, std::u16string_view parentFilterPath,
                       std::u16string_view name, uint32_t attributes) {
  const std::u16string_view parent = parentFilterPath;
  const bool inRoot = IsRootParent(parent);
  // The letter is dropped so that one ends-with text serves lettered and
  // letterless drives alike.
  const std::u16string_view tail = (!inRoot && StartsWithLetterColon(parent)) ? parent.substr(2) : parent;
  if (attributes & kFileAttributeDirectory) return IsFolderExcluded(switches, inRoot, tail, name);
  return IsFileExcluded(switches, inRoot, tail, name);
}

bool isDefaultExcluded(std::u16string_view parentFilterPath, std::u16string_view name, uint32_t attributes) {
  return isDefaultExcluded(gSwitches, parentFilterPath, name, attributes);
}

}  // namespace d2

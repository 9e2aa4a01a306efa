// The Config.ini buffer: load, look up, change and save, 8-bit and UTF-16.
#include <string>

#include "devices/Inibufferutil.h"

namespace {
template <typename Ini, typename String>
void Exercise(const String& text) {
  Ini ini(text);
  using V = typename Ini::View;
  // Spelled out character by character so that the same template builds both 8-bit and UTF-16
  // strings.
  const String ui{'U', 'I'}, lang{'L', 'a', 'n', 'g'}, config{'C', 'o', 'n', 'f', 'i', 'g'},
      source{'S', 'o', 'u', 'r', 'c', 'e'}, value{'x', '='};
  ini.Get(V(ui), V(lang));
  ini.GetBool(V(config), V(source));
  ini.Set(V(ui), V(lang), V(value));
  ini.Set(V(config), V(source), std::nullopt);
  ini.Delete(V(ui), V(lang));
  const String saved = ini.Save();
  // Loading the saved text again runs the parser over what Save itself wrote.
  Ini again(saved);
  again.Get(V(ui), V(lang));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace d2;
  Exercise<IniBuffer8>(std::string(reinterpret_cast<const char*>(data), size));
  std::u16string wide;
  // Pairs bytes low first, so 0x41 0x00 becomes u'A'; an odd last byte is dropped, and five bytes
  // give two units.
  for (size_t i = 0; i + 1 < size; i += 2) wide.push_back(char16_t(data[i] | data[i + 1] << 8));
  Exercise<IniBuffer16>(wide);
  return 0;
}

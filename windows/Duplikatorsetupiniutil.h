// The setup file "Config.ini" in the application folder: a UTF-16
// little-endian text with byte-order mark and CR LF lines, read and written
// whole through IniBuffer16. Holds [Config] Source (the remembered source
// disk) and [UI] Lang (the language of the user interface).
#pragma once
#include <optional>
#include <utility>
#include <string>
#include <string_view>

#include "devices/Inibufferutil.h"
#include "engine/Errorcodes.h"

namespace d2 {

// Bytes of the file to the ini text: a byte-order mark is dropped, an odd
// last byte ignored. Bytes without a mark are read as UTF-16 little-endian
// as well, since this program never writes another form.
std::u16string SetupIniTextFromBytes(std::string_view bytes);
// The mark, then the text as UTF-16 little-endian.
std::string SetupIniBytesFromText(std::u16string_view text);

// A missing or unreadable file reads as empty; path in UTF-8.
IniBuffer16 ReadSetupIni(const std::string& path);
ErrorCode WriteSetupIni(const std::string& path, const IniBuffer16& ini);
// Sets one key and writes the file whole, keeping every other line.
ErrorCode WriteSetupValue(const std::string& path, std::u16string_view section, std::u16string_view key,
                          std::u16string_view value);

// The remembered source disk: read from the setup file at start-up, written
// there each time the user chooses a source, kept in memory until exit.
class clSetupIni {
 public:
  explicit clSetupIni(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

  // At start-up: takes [Config] Source from the file (empty when absent).
  void Load();
  // Keeps the key and writes it to the file; the key is kept even when the
  // write fails, so this session still selects it.
  ErrorCode RememberSource(const std::string& diskKey);
  const std::string& RememberedSource() const { return source_; }

 private:
  std::string path_;
  std::string source_;
};

}  // namespace d2

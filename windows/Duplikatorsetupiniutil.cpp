/*
 * Converts the setup file between raw bytes and ini text and builds single-value updates on top.
 * Setting a value reads the whole file, changes one key in memory and writes everything back, so
 * no parsed ini is kept between calls. clSetupIni holds just the source disk's key, in UTF-8,
 * converting it on the way in and out.
 */
#include "windows/Duplikatorsetupiniutil.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "devices/Systemfun.h"
#include "text/Utf8util.h"

namespace d2 {

namespace {

constexpr std::u16string_view kSectionConfig = u"Config";
constexpr std::u16string_view kKeySource = u"Source";

}  // namespace

std::u16string SetupIniTextFromBytes(std::string_view bytes) {
  // Plain char may be signed, and 0xFF would then compare as -1 and the mark would be missed.
  auto byte = [&](size_t i) { return uint8_t(bytes[i]); };
  size_t at = 0;
  if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) at = 2;
  std::u16string text;
  text.reserve((bytes.size() - at) / 2);
  // Low byte first: 0x41 0x00 gives 0x0041. The at + 1 test stops before a lone last byte.
  for (; at + 1 < bytes.size(); at += 2) text.push_back(char16_t(byte(at) | (byte(at + 1) << 8)));
  return text;
}

std::string SetupIniBytesFromText(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(2 + text.size() * 2);
  bytes += char(0xFF);
  bytes += char(0xFE);
  for (const char16_t unit : text) {
    bytes += char(unit & 0xFF);
    bytes += char(unit >> 8);
  }
  return bytes;
}

IniBuffer16 ReadSetupIni(const std::string& path) {
  // A setup file is a few lines; anything far larger is not ours.
  constexpr std::streamsize kMaxSetupBytes = 1 << 20;
  // The u8string makes the path count as UTF-8 instead of the Windows code page.
  std::ifstream file(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  if (!file) return IniBuffer16();
  std::string bytes(size_t(kMaxSetupBytes), '\0');
  file.read(bytes.data(), kMaxSetupBytes);
  // A file shorter than the buffer sets the eof and fail bits, which is normal here; gcount then
  // gives the real length.
  if (file.bad()) return IniBuffer16();
  bytes.resize(size_t(file.gcount()));
  return IniBuffer16(SetupIniTextFromBytes(bytes));
}

ErrorCode WriteSetupIni(const std::string& path, const IniBuffer16& ini) {
  const std::string bytes = SetupIniBytesFromText(ini.Save());
  return FileWriteWhole(path, bytes.data(), bytes.size());
}

ErrorCode WriteSetupValue(const std::string& path, std::u16string_view section, std::u16string_view key,
                          std::u16string_view value) {
  IniBuffer16 ini = ReadSetupIni(path);
  ini.Set(section, key, value);
  return WriteSetupIni(path, ini);
}

void clSetupIni::Load() {
  const std::optional<std::u16string> key = ReadSetupIni(path_).Get(kSectionConfig, kKeySource);
  source_ = key ? Utf16ToUtf8(*key) : std::string();
}

ErrorCode clSetupIni::RememberSource(const std::string& diskKey) {
  source_ = diskKey;
  return WriteSetupValue(path_, kSectionConfig, kKeySource, Utf8ToUtf16(diskKey));
}

}  // namespace d2

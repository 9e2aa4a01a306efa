#include "tests/windows/Imagediskfun.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "text/Utf8util.h"

namespace d2test {

namespace {

constexpr uint32_t kSectorSize = 512;
// Well above the disk numbers Windows hands out on a test machine.
constexpr uint8_t kFirstImageNumber = 100;

std::vector<std::string> ImagePaths() {
  std::vector<std::string> paths;
  int count = 0;
  if (LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
    const std::u16string option = u"--disk-image=";
    for (int i = 1; i < count; ++i) {
      const std::u16string argument(reinterpret_cast<const char16_t*>(arguments[i]));
      if (argument.compare(0, option.size(), option) == 0 && argument.size() > option.size())
        paths.push_back(d2::Utf16ToUtf8(argument.substr(option.size())));
    }
    LocalFree(arguments);
  }
  wchar_t value[4096];
  const DWORD length = GetEnvironmentVariableW(L"D2_TEST_DISK_IMAGES", value, DWORD(std::size(value)));
  if (length > 0 && length < std::size(value)) {
    const std::string list = d2::Utf16ToUtf8(reinterpret_cast<const char16_t*>(value));
    size_t from = 0;
    while (from <= list.size()) {
      size_t end = list.find(';', from);
      if (end == std::string::npos) end = list.size();
      if (end > from) paths.push_back(list.substr(from, end - from));
      from = end + 1;
    }
  }
  return paths;
}

}  // namespace

std::vector<std::unique_ptr<d2::clFunDisk>> ImageDisksFromCommandLine() {
  std::vector<std::unique_ptr<d2::clFunDisk>> disks;
  uint8_t number = kFirstImageNumber;
  for (const std::string& path : ImagePaths()) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    const std::u16string wide = d2::Utf8ToUtf16(path);
    if (!GetFileAttributesExW(reinterpret_cast<const wchar_t*>(wide.c_str()), GetFileExInfoStandard, &data))
      continue;
    const uint64_t size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (size < kSectorSize) continue;
    auto disk = std::make_unique<d2::clFunDisk>();
    disk->path = path;
    disk->model = "Image " + std::to_string(number - kFirstImageNumber + 1);
    disk->displayModel = disk->model;
    disk->diskNumber = number++;
    disk->sectorSize = kSectorSize;
    disk->sectorCount = size / kSectorSize;
    disk->diskKey = "image:" + path;
    disks.push_back(std::move(disk));
  }
  return disks;
}

}  // namespace d2test

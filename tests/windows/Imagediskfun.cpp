/*
 * Builds disk entries from image files and can put a delay in front of the clone source's reads.
 * ImageDisksFromCommandLine first installs the delaying opener if one is asked for, then gathers
 * the paths and makes an entry for each file that exists and holds at least one sector. The
 * delaying opener calls the one that was set before it and wraps the disk it gets, so the saved
 * opener and the pace must be in place before it is registered.
 */
#include "tests/windows/Imagediskfun.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <new>
#include <string>

#include "engine/Clonejobutil.h"
#include "engine/Diskobjectutil.h"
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
      // A bare option with no path after the equals sign is ignored.
      if (argument.compare(0, option.size(), option) == 0 && argument.size() > option.size())
        paths.push_back(d2::Utf16ToUtf8(argument.substr(option.size())));
    }
    LocalFree(arguments);
  }
  wchar_t value[4096];
  const DWORD length = GetEnvironmentVariableW(L"D2_TEST_DISK_IMAGES", value, DWORD(std::size(value)));
  // If the buffer is too small, the call returns the size needed, so a list that is too long is
  // ignored as a whole, not cut inside a path.
  if (length > 0 && length < std::size(value)) {
    const std::string list = d2::Utf16ToUtf8(reinterpret_cast<const char16_t*>(value));
    size_t from = 0;
    // With "a;b" the pieces start at 0 and 2, then from becomes 4, past the size of 3, and the
    // loop ends. Empty pieces, as in "a;;b", are skipped.
    while (from <= list.size()) {
      size_t end = list.find(';', from);
      if (end == std::string::npos) end = list.size();
      if (end > from) paths.push_back(list.substr(from, end - from));
      from = end + 1;
    }
  }
  return paths;
}

// A source that reads like a slow drive: each read waits first, so a test
// can act while a clone of a small image is still copying.
class clPacedSource : public d2::clCustomDiskObject {
 public:
  // Takes ownership of inner. The public fields are copied once because users read them straight
  // from the object, without a call that could be passed on.
  clPacedSource(d2::clCustomDiskObject* inner, DWORD pace) : inner_(inner), pace_(pace) {
    canRead = inner->canRead;
    canWrite = false;
    holdsWindows = inner->holdsWindows;
    sectorSize = inner->sectorSize;
    totalSectors = inner->totalSectors;
    heads = inner->heads;
    layout = inner->layout;
    signature_ = inner->GetSignature();
    inner->GetGuid(guid_);
  }
  ~clPacedSource() override { delete inner_; }

  d2::ErrorCode ReadSectors(void* buffer, uint64_t lba, uint32_t count) override {
    Sleep(pace_);
    return inner_->ReadSectors(buffer, lba, count);
  }
  d2::ErrorCode WriteSectors(const void*, uint64_t, uint32_t) override { return d2::kErrorNotWritable; }
  bool PartitionLabel(uint64_t start, std::u16string* label) override { return inner_->PartitionLabel(start, label); }
  bool PartitionDataSize(uint64_t start, uint64_t* bytes) override { return inner_->PartitionDataSize(start, bytes); }
  bool PartitionMinSize(uint64_t start, uint64_t* bytes) override { return inner_->PartitionMinSize(start, bytes); }

 private:
  d2::clCustomDiskObject* inner_;
  DWORD pace_;
};

d2::DiskOpener g_innerSource = nullptr;
DWORD g_pace = 0;

d2::clCustomDiskObject* OpenPacedSource(const std::string& path, d2::ErrorCode* error) {
  d2::clCustomDiskObject* inner = g_innerSource(path, error);
  if (inner == nullptr) return nullptr;
  auto* paced = new (std::nothrow) clPacedSource(inner, g_pace);
  // The wrapper was not made, so inner still has no owner and must be deleted here.
  if (paced == nullptr) {
    delete inner;
    if (error != nullptr) *error = d2::kErrorOutOfMemory;
  }
  return paced;
}

// D2_TEST_READ_PACE_MS=N (1..1000): every source read waits N ms. Chained
// to the opener the program set, so disks still open through their listing.
void PaceSourceReads() {
  wchar_t value[16];
  const DWORD length = GetEnvironmentVariableW(L"D2_TEST_READ_PACE_MS", value, DWORD(std::size(value)));
  // A saved opener also means that the pacing is installed. Installing it again would save
  // OpenPacedSource as its own inner opener, and each open would then call itself without end.
  if (length == 0 || length >= std::size(value) || g_innerSource != nullptr) return;
  const long pace = std::wcstol(value, nullptr, 10);
  if (pace < 1 || pace > 1000) return;
  d2::DiskOpener source = nullptr, target = nullptr;
  d2::GetDiskOpeners(&source, &target);
  // Nothing has been saved yet at this point, so a later poll can try again.
  if (source == nullptr) return;
  g_innerSource = source;
  g_pace = DWORD(pace);
  d2::SetDiskOpeners(OpenPacedSource, target);
}

}  // namespace

std::vector<std::unique_ptr<d2::clFunDisk>> ImageDisksFromCommandLine() {
  // Asked at the first device poll, after the program set its disk openers.
  PaceSourceReads();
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
    // Numbers are given only to files that are listed: the first gets disk number 100 and the name
    // "Image 1", and a skipped path leaves no gap.
    disk->model = "Image " + std::to_string(number - kFirstImageNumber + 1);
    disk->displayModel = disk->model;
    disk->diskNumber = number++;
    disk->sectorSize = kSectorSize;
    // A partial sector at the end is dropped: 1300 bytes give 2 sectors.
    disk->sectorCount = size / kSectorSize;
    // The key comes from the path, so it stays the same when the disk's number shifts because an
    // earlier file is gone.
    disk->diskKey = "image:" + path;
    disks.push_back(std::move(disk));
  }
  return disks;
}

}  // namespace d2test

// clWinDiskObject: a disk object over a Windows physical-drive handle. Image
// files opened on Windows use the same handle I/O but write their tables as
// sectors, since the disk IOCTLs exist only for devices.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "text/Utf8util.h"
#include "engine/Endianfun.h"
#include "engine/Rawdiskutil.h"
#include "engine/Tablewriterutil.h"

namespace d2 {

namespace {

// wchar_t is 16 bits on Windows, so the UTF-16 units are copied one for one and surrogate pairs
// stay intact.
std::wstring ToWide(const std::string& text) {
  const std::u16string wide = Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

// rfind from position 0 can match only at the start, so this is a prefix test: \\.\PhysicalDrive0
// is a device, C:\disk.img is a file.
bool IsDevicePath(const std::string& path) { return path.rfind("\\\\.\\", 0) == 0; }

// Must run right after the failed call, before another API call replaces the thread's last error.
// The fallback covers a failure that left no code, so that it is still reported as an error.
ErrorCode LastError(ErrorCode fallback = kErrorNoDevice) {
  const DWORD e = GetLastError();
  return e != 0 ? ErrorCode(e) : fallback;
}

// Owns the handle. isDevice_ chooses between disk IOCTLs and plain file or sector operations.
// EndWrite closes the handle while the object lives on, so the methods test for
// INVALID_HANDLE_VALUE first.
class clWinDiskObject : public clCustomDiskObject {
 public:
  clWinDiskObject(HANDLE handle, bool isDevice) : handle_(handle), isDevice_(isDevice) {}
  ~clWinDiskObject() override { Close(); }

  bool AllowsWriteBehind() const override { return true; }

  // One call may move less than asked, because of the transfer cap or a short read; the caller has
  // to continue from the returned count. A return of 0 means failure, with the reason in error.
  uint32_t ReadBytes(void* buffer, uint64_t offset, uint32_t length, ErrorCode* error) override {
    if (handle_ == INVALID_HANDLE_VALUE) return Fail(error, kErrorNoDevice);
    const DWORD ask = std::min(length, kMaxTransferBytes);
    // The handle is opened without FILE_FLAG_OVERLAPPED, so the call still blocks; the structure
    // only carries the offset. No transfer depends on where an earlier one left the file pointer.
    OVERLAPPED at = Position(offset);
    DWORD moved = 0;
    if (!ReadFile(handle_, buffer, ask, &moved, &at)) return Fail(error, LastError(kErrorIoDevice));
    // Success with no bytes is turned into an error, otherwise a caller looping over partial
    // transfers would never advance.
    if (moved == 0) return Fail(error, kErrorSectorNotFound);
    return Done(error, moved);
  }

  uint32_t WriteBytes(const void* buffer, uint64_t offset, uint32_t length, ErrorCode* error) override {
    if (handle_ == INVALID_HANDLE_VALUE) return Fail(error, kErrorNoDevice);
    const DWORD ask = std::min(length, kMaxTransferBytes);
    OVERLAPPED at = Position(offset);
    DWORD moved = 0;
    if (!WriteFile(handle_, buffer, ask, &moved, &at)) return Fail(error, LastError(kErrorIoDevice));
    if (moved == 0) return Fail(error, kErrorDiskFull);
    return Done(error, moved);
  }

  ErrorCode DeleteLayout() override {
    if (handle_ == INVALID_HANDLE_VALUE) return kErrorNoDevice;
    if (!isDevice_) return DeleteLayoutSectors(*this);
    DWORD bytes = 0;
    if (!DeviceIoControl(handle_, IOCTL_DISK_DELETE_DRIVE_LAYOUT, nullptr, 0, nullptr, 0, &bytes, nullptr))
      return LastError();
    // Makes Windows drop its cached partition table and look at the disk again. The layout is
    // already gone by now, so a failure here does not change the result.
    DeviceIoControl(handle_, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &bytes, nullptr);
    return kOk;
  }

  // table holds entryCount MBR entries of 16 bytes: flag at byte 0, type at 4, little-endian start
  // sector at 8 and sector count at 12. A device gets them translated into a drive layout, an
  // image file gets them as sectors.
  ErrorCode WriteMbrLayout(const uint8_t* table, uint32_t entryCount) override {
    if (handle_ == INVALID_HANDLE_VALUE) return kErrorNoDevice;
    if (!isDevice_) return WriteMbrLayoutSectors(*this, table, entryCount);
    // The old-style layout: an 8-byte head, then 32 bytes per entry.
    const size_t size = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry) +
                        sizeof(PARTITION_INFORMATION) * std::max<uint32_t>(entryCount, 1);
    // The structure ends in a variable-length array, so it is built in a byte block: four entries
    // take 8 + 4 * 32 = 136 bytes. Zero entries still reserve one, the size the declared structure
    // has. Zero filling leaves unused slots empty.
    std::vector<uint8_t> block;
    try {
      block.assign(size, 0);
    } catch (...) {
      return kErrorOutOfMemory;
    }
    auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION*>(block.data());
    layout->PartitionCount = entryCount;
    layout->Signature = signature_;
    DWORD number = 1;
    for (uint32_t i = 0; i < entryCount; ++i) {
      const uint8_t* e = table + 16 * i;
      PARTITION_INFORMATION& p = layout->PartitionEntry[i];
      // Set before the check for an empty slot, so unused slots are rewritten as empty too.
      p.RewritePartition = TRUE;
      const uint32_t start = GetLe32(e + 8), count = GetLe32(e + 12);
      if (count == 0) continue;
      // Widened before multiplying: a start of 8,388,608 sectors of 512 bytes is exactly 4 GiB,
      // which would wrap to 0 in 32 bits.
      p.StartingOffset.QuadPart = LONGLONG(uint64_t(start) * sectorSize);
      p.PartitionLength.QuadPart = LONGLONG(uint64_t(count) * sectorSize);
      p.HiddenSectors = start;
      p.PartitionType = e[4];
      // Types 5 and 15 are extended partitions, mere containers, so they get number 0 and do not
      // use up a number. Entries of primary, extended, primary are numbered 1, 0, 2.
      if (e[4] == 5 || e[4] == 15) {
        p.PartitionNumber = 0;
        p.RecognizedPartition = FALSE;
        p.BootIndicator = FALSE;
      } else {
        p.PartitionNumber = number++;
        p.RecognizedPartition = TRUE;
        p.BootIndicator = e[0] == 0x80;
      }
    }
    // The disk is first initialized as an empty MBR disk, then the layout is set on it. Both
    // requests carry the same signature_, so the second step keeps the signature the first one
    // wrote.
    CREATE_DISK create{};
    create.PartitionStyle = PARTITION_STYLE_MBR;
    create.Mbr.Signature = signature_;
    DWORD bytes = 0;
    if (!DeviceIoControl(handle_, IOCTL_DISK_CREATE_DISK, &create, sizeof create, nullptr, 0, &bytes, nullptr))
      return LastError();
    if (!DeviceIoControl(handle_, IOCTL_DISK_SET_DRIVE_LAYOUT, layout, DWORD(size), nullptr, 0, &bytes, nullptr))
      return LastError();
    DeviceIoControl(handle_, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &bytes, nullptr);
    return kOk;
  }

  // An image file is made sparse, so zeroed ranges give their space back;
  // on a file system without sparse files zeroing would write every byte,
  // so such a file is not trimmed. A disk answers whether it takes TRIM
  // and its physical sector, the unit below which a trim does nothing.
  uint64_t DiscardGranularity() override {
    // 0 tells the caller not to discard at all; any other value is a unit in sectors. The
    // sectorSize test also guards the division below.
    if (handle_ == INVALID_HANDLE_VALUE || !canWrite || sectorSize == 0) return 0;
    DWORD bytes = 0;
    if (!isDevice_) {
      // Asking has a side effect: the file becomes sparse here. DiscardSectors relies on that,
      // since zeroing a range of a file that is not sparse frees nothing.
      if (!DeviceIoControl(handle_, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &bytes, nullptr)) return 0;
      return 1;
    }
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceTrimProperty;
    query.QueryType = PropertyStandardQuery;
    DEVICE_TRIM_DESCRIPTOR trim{};
    // A driver may answer with a shorter descriptor, so TrimEnabled counts only when the whole
    // structure came back.
    if (!DeviceIoControl(handle_, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &trim, sizeof trim, &bytes,
                         nullptr) ||
        bytes < sizeof trim || !trim.TrimEnabled)
      return 0;
    query.PropertyId = StorageAccessAlignmentProperty;
    STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR alignment{};
    // With 512-byte logical and 4096-byte physical sectors the unit is 4096 / 512 = 8. Equal
    // sizes, or a disk that does not answer this query, give 1: trim is known to work, only the
    // alignment is not.
    if (DeviceIoControl(handle_, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &alignment, sizeof alignment,
                        &bytes, nullptr) &&
        bytes >= sizeof alignment && alignment.BytesPerPhysicalSector > sectorSize)
      return alignment.BytesPerPhysicalSector / sectorSize;
    return 1;
  }

  ErrorCode DiscardSectors(uint64_t lba, uint64_t count) override {
    if (handle_ == INVALID_HANDLE_VALUE) return kErrorNoDevice;
    if (!canWrite) return kErrorNotWritable;
    if (count == 0) return kOk;
    const uint64_t offset = lba * sectorSize, length = count * sectorSize;
    DWORD bytes = 0;
    if (!isDevice_) {
      FILE_ZERO_DATA_INFORMATION zero{};
      zero.FileOffset.QuadPart = LONGLONG(offset);
      // The end is exclusive: lba 8 and count 8 with 512-byte sectors zero bytes 4096 up to, but
      // not including, 8192.
      zero.BeyondFinalZero.QuadPart = LONGLONG(offset + length);
      if (!DeviceIoControl(handle_, FSCTL_SET_ZERO_DATA, &zero, sizeof zero, nullptr, 0, &bytes, nullptr))
        return NotSupportedOr(LastError(kErrorIoDevice));
      return kOk;
    }
    // One range per request; a range's length is a DWORDLONG.
    struct {
      DEVICE_MANAGE_DATA_SET_ATTRIBUTES head;
      DEVICE_DATA_SET_RANGE range;
    } request{};
    // Size covers the head alone, not the whole request. The range is found through its offset,
    // taken with offsetof because of padding: the head is 28 bytes, but the 8-byte aligned range
    // starts at 32.
    request.head.Size = sizeof request.head;
    request.head.Action = DeviceDsmAction_Trim;
    request.head.DataSetRangesOffset = DWORD(offsetof(decltype(request), range));
    request.head.DataSetRangesLength = sizeof request.range;
    request.range.StartingOffset = LONGLONG(offset);
    request.range.LengthInBytes = length;
    if (!DeviceIoControl(handle_, IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES, &request, sizeof request, nullptr, 0,
                         &bytes, nullptr))
      return NotSupportedOr(LastError(kErrorIoDevice));
    return kOk;
  }

  // FlushFileBuffers needs a handle with write access, so a source disk skips it and reports
  // success.
  ErrorCode Flush() override {
    if (handle_ == INVALID_HANDLE_VALUE) return kErrorNoDevice;
    if (canWrite && !FlushFileBuffers(handle_)) return LastError();
    return kOk;
  }

  // Flushes before closing, since a write error may only show up at the flush. The handle is
  // closed even when the flush fails, and a repeated call finds it closed and returns kOk.
  ErrorCode EndWrite(bool) override {
    const ErrorCode error = handle_ != INVALID_HANDLE_VALUE ? Flush() : kOk;
    Close();
    return error;
  }

 private:
  // Separates a disk or file system that cannot discard from a discard that went wrong, so a
  // caller can treat the two differently.
  static ErrorCode NotSupportedOr(ErrorCode e) {
    return (e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED) ? kErrorNotSupported : e;
  }
  // Splits the offset into two 32-bit halves: 5 GiB is 0x140000000, giving OffsetHigh 1 and Offset
  // 0x40000000.
  static OVERLAPPED Position(uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    return at;
  }
  static uint32_t Fail(ErrorCode* error, ErrorCode code) {
    if (error != nullptr) *error = code;
    return 0;
  }
  static uint32_t Done(ErrorCode* error, uint32_t n) {
    if (error != nullptr) *error = kOk;
    return n;
  }
  // Resetting the handle makes a second call harmless, which is needed because the destructor runs
  // after EndWrite has already closed it.
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  HANDLE handle_;
  bool isDevice_;
};

// Size, sector size and kind come from QueryRawDisk, which uses a handle of its own and has closed
// it before this one is opened. The new object is handed over as a raw pointer that nothing here
// keeps, so the caller must delete it. On failure the result is null.
clCustomDiskObject* Open(const std::string& path, bool target, ErrorCode* error) {
  RawDiskInfo info;
  const ErrorCode code = QueryRawDisk(path, &info);
  if (code != kOk) {
    if (error != nullptr) *error = code;
    return nullptr;
  }
  const std::wstring wide = ToWide(path);
  const DWORD access = target ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
  HANDLE h = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = LastError();
    return nullptr;
  }
  auto* disk = new clWinDiskObject(h, info.isDevice);
  disk->canRead = true;
  disk->canWrite = target;
  disk->sectorSize = info.logicalSectorSize;
  // Rounds down, so a trailing partial sector is not counted: an image of 1,000,300 bytes has 1953
  // sectors of 512 and 364 bytes left over.
  disk->totalSectors = info.bytes / info.logicalSectorSize;
  disk->heads = 0;
  if (target) {
    disk->heads = 255;
    DISK_GEOMETRY geometry{};
    DWORD bytes = 0;
    // 255 stays for image files and for drives that do not report a geometry.
    if (info.isDevice &&
        DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry, &bytes, nullptr))
      disk->heads = geometry.TracksPerCylinder;
  }
  if (error != nullptr) *error = kOk;
  return disk;
}

}  // namespace

// info is filled only on success; every failure returns before writing to it.
ErrorCode QueryRawDisk(const std::string& path, RawDiskInfo* info) {
  const std::wstring wide = ToWide(path);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  ErrorCode result = kOk;
  if (IsDevicePath(path)) {
    DISK_GEOMETRY_EX geometry{};
    DWORD bytes = 0;
    if (DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry, sizeof geometry, &bytes,
                        nullptr)) {
      info->bytes = uint64_t(geometry.DiskSize.QuadPart);
      info->logicalSectorSize = geometry.Geometry.BytesPerSector;
      info->isDevice = true;
      // Only the write-protect error means read-only; a failure of this query for another reason
      // leaves the disk counted as writable.
      info->readOnly = !DeviceIoControl(h, IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0, &bytes, nullptr) &&
                       GetLastError() == ERROR_WRITE_PROTECT;
    } else {
      result = LastError();
    }
  } else {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h, &size)) {
      info->bytes = uint64_t(size.QuadPart);
      // A file has no sector size of its own, so images are addressed in 512-byte sectors.
      info->logicalSectorSize = 512;
      info->isDevice = false;
      const DWORD attributes = GetFileAttributesW(wide.c_str());
      info->readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    } else {
      result = LastError();
    }
  }
  CloseHandle(h);
  return result;
}

clCustomDiskObject* OpenSourceDisk(const std::string& path, ErrorCode* error) { return Open(path, false, error); }
clCustomDiskObject* OpenTargetDisk(const std::string& path, ErrorCode* error) { return Open(path, true, error); }

ErrorCode CreateImageFile(const std::string& path, uint64_t bytes) {
  const std::wstring wide = ToWide(path);
  // CREATE_NEW fails when the file exists, so an existing image is not overwritten and the cleanup
  // at the end can only delete a file made here.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  // Sparse only saves space: where the file system has no sparse files the
  // image is allocated in full and works the same.
  DWORD ignored = 0;
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER size{};
  size.QuadPart = LONGLONG(bytes);
  ErrorCode result = kOk;
  // Moving the end sets the size without writing data. The error is taken before CloseHandle can
  // replace it.
  if (!SetFilePointerEx(h, size, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) result = LastError();
  CloseHandle(h);
  // Has to follow CloseHandle: the file was opened without sharing, so deleting it while open
  // would fail.
  if (result != kOk) DeleteFileW(wide.c_str());
  return result;
}

namespace {

// Disk numbers and ranges (512-byte units) of a device or volume handle.
void HandleLeaves(HANDLE h, const std::string& name, bool within, std::vector<StorageLeaf>* out) {
  // Partition number 0 stands for the whole disk, which becomes one leaf with an open end. A
  // partition or volume goes on to the extents query instead.
  DWORD bytes = 0;
  STORAGE_DEVICE_NUMBER number{};
  if (DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &bytes, nullptr) &&
      number.DeviceType == FILE_DEVICE_DISK && number.PartitionNumber == 0) {
    StorageLeaf leaf;
    leaf.device = number.DeviceNumber;
    leaf.end = UINT64_MAX;
    leaf.within = within;
    leaf.name = name;
    out->push_back(leaf);
    return;
  }
  // A volume: the extents it has on its disks (several for spanned volumes).
  std::vector<uint8_t> buffer(sizeof(VOLUME_DISK_EXTENTS) + 31 * sizeof(DISK_EXTENT));
  if (!DeviceIoControl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer.data(), DWORD(buffer.size()),
                       &bytes, nullptr))
    return;
  // The buffer holds 32 extents, one inside the structure and 31 behind it, which is why the loop
  // stops at 32.
  const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer.data());
  for (DWORD i = 0; i < extents->NumberOfDiskExtents && i < 32; ++i) {
    const DISK_EXTENT& e = extents->Extents[i];
    StorageLeaf leaf;
    leaf.device = e.DiskNumber;
    leaf.first = uint64_t(e.StartingOffset.QuadPart) / 512;
    // The start rounds down and the length rounds up, so a partly used unit still counts. An
    // extent at byte 1,048,576 of 1000 bytes becomes units 2048 to 2050, end exclusive.
    leaf.end = leaf.first + (uint64_t(e.ExtentLength.QuadPart) + 511) / 512;
    leaf.within = within;
    leaf.name = name;
    out->push_back(leaf);
  }
}

}  // namespace

namespace {

// The files behind a virtual disk (a VHD attached from a file); none for a
// disk of real hardware, which has no storage dependency. The call exists
// from Windows 7 on, so it is looked up at run time.
std::vector<std::u16string> VirtualDiskFiles(HANDLE disk) {
  using Query = DWORD(WINAPI*)(HANDLE, ULONG, ULONG, void*, ULONG*);
  // Looked up once, on the first call. The library is never freed, so the stored pointer stays
  // valid; a missing library or function leaves it null and the result empty.
  static const Query query = [] {
    HMODULE module = LoadLibraryW(L"virtdisk.dll");
    return module ? reinterpret_cast<Query>(reinterpret_cast<void*>(
                        GetProcAddress(module, "GetStorageDependencyInformation")))
                  : nullptr;
  }();
  if (query == nullptr) return {};
  constexpr ULONG kHostVolumes = 1, kDiskHandle = 2;
  std::vector<uint8_t> record(4096);
  // The size needed can change between two calls, so the query is repeated with a larger record,
  // but at most three times.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::fill(record.begin(), record.end(), 0);
    PutLe32(record.data(), 2);  // the version of entries asked for
    ULONG needed = 0;
    const DWORD result = query(disk, kHostVolumes | kDiskHandle, ULONG(record.size()), record.data(), &needed);
    if (result == ERROR_SUCCESS)
      return StorageDependencyFiles(record.data(), record.size(), uint64_t(uintptr_t(record.data())), sizeof(void*));
    // A chain of differencing disks may need more room; a size past 1 MiB
    // is not believed.
    if (result != ERROR_INSUFFICIENT_BUFFER || needed <= record.size() || needed > (1u << 20)) return {};
    record.assign(needed, 0);
  }
  return {};
}

}  // namespace

// Adds the object itself and then the storage beneath it. For a virtual disk it calls itself on
// the backing files. False means the path could not be opened or identified.
bool StorageLeaves(const std::string& path, std::vector<StorageLeaf>* leaves) {
  leaves->clear();
  const std::wstring wide = ToWide(path);
  // No access rights are requested, which is enough for these queries and does not conflict with
  // programs that hold the file or drive open.
  HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  if (IsDevicePath(path)) {
    HandleLeaves(h, path, false, leaves);
    const std::vector<std::u16string> files = VirtualDiskFiles(h);
    CloseHandle(h);
    // Writing an attached virtual disk writes its files, and the disks
    // under them.
    for (const std::u16string& file : files) {
      // The call clears the list it is given, so it gets its own; passing leaves would lose what
      // was collected so far. A backing file that cannot be opened is skipped.
      std::vector<StorageLeaf> below;
      if (StorageLeaves(Utf16ToUtf8(file), &below)) leaves->insert(leaves->end(), below.begin(), below.end());
    }
    if (leaves->empty()) {
      // Unknown to the storage stack: the name itself is all we can compare.
      StorageLeaf leaf;
      leaf.kind = StorageLeaf::Kind::File;
      // Volume serial numbers have 32 bits, so this value cannot match a real file's. The hash
      // below folds ASCII letters to upper case, so the same path in different case gives the same
      // number.
      leaf.device = UINT64_MAX;
      for (const char c : path) leaf.inode = leaf.inode * 131 + uint8_t(c >= 'a' && c <= 'z' ? c - 32 : c);
      leaf.name = path;
      leaves->push_back(leaf);
    }
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return false;
  StorageLeaf file;
  file.kind = StorageLeaf::Kind::File;
  // Volume serial number and file index together identify the file whatever name it was opened by,
  // so hard links to one file compare equal.
  file.device = info.dwVolumeSerialNumber;
  file.inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  file.name = path;
  leaves->push_back(file);
  // The file also lies somewhere on its volume's disks.
  wchar_t root[MAX_PATH + 1] = {};
  if (GetVolumePathNameW(wide.c_str(), root, MAX_PATH)) {
    std::wstring volume = L"\\\\.\\" + std::wstring(root);
    if (!volume.empty() && volume.back() == L'\\') volume.pop_back();
    HANDLE v = CreateFileW(volume.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (v != INVALID_HANDLE_VALUE) {
      // These ranges are those of the whole volume, not of the file's own clusters; within marks
      // them as such. If the volume cannot be opened, the file's own leaf is still returned.
      HandleLeaves(v, path, true, leaves);
      CloseHandle(v);
    }
  }
  return true;
}

bool DiskInUse(const std::string& path, std::string* why) {
  // Another process that opened the file or drive without sharing write
  // access stops us here; mounted volumes on a target drive are the disk
  // selector's business on Windows.
  const std::wstring wide = ToWide(path);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Only a sharing violation counts as in use. A missing path or denied access returns false
    // here and is left for the real open to report.
    if (GetLastError() == ERROR_SHARING_VIOLATION) {
      if (why != nullptr) *why = "another program holds it open";
      return true;
    }
    return false;
  }
  CloseHandle(h);
  return false;
}

}  // namespace d2

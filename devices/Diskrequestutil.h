// The answers of the Windows disk requests, read from their bytes. Each
// reader checks the length Windows reported before touching a field, as a
// driver's answer is untrusted like any disk data. Offsets follow the
// documented layouts, which have no pointer-sized fields and so are the
// same for 32- and 64-bit programs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/Errorcodes.h"

namespace d2 {

// DISK_GEOMETRY: cylinders (64), media type, tracks per cylinder, sectors
// per track, bytes per sector (32 each).
constexpr size_t kDiskGeometrySize = 24;
struct DiskGeometry {
  int64_t cylinders = 0;
  uint32_t mediaType = 0;
  uint32_t tracksPerCylinder = 0;
  uint32_t sectorsPerTrack = 0;
  uint32_t bytesPerSector = 0;
};
std::optional<DiskGeometry> ReadDiskGeometry(const uint8_t* data, size_t returned);
// Media is there when the geometry has both a sector size and cylinders.
bool GeometryShowsMedia(const DiskGeometry& geometry);

// STORAGE_DEVICE_NUMBER: device type, device number, partition number.
constexpr size_t kStorageDeviceNumberSize = 12;
constexpr uint32_t kFileDeviceDisk = 7;
// The disk number when the device is a disk, else -1.
int32_t ReadDiskNumber(const uint8_t* data, size_t returned);

// GET_LENGTH_INFORMATION: one signed 64-bit length; 0 when unreadable.
constexpr size_t kLengthInfoSize = 8;
uint64_t ReadLengthInfo(const uint8_t* data, size_t returned);


// DRIVE_LAYOUT_INFORMATION_EX: a 48-byte head (style, count, style data)
// and 144 bytes per partition. The request starts with room for 4 and grows
// by 4 while Windows answers ERROR_INSUFFICIENT_BUFFER.
constexpr size_t kLayoutHeadSize = 48;
constexpr size_t kLayoutEntrySize = 144;
constexpr uint32_t kLayoutFirstCapacity = 4;
constexpr uint32_t kLayoutGrowth = 4;
// No partition style allows this many; a driver that keeps asking for more
// must not make the program allocate without end.
constexpr uint32_t kLayoutMaxCapacity = 4096;
constexpr size_t DriveLayoutBytes(uint32_t capacity) { return kLayoutHeadSize + size_t(capacity) * kLayoutEntrySize; }
// The partition count of an answer, when its entries fit the bytes returned.
std::optional<uint32_t> ReadLayoutPartitionCount(const uint8_t* data, size_t returned);

// VOLUME_DISK_EXTENTS: the extent count, then from byte 8 one 24-byte
// DISK_EXTENT each (disk number, starting offset at 8, length at 16).
constexpr size_t kExtentsHeadSize = 8;
constexpr size_t kExtentSize = 24;
// A volume over more disks than this is no volume Windows makes.
constexpr uint32_t kMaxVolumeExtents = 1024;
constexpr size_t VolumeExtentsBytes(uint32_t count) { return kExtentsHeadSize + size_t(count) * kExtentSize; }
struct DiskExtent {
  uint32_t diskNumber = 0;
  uint64_t startingOffset = 0;
  uint64_t length = 0;
};
// The stated extent count (0 when the head is missing).
uint32_t ReadExtentCount(const uint8_t* data, size_t returned);
// The index-th extent, when it lies within the bytes returned and within
// the stated count.
std::optional<DiskExtent> ReadDiskExtent(const uint8_t* data, size_t returned, uint32_t index);
// The volume's one extent: 0, or 2 when it has none or several.
ErrorCode ReadSingleExtent(const uint8_t* data, size_t returned, DiskExtent& extent);

}  // namespace d2

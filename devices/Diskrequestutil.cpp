/*
 * Reads the answers to disk control requests out of raw little-endian bytes, field by field at
 * fixed offsets. Each reader first checks how many bytes were returned and reports a short or null
 * answer with its own empty value: nullopt, -1, 0 or an error code. The extent readers build on
 * one another, from the stated count to one extent to the single-extent case.
 */
#include "devices/Diskrequestutil.h"

#include "engine/Endianfun.h"

namespace d2 {

std::optional<DiskGeometry> ReadDiskGeometry(const uint8_t* data, size_t returned) {
  if (data == nullptr || returned < kDiskGeometrySize) return std::nullopt;
  DiskGeometry geometry;
  geometry.cylinders = int64_t(GetLe64(data));
  geometry.mediaType = GetLe32(data + 8);
  geometry.tracksPerCylinder = GetLe32(data + 12);
  geometry.sectorsPerTrack = GetLe32(data + 16);
  geometry.bytesPerSector = GetLe32(data + 20);
  return geometry;
}

bool GeometryShowsMedia(const DiskGeometry& geometry) {
  return geometry.bytesPerSector != 0 && geometry.cylinders != 0;
}

int32_t ReadDiskNumber(const uint8_t* data, size_t returned) {
  if (data == nullptr || returned < kStorageDeviceNumberSize) return -1;
  if (GetLe32(data) != kFileDeviceDisk) return -1;
  const uint32_t number = GetLe32(data + 4);
  // A number above INT32_MAX would turn negative in the cast, so it is reported as -1, the value
  // for "no disk number".
  return number > uint32_t(INT32_MAX) ? -1 : int32_t(number);
}

uint64_t ReadLengthInfo(const uint8_t* data, size_t returned) {
  if (data == nullptr || returned < kLengthInfoSize) return 0;
  const int64_t length = int64_t(GetLe64(data));
  // A negative length would become a huge unsigned size, so it counts as unknown.
  return length > 0 ? uint64_t(length) : 0;
}

std::optional<uint32_t> ReadLayoutPartitionCount(const uint8_t* data, size_t returned) {
  if (data == nullptr || returned < kLayoutHeadSize) return std::nullopt;
  const uint32_t count = GetLe32(data + 4);
  // Dividing the bytes left avoids the overflow that multiplying a large count by the entry size
  // could cause.
  if (count > (returned - kLayoutHeadSize) / kLayoutEntrySize) return std::nullopt;
  return count;
}

uint32_t ReadExtentCount(const uint8_t* data, size_t returned) {
  if (data == nullptr || returned < kExtentsHeadSize) return 0;
  return GetLe32(data);
}

std::optional<DiskExtent> ReadDiskExtent(const uint8_t* data, size_t returned, uint32_t index) {
  // Also covers null or short data, where the count is 0 and every index fails; the subtraction
  // below therefore cannot wrap.
  if (index >= ReadExtentCount(data, returned)) return std::nullopt;
  // The stated count may exceed the extents actually returned, so the index is checked against the
  // bytes as well.
  if (index >= (returned - kExtentsHeadSize) / kExtentSize) return std::nullopt;
  const uint8_t* at = data + kExtentsHeadSize + size_t(index) * kExtentSize;
  DiskExtent extent;
  extent.diskNumber = GetLe32(at);
  extent.startingOffset = GetLe64(at + 8);
  extent.length = GetLe64(at + 16);
  return extent;
}

ErrorCode ReadSingleExtent(const uint8_t* data, size_t returned, DiskExtent& extent) {
  // A volume spread over two extents states 2 and is refused; extent is left untouched on failure.
  if (ReadExtentCount(data, returned) != 1) return kErrorNoDevice;
  const std::optional<DiskExtent> only = ReadDiskExtent(data, returned, 0);
  if (!only) return kErrorNoDevice;
  extent = *only;
  return kOk;
}

}  // namespace d2

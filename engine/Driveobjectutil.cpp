/*
 * Partition objects turn sector numbers relative to a partition into transfers on something
 * larger. The base class converts sectors to byte offsets and loops over ReadBytes or WriteBytes
 * until the whole length has moved. The target side skips that byte path: it adds startSector and
 * hands each request to its disk object. The source side reads through its volume while that has
 * an open handle and through the disk otherwise, then reports the sectors it got. Labels and sizes
 * are asked of the disk first, keyed by the partition's start offset, with a fallback when the
 * disk has no answer.
 */
#include "engine/Driveobjectutil.h"

#include <algorithm>
#include <cstring>

#include "devices/Systemfun.h"
#include "engine/Cloneinterfaceutil.h"
#include "engine/Endianfun.h"
#include "engine/Transferbufferutil.h"
#include "windows/Fundriveshadowutil.h"
#include "windows/Fundriveutil.h"

namespace d2 {

// The base has no device behind it, so ReadAll and ReadSectors end with kErrorNotAvailable unless
// a derived class overrides this or them.
uint32_t clCustomDriveObject::ReadBytes(void*, uint64_t, uint32_t, ErrorCode* error) {
  if (error != nullptr) *error = kErrorNotAvailable;
  return 0;
}

uint32_t clCustomDriveObject::WriteBytes(const void*, uint64_t, uint32_t, ErrorCode* error) {
  if (error != nullptr) *error = kErrorNotAvailable;
  return 0;
}

// ReadBytes may move less than it was asked, so the loop advances by what really arrived. A zero
// length returns kOk without a read.
ErrorCode clCustomDriveObject::ReadAll(void* buffer, uint64_t offset, uint64_t length) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (uint64_t done = 0; done < length;) {
    ErrorCode error = kOk;
    // ReadBytes takes a 32-bit length. Without the cap, a remainder of exactly 4 GiB would be cast
    // to 0.
    const uint32_t ask = uint32_t(std::min<uint64_t>(length - done, 0xFFFFFFFFu));
    const uint32_t moved = ReadBytes(bytes + done, offset + done, ask, &error);
    if (error != kOk) return error;
    // No error and no bytes would otherwise repeat the same request forever.
    if (moved == 0) return kErrorIoDevice;
    done += moved;
  }
  return kOk;
}

// Works like ReadAll. On an error, the pieces already written stay on the target.
ErrorCode clCustomDriveObject::WriteAll(const void* buffer, uint64_t offset, uint64_t length) {
  auto* bytes = static_cast<const uint8_t*>(buffer);
  for (uint64_t done = 0; done < length;) {
    ErrorCode error = kOk;
    const uint32_t ask = uint32_t(std::min<uint64_t>(length - done, 0xFFFFFFFFu));
    const uint32_t moved = WriteBytes(bytes + done, offset + done, ask, &error);
    if (error != kOk) return error;
    if (moved == 0) return kErrorIoDevice;
    done += moved;
  }
  return kOk;
}

ErrorCode clCustomDriveObject::ReadSectors(void* buffer, uint64_t lba, uint32_t count) {
  if (!canRead) return kErrorNotAvailable;
  // The count is widened before the multiplication: 8388608 sectors of 512 bytes are 4 GiB, which
  // would wrap to 0 in 32 bits.
  return ReadAll(buffer, lba * geometry.bytesPerSector, uint64_t(count) * geometry.bytesPerSector);
}

ErrorCode clCustomDriveObject::WriteSectors(const void* buffer, uint64_t lba, uint32_t count) {
  if (!canWrite) return kErrorNotWritable;
  return WriteAll(buffer, lba * geometry.bytesPerSector, uint64_t(count) * geometry.bytesPerSector);
}

ErrorCode clCustomDriveObject::ClearSectors(uint64_t lba, uint32_t count) {
  if (!canWrite) return kErrorNotWritable;
  const uint32_t sector = geometry.bytesPerSector;
  const uint32_t chunk = uint32_t(std::min<uint64_t>(uint64_t(count) * sector, kMaxTransferBytes));
  // A zero count leaves chunk at 0, so return before a buffer is requested.
  if (count == 0) return kOk;
  uint8_t* buffer = TransferBufferQuiet(chunk);
  if (buffer == nullptr) return kErrorOutOfMemory;
  // Zeroed once and reused for each piece, since WriteSectors takes the buffer as const.
  std::memset(buffer, 0, chunk);
  for (uint32_t remaining = count; remaining > 0;) {
    // The last piece may be shorter: with room for 8 sectors in the chunk, a count of 20 goes out
    // as 8, 8 and 4.
    const uint32_t n = std::min(remaining, chunk / sector);
    if (const ErrorCode error = WriteSectors(buffer, lba, n); error != kOk) return error;
    lba += n;
    remaining -= n;
  }
  return kOk;
}

std::u16string clCustomDriveObject::Label() { return std::u16string(); }

uint64_t clCustomDriveObject::DataSize() {
  if (fsKind == FsNone) return 0;
  return geometry.totalSectors * geometry.bytesPerSector;
}

// The qualified call bypasses overrides of DataSize, so the fallback here is the whole partition,
// or 0 without a file system.
uint64_t clCustomDriveObject::MinSize() { return clCustomDriveObject::DataSize(); }
void clCustomDriveObject::SetDataSize(uint64_t) {}
bool clCustomDriveObject::GetDiskGuid(uint8_t*) const { return false; }
void clCustomDriveObject::GetGuid(uint8_t out[16]) const { std::memcpy(out, identifier, 16); }
void clCustomDriveObject::SetGuid(const uint8_t guid[16]) { std::memcpy(identifier, guid, 16); }

// The same start gives the same identifier each time. Only the first eight bytes carry the offset,
// so the others are cleared first.
void clCustomDriveObject::GuidFromStart() {
  std::memset(identifier, 0, 16);
  PutLe64(identifier, StartOffset());
}

void clCustomDriveObject::NewGuid() { CreateGuid(identifier); }

// Sector 0 of a partition with startSector 2048 is disk sector 2048.
ErrorCode clDiskDriveObject::ReadSectors(void* buffer, uint64_t lba, uint32_t count) {
  if (!canRead) return kErrorNotAvailable;
  if (disk == nullptr) return kErrorNoDevice;
  return disk->ReadSectors(buffer, startSector + lba, count);
}

ErrorCode clDiskDriveObject::WriteSectors(const void* buffer, uint64_t lba, uint32_t count) {
  if (!canWrite) return kErrorNotWritable;
  if (disk == nullptr) return kErrorNoDevice;
  return disk->WriteSectors(buffer, startSector + lba, count);
}

// Without a disk the caller still gets a buffer it can fill; the failure shows in
// WriteSectorsFrom.
std::vector<uint8_t> clDiskDriveObject::TakeWriteBuffer(size_t bytes) {
  return disk != nullptr ? disk->TakeWriteBuffer(bytes) : std::vector<uint8_t>(bytes);
}

// Both refusals return before the buffer is passed on, so the caller still holds its data then.
ErrorCode clDiskDriveObject::WriteSectorsFrom(std::vector<uint8_t>&& data, uint64_t lba, uint32_t count) {
  if (!canWrite) return kErrorNotWritable;
  if (disk == nullptr) return kErrorNoDevice;
  return disk->WriteSectorsFrom(std::move(data), startSector + lba, count);
}

ErrorCode clDiskDriveObject::ClearSectors(uint64_t lba, uint32_t count) {
  if (!canWrite) return kErrorNotWritable;
  if (disk == nullptr) return kErrorNoDevice;
  return disk->ClearSectors(startSector + lba, count);
}

std::u16string clDiskDriveObject::Label() {
  std::u16string label;
  if (disk != nullptr && disk->PartitionLabel(StartOffset(), &label)) return label;
  return std::u16string();
}

// The disk's figure wins over the partition's full size, but a partition without a file system
// counts as 0 before the disk is asked.
uint64_t clDiskDriveObject::DataSize() {
  if (fsKind == FsNone) return 0;
  uint64_t bytes = 0;
  if (disk != nullptr && disk->PartitionDataSize(StartOffset(), &bytes)) return bytes;
  return clCustomDriveObject::DataSize();
}

uint64_t clDiskDriveObject::MinSize() {
  uint64_t bytes = 0;
  if (disk != nullptr && disk->PartitionMinSize(StartOffset(), &bytes)) return bytes;
  return clCustomDriveObject::MinSize();
}

void clDiskDriveObject::SetDataSize(uint64_t bytes) {
  if (disk != nullptr) disk->SetPartitionDataSize(StartOffset(), bytes);
}

uint32_t clDiskDriveObject::Heads() const { return disk != nullptr ? disk->heads : 0; }

bool clDiskDriveObject::GetDiskGuid(uint8_t out[16]) const {
  if (disk == nullptr) return false;
  disk->GetGuid(out);
  return true;
}

uint32_t clDiskDriveObject::DiskSignature() const { return disk != nullptr ? disk->GetSignature() : 0; }
PartitionStyle clDiskDriveObject::DiskStyle() const {
  return disk != nullptr ? disk->layout.style : PartitionStyle::None;
}

// The volume is not owned but is used here, so it must outlive this object or be set to null
// first.
clCloneSourceDrive::~clCloneSourceDrive() { clCloneSourceDrive::DeleteSnapshot(); }

void clCloneSourceDrive::CreateSnapshot() {
  if (volume != nullptr) CreateDriveSnapshot(*volume);
}

void clCloneSourceDrive::DeleteSnapshot() {
  if (volume != nullptr) DeleteDriveSnapshot(*volume);
}

uint32_t clCloneSourceDrive::ReadBytes(void* buffer, uint64_t offset, uint32_t length, ErrorCode* error) {
  if (volume == nullptr) {
    if (error != nullptr) *error = kErrorNoDevice;
    return 0;
  }
  // A longer request is cut to one transfer and the shorter count returned; ReadAll asks again for
  // the rest.
  const uint32_t ask = std::min(length, kMaxTransferBytes);
  const ErrorCode code = volume->read(buffer, offset, ask);
  if (error != nullptr) *error = code;
  return code == kOk ? ask : 0;
}

ErrorCode clCloneSourceDrive::ReadSectors(void* buffer, uint64_t lba, uint32_t count) {
  if (disk == nullptr || volume == nullptr) return kErrorNoDevice;
  // A snapshot (or the live volume) open on the drive is what the run
  // copies; only without one is the disk read directly.
  if (volume->hasHandle() && (disk->sectorSize == 0 || count > UINT32_MAX / disk->sectorSize))
    return kErrorEmptyRequest;
  // The volume's byte length is a 32-bit product, hence the check above: with 512-byte sectors,
  // 8388607 is the largest count that fits. Volume offsets start at the partition, while the disk
  // needs startSector added.
  const ErrorCode error = volume->hasHandle()
                              ? volume->read(buffer, lba * disk->sectorSize, count * disk->sectorSize)
                              : disk->ReadSectors(buffer, startSector + lba, count);
  if (error != kOk) return error;
  // Reported only after success, and in disk sectors whichever route was read.
  ReportSectorsRead(buffer, startSector + lba, count);
  return kOk;
}

void clCloneSourceDrive::WillReadSectors(uint64_t lba, uint64_t count) {
  if (disk != nullptr) disk->WillReadSectors(startSector + lba, count);
}

std::u16string clCloneSourceDrive::Label() {
  std::u16string label;
  if (disk != nullptr && disk->PartitionLabel(StartOffset(), &label)) return label;
  return volume != nullptr ? volume->volumeLabel : std::u16string();
}

// Unlike the base class, the fallback is the volume's copyBytes, not the full partition size.
uint64_t clCloneSourceDrive::DataSize() {
  if (fsKind == FsNone) return 0;
  uint64_t bytes = 0;
  if (disk != nullptr && disk->PartitionDataSize(StartOffset(), &bytes)) return bytes;
  return volume != nullptr ? volume->copyBytes() : 0;
}

uint64_t clCloneSourceDrive::MinSize() {
  uint64_t bytes = 0;
  if (disk != nullptr && disk->PartitionMinSize(StartOffset(), &bytes)) return bytes;
  return volume != nullptr ? volume->copyBytes() : 0;
}

uint32_t clCloneSourceDrive::Heads() const { return disk != nullptr ? disk->heads : 0; }

bool clCloneSourceDrive::GetDiskGuid(uint8_t out[16]) const {
  if (disk == nullptr) return false;
  disk->GetGuid(out);
  return true;
}

uint32_t clCloneSourceDrive::DiskSignature() const { return disk != nullptr ? disk->GetSignature() : 0; }
PartitionStyle clCloneSourceDrive::DiskStyle() const {
  return disk != nullptr ? disk->layout.style : PartitionStyle::None;
}

}  // namespace d2

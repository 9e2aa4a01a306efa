/*
 * Gives a disk object its default sector access: calls in sectors are checked against canRead or
 * canWrite, turned into byte offsets, and looped until all bytes have moved. A device overrides
 * ReadBytes and WriteBytes, which fail here, and ReadAll, WriteAll and the sector calls build on
 * them. ClearSectors goes through WriteSectors, so a nonzero signature also lands in a cleared
 * sector 0. Operations with no useful default answer kErrorNotAvailable or false until overridden.
 */
#include "engine/Diskobjectutil.h"

#include <algorithm>
#include <cstring>

#include "devices/Systemfun.h"
#include "engine/Cloneinterfaceutil.h"
#include "engine/Endianfun.h"
#include "engine/Transferbufferutil.h"
#include "windows/Messageutil.h"

namespace d2 {

uint32_t clCustomDiskObject::ReadBytes(void*, uint64_t, uint32_t, ErrorCode* error) {
  if (error != nullptr) *error = kErrorNotAvailable;
  return 0;
}

uint32_t clCustomDiskObject::WriteBytes(const void*, uint64_t, uint32_t, ErrorCode* error) {
  if (error != nullptr) *error = kErrorNotAvailable;
  return 0;
}

ErrorCode clCustomDiskObject::ReadAll(void* buffer, uint64_t offset, uint64_t length) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < length) {
    const uint64_t remaining = length - done;
    // ReadBytes takes a 32-bit length and may move less than asked; the loop goes on from what was
    // moved. With 5 GiB left it asks for 4294967295 bytes.
    const uint32_t ask = remaining > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(remaining);
    ErrorCode error = kOk;
    const uint32_t moved = ReadBytes(bytes + done, offset + done, ask, &error);
    if (error != kOk) return error;
    if (moved == 0) return kErrorIoDevice;  // a transfer must move data or fail
    done += moved;
  }
  return kOk;
}

// Same loop as ReadAll. After an error, the parts written before it stay written.
ErrorCode clCustomDiskObject::WriteAll(const void* buffer, uint64_t offset, uint64_t length) {
  auto* bytes = static_cast<const uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < length) {
    const uint64_t remaining = length - done;
    const uint32_t ask = remaining > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(remaining);
    ErrorCode error = kOk;
    const uint32_t moved = WriteBytes(bytes + done, offset + done, ask, &error);
    if (error != kOk) return error;
    if (moved == 0) return kErrorIoDevice;
    done += moved;
  }
  return kOk;
}

bool clCustomDiskObject::PartitionLabel(uint64_t, std::u16string*) { return false; }
bool clCustomDiskObject::PartitionDataSize(uint64_t, uint64_t*) { return false; }
bool clCustomDiskObject::PartitionMinSize(uint64_t, uint64_t*) { return false; }
bool clCustomDiskObject::SetPartitionDataSize(uint64_t, uint64_t) { return false; }

ErrorCode clCustomDiskObject::ReadSectors(void* buffer, uint64_t lba, uint32_t count) {
  if (!canRead) return kErrorNotAvailable;
  // count is widened before multiplying: 8388608 sectors of 512 bytes are 4294967296 bytes, which
  // 32 bits cannot hold.
  return ReadAll(buffer, lba * sectorSize, uint64_t(count) * sectorSize);
}

// The signature fills bytes 440 to 443, hence the minimum of 444, and is put into the caller's
// buffer, which must be writable memory despite the const. A signature of 0 leaves the buffer as
// it is.
ErrorCode clCustomDiskObject::WriteSectors(const void* buffer, uint64_t lba, uint32_t count) {
  if (!canWrite) return kErrorNotWritable;
  // Every write of sector 0 carries the object's own signature.
  if (lba == 0 && signature_ != 0 && count > 0 && sectorSize >= 444)
    PutLe32(static_cast<uint8_t*>(const_cast<void*>(buffer)) + 440, signature_);
  return WriteAll(buffer, lba * sectorSize, uint64_t(count) * sectorSize);
}

ErrorCode clCustomDiskObject::ClearSectors(uint64_t lba, uint32_t count) {
  if (!canWrite) return kErrorNotWritable;
  if (count == 0) return kOk;
  const uint64_t wanted = uint64_t(count) * sectorSize;
  const uint32_t chunk = uint32_t(std::min<uint64_t>(wanted, kMaxTransferBytes));
  uint8_t* buffer = TransferBufferQuiet(chunk);
  if (buffer == nullptr) {
    errorCode("ClearSectors alloc fail", kErrorOutOfMemory);
    return kErrorOutOfMemory;
  }
  std::memset(buffer, 0, chunk);
  // For 3000 sectors of 512 bytes the chunk is 1048576 bytes or 2048 sectors, so the writes are
  // 2048 and 952 sectors.
  const uint32_t perChunk = chunk / sectorSize;
  uint32_t remaining = count;
  while (remaining > 0) {
    const uint32_t n = std::min(remaining, perChunk);
    const ErrorCode error = WriteSectors(buffer, lba, n);
    if (error != kOk) return error;
    lba += n;
    remaining -= n;
  }
  return kOk;
}

ErrorCode clCustomDiskObject::DeleteLayout() { return kErrorNotAvailable; }
ErrorCode clCustomDiskObject::WriteMbrLayout(const uint8_t*, uint32_t) { return kErrorNotAvailable; }
ErrorCode clCustomDiskObject::EndWrite(bool) { return kErrorNotAvailable; }

void clCustomDiskObject::SetLayout(LayoutRecord&& record) { layout = std::move(record); }

void clCustomDiskObject::NewSignature() { SetSignature(Tick()); }

void clCustomDiskObject::GetGuid(uint8_t out[16]) const { std::memcpy(out, guid_, 16); }
void clCustomDiskObject::SetGuid(const uint8_t guid[16]) { std::memcpy(guid_, guid, 16); }

// Signature 0x12345678 gives the bytes 78 56 34 12 followed by twelve zeros.
void clCustomDiskObject::GuidFromSignature() {
  std::memset(guid_, 0, 16);
  PutLe32(guid_, signature_);
}

void clCustomDiskObject::NewGuid() {
  uint8_t fresh[16];
  CreateGuid(fresh);
  SetGuid(fresh);
}

// Asks the disk itself and leaves signature_ alone. A result of 0 can also be the value stored on
// the disk, so it does not prove a failure.
uint32_t clCustomDiskObject::ReadDiskSignature() {
  std::vector<uint8_t> sector;
  try {
    // At least 512 bytes, so that bytes 440 to 443 exist even if sectorSize is smaller.
    sector.assign(std::max<uint32_t>(sectorSize, 512), 0);
  } catch (const std::bad_alloc&) {
    errorCode("ReadDiskSignature alloc fail", kErrorOutOfMemory);
    return 0;
  }
  const ErrorCode error = ReadSectors(sector.data(), 0, 1);
  if (error != kOk) {
    errorCode("ReadDiskSignature read fail", error);
    return 0;
  }
  return GetLe32(sector.data() + 440);
}

}  // namespace d2

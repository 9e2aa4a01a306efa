/*
 * Turns raw NTFS FILE record bytes into checked structs and edits the attributes of such records
 * in place. NtfsLoadFileRecord comes first, because the last word of each 512-byte stride is real
 * data only after NtfsUnprotect has restored it. The header it returns bounds the attribute walk,
 * and the attributes found there lead to names and resident values that the ParseNtfs functions
 * decode. Resize, insert and remove all go through Splice, which keeps the bytes-in-use count at
 * offset 24 in step with the attributes. NtfsProtect puts the record back into its protected form
 * after editing.
 */
#include "filesystems/Ntfsrecordutil.h"

#include <cstring>

#include "engine/Endianfun.h"

namespace d2 {

namespace {

// Covers the fixed fields up to and including the record number at bytes 44 to 47.
constexpr size_t kRecordHeaderSize = 48;
constexpr size_t kResidentHeaderSize = kNtfsResidentHeaderSize;
constexpr size_t kNonResidentHeaderSize = kNtfsNonResidentHeaderSize;

std::u16string ReadUtf16(const uint8_t* p, size_t units) { return NtfsReadUtf16(p, units); }

// Replaces the `oldLength` bytes at `offset` with `newLength` bytes (zero
// for now), moving everything behind them up to bytes in use.
ErrorCode Splice(uint8_t* record, size_t size, size_t offset, size_t oldLength, size_t newLength) {
  // The bytes-in-use and first-attribute fields are read from the record itself, so the fixed
  // header must be there before they can be trusted as limits.
  if (record == nullptr || size < kRecordHeaderSize) return kErrorInvalidData;
  const size_t inUse = GetLe32(record + 24);
  const size_t first = GetLe16(record + 20);
  if (inUse > size || offset < first || !InBounds(inUse, offset, oldLength)) return kErrorInvalidData;
  // The end marker stays behind the last attribute.
  if (offset + oldLength + kNtfsEndMarkerSize > inUse) return kErrorInvalidData;
  // The tail includes the end marker, so it is at least 8 bytes. With 416 bytes in use, offset 56
  // and oldLength 96, it is 416 - 56 - 96 = 264.
  const size_t tail = inUse - offset - oldLength;
  // Written as subtractions so that no sum can overflow. Offset is already known to be within
  // size, and the second subtraction is reached only when newLength fits behind offset.
  if (newLength > size - offset || tail > size - offset - newLength) return kErrorInvalidData;
  // Source and destination usually overlap, so memcpy would not do here.
  std::memmove(record + offset + newLength, record + offset + oldLength, tail);
  // Only the gained bytes are cleared, as they still hold what was there before the move. The
  // leading bytes of the old range keep their content, which is how a resize preserves an
  // attribute.
  if (newLength > oldLength) std::memset(record + offset + oldLength, 0, newLength - oldLength);
  const size_t newInUse = offset + newLength + tail;
  // After shrinking, the end of the old tail is left over behind the new one; clearing it leaves
  // no stale attribute bytes behind the used area.
  if (newInUse < inUse) std::memset(record + newInUse, 0, inUse - newInUse);
  // Growing 96 to 104 bytes in the example above gives 56 + 104 + 264 = 424. Headers and
  // attributes parsed before the edit keep the old numbers, so parse them again before the next
  // walk.
  PutLe32(record + 24, uint32_t(newInUse));
  return kOk;
}

// The array must sit in the first sector in front of its tail word, or
// restoring the tails would overwrite the array itself.
ErrorCode CheckUpdateSequence(const uint8_t* data, size_t size, uint16_t* offset, size_t* sectors) {
  if (data == nullptr || size < kNtfsUsaStride || size % kNtfsUsaStride != 0) return kErrorInvalidData;
  const uint16_t usaOffset = GetLe16(data + 4);
  const uint16_t usaCount = GetLe16(data + 6);
  const size_t count = size / kNtfsUsaStride;
  // Offset 8 is the first byte behind the offset and count fields themselves. The count is one
  // word for the sequence value plus one per stride, so 3 for a 1024-byte record.
  if (usaOffset < 8 || usaOffset % 2 != 0 || usaCount != count + 1) return kErrorInvalidData;
  if (size_t(usaOffset) + 2 * size_t(usaCount) > kNtfsUsaStride - 2) return kErrorInvalidData;
  *offset = usaOffset;
  *sectors = count;
  return kOk;
}

}  // namespace

// Does no bounds check, so the caller must have shown that 2 * units bytes are readable.
// Surrogates are copied as they stand, one unit each.
std::u16string NtfsReadUtf16(const uint8_t* p, size_t units) {
  std::u16string text(units, u'\0');
  for (size_t i = 0; i < units; ++i) text[i] = char16_t(GetLe16(p + 2 * i));
  return text;
}

ErrorCode NtfsUnprotect(uint8_t* data, size_t size) {
  uint16_t usaOffset = 0;
  size_t sectors = 0;
  if (ErrorCode e = CheckUpdateSequence(data, size, &usaOffset, &sectors); e != kOk) return e;
  const uint8_t* usa = data + usaOffset;
  const uint16_t value = GetLe16(usa);
  // A tail that differs from the sequence value means the sectors do not belong to the same write.
  // This pass must finish before the next one starts to overwrite tails.
  for (size_t i = 0; i < sectors; ++i) {
    if (GetLe16(data + (i + 1) * kNtfsUsaStride - 2) != value) return kErrorInvalidData;
  }
  for (size_t i = 0; i < sectors; ++i) {
    // Word 0 of the array is the sequence value, so stride i takes word i + 1. In a 1024-byte
    // record the tails at 510 and 1022 come from array words 1 and 2.
    std::memcpy(data + (i + 1) * kNtfsUsaStride - 2, usa + 2 * (i + 1), 2);
  }
  return kOk;
}

ErrorCode NtfsProtect(uint8_t* data, size_t size) {
  uint16_t usaOffset = 0;
  size_t sectors = 0;
  if (ErrorCode e = CheckUpdateSequence(data, size, &usaOffset, &sectors); e != kOk) return e;
  uint8_t* usa = data + usaOffset;
  for (size_t i = 0; i < sectors; ++i) {
    uint8_t* tail = data + (i + 1) * kNtfsUsaStride - 2;
    // The real word must be saved before the stamp replaces it. For the same reason a second call
    // without NtfsUnprotect in between would save the stamps and lose the data.
    std::memcpy(usa + 2 * (i + 1), tail, 2);
    std::memcpy(tail, usa, 2);
  }
  return kOk;
}

ErrorCode ParseNtfsRecordHeader(const uint8_t* record, size_t size, NtfsRecordHeader* header) {
  if (record == nullptr || size < kRecordHeaderSize || size % kNtfsUsaStride != 0) return kErrorInvalidData;
  if (std::memcmp(record, "FILE", 4) != 0) return kErrorInvalidData;
  NtfsRecordHeader h;
  h.usaOffset = GetLe16(record + 4);
  h.usaCount = GetLe16(record + 6);
  h.logSequenceNumber = GetLe64(record + 8);
  h.sequenceNumber = GetLe16(record + 16);
  h.linkCount = GetLe16(record + 18);
  h.firstAttributeOffset = GetLe16(record + 20);
  h.flags = GetLe16(record + 22);
  h.bytesInUse = GetLe32(record + 24);
  h.bytesAllocated = GetLe32(record + 28);
  h.baseReference = GetLe64(record + 32);
  h.nextAttributeId = GetLe16(record + 40);
  // An array that starts before byte 48 can cover the number's place: at offset 42 its second word
  // already lies at 44. The bytes there are then not read as a number.
  h.hasRecordNumber = h.usaOffset >= kRecordHeaderSize;
  h.recordNumber = h.hasRecordNumber ? GetLe32(record + 44) : 0;

  if (h.bytesAllocated != size || h.bytesInUse > size) return kErrorInvalidData;
  // For a 1024-byte record with the array at 48, attributes may start at 48 + 2 * 3 = 54 at the
  // earliest.
  if (h.firstAttributeOffset < size_t(h.usaOffset) + 2 * size_t(h.usaCount)) return kErrorInvalidData;
  // At least the end marker must fit in front of the end of the used bytes.
  if (!InBounds(h.bytesInUse, h.firstAttributeOffset, 4)) return kErrorInvalidData;
  *header = h;
  return kOk;
}

ErrorCode NtfsLoadFileRecord(uint8_t* record, size_t size, NtfsRecordHeader* header) {
  NtfsRecordHeader h;
  // The header can be parsed while the record is still protected, because its fields lie in the
  // first 48 bytes and no stride tail reaches them. A record refused here or by NtfsUnprotect
  // keeps its bytes, and the caller's header is not filled.
  if (ErrorCode e = ParseNtfsRecordHeader(record, size, &h); e != kOk) return e;
  if (ErrorCode e = NtfsUnprotect(record, size); e != kOk) return e;
  *header = h;
  return kOk;
}

uint64_t NtfsRecordReference(const NtfsRecordHeader& header, uint64_t requestedNumber) {
  // Record number 5 with sequence number 5 gives 0x0005000000000005.
  return NtfsMakeReference(header.hasRecordNumber ? header.recordNumber : requestedNumber, header.sequenceNumber);
}

// Fills a local copy and hands it over only when every check has passed, so a failed call leaves
// the caller's attribute as it was.
ErrorCode ParseNtfsAttribute(const uint8_t* record, size_t limit, size_t offset, NtfsAttribute* attribute) {
  if (record == nullptr || !InBounds(limit, offset, kResidentHeaderSize)) return kErrorInvalidData;
  const uint8_t* p = record + offset;
  NtfsAttribute a;
  a.offset = uint32_t(offset);
  a.type = GetLe32(p);
  a.length = GetLe32(p + 4);
  // Attributes are 8-byte aligned; anything else is not an attribute header.
  if (a.type == kNtfsAttrEnd || a.length < kResidentHeaderSize || a.length % 8 != 0 ||
      !InBounds(limit, offset, a.length))
    return kErrorInvalidData;
  if (p[8] > 1) return kErrorInvalidData;
  a.nonResident = p[8] == 1;
  a.nameLength = p[9];
  a.nameOffset = GetLe16(p + 10);
  a.flags = GetLe16(p + 12);
  a.id = GetLe16(p + 14);
  // For an unnamed attribute the name offset is not checked and means nothing.
  if (a.nameLength != 0 && !InBounds(a.length, a.nameOffset, 2 * size_t(a.nameLength))) return kErrorInvalidData;
  if (!a.nonResident) {
    a.valueLength = GetLe32(p + 16);
    a.valueOffset = GetLe16(p + 20);
    if (!InBounds(a.length, a.valueOffset, a.valueLength)) return kErrorInvalidData;
    // A value that is not empty must start behind the 24-byte header, or it would overlap the
    // fields just read. An empty one may carry a lower offset.
    if (a.valueLength != 0 && a.valueOffset < kResidentHeaderSize) return kErrorInvalidData;
  } else {
    // The fields below reach up to byte 64, while the check at the top vouched for only 24.
    if (a.length < kNonResidentHeaderSize) return kErrorInvalidData;
    a.firstVcn = GetLe64(p + 16);
    a.lastVcn = GetLe64(p + 24);
    a.runListOffset = GetLe16(p + 32);
    a.compressionUnit = GetLe16(p + 34);
    a.allocatedSize = GetLe64(p + 40);
    a.dataSize = GetLe64(p + 48);
    a.initializedSize = GetLe64(p + 56);
    // Even an empty run list has its terminating 0 byte.
    if (a.runListOffset < kNonResidentHeaderSize || a.runListOffset >= a.length) return kErrorInvalidData;
  }
  *attribute = a;
  return kOk;
}

// Keeps the pointer and not a copy, so the record must outlive the walker and must not be edited
// during the walk. The end is the smaller of bytes in use and size, which keeps a header from
// another buffer from leading past this one.
NtfsAttributeWalker::NtfsAttributeWalker(const uint8_t* record, size_t size, const NtfsRecordHeader& header)
    : record_(record),
      end_(header.bytesInUse < size ? header.bytesInUse : size),
      position_(header.firstAttributeOffset) {
  if (record_ == nullptr) error_ = kErrorInvalidData;
}

// Once it has returned false it keeps doing so, and error() tells the regular end from a damaged
// record.
bool NtfsAttributeWalker::Next(NtfsAttribute* attribute) {
  if (done_ || error_ != kOk) return false;
  // Four bytes are enough to recognise the end marker by its type; a full attribute header is
  // checked for later.
  if (!InBounds(end_, position_, 4)) {
    error_ = kErrorInvalidData;  // ran out of used bytes without an end marker
    return false;
  }
  // Must come before the parse, which treats the end type as an error.
  if (GetLe32(record_ + position_) == kNtfsAttrEnd) {
    done_ = true;
    return false;
  }
  NtfsAttribute a;
  if (ErrorCode e = ParseNtfsAttribute(record_, end_, position_, &a); e != kOk) {
    error_ = e;
    return false;
  }
  position_ += a.length;  // at least 24, so the walk ends
  *attribute = a;
  return true;
}

// The offsets mirror those ParseNtfsAttribute reads. Bytes 32 to 39, with the run list offset and
// compression unit, are left alone, as are the type and length.
void NtfsWriteNonResidentFields(uint8_t* record, const NtfsAttribute& attribute) {
  uint8_t* p = record + attribute.offset;
  PutLe64(p + 16, attribute.firstVcn);
  PutLe64(p + 24, attribute.lastVcn);
  PutLe64(p + 40, attribute.allocatedSize);
  PutLe64(p + 48, attribute.dataSize);
  PutLe64(p + 56, attribute.initializedSize);
}

ErrorCode NtfsResizeAttribute(uint8_t* record, size_t size, size_t offset, uint32_t newLength) {
  if (newLength < kResidentHeaderSize || newLength % 8 != 0) return kErrorInvalidData;
  if (record == nullptr || !InBounds(size, offset, 8)) return kErrorInvalidData;
  // Splice needs the old length, so it is read before anything moves and is checked there against
  // the bytes in use.
  const uint32_t oldLength = GetLe32(record + offset + 4);
  if (GetLe32(record + offset) == kNtfsAttrEnd || oldLength < kResidentHeaderSize) return kErrorInvalidData;
  if (ErrorCode e = Splice(record, size, offset, oldLength, newLength); e != kOk) return e;
  // Only the length field follows the new size. Value length, value offset and run list are the
  // caller's to adjust, and shrinking cuts bytes off the attribute's end.
  PutLe32(record + offset + 4, newLength);
  return kOk;
}

ErrorCode NtfsInsertAttribute(uint8_t* record, size_t size, size_t offset, const uint8_t* attribute, uint32_t length) {
  // The length stored in the new attribute must agree with the parameter, or a later walk would
  // step to the wrong place.
  if (attribute == nullptr || length < kResidentHeaderSize || length % 8 != 0 || GetLe32(attribute + 4) != length)
    return kErrorInvalidData;
  // Replacing 0 bytes opens a gap. Offset may be that of the end marker, 408 with 416 bytes in
  // use, which appends. It must be the start of an attribute or the marker, as Splice checks only
  // the range.
  if (ErrorCode e = Splice(record, size, offset, 0, length); e != kOk) return e;
  // The source is read after the record has moved, so it must not point into the record.
  std::memcpy(record + offset, attribute, length);
  return kOk;
}

ErrorCode NtfsRemoveAttribute(uint8_t* record, size_t size, size_t offset) {
  if (record == nullptr || !InBounds(size, offset, 8)) return kErrorInvalidData;
  const uint32_t length = GetLe32(record + offset + 4);
  // The end marker is not an attribute and cannot be removed.
  if (GetLe32(record + offset) == kNtfsAttrEnd || length < kResidentHeaderSize) return kErrorInvalidData;
  return Splice(record, size, offset, length, 0);
}

ErrorCode NtfsWriteEndMarker(uint8_t* record, size_t size, size_t offset) {
  if (record == nullptr || offset % 8 != 0 || !InBounds(size, offset, kNtfsEndMarkerSize)) return kErrorInvalidData;
  PutLe32(record + offset, kNtfsAttrEnd);
  PutLe32(record + offset + 4, 0);
  // A marker at 56 gives 64 bytes in use. Bytes behind it are not cleared.
  PutLe32(record + 24, uint32_t(offset + kNtfsEndMarkerSize));
  return kOk;
}

std::u16string NtfsAttributeName(const uint8_t* record, const NtfsAttribute& attribute) {
  return ReadUtf16(record + attribute.offset + attribute.nameOffset, attribute.nameLength);
}

// Compares code units exactly, with no case folding. An empty name matches only an unnamed
// attribute.
bool NtfsAttributeNameIs(const uint8_t* record, const NtfsAttribute& attribute, std::u16string_view name) {
  if (attribute.nameLength != name.size()) return false;
  const uint8_t* p = record + attribute.offset + attribute.nameOffset;
  for (size_t i = 0; i < name.size(); ++i) {
    if (GetLe16(p + 2 * i) != name[i]) return false;
  }
  return true;
}

// An empty resident value still yields a pointer, so go by valueLength before reading.
const uint8_t* NtfsResidentValue(const uint8_t* record, const NtfsAttribute& attribute) {
  if (attribute.nonResident) return nullptr;
  return record + attribute.offset + attribute.valueOffset;
}

// Looks at this one record and does not follow an attribute list. It stops at the first match, so
// damage behind that goes unnoticed.
ErrorCode FindNtfsAttribute(const uint8_t* record, size_t size, const NtfsRecordHeader& header, uint32_t type,
                            std::u16string_view name, NtfsAttribute* attribute) {
  NtfsAttributeWalker walk(record, size, header);
  NtfsAttribute a;
  while (walk.Next(&a)) {
    if (a.type == type && NtfsAttributeNameIs(record, a, name)) {
      *attribute = a;
      return kOk;
    }
  }
  // Keeps a damaged record apart from one that was read to its end marker without a match.
  return walk.error() != kOk ? walk.error() : kErrorNoDevice;
}

ErrorCode ParseNtfsStandardInformation(const uint8_t* value, size_t size, NtfsStandardInformation* info) {
  // 48 bytes in NTFS 1.2, 72 from 3.0 on; the fields read here are in both.
  if (value == nullptr || size < 48) return kErrorInvalidData;
  info->creationTime = GetLe64(value);
  info->modificationTime = GetLe64(value + 8);
  info->changeTime = GetLe64(value + 16);
  info->accessTime = GetLe64(value + 24);
  info->fileAttributes = GetLe32(value + 32);
  return kOk;
}

ErrorCode ParseNtfsVolumeInformation(const uint8_t* value, size_t size, NtfsVolumeInformation* info) {
  if (value == nullptr || size < kNtfsVolumeInformationSize) return kErrorInvalidData;
  info->majorVersion = value[8];
  info->minorVersion = value[9];
  info->flags = GetLe16(value + kNtfsVolumeFlagsOffset);
  return kOk;
}

ErrorCode ParseNtfsFileName(const uint8_t* value, size_t size, NtfsFileName* fileName) {
  if (value == nullptr || size < kNtfsFileNameHeaderSize) return kErrorInvalidData;
  const uint8_t length = value[64];
  const uint8_t nameSpace = value[65];
  if (length == 0 || nameSpace > kNtfsNameWin32AndDos) return kErrorInvalidData;
  // The length counts code units: a 4-unit name needs 66 + 8 = 74 bytes. Extra bytes behind the
  // name are accepted.
  if (!InBounds(size, kNtfsFileNameHeaderSize, 2 * size_t(length))) return kErrorInvalidData;
  NtfsFileName f;
  f.parentReference = GetLe64(value);
  f.creationTime = GetLe64(value + 8);
  f.modificationTime = GetLe64(value + 16);
  f.changeTime = GetLe64(value + 24);
  f.accessTime = GetLe64(value + 32);
  f.allocatedSize = GetLe64(value + 40);
  f.dataSize = GetLe64(value + 48);
  f.fileAttributes = GetLe32(value + 56);
  f.reparseValue = GetLe32(value + 60);
  f.nameSpace = nameSpace;
  f.name = ReadUtf16(value + kNtfsFileNameHeaderSize, length);
  *fileName = std::move(f);
  return kOk;
}

ErrorCode ParseNtfsAttributeListEntry(const uint8_t* list, size_t size, size_t offset, NtfsAttributeListEntry* entry) {
  // An offset equal to size fails here, so a loop over the list must stop at its end by itself.
  if (list == nullptr || !InBounds(size, offset, kNtfsAttributeListEntryMin)) return kErrorInvalidData;
  const uint8_t* p = list + offset;
  NtfsAttributeListEntry e;
  e.type = GetLe32(p);
  e.length = GetLe16(p + 4);
  e.nameLength = p[6];
  e.nameOffset = p[7];
  if (e.length < kNtfsAttributeListEntryMin || !InBounds(size, offset, e.length)) return kErrorInvalidData;
  // The name must lie inside its own entry, not just inside the list: 5 units at offset 26 need an
  // entry length of at least 36.
  if (e.nameLength != 0 && !InBounds(e.length, e.nameOffset, 2 * size_t(e.nameLength))) return kErrorInvalidData;
  e.firstVcn = GetLe64(p + 8);
  e.reference = GetLe64(p + 16);
  e.id = GetLe16(p + 24);
  if (e.nameLength != 0) e.name = ReadUtf16(p + e.nameOffset, e.nameLength);
  *entry = std::move(e);
  return kOk;
}

}  // namespace d2

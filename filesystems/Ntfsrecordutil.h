// NTFS FILE records as bytes: the update-sequence protection, the record
// header, the attribute walk and the values of $STANDARD_INFORMATION,
// $FILE_NAME and $ATTRIBUTE_LIST entries. Pure functions over buffers: every
// offset and length taken from the bytes is checked before use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/Errorcodes.h"

namespace d2 {

constexpr uint32_t kNtfsAttrStandardInformation = 0x10;
constexpr uint32_t kNtfsAttrAttributeList = 0x20;
constexpr uint32_t kNtfsAttrFileName = 0x30;
constexpr uint32_t kNtfsAttrVolumeName = 0x60;
constexpr uint32_t kNtfsAttrVolumeInformation = 0x70;
constexpr uint32_t kNtfsAttrData = 0x80;
constexpr uint32_t kNtfsAttrIndexRoot = 0x90;
constexpr uint32_t kNtfsAttrIndexAllocation = 0xA0;
constexpr uint32_t kNtfsAttrBitmap = 0xB0;
constexpr uint32_t kNtfsAttrEnd = 0xFFFFFFFF;

constexpr uint16_t kNtfsRecordInUse = 0x01;
constexpr uint16_t kNtfsRecordDirectory = 0x02;

// The update sequence always strides 512 bytes, whatever the sector size.
constexpr uint32_t kNtfsUsaStride = 512;

constexpr uint8_t kNtfsNamePosix = 0;
constexpr uint8_t kNtfsNameWin32 = 1;
constexpr uint8_t kNtfsNameDos = 2;
constexpr uint8_t kNtfsNameWin32AndDos = 3;

// $FILE_NAME's marker for a folder with a file-name index.
constexpr uint32_t kNtfsFileNameIndexPresent = 0x10000000;

// The layout this program writes: the array right behind the 48-byte header.
constexpr uint16_t kNtfsRecordUsaOffset = 48;
constexpr size_t kNtfsResidentHeaderSize = 24;
constexpr size_t kNtfsNonResidentHeaderSize = 64;
// The end marker: the type 0xFFFFFFFF and 4 zero bytes.
constexpr size_t kNtfsEndMarkerSize = 8;

inline uint16_t NtfsUsaCount(size_t size) { return uint16_t(size / kNtfsUsaStride + 1); }
// 56 for a 1024-byte record.
inline uint16_t NtfsFirstAttributeOffset(size_t size) {
  return uint16_t((kNtfsRecordUsaOffset + 2 * size_t(NtfsUsaCount(size)) + 7) & ~size_t(7));
}
inline size_t NtfsAlign8(size_t v) { return (v + 7) & ~size_t(7); }

// A file reference: record number in the low 48 bits, sequence in the high 16.
constexpr uint64_t kNtfsRecordNumberMask = 0x0000FFFFFFFFFFFFull;
inline uint64_t NtfsRecordNumber(uint64_t reference) { return reference & kNtfsRecordNumberMask; }
inline uint16_t NtfsReferenceSequence(uint64_t reference) { return uint16_t(reference >> 48); }
inline uint64_t NtfsMakeReference(uint64_t recordNumber, uint16_t sequence) {
  return (recordNumber & kNtfsRecordNumberMask) | (uint64_t(sequence) << 48);
}

// Update sequence over a FILE record or INDX block of `size` bytes (a
// multiple of 512). Unprotect checks the array offset and count and every
// sector tail before it changes a byte: on an error the buffer is untouched.
ErrorCode NtfsUnprotect(uint8_t* data, size_t size);
// Saves each sector's last word into the array and stamps the sequence value
// there; the value itself is kept as the caller set it.
ErrorCode NtfsProtect(uint8_t* data, size_t size);

struct NtfsRecordHeader {
  uint16_t usaOffset = 0;
  uint16_t usaCount = 0;
  uint64_t logSequenceNumber = 0;
  uint16_t sequenceNumber = 0;
  uint16_t linkCount = 0;
  uint16_t firstAttributeOffset = 0;
  uint16_t flags = 0;
  uint32_t bytesInUse = 0;
  uint32_t bytesAllocated = 0;
  uint64_t baseReference = 0;
  uint16_t nextAttributeId = 0;
  bool hasRecordNumber = false;  // the array offset leaves room for it (>= 48)
  uint32_t recordNumber = 0;
};

// Header of a FILE record of `size` bytes (the volume's record size): magic,
// allocated size equal to `size`, bytes in use within it, the first
// attribute behind the update sequence array. Does not touch the sectors.
ErrorCode ParseNtfsRecordHeader(const uint8_t* record, size_t size, NtfsRecordHeader* header);
// The header check followed by the update-sequence check, as a record is
// read from disk.
ErrorCode NtfsLoadFileRecord(uint8_t* record, size_t size, NtfsRecordHeader* header);
// The record's own reference: its stored number (or `requestedNumber` when
// the header is too old to carry one) with its sequence number.
uint64_t NtfsRecordReference(const NtfsRecordHeader& header, uint64_t requestedNumber);

struct NtfsAttribute {
  uint32_t offset = 0;  // from the start of the record
  uint32_t type = 0;
  uint32_t length = 0;
  bool nonResident = false;
  uint8_t nameLength = 0;   // UTF-16 code units
  uint16_t nameOffset = 0;  // from the start of the attribute
  uint16_t flags = 0;
  uint16_t id = 0;
  // Resident.
  uint32_t valueLength = 0;
  uint16_t valueOffset = 0;  // from the start of the attribute
  // Non-resident.
  uint64_t firstVcn = 0;
  uint64_t lastVcn = 0;        // all ones for an empty attribute
  uint16_t runListOffset = 0;  // from the start of the attribute
  uint16_t compressionUnit = 0;
  uint64_t allocatedSize = 0;
  uint64_t dataSize = 0;
  uint64_t initializedSize = 0;
};

// Walks the attributes of a record whose header was accepted by
// ParseNtfsRecordHeader. Each attribute, its name, its value or run list
// offset must lie inside the bytes in use; an attribute that does not, or a
// list without an end marker, stops the walk with error() set.
//
//   NtfsAttributeWalker walk(record, size, header);
//   NtfsAttribute a;
//   while (walk.Next(&a)) { ... }
//   if (walk.error() != kOk) ...
class NtfsAttributeWalker {
 public:
  NtfsAttributeWalker(const uint8_t* record, size_t size, const NtfsRecordHeader& header);
  bool Next(NtfsAttribute* attribute);
  ErrorCode error() const { return error_; }

 private:
  const uint8_t* record_;
  size_t end_;  // bytes in use
  size_t position_;
  ErrorCode error_ = kOk;
  bool done_ = false;
};

// Parses one attribute header at `offset` inside `limit` bytes of `record`.
ErrorCode ParseNtfsAttribute(const uint8_t* record, size_t limit, size_t offset, NtfsAttribute* attribute);

// Writes the VCN and size fields of `attribute` (non-resident) back into the
// header at attribute.offset; the caller has checked the attribute fits.
void NtfsWriteNonResidentFields(uint8_t* record, const NtfsAttribute& attribute);

// Edits of a record whose attributes end in the end marker and whose bytes
// in use end 8 bytes behind it. The attributes behind the edited place move
// and bytes in use follows; nothing changes when the result would not fit
// the record's `size` bytes or the place is not inside the attributes.
//
// The attribute at `offset` gets `newLength` bytes (a multiple of 8, at
// least 24); bytes it gains are zero.
ErrorCode NtfsResizeAttribute(uint8_t* record, size_t size, size_t offset, uint32_t newLength);
// `length` bytes of a whole attribute put in at `offset`, in front of the
// attribute (or end marker) there.
ErrorCode NtfsInsertAttribute(uint8_t* record, size_t size, size_t offset, const uint8_t* attribute, uint32_t length);
ErrorCode NtfsRemoveAttribute(uint8_t* record, size_t size, size_t offset);
// Puts the end marker at `offset` and sets bytes in use behind it.
ErrorCode NtfsWriteEndMarker(uint8_t* record, size_t size, size_t offset);

// UTF-16 code units stored little-endian at `p`.
std::u16string NtfsReadUtf16(const uint8_t* p, size_t units);

// The name of an attribute the walker returned.
std::u16string NtfsAttributeName(const uint8_t* record, const NtfsAttribute& attribute);
bool NtfsAttributeNameIs(const uint8_t* record, const NtfsAttribute& attribute, std::u16string_view name);
// The resident value of an attribute the walker returned (null when non-resident).
const uint8_t* NtfsResidentValue(const uint8_t* record, const NtfsAttribute& attribute);

// First attribute of `type` and `name` in one record; kErrorNoDevice (2)
// when there is none, the walker's error when the record is damaged.
ErrorCode FindNtfsAttribute(const uint8_t* record, size_t size, const NtfsRecordHeader& header, uint32_t type,
                            std::u16string_view name, NtfsAttribute* attribute);

struct NtfsStandardInformation {
  uint64_t creationTime = 0;
  uint64_t modificationTime = 0;
  uint64_t changeTime = 0;
  uint64_t accessTime = 0;
  uint32_t fileAttributes = 0;
};
ErrorCode ParseNtfsStandardInformation(const uint8_t* value, size_t size, NtfsStandardInformation* info);

// $VOLUME_INFORMATION: 8 reserved bytes, the version, then the flags.
constexpr size_t kNtfsVolumeInformationSize = 12;
constexpr size_t kNtfsVolumeFlagsOffset = 10;
constexpr uint16_t kNtfsVolumeDirty = 0x0001;
struct NtfsVolumeInformation {
  uint8_t majorVersion = 0;
  uint8_t minorVersion = 0;
  uint16_t flags = 0;
};
ErrorCode ParseNtfsVolumeInformation(const uint8_t* value, size_t size, NtfsVolumeInformation* info);

struct NtfsFileName {
  uint64_t parentReference = 0;
  uint64_t creationTime = 0;
  uint64_t modificationTime = 0;
  uint64_t changeTime = 0;
  uint64_t accessTime = 0;
  uint64_t allocatedSize = 0;
  uint64_t dataSize = 0;
  uint32_t fileAttributes = 0;
  uint32_t reparseValue = 0;
  uint8_t nameSpace = 0;
  std::u16string name;
};
constexpr size_t kNtfsFileNameHeaderSize = 66;
// A $FILE_NAME value or file-name index key of `size` bytes.
ErrorCode ParseNtfsFileName(const uint8_t* value, size_t size, NtfsFileName* fileName);

struct NtfsAttributeListEntry {
  uint32_t type = 0;
  uint16_t length = 0;
  uint8_t nameLength = 0;
  uint8_t nameOffset = 0;
  uint64_t firstVcn = 0;
  uint64_t reference = 0;  // the record holding the attribute
  uint16_t id = 0;
  std::u16string name;
};
constexpr size_t kNtfsAttributeListEntryMin = 26;
// The entry at `offset` of an attribute list value of `size` bytes. The next
// entry starts at offset + length; a length below the header or past the end
// is an error, so a walk by length always advances.
ErrorCode ParseNtfsAttributeListEntry(const uint8_t* list, size_t size, size_t offset, NtfsAttributeListEntry* entry);

}  // namespace d2

/*
 * Gathers the records of one NTFS file into a set in memory, makes blank target records to match,
 * and finds and measures the attributes spread over them. A set is read first: the base record,
 * its attribute list, then the extension records that list names. The lookups, and the loads built
 * on them, work on the set's attribute index, so NtfsFileRecordsLoadAttributes has to run before
 * them and again after attributes move. Once a copy has laid out its segments anew,
 * NormalizeSegmentSizes brings the size fields back in line. Reading and creating build the set in
 * a local and move it out at the end, so a failure leaves the caller's set as it was.
 */
#include "filesystems/Ntfsfilerecordsutil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_set>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Endianfun.h"
#include "filesystems/Ntfsrunlistutil.h"
#include "windows/Messageutil.h"

namespace d2 {

namespace {

// NTFS keeps an attribute list under 256 KiB.
constexpr uint64_t kMaxAttributeListBytes = 256 * 1024;
// Above this a whole attribute is not held in memory.
constexpr uint64_t kMaxLoadBytes = uint64_t(1) << 30;

// Hands back the code it was given, so a failing check can log, raise and return in one statement.
ErrorCode Fail(const char* text, ErrorCode code) {
  errorCode(text, code);
  RaiseFileSystemProblem();
  return code;
}

bool SameName(const uint8_t* record, const NtfsAttribute& a, std::u16string_view name) {
  return NtfsAttributeNameIs(record, a, name);
}

}  // namespace

// data_ points into the vector's own block. A move hands that block over and the pointer stays
// right; a copy would leave it aimed at the other object's bytes, which is why copying is deleted.
NtfsRecordBuffer NtfsRecordBuffer::Owned(size_t size) {
  NtfsRecordBuffer b;
  b.storage_.assign(size, 0);
  b.data_ = b.storage_.data();
  b.size_ = size;
  return b;
}

// storage_ stays empty, which is how owned() tells a view. Writes through a view land directly in
// the larger buffer.
NtfsRecordBuffer NtfsRecordBuffer::View(uint8_t* data, size_t size) {
  NtfsRecordBuffer b;
  b.data_ = data;
  b.size_ = size;
  return b;
}

uint8_t* FileRecordSet::Record(int position) const {
  // An empty set has no base bytes, so the base position gives null as well when the record is not
  // in use.
  if (position == kNtfsBasePosition) return base.data();
  if (position < 0 || size_t(position) >= extensions.size()) return nullptr;
  return extensions[size_t(position)].data();
}

// Unlike Record, a position that does not exist is not reported here: anything outside the
// extensions gets the base record's reference.
uint64_t FileRecordSet::ReferenceAt(int position) const {
  if (position >= 0 && size_t(position) < extensionReferences.size()) return extensionReferences[size_t(position)];
  return reference;
}

ErrorCode ReadAttrList(clNtfsSource& source, const uint8_t* base, size_t size, const NtfsRecordHeader& header,
                       std::vector<uint8_t>* list, bool* present) {
  *present = false;
  NtfsAttribute a;
  const ErrorCode found = FindNtfsAttribute(base, size, header, kNtfsAttrAttributeList, u"", &a);
  // Not found is the normal case of a file that fits in one record, so it is neither logged nor
  // raised, and `list` is left alone.
  if (found == kErrorNoDevice) return kOk;
  if (found != kOk) return Fail("NTFS ReadAttrList - attribute fail", found);
  if (!a.nonResident) {
    const uint8_t* value = NtfsResidentValue(base, a);
    list->assign(value, value + a.valueLength);
    *present = true;
    return kOk;
  }
  // The value is read from this one segment, so it has to begin at VCN 0; a later segment would
  // give the middle of the list as if it were its start.
  if (a.firstVcn != 0) return Fail("NTFS ReadAttrList - StartVcn fail", kErrorInvalidData);
  ClusterList clusters;
  if (ErrorCode e = LoadClusterList(base, a, &clusters); e != kOk)
    return Fail("NTFS ReadAttrList - Load ClusterList fail", e);
  const uint64_t cluster = source.ClusterSize();
  uint64_t bytes = 0;
  // The overflow test comes first because the others rely on `bytes`. The allocation may exceed
  // the limit by one cluster for rounding: with 4096-byte clusters up to 266240 bytes pass, while
  // the data size itself stops at 262144.
  if (cluster == 0 || __builtin_mul_overflow(clusters.clusterCount, cluster, &bytes) || a.dataSize > bytes ||
      a.dataSize > kMaxAttributeListBytes || bytes > kMaxAttributeListBytes + cluster)
    return Fail("NTFS ReadAttrList - allocate buffer fail", kErrorInvalidData);
  std::vector<uint8_t> data;
  try {
    data.assign(size_t(bytes), 0);
  } catch (const std::bad_alloc&) {
    return Fail("NTFS ReadAttrList - allocate buffer fail", kErrorOutOfMemory);
  }
  if (ErrorCode e = source.ReadSourceClusters(clusters, data.data()); e != kOk)
    return Fail("NTFS ReadAttrList - read fail", e);
  // The read fills whole clusters. Without the cut, a 300-byte list in a 4096-byte cluster would
  // have its slack parsed as entries.
  data.resize(size_t(a.dataSize));
  *list = std::move(data);
  *present = true;
  return kOk;
}

// A list has an entry for each attribute, so one extension record usually turns up several times;
// `seen` keeps the first. Whole references are compared, sequence number included. One bad entry
// rejects the list and leaves `references` unchanged.
ErrorCode SaveExtMftNo(const uint8_t* list, size_t size, uint64_t baseReference, std::vector<uint64_t>* references) {
  std::vector<uint64_t> found;
  std::unordered_set<uint64_t> seen;
  // With entries of at least 26 bytes, a 260-byte list can name no more than 10 records.
  const size_t limit = size / kNtfsAttributeListEntryMin;
  // Entries are at least 26 bytes long, so the walk ends with the list.
  for (size_t offset = 0; offset < size;) {
    NtfsAttributeListEntry entry;
    if (ParseNtfsAttributeListEntry(list, size, offset, &entry) != kOk) return kErrorInvalidData;
    offset += entry.length;
    if (entry.reference == baseReference || !seen.insert(entry.reference).second) continue;
    if (found.size() >= limit) return kErrorInvalidData;
    found.push_back(entry.reference);
  }
  *references = std::move(found);
  return kOk;
}

ErrorCode ReadFileRecords(clNtfsSource& source, uint64_t recordNumber, FileRecordSet* set) {
  const uint32_t size = source.RecordSize();
  FileRecordSet s;
  try {
    s.base = NtfsRecordBuffer::Owned(size);
  } catch (const std::bad_alloc&) {
    return Fail("NTFS read FileRecords - allocate fail", kErrorOutOfMemory);
  }
  if (ErrorCode e = source.ReadSourceFileRecord(recordNumber, s.base.data()); e != kOk) return e;
  NtfsRecordHeader header;
  if (ErrorCode e = ParseNtfsRecordHeader(s.base.data(), size, &header); e != kOk)
    return Fail("NTFS read FileRecords - check base FileRecord fail", e);
  s.reference = NtfsRecordReference(header, recordNumber);
  // A base record names no base of its own, and the number must survive being packed into the
  // reference. This comes before the in-use test, so a free record that still names a base is an
  // error and not an empty set.
  if (header.baseReference != 0 || s.RecordNumber() != recordNumber)
    return Fail("NTFS read FileRecords - check base FileRecord fail", kErrorInvalidData);
  // The reference is kept in the otherwise empty set, so the caller still learns the sequence
  // number of the free record.
  if ((header.flags & kNtfsRecordInUse) == 0) {
    *set = FileRecordSet{};
    set->reference = s.reference;
    return kOk;
  }

  std::vector<uint8_t> list;
  bool hasList = false;
  if (ErrorCode e = ReadAttrList(source, s.base.data(), size, header, &list, &hasList); e != kOk) return e;
  if (hasList) {
    if (SaveExtMftNo(list.data(), list.size(), s.reference, &s.extensionReferences) != kOk)
      return Fail("NTFS read FileRecords - SaveExtMftNo fail", kErrorInvalidData);
  }
  for (size_t i = 0; i < s.extensionReferences.size(); ++i) {
    const uint64_t reference = s.extensionReferences[i];
    const uint64_t number = NtfsRecordNumber(reference);
    try {
      // Pushed in the order of extensionReferences: a position indexes both vectors, so they must
      // stay parallel.
      s.extensions.push_back(NtfsRecordBuffer::Owned(size));
    } catch (const std::bad_alloc&) {
      return Fail("NTFS FileRecords allocate ext data fail", kErrorOutOfMemory);
    }
    if (ErrorCode e = source.ReadSourceFileRecord(number, s.extensions.back().data()); e != kOk) {
      char text[96];
      std::snprintf(text, sizeof text, "NTFS FileRecords[%i] read fail", int(number));
      return Fail(text, e);
    }
    NtfsRecordHeader ext;
    // The link has to hold both ways: the extension names this base, and its own sequence number
    // is the one the list expects. If the list says sequence 5 and the record has since been
    // reused as 6, the references differ and the file is refused.
    if (ParseNtfsRecordHeader(s.extensions.back().data(), size, &ext) != kOk || ext.baseReference != s.reference ||
        (ext.flags & kNtfsRecordInUse) == 0 || NtfsRecordReference(ext, number) != reference)
      return Fail("NTFS read FileRecords - check ext FileRecoed fail", kErrorInconsistent);
  }
  *set = std::move(s);
  // The attribute index is still empty at this point; lookups on the set find nothing until it is
  // loaded.
  return kOk;
}

// The target record size may differ from the source's, so each source header is parsed with the
// source's size and every layout field is worked out from the target's. With an image, a failure
// part way leaves the slots already formatted in it, though `target` is not set.
ErrorCode CreateTargetFileRecords(const FileRecordSet& source, const NtfsTargetMft& mft, FileRecordSet* target) {
  const uint32_t size = mft.recordSize;
  // The update sequence covers the record in strides, so the size has to be a whole number of
  // them.
  if (!source.InUse() || size < kNtfsUsaStride || size % kNtfsUsaStride != 0) return kErrorInvalidData;
  FileRecordSet t;
  t.reference = source.reference;
  t.extensionReferences = source.extensionReferences;
  // Positions run from the base at -1: with two extensions RecordCount() is 3 and the loop visits
  // -1, 0 and 1.
  for (int position = kNtfsBasePosition; position < source.RecordCount() - 1; ++position) {
    const uint64_t number = NtfsRecordNumber(source.ReferenceAt(position));
    if (number >= mft.recordCount) return Fail("NTFS create TargetFileRecord fail - index too large", kErrorInvalidData);
    NtfsRecordBuffer buffer;
    if (mft.image != nullptr) {
      // number < recordCount keeps the product far from overflowing.
      const uint64_t at = number * size;
      // Testing `at` first keeps the subtraction from wrapping. Record 5 of 1024 bytes starts at
      // 5120, so the image must hold at least 6144 bytes.
      if (at > mft.imageBytes || mft.imageBytes - at < size)
        return Fail("NTFS create TargetFileRecord fail - index too large", kErrorInvalidData);
      buffer = NtfsRecordBuffer::View(mft.image + at, size);
    } else {
      try {
        buffer = NtfsRecordBuffer::Owned(size);
      } catch (const std::bad_alloc&) {
        return Fail("NTFS create TargetFileRecord fail - allocate fail", kErrorOutOfMemory);
      }
    }
    const uint8_t* from = source.Record(position);
    NtfsRecordHeader h;
    if (ErrorCode e = ParseNtfsRecordHeader(from, source.RecordSize(), &h); e != kOk) return e;
    uint8_t* r = buffer.data();
    // A slot in the image may hold earlier contents; clearing it makes every field not set below
    // zero.
    std::memset(r, 0, size);
    std::memcpy(r, "FILE", 4);
    PutLe16(r + 4, kNtfsRecordUsaOffset);
    PutLe16(r + 6, NtfsUsaCount(size));
    PutLe64(r + 8, h.logSequenceNumber);
    PutLe16(r + 16, h.sequenceNumber);
    PutLe16(r + 18, h.linkCount);
    PutLe16(r + 20, NtfsFirstAttributeOffset(size));
    PutLe16(r + 22, h.flags);
    PutLe32(r + 28, size);
    // Can be copied as it is because the target keeps both record numbers and sequence numbers, so
    // the reference names the same base there.
    PutLe64(r + 32, h.baseReference);
    PutLe16(r + 40, h.nextAttributeId);
    PutLe32(r + 44, uint32_t(number));
    PutLe16(r + kNtfsRecordUsaOffset, h.sequenceNumber);
    if (ErrorCode e = NtfsWriteEndMarker(r, size, NtfsFirstAttributeOffset(size)); e != kOk) return e;
    if (position == kNtfsBasePosition)
      t.base = std::move(buffer);
    else
      t.extensions.push_back(std::move(buffer));
  }
  *target = std::move(t);
  return kOk;
}

// The old index is dropped first, so after a failure it holds the attributes gathered up to the
// bad record, not the previous ones.
ErrorCode NtfsFileRecordsLoadAttributes(FileRecordSet* set) {
  set->attributes.clear();
  if (!set->InUse()) return kErrorInvalidData;
  // A file's record seldom holds more; one allocation instead of growing.
  set->attributes.reserve(8);
  for (int position = kNtfsBasePosition; position < set->RecordCount() - 1; ++position) {
    const uint8_t* record = set->Record(position);
    NtfsRecordHeader header;
    if (ErrorCode e = ParseNtfsRecordHeader(record, set->RecordSize(), &header); e != kOk) return e;
    NtfsAttributeWalker walk(record, set->RecordSize(), header);
    NtfsAttribute a;
    while (walk.Next(&a)) set->attributes.push_back({position, a});
    // The walk stops both at the end of the record and at an attribute that does not parse; the
    // error code tells the two apart.
    if (walk.error() != kOk) return walk.error();
  }
  return kOk;
}

// The result points into set.attributes and is invalid once the index is reloaded. The base record
// comes first in the index, so its match wins over one in an extension.
const NtfsAttributeRef* FindNtfsResidentAttribute(const FileRecordSet& set, uint32_t type, std::u16string_view name) {
  for (const NtfsAttributeRef& r : set.attributes) {
    if (r.attribute.type == type && !r.attribute.nonResident && SameName(set.Record(r.position), r.attribute, name))
      return &r;
  }
  return nullptr;
}

// Matches the exact start of a segment, not a VCN inside it: with segments 0-99 and 100-149,
// asking for 100 finds the second and asking for 120 finds none.
const NtfsAttributeRef* FindNtfsSegment(const FileRecordSet& set, uint32_t type, std::u16string_view name,
                                        uint64_t firstVcn) {
  for (const NtfsAttributeRef& r : set.attributes) {
    if (r.attribute.type == type && r.attribute.nonResident && r.attribute.firstVcn == firstVcn &&
        SameName(set.Record(r.position), r.attribute, name))
      return &r;
  }
  return nullptr;
}

// A $FILE_NAME that does not parse is passed over, so one damaged name does not hide a good one
// after it.
bool FindNtfsFileNameForParent(const FileRecordSet& set, uint64_t parentReference, NtfsFileName* name) {
  for (const NtfsAttributeRef& r : set.attributes) {
    if (r.attribute.type != kNtfsAttrFileName || r.attribute.nonResident) continue;
    NtfsFileName f;
    if (ParseNtfsFileName(NtfsResidentValue(set.Record(r.position), r.attribute), r.attribute.valueLength, &f) != kOk)
      continue;
    if (f.parentReference == parentReference && f.nameSpace != kNtfsNameDos) {
      *name = std::move(f);
      return true;
    }
  }
  return false;
}

bool HasNtfsFileNameForKey(const FileRecordSet& set, const uint8_t* key, size_t keyLength) {
  if (key == nullptr || keyLength < kNtfsFileNameHeaderSize) return false;
  // Byte 64 counts UTF-16 units, not bytes: a name of 5 characters such as a.txt takes 10 bytes
  // after the header, and the key must be long enough for them.
  const size_t nameBytes = 2 * size_t(key[64]);
  if (!InBounds(keyLength, kNtfsFileNameHeaderSize, nameBytes)) return false;
  for (const NtfsAttributeRef& r : set.attributes) {
    if (r.attribute.type != kNtfsAttrFileName || r.attribute.nonResident) continue;
    if (r.attribute.valueLength < kNtfsFileNameHeaderSize + nameBytes) continue;
    const uint8_t* v = NtfsResidentValue(set.Record(r.position), r.attribute);
    // The first 8 bytes are the parent reference, byte 64 the name length and byte 65 the
    // namespace. Names are compared byte for byte, so a difference in case is a mismatch.
    if (std::memcmp(v, key, 8) == 0 && v[64] == key[64] && v[65] == key[65] &&
        std::memcmp(v + kNtfsFileNameHeaderSize, key + kNtfsFileNameHeaderSize, nameBytes) == 0)
      return true;
  }
  return false;
}

ErrorCode LoadAttributeClusterList(const FileRecordSet& set, uint32_t type, std::u16string_view name,
                                   uint32_t clusterSize, ClusterList* list) {
  const NtfsAttributeRef* first = FindNtfsSegment(set, type, name, 0);
  if (first == nullptr) return Fail("NTFS FileRecords LoadClusterList - index not found", kErrorNoDevice);
  const NtfsAttribute& a = first->attribute;
  // A last VCN of all ones with nothing allocated is an attribute without clusters. It has to be
  // taken out here, since the checks below reject both values.
  if (a.lastVcn == ~uint64_t(0) && a.allocatedSize == 0) {
    *list = ClusterList{};
    list->byteLength = a.dataSize;
    return kOk;
  }
  if (clusterSize == 0 || a.allocatedSize % clusterSize != 0 || a.allocatedSize == 0 || a.lastVcn == ~uint64_t(0))
    return Fail("NTFS FileRecords LoadClusterList - cluster count found", kErrorInvalidData);
  // With 40960 bytes allocated in 4096-byte clusters the total is 10. Segments 0-5 and 6-9 give a
  // next VCN of 6, which is looked up, then 10, which ends the walk.
  const uint64_t total = a.allocatedSize / clusterSize;
  ClusterList whole;
  // Each step consumes a segment whose first VCN is above the last one, so
  // the walk ends within the set's attributes.
  for (const NtfsAttributeRef* segment = first; segment != nullptr;) {
    ClusterList part;
    if (ErrorCode e = LoadClusterList(set.Record(segment->position), segment->attribute, &part); e != kOk) return e;
    whole.extents.insert(whole.extents.end(), part.extents.begin(), part.extents.end());
    whole.clusterCount += part.clusterCount;
    const uint64_t next = segment->attribute.lastVcn + 1;
    if (next >= total) break;
    segment = FindNtfsSegment(set, type, name, next);
    // A gap in the chain is damage and gets its own code; kErrorNoDevice is kept for an attribute
    // that has no first segment.
    if (segment == nullptr) return Fail("NTFS FileRecords LoadClusterList - index not found", kErrorInvalidData);
  }
  // The walk follows the VCNs in the headers, while this counts the clusters the run lists really
  // map; a run list shorter or longer than its header claims is caught here.
  if (whole.clusterCount != total) return Fail("NTFS FileRecords LoadClusterList - ListCount fail", kErrorInvalidData);
  whole.byteLength = a.dataSize;
  *list = std::move(whole);
  return kOk;
}

ErrorCode NonResidentAttributeLoad(clNtfsSource& source, const FileRecordSet& set, uint32_t type,
                                   std::u16string_view name, std::vector<uint8_t>* data, uint64_t* dataSize) {
  const NtfsAttributeRef* first = FindNtfsSegment(set, type, name, 0);
  if (first == nullptr) return Fail("NonResidentAttributeLoad - ClusterList fail", kErrorNoDevice);
  const NtfsAttribute& a = first->attribute;
  char text[160];
  // Ensures that the data size handed back lies within the buffer handed back.
  if (a.dataSize > a.allocatedSize) {
    std::snprintf(text, sizeof text, "NonResidentAttributeLoad - RealSize[%lld] > AllocSize[%lld]",
                  (long long)a.dataSize, (long long)a.allocatedSize);
    return Fail(text, kErrorInvalidData);
  }
  ClusterList list;
  if (ErrorCode e = LoadAttributeClusterList(set, type, name, source.ClusterSize(), &list); e != kOk)
    return Fail("NonResidentAttributeLoad - ClusterList fail", e);
  const uint64_t bytes = a.allocatedSize;  // the list covers exactly these
  std::vector<uint8_t> buffer;
  try {
    // Thrown so that an attribute over the limit ends in the same report as a failed allocation.
    if (bytes > kMaxLoadBytes) throw std::bad_alloc();
    buffer.assign(size_t(bytes), 0);
  } catch (const std::bad_alloc&) {
    std::snprintf(text, sizeof text, "NonResidentAttributeLoad - allocate buffer [%lld] bytes fail, RealSize=[%lld]",
                  (long long)bytes, (long long)a.dataSize);
    return Fail(text, kErrorOutOfMemory);
  }
  if (ErrorCode e = source.ReadSourceClusters(list, buffer.data()); e != kOk)
    return Fail("NonResidentAttributeLoad - read ListSectors fail", e);
  // What lies past the initialized size was never written.
  if (a.initializedSize < bytes) std::memset(buffer.data() + a.initializedSize, 0, size_t(bytes - a.initializedSize));
  *data = std::move(buffer);
  *dataSize = a.dataSize;
  return kOk;
}

// The last VCNs must already be right, because the allocated size is derived from them. Records
// are changed in place, so an error part way leaves the earlier attributes already rewritten.
ErrorCode NormalizeSegmentSizes(FileRecordSet* set, uint32_t clusterSize) {
  if (clusterSize == 0) return kErrorInvalidData;
  if (ErrorCode e = NtfsFileRecordsLoadAttributes(set); e != kOk) return e;
  // Only fields inside the headers change, nothing moves: the index is kept
  // up to date as they are written instead of being loaded again.
  for (size_t i = 0; i < set->attributes.size(); ++i) {
    const NtfsAttributeRef first = set->attributes[i];
    if (!first.attribute.nonResident || first.attribute.firstVcn != 0) continue;
    const uint8_t* firstRecord = set->Record(first.position);
    const std::u16string name = NtfsAttributeName(firstRecord, first.attribute);
    uint64_t lastVcn = first.attribute.lastVcn;
    // Segments follow each other by VCN, so at most every attribute of the
    // set is visited once per attribute.
    for (size_t steps = 0; lastVcn != ~uint64_t(0) && steps < set->attributes.size(); ++steps) {
      // The chain ends at the first VCN no segment starts at, and the sizes then cover just the
      // part before it.
      const NtfsAttributeRef* next = FindNtfsSegment(*set, first.attribute.type, name, lastVcn + 1);
      if (next == nullptr) break;
      NtfsAttribute later = next->attribute;
      // A range that runs backwards would lead the walk back over segments already visited.
      if (later.lastVcn < later.firstVcn) return kErrorInvalidData;
      later.allocatedSize = later.dataSize = later.initializedSize = 0;
      NtfsWriteNonResidentFields(set->Record(next->position), later);
      // The lookup gives a const pointer, so its distance from the start of the vector is used to
      // reach the entry that can be written.
      set->attributes[size_t(next - set->attributes.data())].attribute = later;
      lastVcn = later.lastVcn;
    }
    NtfsAttribute head = first.attribute;
    uint64_t allocated = 0;
    // Segments 0-5 and 6-9 end at VCN 9, which gives 10 x 4096 = 40960 bytes. For a last VCN of
    // all ones, adding 1 would wrap, so it is left out and the size stays 0.
    if (lastVcn != ~uint64_t(0) && __builtin_mul_overflow(lastVcn + 1, uint64_t(clusterSize), &allocated))
      return kErrorInvalidData;
    head.allocatedSize = allocated;
    // Clamped in this order to keep initialized <= data <= allocated: with 40960 allocated, a data
    // size of 50000 becomes 40960, and the initialized size is then held to that.
    head.dataSize = std::min(head.dataSize, allocated);
    head.initializedSize = std::min(head.initializedSize, head.dataSize);
    NtfsWriteNonResidentFields(set->Record(first.position), head);
    set->attributes[i].attribute = head;
  }
  return kOk;
}

}  // namespace d2

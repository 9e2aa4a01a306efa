/*
 * Rebuilds NTFS file records attribute by attribute and derives the attribute list for files
 * spread over several records. The record copy places each source attribute in the target first
 * and then hands it to a handler, which may rewrite, resize or drop it there. The non-resident and
 * index-root routines work on that placed copy, taking old cluster runs from the source and new
 * ones from a placer callback. The list builder is separate: it works from a set of records and
 * returns the bytes for its caller to store.
 */
#include "filesystems/Ntfsattributeutil.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "devices/Textfun.h"
#include "engine/Cloneinterfaceutil.h"
#include "engine/Endianfun.h"
#include "filesystems/Ntfsrunlistutil.h"
#include "windows/Messageutil.h"

namespace d2 {

namespace {

// Logs, raises the file-system problem and passes the code through, so a failing check can do all
// three in one return statement.
ErrorCode CopyFail(const char* text, ErrorCode code) {
  errorCode(text, code);
  RaiseFileSystemProblem();
  return code;
}

struct ListEntry {
  uint32_t type;
  std::u16string name;
  uint64_t firstVcn;
  uint64_t reference;
  uint16_t id;
};

// NTFS keeps the list in type order, then name, then VCN; names compare
// without case first, as the volume's own collation does for ASCII names.
bool EntryBefore(const ListEntry& a, const ListEntry& b) {
  // Compares from the widest key to the narrowest; entries equal in all of them keep their
  // incoming order through the stable sort.
  if (a.type != b.type) return a.type < b.type;
  if (int c = CompareNoCase16(a.name, b.name); c != 0) return c < 0;
  // Reached only when the names match without case, so two names differing in case alone still get
  // a fixed order and their segments do not interleave.
  if (a.name != b.name) return a.name < b.name;
  return a.firstVcn < b.firstVcn;
}

}  // namespace

ErrorCode NtfsReplaceResidentValue(uint8_t* record, size_t size, size_t offset, const uint8_t* value, uint32_t length) {
  if (record == nullptr || (value == nullptr && length != 0)) return kErrorInvalidData;
  if (!InBounds(size, offset, kNtfsResidentHeaderSize) || record[offset + 8] != 0) return kErrorInvalidData;
  const uint16_t valueOffset = GetLe16(record + offset + 20);
  if (valueOffset < kNtfsResidentHeaderSize) return kErrorInvalidData;
  // The attribute length stays a multiple of 8: a value of 10 bytes at offset 24 ends at 34, so
  // the attribute becomes 40 bytes long and the last 6 are zeroed below.
  const size_t newLength = NtfsAlign8(size_t(valueOffset) + length);
  if (newLength > size) return kErrorInvalidData;
  // Resizing comes before the copy, so that a longer value has its room before any byte of it is
  // written.
  if (ErrorCode e = NtfsResizeAttribute(record, size, offset, uint32_t(newLength)); e != kOk) return e;
  uint8_t* p = record + offset;
  if (length != 0) std::memcpy(p + valueOffset, value, length);
  std::memset(p + valueOffset + length, 0, newLength - valueOffset - length);
  PutLe32(p + 16, length);
  return kOk;
}

// The target must already carry a valid record header; its attributes are discarded, since the end
// marker is written at the first attribute offset. A failure midway leaves the target partly
// filled.
ErrorCode NtfsCopyFileRecord(const uint8_t* source, size_t sourceSize, uint8_t* target, size_t targetSize,
                             const NtfsAttributeHandler& handler) {
  NtfsRecordHeader from;
  NtfsRecordHeader to;
  if (ParseNtfsRecordHeader(source, sourceSize, &from) != kOk || ParseNtfsRecordHeader(target, targetSize, &to) != kOk)
    return CopyFail("NTFS copy FileRecord - copy fail", kErrorInvalidData);
  size_t out = to.firstAttributeOffset;
  if (ErrorCode e = NtfsWriteEndMarker(target, targetSize, out); e != kOk)
    return CopyFail("NTFS copy FileRecord - taregt offset too big", e);
  size_t in = from.firstAttributeOffset;
  // Every attribute is at least 24 bytes, so the walk ends inside the bytes in use.
  for (;;) {
    // The end marker needs only its 4 type bytes, so the 8 bytes of type and length are asked for
    // only once the type is known to be another.
    if (!InBounds(from.bytesInUse, in, 4))
      return CopyFail("NTFS copy FileRecord - source offset too big", kErrorInvalidData);
    if (GetLe32(source + in) == kNtfsAttrEnd) break;
    if (!InBounds(from.bytesInUse, in, 8))
      return CopyFail("NTFS copy FileRecord - source offset too big", kErrorInvalidData);
    const uint32_t length = GetLe32(source + in + 4);
    if (length == 0) return CopyFail("NTFS copy FileRecord - Attr length zero", kErrorInvalidData);
    if (!InBounds(from.bytesInUse, in, length))
      return CopyFail("NTFS copy FileRecord - source offset too big", kErrorInvalidData);
    // Asks for room for the end marker too, which has to stay behind the inserted attribute.
    if (!InBounds(targetSize, out, uint64_t(length) + kNtfsEndMarkerSize))
      return CopyFail("NTFS copy FileRecord - taregt offset too big", kErrorInvalidData);
    NtfsAttributeCopy copy;
    copy.sourceRecord = source;
    if (ParseNtfsAttribute(source, from.bytesInUse, in, &copy.source) != kOk)
      return CopyFail("NTFS copy FileRecord - copy fail", kErrorInvalidData);
    if (ErrorCode e = NtfsInsertAttribute(target, targetSize, out, source + in, length); e != kOk)
      return CopyFail("NTFS copy FileRecord - taregt offset too big", e);
    copy.target = target;
    copy.targetSize = targetSize;
    copy.offset = out;
    // With no handler the attribute stays as copied.
    if (ErrorCode e = handler ? handler(copy) : kOk; e != kOk) {
      // A cancel, a full target or a failed write says nothing about the
      // source's structure: only damage found by the handler counts as one.
      if (e == kErrorCancelled) return e;
      errorCode("NTFS copy FileRecord - copy fail", e);
      if (e == kErrorInvalidData || e == kErrorInconsistent) RaiseFileSystemProblem();
      return e;
    }
    // After a drop `out` stays put, so the next attribute takes the same place.
    if (copy.drop) {
      if (ErrorCode e = NtfsRemoveAttribute(target, targetSize, out); e != kOk)
        return CopyFail("NTFS copy FileRecord - copy fail", e);
    } else {
      // The length is read back from the target because the handler may have changed it: an
      // attribute of 72 bytes grown to 80 moves `out` by 80 but `in` by 72.
      out += GetLe32(target + out + 4);
    }
    in += length;
  }
  return kOk;
}

// Moves one segment's runs to new clusters: the source record supplies the old list, `place` the
// new one, and only the target is rewritten.
ErrorCode NtfsCopyNonResidentSegment(NtfsAttributeCopy& copy, const NtfsClusterPlacer& place) {
  if (!copy.source.nonResident || !place) return kErrorInvalidData;
  ClusterList from;
  if (ErrorCode e = LoadClusterList(copy.sourceRecord, copy.source, &from); e != kOk) return e;
  ClusterList to;
  if (ErrorCode e = place(from, &to); e != kOk) return e;
  uint64_t clusters = 0;
  // Summed from the extents themselves, so the placer's own total is not relied on; sparse extents
  // count as well, because they occupy file clusters.
  for (const ClusterExtent& extent : to.extents) {
    if (__builtin_add_overflow(clusters, extent.clusterCount, &clusters)) return kErrorInvalidData;
  }
  // The segment must cover the same file clusters as before, or its VCN range would no longer meet
  // that of its neighbours.
  if (clusters != from.clusterCount) return kErrorInconsistent;
  if (ErrorCode e = NtfsWriteRunList(copy.target, copy.targetSize, copy.offset, to); e != kOk) return e;
  // Parsed again after the run list is written, so the fields put back below start from the
  // attribute as it now stands.
  NtfsAttribute a;
  if (ErrorCode e = ParseNtfsAttribute(copy.target, copy.targetSize, copy.offset, &a); e != kOk) return e;
  // An empty attribute at VCN 0 gets the all-ones last VCN.
  a.lastVcn = a.firstVcn + clusters - 1;
  // Only the segment starting at VCN 0 carries the attribute's sizes.
  if (a.firstVcn != 0) a.allocatedSize = 0;
  NtfsWriteNonResidentFields(copy.target, a);
  return kOk;
}

ErrorCode NtfsSetIndexRootFormat(uint8_t* record, size_t size, size_t offset, uint32_t blockSize,
                                 uint8_t clustersPerBlock) {
  NtfsAttribute a;
  if (ErrorCode e = ParseNtfsAttribute(record, size, offset, &a); e != kOk) return e;
  // The 16 bytes asked for are the fixed head of an index root, which contains both fields patched
  // here, at 8 and 12.
  if (a.nonResident || a.type != kNtfsAttrIndexRoot || a.valueLength < 16) return kErrorInvalidData;
  uint8_t* value = record + offset + a.valueOffset;
  PutLe32(value + 8, blockSize);
  value[12] = clustersPerBlock;
  return kOk;
}

// The default treatment by kind: non-resident data is placed anew, an index root gets the target's
// block format, and everything else stays as copied.
ErrorCode NtfsCopyAttributeNormal(NtfsAttributeCopy& copy, const NtfsIndexFormat& format,
                                  const NtfsClusterPlacer& place) {
  if (copy.source.nonResident) return NtfsCopyNonResidentSegment(copy, place);
  if (copy.source.type == kNtfsAttrIndexRoot)
    return NtfsSetIndexRootFormat(copy.target, copy.targetSize, copy.offset, format.blockSize,
                                  format.clustersPerBlock);
  return kOk;
}

// The outputs are filled only at the very end, so every failure leaves an empty value, length 0
// and `needed` false. `value` is padded to whole clusters, while `valueLength` gives the bytes
// really used.
ErrorCode BuildNtfsAttributeList(const FileRecordSet& set, uint32_t clusterSize, std::vector<uint8_t>* value,
                                 uint32_t* valueLength, bool* needed) {
  *needed = false;
  value->clear();
  *valueLength = 0;
  if (clusterSize == 0) return kErrorInvalidData;
  std::vector<ListEntry> entries;
  bool elsewhere = false;
  try {
    for (const NtfsAttributeRef& r : set.attributes) {
      // An old list is skipped before its position is looked at, so it neither describes itself
      // nor makes a new one necessary.
      if (r.attribute.type == kNtfsAttrAttributeList) continue;
      const uint8_t* record = set.Record(r.position);
      if (record == nullptr) return kErrorInvalidData;
      elsewhere = elsewhere || r.position != kNtfsBasePosition;
      entries.push_back({r.attribute.type, NtfsAttributeName(record, r.attribute),
                         r.attribute.nonResident ? r.attribute.firstVcn : 0, set.ReferenceAt(r.position),
                         r.attribute.id});
    }
    // With every attribute in the base record no list is needed, and this counts as success.
    if (!elsewhere) return kOk;
    std::stable_sort(entries.begin(), entries.end(), EntryBefore);
    size_t total = 0;
    for (const ListEntry& e : entries) total += NtfsAlign8(kNtfsAttributeListEntryMin + 2 * e.name.size());
    // Rounds up to whole clusters: 200 bytes of entries with 4096-byte clusters give a buffer of
    // 4096, zero behind the entries.
    const size_t padded = (total + clusterSize - 1) / clusterSize * clusterSize;
    std::vector<uint8_t> out(padded, 0);
    size_t at = 0;
    for (const ListEntry& e : entries) {
      // Must match the sum above, which sized the buffer. With a fixed part of 26 bytes, a name of
      // 4 characters gives 26 + 8 = 34, rounded up to 40.
      const size_t length = NtfsAlign8(kNtfsAttributeListEntryMin + 2 * e.name.size());
      uint8_t* p = out.data() + at;
      PutLe32(p, e.type);
      PutLe16(p + 4, uint16_t(length));
      p[6] = uint8_t(e.name.size());
      p[7] = uint8_t(kNtfsAttributeListEntryMin);
      PutLe64(p + 8, e.firstVcn);
      PutLe64(p + 16, e.reference);
      PutLe16(p + 24, e.id);
      for (size_t i = 0; i < e.name.size(); ++i) PutLe16(p + kNtfsAttributeListEntryMin + 2 * i, e.name[i]);
      at += length;
    }
    *value = std::move(out);
    *valueLength = uint32_t(total);
    *needed = true;
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }
  return kOk;
}

}  // namespace d2

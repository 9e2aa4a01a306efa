/*
 * Translates between NTFS mapping pairs and cluster lists, and puts encoded runs into attribute
 * records. Reading is layered: LoadClusterList checks the attribute's fields,
 * DecodeNtfsSegmentRunList compares the cluster total with the VCN range, and DecodeNtfsRunList
 * parses the bytes. Writing goes the other way: NtfsRebuildSingleRun makes a list of at most one
 * extent, NtfsWriteRunList encodes it, resizes the attribute and copies the bytes in. Decoders and
 * encoder build their result in locals and move it out at the end, so a failure leaves the
 * caller's list or vector as it was.
 */
#include "filesystems/Ntfsrunlistutil.h"

#include <cstring>
#include <new>
#include <vector>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Endianfun.h"
#include "windows/Messageutil.h"

namespace d2 {

namespace {

// `count` bytes little-endian, widened with the sign of the top byte.
int64_t ReadSigned(const uint8_t* p, unsigned count) {
  // `count` must be 1 to 8, since 0 would index before `p`; the decoder rejects or skips
  // zero-sized fields first. The single byte 0xF0 gives -16.
  uint64_t v = 0;
  for (unsigned i = 0; i < count; ++i) v |= uint64_t(p[i]) << (8 * i);
  // With 8 bytes there is nothing left to widen, and a shift by 64 would be undefined.
  if (count < 8 && (p[count - 1] & 0x80) != 0) v |= ~uint64_t(0) << (8 * count);
  return int64_t(v);
}

// Fewest little-endian bytes that sign-extend back to `value`.
unsigned SignedBytes(int64_t value) {
  unsigned n = 1;
  while (n < 8) {
    // n bytes hold -low to low - 1. For n = 1 low is 128, so 127 takes one byte and 128 takes two
    // (80 00). Eight bytes hold any int64_t, so that size needs no test.
    const int64_t low = int64_t(uint64_t(1) << (8 * n - 1));
    if (value >= -low && value < low) break;
    ++n;
  }
  return n;
}

void PutBytes(std::vector<uint8_t>* out, uint64_t value, unsigned count) {
  for (unsigned i = 0; i < count; ++i) out->push_back(uint8_t(value >> (8 * i)));
}

ErrorCode LoadFail(const char* text, ErrorCode code) {
  errorCode(text, code);
  RaiseFileSystemProblem();
  return code;
}

}  // namespace

ErrorCode DecodeNtfsRunList(const uint8_t* runs, size_t size, ClusterList* list) {
  if (runs == nullptr) return kErrorInvalidData;
  std::vector<ClusterExtent> extents;
  uint64_t clusters = 0;
  // Starting from 0 makes the first run's distance its absolute cluster number.
  int64_t previousStart = 0;
  size_t pos = 0;
  // Every run takes at least two bytes, so the loop ends with the buffer.
  for (;;) {
    if (pos >= size) return kErrorInvalidData;  // no terminator
    const uint8_t header = runs[pos++];
    if (header == 0) break;
    // Header 0x21 means one length byte and two offset bytes: 21 18 34 56 is 24 clusters starting
    // at cluster 0x5634.
    const unsigned lengthBytes = header & 0x0F;
    const unsigned offsetBytes = header >> 4;
    if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8) return kErrorInvalidData;
    // Covers both fields before either is read. `pos` is at most `size` here, so the subtraction
    // cannot wrap.
    if (size - pos < size_t(lengthBytes) + offsetBytes) return kErrorInvalidData;
    const int64_t length = ReadSigned(runs + pos, lengthBytes);
    pos += lengthBytes;
    if (length <= 0) return kErrorInvalidData;
    ClusterExtent extent;
    extent.clusterCount = uint64_t(length);
    if (offsetBytes == 0) {
      // `previousStart` stays as it is, so the next real run counts from the last real one.
      extent.startCluster = kSparseStart;
    } else {
      const int64_t delta = ReadSigned(runs + pos, offsetBytes);
      pos += offsetBytes;
      int64_t start = 0;
      // The distance is signed, so runs may go backwards: from 100 a delta of -20 gives 80.
      if (__builtin_add_overflow(previousStart, delta, &start) || start < 0) return kErrorInvalidData;
      int64_t end = 0;
      // `end` is computed just for the overflow test, which keeps start plus length within
      // int64_t.
      if (__builtin_add_overflow(start, length, &end)) return kErrorInvalidData;
      previousStart = start;
      extent.startCluster = uint64_t(start);
    }
    if (__builtin_add_overflow(clusters, extent.clusterCount, &clusters)) return kErrorInvalidData;
    extents.push_back(extent);
  }
  list->clusterCount = clusters;
  list->byteLength = 0;
  list->extents = std::move(extents);
  return kOk;
}

ErrorCode DecodeNtfsSegmentRunList(const uint8_t* runs, size_t size, uint64_t firstVcn, uint64_t lastVcn,
                                   ClusterList* list) {
  // Tested before the range, because all ones is a marker here and not a VCN; the run bytes are
  // not looked at.
  if (lastVcn == ~uint64_t(0)) {
    *list = ClusterList{};
    return kOk;
  }
  if (lastVcn < firstVcn) return kErrorInconsistent;
  ClusterList decoded;
  if (ErrorCode e = DecodeNtfsRunList(runs, size, &decoded); e != kOk) return e;
  // lastVcn - firstVcn + 1 cannot overflow: lastVcn is not all ones here.
  if (decoded.clusterCount != lastVcn - firstVcn + 1) return kErrorInvalidData;
  *list = std::move(decoded);
  return kOk;
}

ErrorCode LoadClusterList(const uint8_t* record, const NtfsAttribute& attribute, ClusterList* list) {
  if (record == nullptr || !attribute.nonResident) return LoadFail("NTFS LoadClusterList - datarun fail", kErrorInvalidData);
  // Checked ahead of the decoder to give this case its own message and code; decode errors further
  // down are all reported as kErrorInvalidData.
  if (attribute.lastVcn != ~uint64_t(0) && attribute.lastVcn < attribute.firstVcn)
    return LoadFail("NTFS LoadClusterList - last < start", kErrorInconsistent);
  if (attribute.runListOffset >= attribute.length)
    return LoadFail("NTFS LoadClusterList - datarun offset too large", kErrorInvalidData);
  ClusterList decoded;
  // The decoder's extent vector can throw while growing, and DecodeNtfsRunList does not catch that
  // itself.
  try {
    const uint8_t* runs = record + attribute.offset + attribute.runListOffset;
    if (DecodeNtfsSegmentRunList(runs, attribute.length - attribute.runListOffset, attribute.firstVcn,
                                 attribute.lastVcn, &decoded) != kOk)
      return LoadFail("NTFS LoadClusterList - datarun fail", kErrorInvalidData);
  } catch (const std::bad_alloc&) {
    return LoadFail("NTFS LoadClusterList - allocate fail", kErrorOutOfMemory);
  }
  // Must follow the decoding, which sets the byte length to 0.
  decoded.byteLength = attribute.dataSize;
  *list = std::move(decoded);
  return kOk;
}

ErrorCode EncodeNtfsRunList(const ClusterList& list, std::vector<uint8_t>* runs) {
  std::vector<uint8_t> out;
  int64_t previousStart = 0;
  for (const ClusterExtent& extent : list.extents) {
    // Lengths are read back as signed numbers, hence the INT64_MAX limit.
    if (extent.clusterCount == 0 || extent.clusterCount > uint64_t(INT64_MAX)) return kErrorInvalidData;
    const unsigned lengthBytes = SignedBytes(int64_t(extent.clusterCount));
    unsigned offsetBytes = 0;
    int64_t delta = 0;
    if (extent.startCluster != kSparseStart) {
      if (extent.startCluster > uint64_t(INT64_MAX) ||
          __builtin_sub_overflow(int64_t(extent.startCluster), previousStart, &delta))
        return kErrorInvalidData;
      offsetBytes = SignedBytes(delta);
      previousStart = int64_t(extent.startCluster);
    }
    // Both counts are at most 8, so each fits its nibble; a sparse extent leaves the high one 0
    // and PutBytes then appends no offset.
    out.push_back(uint8_t(offsetBytes << 4 | lengthBytes));
    PutBytes(&out, extent.clusterCount, lengthBytes);
    PutBytes(&out, uint64_t(delta), offsetBytes);
  }
  out.push_back(0);
  *runs = std::move(out);
  return kOk;
}

ErrorCode NtfsWriteRunList(uint8_t* record, size_t size, size_t offset, const ClusterList& list) {
  if (record == nullptr || !InBounds(size, offset, kNtfsNonResidentHeaderSize)) return kErrorInvalidData;
  uint8_t* p = record + offset;
  if (p[8] != 1) return kErrorInvalidData;
  const uint16_t runListOffset = GetLe16(p + 32);
  if (runListOffset < kNtfsNonResidentHeaderSize) return kErrorInvalidData;
  std::vector<uint8_t> runs;
  // Encoding comes before the resize, so a list that cannot be encoded leaves the record
  // untouched.
  if (ErrorCode e = EncodeNtfsRunList(list, &runs); e != kOk) return e;
  // With the run list at 64 and 5 encoded bytes, 69 rounds up to 72 and the last 3 bytes are
  // zeroed below.
  const size_t length = NtfsAlign8(size_t(runListOffset) + runs.size());
  if (length > UINT32_MAX) return kErrorInvalidData;
  if (ErrorCode e = NtfsResizeAttribute(record, size, offset, uint32_t(length)); e != kOk) return e;
  std::memcpy(p + runListOffset, runs.data(), runs.size());
  std::memset(p + runListOffset + runs.size(), 0, length - runListOffset - runs.size());
  return kOk;
}

ErrorCode NtfsRebuildSingleRun(uint8_t* record, size_t size, size_t offset, uint32_t clusterSize, uint64_t start,
                               uint64_t dataSize) {
  if (record == nullptr || clusterSize == 0 || !InBounds(size, offset, kNtfsNonResidentHeaderSize))
    return kErrorInvalidData;
  NtfsAttribute a;
  if (ErrorCode e = ParseNtfsAttribute(record, size, offset, &a); e != kOk) return e;
  if (!a.nonResident) return kErrorInvalidData;
  // Rounds up without adding to `dataSize`, which could overflow: 10000 bytes in 4096-byte
  // clusters give 2 + 1 = 3 clusters, 12288 bytes allocated.
  const uint64_t clusters = dataSize / clusterSize + (dataSize % clusterSize != 0 ? 1 : 0);
  uint64_t allocated = 0;
  if (__builtin_mul_overflow(clusters, uint64_t(clusterSize), &allocated)) return kErrorInvalidData;
  ClusterList list;
  // Empty data gets no extent, as the encoder rejects a count of 0; the run list is then just the
  // terminator.
  if (clusters != 0) list.extents.push_back({clusters, start});
  list.clusterCount = clusters;
  if (ErrorCode e = NtfsWriteRunList(record, size, offset, list); e != kOk) return e;
  a.firstVcn = 0;
  a.lastVcn = clusters - 1;  // all ones for an empty attribute
  a.allocatedSize = allocated;
  // Tests the old value taken from the record, so an attribute with nothing initialized stays that
  // way.
  a.initializedSize = a.initializedSize != 0 ? dataSize : 0;
  a.dataSize = dataSize;
  NtfsWriteNonResidentFields(record, a);
  return kOk;
}

bool NtfsExtentsInsideVolume(const ClusterList& list, uint64_t totalClusters) {
  for (const ClusterExtent& e : list.extents) {
    if (e.startCluster == kSparseStart) continue;
    // The first test keeps the subtraction from wrapping. With 1000 clusters, a start of 990
    // allows a count of 10 but not 11.
    if (e.startCluster > totalClusters || e.clusterCount > totalClusters - e.startCluster) return false;
  }
  return true;
}

}  // namespace d2

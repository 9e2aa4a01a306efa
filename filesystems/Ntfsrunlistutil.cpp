#include "filesystems/Ntfsrunlistutil.h"

#include <vector>

namespace d2 {

namespace {

// `count` bytes little-endian, widened with the sign of the top byte.
int64_t ReadSigned(const uint8_t* p, unsigned count) {
  uint64_t v = 0;
  for (unsigned i = 0; i < count; ++i) v |= uint64_t(p[i]) << (8 * i);
  if (count < 8 && (p[count - 1] & 0x80) != 0) v |= ~uint64_t(0) << (8 * count);
  return int64_t(v);
}

}  // namespace

ErrorCode DecodeNtfsRunList(const uint8_t* runs, size_t size, ClusterList* list) {
  if (runs == nullptr) return kErrorInvalidData;
  std::vector<ClusterExtent> extents;
  uint64_t clusters = 0;
  int64_t previousStart = 0;
  size_t pos = 0;
  // Every run takes at least two bytes, so the loop ends with the buffer.
  for (;;) {
    if (pos >= size) return kErrorInvalidData;  // no terminator
    const uint8_t header = runs[pos++];
    if (header == 0) break;
    const unsigned lengthBytes = header & 0x0F;
    const unsigned offsetBytes = header >> 4;
    if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8) return kErrorInvalidData;
    if (size - pos < size_t(lengthBytes) + offsetBytes) return kErrorInvalidData;
    const int64_t length = ReadSigned(runs + pos, lengthBytes);
    pos += lengthBytes;
    if (length <= 0) return kErrorInvalidData;
    ClusterExtent extent;
    extent.clusterCount = uint64_t(length);
    if (offsetBytes == 0) {
      extent.startCluster = kSparseStart;
    } else {
      const int64_t delta = ReadSigned(runs + pos, offsetBytes);
      pos += offsetBytes;
      int64_t start = 0;
      if (__builtin_add_overflow(previousStart, delta, &start) || start < 0) return kErrorInvalidData;
      int64_t end = 0;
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

bool NtfsExtentsInsideVolume(const ClusterList& list, uint64_t totalClusters) {
  for (const ClusterExtent& e : list.extents) {
    if (e.startCluster == kSparseStart) continue;
    if (e.startCluster > totalClusters || e.clusterCount > totalClusters - e.startCluster) return false;
  }
  return true;
}

}  // namespace d2

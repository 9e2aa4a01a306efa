#include "filesystems/Ntfsindexutil.h"

#include <cstring>

#include "engine/Endianfun.h"

namespace d2 {

namespace {

constexpr size_t kNodeHeaderSize = 16;

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The node header at `nodeOffset` of a buffer of `size` bytes; its entries
// must end inside the buffer.
ErrorCode ParseNode(const uint8_t* base, size_t size, size_t nodeOffset, NtfsIndexNode* node) {
  if (!InBounds(size, nodeOffset, kNodeHeaderSize)) return kErrorInvalidData;
  const uint8_t* p = base + nodeOffset;
  NtfsIndexNode n;
  n.header.entriesOffset = GetLe32(p);
  n.header.totalSize = GetLe32(p + 4);
  n.header.allocatedSize = GetLe32(p + 8);
  n.header.flags = p[12];
  if (n.header.entriesOffset < kNodeHeaderSize || n.header.entriesOffset > n.header.totalSize) return kErrorInvalidData;
  if (!InBounds(size - nodeOffset, 0, n.header.totalSize)) return kErrorInvalidData;
  n.entriesStart = nodeOffset + n.header.entriesOffset;
  n.entriesSize = n.header.totalSize - n.header.entriesOffset;
  *node = n;
  return kOk;
}

}  // namespace

ErrorCode ParseNtfsIndexRoot(const uint8_t* value, size_t size, NtfsIndexRoot* root) {
  if (value == nullptr || size < kNtfsIndexRootNodeOffset + kNodeHeaderSize) return kErrorInvalidData;
  NtfsIndexRoot r;
  r.indexedType = GetLe32(value);
  r.collationRule = GetLe32(value + 4);
  r.blockSize = GetLe32(value + 8);
  r.clustersPerBlock = int8_t(value[12]);
  if (!IsPowerOfTwo(r.blockSize) || r.blockSize < kNtfsUsaStride || r.blockSize > kNtfsMaxIndexBlockSize)
    return kErrorInvalidData;
  if (ErrorCode e = ParseNode(value, size, kNtfsIndexRootNodeOffset, &r.node); e != kOk) return e;
  *root = r;
  return kOk;
}

ErrorCode NtfsLoadIndexBlock(uint8_t* block, size_t size, NtfsIndexBlock* parsed) {
  if (block == nullptr || size < kNtfsUsaStride || size % kNtfsUsaStride != 0) return kErrorInvalidData;
  if (std::memcmp(block, "INDX", 4) != 0) return kErrorInvalidData;
  NtfsIndexBlock b;
  b.vcn = GetLe64(block + 16);
  if (ErrorCode e = ParseNode(block, size, kNtfsIndexBlockNodeOffset, &b.node); e != kOk) return e;
  if (size_t(b.node.header.allocatedSize) + kNtfsIndexBlockNodeOffset != size) return kErrorInvalidData;
  if (b.node.header.allocatedSize < b.node.header.totalSize) return kErrorInvalidData;
  const size_t usaEnd = size_t(GetLe16(block + 4)) + 2 * size_t(GetLe16(block + 6));
  if (b.node.entriesStart < usaEnd) return kErrorInvalidData;
  if (ErrorCode e = NtfsUnprotect(block, size); e != kOk) return e;
  *parsed = b;
  return kOk;
}

NtfsIndexEntryWalker::NtfsIndexEntryWalker(const uint8_t* entries, size_t size, bool nodeHasChildren)
    : entries_(entries), size_(size), nodeHasChildren_(nodeHasChildren) {
  if (entries_ == nullptr) error_ = kErrorInvalidData;
}

bool NtfsIndexEntryWalker::Next(NtfsIndexEntry* entry) {
  if (done_ || error_ != kOk) return false;
  auto fail = [this] {
    error_ = kErrorInvalidData;
    return false;
  };
  // Running out of entries before the last one is damage, not the end.
  if (!InBounds(size_, position_, kNtfsIndexEntryHeaderSize)) return fail();
  const uint8_t* p = entries_ + position_;
  NtfsIndexEntry e;
  e.offset = position_;
  e.fileReference = GetLe64(p);
  e.length = GetLe16(p + 8);
  e.keyLength = GetLe16(p + 10);
  e.flags = GetLe16(p + 12);
  e.hasChild = (e.flags & kNtfsIndexEntryHasChild) != 0;
  e.last = (e.flags & kNtfsIndexEntryLast) != 0;
  if (e.length < kNtfsIndexEntryHeaderSize || e.length % 8 != 0 || !InBounds(size_, position_, e.length)) return fail();
  if (e.hasChild != nodeHasChildren_) return fail();
  const size_t keyRoom = e.length - kNtfsIndexEntryHeaderSize;
  const size_t childBytes = e.hasChild ? 8 : 0;
  if (keyRoom < childBytes || e.keyLength > keyRoom - childBytes) return fail();
  if (e.keyLength != 0) e.key = p + kNtfsIndexEntryHeaderSize;
  if (e.hasChild) e.childVcn = GetLe64(p + e.length - 8);
  position_ += e.length;  // at least 16, so the walk ends
  done_ = e.last;
  *entry = e;
  return true;
}

ErrorCode NtfsIndexEntryFileName(const NtfsIndexEntry& entry, NtfsFileName* fileName) {
  if (entry.key == nullptr) return kErrorInvalidData;
  return ParseNtfsFileName(entry.key, entry.keyLength, fileName);
}

uint32_t NtfsIndexVcnUnit(uint32_t blockSize, uint32_t clusterSize) {
  return blockSize >= clusterSize ? clusterSize : 512;
}

bool NtfsIndexBlockPosition(uint64_t vcn, uint32_t blockSize, uint32_t clusterSize, uint64_t* byteOffset) {
  if (blockSize == 0 || clusterSize == 0) return false;
  uint64_t offset = 0;
  if (__builtin_mul_overflow(vcn, uint64_t(NtfsIndexVcnUnit(blockSize, clusterSize)), &offset)) return false;
  if (offset % blockSize != 0) return false;
  *byteOffset = offset;
  return true;
}

}  // namespace d2

/*
 * Reads an NTFS index and flattens its B-tree into an ordered item list. ReadIndexData collects
 * the root value, allocation stream and bitmap, then NtfsPrepareIndexData checks and unprotects
 * the marked blocks and records their nodes. IndexDataToItemList needs that prepared state: it
 * starts at the root and descends through child VCNs, with NtfsIndexEntryWalker checking the
 * entries of each node. Nodes are kept as offsets, but the resulting items point into the
 * NtfsIndexData buffers, which must outlive the list.
 */
#include "filesystems/Ntfsindexutil.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Endianfun.h"
#include "windows/Messageutil.h"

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
  // Entries may not overlap the header, and the second test keeps the subtraction for entriesSize
  // from wrapping.
  if (n.header.entriesOffset < kNodeHeaderSize || n.header.entriesOffset > n.header.totalSize) return kErrorInvalidData;
  // The total counts from the node header, so it is held against what is left behind nodeOffset.
  // The first check has already ruled out a wrap in that subtraction.
  if (!InBounds(size - nodeOffset, 0, n.header.totalSize)) return kErrorInvalidData;
  // Turned into an offset from the buffer's start: a node header at 24 with entries offset 40
  // gives 64.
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
  // This also rules out 0, which later divisions by the block size rely on.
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
  // The fields checked here lie ahead of the first sector's tail, so they can be read while the
  // block is still protected. A block that fails these checks has not been modified.
  if (ErrorCode e = ParseNode(block, size, kNtfsIndexBlockNodeOffset, &b.node); e != kOk) return e;
  // The allocated size leaves out the 24 bytes before the node header: a 4096-byte block must say
  // 4072.
  if (size_t(b.node.header.allocatedSize) + kNtfsIndexBlockNodeOffset != size) return kErrorInvalidData;
  if (b.node.header.allocatedSize < b.node.header.totalSize) return kErrorInvalidData;
  // Entries may not start inside the update sequence array. Offset 40 with 9 words ends at 58, so
  // entries at 64 pass and entries at 56 do not.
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

// Returns false both after the last entry and on damage, so a caller has to look at error() to
// tell them apart. *entry is written only on success.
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
  // The flag decides whether the final 8 bytes are a child VCN or may belong to the key, so an
  // entry that disagrees with its node cannot be read reliably.
  if (e.hasChild != nodeHasChildren_) return fail();
  const size_t keyRoom = e.length - kNtfsIndexEntryHeaderSize;
  const size_t childBytes = e.hasChild ? 8 : 0;
  // The child VCN is taken off before the key is measured: a 104-byte entry with a child has 88
  // bytes behind its header, so its key may take 80. Testing keyRoom first keeps the subtraction
  // from wrapping.
  if (keyRoom < childBytes || e.keyLength > keyRoom - childBytes) return fail();
  if (e.keyLength != 0) e.key = p + kNtfsIndexEntryHeaderSize;
  if (e.hasChild) e.childVcn = GetLe64(p + e.length - 8);
  position_ += e.length;  // at least 16, so the walk ends
  done_ = e.last;
  *entry = e;
  return true;
}

ErrorCode NtfsIndexEntryFileName(const NtfsIndexEntry& entry, NtfsFileName* fileName) {
  // An entry with key length 0, normally the last one, has no name to parse.
  if (entry.key == nullptr) return kErrorInvalidData;
  return ParseNtfsFileName(entry.key, entry.keyLength, fileName);
}

uint32_t NtfsIndexVcnUnit(uint32_t blockSize, uint32_t clusterSize) {
  // A 4096-byte block on 65536-byte clusters is smaller than one cluster, so VCNs count 512-byte
  // units and the block spans 8 of them.
  return blockSize >= clusterSize ? clusterSize : 512;
}

uint8_t NtfsIndexBlockVcns(uint32_t blockSize, uint32_t clusterSize) {
  if (blockSize == 0 || clusterSize == 0) return 0;
  // The result is cut to 8 bits and can become 0, which callers have to refuse as a step.
  return uint8_t(blockSize / NtfsIndexVcnUnit(blockSize, clusterSize));
}

bool NtfsIndexBlockPosition(uint64_t vcn, uint32_t blockSize, uint32_t clusterSize, uint64_t* byteOffset) {
  if (blockSize == 0 || clusterSize == 0) return false;
  uint64_t offset = 0;
  if (__builtin_mul_overflow(vcn, uint64_t(NtfsIndexVcnUnit(blockSize, clusterSize)), &offset)) return false;
  // With 4096-byte blocks and 512-byte clusters, VCN 8 gives byte 4096, while VCN 4 gives 2048,
  // the middle of a block, and is refused.
  if (offset % blockSize != 0) return false;
  *byteOffset = offset;
  return true;
}

}  // namespace d2

namespace d2 {

namespace {

// The visited marks stop loops, but a damaged index could still chain many distinct blocks; this
// bounds the recursion. The root is depth 0.
constexpr int kMaxIndexDepth = 32;

// Hands the code back so that a failing step can report and return in one statement.
ErrorCode ReadFail(const char* text, ErrorCode code) {
  errorCode(text, code);
  RaiseFileSystemProblem();
  return code;
}

// Does no range check; NtfsPrepareIndexData compares the bitmap's size with the block count first.
// Bit 10 is bit 2 of byte 1.
bool BitSet(const std::vector<uint8_t>& bits, uint64_t n) { return (bits[size_t(n / 8)] >> (n % 8)) & 1; }

// State shared by all levels of the recursion; `visited` is indexed by block number, not by VCN.
struct ItemWalk {
  const NtfsIndexData* data = nullptr;
  std::vector<bool> visited;
  NtfsIndexItemList* items = nullptr;
};

// Visits each entry's child subtree before adding the entry itself, which gives index order.
// `base` must be the buffer the node was parsed from, since the node holds only offsets. Items
// added before a failure stay in the list, which the caller then drops.
ErrorCode WalkItems(ItemWalk* walk, const uint8_t* base, const NtfsIndexNode& node, int depth) {
  if (depth > kMaxIndexDepth) return kErrorInvalidData;
  const NtfsIndexData& data = *walk->data;
  NtfsIndexEntryWalker entries(base, node);
  NtfsIndexEntry entry;
  bool ended = false;
  while (entries.Next(&entry)) {
    if (entry.hasChild) {
      uint64_t position = 0;
      if (!NtfsIndexBlockPosition(entry.childVcn, data.root.blockSize, data.clusterSize, &position))
        return kErrorInvalidData;
      const uint64_t block = position / data.root.blockSize;
      // The range test comes first because it guards both lookups behind it.
      if (block >= data.blockCount || !data.loaded[size_t(block)] || walk->visited[size_t(block)])
        return kErrorInvalidData;
      // Marked before descending, so a block that leads back to itself is refused.
      walk->visited[size_t(block)] = true;
      const uint8_t* child = data.allocation.data() + position;
      const NtfsIndexNode& childNode = data.blockNodes[size_t(block)];
      if (ErrorCode e = WalkItems(walk, child, childNode, depth + 1); e != kOk) return e;
    }
    // Tested after the descent: the last entry adds no item, but its child holds the keys above
    // all others in the node.
    if (entry.last) {
      ended = entry.offset + entry.length == node.entriesSize;
      break;
    }
    NtfsIndexItem item;
    item.entry = base + node.entriesStart + entry.offset;
    // The child VCN belongs to the old tree layout, so it is kept apart from the entry's bytes:
    // length 104 with a child becomes 96.
    item.length = uint16_t(entry.length - (entry.hasChild ? 8 : 0));
    item.childVcn = entry.hasChild ? entry.childVcn : kNtfsNoChild;
    walk->items->push_back(item);
  }
  if (entries.error() != kOk || !ended) return kErrorInvalidData;
  return kOk;
}

}  // namespace

ErrorCode NtfsPrepareIndexData(NtfsIndexData* data) {
  if (ErrorCode e = ParseNtfsIndexRoot(data->rootValue.data(), data->rootValue.size(), &data->root); e != kOk)
    return e;
  const uint32_t blockSize = data->root.blockSize;
  if (data->clusterSize == 0) return kErrorInvalidData;
  // Dividing the buffer size avoids a product of count and block size that could overflow.
  if (data->allocation.size() / blockSize < data->blockCount) return kErrorInvalidData;
  if (data->bitmap.size() * 8 < data->blockCount) return kErrorInvalidData;
  data->loaded.assign(size_t(data->blockCount), false);
  data->blockNodes.assign(size_t(data->blockCount), NtfsIndexNode{});
  data->firstLsn = 0;
  bool first = true;
  const uint64_t vcnStep = NtfsIndexBlockVcns(blockSize, data->clusterSize);
  if (vcnStep == 0) return kErrorInvalidData;
  for (uint64_t i = 0; i < data->blockCount; ++i) {
    // An unmarked block is not in use, so its content is not checked. It stays unloaded, and
    // WalkItems refuses any pointer to it.
    if (!BitSet(data->bitmap, i)) continue;
    uint8_t* block = data->allocation.data() + i * blockSize;
    NtfsIndexBlock parsed;
    if (ErrorCode e = NtfsLoadIndexBlock(block, blockSize, &parsed); e != kOk) return e;
    // Block 3 with a step of 8 must carry VCN 24; another value means the block does not belong at
    // this place.
    if (parsed.vcn != i * vcnStep) return kErrorInvalidData;
    // A separate flag is used because 0 could also be the value read from the first block.
    if (first) data->firstLsn = GetLe64(block + 8);
    first = false;
    data->loaded[size_t(i)] = true;
    data->blockNodes[size_t(i)] = parsed.node;
  }
  return kOk;
}

ErrorCode ReadIndexData(clNtfsSource& source, const FileRecordSet& set, std::u16string_view name,
                        uint32_t indexRecordSize, NtfsIndexData* data) {
  NtfsIndexData d;
  d.clusterSize = source.ClusterSize();
  const NtfsAttributeRef* root = FindNtfsResidentAttribute(set, kNtfsAttrIndexRoot, name);
  if (root == nullptr) return ReadFail("NTFS Read IndexData - IndexRoot not found", kErrorInvalidData);
  const uint8_t* value = NtfsResidentValue(set.Record(root->position), root->attribute);
  d.rootValue.assign(value, value + root->attribute.valueLength);
  NtfsIndexRoot parsed;
  // Parsed here because the block size is needed before the allocation is read;
  // NtfsPrepareIndexData parses the copy again.
  if (ErrorCode e = ParseNtfsIndexRoot(d.rootValue.data(), d.rootValue.size(), &parsed); e != kOk)
    return ReadFail("NTFS Read IndexData - IndexRoot not found", e);
  if (parsed.blockSize != indexRecordSize) {
    char text[96];
    std::snprintf(text, sizeof text, "NTFS Read IndexData - IndexRecordSize=[%i], IndexSize=[%i]",
                  int(indexRecordSize), int(parsed.blockSize));
    return ReadFail(text, kErrorInvalidData);
  }
  // A small index lives wholly in its root. Without an allocation the block count stays 0 and no
  // bitmap is looked for.
  if (FindNtfsSegment(set, kNtfsAttrIndexAllocation, name, 0) != nullptr) {
    uint64_t dataSize = 0;
    if (ErrorCode e = NonResidentAttributeLoad(source, set, kNtfsAttrIndexAllocation, name, &d.allocation, &dataSize);
        e != kOk)
      return ReadFail("NTFS Read IndexData - IndexAlloc load fail", e);
    // Rounds down, so an incomplete block at the end is not counted: 10000 bytes of 4096-byte
    // blocks give 2.
    d.blockCount = dataSize / parsed.blockSize;
    if (const NtfsAttributeRef* bitmap = FindNtfsResidentAttribute(set, kNtfsAttrBitmap, name)) {
      const uint8_t* bits = NtfsResidentValue(set.Record(bitmap->position), bitmap->attribute);
      d.bitmap.assign(bits, bits + bitmap->attribute.valueLength);
    } else {
      uint64_t bitmapSize = 0;
      if (ErrorCode e = NonResidentAttributeLoad(source, set, kNtfsAttrBitmap, name, &d.bitmap, &bitmapSize); e != kOk)
        return ReadFail("NTFS Read IndexData - BITMAP load fail", e);
      // Sets the buffer to the stream's data size, so the check below counts only bytes that
      // belong to the bitmap.
      d.bitmap.resize(size_t(bitmapSize));
    }
    if (d.bitmap.size() * 8 < d.blockCount) {
      char text[96];
      std::snprintf(text, sizeof text, "NTFS Read IndexData - RecordCount=[%i], BitmapSize=[%i]", int(d.blockCount),
                    int(d.bitmap.size()));
      return ReadFail(text, kErrorInvalidData);
    }
  }
  if (ErrorCode e = NtfsPrepareIndexData(&d); e != kOk)
    return ReadFail("NTFS Read IndexData - IndexRecordsConvert fail", e);
  *data = std::move(d);
  return kOk;
}

// Needs data that NtfsPrepareIndexData has accepted. The list is built locally, so *items is
// unchanged on failure.
ErrorCode IndexDataToItemList(const NtfsIndexData& data, NtfsIndexItemList* items) {
  NtfsIndexItemList list;
  ItemWalk walk;
  walk.data = &data;
  walk.items = &list;
  try {
    walk.visited.assign(data.loaded.size(), false);
    if (ErrorCode e = WalkItems(&walk, data.rootValue.data(), data.root.node, 0); e != kOk) return e;
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }
  *items = std::move(list);
  return kOk;
}

// The size includes the last entry, as does the node size IndexCreate compares with the root
// capacity. A total of 216 with entries offset 16 gives 200.
ErrorCode NtfsIndexRootEntriesSize(const uint8_t* value, size_t size, uint32_t* entriesSize) {
  NtfsIndexRoot root;
  if (ErrorCode e = ParseNtfsIndexRoot(value, size, &root); e != kOk) return e;
  *entriesSize = uint32_t(root.node.entriesSize);
  return kOk;
}

}  // namespace d2

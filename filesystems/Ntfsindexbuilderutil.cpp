/*
 * Packs an ordered list of index entries into a new NTFS B-tree, from the leaves up.
 * IndexCreateInit works out the block layout and has to succeed before IndexCreate, which builds
 * the levels, picks the root's content and writes the other nodes as INDX blocks. IndexBuilder
 * carries the layout, the nodes and the finished bytes between the steps. NtfsReplaceIndexRoot
 * then puts the root part into an existing record, and NtfsIndexBitmap makes a bitmap for the
 * block count. Items only point at their entry bytes, so the source buffer must stay alive and
 * unchanged until IndexCreate returns.
 */
#include "filesystems/Ntfsindexbuilderutil.h"

#include <cstring>
#include <new>

#include "engine/Endianfun.h"
#include "filesystems/Ntfsattributeutil.h"

namespace d2 {

namespace {

using Node = IndexBuilder::Node;
constexpr uint32_t kLastEntry = 16;
constexpr uint32_t kLastEntryWithChild = 24;

// Zero needs its own test, since 0 & (0 - 1) is 0 as well.
bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Takes the next free VCN, so the order of calls decides where each node's block will sit: with a
// step of 8, successive nodes get 0, 8, 16.
Node NewNode(IndexBuilder* b, bool hasChildren) {
  Node n;
  n.vcn = b->nextVcn;
  n.hasChildren = hasChildren;
  b->nextVcn += b->vcnStep;
  return n;
}

// An empty last node of a level takes the last separator down, and the
// previous node's last entry goes up in its place, so no node but the root
// is left without keys.
void Rebalance(std::vector<Node>* level, std::vector<NtfsIndexItem>* separators) {
  // A level ends on an empty node when its last separator used up the final item of the input.
  if (level->size() < 2 || !level->back().entries.empty() || separators->empty()) return;
  Node& last = level->back();
  Node& previous = (*level)[level->size() - 2];
  if (previous.entries.size() < 2) return;
  NtfsIndexItem down = separators->back();
  NtfsIndexItem up = previous.entries.back();
  previous.entries.pop_back();
  const uint32_t childBytes = last.hasChildren ? kNtfsEntryChildVcnBytes : 0;
  if (last.hasChildren) {
    // Child pointers shift along with the keys. The subtree at previous.lastChild lies between
    // `up` and `down`, so it becomes the left child of `down`, and the left child of `up` becomes
    // the new rightmost one. lastChild has to be read before it is overwritten.
    down.childVcn = previous.lastChild;
    previous.lastChild = up.childVcn;
  } else {
    down.childVcn = kNtfsNoChild;
  }
  last.entries.push_back(down);
  // node.size later gives the root buffer's size and the block's index length, so it must follow
  // every move. A 96-byte entry moved into an empty leaf takes it from 16 to 112.
  last.size += down.length + childBytes;
  previous.size -= up.length + childBytes;
  up.childVcn = previous.vcn;
  separators->back() = up;
}

// Writes a node's entries as they go on disk; `out` has room for node.size.
void WriteEntries(const Node& node, uint8_t* out) {
  size_t at = 0;
  for (const NtfsIndexItem& item : node.entries) {
    uint8_t* p = out + at;
    // The copy still has the source's length and flags, so both are rewritten below. item.length
    // leaves out the child VCN: a 96-byte item in a node with children gets length 104 and its VCN
    // in bytes 96 to 103.
    std::memcpy(p, item.entry, item.length);
    if (node.hasChildren) {
      PutLe16(p + kNtfsEntryLength, uint16_t(item.length + kNtfsEntryChildVcnBytes));
      PutLe16(p + kNtfsEntryFlags, kNtfsIndexEntryHasChild);
      PutLe64(p + item.length, item.childVcn);
      at += item.length + kNtfsEntryChildVcnBytes;
    } else {
      PutLe16(p + kNtfsEntryLength, item.length);
      PutLe16(p + kNtfsEntryFlags, 0);
      at += item.length;
    }
  }
  uint8_t* last = out + at;
  std::memset(last, 0, node.hasChildren ? kLastEntryWithChild : kLastEntry);
  if (node.hasChildren) {
    PutLe16(last + kNtfsEntryLength, kLastEntryWithChild);
    PutLe16(last + kNtfsEntryFlags, kNtfsIndexEntryLast | kNtfsIndexEntryHasChild);
    PutLe64(last + kLastEntryWithChild - kNtfsEntryChildVcnBytes, node.lastChild);
  } else {
    PutLe16(last + kNtfsEntryLength, kLastEntry);
    PutLe16(last + kNtfsEntryFlags, kNtfsIndexEntryLast);
  }
}

}  // namespace

// Works on a local builder and hands it over at the end, so a refused size leaves *builder as it
// was.
ErrorCode IndexCreateInit(IndexBuilder* builder, uint32_t blockSize, uint32_t clusterSize, uint32_t rootCapacity,
                          uint64_t logSequenceNumber) {
  if (!IsPowerOfTwo(blockSize) || blockSize < kNtfsUsaStride || blockSize > kNtfsMaxIndexBlockSize ||
      !IsPowerOfTwo(clusterSize))
    return kErrorInvalidData;
  IndexBuilder b;
  b.blockSize = blockSize;
  b.clusterSize = clusterSize;
  b.rootCapacity = rootCapacity;
  b.logSequenceNumber = logSequenceNumber;
  b.clustersPerBlock = NtfsIndexBlockVcns(blockSize, clusterSize);
  b.vcnStep = b.clustersPerBlock;
  // The count is cut to a byte. Both sizes are powers of two, so a count of 256 or more comes out
  // as 0 and is refused here.
  if (b.vcnStep == 0) return kErrorInvalidData;
  b.updateSequenceCount = NtfsUsaCount(blockSize);
  b.updateSequenceOffset = kNtfsIndxUpdateSequence;
  // Rounding up keeps the first entry 8-byte aligned: behind an array of 9 words, 40 + 18 = 58
  // becomes 64.
  b.entriesOffset = uint32_t(NtfsAlign8(b.updateSequenceOffset + 2 * size_t(b.updateSequenceCount)));
  if (b.entriesOffset + kLastEntryWithChild > blockSize) return kErrorInvalidData;
  b.usableBytes = blockSize - b.entriesOffset;
  *builder = std::move(b);
  return kOk;
}

ErrorCode IndexCreate(IndexBuilder* builder, const NtfsIndexItemList& items) {
  IndexBuilder& b = *builder;
  // Both stay 0 until IndexCreateInit has succeeded.
  if (b.blockSize == 0 || b.vcnStep == 0) return kErrorInvalidData;
  b.nodes.clear();
  b.nextVcn = 0;
  b.rootEntries.clear();
  b.blocks.clear();
  b.blockCount = 0;
  try {
    for (const NtfsIndexItem& item : items) {
      // Multiples of 8 keep the entries that follow aligned, and WriteEntries stores into the
      // 16-byte header.
      if (item.entry == nullptr || item.length < kNtfsIndexEntryHeaderSize || item.length % 8 != 0)
        return kErrorInvalidData;
    }

    // Leaves, with a separator between each two.
    std::vector<Node> level;
    std::vector<NtfsIndexItem> separators;
    auto next = items.begin();
    for (;;) {
      Node leaf = NewNode(&b, false);
      // Room for the last entry is held back while filling. With 4032 usable bytes and 96-byte
      // items, 41 fit (3936 + 16 = 3952); the 42nd would need 4048 and becomes the separator.
      while (next != items.end() && leaf.size + next->length + kLastEntry <= b.usableBytes) {
        leaf.entries.push_back(*next);
        leaf.entries.back().childVcn = kNtfsNoChild;
        leaf.size += next->length;
        ++next;
      }
      leaf.size += kLastEntry;
      if (next == items.end()) {
        level.push_back(std::move(leaf));
        break;
      }
      // An item that does not fit an empty leaf fits no leaf.
      if (leaf.entries.empty()) return kErrorInvalidData;
      // The separator is stored in neither leaf; it moves up and points left at the leaf just
      // closed. The final leaf has no separator behind it, so the parent reaches it through
      // lastChild.
      NtfsIndexItem separator = *next++;
      separator.childVcn = leaf.vcn;
      separators.push_back(separator);
      level.push_back(std::move(leaf));
    }
    Rebalance(&level, &separators);

    // Upper levels from the separators of the level below.
    while (!separators.empty()) {
      // Must be read before the level is cleared; the closing node of the next level points here.
      const uint64_t rightmost = level.back().vcn;
      for (Node& n : level) b.nodes.push_back(std::move(n));
      level.clear();
      std::vector<NtfsIndexItem> input = std::move(separators);
      separators.clear();
      size_t i = 0;
      for (;;) {
        Node node = NewNode(&b, true);
        while (i < input.size() &&
               node.size + input[i].length + kNtfsEntryChildVcnBytes + kLastEntryWithChild <= b.usableBytes) {
          node.entries.push_back(input[i]);
          node.size += input[i].length + kNtfsEntryChildVcnBytes;
          ++i;
        }
        node.size += kLastEntryWithChild;
        if (i == input.size()) {
          node.lastChild = rightmost;
          level.push_back(std::move(node));
          break;
        }
        if (node.entries.empty()) return kErrorInvalidData;
        // The entry moving up gives its left child to the node being closed and then points at
        // that node. If s1 and s2 fit and s3 does not, the node's lastChild is the old child of
        // s3.
        NtfsIndexItem separator = input[i++];
        node.lastChild = separator.childVcn;
        separator.childVcn = node.vcn;
        separators.push_back(separator);
        level.push_back(std::move(node));
      }
      Rebalance(&level, &separators);
    }

    // The root: the top node itself when it fits, else a pointer to it.
    Node top = std::move(level.back());
    if (top.size > b.rootCapacity) {
      Node pointer;
      pointer.hasChildren = true;
      pointer.lastChild = top.vcn;
      pointer.size = kLastEntryWithChild;
      b.rootEntries.assign(pointer.size, 0);
      WriteEntries(pointer, b.rootEntries.data());
      b.rootFlags = kNtfsIndexNodeHasChildren;
      // The top node has the highest VCN, so appending it keeps the list in VCN order.
      b.nodes.push_back(std::move(top));
    } else {
      b.rootEntries.assign(top.size, 0);
      WriteEntries(top, b.rootEntries.data());
      b.rootFlags = top.hasChildren ? kNtfsIndexNodeHasChildren : 0;
      b.nextVcn -= b.vcnStep;  // the top node was the last one numbered
    }
    b.rootSize = uint32_t(b.rootEntries.size());

    // Nodes were numbered leaves first, level by level, the same order they sit in.
    b.blockCount = b.nodes.size();
    b.blocks.assign(size_t(b.blockCount) * b.blockSize, 0);
    for (size_t n = 0; n < b.nodes.size(); ++n) {
      const Node& node = b.nodes[n];
      // Block n carries VCN n * vcnStep, which NtfsPrepareIndexData checks on reading. With
      // 4096-byte blocks and 512-byte clusters, block 2 has VCN 16 and starts at byte 8192.
      uint8_t* block = b.blocks.data() + n * b.blockSize;
      std::memcpy(block + kNtfsIndxMagic, "INDX", 4);
      PutLe16(block + kNtfsIndxUsaOffset, b.updateSequenceOffset);
      PutLe16(block + kNtfsIndxUsaCount, b.updateSequenceCount);
      PutLe64(block + kNtfsIndxLsn, b.logSequenceNumber);
      PutLe64(block + kNtfsIndxVcn, node.vcn);
      uint8_t* header = block + kNtfsIndexBlockNodeOffset;
      // The header counts from itself, not from the block: entries at byte 64 are stored as 64 -
      // 24 = 40.
      const uint32_t entriesOffset = b.entriesOffset - uint32_t(kNtfsIndexBlockNodeOffset);
      PutLe32(header + kNtfsNodeEntriesOffset, entriesOffset);
      PutLe32(header + kNtfsNodeIndexLength, node.size + entriesOffset);
      PutLe32(header + kNtfsNodeAllocatedSize, b.blockSize - uint32_t(kNtfsIndexBlockNodeOffset));
      header[kNtfsNodeFlags] = node.hasChildren ? kNtfsIndexNodeHasChildren : 0;
      WriteEntries(node, block + b.entriesOffset);
      PutLe16(block + b.updateSequenceOffset, b.updateSequenceValue);
      // Protection swaps out the sector tails, so it has to follow the last write to the block's
      // content.
      if (ErrorCode e = NtfsProtect(block, b.blockSize); e != kOk) return e;
    }
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }
  return kOk;
}

std::vector<uint8_t> NtfsIndexBitmap(uint64_t blockCount) {
  std::vector<uint8_t> bits(NtfsAlign8(size_t((blockCount + 7) / 8)), 0);
  // Lowest bit first, as BitSet reads it: 9 blocks give 0xFF, 0x01 and six zero bytes.
  for (uint64_t i = 0; i < blockCount; ++i) bits[size_t(i / 8)] |= uint8_t(1u << (i % 8));
  return bits;
}

ErrorCode NtfsReplaceIndexRoot(uint8_t* record, size_t size, size_t offset, const IndexBuilder& builder) {
  NtfsAttribute a;
  if (ErrorCode e = ParseNtfsAttribute(record, size, offset, &a); e != kOk) return e;
  if (a.nonResident || a.type != kNtfsAttrIndexRoot) return kErrorInvalidData;
  const uint8_t* old = record + offset + a.valueOffset;
  NtfsIndexRoot root;
  if (ErrorCode e = ParseNtfsIndexRoot(old, a.valueLength, &root); e != kOk) return e;
  const size_t head = kNtfsIndexRootNodeOffset + root.node.header.entriesOffset;
  // Keeps the old indexed type, collation rule and entries offset. The value is built in its own
  // buffer because `old` points into the record about to be changed.
  std::vector<uint8_t> value(old, old + head);
  value.insert(value.end(), builder.rootEntries.begin(), builder.rootEntries.end());
  PutLe32(value.data() + kNtfsRootBlockSize, builder.blockSize);
  value[kNtfsRootClustersPerBlock] = builder.clustersPerBlock;
  // With an entries offset of 16 and 200 bytes of entries, the total is 216 and the whole value
  // 232 bytes, as the 16 bytes before the node header are not counted.
  const uint32_t total = root.node.header.entriesOffset + builder.rootSize;
  uint8_t* node = value.data() + kNtfsIndexRootNodeOffset;
  PutLe32(node + kNtfsNodeIndexLength, total);
  PutLe32(node + kNtfsNodeAllocatedSize, total);
  node[kNtfsNodeFlags] = builder.rootFlags;
  return NtfsReplaceResidentValue(record, size, offset, value.data(), uint32_t(value.size()));
}

}  // namespace d2

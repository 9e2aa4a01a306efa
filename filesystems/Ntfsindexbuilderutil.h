// A new B-tree index from an ordered entry list: leaves filled from the
// front, separators lifted into upper levels, the top level in the root when
// it fits the root's capacity, the rest as protected INDX blocks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/Errorcodes.h"
#include "filesystems/Ntfsindexutil.h"

namespace d2 {

// INDX block header (offsets from the start of the block); the node header
// follows at kNtfsIndexBlockNodeOffset.
constexpr uint32_t kNtfsIndxMagic = 0;           // "INDX"
constexpr uint32_t kNtfsIndxUsaOffset = 4;       // 16 bits
constexpr uint32_t kNtfsIndxUsaCount = 6;        // 16 bits
constexpr uint32_t kNtfsIndxLsn = 8;             // 64 bits
constexpr uint32_t kNtfsIndxVcn = 16;            // 64 bits, the block's own
constexpr uint32_t kNtfsIndxUpdateSequence = 40; // right behind the node header
// Node header (offsets from the node header, in a block or in the root).
constexpr uint32_t kNtfsNodeEntriesOffset = 0;   // 32 bits, from the node header
constexpr uint32_t kNtfsNodeIndexLength = 4;     // 32 bits: entries offset + entries
constexpr uint32_t kNtfsNodeAllocatedSize = 8;   // 32 bits
constexpr uint32_t kNtfsNodeFlags = 12;          // 8 bits
// $INDEX_ROOT value, in front of its node header.
constexpr uint32_t kNtfsRootBlockSize = 8;          // 32 bits
constexpr uint32_t kNtfsRootClustersPerBlock = 12;  // 8 bits
// Index entry.
constexpr uint32_t kNtfsEntryLength = 8;          // 16 bits
constexpr uint32_t kNtfsEntryFlags = 12;          // 16 bits
constexpr uint32_t kNtfsEntryChildVcnBytes = 8;   // the child VCN ends an entry that has one

struct IndexBuilder {
  // One node under construction; `size` counts its entries with their child
  // VCNs and its last entry.
  struct Node {
    uint64_t vcn = 0;
    uint32_t size = 0;
    bool hasChildren = false;
    uint64_t lastChild = kNtfsNoChild;  // where the last entry points
    std::vector<NtfsIndexItem> entries;
  };

  uint32_t blockSize = 0;
  uint32_t clusterSize = 0;
  uint32_t rootCapacity = 0;       // bytes of entries the root may hold
  uint64_t logSequenceNumber = 0;  // stamped into new blocks
  uint8_t clustersPerBlock = 0;    // the root's byte: VCNs per block
  uint64_t vcnStep = 0;            // VCNs per block
  uint16_t updateSequenceCount = 0;
  uint16_t updateSequenceOffset = kNtfsIndxUpdateSequence;
  uint32_t entriesOffset = 64;  // from the start of a block
  uint32_t usableBytes = 0;     // block size - entries offset
  // New blocks carry 1 as their update sequence value: a sector that was
  // never written reads as zeros and must not pass the check.
  uint16_t updateSequenceValue = 1;

  std::vector<Node> nodes;  // every node still to become a block, VCN order
  uint64_t nextVcn = 0;
  std::vector<uint8_t> rootEntries;
  uint32_t rootSize = 0;
  uint8_t rootFlags = 0;  // kNtfsIndexNodeHasChildren for a large index
  std::vector<uint8_t> blocks;  // blockCount x blockSize bytes, protected
  uint64_t blockCount = 0;
};

// `IndexCreateInit`: a builder for blocks of `blockSize` bytes on a volume
// of `clusterSize`-byte clusters, whose root may hold `rootCapacity` bytes.
ErrorCode IndexCreateInit(IndexBuilder* builder, uint32_t blockSize, uint32_t clusterSize, uint32_t rootCapacity,
                          uint64_t logSequenceNumber);

// `IndexCreate`: builds the root entries and the blocks from `items` in
// their order. Entries keep their source bytes; only lengths, flags and
// child VCNs are new. 13 for an entry that fits no node.
ErrorCode IndexCreate(IndexBuilder* builder, const NtfsIndexItemList& items);

// One bit per block, all set; ceil(blocks / 8) bytes rounded up to 8.
std::vector<uint8_t> NtfsIndexBitmap(uint64_t blockCount);

// The $INDEX_ROOT attribute at `offset` of a target record gets the
// builder's entries, flags, block size and code; node total and allocated
// size = entries offset + root size. The attributes behind it move.
ErrorCode NtfsReplaceIndexRoot(uint8_t* record, size_t size, size_t offset, const IndexBuilder& builder);

}  // namespace d2

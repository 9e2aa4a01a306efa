// NTFS indexes as bytes: the $INDEX_ROOT value, INDX blocks of the
// $INDEX_ALLOCATION stream and the walk over a node's entries. Pure
// functions over buffers; the B-tree traversal and the reads are the
// caller's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <string_view>
#include <vector>

#include "engine/Errorcodes.h"
#include "filesystems/Ntfsfilerecordsutil.h"
#include "filesystems/Ntfsrecordutil.h"

namespace d2 {

constexpr uint8_t kNtfsIndexNodeHasChildren = 0x01;  // in the root: a large index
constexpr uint16_t kNtfsIndexEntryHasChild = 0x01;
constexpr uint16_t kNtfsIndexEntryLast = 0x02;
constexpr uint32_t kNtfsCollationFileName = 1;
constexpr size_t kNtfsIndexEntryHeaderSize = 16;
constexpr size_t kNtfsIndexBlockNodeOffset = 24;  // node header inside an INDX block
constexpr size_t kNtfsIndexRootNodeOffset = 16;   // node header inside the root value
// Index blocks are 4 KiB in practice; the cap bounds what a damaged root can
// make a reader allocate.
constexpr uint32_t kNtfsMaxIndexBlockSize = 64 * 1024;

struct NtfsIndexNodeHeader {
  uint32_t entriesOffset = 0;  // from the node header
  uint32_t totalSize = 0;      // entries offset + entries
  uint32_t allocatedSize = 0;
  uint8_t flags = 0;
};

// The entries of one node as a span of the buffer it came from.
struct NtfsIndexNode {
  NtfsIndexNodeHeader header;
  size_t entriesStart = 0;  // from the start of the root value or the block
  size_t entriesSize = 0;
  bool HasChildren() const { return (header.flags & kNtfsIndexNodeHasChildren) != 0; }
};

struct NtfsIndexRoot {
  uint32_t indexedType = 0;  // 0x30 for a folder's file-name index
  uint32_t collationRule = 0;
  uint32_t blockSize = 0;
  int8_t clustersPerBlock = 0;  // VCNs per block (NtfsIndexBlockVcns), not the boot sector code
  NtfsIndexNode node;
};

// The value of an $INDEX_ROOT attribute: the block size must be a power of
// two from 512 to kNtfsMaxIndexBlockSize, the entries inside the value.
ErrorCode ParseNtfsIndexRoot(const uint8_t* value, size_t size, NtfsIndexRoot* root);

struct NtfsIndexBlock {
  uint64_t vcn = 0;  // the block's own VCN
  NtfsIndexNode node;
};

// Checks and unprotects an INDX block of `size` bytes (the index block size)
// in place: magic, node allocated size + 24 equal to the size, total size
// within it, entries behind the update sequence array, sector tails.
ErrorCode NtfsLoadIndexBlock(uint8_t* block, size_t size, NtfsIndexBlock* parsed);

struct NtfsIndexEntry {
  size_t offset = 0;           // inside the entries span
  uint64_t fileReference = 0;  // in view indexes: data offset and length instead
  uint16_t length = 0;
  uint16_t keyLength = 0;
  uint16_t flags = 0;
  const uint8_t* key = nullptr;  // null when the key length is 0
  bool hasChild = false;
  uint64_t childVcn = 0;  // the entry's last 8 bytes when it has a child
  bool last = false;
};

// Walks the entries of one node. Every entry must be 8-byte aligned, at
// least 16 bytes (24 with a child), its key inside it, its child flag equal
// to the node's, and the node must end with an entry flagged last before its
// span ends. The last entry is returned too (it carries the rightmost child);
// it normally has no key.
class NtfsIndexEntryWalker {
 public:
  NtfsIndexEntryWalker(const uint8_t* entries, size_t size, bool nodeHasChildren);
  NtfsIndexEntryWalker(const uint8_t* base, const NtfsIndexNode& node)
      : NtfsIndexEntryWalker(base + node.entriesStart, node.entriesSize, node.HasChildren()) {}
  bool Next(NtfsIndexEntry* entry);
  ErrorCode error() const { return error_; }

 private:
  const uint8_t* entries_;
  size_t size_;
  size_t position_ = 0;
  bool nodeHasChildren_;
  ErrorCode error_ = kOk;
  bool done_ = false;
};

// The $FILE_NAME key of an entry of a file-name index.
ErrorCode NtfsIndexEntryFileName(const NtfsIndexEntry& entry, NtfsFileName* fileName);

// What one VCN of an index allocation stream counts: clusters when a block
// is at least a cluster, 512-byte units when the cluster is larger.
uint32_t NtfsIndexVcnUnit(uint32_t blockSize, uint32_t clusterSize);
// VCNs per block: what a volume's index root stores as its
// clusters-per-block byte (512-byte units counted when the cluster is larger).
uint8_t NtfsIndexBlockVcns(uint32_t blockSize, uint32_t clusterSize);
// Byte position of the block at `vcn` in the allocation stream; false on
// overflow or when the position is not a whole number of blocks.
bool NtfsIndexBlockPosition(uint64_t vcn, uint32_t blockSize, uint32_t clusterSize, uint64_t* byteOffset);

// A loaded index: the root value, the allocation stream (whole blocks,
// unprotected where the bitmap marks them), the bitmap.
struct NtfsIndexData {
  std::vector<uint8_t> rootValue;
  NtfsIndexRoot root;
  uint32_t clusterSize = 0;
  std::vector<uint8_t> allocation;
  uint64_t blockCount = 0;   // allocation data size / block size
  std::vector<uint8_t> bitmap;
  std::vector<bool> loaded;  // per block: marked in the bitmap, checked, unprotected
  std::vector<NtfsIndexNode> blockNodes;  // per loaded block
  uint64_t firstLsn = 0;     // of the first loaded block; 0 without one
};

// Parses rootValue, then checks and unprotects every block of `allocation`
// whose bitmap bit is set (blockCount blocks); each must carry its own VCN.
// The bitmap must have a bit for every block.
ErrorCode NtfsPrepareIndexData(NtfsIndexData* data);

// `ReadIndexData`: the index `name` ("$I30" for a folder) of a set: root,
// allocation and bitmap read through the source and prepared. The root's
// block size must be `indexRecordSize`. Failures are logged ("NTFS Read
// IndexData - ...") and raise FileSystemProblem.
ErrorCode ReadIndexData(clNtfsSource& source, const FileRecordSet& set, std::u16string_view name,
                        uint32_t indexRecordSize, NtfsIndexData* data);

constexpr uint64_t kNtfsNoChild = ~uint64_t(0);

// One entry of an index in order: its bytes in the loaded index, its length
// without the child VCN, and the child VCN it had (kNtfsNoChild for none).
struct NtfsIndexItem {
  const uint8_t* entry = nullptr;
  uint16_t length = 0;
  uint64_t childVcn = kNtfsNoChild;
};
using NtfsIndexItemList = std::list<NtfsIndexItem>;

// `IndexDataToItemList`: the keyed entries of the whole B-tree in order
// (children before the entry that points at them). Damage gives 13: an
// entry walk that does not end exactly at the node's end, a child block
// outside the allocation, not loaded, with another VCN or met twice.
ErrorCode IndexDataToItemList(const NtfsIndexData& data, NtfsIndexItemList* items);

// The entries size of a root value, the capacity of the target's root.
ErrorCode NtfsIndexRootEntriesSize(const uint8_t* value, size_t size, uint32_t* entriesSize);

}  // namespace d2

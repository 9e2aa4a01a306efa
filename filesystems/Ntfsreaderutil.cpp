// Read-only NTFS volume reader: space from $Bitmap, folders from their
// file-name indexes, sizes from each file's own record. Every structure is
// checked by the parsers in Ntfsrecordutil/Ntfsrunlistutil/Ntfsindexutil
// before it is used; a damaged one answers 13 (or 1 when two valid
// structures disagree) instead of a guess.
#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_set>
#include <utility>

#include "devices/Textfun.h"
#include "engine/Endianfun.h"
#include "filesystems/Ntfsindexutil.h"
#include "filesystems/Ntfsrecordutil.h"
#include "filesystems/Ntfsrunlistutil.h"
#include "filesystems/Volumereaderutil.h"

namespace d2 {

namespace {

constexpr uint64_t kMftRecordNumber = 0;
constexpr uint64_t kVolumeRecordNumber = 3;
constexpr uint64_t kRootRecordNumber = 5;
constexpr uint64_t kBitmapRecordNumber = 6;
// Records 0-15 are the metafiles; 16-23 are reserved for more of them.
constexpr uint64_t kFirstUserRecord = 16;
constexpr uint64_t kFirstFreeRecord = 24;

constexpr int kMaxIndexDepth = 32;
// Far above any real folder; stops a looping or forged index early.
constexpr size_t kMaxFolderEntries = size_t(1) << 22;
// NTFS keeps an attribute list under 256 KiB.
constexpr uint64_t kMaxAttributeListBytes = 256 * 1024;
constexpr uint32_t kMaxClusterSize = 2 * 1024 * 1024;
constexpr uint32_t kMaxRecordSize = 64 * 1024;
constexpr uint32_t kBitmapChunk = 1024 * 1024;
constexpr uint32_t kMaxDiskRead = 16 * 1024 * 1024;
// NTFS-internal bits of the file attributes that no Windows caller sees.
constexpr uint32_t kNtfsInternalAttributes = 0x30000000;

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// InBounds for sizes of disks and streams, which outgrow size_t on 32-bit builds.
bool Inside(uint64_t size, uint64_t offset, uint64_t length) { return offset <= size && length <= size - offset; }

// A non-resident attribute's clusters and sizes.
struct Stream {
  ClusterList list;
  std::vector<uint64_t> firstVcns;  // of each extent, for lookups
  uint64_t allocatedSize = 0;
  uint64_t dataSize = 0;
  uint64_t initializedSize = 0;
};

// A file: the base record and its extension records, unprotected.
struct RecordSet {
  uint64_t reference = 0;
  std::vector<std::vector<uint8_t>> records;  // [0] is the base record
  std::vector<NtfsRecordHeader> headers;
  bool IsFolder() const { return (headers[0].flags & kNtfsRecordDirectory) != 0; }
};

using Visitor = std::function<bool(uint64_t reference, const NtfsFileName& name)>;
struct IndexWalk;

// One attribute found in a record of a set.
struct AttributeRef {
  const uint8_t* record = nullptr;
  NtfsAttribute attribute;
};

class NtfsReader final : public clVolumeReader {
 public:
  NtfsReader(const PartitionReader& read, uint64_t partitionBytes) : read_(read), partitionBytes_(partitionBytes) {}

  // Nothing thrown inside (an allocation failing on a damaged volume) leaves
  // the reader: it becomes 1450 or a refused volume.
  bool Open() {
    try {
      return OpenVolume();
    } catch (...) {
      return false;
    }
  }
  FsKind Kind() const override { return FsNtfs; }
  ErrorCode Usage(uint64_t* totalBytes, uint64_t* freeBytes) override {
    return Guarded([&] { return CountUsage(totalBytes, freeBytes); });
  }
  ErrorCode ListFolder(const std::u16string& path, std::vector<DirEntry>* entries) override {
    return Guarded([&] {
      RecordSet folder;
      if (ErrorCode e = Resolve(path, &folder, nullptr); e != kOk) return e;
      return ListEntries(folder, entries);
    });
  }
  ErrorCode ListFolderAt(uint64_t location, std::vector<DirEntry>* entries) override {
    return Guarded([&] {
      RecordSet folder;
      if (ErrorCode e = LoadRecordSet(location, &folder); e != kOk) return e;
      return ListEntries(folder, entries);
    });
  }
  uint64_t RootLocation() const override { return kRootRecordNumber; }
  ErrorCode Stat(const std::u16string& path, DirEntry* entry) override {
    return Guarded([&] {
      RecordSet set;
      return Resolve(path, &set, entry);
    });
  }
  ErrorCode ReadFileAt(const std::u16string& path, uint64_t offset, uint8_t* buffer, uint32_t length,
                       uint32_t* got) override {
    return Guarded([&] { return ReadAt(path, offset, buffer, length, got); });
  }
  ErrorCode VolumeFlags(uint16_t* flags) override {
    return Guarded([&] { return ReadVolumeFlags(flags); });
  }

 private:
  template <typename Body>
  static ErrorCode Guarded(Body body) {
    try {
      return body();
    } catch (...) {
      return kErrorOutOfMemory;
    }
  }
  bool OpenVolume();
  ErrorCode CountUsage(uint64_t* totalBytes, uint64_t* freeBytes);
  ErrorCode ListEntries(const RecordSet& folder, std::vector<DirEntry>* entries);
  ErrorCode ReadDisk(uint8_t* buffer, uint64_t offset, size_t length);
  ErrorCode ReadStream(const Stream& stream, uint64_t offset, uint8_t* buffer, size_t length);
  ErrorCode AppendSegment(Stream* stream, const uint8_t* record, const NtfsAttribute& attribute);
  ErrorCode FinishStream(Stream* stream, const NtfsAttribute& first);
  ErrorCode LoadStream(const RecordSet& set, uint32_t type, std::u16string_view name, Stream* stream);
  ErrorCode ReadRecord(uint64_t number, std::vector<uint8_t>* record, NtfsRecordHeader* header);
  ErrorCode ReadAttributeList(const RecordSet& set, const NtfsAttribute& list, std::vector<uint8_t>* value);
  ErrorCode LoadRecordSet(uint64_t reference, RecordSet* set);
  ErrorCode WalkIndex(const RecordSet& folder, const Visitor& visit);
  ErrorCode WalkNode(const uint8_t* base, const NtfsIndexNode& node, int depth, IndexWalk* walk);
  ErrorCode Resolve(const std::u16string& path, RecordSet* set, DirEntry* entry);
  ErrorCode FillEntry(const RecordSet& set, const NtfsFileName& name, DirEntry* entry);
  ErrorCode ReadVolumeFlags(uint16_t* flags);
  ErrorCode ReadAt(const std::u16string& path, uint64_t offset, uint8_t* buffer, uint32_t length, uint32_t* got);

  // The file ReadAt read last.
  struct OpenFile {
    std::u16string path;
    bool resident = false;
    std::vector<uint8_t> value;  // resident data
    Stream stream;
  };
  OpenFile open_;

  PartitionReader read_;
  uint64_t partitionBytes_;
  VolumeGeometry geometry_;
  uint64_t totalClusters_ = 0;
  Stream mft_;
};

// State of one index traversal.
struct IndexWalk {
  const Visitor* visit = nullptr;
  const Stream* allocation = nullptr;
  uint32_t blockSize = 0;
  std::unordered_set<uint64_t> visited;  // a block reached twice is a loop
  uint64_t blocks = 0;                   // in the allocation stream
  size_t entries = 0;
  bool stopped = false;
};

// Finds every attribute of `type` and `name` in the records of a set.
ErrorCode FindAll(const RecordSet& set, uint32_t type, std::u16string_view name, std::vector<AttributeRef>* found) {
  for (size_t i = 0; i < set.records.size(); ++i) {
    const std::vector<uint8_t>& r = set.records[i];
    NtfsAttributeWalker walk(r.data(), r.size(), set.headers[i]);
    NtfsAttribute a;
    while (walk.Next(&a)) {
      if (a.type == type && NtfsAttributeNameIs(r.data(), a, name)) found->push_back({r.data(), a});
    }
    if (walk.error() != kOk) return walk.error();
  }
  return kOk;
}

ErrorCode NtfsReader::ReadDisk(uint8_t* buffer, uint64_t offset, size_t length) {
  if (!Inside(partitionBytes_, offset, length)) return kErrorInvalidData;
  while (length > 0) {
    const uint32_t piece = uint32_t(std::min<size_t>(length, kMaxDiskRead));
    if (ErrorCode e = read_(buffer, offset, piece); e != kOk) return e;
    buffer += piece;
    offset += piece;
    length -= piece;
  }
  return kOk;
}

// `offset` and `length` are multiples of 512 inside the stream's clusters;
// sparse runs and bytes past the initialized size read as zeros.
ErrorCode NtfsReader::ReadStream(const Stream& stream, uint64_t offset, uint8_t* buffer, size_t length) {
  const uint64_t cluster = geometry_.clusterSize;
  uint64_t streamBytes = 0;
  if (__builtin_mul_overflow(stream.list.clusterCount, cluster, &streamBytes) || !Inside(streamBytes, offset, length))
    return kErrorInvalidData;
  const uint64_t start = offset;
  uint8_t* out = buffer;
  size_t left = length;
  size_t index = size_t(std::upper_bound(stream.firstVcns.begin(), stream.firstVcns.end(), offset / cluster) -
                        stream.firstVcns.begin());
  if (index == 0) return kErrorInvalidData;
  --index;
  while (left > 0) {
    if (index >= stream.list.extents.size()) return kErrorInvalidData;
    const ClusterExtent& extent = stream.list.extents[index];
    const uint64_t clusterInExtent = offset / cluster - stream.firstVcns[index];
    const uint64_t within = offset % cluster;
    // Clusters left in this extent, capped so the byte count cannot overflow.
    const uint64_t clustersLeft = std::min<uint64_t>(extent.clusterCount - clusterInExtent, left / cluster + 1);
    const size_t piece = size_t(std::min<uint64_t>(left, clustersLeft * cluster - within));
    if (extent.startCluster == kSparseStart) {
      std::memset(out, 0, piece);
    } else {
      const uint64_t disk = (extent.startCluster + clusterInExtent) * cluster + within;
      if (ErrorCode e = ReadDisk(out, disk, piece); e != kOk) return e;
    }
    out += piece;
    offset += piece;
    left -= piece;
    ++index;
  }
  if (stream.initializedSize < start + length) {
    const uint64_t zeroFrom = std::max(stream.initializedSize, start);
    std::memset(buffer + (zeroFrom - start), 0, size_t(start + length - zeroFrom));
  }
  return kOk;
}

// Appends the runs of the next segment of an attribute; segments must come
// in VCN order without gaps.
ErrorCode NtfsReader::AppendSegment(Stream* stream, const uint8_t* record, const NtfsAttribute& attribute) {
  if (!attribute.nonResident || attribute.firstVcn != stream->list.clusterCount) return kErrorInconsistent;
  ClusterList segment;
  const uint8_t* runs = record + attribute.offset + attribute.runListOffset;
  if (ErrorCode e = DecodeNtfsSegmentRunList(runs, attribute.length - attribute.runListOffset, attribute.firstVcn,
                                             attribute.lastVcn, &segment);
      e != kOk)
    return e;
  if (!NtfsExtentsInsideVolume(segment, totalClusters_)) return kErrorInvalidData;
  for (const ClusterExtent& extent : segment.extents) {
    stream->firstVcns.push_back(stream->list.clusterCount);
    stream->list.extents.push_back(extent);
    stream->list.clusterCount += extent.clusterCount;  // bounded: the segments' VCNs ascend
  }
  return kOk;
}

// The sizes live in the first segment; the runs must cover its allocation.
ErrorCode NtfsReader::FinishStream(Stream* stream, const NtfsAttribute& first) {
  const uint64_t cluster = geometry_.clusterSize;
  if (first.firstVcn != 0 || first.allocatedSize % cluster != 0) return kErrorInvalidData;
  if (stream->list.clusterCount != first.allocatedSize / cluster) return kErrorInconsistent;
  if (first.dataSize > first.allocatedSize || first.initializedSize > first.dataSize) return kErrorInvalidData;
  stream->allocatedSize = first.allocatedSize;
  stream->dataSize = first.dataSize;
  stream->initializedSize = first.initializedSize;
  // The streams read here are never sparse in practice; a forged size
  // beyond the volume would only make a reader allocate or loop.
  uint64_t volumeBytes = 0;
  if (__builtin_mul_overflow(totalClusters_, cluster, &volumeBytes) || first.dataSize > volumeBytes)
    return kErrorInvalidData;
  stream->list.byteLength = first.dataSize;
  return kOk;
}

ErrorCode NtfsReader::LoadStream(const RecordSet& set, uint32_t type, std::u16string_view name, Stream* stream) {
  std::vector<AttributeRef> segments;
  if (ErrorCode e = FindAll(set, type, name, &segments); e != kOk) return e;
  if (segments.empty()) return kErrorNoDevice;
  for (const AttributeRef& s : segments) {
    if (!s.attribute.nonResident) return kErrorInvalidData;
  }
  std::sort(segments.begin(), segments.end(),
            [](const AttributeRef& a, const AttributeRef& b) { return a.attribute.firstVcn < b.attribute.firstVcn; });
  Stream s;
  for (const AttributeRef& segment : segments) {
    if (ErrorCode e = AppendSegment(&s, segment.record, segment.attribute); e != kOk) return e;
  }
  if (ErrorCode e = FinishStream(&s, segments[0].attribute); e != kOk) return e;
  *stream = std::move(s);
  return kOk;
}

ErrorCode NtfsReader::ReadRecord(uint64_t number, std::vector<uint8_t>* record, NtfsRecordHeader* header) {
  const uint32_t size = geometry_.fileRecordBytes;
  uint64_t offset = 0;
  if (number > kNtfsRecordNumberMask || __builtin_mul_overflow(number, uint64_t(size), &offset) ||
      !Inside(mft_.dataSize, offset, size))
    return kErrorInvalidData;
  record->assign(size, 0);
  if (ErrorCode e = ReadStream(mft_, offset, record->data(), size); e != kOk) return e;
  return NtfsLoadFileRecord(record->data(), size, header);
}

ErrorCode NtfsReader::ReadAttributeList(const RecordSet& set, const NtfsAttribute& list, std::vector<uint8_t>* value) {
  const uint8_t* base = set.records[0].data();
  if (!list.nonResident) {
    const uint8_t* v = NtfsResidentValue(base, list);
    value->assign(v, v + list.valueLength);
    return kOk;
  }
  Stream stream;
  if (ErrorCode e = AppendSegment(&stream, base, list); e != kOk) return e;
  if (ErrorCode e = FinishStream(&stream, list); e != kOk) return e;
  if (stream.dataSize > kMaxAttributeListBytes) return kErrorInvalidData;
  const uint64_t readBytes = (stream.dataSize + 511) / 512 * 512;
  value->assign(size_t(readBytes), 0);
  if (ErrorCode e = ReadStream(stream, 0, value->data(), size_t(readBytes)); e != kOk) return e;
  value->resize(size_t(stream.dataSize));
  return kOk;
}

// Loads a file by reference. A sequence number of 0 in `reference` is not
// checked (references stored that way exist on old volumes).
ErrorCode NtfsReader::LoadRecordSet(uint64_t reference, RecordSet* set) {
  const uint64_t number = NtfsRecordNumber(reference);
  RecordSet s;
  s.records.emplace_back();
  s.headers.emplace_back();
  if (ErrorCode e = ReadRecord(number, &s.records[0], &s.headers[0]); e != kOk) return e;
  const NtfsRecordHeader& base = s.headers[0];
  if ((base.flags & kNtfsRecordInUse) == 0 || base.baseReference != 0) return kErrorInconsistent;
  s.reference = NtfsRecordReference(base, number);
  if (NtfsRecordNumber(s.reference) != number) return kErrorInconsistent;
  if (NtfsReferenceSequence(reference) != 0 && s.reference != reference) return kErrorInconsistent;

  NtfsAttribute listAttribute;
  ErrorCode found =
      FindNtfsAttribute(s.records[0].data(), s.records[0].size(), base, kNtfsAttrAttributeList, u"", &listAttribute);
  if (found == kErrorNoDevice) {
    *set = std::move(s);
    return kOk;
  }
  if (found != kOk) return found;
  std::vector<uint8_t> list;
  if (ErrorCode e = ReadAttributeList(s, listAttribute, &list); e != kOk) return e;

  // Entries are at least 26 bytes, so the walk is bounded by the list size.
  std::vector<uint64_t> extensions;
  for (size_t offset = 0; offset < list.size();) {
    NtfsAttributeListEntry entry;
    if (ErrorCode e = ParseNtfsAttributeListEntry(list.data(), list.size(), offset, &entry); e != kOk) return e;
    offset += entry.length;
    if (NtfsRecordNumber(entry.reference) == number) continue;
    if (std::find(extensions.begin(), extensions.end(), entry.reference) == extensions.end())
      extensions.push_back(entry.reference);
  }
  for (uint64_t extension : extensions) {
    std::vector<uint8_t> record;
    NtfsRecordHeader header;
    if (ErrorCode e = ReadRecord(NtfsRecordNumber(extension), &record, &header); e != kOk) return e;
    if (header.baseReference != s.reference || NtfsRecordReference(header, NtfsRecordNumber(extension)) != extension)
      return kErrorInconsistent;
    s.records.push_back(std::move(record));
    s.headers.push_back(header);
  }
  *set = std::move(s);
  return kOk;
}

bool NtfsReader::OpenVolume() {
  if (!read_ || partitionBytes_ < 512) return false;
  uint8_t boot[512];
  if (read_(boot, 0, sizeof boot) != kOk) return false;
  if (DetectFileSystem(boot, sizeof boot) != FsNtfs) return false;
  if (!ReadNtfsGeometry(boot, sizeof boot, &geometry_)) return false;
  NtfsBootFields fields;
  if (ReadNtfsBoot(boot, sizeof boot, partitionBytes_, &fields) != BootProblem::None) return false;

  // Everything below divides by or multiplies with these, so they are
  // checked here even if the geometry reader already did.
  const uint32_t sector = geometry_.bytesPerSector;
  const uint32_t cluster = geometry_.clusterSize;
  const uint32_t recordSize = geometry_.fileRecordBytes;
  if (!IsPowerOfTwo(sector) || sector < 512 || !IsPowerOfTwo(cluster) || cluster < sector || cluster > kMaxClusterSize)
    return false;
  if (!IsPowerOfTwo(recordSize) || recordSize < 512 || recordSize > kMaxRecordSize) return false;

  // The sector count and the $MFT position are NTFS-only boot fields.
  const uint64_t totalSectors = fields.totalSectors;
  const uint64_t mftCluster = fields.mftCluster;
  uint64_t volumeBytes = 0;
  if (__builtin_mul_overflow(totalSectors, uint64_t(sector), &volumeBytes) || volumeBytes > partitionBytes_)
    return false;
  totalClusters_ = totalSectors / (cluster / sector);
  if (mftCluster >= totalClusters_) return false;

  // Record 0 is read straight from the boot sector's position: its own
  // $DATA runs are what every later record read goes through.
  std::vector<uint8_t> record0(recordSize);
  NtfsRecordHeader header0;
  if (ReadDisk(record0.data(), mftCluster * cluster, recordSize) != kOk) return false;
  if (NtfsLoadFileRecord(record0.data(), recordSize, &header0) != kOk) return false;
  if ((header0.flags & kNtfsRecordInUse) == 0 || header0.baseReference != 0) return false;
  const uint64_t mftReference = NtfsRecordReference(header0, kMftRecordNumber);

  NtfsAttribute data;
  if (FindNtfsAttribute(record0.data(), recordSize, header0, kNtfsAttrData, u"", &data) != kOk) return false;
  if (!data.nonResident || data.firstVcn != 0) return false;
  mft_.dataSize = data.dataSize;
  mft_.initializedSize = std::min(data.initializedSize, data.dataSize);
  if (AppendSegment(&mft_, record0.data(), data) != kOk) return false;
  if (mft_.list.extents.empty() || mft_.list.extents[0].startCluster != mftCluster) return false;

  // A fragmented $MFT continues in extension records, which lie in the part
  // of the $MFT already mapped; each one read extends the map.
  NtfsAttribute listAttribute;
  ErrorCode hasList =
      FindNtfsAttribute(record0.data(), recordSize, header0, kNtfsAttrAttributeList, u"", &listAttribute);
  if (hasList != kOk && hasList != kErrorNoDevice) return false;
  if (hasList == kOk) {
    RecordSet base;
    base.records.push_back(record0);
    base.headers.push_back(header0);
    std::vector<uint8_t> list;
    if (ReadAttributeList(base, listAttribute, &list) != kOk) return false;
    std::vector<std::pair<uint64_t, uint64_t>> segments;  // first VCN, record reference
    for (size_t offset = 0; offset < list.size();) {
      NtfsAttributeListEntry entry;
      if (ParseNtfsAttributeListEntry(list.data(), list.size(), offset, &entry) != kOk) return false;
      offset += entry.length;
      if (entry.type == kNtfsAttrData && entry.nameLength == 0 && NtfsRecordNumber(entry.reference) != kMftRecordNumber)
        segments.emplace_back(entry.firstVcn, entry.reference);
    }
    std::sort(segments.begin(), segments.end());
    for (const auto& [firstVcn, reference] : segments) {
      std::vector<uint8_t> record;
      NtfsRecordHeader header;
      if (ReadRecord(NtfsRecordNumber(reference), &record, &header) != kOk) return false;
      if (header.baseReference != mftReference) return false;
      RecordSet one;
      one.records.push_back(std::move(record));
      one.headers.push_back(header);
      std::vector<AttributeRef> found;
      if (FindAll(one, kNtfsAttrData, u"", &found) != kOk) return false;
      // A copy, not the binding: clang before 16 cannot capture a structured binding.
      const uint64_t vcn = firstVcn;
      auto it = std::find_if(found.begin(), found.end(), [&](const AttributeRef& a) {
        return a.attribute.nonResident && a.attribute.firstVcn == vcn;
      });
      if (it == found.end() || AppendSegment(&mft_, it->record, it->attribute) != kOk) return false;
    }
  }
  if (FinishStream(&mft_, data) != kOk) return false;

  RecordSet root;
  if (LoadRecordSet(kRootRecordNumber, &root) != kOk || !root.IsFolder()) return false;
  return true;
}

ErrorCode NtfsReader::CountUsage(uint64_t* totalBytes, uint64_t* freeBytes) {
  RecordSet bitmapFile;
  if (ErrorCode e = LoadRecordSet(kBitmapRecordNumber, &bitmapFile); e != kOk) return e;
  Stream bitmap;
  if (ErrorCode e = LoadStream(bitmapFile, kNtfsAttrData, u"", &bitmap); e != kOk)
    return e == kErrorNoDevice ? kErrorInvalidData : e;
  // The bitmap is padded to 8 bytes (and may be longer); bits past the last
  // cluster are not clusters.
  const uint64_t bits = bitmap.dataSize >= (totalClusters_ + 7) / 8 ? totalClusters_ : bitmap.dataSize * 8;
  uint64_t freeClusters = 0;
  std::vector<uint8_t> chunk(kBitmapChunk);
  for (uint64_t bit = 0; bit < bits;) {
    const uint64_t byteOffset = bit / 8;  // chunk-aligned, so a multiple of 512
    const uint64_t wanted = std::min<uint64_t>(kBitmapChunk, (bits - bit + 7) / 8);
    const size_t readBytes = size_t((wanted + 511) / 512 * 512);
    if (ErrorCode e = ReadStream(bitmap, byteOffset, chunk.data(), readBytes); e != kOk) return e;
    const uint64_t chunkBits = std::min<uint64_t>(bits - bit, uint64_t(kBitmapChunk) * 8);
    uint64_t used = 0;
    const uint64_t wholeBytes = chunkBits / 8;
    for (uint64_t i = 0; i < wholeBytes; ++i) used += uint64_t(__builtin_popcount(chunk[size_t(i)]));
    for (uint64_t b = wholeBytes * 8; b < chunkBits; ++b) used += (chunk[size_t(b / 8)] >> (b % 8)) & 1;
    freeClusters += chunkBits - used;
    bit += chunkBits;
  }
  *totalBytes = bits * geometry_.clusterSize;
  *freeBytes = freeClusters * geometry_.clusterSize;
  return kOk;
}

ErrorCode NtfsReader::WalkNode(const uint8_t* base, const NtfsIndexNode& node, int depth, IndexWalk* walk) {
  if (depth > kMaxIndexDepth) return kErrorInvalidData;
  NtfsIndexEntryWalker entries(base, node);
  NtfsIndexEntry entry;
  while (entries.Next(&entry)) {
    if (entry.hasChild) {
      if (walk->allocation == nullptr) return kErrorInvalidData;
      uint64_t position = 0;
      if (!NtfsIndexBlockPosition(entry.childVcn, walk->blockSize, geometry_.clusterSize, &position) ||
          !Inside(walk->allocation->dataSize, position, walk->blockSize))
        return kErrorInvalidData;
      const uint64_t blockIndex = position / walk->blockSize;
      if (blockIndex >= walk->blocks || !walk->visited.insert(blockIndex).second) return kErrorInvalidData;
      std::vector<uint8_t> block(walk->blockSize);
      if (ErrorCode e = ReadStream(*walk->allocation, position, block.data(), block.size()); e != kOk) return e;
      NtfsIndexBlock parsed;
      if (ErrorCode e = NtfsLoadIndexBlock(block.data(), block.size(), &parsed); e != kOk) return e;
      if (parsed.vcn != entry.childVcn) return kErrorInvalidData;
      if (ErrorCode e = WalkNode(block.data(), parsed.node, depth + 1, walk); e != kOk) return e;
      if (walk->stopped) return kOk;
    }
    if (entry.last) break;
    NtfsFileName name;
    if (ErrorCode e = NtfsIndexEntryFileName(entry, &name); e != kOk) return e;
    if (++walk->entries > kMaxFolderEntries) return kErrorInvalidData;
    if (!(*walk->visit)(entry.fileReference, name)) {
      walk->stopped = true;
      return kOk;
    }
  }
  return entries.error();
}

// Visits the folder's names in index (collation) order until `visit`
// answers false.
ErrorCode NtfsReader::WalkIndex(const RecordSet& folder, const Visitor& visit) {
  std::vector<AttributeRef> roots;
  if (ErrorCode e = FindAll(folder, kNtfsAttrIndexRoot, u"$I30", &roots); e != kOk) return e;
  if (roots.size() != 1 || roots[0].attribute.nonResident) return kErrorInvalidData;
  const uint8_t* value = NtfsResidentValue(roots[0].record, roots[0].attribute);
  NtfsIndexRoot root;
  if (ErrorCode e = ParseNtfsIndexRoot(value, roots[0].attribute.valueLength, &root); e != kOk) return e;
  if (root.indexedType != kNtfsAttrFileName || root.collationRule != kNtfsCollationFileName) return kErrorInvalidData;

  IndexWalk walk;
  walk.visit = &visit;
  walk.blockSize = root.blockSize;
  Stream allocation;
  if (root.node.HasChildren()) {
    ErrorCode e = LoadStream(folder, kNtfsAttrIndexAllocation, u"$I30", &allocation);
    if (e != kOk) return e == kErrorNoDevice ? kErrorInvalidData : e;
    walk.allocation = &allocation;
    // Each block is visited once at most, so the stream's size caps the walk.
    walk.blocks = allocation.dataSize / root.blockSize;
  }
  return WalkNode(value, root.node, 0, &walk);
}

ErrorCode NtfsReader::FillEntry(const RecordSet& set, const NtfsFileName& name, DirEntry* entry) {
  DirEntry d;
  d.name = name.name;
  d.isFolder = set.IsFolder();
  // Attributes from $STANDARD_INFORMATION, which Windows keeps current; the
  // index key's copy is the fallback for a record without one.
  uint32_t attributes = name.fileAttributes;
  NtfsAttribute info;
  const std::vector<uint8_t>& base = set.records[0];
  ErrorCode found =
      FindNtfsAttribute(base.data(), base.size(), set.headers[0], kNtfsAttrStandardInformation, u"", &info);
  if (found != kOk && found != kErrorNoDevice) return found;
  if (found == kOk && !info.nonResident) {
    NtfsStandardInformation si;
    if (ErrorCode e = ParseNtfsStandardInformation(NtfsResidentValue(base.data(), info), info.valueLength, &si);
        e != kOk)
      return e;
    attributes = si.fileAttributes;
    d.creationTime = si.creationTime;
    d.writeTime = si.modificationTime;
  }
  attributes &= ~kNtfsInternalAttributes;
  if (d.isFolder) {
    attributes |= kAttributeDirectory;
    d.location = NtfsRecordNumber(set.reference);
  } else {
    // The size comes from the record's unnamed $DATA, not the index key:
    // Windows updates the key's copy only lazily, so it can be stale.
    std::vector<AttributeRef> data;
    if (ErrorCode e = FindAll(set, kNtfsAttrData, u"", &data); e != kOk) return e;
    if (!data.empty()) {
      auto first = std::find_if(data.begin(), data.end(), [](const AttributeRef& a) {
        return !a.attribute.nonResident || a.attribute.firstVcn == 0;
      });
      if (first == data.end()) return kErrorInconsistent;
      d.size = first->attribute.nonResident ? first->attribute.dataSize : first->attribute.valueLength;
    }
  }
  d.attributes = attributes;
  *entry = std::move(d);
  return kOk;
}

// Walks the path from the root folder. A missing last component answers 2,
// a missing folder (or a file) on the way 3.
ErrorCode NtfsReader::Resolve(const std::u16string& path, RecordSet* set, DirEntry* entry) {
  const std::vector<std::u16string> parts = SplitVolumePath(path);

  RecordSet current;
  if (ErrorCode e = LoadRecordSet(kRootRecordNumber, &current); e != kOk) return e;
  NtfsFileName currentName;
  currentName.fileAttributes = kAttributeDirectory;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (!current.IsFolder()) return kErrorPathNotFound;
    // An exact match wins; otherwise the first name equal without case
    // (POSIX-namespace names may differ in case only). DOS short names are
    // not matched.
    bool found = false;
    uint64_t reference = 0;
    NtfsFileName match;
    ErrorCode e = WalkIndex(current, [&](uint64_t ref, const NtfsFileName& name) {
      if (name.nameSpace == kNtfsNameDos) return true;
      if (name.name == parts[i]) {
        found = true;
        reference = ref;
        match = name;
        return false;
      }
      if (!found && EqualNoCase16(name.name, parts[i])) {
        found = true;
        reference = ref;
        match = name;
      }
      return true;
    });
    if (e != kOk) return e;
    if (!found) return last ? kErrorNoDevice : kErrorPathNotFound;
    RecordSet next;
    if (ErrorCode le = LoadRecordSet(reference, &next); le != kOk) return le;
    current = std::move(next);
    currentName = std::move(match);
  }
  if (entry != nullptr) {
    if (ErrorCode e = FillEntry(current, currentName, entry); e != kOk) return e;
  }
  *set = std::move(current);
  return kOk;
}

ErrorCode NtfsReader::ReadAt(const std::u16string& path, uint64_t offset, uint8_t* buffer, uint32_t length,
                             uint32_t* got) {
  *got = 0;
  if (open_.path.empty() || open_.path != path) {
    open_ = OpenFile();
    RecordSet file;
    if (ErrorCode e = Resolve(path, &file, nullptr); e != kOk) return e;
    if (file.IsFolder()) return kErrorNotAvailable;
    std::vector<AttributeRef> data;
    if (ErrorCode e = FindAll(file, kNtfsAttrData, u"", &data); e != kOk) return e;
    if (data.empty()) {
      open_.resident = true;
    } else if (data.size() == 1 && !data[0].attribute.nonResident) {
      const NtfsAttribute& a = data[0].attribute;
      const uint8_t* value = NtfsResidentValue(data[0].record, a);
      open_.resident = true;
      open_.value.assign(value, value + a.valueLength);
    } else if (ErrorCode e = LoadStream(file, kNtfsAttrData, u"", &open_.stream); e != kOk) {
      return e;
    }
    open_.path = path;
  }
  if (open_.resident) {
    if (offset >= open_.value.size()) return kOk;
    const size_t n = size_t(std::min<uint64_t>(length, open_.value.size() - offset));
    std::memcpy(buffer, open_.value.data() + offset, n);
    *got = uint32_t(n);
    return kOk;
  }
  const Stream& stream = open_.stream;
  if (offset >= stream.dataSize) return kOk;
  const uint64_t wanted = std::min<uint64_t>(length, stream.dataSize - offset);
  const uint64_t whole = (wanted + 511) / 512 * 512;
  if (whole == wanted) {
    if (ErrorCode e = ReadStream(stream, offset, buffer, size_t(wanted)); e != kOk) return e;
  } else {
    // The stream is read in whole sectors, which its clusters always hold.
    std::vector<uint8_t> sectors(static_cast<size_t>(whole));
    if (ErrorCode e = ReadStream(stream, offset, sectors.data(), sectors.size()); e != kOk) return e;
    std::memcpy(buffer, sectors.data(), size_t(wanted));
  }
  *got = uint32_t(wanted);
  return kOk;
}

ErrorCode NtfsReader::ReadVolumeFlags(uint16_t* flags) {
  RecordSet volume;
  if (ErrorCode e = LoadRecordSet(kVolumeRecordNumber, &volume); e != kOk) return e;
  std::vector<AttributeRef> info;
  if (ErrorCode e = FindAll(volume, kNtfsAttrVolumeInformation, u"", &info); e != kOk) return e;
  if (info.size() != 1 || info[0].attribute.nonResident) return kErrorInvalidData;
  NtfsVolumeInformation parsed;
  if (ErrorCode e = ParseNtfsVolumeInformation(NtfsResidentValue(info[0].record, info[0].attribute),
                                               info[0].attribute.valueLength, &parsed);
      e != kOk)
    return e;
  *flags = parsed.flags;
  return kOk;
}

ErrorCode NtfsReader::ListEntries(const RecordSet& folder, std::vector<DirEntry>* entries) {
  if (!folder.IsFolder()) return kErrorPathNotFound;
  const bool isRoot = NtfsRecordNumber(folder.reference) == kRootRecordNumber;

  std::vector<std::pair<uint64_t, NtfsFileName>> names;
  std::unordered_set<uint64_t> seen;
  ErrorCode e = WalkIndex(folder, [&](uint64_t reference, const NtfsFileName& name) {
    // A Win32 name and its DOS twin name the same file; hard links in one
    // folder are listed once, under the first name in index order.
    if (name.nameSpace == kNtfsNameDos || !seen.insert(reference).second) return true;
    // The root lists the metafiles ($MFT ... $Extend, and "." for the root
    // itself) in records 0-15, and may get more in the reserved 16-23. User
    // files never live below 24, so a user folder named "$RECYCLE.BIN"
    // (always 24 or above) stays listed.
    const uint64_t number = NtfsRecordNumber(reference);
    if (isRoot &&
        (number < kFirstUserRecord || (number < kFirstFreeRecord && !name.name.empty() && name.name[0] == u'$')))
      return true;
    names.emplace_back(reference, name);
    return true;
  });
  if (e != kOk) return e;

  std::vector<DirEntry> result;
  result.reserve(names.size());
  for (const auto& [reference, name] : names) {
    // One damaged record spoils only its own entry: the index key still
    // names it, and the rest of the folder reads as it is.
    RecordSet file;
    DirEntry d;
    ErrorCode e = LoadRecordSet(reference, &file);
    if (e == kOk) e = FillEntry(file, name, &d);
    if (e != kOk) {
      d = DirEntry();
      d.name = name.name;
      d.location = NtfsRecordNumber(reference);
      d.error = e;
    }
    result.push_back(std::move(d));
  }
  *entries = std::move(result);
  return kOk;
}

}  // namespace

std::unique_ptr<clVolumeReader> OpenNtfsReader(const PartitionReader& read, uint64_t partitionBytes) {
  auto reader = std::make_unique<NtfsReader>(read, partitionBytes);
  if (!reader->Open()) return nullptr;
  return reader;
}

}  // namespace d2

// Read-only FAT12/16/32 volume reader: folder listings with long names and
// the free-cluster count, straight from the partition's sectors.
#include <algorithm>
#include <cstring>
#include <new>

#include "devices/Textfun.h"
#include "engine/Endianfun.h"
#include "filesystems/Fatfolderentryutil.h"
#include "filesystems/Volumereaderutil.h"

namespace d2 {

namespace {

// FAT addresses at most 65536 entries in one folder.
constexpr uint64_t kMaxFolderBytes = uint64_t(65536) * kFatDirEntryBytes;
// Upper limit for one call of the partition reader. ReadBytes splits longer transfers into such
// pieces, so the 64-bit length can be narrowed to 32 bits without loss.
constexpr uint32_t kReadPiece = 1u << 20;

// A listing entry together with what LoadPath needs and the caller does not see: the short name as
// a second key to match, and the first cluster to descend into or to read from.
struct FolderItem {
  DirEntry entry;
  std::u16string shortName;
  uint32_t startCluster = 0;
};

// Open has to succeed before the other methods are called: it sets the geometry, the cluster
// limits and the in-memory FAT they all rest on. After that folders and files are found through
// fat_, and the partition is read again just for folder and file contents.
class clFatVolumeReader final : public clVolumeReader {
 public:
  clFatVolumeReader(const PartitionReader& read, uint64_t partitionBytes)
      : read_(read), partitionBytes_(partitionBytes) {}

  ErrorCode Open();

  FsKind Kind() const override { return kind_; }

  // Free clusters are counted from the FAT copy itself. On FAT32 the top four bits of an entry are
  // reserved, so they are masked off first: 0x10000000 still counts as free.
  ErrorCode Usage(uint64_t* totalBytes, uint64_t* freeBytes) override {
    const uint32_t mask = kind_ == FsFat32 ? 0x0FFFFFFFu : 0xFFFFFFFFu;
    uint64_t freeClusters = 0;
    // Entries 0 and 1 describe no data cluster, so counting starts at 2.
    for (uint32_t cluster = 2; cluster <= maxCluster_; ++cluster)
      if ((FatEntry(kind_, fat_.data(), fat_.size(), cluster) & mask) == 0) ++freeClusters;
    *totalBytes = clusterCount_ * geometry_.clusterSize;
    *freeBytes = freeClusters * geometry_.clusterSize;
    return kOk;
  }

  ErrorCode ListFolder(const std::u16string& path, std::vector<DirEntry>* entries) override {
    entries->clear();
    std::vector<FolderItem> items;
    // A path without parts yields the root, because LoadPath starts with the root's items and then
    // has nothing to descend into.
    const ErrorCode error = LoadPath(SplitVolumePath(path), /*lastIsFolder=*/true, &items, nullptr);
    if (error != kOk) return error;
    entries->reserve(items.size());
    for (FolderItem& item : items) entries->push_back(std::move(item.entry));
    return kOk;
  }

  ErrorCode ListFolderAt(uint64_t location, std::vector<DirEntry>* entries) override {
    entries->clear();
    // Checked before the cast below: 0x100000000 would be cut to 0 and list the root instead of
    // failing.
    if (location > UINT32_MAX) return kErrorInvalidData;
    std::vector<FolderItem> items;
    const ErrorCode error = LoadFolder(uint32_t(location), &items);
    if (error != kOk) return error;
    entries->reserve(items.size());
    for (FolderItem& item : items) entries->push_back(std::move(item.entry));
    return kOk;
  }

  // Location 0 stands for the fixed root region of FAT12/16, which LoadFolderImage reads for
  // cluster 0. FAT32 has a real cluster to report.
  uint64_t RootLocation() const override { return kind_ == FsFat32 ? rootCluster_ : 0; }

  ErrorCode Stat(const std::u16string& path, DirEntry* entry) override {
    const std::vector<std::u16string> parts = SplitVolumePath(path);
    // The root has no folder entry on the volume that could describe it, so its DirEntry is made
    // up here.
    if (parts.empty()) {
      *entry = DirEntry();
      entry->isFolder = true;
      entry->attributes = kAttributeDirectory;
      entry->location = RootLocation();
      return kOk;
    }
    FolderItem item;
    const ErrorCode error = LoadPath(parts, /*lastIsFolder=*/false, nullptr, &item);
    if (error == kOk) *entry = std::move(item.entry);
    return error;
  }

 // Finds the file once and keeps its cluster list in open_, so further reads of the same path skip
 // the folder walk. A read at or past the end returns kOk with *got at 0. After a read error *got
 // still counts the extents copied before it.
 ErrorCode ReadFileAt(const std::u16string& path, uint64_t offset, uint8_t* buffer, uint32_t length,
                       uint32_t* got) override {
    *got = 0;
    if (!EqualNoCase16(open_.path, path) || open_.path.empty()) {
      // Dropped before the new file is looked up, so that a failure on the way cannot leave the
      // old file's clusters under a new path.
      open_ = OpenFile();
      FolderItem item;
      const std::vector<std::u16string> parts = SplitVolumePath(path);
      if (parts.empty()) return kErrorNotAvailable;
      ErrorCode error = LoadPath(parts, /*lastIsFolder=*/false, nullptr, &item);
      if (error != kOk) return error;
      if (item.entry.isFolder) return kErrorNotAvailable;
      // An empty file owns no clusters, so there is no chain to follow and the cluster list stays
      // empty.
      if (item.entry.size != 0) {
        try {
          if (!FatChainToClusterList(kind_, fat_.data(), fat_.size(), maxCluster_, item.startCluster,
                                     geometry_.clusterSize, &open_.clusters))
            return kErrorInconsistent;
        } catch (const std::bad_alloc&) {
          return kErrorOutOfMemory;
        }
        // A chain shorter than the size the entry claims is damage, not a short file.
        if (open_.clusters.clusterCount * geometry_.clusterSize < item.entry.size) return kErrorInconsistent;
      }
      open_.size = item.entry.size;
      // Set last: after an early return above the path is still empty, and the next call looks the
      // file up again.
      open_.path = path;
    }
    if (offset >= open_.size) return kOk;
    // The request is cut at the file's end: with size 1000, offset 900 and length 512, 100 bytes
    // are left to read.
    uint64_t left = std::min<uint64_t>(length, open_.size - offset);
    uint64_t skip = offset;
    const uint64_t bps = geometry_.bytesPerSector;
    for (const ClusterExtent& extent : open_.clusters.extents) {
      const uint64_t bytes = extent.clusterCount * geometry_.clusterSize;
      // Extents wholly in front of the offset are passed over. With 4096-byte clusters, a first
      // extent of 8 clusters and offset 40000, 32768 is taken off and reading starts 7232 bytes
      // into the second extent.
      if (skip >= bytes) {
        skip -= bytes;
        continue;
      }
      const uint64_t piece = std::min<uint64_t>(left, bytes - skip);
      // Whole sectors from the partition; the tail of the last one is cut.
      const uint64_t start = ClusterToSector(geometry_, extent.startCluster) * bps + skip;
      const uint64_t whole = (piece + 511) / 512 * 512;
      // A multiple of 512 goes straight into the caller's buffer. Another length is read rounded
      // up into a temporary one, since the caller's may end right after the piece: for 700 bytes,
      // 1024 are read and 700 copied.
      if (whole == piece) {
        if (ErrorCode error = ReadBytes(buffer + *got, start, piece); error != kOk) return error;
      } else {
        std::vector<uint8_t> sectors;
        try {
          sectors.resize(whole);
        } catch (const std::bad_alloc&) {
          return kErrorOutOfMemory;
        }
        if (ErrorCode error = ReadBytes(sectors.data(), start, whole); error != kOk) return error;
        std::memcpy(buffer + *got, sectors.data(), piece);
      }
      *got += uint32_t(piece);
      left -= piece;
      // The offset applies to the first extent read; the following ones are taken from their
      // start.
      skip = 0;
      if (left == 0) break;
    }
    return kOk;
  }

 private:
  // The file ReadFileAt used last. An empty path means that none is loaded.
  struct OpenFile {
    std::u16string path;
    uint64_t size = 0;
    ClusterList clusters;
  };
  OpenFile open_;

  ErrorCode ReadBytes(uint8_t* buffer, uint64_t offset, uint64_t length) {
    // The whole range is checked up front, so a request that runs past the partition's end fails
    // before a byte is read.
    if (!InBounds(partitionBytes_, offset, length)) return kErrorSectorNotFound;
    while (length != 0) {
      const uint32_t piece = uint32_t(std::min<uint64_t>(length, kReadPiece));
      const ErrorCode error = read_(buffer, offset, piece);
      if (error != kOk) return error;
      buffer += piece;
      offset += piece;
      length -= piece;
    }
    return kOk;
  }

  // A folder image: the FAT12/16 root region for cluster 0, else the chain.
  ErrorCode LoadFolderImage(uint32_t startCluster, std::vector<uint8_t>* image) {
    const uint64_t bps = geometry_.bytesPerSector;
    try {
      if (startCluster == 0 && kind_ != FsFat32) {
        // Reads cover whole sectors, and the image is then trimmed to the region's real size. With
        // 4096-byte sectors, a region of 7168 bytes is read as 8192 and cut back, so that bytes
        // behind the region are not decoded as entries.
        const uint64_t sectors = (geometry_.rootRegionBytes + bps - 1) / bps;
        image->resize(sectors * bps);
        const ErrorCode error = ReadBytes(image->data(), geometry_.rootRegionSector * bps, image->size());
        image->resize(geometry_.rootRegionBytes);
        return error;
      }
      // On FAT32 cluster 0 means the root. LoadPath relies on this when it starts at 0 for all
      // widths.
      if (startCluster == 0) startCluster = rootCluster_;
      ClusterList list;
      if (!FatChainToClusterList(kind_, fat_.data(), fat_.size(), maxCluster_, startCluster, geometry_.clusterSize,
                                 &list))
        return kErrorInconsistent;
      // Keeps a damaged chain from demanding a huge buffer: the limit is 65536 * 32 bytes, or 2
      // MiB. A folder of one cluster passes whatever the cluster size.
      if (list.byteLength > kMaxFolderBytes && list.clusterCount > 1) return kErrorInvalidData;
      image->resize(list.byteLength);
      uint8_t* out = image->data();
      for (const ClusterExtent& extent : list.extents) {
        const uint64_t bytes = extent.clusterCount * geometry_.clusterSize;
        const ErrorCode error = ReadBytes(out, ClusterToSector(geometry_, extent.startCluster) * bps, bytes);
        if (error != kOk) return error;
        out += bytes;
      }
      return kOk;
    } catch (const std::bad_alloc&) {
      return kErrorOutOfMemory;
    }
  }

  ErrorCode LoadFolder(uint32_t startCluster, std::vector<FolderItem>* items) {
    std::vector<uint8_t> image;
    const ErrorCode error = LoadFolderImage(startCluster, &image);
    if (error != kOk) return error;
    items->clear();
    // The same decoding as the clone engine's: what is listed here is what
    // a clone copies, under the same names.
    FatEntryGroup group;
    for (size_t at = 0; ReadFatEntryGroup(kind_, image.data(), image.size(), at, &group); at += group.bytes) {
      if (!group.IsItem()) continue;
      if (group.shortName.empty()) continue;  // blanks only: nothing to name it by
      FolderItem item;
      item.shortName = std::move(group.shortName);
      // The short name has been moved out of the group by now, so the fallback has to come from
      // item.shortName.
      item.entry.name = group.longNameValid ? std::move(group.longName) : item.shortName;
      item.entry.isFolder = group.IsFolder();
      item.entry.size = item.entry.isFolder ? 0 : group.fileSize;
      item.entry.attributes = group.attributes & (kAttributeReadOnly | kAttributeHidden | kAttributeSystem |
                                                  kAttributeDirectory | kAttributeArchive);
      item.startCluster = group.firstCluster;
      // The short entry closes the group.
      const uint8_t* shortEntry = image.data() + at + group.bytes - kFatDirEntryBytes;
      // Packs date and time (bytes 14 to 17) above the fine-resolution byte 13, so that the values
      // compare in order of time.
      item.entry.creationTime = uint64_t(GetLe32(shortEntry + 14)) << 8 | shortEntry[13];
      item.entry.writeTime = GetLe32(shortEntry + 22);
      // A FAT32 folder starting at cluster 0 is read as the root, so it is the root's location.
      if (item.entry.isFolder)
        item.entry.location = kind_ == FsFat32 && group.firstCluster == 0 ? rootCluster_ : group.firstCluster;
      items->push_back(std::move(item));
    }
    return kOk;
  }

  // Walks `parts` from the root. With `lastIsFolder` the last part must be a
  // folder whose items are returned; otherwise the last item itself.
  ErrorCode LoadPath(const std::vector<std::u16string>& parts, bool lastIsFolder, std::vector<FolderItem>* items,
                     FolderItem* found) {
    std::vector<FolderItem> current;
    ErrorCode error = LoadFolder(0, &current);
    if (error != kOk) return error;
    // The folders on the way, by first cluster: one met again means the
    // folders loop, and a caller walking the tree would never get out.
    std::vector<uint32_t> onTheWay = {0};
    // The root is entered under both its numbers, because a damaged folder entry may point back to
    // it by 0 or by its real cluster.
    if (kind_ == FsFat32) onTheWay.push_back(rootCluster_);
    for (size_t i = 0; i < parts.size(); ++i) {
      const bool last = i + 1 == parts.size();
      auto match = std::find_if(current.begin(), current.end(), [&](const FolderItem& item) {
        return EqualNoCase16(item.entry.name, parts[i]) || EqualNoCase16(item.shortName, parts[i]);
      });
      // The two codes tell a missing item from a missing folder on the way to it.
      if (match == current.end()) return last ? kErrorNoDevice : kErrorPathNotFound;
      if (last && !lastIsFolder) {
        *found = std::move(*match);
        return kOk;
      }
      if (!match->entry.isFolder) return kErrorPathNotFound;
      if (std::find(onTheWay.begin(), onTheWay.end(), match->startCluster) != onTheWay.end())
        return kErrorInconsistent;
      onTheWay.push_back(match->startCluster);
      // The call empties `current`, which ends the life of `match`. The cluster is passed by
      // value, so it is still good inside.
      error = LoadFolder(match->startCluster, &current);
      if (error != kOk) return error;
    }
    *items = std::move(current);
    return kOk;
  }

  PartitionReader read_;
  uint64_t partitionBytes_;
  FsKind kind_ = FsNone;
  VolumeGeometry geometry_;
  uint32_t rootCluster_ = 0;
  uint64_t clusterCount_ = 0;
  uint32_t maxCluster_ = 0;  // highest cluster number that lies on the volume
  std::vector<uint8_t> fat_;
};

ErrorCode clFatVolumeReader::Open() {
  uint8_t boot[512];
  ErrorCode error = ReadBytes(boot, 0, sizeof boot);
  if (error != kOk) return error;
  kind_ = DetectFileSystem(boot, sizeof boot);
  uint32_t highestIndex = 0;
  bool ok = false;
  uint32_t endThreshold = 0;
  if (kind_ == FsFat12 || kind_ == FsFat16) {
    ok = ReadFat1216Geometry(boot, sizeof boot, kind_, &geometry_, &highestIndex);
    endThreshold = kind_ == FsFat12 ? 0xFF7 : 0xFFF7;
  } else if (kind_ == FsFat32) {
    ok = ReadFat32Geometry(boot, sizeof boot, &geometry_, &highestIndex, &rootCluster_) && rootCluster_ != 0;
    endThreshold = 0x0FFFFFF7;
  }
  if (!ok) return kErrorInvalidData;
  // The size comes from the partition, not from the boot sector's own sector count.
  geometry_.totalSectors = partitionBytes_ / geometry_.bytesPerSector;

  // Usable clusters: those the boot sector counts, that the FAT can index
  // and that are not reserved values of the entry width.
  clusterCount_ = FatClusterCountFromBoot(boot, sizeof boot, kind_);
  // Indexes 2 to highestIndex are usable, which makes highestIndex - 1 clusters.
  clusterCount_ = std::min<uint64_t>(clusterCount_, uint64_t(highestIndex) - 1);
  // On FAT12 this allows 0xFF7 - 2 = 4085 clusters, the highest being 4086 (0xFF6), just below the
  // bad-cluster mark 0xFF7.
  clusterCount_ = std::min<uint64_t>(clusterCount_, endThreshold - 2);
  if (clusterCount_ == 0) return kErrorInvalidData;
  // Numbering starts at 2, so n clusters end at n + 1.
  maxCluster_ = uint32_t(clusterCount_ + 1);

  // Only the part of the first FAT that covers the volume's clusters.
  const uint64_t entries = uint64_t(maxCluster_) + 1;
  // FAT12 packs two entries into three bytes. With 2847 clusters there are 2849 entries, which
  // take 4274 bytes, or 4608 after rounding to 512. The FAT's real size caps the result.
  uint64_t need = kind_ == FsFat12 ? (entries * 3 + 1) / 2 : entries * (kind_ == FsFat16 ? 2 : 4);
  need = std::min<uint64_t>((need + 511) / 512 * 512, geometry_.fatBytes);
  const uint64_t fatOffset = uint64_t(geometry_.fat1Sector) * geometry_.bytesPerSector;
  if (!InBounds(partitionBytes_, fatOffset, need)) return kErrorInvalidData;
  try {
    fat_.resize(need);
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }
  return ReadBytes(fat_.data(), fatOffset, need);
}

}  // namespace

std::unique_ptr<clVolumeReader> OpenFatReader(const PartitionReader& read, uint64_t partitionBytes) {
  // A partition below 512 bytes cannot hold the boot sector that Open reads first.
  if (!read || partitionBytes < 512) return nullptr;
  auto reader = std::make_unique<clFatVolumeReader>(read, partitionBytes);
  if (reader->Open() != kOk) return nullptr;
  return reader;
}

}  // namespace d2

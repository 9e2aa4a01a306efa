// Read-only FAT12/16/32 volume reader: folder listings with long names and
// the free-cluster count, straight from the partition's sectors.
#include <algorithm>
#include <new>

#include "devices/Textfun.h"
#include "engine/Endianfun.h"
#include "filesystems/Fatcloneutil.h"
#include "filesystems/Volumereaderutil.h"

namespace d2 {

namespace {

constexpr uint32_t kEntryBytes = 32;
// FAT addresses at most 65536 entries in one folder.
constexpr uint64_t kMaxFolderBytes = uint64_t(65536) * kEntryBytes;
constexpr uint32_t kReadPiece = 1u << 20;
constexpr uint8_t kLongNameAttributes = 0x0F;
constexpr uint8_t kVolumeLabelBit = 0x08;
constexpr uint8_t kLowerBaseFlag = 0x08;
constexpr uint8_t kLowerExtensionFlag = 0x10;
constexpr size_t kLongNameMaxEntries = 20;  // 255 characters, 13 per entry


// One part of a short name: it ends at the first blank or NUL.
std::u16string ShortNamePart(const uint8_t* bytes, size_t length, bool lower) {
  std::u16string part;
  for (size_t i = 0; i < length && bytes[i] != ' ' && bytes[i] != 0; ++i) {
    uint8_t c = bytes[i];
    if (i == 0 && c == 0x05) c = 0xE5;  // 0xE5 as a first byte would mark the entry deleted
    if (lower && c >= 'A' && c <= 'Z') c = uint8_t(c + ('a' - 'A'));
    part.push_back(FatOemToUnicode(c));
  }
  return part;
}

std::u16string ShortName(const uint8_t* entry, bool applyCaseFlags) {
  const uint8_t flags = applyCaseFlags ? entry[12] : 0;
  std::u16string name = ShortNamePart(entry, 8, (flags & kLowerBaseFlag) != 0);
  const std::u16string extension = ShortNamePart(entry + 8, 3, (flags & kLowerExtensionFlag) != 0);
  if (!extension.empty()) name += u'.' + extension;
  return name;
}

uint8_t ShortNameChecksum(const uint8_t* entry) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + entry[i]);
  return sum;
}

bool IsDotEntry(const uint8_t* entry) {
  static const uint8_t kDot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  static const uint8_t kDotDot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  return std::equal(kDot, kDot + 11, entry) || std::equal(kDotDot, kDotDot + 11, entry);
}

struct FolderItem {
  DirEntry entry;
  std::u16string shortName;
  uint32_t startCluster = 0;
};

// Collects the long-name entries in front of a short entry. They come
// highest sequence first; a gap, a checksum change or a free entry drops
// what was gathered so far.
class clLongNameCollector {
 public:
  void Reset() { active_ = false; }

  void Add(const uint8_t* entry) {
    const unsigned sequence = entry[0] & 0x3F;
    if (entry[0] & 0x40) {
      if (sequence == 0 || sequence > kLongNameMaxEntries) {
        active_ = false;
        return;
      }
      active_ = true;
      expected_ = sequence;
      checksum_ = entry[13];
      units_.assign(size_t(sequence) * 13, 0xFFFF);
    } else if (!active_ || sequence != expected_ || entry[13] != checksum_) {
      active_ = false;
      return;
    }
    static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    char16_t* out = units_.data() + size_t(sequence - 1) * 13;
    for (int i = 0; i < 13; ++i) out[i] = char16_t(GetLe16(entry + kOffsets[i]));
    --expected_;
  }

  // The long name belonging to the short entry, or empty.
  std::u16string Take(const uint8_t* shortEntry) {
    std::u16string name;
    if (active_ && expected_ == 0 && checksum_ == ShortNameChecksum(shortEntry)) {
      const size_t end = std::find(units_.begin(), units_.end(), char16_t(0)) - units_.begin();
      name.assign(units_.data(), end);
    }
    active_ = false;
    return name;
  }

 private:
  bool active_ = false;
  unsigned expected_ = 0;
  uint8_t checksum_ = 0;
  std::u16string units_;
};


class clFatVolumeReader final : public clVolumeReader {
 public:
  clFatVolumeReader(const PartitionReader& read, uint64_t partitionBytes)
      : read_(read), partitionBytes_(partitionBytes) {}

  ErrorCode Open();

  FsKind Kind() const override { return kind_; }

  ErrorCode Usage(uint64_t* totalBytes, uint64_t* freeBytes) override {
    const uint32_t mask = kind_ == FsFat32 ? 0x0FFFFFFFu : 0xFFFFFFFFu;
    uint64_t freeClusters = 0;
    for (uint32_t cluster = 2; cluster <= maxCluster_; ++cluster)
      if ((FatEntry(kind_, fat_.data(), fat_.size(), cluster) & mask) == 0) ++freeClusters;
    *totalBytes = clusterCount_ * geometry_.clusterSize;
    *freeBytes = freeClusters * geometry_.clusterSize;
    return kOk;
  }

  ErrorCode ListFolder(const std::u16string& path, std::vector<DirEntry>* entries) override {
    entries->clear();
    std::vector<FolderItem> items;
    const ErrorCode error = LoadPath(SplitVolumePath(path), /*lastIsFolder=*/true, &items, nullptr);
    if (error != kOk) return error;
    entries->reserve(items.size());
    for (FolderItem& item : items) entries->push_back(std::move(item.entry));
    return kOk;
  }

  ErrorCode Stat(const std::u16string& path, DirEntry* entry) override {
    const std::vector<std::u16string> parts = SplitVolumePath(path);
    if (parts.empty()) {
      *entry = DirEntry();
      entry->isFolder = true;
      entry->attributes = kAttributeDirectory;
      return kOk;
    }
    FolderItem item;
    const ErrorCode error = LoadPath(parts, /*lastIsFolder=*/false, nullptr, &item);
    if (error == kOk) *entry = std::move(item.entry);
    return error;
  }

 private:
  ErrorCode ReadBytes(uint8_t* buffer, uint64_t offset, uint64_t length) {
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
        const uint64_t sectors = (geometry_.rootRegionBytes + bps - 1) / bps;
        image->resize(sectors * bps);
        const ErrorCode error = ReadBytes(image->data(), geometry_.rootRegionSector * bps, image->size());
        image->resize(geometry_.rootRegionBytes);
        return error;
      }
      if (startCluster == 0) startCluster = rootCluster_;
      ClusterList list;
      if (!FatChainToClusterList(kind_, fat_.data(), fat_.size(), maxCluster_, startCluster, geometry_.clusterSize,
                                 &list))
        return kErrorInconsistent;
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
    clLongNameCollector longName;
    for (size_t at = 0; at + kEntryBytes <= image.size(); at += kEntryBytes) {
      const uint8_t* entry = image.data() + at;
      const uint8_t attributes = entry[11];
      if (entry[0] == 0x00 || entry[0] == 0xE5) {
        longName.Reset();
        continue;
      }
      if ((attributes & 0x3F) == kLongNameAttributes) {
        longName.Add(entry);
        continue;
      }
      std::u16string name = longName.Take(entry);
      if ((attributes & kVolumeLabelBit) != 0 || IsDotEntry(entry)) continue;
      FolderItem item;
      item.shortName = ShortName(entry, false);
      if (item.shortName.empty()) continue;  // blanks only: nothing to name it by
      item.entry.name = name.empty() ? ShortName(entry, true) : std::move(name);
      item.entry.isFolder = (attributes & kAttributeDirectory) != 0;
      item.entry.size = item.entry.isFolder ? 0 : GetLe32(entry + 28);
      item.entry.attributes =
          attributes & (kAttributeReadOnly | kAttributeHidden | kAttributeSystem | kAttributeDirectory |
                        kAttributeArchive);
      // FAT12/16 keep other data in the high half (OS/2 extended attributes).
      const uint32_t high = kind_ == FsFat32 ? GetLe16(entry + 20) : 0;
      item.startCluster = (high << 16) | GetLe16(entry + 26);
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
    for (size_t i = 0; i < parts.size(); ++i) {
      const bool last = i + 1 == parts.size();
      auto match = std::find_if(current.begin(), current.end(), [&](const FolderItem& item) {
        return EqualNoCase16(item.entry.name, parts[i]) || EqualNoCase16(item.shortName, parts[i]);
      });
      if (match == current.end()) return last ? kErrorNoDevice : kErrorPathNotFound;
      if (last && !lastIsFolder) {
        *found = std::move(*match);
        return kOk;
      }
      if (!match->entry.isFolder) return kErrorPathNotFound;
      // A subfolder's start cluster 0 would point back at the root.
      if (match->startCluster == 0) return kErrorInconsistent;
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
  geometry_.totalSectors = partitionBytes_ / geometry_.bytesPerSector;

  // Usable clusters: those the boot sector counts, that the FAT can index
  // and that are not reserved values of the entry width.
  clusterCount_ = FatClusterCountFromBoot(boot, sizeof boot, kind_);
  clusterCount_ = std::min<uint64_t>(clusterCount_, uint64_t(highestIndex) - 1);
  clusterCount_ = std::min<uint64_t>(clusterCount_, endThreshold - 2);
  if (clusterCount_ == 0) return kErrorInvalidData;
  maxCluster_ = uint32_t(clusterCount_ + 1);

  // Only the part of the first FAT that covers the volume's clusters.
  const uint64_t entries = uint64_t(maxCluster_) + 1;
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
  if (!read || partitionBytes < 512) return nullptr;
  auto reader = std::make_unique<clFatVolumeReader>(read, partitionBytes);
  if (reader->Open() != kOk) return nullptr;
  return reader;
}

}  // namespace d2

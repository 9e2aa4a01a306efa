// The NTFS structure layer against real volumes: made by mkntfs at several
// cluster sizes, filled through an ntfs-3g mount, then read record by record
// and index by index from the image, judged by ntfsls and by the records'
// own bytes.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "devices/Textfun.h"
#include "engine/Endianfun.h"
#include "filesystems/Fsdetectutil.h"
#include "filesystems/Ntfsattributeutil.h"
#include "filesystems/Ntfsfilerecordsutil.h"
#include "filesystems/Ntfsindexbuilderutil.h"
#include "filesystems/Ntfsindexutil.h"
#include "filesystems/Ntfsrunlistutil.h"
#include "tests/unit/Shellsupport.h"
#include "tests/unit/Testsupport.h"
#include "text/Utf8util.h"

namespace d2 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using d2test::Quote;
using d2test::Shell;

void RequireTools() { d2test::RequireTools({"truncate", "mkntfs", "ntfs-3g", "ntfsls", "umount"}, "ntfs-3g, coreutils"); }

bool WriteFile(const fs::path& path, size_t size, uint8_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = char(uint8_t(i * 131 + seed + (i >> 12)));
  out << data;
  out.close();
  return out.good();
}

constexpr int kManyFiles = 3000;
constexpr int kLinks = 30;
constexpr int kFragments = 40;
const char* const kUnicodeName = "\xC3\x9Cn\xC3\xAF \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.txt";

// The volume of one cluster size: the image in memory and what ntfsls said.
struct Volume {
  d2test::TempFolder temp;
  Bytes image;
  std::string ntfsls;
};

void Fill(const fs::path& mnt, uint32_t clusterSize) {
  // A file written a cluster at a time every 16 clusters, then again 8
  // clusters further on: real runs between sparse ones, many of each.
  {
    std::ofstream out(mnt / "fragmented.bin", std::ios::binary);
    out << std::string(std::max<size_t>(clusterSize, 4096), 'F');  // non-resident from the start
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = pass == 0 ? 1 : 0; i < kFragments / 2; ++i) {
      std::fstream out(mnt / "fragmented.bin", std::ios::binary | std::ios::in | std::ios::out);
      out.seekp(std::streamoff((i * 32 + pass * 16) * uint64_t(clusterSize)));
      out << std::string(clusterSize, char(i + pass * 50));
      out.close();
      ASSERT_TRUE(out.good());
    }
  }
  fs::create_directories(mnt / "Many");
  // Long names and mostly resident data: a deep index, little space.
  for (int i = 0; i < kManyFiles; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "entry_%04d_of_a_large_folder.txt", i);
    ASSERT_TRUE(WriteFile(mnt / "Many" / name, size_t(i % 13 == 0 ? 2000 : i % 300), uint8_t(i))) << name;
  }
  ASSERT_TRUE(WriteFile(mnt / kUnicodeName, 77, 3));
  ASSERT_TRUE(WriteFile(mnt / "Long Name With A Short One.txt", 12, 5));
  ASSERT_EQ(setxattr((mnt / "Long Name With A Short One.txt").c_str(), "system.ntfs_dos_name", "LONGNA~1.TXT", 12, 0),
            0);
  {
    std::ofstream sparse(mnt / "sparse.bin", std::ios::binary);
    sparse.seekp(5 * 1024 * 1024);
    sparse << "island";
  }
  fs::resize_file(mnt / "sparse.bin", uint64_t(1) << 30);
  // Named streams, one non-resident.
  ASSERT_TRUE(WriteFile(mnt / "streams.txt", 40, 8));
  ASSERT_TRUE(WriteFile(mnt / "streams.txt:stream", 3000, 9));
  ASSERT_TRUE(WriteFile(mnt / "streams.txt:tag", 5, 10));
  // Hard links with long names in many folders overflow the file's record
  // into extension records named by an attribute list.
  ASSERT_TRUE(WriteFile(mnt / "linked.bin", 5000, 7));
  for (int i = 0; i < kLinks; ++i) {
    const fs::path folder = mnt / "Links" / ("L" + std::to_string(i));
    fs::create_directories(folder);
    fs::create_hard_link(mnt / "linked.bin",
                         folder / ("a_rather_long_hard_link_name_to_fill_the_record_" + std::to_string(i)));
  }
  fs::create_directories(mnt / "Empty");
}

// One filled volume per cluster size for the whole test program.
Volume* GetVolume(uint32_t clusterSize, int megabytes) {
  static std::map<uint32_t, std::unique_ptr<Volume>> volumes;
  auto it = volumes.find(clusterSize);
  if (it != volumes.end()) return it->second.get();
  auto volume = std::make_unique<Volume>();
  const fs::path image = volume->temp.path() / "volume.img";
  std::string log;
  EXPECT_EQ(Shell("truncate -s " + std::to_string(megabytes) + "M " + Quote(image), &log), 0) << log;
  EXPECT_EQ(Shell("mkntfs -F -Q -q -c " + std::to_string(clusterSize) + " " + Quote(image), &log), 0) << log;
  {
    d2test::Ntfs3gMount mount(image, volume->temp.path() / "mnt", "-o streams_interface=windows");
    EXPECT_TRUE(mount.mounted()) << mount.log();
    if (!mount.mounted()) return nullptr;
    bool filled = false;
    [&] {
      Fill(volume->temp.path() / "mnt", clusterSize);
      filled = !testing::Test::HasFatalFailure();
    }();
    EXPECT_TRUE(mount.Unmount()) << mount.log();
    if (!filled || mount.mounted()) return nullptr;
  }
  // stderr carries notes about metafiles ntfsls cannot classify.
  EXPECT_EQ(Shell("ntfsls -a -s -i -R -p / " + Quote(image), &volume->ntfsls, true), 0);
  volume->image = d2test::ReadFileBytes(image);
  if (volume->image.empty()) return nullptr;
  return (volumes[clusterSize] = std::move(volume)).get();
}

// The source side an engine would give the layer, over the image bytes.
class ImageSource : public clNtfsSource {
 public:
  explicit ImageSource(const Bytes& image) : image_(image) {}
  uint32_t RecordSize() const override { return recordSize_; }
  uint32_t ClusterSize() const override { return clusterSize_; }
  ErrorCode ReadSourceFileRecord(uint64_t number, uint8_t* record) override {
    if (number >= RecordCount()) return kErrorInvalidData;
    if (ErrorCode e = ReadBytes(mft_, number * recordSize_, record, recordSize_); e != kOk) return e;
    NtfsRecordHeader header;
    return NtfsLoadFileRecord(record, recordSize_, &header);
  }
  ErrorCode ReadSourceClusters(const ClusterList& list, uint8_t* buffer) override {
    for (const ClusterExtent& e : list.extents) {
      const uint64_t bytes = e.clusterCount * clusterSize_;
      if (e.startCluster == kSparseStart) {
        std::memset(buffer, 0, bytes);
      } else {
        const uint64_t at = e.startCluster * clusterSize_;
        if (!InBounds(image_.size(), at, bytes)) return kErrorSectorNotFound;
        std::memcpy(buffer, image_.data() + at, bytes);
      }
      buffer += bytes;
    }
    return kOk;
  }

  // Record 0 read where the boot sector says, its first $DATA segment
  // mapped, then the whole $MFT through the set (its extension records lie
  // in the part already mapped).
  ErrorCode Open() {
    VolumeGeometry g;
    if (!ReadNtfsGeometry(image_.data(), 512, &g)) return kErrorInvalidData;
    clusterSize_ = g.clusterSize;
    recordSize_ = g.fileRecordBytes;
    indexRecordSize_ = g.indexRecordBytes;
    Bytes record0(recordSize_);
    std::memcpy(record0.data(), image_.data() + GetLe64(image_.data() + 48) * clusterSize_, recordSize_);
    NtfsRecordHeader header;
    if (ErrorCode e = NtfsLoadFileRecord(record0.data(), recordSize_, &header); e != kOk) return e;
    NtfsAttribute data;
    if (ErrorCode e = FindNtfsAttribute(record0.data(), recordSize_, header, kNtfsAttrData, u"", &data); e != kOk)
      return e;
    if (ErrorCode e = LoadClusterList(record0.data(), data, &mft_); e != kOk) return e;
    FileRecordSet mft;
    if (ErrorCode e = ReadFileRecords(*this, 0, &mft); e != kOk) return e;
    if (ErrorCode e = NtfsFileRecordsLoadAttributes(&mft); e != kOk) return e;
    if (ErrorCode e = LoadAttributeClusterList(mft, kNtfsAttrData, u"", clusterSize_, &mft_); e != kOk) return e;
    uint64_t bitmapSize = 0;
    return NonResidentAttributeLoad(*this, mft, kNtfsAttrBitmap, u"", &mftBitmap_, &bitmapSize);
  }
  uint64_t RecordCount() const { return mft_.byteLength / recordSize_; }
  bool InUse(uint64_t number) const {
    return number / 8 < mftBitmap_.size() && ((mftBitmap_[size_t(number / 8)] >> (number % 8)) & 1);
  }
  uint32_t IndexRecordSize() const { return indexRecordSize_; }

 private:
  // `length` bytes at `offset` of a stream, piece by piece across extents.
  ErrorCode ReadBytes(const ClusterList& list, uint64_t offset, uint8_t* out, size_t length) {
    uint64_t extentStart = 0;
    for (const ClusterExtent& e : list.extents) {
      const uint64_t extentEnd = extentStart + e.clusterCount * clusterSize_;
      if (length > 0 && offset >= extentStart && offset < extentEnd) {
        const size_t piece = size_t(std::min<uint64_t>(length, extentEnd - offset));
        if (e.startCluster == kSparseStart) return kErrorInvalidData;
        const uint64_t at = e.startCluster * clusterSize_ + (offset - extentStart);
        if (!InBounds(image_.size(), at, piece)) return kErrorSectorNotFound;
        std::memcpy(out, image_.data() + at, piece);
        out += piece;
        offset += piece;
        length -= piece;
      }
      extentStart = extentEnd;
    }
    return length == 0 ? kOk : kErrorInvalidData;
  }

  const Bytes& image_;
  uint32_t clusterSize_ = 0;
  uint32_t recordSize_ = 0;
  uint32_t indexRecordSize_ = 0;
  ClusterList mft_;
  Bytes mftBitmap_;
};

struct VolumeCase {
  uint32_t clusterSize;
  int megabytes;
};

void PrintTo(const VolumeCase& c, std::ostream* out) { *out << c.clusterSize << "-byte clusters"; }

class NtfsVolume : public testing::TestWithParam<VolumeCase> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RequireTools());
    volume_ = GetVolume(GetParam().clusterSize, GetParam().megabytes);
    ASSERT_NE(volume_, nullptr) << "the volume could not be made";
    source_ = std::make_unique<ImageSource>(volume_->image);
    ASSERT_EQ(source_->Open(), kOk);
    ASSERT_EQ(source_->ClusterSize(), GetParam().clusterSize);
  }
  // The base records in use, read as sets.
  std::vector<FileRecordSet> BaseRecords() {
    std::vector<FileRecordSet> sets;
    Bytes raw(source_->RecordSize());
    for (uint64_t n = 0; n < source_->RecordCount(); ++n) {
      if (!source_->InUse(n)) continue;
      EXPECT_EQ(source_->ReadSourceFileRecord(n, raw.data()), kOk) << "record " << n;
      NtfsRecordHeader h;
      EXPECT_EQ(ParseNtfsRecordHeader(raw.data(), raw.size(), &h), kOk) << "record " << n;
      if (h.baseReference != 0) continue;  // an extension record, read with its base
      FileRecordSet set;
      EXPECT_EQ(ReadFileRecords(*source_, n, &set), kOk) << "record " << n;
      EXPECT_TRUE(set.InUse()) << "record " << n;
      EXPECT_EQ(NtfsFileRecordsLoadAttributes(&set), kOk) << "record " << n;
      sets.push_back(std::move(set));
    }
    return sets;
  }

  Volume* volume_ = nullptr;
  std::unique_ptr<ImageSource> source_;
};

bool HasNamedData(const FileRecordSet& set, std::u16string_view name) {
  for (const NtfsAttributeRef& r : set.attributes) {
    if (r.attribute.type == kNtfsAttrData && NtfsAttributeNameIs(set.Record(r.position), r.attribute, name))
      return true;
  }
  return false;
}

TEST_P(NtfsVolume, EveryRecordParsesAndRoundTrips) {
  const uint32_t cluster = source_->ClusterSize();
  const std::vector<FileRecordSet> sets = BaseRecords();
  ASSERT_GT(sets.size(), size_t(kManyFiles));

  const NtfsIndexFormat format{4096, NtfsIndexBlockVcns(4096, cluster)};
  // Same clusters on the target: the copy must give the source's bytes.
  const NtfsClusterPlacer samePlace = [](const ClusterList& from, ClusterList* to) {
    *to = from;
    return kOk;
  };
  size_t withList = 0, sparse = 0, fragmented = 0, streams = 0, records = 0;
  for (const FileRecordSet& set : sets) {
    SCOPED_TRACE(testing::Message() << "record " << set.RecordNumber());
    // Every non-resident attribute maps whole across its segments.
    std::set<std::pair<uint32_t, std::u16string>> attributes;
    for (const NtfsAttributeRef& r : set.attributes) {
      if (r.attribute.nonResident && r.attribute.firstVcn == 0)
        attributes.emplace(r.attribute.type, NtfsAttributeName(set.Record(r.position), r.attribute));
    }
    for (const auto& [type, name] : attributes) {
      ClusterList list;
      ASSERT_EQ(LoadAttributeClusterList(set, type, name, cluster, &list), kOk) << std::hex << type;
      bool hasSparse = false;
      for (const ClusterExtent& e : list.extents) hasSparse = hasSparse || e.startCluster == kSparseStart;
      if (type == kNtfsAttrData && name.empty()) {
        sparse += hasSparse;
        fragmented += list.extents.size() >= size_t(kFragments);
      }
    }
    withList += !set.extensions.empty();
    streams += HasNamedData(set, u"stream") && HasNamedData(set, u"tag");

    FileRecordSet target;
    ASSERT_EQ(CreateTargetFileRecords(set, {source_->RecordSize(), source_->RecordCount(), nullptr, 0}, &target), kOk);
    for (int p = kNtfsBasePosition; p < set.RecordCount() - 1; ++p) {
      const uint8_t* from = set.Record(p);
      uint8_t* to = target.Record(p);
      const size_t size = set.RecordSize();
      ASSERT_EQ(NtfsCopyFileRecord(from, size, to, size,
                                   [&](NtfsAttributeCopy& copy) { return NtfsCopyAttributeNormal(copy, format, samePlace); }),
                kOk);
      // Equal from the header up to the end marker, except the update
      // sequence array (the target's sequence value is its sequence number)
      // and what lies behind a run list's terminator (written as zeros).
      const uint32_t inUse = GetLe32(from + 24);
      ASSERT_EQ(GetLe32(to + 24), inUse) << "position " << p;
      std::vector<bool> compared(inUse, true);
      for (size_t i = 48; i < 48 + 2 * size_t(GetLe16(from + 6)); ++i) compared[i] = false;
      NtfsAttributeWalker walk(from, size, [&] {
        NtfsRecordHeader h;
        EXPECT_EQ(ParseNtfsRecordHeader(from, size, &h), kOk);
        return h;
      }());
      NtfsAttribute a;
      while (walk.Next(&a)) {
        if (!a.nonResident) continue;
        ClusterList list;
        ASSERT_EQ(DecodeNtfsRunList(from + a.offset + a.runListOffset, a.length - a.runListOffset, &list), kOk);
        std::vector<uint8_t> runs;
        ASSERT_EQ(EncodeNtfsRunList(list, &runs), kOk);
        for (size_t i = a.offset + a.runListOffset + runs.size(); i < size_t(a.offset) + a.length; ++i)
          compared[i] = false;
      }
      for (size_t i = 0; i < inUse; ++i) {
        if (compared[i] && from[i] != to[i]) {
          std::ostringstream dump;
          for (size_t k = i - std::min<size_t>(i, 24); k < std::min<size_t>(inUse, i + 24); ++k)
            dump << std::hex << int(from[k]) << "/" << int(to[k]) << " ";
          ADD_FAILURE() << "position " << p << " differs at byte " << i << ": " << dump.str();
          break;
        }
      }
      // The copy passes the checks a reader makes once it is protected.
      Bytes written(to, to + size);
      ASSERT_EQ(NtfsProtect(written.data(), size), kOk);
      NtfsRecordHeader h;
      EXPECT_EQ(NtfsLoadFileRecord(written.data(), size, &h), kOk);
      ++records;
    }
  }
  // The fill made what the round trip is meant to cover.
  EXPECT_GE(withList, 1u);
  EXPECT_GE(sparse, 1u);
  EXPECT_GE(fragmented, 1u);
  EXPECT_EQ(streams, 1u);
  EXPECT_GT(records, sets.size());
}

// ntfsls -R: for each folder (by its "." line's inode) the listed names in order.
std::map<uint64_t, std::vector<std::pair<uint64_t, std::string>>> ParseNtfsls(const std::string& text) {
  std::map<uint64_t, std::vector<std::pair<uint64_t, std::string>>> folders;
  std::istringstream in(text);
  std::string line;
  uint64_t current = ~uint64_t(0);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line.back() == ':' && line[0] == '/') {
      current = ~uint64_t(0);
      continue;
    }
    const size_t start = line.find_first_not_of(' ');
    const size_t space = line.find(' ', start);
    if (start == std::string::npos || space == std::string::npos) continue;
    const uint64_t inode = std::stoull(line.substr(start, space - start));
    const std::string name = line.substr(space + 1);
    if (name == ".") {
      current = inode;
      folders[current];
    } else if (name != ".." && current != ~uint64_t(0)) {
      folders[current].emplace_back(inode, name);
    }
  }
  return folders;
}

Bytes AssembledRoot(const IndexBuilder& b) {
  Bytes v(32, 0);
  PutLe32(&v[0], kNtfsAttrFileName);
  PutLe32(&v[4], kNtfsCollationFileName);
  PutLe32(&v[8], b.blockSize);
  v[12] = uint8_t(b.clustersPerBlock);
  PutLe32(&v[16], 16);
  PutLe32(&v[20], 16 + b.rootSize);
  PutLe32(&v[24], 16 + b.rootSize);
  v[28] = b.rootFlags;
  v.insert(v.end(), b.rootEntries.begin(), b.rootEntries.end());
  return v;
}

// Reference and key of each item: what a rebuild must keep.
std::vector<Bytes> ItemBytes(const NtfsIndexItemList& items) {
  std::vector<Bytes> out;
  for (const NtfsIndexItem& i : items) {
    const uint16_t keyLength = GetLe16(i.entry + 10);
    Bytes b(i.entry, i.entry + 8);
    b.insert(b.end(), i.entry + 16, i.entry + 16 + keyLength);
    out.push_back(std::move(b));
  }
  return out;
}

TEST_P(NtfsVolume, EveryIndexMatchesNtfslsAndRebuildsToTheSameList) {
  const auto listed = ParseNtfsls(volume_->ntfsls);
  ASSERT_GT(listed.size(), size_t(kLinks));
  const std::vector<FileRecordSet> sets = BaseRecords();
  std::set<uint64_t> folders;
  int deepFolders = 0;
  for (const FileRecordSet& set : sets) {
    if (FindNtfsResidentAttribute(set, kNtfsAttrIndexRoot, u"$I30") == nullptr) continue;
    const uint64_t number = set.RecordNumber();
    SCOPED_TRACE(testing::Message() << "folder record " << number);
    folders.insert(number);
    NtfsIndexData data;
    ASSERT_EQ(ReadIndexData(*source_, set, u"$I30", source_->IndexRecordSize(), &data), kOk);
    NtfsIndexItemList items;
    ASSERT_EQ(IndexDataToItemList(data, &items), kOk);
    for (const NtfsIndexNode& node : data.blockNodes) deepFolders += node.HasChildren() ? 1 : 0;

    // ntfsls reads a folder node by node (the root, then the blocks in
    // allocation order) and leaves out DOS-only names and the root's entry
    // for itself; the parsed entries, put in that order, must be its lines.
    std::vector<std::tuple<uint64_t, const uint8_t*, uint64_t, std::string>> byNode;
    std::u16string previous;
    for (const NtfsIndexItem& item : items) {
      NtfsFileName name;
      ASSERT_EQ(ParseNtfsFileName(item.entry + 16, GetLe16(item.entry + 10), &name), kOk);
      const uint64_t reference = GetLe64(item.entry);
      EXPECT_EQ(NtfsRecordNumber(name.parentReference), number);
      // The parse gives collation order; the names here first differ in
      // units that CompareNoCase16 upper-cases as the volume does.
      EXPECT_LE(CompareNoCase16(previous, name.name), 0) << Utf16ToUtf8(name.name);
      previous = name.name;
      if (name.nameSpace == kNtfsNameDos || NtfsRecordNumber(reference) == number) continue;
      const bool inRoot = item.entry >= data.rootValue.data() && item.entry < data.rootValue.data() + data.rootValue.size();
      const uint64_t node = inRoot ? 0 : 1 + uint64_t(item.entry - data.allocation.data()) / data.root.blockSize;
      byNode.emplace_back(node, item.entry, NtfsRecordNumber(reference), Utf16ToUtf8(name.name));
    }
    std::sort(byNode.begin(), byNode.end(),
              [](const auto& a, const auto& b) { return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b)); });
    std::vector<std::pair<uint64_t, std::string>> names;
    for (const auto& [node, at, record, name] : byNode) names.emplace_back(record, name);
    auto it = listed.find(number);
    ASSERT_NE(it, listed.end()) << "ntfsls did not list this folder";
    EXPECT_EQ(names, it->second);

    // Rebuilt with the target's 4 KiB blocks, the index parses back to the
    // same entries in the same order.
    uint32_t capacity = 0;
    ASSERT_EQ(NtfsIndexRootEntriesSize(data.rootValue.data(), data.rootValue.size(), &capacity), kOk);
    IndexBuilder builder;
    ASSERT_EQ(IndexCreateInit(&builder, 4096, source_->ClusterSize(), capacity, data.firstLsn), kOk);
    ASSERT_EQ(IndexCreate(&builder, items), kOk);
    NtfsIndexData rebuilt;
    rebuilt.rootValue = AssembledRoot(builder);
    rebuilt.clusterSize = source_->ClusterSize();
    rebuilt.allocation = builder.blocks;
    rebuilt.blockCount = builder.blockCount;
    rebuilt.bitmap = NtfsIndexBitmap(builder.blockCount);
    ASSERT_EQ(NtfsPrepareIndexData(&rebuilt), kOk);
    NtfsIndexItemList again;
    ASSERT_EQ(IndexDataToItemList(rebuilt, &again), kOk);
    EXPECT_EQ(ItemBytes(again), ItemBytes(items));
    if (items.size() >= size_t(kManyFiles)) {
      EXPECT_GE(builder.blockCount, 10u);
    }
  }
  std::set<uint64_t> listedFolders;
  for (const auto& [inode, names] : listed) listedFolders.insert(inode);
  EXPECT_EQ(folders, listedFolders);
  // The big folder has blocks that point at blocks.
  EXPECT_GE(deepFolders, 1);
}

INSTANTIATE_TEST_SUITE_P(Clusters, NtfsVolume,
                         testing::Values(VolumeCase{512, 48}, VolumeCase{4096, 48}, VolumeCase{65536, 96}),
                         [](const testing::TestParamInfo<VolumeCase>& info) {
                           return "Cluster" + std::to_string(info.param.clusterSize);
                         });

}  // namespace
}  // namespace d2
#endif  // _WIN32

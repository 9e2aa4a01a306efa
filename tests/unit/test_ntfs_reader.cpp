// The NTFS volume reader against real volumes: made by mkntfs, filled
// through an ntfs-3g mount, and judged by what the mount itself reported
// (directory listings, sizes, statvfs) before it was unmounted.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/Endianfun.h"
#include "filesystems/Volumereaderutil.h"
#include "tests/unit/Ntfsdamagesupport.h"
#include "tests/unit/Shellsupport.h"
#include "tests/unit/Testsupport.h"

namespace d2 {
namespace {

namespace fs = std::filesystem;

using d2test::Quote;
using d2test::Shell;

// The d2test:: qualifier is required, because the bare name would find this function itself, which
// takes no arguments. Tests call it inside ASSERT_NO_FATAL_FAILURE, since a fatal failure in a
// helper returns from the helper but not from the test.
void RequireTools() { d2test::RequireTools({"truncate", "mkntfs", "ntfs-3g", "ntfsinfo", "umount"}, "ntfs-3g, coreutils"); }

// Reads an image file the way a partition is read: offsets and lengths in
// whole 512-byte units, which the reader promises.
PartitionReader ImageReader(const fs::path& image) {
  // The stream sits in a shared_ptr because an ifstream cannot be copied while the lambda may be.
  // Copies of the lambda then share one file position, so each call has to seek for itself.
  auto file = std::make_shared<std::ifstream>(image, std::ios::binary);
  return [file](void* buffer, uint64_t offset, uint32_t length) -> ErrorCode {
    // Refusing an unaligned request instead of serving it turns a broken promise into a failed
    // test: offset 1024 with length 512 passes, offset 100 does not.
    if (offset % 512 != 0 || length % 512 != 0) return kErrorEmptyRequest;
    // A read past the end leaves failbit set, and seekg does nothing on a failed stream, so
    // without this one short read would spoil the reads after it.
    file->clear();
    file->seekg(std::streamoff(offset));
    file->read(static_cast<char*>(buffer), length);
    return file->gcount() == std::streamsize(length) ? kOk : kErrorIoDevice;
  };
}

// The volume size given to the reader is the size of the image file. A null result means the
// volume was refused, which the damage tests rely on. Each call opens a stream of its own, so a
// reader opened after a patch sees the patched file.
std::unique_ptr<clVolumeReader> OpenImage(const fs::path& image) {
  return OpenNtfsReader(ImageReader(image), fs::file_size(image));
}

// The content depends on seed and position, so data returned from a wrong offset shows up. The
// read loop in AgreesWithTheNtfs3gMount recomputes the same formula; the two have to change
// together.
bool WriteFile(const fs::path& path, size_t size, uint8_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> data(size);
  // i * 131 alone repeats after 256 bytes, which would make the 4 KiB blocks look alike; adding i
  // >> 12 tells neighbours apart. With seed 4, byte 0 is 4 and byte 4096 is 0 + 4 + 1 = 5.
  for (size_t i = 0; i < size; ++i) data[i] = char(uint8_t(i * 131 + seed + (i >> 12)));
  out.write(data.data(), std::streamsize(data.size()));
  // Closing before good() brings buffered write errors, such as a full volume, into the result;
  // the destructor would swallow them.
  out.close();
  return out.good();
}

// Both sides are reduced to this before they are compared. MountListing gives folders size 0, so
// the reader must report 0 for a folder too.
struct Seen {
  bool isFolder;
  uint64_t size;
  bool operator==(const Seen&) const = default;
};
using Listing = std::map<std::u16string, Seen>;

// A folder as the ntfs-3g mount shows it.
Listing MountListing(const fs::path& dir) {
  Listing listing;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const bool folder = e.is_directory();
    // The size of a directory is implementation-defined in std::filesystem, so it is not asked
    // for. Names become UTF-16, the form in which DirEntry carries them.
    listing[e.path().filename().u16string()] = {folder, folder ? 0 : uint64_t(e.file_size())};
  }
  return listing;
}

// Turns a path relative to the mount into the reader's form: "" becomes "\" (the root) and
// "Links/L3" becomes "\Links\L3".
std::u16string ReaderPath(const std::string& folder) {
  std::u16string path = u"\\" + fs::path(folder).u16string();
  std::replace(path.begin(), path.end(), u'/', u'\\');
  return path;
}

// Kept relative, because joining an absolute path to the mount point with operator/ would discard
// the mount point.
const fs::path kSystemFile = "Windows/System32/Config/System";
// 200 + 1 + 50 + 4 = 255, the largest length that the one-byte length field of an NTFS file name
// can hold.
const std::string kLongName = std::string(200, 'L') + "_" + std::string(50, 'n') + ".txt";  // 255 characters
// The letters c and d are written as \x63 and \x64 because a hex escape swallows hex digits that
// follow it: \xAF and a plain c would be read as one escape.
const std::string kUnicodeName =
    "\xC3\x9Cn\xC3\xAF\x63\xC3\xB8\x64\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E "
    "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xF0\x9F\x98\x80.txt";  // with a surrogate pair
constexpr int kManyFiles = 3000;
// Each link name has 49 or 50 characters, which makes a file-name attribute of 192 bytes. Thirty
// of them take 5760 bytes, far more than a 1024-byte file record.
constexpr int kLinks = 30;
constexpr uint64_t kSparseSize = 1ull << 30;  // fits these volumes only as a sparse file

struct VolumeCase {
  uint32_t clusterSize;
  // With 64 KiB clusters the 3000 files can take up to 187.5 MiB, which is why that case gets a
  // larger volume than the 64 MiB of the others.
  int megabytes;  // 64 KiB clusters give each non-resident file of the big folder a whole cluster
};

// GoogleTest finds this overload through the namespace of VolumeCase; without it a failing case
// would be shown as raw bytes.
void PrintTo(const VolumeCase& c, std::ostream* out) {
  *out << c.clusterSize << "-byte clusters, " << c.megabytes << " MiB";
}

class NtfsReaderVolume : public testing::TestWithParam<VolumeCase> {};

// Fills a fresh volume through the mount, records what the mount reports, unmounts, and then holds
// the reader's answers against the record. The folder list drives both halves, so a folder added
// there is created by the code in between, recorded and compared.
TEST_P(NtfsReaderVolume, AgreesWithTheNtfs3gMount) {
  ASSERT_NO_FATAL_FAILURE(RequireTools());
  const uint32_t clusterSize = GetParam().clusterSize;
  d2test::TempFolder temp;
  const fs::path image = temp.path() / "volume.img";
  const fs::path mnt = temp.path() / "mnt";
  std::string log;
  ASSERT_EQ(Shell("truncate -s " + std::to_string(GetParam().megabytes) + "M " + Quote(image), &log), 0) << log;
  // -F makes mkntfs accept a plain file instead of a block device, -Q skips clearing the volume
  // and -q keeps it quiet.
  ASSERT_EQ(Shell("mkntfs -F -Q -q -c " + std::to_string(clusterSize) + " " + Quote(image), &log), 0) << log;

  std::vector<std::string> folders = {"",      "Many",        "Windows", "Windows/System32", "Windows/System32/Config",
                                      "Empty", "$RECYCLE.BIN"};
  for (int i = 0; i < kLinks; ++i) folders.push_back("Links/L" + std::to_string(i));
  std::map<std::string, Listing> expected;
  struct statvfs space {};
  uint64_t manyInode = 0;
  uint64_t linkedInode = 0;
  {
    d2test::Ntfs3gMount mount(image, mnt);
    ASSERT_TRUE(mount.mounted()) << mount.log();
    fs::create_directories(mnt / "Many");
    // Sizes from empty to a few clusters: resident and non-resident data.
    for (int i = 0; i < kManyFiles; ++i) {
      char name[64];
      // The zero-padded number gives the names one length, so the index entries of this folder
      // have one size.
      std::snprintf(name, sizeof name, "entry_%04d_of_a_large_folder.txt", i);
      // 3001 is prime, so i * 37 % 3001 gives 3000 different sizes from 0 to 3000: file 1 has 37
      // bytes, file 81 has 2997 and file 82 wraps to 33.
      ASSERT_TRUE(WriteFile(mnt / "Many" / name, size_t(i * 37 % 3001), uint8_t(i))) << name;
    }
    fs::create_directories(mnt / kSystemFile.parent_path());
    // The three extra bytes make the file end inside a sector, so its last read has to be cut to
    // the file size.
    ASSERT_TRUE(WriteFile(mnt / kSystemFile, 256 * 1024 + 3, 1));
    ASSERT_TRUE(WriteFile(mnt / kLongName, 1000, 2));
    ASSERT_TRUE(WriteFile(mnt / kUnicodeName, 77, 3));
    ASSERT_TRUE(WriteFile(mnt / "ten.bin", 10 * 1024 * 1024, 4));
    // The 12 passed to setxattr below is the length of "LONGNA~1.TXT" without its terminator.
    ASSERT_TRUE(WriteFile(mnt / "Long Name With A Short One.txt", 12, 5));
    // A Win32 name plus its DOS twin, which must not be listed twice.
    ASSERT_EQ(setxattr((mnt / "Long Name With A Short One.txt").c_str(), "system.ntfs_dos_name", "LONGNA~1.TXT", 12, 0),
              0);
    {
      // The inner braces close the stream before resize_file runs, so the buffered word is in the
      // file before its size is raised.
      std::ofstream sparse(mnt / "sparse.bin", std::ios::binary);
      sparse.seekp(20 * 1024 * 1024);
      sparse << "island";
    }
    fs::resize_file(mnt / "sparse.bin", kSparseSize);
    {
      // Unlike sparse.bin, this file's full size of 8 MiB is less than the volume, so its holes
      // can be read back below.
      std::ofstream holes(mnt / "holes.bin", std::ios::binary);
      holes.seekp(4 * 1024 * 1024);
      holes << "island";
    }
    fs::resize_file(mnt / "holes.bin", 8 * 1024 * 1024);
    // Hard links with long names, one per folder, overflow the file's
    // record into extension records named by an attribute list.
    ASSERT_TRUE(WriteFile(mnt / "linked.bin", 5000, 7));
    for (int i = 0; i < kLinks; ++i) {
      const fs::path folder = mnt / "Links" / ("L" + std::to_string(i));
      fs::create_directories(folder);
      fs::create_hard_link(mnt / "linked.bin",
                           folder / ("a_rather_long_hard_link_name_to_fill_the_record_" + std::to_string(i)));
    }
    fs::create_directories(mnt / "Empty");
    fs::create_directories(mnt / "$RECYCLE.BIN");  // a user folder, listed despite its '$'
    ASSERT_TRUE(WriteFile(mnt / "$RECYCLE.BIN" / "desktop.ini", 129, 6));

    // Listings and free space are taken after the last write and while the volume is still
    // mounted; anything created later would be missing from the expectation.
    for (const std::string& folder : folders) expected[folder] = MountListing(mnt / folder);
    ASSERT_EQ(statvfs(mnt.c_str(), &space), 0);
    std::string stat;
    ASSERT_EQ(Shell("stat -c %i " + Quote(mnt / "Many"), &stat), 0);
    // stoull stops at the newline that stat prints. ntfs-3g uses the file record number as inode
    // number, which is what ntfsinfo -i expects.
    manyInode = std::stoull(stat);
    ASSERT_EQ(Shell("stat -c %i " + Quote(mnt / "linked.bin"), &stat), 0);
    linkedInode = std::stoull(stat);
    // ntfs-3g has to finish writing before ntfsinfo and the reader open the image.
    ASSERT_TRUE(mount.Unmount()) << mount.log();
  }

  // The mount shows what was written (so the comparison below means something).
  ASSERT_EQ(expected["Many"].size(), size_t(kManyFiles));
  ASSERT_EQ(expected[""].at(u"sparse.bin").size, kSparseSize);
  ASSERT_EQ(expected[""].count(u"LONGNA~1.TXT"), 0u);

  // The folder needs INDX blocks below blocks: the root node points into
  // the allocation, which holds more blocks than the root has children.
  ASSERT_EQ(Shell("ntfsinfo -v -i " + std::to_string(manyInode) + " " + Quote(image), &log), 0) << log;
  // The matches are iterators into log, so log must not be reassigned until the last m[1] has been
  // used.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(Index header flags:\s+0x01)"))) << log;
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(Index entries total:\s+(\d+))"))) << log;
  // In a root that has children, each entry, the closing one included, points at one child block,
  // so the entry count is the number of children.
  const uint64_t rootChildren = std::stoull(m[1]);
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(\$INDEX_ALLOCATION[\s\S]*?Data size:\s+(\d+))"))) << log;
  // 4096 is the index block size. With a single level below the root there would be as many blocks
  // as root entries; more blocks mean that some hang below other blocks.
  EXPECT_GT(std::stoull(m[1]) / 4096, rootChildren);

  ASSERT_EQ(Shell("ntfsinfo -v -i " + std::to_string(linkedInode) + " " + Quote(image), &log), 0) << log;
  // Without an attribute list the later reads of linked.bin would not go through extension records
  // and would prove less than they claim.
  ASSERT_NE(log.find("Dumping attribute $ATTRIBUTE_LIST"), std::string::npos) << log;

  std::unique_ptr<clVolumeReader> reader = OpenImage(image);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Kind(), FsNtfs);

  // ntfs-3g counts free clusters from the same bitmap and reports them
  // in cluster units, so the numbers must agree exactly.
  uint64_t total = 0, free = 0;
  ASSERT_EQ(reader->Usage(&total, &free), kOk);
  EXPECT_EQ(space.f_frsize, clusterSize);
  EXPECT_EQ(free, uint64_t(space.f_bfree) * space.f_frsize);
  EXPECT_EQ(total, uint64_t(space.f_blocks) * space.f_frsize);

  for (const std::string& folder : folders) {
    SCOPED_TRACE("folder \\" + folder);
    std::vector<DirEntry> entries;
    ASSERT_EQ(reader->ListFolder(ReaderPath(folder), &entries), kOk);
    Listing listed;
    for (const DirEntry& e : entries) {
      // emplace reports false when the name is already in the map, which is how a DOS twin listed
      // as a second entry under the same name would show.
      EXPECT_TRUE(listed.emplace(e.name, Seen{e.isFolder, e.size}).second) << "listed twice";
      EXPECT_EQ((e.attributes & kAttributeDirectory) != 0, e.isFolder);
    }
    EXPECT_EQ(listed.size(), expected[folder].size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two maps of up to 3000
    // entries; the loop below names the entries that are missing or differ. A surplus entry shows
    // in the count and here, not by name.
    EXPECT_TRUE(listed == expected[folder]);
    for (const auto& [name, seen] : expected[folder]) {
      auto it = listed.find(name);
      if (it == listed.end()) {
        ADD_FAILURE() << "missing " << fs::path(name).string();
      } else if (!(it->second == seen)) {
        ADD_FAILURE() << fs::path(name).string() << " size " << it->second.size << " expected " << seen.size;
      }
    }
  }

  DirEntry entry;
  ASSERT_EQ(reader->Stat(u"\\Windows\\System32\\Config\\System", &entry), kOk);
  EXPECT_EQ(entry.name, u"System");
  EXPECT_FALSE(entry.isFolder);
  EXPECT_EQ(entry.size, 256u * 1024 + 3);
  EXPECT_EQ(entry.attributes & kAttributeDirectory, 0u);
  // Forward slashes, a doubled separator and another letter case lead to the same file, and the
  // name returned is the one stored on the volume, not the caller's spelling.
  ASSERT_EQ(reader->Stat(u"/windows/SYSTEM32//config/system", &entry), kOk);
  EXPECT_EQ(entry.name, u"System");
  ASSERT_EQ(reader->Stat(u"\\Windows\\System32", &entry), kOk);
  EXPECT_TRUE(entry.isFolder);
  EXPECT_NE(entry.attributes & kAttributeDirectory, 0u);
  ASSERT_EQ(reader->Stat(u"\\", &entry), kOk);
  EXPECT_TRUE(entry.isFolder);
  ASSERT_EQ(reader->Stat(u"\\Many\\ENTRY_2999_OF_A_LARGE_FOLDER.TXT", &entry), kOk);
  // 2999 * 37 = 110963, and 110963 - 36 * 3001 leaves 2927 bytes.
  EXPECT_EQ(entry.size, 2999u * 37 % 3001);
  ASSERT_EQ(reader->Stat(ReaderPath(kUnicodeName), &entry), kOk);
  EXPECT_EQ(entry.size, 77u);
  ASSERT_EQ(reader->Stat(u"\\Links\\L29\\a_rather_long_hard_link_name_to_fill_the_record_29", &entry), kOk);
  EXPECT_EQ(entry.size, 5000u);
  ASSERT_EQ(reader->Stat(u"\\sparse.bin", &entry), kOk);
  EXPECT_EQ(entry.size, kSparseSize);

  // File data piece by piece: resident, non-resident, through an attribute
  // list, and sparse runs reading as zeros.
  struct Data {
    std::u16string path;
    size_t size;
    uint8_t seed;
    uint32_t piece;
  };
  // The piece sizes are chosen to end unevenly: 256 KiB + 3 in pieces of 4096 takes 64 full reads
  // and one of 3 bytes, and 5000 in pieces of 512 takes 9 full reads and one of 392.
  const Data files[] = {
      {u"\\ten.bin", 10 * 1024 * 1024, 4, 1u << 20},
      {u"\\Windows\\System32\\Config\\System", 256 * 1024 + 3, 1, 4096},
      {u"\\Links\\L3\\a_rather_long_hard_link_name_to_fill_the_record_3", 5000, 7, 512},
      {u"\\Many\\entry_0001_of_a_large_folder.txt", 37, 1, 512},
  };
  for (const Data& f : files) {
    SCOPED_TRACE(fs::path(f.path).string());
    std::vector<uint8_t> piece(f.piece);
    size_t at = 0;
    bool same = true;
    for (;;) {
      uint32_t got = 0;
      ASSERT_EQ(reader->ReadFileAt(f.path, at, piece.data(), f.piece, &got), kOk);
      // A read that starts at the end of the file answers kOk with no bytes. That ends the loop,
      // and at then has to equal the file size.
      if (got == 0) break;
      // The expected byte is computed from the absolute offset, so a piece taken from the wrong
      // place fails even if its content is intact.
      for (uint32_t i = 0; i < got; ++i)
        same = same && piece[i] == uint8_t((at + i) * 131 + f.seed + ((at + i) >> 12));
      at += got;
    }
    EXPECT_EQ(at, f.size);
    EXPECT_TRUE(same);
  }
  // Filled with 0xEE so that a buffer the reader left untouched cannot pass for zeros.
  std::vector<uint8_t> island(1024, 0xEE);
  uint32_t got = 0;
  ASSERT_EQ(reader->ReadFileAt(u"\\holes.bin", 4 * 1024 * 1024, island.data(), 1024, &got), kOk);
  ASSERT_EQ(got, 1024u);
  EXPECT_EQ(std::string(island.begin(), island.begin() + 6), "island");
  EXPECT_TRUE(std::all_of(island.begin() + 6, island.end(), [](uint8_t b) { return b == 0; }));
  ASSERT_EQ(reader->ReadFileAt(u"\\holes.bin", 0, island.data(), 1024, &got), kOk);
  EXPECT_TRUE(std::all_of(island.begin(), island.end(), [](uint8_t b) { return b == 0; }));
  // A stream claiming more bytes than the volume holds is refused, sparse or not.
  EXPECT_EQ(reader->ReadFileAt(u"\\sparse.bin", 0, island.data(), 1024, &got), kErrorInvalidData);
  EXPECT_EQ(reader->ReadFileAt(u"\\Windows", 0, island.data(), 512, &got), kErrorNotAvailable);
  EXPECT_EQ(reader->ReadFileAt(u"\\nope.bin", 0, island.data(), 512, &got), kErrorNoDevice);

  // The code tells where the path broke: a missing last name gives kErrorNoDevice, while a parent
  // that is missing or is a file gives kErrorPathNotFound.
  EXPECT_EQ(reader->Stat(u"\\Windows\\System32\\Config\\Nope", &entry), kErrorNoDevice);
  EXPECT_EQ(reader->Stat(u"\\Windows\\Nope\\System", &entry), kErrorPathNotFound);
  EXPECT_EQ(reader->Stat(u"\\ten.bin\\inside", &entry), kErrorPathNotFound);
  EXPECT_EQ(reader->Stat(u"\\LONGNA~1.TXT", &entry), kErrorNoDevice);  // DOS names are not matched
  std::vector<DirEntry> none;
  EXPECT_EQ(reader->ListFolder(u"\\Nope", &none), kErrorNoDevice);
  EXPECT_EQ(reader->ListFolder(u"\\ten.bin", &none), kErrorPathNotFound);
}

INSTANTIATE_TEST_SUITE_P(NtfsReader, NtfsReaderVolume,
                         testing::Values(VolumeCase{512, 64}, VolumeCase{4096, 64}, VolumeCase{65536, 320}),
                         [](const testing::TestParamInfo<VolumeCase>& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // names are Cluster512, Cluster4096 and Cluster65536.
                           return "Cluster" + std::to_string(info.param.clusterSize);
                         });

// A small volume with one folder large enough for INDX blocks; `record`
// gets the file record number of \Folder\file7.
void MakeSmallVolume(const fs::path& image, const fs::path& mnt, uint64_t* record = nullptr) {
  // The assertions here end this helper but not its caller, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  std::string log;
  ASSERT_EQ(Shell("truncate -s 16M " + Quote(image), &log), 0) << log;
  ASSERT_EQ(Shell("mkntfs -F -Q -q -c 4096 " + Quote(image), &log), 0) << log;
  d2test::Ntfs3gMount mount(image, mnt);
  ASSERT_TRUE(mount.mounted()) << mount.log();
  fs::create_directories(mnt / "Folder");
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(WriteFile(mnt / "Folder" / ("file" + std::to_string(i)), 10, uint8_t(i)));
  // ntfs-3g's inode numbers are the file record numbers.
  struct stat st {};
  ASSERT_EQ(stat((mnt / "Folder" / "file7").c_str(), &st), 0);
  if (record != nullptr) *record = st.st_ino;
  ASSERT_TRUE(mount.Unmount()) << mount.log();
}

// A nonzero mask is certain to change the byte, whatever it held. An offset past the end makes
// get() fail, the stream stays failed, and the result is false.
bool Patch(const fs::path& image, uint64_t offset, uint8_t xorMask) {
  std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
  f.seekg(std::streamoff(offset));
  const char c = char(f.get() ^ xorMask);
  // Reading moved the position on by one, and a file stream needs a seek between a read and a
  // write.
  f.seekp(std::streamoff(offset));
  f.put(c);
  return f.good();
}

// Takes bytes per sector (offset 11), sectors per cluster (13) and the first MFT cluster (48) from
// the boot sector. With 512 * 8 = 4096-byte clusters, an MFT at cluster 4 starts at byte 16384.
uint64_t MftRecordZeroOffset(const fs::path& image) {
  const std::vector<uint8_t> bytes = d2test::ReadFileBytes(image);
  const uint64_t cluster = uint64_t(GetLe16(&bytes[11])) * bytes[13];
  return GetLe64(&bytes[48]) * cluster;
}

TEST(NtfsReader, RejectsAVolumeWhoseFirstMftRecordIsDamaged) {
  ASSERT_NO_FATAL_FAILURE(RequireTools());
  d2test::TempFolder temp;
  const fs::path image = temp.path() / "volume.img";
  ASSERT_NO_FATAL_FAILURE(MakeSmallVolume(image, temp.path() / "mnt"));
  ASSERT_NE(OpenImage(image), nullptr);  // the undamaged volume opens

  const uint64_t record = MftRecordZeroOffset(image);
  struct Damage {
    const char* name;
    uint64_t offset;
  };
  // The tails are the last two bytes of each 512-byte sector, which the update sequence replaces:
  // 510 is the first byte of one tail, 1023 the last byte of the other.
  const Damage damages[] = {
      {"first sector tail", record + 510},
      {"second sector tail", record + 1023},
      {"magic", record + 0},
      {"update sequence count", record + 6},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    const fs::path copy = temp.path() / "damaged.img";
    fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(Patch(copy, d.offset, 0x5A));
    EXPECT_EQ(OpenImage(copy), nullptr);
  }
}

// One file record that fails its checks costs its own entry only: the
// folder is listed, the damaged entry carries the name from the folder's
// index, its record number and the error.
TEST(NtfsReader, ADamagedFileRecordSpoilsOnlyItsOwnEntry) {
  ASSERT_NO_FATAL_FAILURE(RequireTools());
  d2test::TempFolder temp;
  const fs::path image = temp.path() / "volume.img";
  uint64_t record = 0;
  ASSERT_NO_FATAL_FAILURE(MakeSmallVolume(image, temp.path() / "mnt", &record));
  const std::vector<uint8_t> clean = d2test::ReadFileBytes(image);
  for (const auto how : {d2test::RecordDamage::Signature, d2test::RecordDamage::SectorTail}) {
    SCOPED_TRACE(how == d2test::RecordDamage::Signature ? "signature" : "sector tail");
    // Starts again from the clean bytes, so the second kind of damage is not added to the first.
    std::vector<uint8_t> bytes = clean;
    ASSERT_TRUE(d2test::DamageNtfsRecord(bytes, record, how));
    const fs::path damaged = temp.path() / "damaged.img";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before OpenImage reads it.
    std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::unique_ptr<clVolumeReader> reader = OpenImage(damaged);
    ASSERT_NE(reader, nullptr);
    std::vector<DirEntry> entries;
    ASSERT_EQ(reader->ListFolder(u"\\Folder", &entries), kOk);
    ASSERT_EQ(entries.size(), 300u);
    std::vector<std::u16string> spoiled;
    for (const DirEntry& e : entries) {
      if (e.error != kOk) {
        spoiled.push_back(e.name);
        // The location comes through although the record itself cannot be used, so the entry can
        // still be traced to its record.
        EXPECT_EQ(e.location, record);
      } else {
        EXPECT_EQ(e.size, 10u);
      }
    }
    EXPECT_EQ(spoiled, std::vector<std::u16string>{u"file7"});
    // The same by the folder's location.
    DirEntry folder;
    ASSERT_EQ(reader->Stat(u"\\Folder", &folder), kOk);
    std::vector<DirEntry> again;
    ASSERT_EQ(reader->ListFolderAt(folder.location, &again), kOk);
    EXPECT_EQ(again.size(), 300u);
    DirEntry entry;
    // Asking for the damaged file directly fails, while its neighbour in the same folder still
    // answers.
    EXPECT_NE(reader->Stat(u"\\Folder\\file7", &entry), kOk);
    EXPECT_EQ(reader->Stat(u"\\Folder\\file8", &entry), kOk);
  }
}

TEST(NtfsReader, DamagedIndexBlocksAnswerAnErrorAndSpaceStillReads) {
  ASSERT_NO_FATAL_FAILURE(RequireTools());
  d2test::TempFolder temp;
  const fs::path image = temp.path() / "volume.img";
  ASSERT_NO_FATAL_FAILURE(MakeSmallVolume(image, temp.path() / "mnt"));
  std::unique_ptr<clVolumeReader> reader = OpenImage(image);
  ASSERT_NE(reader, nullptr);
  std::vector<DirEntry> entries;
  ASSERT_EQ(reader->ListFolder(u"\\Folder", &entries), kOk);
  ASSERT_EQ(entries.size(), 300u);

  // Break the first sector tail of every INDX block on the volume.
  const std::vector<uint8_t> bytes = d2test::ReadFileBytes(image);
  int blocks = 0;
  // Steps of 4096 are enough because clusters and index blocks both have that size here, so a
  // block starts on a multiple of 4096.
  for (size_t at = 0; at + 4096 <= bytes.size(); at += 4096) {
    if (std::memcmp(&bytes[at], "INDX", 4) != 0) continue;
    ASSERT_TRUE(Patch(image, at + 510, 0xFF));
    ++blocks;
  }
  ASSERT_GT(blocks, 1);
  // Opened again so that the answers come from the patched image and not from anything the first
  // reader may hold.
  reader = OpenImage(image);
  ASSERT_NE(reader, nullptr);
  // A broken index block fails the whole listing, unlike a broken file record, because the names
  // that it held cannot be given.
  EXPECT_EQ(reader->ListFolder(u"\\Folder", &entries), kErrorInvalidData);
  DirEntry entry;
  EXPECT_EQ(reader->Stat(u"\\Folder\\file7", &entry), kErrorInvalidData);
  uint64_t total = 0, free = 0;
  EXPECT_EQ(reader->Usage(&total, &free), kOk);
  // The volume has 4096 clusters of 4096 bytes, and the one with the backup boot sector is not
  // counted, which leaves 4095.
  EXPECT_EQ(total, 16u * 1024 * 1024 - 4096);  // the last sector holds the backup boot sector
}

}  // namespace
}  // namespace d2
#endif  // _WIN32

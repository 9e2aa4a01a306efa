// The stored-session check of \hiberfil.sys and the dirty flag: the header
// classifier over byte tables, and the NTFS reader's file start and volume
// flags against volumes made by mkntfs and filled through ntfs-3g.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "filesystems/Hiberfileutil.h"

#ifndef _WIN32
#include <filesystem>
#include <fstream>
#include <memory>

#include "engine/Endianfun.h"
#include "filesystems/Volumereaderutil.h"
#include "tests/unit/Shellsupport.h"
#include "tests/unit/Testsupport.h"
#endif

namespace d2 {
namespace {

// Fills a page with a byte pattern and lays the given text over its start. The text ends at its
// first 0 byte, so zero signatures need a vector of their own, and a size below the text length
// cuts it. In Page("rstr", 20), byte 4 is the first pattern byte, 4 * 29 + 7 = 123.
std::vector<uint8_t> Page(const char* start, size_t size = kHiberHeaderBytes) {
  std::vector<uint8_t> page(size);
  for (size_t i = 0; i < size; ++i) page[i] = uint8_t(i * 29 + 7);
  std::memcpy(page.data(), start, std::min(size, std::strlen(start)));
  return page;
}

// The signature field is the text expected from HiberSignature; it is empty in each row that is
// not a Session.
struct HeaderCase {
  const char* name;
  std::vector<uint8_t> bytes;
  HiberHeader expected;
  const char* signature;
};

TEST(HiberHeaderTest, ClassifiesTheSignaturesWindowsWrites) {
  std::vector<uint8_t> zeroTail(kHiberHeaderBytes, 0);
  zeroTail[4095] = 1;  // zero signature, but not a cleared page
  // Four bytes are enough for a session, but they must stand at offset 0 and be all small or all
  // capital letters. Zeroed needs every given byte to be zero, and at least four of them: 600
  // zeros pass, three zeros are Other.
  const std::vector<HeaderCase> cases = {
      {"hibr", Page("hibr"), HiberHeader::Session, "hibr"},
      {"HIBR", Page("HIBR"), HiberHeader::Session, "HIBR"},
      {"wake", Page("wake"), HiberHeader::Session, "wake"},
      {"WAKE", Page("WAKE"), HiberHeader::Session, "WAKE"},
      {"rstr", Page("rstr"), HiberHeader::Session, "rstr"},
      {"RSTR", Page("RSTR"), HiberHeader::Session, "RSTR"},
      {"signature alone", Page("hibr", 4), HiberHeader::Session, "hibr"},
      {"zeroed page", std::vector<uint8_t>(kHiberHeaderBytes, 0), HiberHeader::Zeroed, ""},
      {"zeroed short file", std::vector<uint8_t>(600, 0), HiberHeader::Zeroed, ""},
      {"zero signature, data behind", zeroTail, HiberHeader::Other, ""},
      {"random", Page("\x93\x11\xC4\x02"), HiberHeader::Other, ""},
      {"mixed case", Page("Hibr"), HiberHeader::Other, ""},
      {"other word", Page("link"), HiberHeader::Other, ""},
      {"signature one byte late", Page(" hibr"), HiberHeader::Other, ""},
      {"three bytes", Page("hib", 3), HiberHeader::Other, ""},
      {"three zero bytes", std::vector<uint8_t>(3, 0), HiberHeader::Other, ""},
      {"empty", {}, HiberHeader::Other, ""},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClassifyHiberHeader(c.bytes.data(), c.bytes.size()), c.expected);
    EXPECT_EQ(HiberSignature(c.bytes.data(), c.bytes.size()), c.signature);
  }
  // A null pointer must be caught before the length is trusted, since 4096 bytes are announced
  // here.
  EXPECT_EQ(ClassifyHiberHeader(nullptr, 4096), HiberHeader::Other);
  EXPECT_EQ(HiberSignature(nullptr, 4096), "");
}

#ifndef _WIN32
namespace fs = std::filesystem;
using d2test::Quote;
using d2test::Shell;

PartitionReader ImageReader(const fs::path& image) {
  // A stream cannot be copied, so the lambda holds it through a shared pointer and stays copyable.
  // Its copies share one file position, which is why each call seeks first.
  auto file = std::make_shared<std::ifstream>(image, std::ios::binary);
  return [file](void* buffer, uint64_t offset, uint32_t length) -> ErrorCode {
    // Takes whole sectors only, as a raw partition would. A reader asked for 1000 bytes has to
    // round up and cut the result itself.
    if (offset % 512 != 0 || length % 512 != 0) return kErrorEmptyRequest;
    // A read past the end leaves the stream in a failed state, and later seeks would fail too
    // without this.
    file->clear();
    file->seekg(std::streamoff(offset));
    file->read(static_cast<char*>(buffer), length);
    return file->gcount() == std::streamsize(length) ? kOk : kErrorIoDevice;
  };
}

bool WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Closing first flushes the buffer, so a write error at that point still shows in the result.
  out.close();
  return out.good();
}

// Sets VOLUME_IS_DIRTY by a byte edit of record 3 (in $MFT and in
// $MFTMirr), found from the boot sector with a walk of its own; ntfsinfo
// then judges the edit.
bool MarkDirty(const fs::path& image) {
  std::vector<uint8_t> b = d2test::ReadFileBytes(image);
  if (b.size() < 512) return false;
  // Bytes per sector times sectors per cluster, for example 512 * 8 = 4096.
  const uint64_t cluster = uint64_t(GetLe16(&b[11])) * b[13];
  // The byte is signed: a negative value n means a record of 2 to the power -n bytes, so 0xF6 is
  // -10 and gives 1024. A positive value counts clusters.
  const int8_t perRecord = int8_t(b[0x40]);
  const uint64_t recordSize = perRecord < 0 ? uint64_t(1) << -perRecord : uint64_t(perRecord) * cluster;
  // The boot sector gives the first cluster of $MFT at offset 48. Record 3 is $Volume, which
  // carries the volume flags.
  const uint64_t record = GetLe64(&b[48]) * cluster + 3 * recordSize;
  for (uint64_t at = record + GetLe16(&b[record + 20]); at + 8 < record + recordSize;) {
    const uint32_t type = GetLe32(&b[at]);
    const uint32_t length = GetLe32(&b[at + 4]);
    // The end marker has no length to step over, and a length of 0 would keep the loop on the same
    // spot forever.
    if (type == 0xFFFFFFFF || length == 0) return false;
    if (type == 0x70) {
      // Type 0x70 is $VOLUME_INFORMATION. The attribute holds the offset of its value at byte 20,
      // and the flags start at byte 10 of that value.
      b[at + GetLe16(&b[at + 20]) + 10] |= 0x01;
      const uint64_t mirror = GetLe64(&b[56]) * cluster + 3 * recordSize;
      // The mirror keeps a copy of the first records, so the whole record is copied to keep both
      // the same.
      std::memcpy(&b[mirror], &b[record], recordSize);
      return WriteBytes(image, b);
    }
    at += length;
  }
  return false;
}

TEST(HiberfileReading, FileStartsAndTheDirtyFlagFromARealVolume) {
  ASSERT_NO_FATAL_FAILURE(
      d2test::RequireTools({"truncate", "mkntfs", "ntfs-3g", "ntfsinfo", "umount"}, "ntfs-3g, coreutils"));
  d2test::TempFolder temp;
  const fs::path image = temp.path() / "volume.img";
  std::string log;
  ASSERT_EQ(Shell("truncate -s 32M " + Quote(image), &log), 0) << log;
  ASSERT_EQ(Shell("mkntfs -F -Q -q -c 4096 " + Quote(image), &log), 0) << log;
  // At 196708 bytes the file cannot fit into its MFT record and is stored in clusters, while the
  // 20 bytes of the small one can stay inside the record. The reader handles these two ways
  // separately.
  const std::vector<uint8_t> hiber = Page("HIBR", 3 * 65536 + 100);
  const std::vector<uint8_t> small = Page("rstr", 20);
  {
    d2test::Ntfs3gMount mount(image, temp.path() / "mnt");
    ASSERT_TRUE(mount.mounted()) << mount.log();
    ASSERT_TRUE(WriteBytes(temp.path() / "mnt" / "hiberfil.sys", hiber));
    ASSERT_TRUE(WriteBytes(temp.path() / "mnt" / "small.bin", small));
    ASSERT_TRUE(WriteBytes(temp.path() / "mnt" / "empty.bin", {}));
    fs::create_directories(temp.path() / "mnt" / "Folder");
    // The image is read directly afterwards, so the file system must have written everything back
    // and let go of it first.
    ASSERT_TRUE(mount.Unmount()) << mount.log();
  }
  {
    std::unique_ptr<clVolumeReader> reader = OpenNtfsReader(ImageReader(image), fs::file_size(image));
    ASSERT_NE(reader, nullptr);
    // The filler makes bytes that were never written stand out in the comparisons.
    std::vector<uint8_t> buffer(kHiberHeaderBytes, 0xEE);
    uint32_t got = 0;
    // Non-resident data, name matched without case.
    ASSERT_EQ(reader->ReadFileStart(u"\\HIBERFIL.SYS", buffer.data(), kHiberHeaderBytes, &got), kOk);
    ASSERT_EQ(got, kHiberHeaderBytes);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), hiber.begin()));
    EXPECT_EQ(ClassifyHiberHeader(buffer.data(), got), HiberHeader::Session);
    // A length that is no multiple of a sector.
    ASSERT_EQ(reader->ReadFileStart(u"\\hiberfil.sys", buffer.data(), 1000, &got), kOk);
    ASSERT_EQ(got, 1000u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 1000, hiber.begin()));
    // Resident data, shorter than asked for.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    ASSERT_EQ(reader->ReadFileStart(u"\\small.bin", buffer.data(), kHiberHeaderBytes, &got), kOk);
    ASSERT_EQ(got, small.size());
    EXPECT_TRUE(std::equal(small.begin(), small.end(), buffer.begin()));
    ASSERT_EQ(reader->ReadFileStart(u"\\empty.bin", buffer.data(), kHiberHeaderBytes, &got), kOk);
    // An empty file is a success with 0 bytes, unlike the missing file and the folder below, which
    // give two different errors.
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(reader->ReadFileStart(u"\\nope.sys", buffer.data(), kHiberHeaderBytes, &got), kErrorNoDevice);
    EXPECT_EQ(reader->ReadFileStart(u"\\Folder", buffer.data(), kHiberHeaderBytes, &got), kErrorNotAvailable);
    // Starting with all bits set means a call that reports success without storing anything fails
    // the check. The second reading starts from 0 for the same reason.
    uint16_t flags = 0xFFFF;
    ASSERT_EQ(reader->VolumeFlags(&flags), kOk);
    EXPECT_EQ(flags & 0x0001, 0);
  }
  // ntfsinfo serves as a second opinion before and after the edit, so an error in MarkDirty is not
  // taken for one in the reader.
  ASSERT_EQ(Shell("ntfsinfo -m " + Quote(image), &log), 0) << log;
  ASSERT_NE(log.find("Volume Flags: 0x0000"), std::string::npos) << log;
  ASSERT_TRUE(MarkDirty(image));
  // ntfsinfo opens a dirty volume only when forced.
  ASSERT_EQ(Shell("ntfsinfo -f -m " + Quote(image), &log), 0) << log;
  ASSERT_NE(log.find("Volume Flags: 0x0001 DIRTY"), std::string::npos) << log;
  // A new reader is opened after the edit, as the first one, closed by the end of its block, saw
  // the volume before it.
  std::unique_ptr<clVolumeReader> reader = OpenNtfsReader(ImageReader(image), fs::file_size(image));
  ASSERT_NE(reader, nullptr);
  uint16_t flags = 0;
  ASSERT_EQ(reader->VolumeFlags(&flags), kOk);
  EXPECT_EQ(flags & 0x0001, 1);
}
#endif

}  // namespace
}  // namespace d2

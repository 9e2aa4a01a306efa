// The metadata image file: how clFileDiskObject stores, rewrites and reads
// chunks, what the finished file looks like, that clVdmReader refuses
// damaged or hostile files with a reason, and that the clone job records
// the source's metadata into the result folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Clonejobutil.h"
#include "engine/Diskcloneprocessutil.h"
#include "engine/Endianfun.h"
#include "engine/Tablewriterutil.h"
#include "filesystems/Filediskobjectutil.h"
#include "filesystems/Lzofun.h"
#include "filesystems/Vdmreaderutil.h"
#include "tests/unit/Memorydisk.h"
#include "tests/unit/Testsupport.h"
#include "windows/Logfileutil.h"

using namespace d2;

namespace {

namespace fs = std::filesystem;

// The largest number of disk bytes one chunk may cover.
constexpr uint32_t kMiB = 1048576;

// Bytes that LZO1X shrinks well.
std::vector<uint8_t> Compressible(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  // The 17-character pattern is shifted by 0, 1 or 2 depending on the sector, so neighbouring
  // sectors differ. The seed counts modulo 3: seeds three apart give the same bytes, so pick
  // others when two contents must differ.
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t("FAT folder entry "[i % 17] + (i / 512 + seed) % 3);
  return v;
}

// Bytes that LZO1X cannot shrink.
std::vector<uint8_t> Incompressible(size_t n, uint32_t seed) {
  // The fixed seed gives the same bytes in every run, so sizes and offsets in the tests stay
  // repeatable.
  std::mt19937 random(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(random());
  return v;
}

std::vector<uint8_t> FileBytes(const std::string& path) { return d2test::ReadFileBytes(path); }

void PutFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The stream is a temporary and closes at the end of this statement, so the bytes are in the
  // file before a reader opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Each test starts with a fresh image open for writing. Write passes the error code on to the
// test, Read checks it itself.
class ImageWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (temp_.path() / "Duplikator2.VDM").string();
    ASSERT_EQ(image_.Create(path_, 512, kSectors, 255, true), kOk);
  }

  ErrorCode Write(uint64_t offset, const std::vector<uint8_t>& data) {
    return image_.WriteAll(data.data(), offset, data.size());
  }
  std::vector<uint8_t> Read(uint64_t offset, size_t length) {
    // The filler differs from zero, so bytes the image forgot to fill cannot pass for an empty
    // gap.
    std::vector<uint8_t> out(length, 0xEE);
    EXPECT_EQ(image_.ReadAll(out.data(), offset, length), kOk);
    return out;
  }

  static constexpr uint64_t kSectors = 16384;  // an 8 MiB disk
  d2test::TempFolder temp_;
  std::string path_;
  // Declared after temp_ and therefore destroyed before it: an image still open deletes its file
  // while the folder exists.
  clFileDiskObject image_;
};

}  // namespace

// Nothing is written to the file before the first chunk, so its size is 0 right after Create while
// the geometry can already be read.
TEST_F(ImageWriter, CreateMakesAnEmptyFileAndTakesTheGeometry) {
  EXPECT_EQ(image_.mode(), clFileDiskObject::kWriting);
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(fs::file_size(path_), 0u);
  EXPECT_EQ(image_.BytesWritten(), 0u);
  EXPECT_EQ(image_.totalSectors, kSectors);
  EXPECT_TRUE(image_.holdsWindows);
  EXPECT_TRUE(image_.canRead && image_.canWrite);
}

// A chunk is kept compressed when that makes it shorter and raw otherwise; a raw chunk's stored
// length equals the disk bytes it covers, here 8 * 512 = 4096.
TEST_F(ImageWriter, CompressibleChunksAreStoredCompressedAndIncompressibleOnesRaw) {
  const auto text = Compressible(64 * 512, 1);
  const auto noise = Incompressible(8 * 512, 2);
  ASSERT_EQ(Write(0, text), kOk);
  ASSERT_EQ(Write(1 * kMiB, noise), kOk);
  ASSERT_EQ(image_.chunks().size(), 2u);
  // These references point into the object's chunk list, so no write may come between here and
  // their last use.
  const ImageChunk& packed = image_.chunks()[0];
  const ImageChunk& raw = image_.chunks()[1];
  EXPECT_TRUE(packed.Compressed());
  EXPECT_LT(packed.storedBytes, text.size() / 4);
  EXPECT_FALSE(raw.Compressed());
  EXPECT_EQ(raw.storedBytes, noise.size());
  EXPECT_EQ(raw.fileOffset, packed.storedBytes);  // appended in order
  EXPECT_EQ(image_.BytesWritten(), uint64_t(packed.storedBytes) + raw.storedBytes);
  EXPECT_EQ(Read(0, text.size()), text);
  EXPECT_EQ(Read(1 * kMiB, noise.size()), noise);
}

TEST_F(ImageWriter, RewritingTheSameBytesChangesNothing) {
  const auto text = Compressible(16 * 512, 3);
  ASSERT_EQ(Write(4096, text), kOk);
  // A copy, since the object's own list may change with the next write.
  const std::vector<ImageChunk> before = image_.chunks();
  const std::vector<uint8_t> fileBefore = FileBytes(path_);
  // Rewrites the chunk's second and third sector with the bytes already there. The file must stay
  // identical, without even a new copy of the chunk at the end.
  ASSERT_EQ(Write(4096 + 512, std::vector<uint8_t>(text.begin() + 512, text.begin() + 1536)), kOk);
  ASSERT_EQ(image_.chunks().size(), 1u);
  EXPECT_EQ(image_.chunks()[0].fileOffset, before[0].fileOffset);
  EXPECT_EQ(image_.chunks()[0].storedBytes, before[0].storedBytes);
  EXPECT_EQ(FileBytes(path_), fileBefore);
}

TEST_F(ImageWriter, NewContentIsStoredInPlaceWhenItFitsElseAppended) {
  const auto text = Compressible(16 * 512, 4);
  const auto noise = Incompressible(16 * 512, 5);
  // Noise does not shrink, so all 8192 bytes are taken and any later form of this chunk could fit
  // here.
  ASSERT_EQ(Write(0, noise), kOk);  // raw: the largest place a chunk can have
  const uint64_t end = image_.BytesWritten();

  // Compressible content fits into the raw chunk's place.
  ASSERT_EQ(Write(0, text), kOk);
  ASSERT_EQ(image_.chunks().size(), 1u);
  EXPECT_EQ(image_.chunks()[0].fileOffset, 0u);
  EXPECT_TRUE(image_.chunks()[0].Compressed());
  EXPECT_EQ(image_.BytesWritten(), end);
  EXPECT_EQ(Read(0, text.size()), text);

  // Noise no longer fits into the shorter stored form: it moves to the end.
  ASSERT_EQ(Write(512, std::vector<uint8_t>(noise.begin(), noise.begin() + 4096)), kOk);
  ASSERT_EQ(image_.chunks().size(), 1u);
  // The patched chunk needs at most 8192 bytes and would have fitted the original raw place. That
  // it moves to the end shows that its place counts as only as long as the form stored last.
  EXPECT_EQ(image_.chunks()[0].fileOffset, end);
  EXPECT_EQ(image_.BytesWritten(), end + image_.chunks()[0].storedBytes);
  std::vector<uint8_t> expected = text;
  std::copy(noise.begin(), noise.begin() + 4096, expected.begin() + 512);
  EXPECT_EQ(Read(0, expected.size()), expected);
}

TEST_F(ImageWriter, WritesAreSplitAtChunkBoundariesAndAtOneMebibyte) {
  // Two neighbouring gaps give two chunks; a write over both and the gap
  // between them is patched into each and fills the gaps with new chunks.
  ASSERT_EQ(Write(0, Compressible(512, 6)), kOk);
  ASSERT_EQ(Write(2048, Compressible(512, 7)), kOk);
  ASSERT_EQ(image_.chunks().size(), 2u);
  // The write covers bytes 1024 to 4096 and meets the chunk at 2048..2559. It is cut into
  // 1024..2047 as a new chunk, 512 bytes patched into the old one, and 2560..4095 as another new
  // chunk. Bytes 512 to 1023 were never written and stay a gap.
  const auto span = Incompressible(3072, 8);
  ASSERT_EQ(Write(1024, span), kOk);
  struct Expect {
    uint64_t diskOffset;
    uint32_t diskBytes;
  };
  const Expect expected[] = {{0, 512}, {1024, 1024}, {2048, 512}, {2560, 1536}};
  // Must be fatal, because the loop indexes the chunk list with the length of the expected one.
  ASSERT_EQ(image_.chunks().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(image_.chunks()[i].diskOffset, expected[i].diskOffset);
    EXPECT_EQ(image_.chunks()[i].diskBytes, expected[i].diskBytes);
  }
  EXPECT_EQ(Read(1024, span.size()), span);
  EXPECT_EQ(Read(0, 512), Compressible(512, 6));

  // A long write into a gap becomes chunks of at most 1 MiB.
  const auto big = Compressible(2 * kMiB + 4096, 9);
  ASSERT_EQ(Write(4 * kMiB, big), kOk);
  ASSERT_EQ(image_.chunks().size(), 7u);
  EXPECT_EQ(image_.chunks()[4].diskBytes, kMiB);
  EXPECT_EQ(image_.chunks()[5].diskBytes, kMiB);
  EXPECT_EQ(image_.chunks()[6].diskBytes, 4096u);
  EXPECT_EQ(Read(4 * kMiB, big.size()), big);
}

TEST_F(ImageWriter, GapsReadAsZerosAndTheDiskEndIsSectorNotFound) {
  // Covers 8192..9215 and leaves a gap on both sides, so one read has to join zeros, chunk data
  // and zeros again.
  ASSERT_EQ(Write(8192, Compressible(1024, 10)), kOk);
  std::vector<uint8_t> expected(16384, 0);
  const auto data = Compressible(1024, 10);
  std::copy(data.begin(), data.end(), expected.begin() + 8192);
  EXPECT_EQ(Read(0, expected.size()), expected);  // gap, chunk, gap
  EXPECT_EQ(Read(7 * kMiB, 4096), std::vector<uint8_t>(4096, 0));

  const uint64_t end = kSectors * 512;
  uint8_t sector[512] = {};
  ErrorCode error = kOk;
  // Just past the last byte both calls move nothing and report the reason through the error
  // pointer.
  EXPECT_EQ(image_.ReadBytes(sector, end, 512, &error), 0u);
  EXPECT_EQ(error, kErrorSectorNotFound);
  EXPECT_EQ(image_.WriteBytes(sector, end, 512, &error), 0u);
  EXPECT_EQ(error, kErrorSectorNotFound);
  // A write across the end stores what lies inside and then fails.
  EXPECT_EQ(Write(end - 512, Compressible(1024, 11)), kErrorSectorNotFound);
  // The one sector inside the disk was kept, and the last chunk ends exactly at the disk's end,
  // never beyond it.
  EXPECT_EQ(image_.chunks().back().diskOffset + image_.chunks().back().diskBytes, end);
  EXPECT_EQ(image_.WriteSectors(sector, kSectors, 1), kErrorSectorNotFound);
}

TEST_F(ImageWriter, FinalizedFileHasTableAndTrailerAtTheEnd) {
  const auto text = Compressible(4096, 12);
  const auto noise = Incompressible(1024, 13);
  // Written against disk order: the chunk at 1 MiB comes first in the file, the one at 0 second.
  // The table checks below can therefore tell disk order from file order.
  ASSERT_EQ(Write(1 * kMiB, noise), kOk);
  ASSERT_EQ(Write(0, text), kOk);
  // Taken before EndWrite, which empties the list.
  const std::vector<ImageChunk> chunks = image_.chunks();
  const uint64_t dataEnd = image_.BytesWritten();
  ASSERT_EQ(image_.EndWrite(true), kOk);
  EXPECT_EQ(image_.mode(), clFileDiskObject::kClosed);
  EXPECT_TRUE(image_.chunks().empty());

  const std::vector<uint8_t> file = FileBytes(path_);
  // The file is the chunk data, then one 32-byte entry for each chunk, then the 512-byte trailer.
  ASSERT_EQ(file.size(), dataEnd + 2 * 32 + 512);
  const uint8_t* tail = file.data() + file.size() - 512;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tail), 16), "Varn Disk Image ");
  // Byte 16 is the layout version, which the reader checks. After it come the sector size at 20,
  // the sector count at 24, the table's place at 32 and its number of chunks at 40, all
  // little-endian.
  EXPECT_EQ(tail[16], 2);
  EXPECT_EQ(tail[17], 1);
  EXPECT_EQ(GetLe16(tail + 18), 0);
  EXPECT_EQ(GetLe32(tail + 20), 512u);
  EXPECT_EQ(GetLe64(tail + 24), kSectors);
  EXPECT_EQ(GetLe64(tail + 32), dataEnd);
  EXPECT_EQ(GetLe32(tail + 40), 2u);
  EXPECT_EQ(GetLe32(tail + 44), 0u);
  // This place lies directly behind the two 32-byte entries, where the trailer itself begins, as
  // the second table has no entries.
  EXPECT_EQ(GetLe64(tail + 48), dataEnd + 64);
  EXPECT_TRUE(std::all_of(tail + 56, tail + 512, [](uint8_t b) { return b == 0; }));
  // The table is in disk order, with the lengths and places the object held.
  for (size_t i = 0; i < 2; ++i) {
    // An entry holds the disk offset at 0, the file offset at 8, the covered length at 16 and the
    // stored length at 20; the last eight bytes are zero.
    const uint8_t* e = file.data() + dataEnd + 32 * i;
    EXPECT_EQ(GetLe64(e), chunks[i].diskOffset);
    EXPECT_EQ(GetLe64(e + 8), chunks[i].fileOffset);
    EXPECT_EQ(GetLe32(e + 16), chunks[i].diskBytes);
    EXPECT_EQ(GetLe32(e + 20), chunks[i].storedBytes);
    EXPECT_EQ(GetLe64(e + 24), 0u);
  }
  EXPECT_EQ(GetLe64(file.data() + dataEnd), 0u);
  EXPECT_EQ(image_.EndWrite(true), kErrorNoDevice);  // already closed
}

TEST_F(ImageWriter, ClosingWithoutFinalizingOrDestroyingDeletesTheFile) {
  ASSERT_EQ(Write(0, Compressible(512, 14)), kOk);
  // Giving up is not an error: the result is kOk and the file is gone.
  EXPECT_EQ(image_.EndWrite(false), kOk);
  EXPECT_FALSE(fs::exists(path_));

  const std::string other = (temp_.path() / "other.VDM").string();
  {
    // Leaves its block without EndWrite, so the destructor has to do the deleting.
    clFileDiskObject abandoned;
    ASSERT_EQ(abandoned.Create(other, 512, 100, 0, false), kOk);
    ASSERT_EQ(abandoned.WriteAll(Compressible(512, 15).data(), 0, 512), kOk);
  }
  EXPECT_FALSE(fs::exists(other));
}

TEST(ImageFile, CreateReplacesAnOldFileAndFailsInAMissingFolder) {
  d2test::TempFolder temp;
  const std::string path = (temp.path() / "Duplikator2.VDM").string();
  // Longer than a new image with no chunks, so leftover bytes would show in both size checks.
  PutFileBytes(path, std::vector<uint8_t>(5000, 0x55));
  clFileDiskObject image;
  ASSERT_EQ(image.Create(path, 512, 100, 0, false), kOk);
  EXPECT_EQ(fs::file_size(path), 0u);
  ASSERT_EQ(image.EndWrite(true), kOk);
  EXPECT_EQ(fs::file_size(path), 512u);  // the trailer alone

  clFileDiskObject nowhere;
  // The failed Create must leave the object closed, not half open.
  EXPECT_NE(nowhere.Create((temp.path() / "missing" / "x.VDM").string(), 512, 100, 0, false), kOk);
  EXPECT_EQ(nowhere.mode(), clFileDiskObject::kClosed);
}

TEST(ImageFile, LzoRoundTripThroughTheLibrary) {
  // The library has to be initialised before the first compression.
  ASSERT_TRUE(lzo::Init());
  const std::vector<uint8_t> inputs[] = {Compressible(kMiB, 16), Compressible(777, 17), Incompressible(kMiB, 18)};
  // Incompressible input grows a little when compressed, so the output buffer is sized with
  // CompressBound and not with the input length.
  std::vector<uint8_t> work(lzo::kCompressWorkBytes), packed(CompressBound(kMiB)), back;
  for (const auto& input : inputs) {
    size_t length = 0;
    ASSERT_TRUE(lzo::Compress(input.data(), input.size(), packed.data(), &length, work.data()));
    ASSERT_LE(length, CompressBound(uint32_t(input.size())));
    back.assign(input.size(), 0);
    EXPECT_TRUE(lzo::DecompressExact(packed.data(), length, back.data(), back.size()));
    EXPECT_EQ(back, input);
    // The output length must be exactly the expected one.
    back.assign(input.size() + 1, 0);
    // One byte more than the stream yields is refused, so a wrong covered length in an image
    // cannot go unnoticed.
    EXPECT_FALSE(lzo::DecompressExact(packed.data(), length, back.data(), back.size()));
    // A stream cut short is an error, not a crash.
    EXPECT_FALSE(lzo::DecompressExact(packed.data(), length / 2, back.data(), input.size()));
  }
}

// --- The reader -------------------------------------------------------------------------------

namespace {

// A finished image with a compressed chunk at 0, a raw one at 64 KiB and a
// compressed one at 1 MiB; answers the file's bytes.
struct SampleImage {
  // The initialisers run before the constructor body, so the three contents are ready when it
  // writes them.
  std::vector<uint8_t> first = Compressible(8192, 20);
  std::vector<uint8_t> second = Incompressible(2048, 21);
  std::vector<uint8_t> third = Compressible(4096, 22);
  std::vector<uint8_t> file;
  uint64_t tableOffset = 0;

  // Uses non-fatal checks because the fatal ones return from the function and do not compile in a
  // constructor. The second chunk is written first, so file order and disk order differ here too.
  explicit SampleImage(const std::string& path) {
    clFileDiskObject image;
    EXPECT_EQ(image.Create(path, 512, 4096, 0, false), kOk);
    EXPECT_EQ(image.WriteAll(second.data(), 65536, second.size()), kOk);
    EXPECT_EQ(image.WriteAll(first.data(), 0, first.size()), kOk);
    EXPECT_EQ(image.WriteAll(third.data(), kMiB, third.size()), kOk);
    // The table begins where the chunk data ends, and this number has to be read before EndWrite
    // closes the image.
    tableOffset = image.BytesWritten();
    EXPECT_EQ(image.EndWrite(true), kOk);
    file = FileBytes(path);
  }
  // Points into file, so the pointer is lost once the vector is resized. Trailer counts from the
  // current end and follows such a change.
  uint8_t* Entry(size_t i) { return file.data() + tableOffset + 32 * i; }
  uint8_t* Trailer() { return file.data() + file.size() - 512; }
};

}  // namespace

TEST(VdmReader, ReadsBackWhatTheWriterStored) {
  d2test::TempFolder temp;
  const std::string path = (temp.path() / "Duplikator2.VDM").string();
  SampleImage sample(path);
  clVdmReader reader;
  std::string why;
  ASSERT_EQ(reader.Open(path, &why), kOk) << why;
  EXPECT_EQ(reader.trailer().sectorSize, 512u);
  EXPECT_EQ(reader.DiskBytes(), 4096u * 512);
  ASSERT_EQ(reader.chunks().size(), 3u);
  EXPECT_TRUE(reader.chunks()[0].Compressed());
  EXPECT_FALSE(reader.chunks()[1].Compressed());
  std::vector<uint8_t> bytes;
  ASSERT_EQ(reader.ReadChunk(0, &bytes, &why), kOk) << why;
  EXPECT_EQ(bytes, sample.first);
  ASSERT_EQ(reader.ReadChunk(1, &bytes, &why), kOk) << why;
  EXPECT_EQ(bytes, sample.second);
  // A range over a chunk's tail, a gap and the next chunk's head.
  std::vector<uint8_t> range(65536 + 100 - 8000);
  ASSERT_EQ(reader.Read(8000, range.data(), range.size(), &why), kOk) << why;
  // Chunk 0 ends at 8192, so 192 bytes of it come first; the last 100 bytes belong to the chunk at
  // 65536, and all between them is a gap.
  EXPECT_TRUE(std::equal(sample.first.begin() + 8000, sample.first.end(), range.begin()));
  EXPECT_TRUE(std::all_of(range.begin() + 192, range.end() - 100, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(range.end() - 100, range.end(), sample.second.begin()));
  // Ten bytes are left on the disk and eleven are asked for: the reader refuses the whole read
  // instead of returning a part.
  EXPECT_EQ(reader.Read(4096u * 512 - 10, range.data(), 11, &why), kErrorInvalidData);
}

TEST(VdmReader, RefusesDamagedAndHostileFiles) {
  d2test::TempFolder temp;
  const std::string good = (temp.path() / "good.VDM").string();
  // Built once; each case damages its own copy, so no damage carries over.
  const SampleImage base(good);
  struct Case {
    const char* name;
    std::function<void(SampleImage&)> damage;
    const char* reason;  // part of the reader's explanation
    bool atOpen;         // refused by Open (else by reading the chunks)
  };
  // Most rows change one field, so the reason found belongs to that field. The wrapping offsets
  // matter most: a table at UINT64_MAX - 8 plus its 96 bytes comes out at 87, which a plain sum
  // would take for a place inside the file. With the last byte missing, the trailer is looked for
  // one byte too early and its text no longer matches.
  const Case cases[] = {
      {"empty file", [](SampleImage& s) { s.file.clear(); }, "shorter than the 512-byte trailer", true},
      {"trailer cut short", [](SampleImage& s) { s.file.resize(300); }, "shorter than the 512-byte trailer", true},
      {"last byte missing", [](SampleImage& s) { s.file.pop_back(); }, "Varn Disk Image", true},
      {"magic changed", [](SampleImage& s) { s.Trailer()[0] = 'W'; }, "Varn Disk Image", true},
      {"layout version 3", [](SampleImage& s) { s.Trailer()[16] = 3; }, "layout version 3", true},
      {"sector size 0", [](SampleImage& s) { PutLe32(s.Trailer() + 20, 0); }, "sector size is 0", true},
      {"disk size overflows", [](SampleImage& s) { PutLe64(s.Trailer() + 24, UINT64_MAX / 256); }, "overflows",
       true},
      {"table past the end", [](SampleImage& s) { PutLe64(s.Trailer() + 32, s.file.size()); }, "chunk table", true},
      {"table offset wraps", [](SampleImage& s) { PutLe64(s.Trailer() + 32, UINT64_MAX - 8); }, "chunk table", true},
      {"four billion chunks", [](SampleImage& s) { PutLe32(s.Trailer() + 40, 0xFFFFFFFFu); }, "chunk table", true},
      {"second table outside", [](SampleImage& s) { PutLe32(s.Trailer() + 44, 1000); }, "second table", true},
      {"chunk of 0 bytes", [](SampleImage& s) { PutLe32(s.Entry(0) + 16, 0); }, "chunk 0 covers 0", true},
      {"chunk over 1 MiB", [](SampleImage& s) { PutLe32(s.Entry(2) + 16, kMiB + 1); }, "chunk 2 covers", true},
      {"stored longer than covered", [](SampleImage& s) { PutLe32(s.Entry(1) + 20, 4096); }, "chunk 1 stores", true},
      {"chunk past the disk", [](SampleImage& s) { PutLe64(s.Entry(2), 4096u * 512 - 100); }, "past the end of the disk",
       true},
      {"chunk offset wraps", [](SampleImage& s) { PutLe64(s.Entry(2), UINT64_MAX - 100); }, "past the end of the disk",
       true},
      {"chunk data in the table", [](SampleImage& s) { PutLe64(s.Entry(1) + 8, s.tableOffset - 100); },
       "outside the chunk data", true},
      {"chunks overlap on disk", [](SampleImage& s) { PutLe64(s.Entry(1), 4096); }, "overlaps chunk 0", true},
      {"chunks out of order", [](SampleImage& s) { PutLe64(s.Entry(2), 0); }, "out of disk order", true},
      {"chunks share stored bytes", [](SampleImage& s) { PutLe64(s.Entry(2) + 8, GetLe64(s.Entry(0) + 8)); },
       "share stored bytes", true},
      {"compressed length lies", [](SampleImage& s) { PutLe32(s.Entry(0) + 20, GetLe32(s.Entry(0) + 20) - 7); },
       "does not decompress", false},
      {"covered length lies", [](SampleImage& s) { PutLe32(s.Entry(0) + 16, 4096); }, "does not decompress", false},
      {"compressed bytes garbled",
       [](SampleImage& s) {
         // Flips bits in every third stored byte. The lengths and places stay valid, so Open
         // accepts the file and the damage shows up in decompression.
         for (uint64_t i = 0; i < GetLe32(s.Entry(0) + 20); i += 3) s.file[GetLe64(s.Entry(0) + 8) + i] ^= 0x5A;
       },
       "does not decompress", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleImage damaged = base;
    c.damage(damaged);
    const std::string path = (temp.path() / "bad.VDM").string();
    PutFileBytes(path, damaged.file);
    clVdmReader reader;
    std::string why;
    const ErrorCode opened = reader.Open(path, &why);
    if (c.atOpen) {
      EXPECT_EQ(opened, kErrorInvalidData);
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
      // A refused file leaves no chunks behind that a caller could go on to read.
      EXPECT_TRUE(reader.chunks().empty());
      continue;
    }
    ASSERT_EQ(opened, kOk) << why;
    // Keeps a failure even when later chunks read well. In these cases chunk 0 is the damaged one,
    // so the good reads after it must also leave the text in why alone.
    ErrorCode worst = kOk;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < reader.chunks().size(); ++i)
      if (const ErrorCode e = reader.ReadChunk(i, &bytes, &why); e != kOk) worst = e;
    EXPECT_EQ(worst, kErrorInvalidData);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

// A file that cannot be opened is told apart from one with bad contents: the code is neither kOk
// nor kErrorInvalidData.
TEST(VdmReader, AMissingFileIsASystemError) {
  d2test::TempFolder temp;
  clVdmReader reader;
  std::string why;
  const ErrorCode e = reader.Open((temp.path() / "none.VDM").string(), &why);
  EXPECT_NE(e, kOk);
  EXPECT_NE(e, kErrorInvalidData);
  EXPECT_EQ(why, "cannot open it");
}

// --- Recording by the clone job ---------------------------------------------------------------

namespace {

constexpr uint64_t kDiskSectors = 32768;
// The partition covers sectors 2048..6143, well inside the 32768 of the disk.
constexpr uint32_t kPartitionStart = 2048, kPartitionSectors = 4096;

// The opener functions receive just a name and an error pointer, so the fixture's disks reach them
// through these two. They are valid between SetUp and TearDown.
d2test::MemoryDisk* g_source = nullptr;
d2test::MemoryDisk* g_target = nullptr;

// A disk object over a test's memory disk that it does not own.
class BorrowedDisk : public clCustomDiskObject {
 public:
  // Copies the geometry once at construction; a later change to the memory disk's size would not
  // be seen.
  explicit BorrowedDisk(d2test::MemoryDisk* disk, bool writable) : disk_(disk) {
    canRead = true;
    canWrite = writable;
    sectorSize = disk->sectorSize;
    totalSectors = disk->totalSectors;
    heads = writable ? 255 : 0;
  }
  uint32_t ReadBytes(void* b, uint64_t o, uint32_t n, ErrorCode* e) override { return disk_->ReadBytes(b, o, n, e); }
  uint32_t WriteBytes(const void* b, uint64_t o, uint32_t n, ErrorCode* e) override {
    return disk_->WriteBytes(b, o, n, e);
  }
  // The layout helpers get this object and not the memory disk, so their sector writes pass
  // through WriteBytes above.
  ErrorCode DeleteLayout() override { return DeleteLayoutSectors(*this); }
  ErrorCode WriteMbrLayout(const uint8_t* table, uint32_t count) override {
    return WriteMbrLayoutSectors(*this, table, count);
  }
  ErrorCode EndWrite(bool) override { return kOk; }

 private:
  d2test::MemoryDisk* disk_;
};

// Each call makes a new wrapper and ignores the name. Deleting the wrapper leaves the fixture's
// memory disk intact, so a disk can be opened more than once.
clCustomDiskObject* OpenSource(const std::string&, ErrorCode*) { return new BorrowedDisk(g_source, false); }
clCustomDiskObject* OpenTarget(const std::string&, ErrorCode*) { return new BorrowedDisk(g_target, true); }

class DetailsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // An MBR disk with one partition of a kind no engine knows: its walk
    // reads the partition's first sector.
    uint8_t* mbr = source_.Sector(0);
    // A pattern for the boot code, so the recorded sector is compared against more than zeros.
    for (int i = 0; i < 440; ++i) mbr[i] = uint8_t(i * 7 + 1);
    PutLe32(mbr + 440, 0x12345678);
    // The first partition entry starts at byte 446, with the type at 4, the start at 8 and the
    // count at 12 within it.
    mbr[446 + 4] = 0x83;
    PutLe32(mbr + 446 + 8, kPartitionStart);
    PutLe32(mbr + 446 + 12, kPartitionSectors);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    // A boot signature but no known file system: copied by sectors.
    for (int i = 0; i < 510; ++i) source_.Sector(kPartitionStart)[i] = uint8_t(0xC0 ^ i);
    source_.Sector(kPartitionStart)[510] = 0x55;
    source_.Sector(kPartitionStart)[511] = 0xAA;
    for (int i = 0; i < 512; ++i) source_.Sector(kPartitionStart + 1)[i] = 0x77;  // data, never recorded
    // From here the order counts: the disks and openers must be in place before the disks are
    // selected by name, the results folder before the log is made, and the step before the
    // process.
    g_source = &source_;
    g_target = &target_;
    SetDiskOpeners(OpenSource, OpenTarget);
    SetResultsParent(results_.str());
    ASSERT_TRUE(createLog());
    ASSERT_EQ(CloneGroup().SelectSource("memory-source"), kOk);
    CloneGroup().ClearTargets();
    CloneGroup().SetTarget(0, "memory-target");
    ASSERT_TRUE(CreateStep());
    process_.reset(CreateDiskProcess());
    ASSERT_NE(process_, nullptr) << LogText();
    // The copy makes the strategies whose walks the recording replays.
    ASSERT_TRUE(process_->Run()) << LogText();
  }
  void TearDown() override {
    // The process lets go of the step before either is destroyed. The test for null is needed
    // because TearDown also runs when SetUp stopped early and no process was made.
    if (process_) process_->step = nullptr;
    process_.reset();
    DeleteStep();
    closeLog();
    CloneGroup().Reset();
    SetDiskOpeners(nullptr, nullptr);
    g_source = g_target = nullptr;
  }

  // The log's ASCII text, for failure messages.
  static std::string LogText() {
    std::string text;
    // Dropping zero bytes makes 16-bit text readable as plain characters; bytes from 0x80 up are
    // left out.
    for (uint8_t c : d2test::ReadFileBytes(logPath()))
      if (c != 0 && c < 0x80) text += char(c);
    return text;
  }

  d2test::ScopedCloneInterface interface_;
  d2test::TempFolder results_;
  d2test::MemoryDisk source_{kDiskSectors};
  d2test::MemoryDisk target_{kDiskSectors};
  std::unique_ptr<clCustomDiskCloneProcess> process_;
};

}  // namespace

TEST_F(DetailsFile, RecordsThePartitionTableAndWhatTheWalkReads) {
  // Without this call MakeDetailsFile records nothing, as the next test shows.
  RaiseFileSystemProblem();
  MakeDetailsFile(process_.get());
  EXPECT_EQ(Phase(), ClonePhase::MakingDetails);
  EXPECT_EQ(RecorderBytes(), 0u);  // detached again
  const std::string path = detailsPath();
  EXPECT_EQ(fs::path(path).filename(), "Duplikator2.VDM");
  clVdmReader reader;
  std::string why;
  ASSERT_EQ(reader.Open(path, &why), kOk) << why;
  EXPECT_EQ(reader.trailer().sectorCount, kDiskSectors);
  EXPECT_EQ(reader.trailer().sectorSize, 512u);
  // One chunk for the partition table sector and one for the partition's first sector, at 2048 *
  // 512 = 1048576.
  ASSERT_EQ(reader.chunks().size(), 2u);
  EXPECT_EQ(reader.chunks()[0].diskOffset, 0u);
  EXPECT_EQ(reader.chunks()[0].diskBytes, 512u);
  EXPECT_EQ(reader.chunks()[1].diskOffset, uint64_t(kPartitionStart) * 512);
  EXPECT_EQ(reader.chunks()[1].diskBytes, 512u);
  // Reads all 16 MiB in one go, so the gaps have to come back as zeros.
  std::vector<uint8_t> whole(kDiskSectors * 512);
  ASSERT_EQ(reader.Read(0, whole.data(), whole.size(), &why), kOk) << why;
  EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 512, source_.Sector(0)));
  EXPECT_TRUE(std::equal(whole.begin() + kPartitionStart * 512, whole.begin() + (kPartitionStart + 1) * 512,
                         source_.Sector(kPartitionStart)));
  // Starts at the sector filled with 0x77 on the source. Zeros here prove that partition data
  // stayed out of the file.
  EXPECT_TRUE(std::all_of(whole.begin() + (kPartitionStart + 1) * 512, whole.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(DetailsFile, NothingIsRecordedWithoutAFileSystemProblem) {
  MakeDetailsFile(process_.get());
  EXPECT_FALSE(fs::exists(detailsPath()));
  // The phase must not move either, so a run without a problem never shows this step.
  EXPECT_NE(Phase(), ClonePhase::MakingDetails);
}

TEST_F(DetailsFile, AResultFolderThatVanishedLeavesNoRecorderBehind) {
  // The log lies in the folder about to be removed, and an open file can keep a folder from being
  // deleted on Windows. TearDown closes the log a second time.
  closeLog();
  std::error_code ec;
  // The form with an error code does not throw if something cannot be removed.
  fs::remove_all(resultFolder(), ec);
  RaiseFileSystemProblem();
  MakeDetailsFile(process_.get());
  EXPECT_FALSE(fs::exists(detailsPath()));
  // A failed Create must not leave a recorder attached that would go on collecting what is read.
  EXPECT_EQ(RecorderBytes(), 0u);
}

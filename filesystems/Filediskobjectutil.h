// clFileDiskObject: a disk object whose sectors live in a sparse, compressed
// image file ("Duplikator2.VDM"). Only the sectors written are stored, in
// chunks of up to 1 MiB, LZO1X-compressed where that is shorter; a chunk
// table and a 512-byte trailer at the end of the file index them. The
// clone records the source's metadata into one after a clone that found a
// damaged file system.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/Systemfun.h"
#include "engine/Diskobjectutil.h"

namespace d2 {

constexpr char kImageMagic[] = "Varn Disk Image ";  // 16 bytes, the last a blank
constexpr uint32_t kImageMagicBytes = 16;
constexpr uint8_t kImageLayoutVersion = 2;
constexpr uint32_t kImageChunkBytes = 1048576;
constexpr uint32_t kImageChunkEntryBytes = 32;
constexpr uint32_t kImageSecondRecordBytes = 219;
constexpr uint32_t kImageTrailerBytes = 512;

// LZO's documented worst case for LZO1X: n + n/16 + 64 + 3.
constexpr uint32_t CompressBound(uint32_t n) { return n + n / 16 + 64 + 3; }

// One entry of the chunk table, parsed. A chunk whose stored length equals
// its disk length is stored raw, any other is LZO1X-compressed.
struct ImageChunk {
  uint64_t diskOffset = 0;
  uint64_t fileOffset = 0;
  uint32_t diskBytes = 0;
  uint32_t storedBytes = 0;
  bool Compressed() const { return storedBytes != diskBytes; }
};

struct ImageTrailer {
  uint8_t version = kImageLayoutVersion;
  bool holdsWindows = false;
  uint32_t sectorSize = 0;
  uint64_t sectorCount = 0;
  uint64_t tableOffset = 0;
  uint32_t chunkCount = 0;
  uint32_t secondCount = 0;
  uint64_t secondOffset = 0;
};

void EncodeChunkEntry(const ImageChunk& chunk, uint8_t out[kImageChunkEntryBytes]);
ImageChunk DecodeChunkEntry(const uint8_t in[kImageChunkEntryBytes]);
void EncodeTrailer(const ImageTrailer& trailer, uint8_t out[kImageTrailerBytes]);
// Fields only; false when the magic is not there. The caller checks them.
bool DecodeTrailer(const uint8_t in[kImageTrailerBytes], ImageTrailer* trailer);

// Positioned transfers of exactly `bytes` bytes on a file of
// devices/Systemfun.h (posix/ and win32/ halves of this module). A read that
// meets the end of the file fails with kErrorInvalidData.
ErrorCode ImageFileWriteAt(FileHandle file, uint64_t offset, const void* data, uint32_t bytes);
ErrorCode ImageFileReadAt(FileHandle file, uint64_t offset, void* data, uint32_t bytes);
FileHandle ImageFileOpenRead(const std::string& path, ErrorCode* error);
ErrorCode ImageFileSize(FileHandle file, uint64_t* bytes);

class clFileDiskObject : public clCustomDiskObject {
 public:
  enum Mode : int { kClosed = 0, kWriting = 2 };

  clFileDiskObject() = default;
  clFileDiskObject(const clFileDiskObject&) = delete;
  clFileDiskObject& operator=(const clFileDiskObject&) = delete;
  ~clFileDiskObject() override;  // an image never finalized is deleted

  // Takes the geometry of the disk it records, prepares the work buffers
  // and LZO (1450 on failure) and creates the file anew, writing nothing.
  ErrorCode Create(const std::string& path, uint32_t bytesPerSector, uint64_t sectors, uint32_t headCount,
                   bool windows);
  // finalize: append the chunk table, the (empty) second table and the
  // trailer; a failure there deletes the file. Otherwise the file is
  // deleted. The in-memory table is dropped in both cases.
  ErrorCode Close(bool finalize);

  uint32_t ReadBytes(void* buffer, uint64_t offset, uint32_t length, ErrorCode* error) override;
  uint32_t WriteBytes(const void* buffer, uint64_t offset, uint32_t length, ErrorCode* error) override;
  ErrorCode EndWrite(bool success) override { return Close(success); }
  uint64_t BytesWritten() const override { return fileEnd_.load(std::memory_order_relaxed); }

  int mode() const { return mode_; }
  const std::string& fileName() const { return fileName_; }
  const std::vector<ImageChunk>& chunks() const { return chunks_; }

 private:
  uint64_t DiskBytes() const { return uint64_t(sectorSize) * totalSectors; }
  // Index of the last chunk starting at or before `offset`, -1 if none.
  long Locate(uint64_t offset) const;
  ErrorCode LoadChunk(const ImageChunk& chunk, uint8_t* into);
  // Compresses `data` (one chunk's bytes) into the packed buffer when that
  // is shorter; answers where the stored form is and its length.
  const uint8_t* Pack(const uint8_t* data, uint32_t length, uint32_t* stored);
  ErrorCode Append(const uint8_t* data, uint32_t length, uint64_t* at);
  uint32_t WriteInChunk(size_t index, const uint8_t* data, uint64_t offset, uint32_t length, ErrorCode* error);
  uint32_t WriteInGap(long before, const uint8_t* data, uint64_t offset, uint32_t length, ErrorCode* error);
  void Discard();

  std::string fileName_;
  FileHandle file_ = kInvalidFile;
  int mode_ = kClosed;
  std::vector<ImageChunk> chunks_;
  std::atomic<uint64_t> fileEnd_{0};
};

}  // namespace d2

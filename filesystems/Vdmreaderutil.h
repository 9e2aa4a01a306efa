// Reading a disk image file ("Duplikator2.VDM") back. The file comes from
// elsewhere (a user sends it in), so every field is checked before use:
// the trailer, the chunk table and each chunk, and a bad file answers an
// error with the reason, never a crash or an allocation the file's size
// does not justify.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "filesystems/Filediskobjectutil.h"

namespace d2 {

// The trailer from the last 512 bytes of a file of `fileSize` bytes: magic,
// version, geometry and both tables inside the file. kErrorInvalidData
// with `why` set when something does not hold.
ErrorCode CheckImageTrailer(const uint8_t tail[kImageTrailerBytes], uint64_t fileSize, ImageTrailer* trailer,
                            std::string* why);

// The chunk table (trailer.chunkCount entries of 32 bytes): each chunk's
// lengths, its disk range inside the disk and after the one before, its
// stored bytes before the table and shared with no other chunk.
ErrorCode CheckChunkTable(const uint8_t* table, size_t bytes, const ImageTrailer& trailer,
                          std::vector<ImageChunk>* chunks, std::string* why);

class clVdmReader {
 public:
  clVdmReader() = default;
  clVdmReader(const clVdmReader&) = delete;
  clVdmReader& operator=(const clVdmReader&) = delete;
  ~clVdmReader() { Close(); }

  ErrorCode Open(const std::string& path, std::string* why);
  void Close();

  const ImageTrailer& trailer() const { return trailer_; }
  uint64_t DiskBytes() const { return uint64_t(trailer_.sectorSize) * trailer_.sectorCount; }
  const std::vector<ImageChunk>& chunks() const { return chunks_; }

  // The disk bytes of one chunk, decompressed and length-checked.
  ErrorCode ReadChunk(size_t index, std::vector<uint8_t>* bytes, std::string* why);
  // Any disk range; bytes no chunk covers read as zeros.
  ErrorCode Read(uint64_t offset, uint8_t* out, size_t length, std::string* why);

 private:
  FileHandle file_ = kInvalidFile;
  ImageTrailer trailer_;
  std::vector<ImageChunk> chunks_;
  std::vector<uint8_t> packed_;
};

}  // namespace d2

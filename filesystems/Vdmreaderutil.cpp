/*
 * Opens a chunked disk image and serves byte ranges of the disk it holds. Open reads the trailer
 * from the end of the file, has CheckImageTrailer place the tables inside the file, then loads the
 * chunk table and has CheckChunkTable validate it. ReadChunk and Read rely on those checks: chunks
 * are sorted by disk offset, do not overlap and have bounded lengths. Read finds the chunks that
 * touch a range and gets their bytes through ReadChunk, which shares one buffer for packed data
 * between calls.
 */
#include "filesystems/Vdmreaderutil.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "filesystems/Lzofun.h"

namespace d2 {

namespace {

ErrorCode Bad(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return kErrorInvalidData;
}

std::string Num(uint64_t n) { return std::to_string(n); }

// [offset, offset + length) inside [0, limit), without overflow.
bool Inside(uint64_t offset, uint64_t length, uint64_t limit) {
  // The first comparison keeps `limit - offset` from wrapping, and `offset + length` is never
  // formed.
  return offset <= limit && length <= limit - offset;
}

}  // namespace

ErrorCode CheckImageTrailer(const uint8_t tail[kImageTrailerBytes], uint64_t fileSize, ImageTrailer* trailer,
                            std::string* why) {
  if (fileSize < kImageTrailerBytes) return Bad(why, "the file is shorter than the 512-byte trailer");
  ImageTrailer t;
  if (!DecodeTrailer(tail, &t)) return Bad(why, "the file does not end with a \"Varn Disk Image \" trailer");
  if (t.version != kImageLayoutVersion) return Bad(why, "layout version " + Num(t.version) + " is not 2");
  if (t.sectorSize == 0) return Bad(why, "the sector size is 0");
  // Lets CheckChunkTable and DiskBytes multiply the two fields without overflow. The zero test
  // above must come first because of the division.
  if (t.sectorCount > UINT64_MAX / t.sectorSize) return Bad(why, "the disk size overflows 64 bits");
  // Both tables have to end before the trailer begins, not just before the end of the file.
  const uint64_t body = fileSize - kImageTrailerBytes;
  if (!Inside(t.tableOffset, uint64_t(t.chunkCount) * kImageChunkEntryBytes, body))
    return Bad(why, "the chunk table (" + Num(t.chunkCount) + " entries at " + Num(t.tableOffset) +
                        ") lies outside the file");
  if (!Inside(t.secondOffset, uint64_t(t.secondCount) * kImageSecondRecordBytes, body))
    return Bad(why, "the second table (" + Num(t.secondCount) + " records at " + Num(t.secondOffset) +
                        ") lies outside the file");
  *trailer = t;
  return kOk;
}

ErrorCode CheckChunkTable(const uint8_t* table, size_t bytes, const ImageTrailer& trailer,
                          std::vector<ImageChunk>* chunks, std::string* why) {
  if (bytes != uint64_t(trailer.chunkCount) * kImageChunkEntryBytes) return Bad(why, "the chunk table is incomplete");
  const uint64_t diskBytes = uint64_t(trailer.sectorSize) * trailer.sectorCount;
  std::vector<ImageChunk> parsed;
  try {
    parsed.resize(trailer.chunkCount);
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }
  for (size_t i = 0; i < parsed.size(); ++i) {
    const ImageChunk c = DecodeChunkEntry(table + i * kImageChunkEntryBytes);
    const std::string name = "chunk " + Num(i);
    if (c.diskBytes == 0 || c.diskBytes > kImageChunkBytes)
      return Bad(why, name + " covers " + Num(c.diskBytes) + " bytes (1 to 1048576 allowed)");
    // Together with the limit on `diskBytes` this bounds the stored size by kImageChunkBytes, the
    // size of the buffer ReadChunk unpacks from.
    if (c.storedBytes == 0 || c.storedBytes > c.diskBytes)
      return Bad(why, name + " stores " + Num(c.storedBytes) + " bytes for " + Num(c.diskBytes));
    if (!Inside(c.diskOffset, c.diskBytes, diskBytes)) return Bad(why, name + " lies past the end of the disk");
    if (!Inside(c.fileOffset, c.storedBytes, trailer.tableOffset))
      return Bad(why, name + " lies outside the chunk data of the file");
    // The order test must precede the overlap test, whose unsigned subtraction would wrap. After a
    // chunk at 0 of 1048576 bytes, the next may start at 1048576 or later; gaps are allowed.
    if (i > 0 && c.diskOffset < parsed[i - 1].diskOffset) return Bad(why, name + " is out of disk order");
    if (i > 0 && c.diskOffset - parsed[i - 1].diskOffset < parsed[i - 1].diskBytes)
      return Bad(why, name + " overlaps chunk " + Num(i - 1));
    parsed[i] = c;
  }
  // No two chunks may share stored bytes.
  std::vector<const ImageChunk*> byFile;
  try {
    byFile.reserve(parsed.size());
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }
  for (const ImageChunk& c : parsed) byFile.push_back(&c);
  // Stored data may lie in another order than the disk ranges. Once sorted by file offset,
  // comparing neighbours is enough to find an overlap; equal offsets are caught too, since no
  // stored length is 0.
  std::sort(byFile.begin(), byFile.end(),
            [](const ImageChunk* a, const ImageChunk* b) { return a->fileOffset < b->fileOffset; });
  for (size_t i = 1; i < byFile.size(); ++i)
    if (byFile[i]->fileOffset - byFile[i - 1]->fileOffset < byFile[i - 1]->storedBytes)
      return Bad(why, "chunks " + Num(size_t(byFile[i - 1] - parsed.data())) + " and " +
                          Num(size_t(byFile[i] - parsed.data())) + " share stored bytes");
  *chunks = std::move(parsed);
  return kOk;
}

ErrorCode clVdmReader::Open(const std::string& path, std::string* why) {
  // Drops an earlier image first, so a reader can be opened again.
  Close();
  ErrorCode error = kOk;
  file_ = ImageFileOpenRead(path, &error);
  if (file_ == kInvalidFile) {
    if (why != nullptr) *why = "cannot open it";
    return error != kOk ? error : kErrorNoDevice;
  }
  uint64_t size = 0;
  uint8_t tail[kImageTrailerBytes];
  error = ImageFileSize(file_, &size);
  if (error == kOk && size >= kImageTrailerBytes) error = ImageFileReadAt(file_, size - kImageTrailerBytes, tail, kImageTrailerBytes);
  if (error != kOk) {
    if (why != nullptr) *why = "cannot read it";
    Close();
    return error;
  }
  // A file too short for a trailer skipped the read above, so the buffer is given defined
  // contents; CheckImageTrailer then reports the size.
  if (size < kImageTrailerBytes) std::memset(tail, 0, sizeof tail);
  error = CheckImageTrailer(tail, size, &trailer_, why);
  // The table's size was checked against the file's, so reading it whole
  // never asks for more memory than the file holds.
  std::vector<uint8_t> table;
  if (error == kOk) {
    try {
      table.resize(size_t(uint64_t(trailer_.chunkCount) * kImageChunkEntryBytes));
      packed_.resize(kImageChunkBytes);
    } catch (const std::bad_alloc&) {
      error = kErrorOutOfMemory;
      if (why != nullptr) *why = "not enough memory for its chunk table";
    }
  }
  for (size_t done = 0; error == kOk && done < table.size();) {
    // Pieces of at most kImageChunkBytes keep the length within 32 bits however large the table
    // is.
    const uint32_t piece = uint32_t(std::min<size_t>(table.size() - done, kImageChunkBytes));
    error = ImageFileReadAt(file_, trailer_.tableOffset + done, table.data() + done, piece);
    if (error != kOk && why != nullptr) *why = "cannot read its chunk table";
    done += piece;
  }
  if (error == kOk) error = CheckChunkTable(table.data(), table.size(), trailer_, &chunks_, why);
  // A failed Open leaves no file and no chunks behind, so ReadChunk refuses any index afterwards.
  if (error != kOk) Close();
  return error;
}

void clVdmReader::Close() {
  FileClose(file_);
  file_ = kInvalidFile;
  trailer_ = ImageTrailer();
  chunks_.clear();
  packed_.clear();
}

ErrorCode clVdmReader::ReadChunk(size_t index, std::vector<uint8_t>* bytes, std::string* why) {
  if (file_ == kInvalidFile || index >= chunks_.size()) return Bad(why, "no such chunk");
  const ImageChunk& c = chunks_[index];
  try {
    bytes->resize(c.diskBytes);
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }
  if (!c.Compressed()) {
    const ErrorCode e = ImageFileReadAt(file_, c.fileOffset, bytes->data(), c.diskBytes);
    if (e != kOk && why != nullptr) *why = "cannot read chunk " + Num(index);
    return e;
  }
  if (const ErrorCode e = ImageFileReadAt(file_, c.fileOffset, packed_.data(), c.storedBytes); e != kOk) {
    if (why != nullptr) *why = "cannot read chunk " + Num(index);
    return e;
  }
  if (!lzo::Init()) return Bad(why, "the LZO library does not initialise");
  // The output must come to exactly `diskBytes`, because Read copies from this buffer by disk
  // offset.
  if (!lzo::DecompressExact(packed_.data(), c.storedBytes, bytes->data(), c.diskBytes))
    return Bad(why, "chunk " + Num(index) + " does not decompress to its " + Num(c.diskBytes) + " bytes");
  return kOk;
}

ErrorCode clVdmReader::Read(uint64_t offset, uint8_t* out, size_t length, std::string* why) {
  // Also guarantees that `offset + length` below cannot overflow.
  if (!Inside(offset, length, DiskBytes())) return Bad(why, "the range lies past the end of the disk");
  // Clearing the whole output first is what makes gaps between chunks read as zeros.
  std::memset(out, 0, length);
  // The first chunk that ends after `offset`, then every one that starts
  // before the range's end.
  auto it = std::upper_bound(chunks_.begin(), chunks_.end(), offset,
                             [](uint64_t o, const ImageChunk& c) { return o < c.diskOffset; });
  // upper_bound finds the first chunk starting after `offset`, so the one before may still cover
  // it. With 1 MiB chunks at 0 and 4 MiB, offset 512 KiB steps back to the first, while 2 MiB lies
  // in the gap and stays at the second.
  if (it != chunks_.begin() && std::prev(it)->diskOffset + std::prev(it)->diskBytes > offset) --it;
  std::vector<uint8_t> bytes;
  for (; it != chunks_.end() && it->diskOffset < offset + length; ++it) {
    if (const ErrorCode e = ReadChunk(size_t(it - chunks_.begin()), &bytes, why); e != kOk) return e;
    // Clips the chunk to the request: for offset 1000, length 100 and a chunk starting at 1050,
    // `from` is 1050 and its first 50 bytes go to `out + 50`, if it is that long.
    const uint64_t from = std::max(offset, it->diskOffset);
    const uint64_t to = std::min(offset + length, it->diskOffset + it->diskBytes);
    std::memcpy(out + (from - offset), bytes.data() + (from - it->diskOffset), size_t(to - from));
  }
  return kOk;
}

}  // namespace d2

/*
 * Keeps a disk image as a sparse file: written byte ranges become chunks appended at the end, and
 * an in-memory table sorted by disk offset says where each one lies. Create opens the file,
 * WriteBytes and ReadBytes then serve at most one chunk or gap per call and return the count
 * moved, so a caller repeats for the rest. Data leaves through Pack and Append and comes back
 * through LoadChunk, with work buffers shared by the whole process. Close ends the sequence by
 * appending table and trailer, or by deleting the file.
 */
#include "filesystems/Filediskobjectutil.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "engine/Endianfun.h"
#include "filesystems/Lzofun.h"

namespace d2 {

// --- On-disk records --------------------------------------------------------------------------

void EncodeChunkEntry(const ImageChunk& chunk, uint8_t out[kImageChunkEntryBytes]) {
  // Bytes 24 to 31 belong to no field; zeroing first keeps stray stack contents out of the file.
  std::memset(out, 0, kImageChunkEntryBytes);
  PutLe64(out + 0, chunk.diskOffset);
  PutLe64(out + 8, chunk.fileOffset);
  PutLe32(out + 16, chunk.diskBytes);
  PutLe32(out + 20, chunk.storedBytes);
}

// Uses the same offsets as EncodeChunkEntry and hands the values back without range checks.
ImageChunk DecodeChunkEntry(const uint8_t in[kImageChunkEntryBytes]) {
  ImageChunk chunk;
  chunk.diskOffset = GetLe64(in + 0);
  chunk.fileOffset = GetLe64(in + 8);
  chunk.diskBytes = GetLe32(in + 16);
  chunk.storedBytes = GetLe32(in + 20);
  return chunk;
}

// Copies the 16 magic bytes without the string's terminator, so the version can follow at byte 16.
// Bytes 18, 19 and everything from 56 on stay zero.
void EncodeTrailer(const ImageTrailer& trailer, uint8_t out[kImageTrailerBytes]) {
  std::memset(out, 0, kImageTrailerBytes);
  std::memcpy(out, kImageMagic, kImageMagicBytes);
  out[16] = trailer.version;
  out[17] = trailer.holdsWindows ? 1 : 0;
  PutLe32(out + 20, trailer.sectorSize);
  PutLe64(out + 24, trailer.sectorCount);
  PutLe64(out + 32, trailer.tableOffset);
  PutLe32(out + 40, trailer.chunkCount);
  PutLe32(out + 44, trailer.secondCount);
  PutLe64(out + 48, trailer.secondOffset);
}

// The magic is compared before anything is stored, so on false *trailer keeps its old contents.
bool DecodeTrailer(const uint8_t in[kImageTrailerBytes], ImageTrailer* trailer) {
  if (std::memcmp(in, kImageMagic, kImageMagicBytes) != 0) return false;
  trailer->version = in[16];
  trailer->holdsWindows = in[17] != 0;
  trailer->sectorSize = GetLe32(in + 20);
  trailer->sectorCount = GetLe64(in + 24);
  trailer->tableOffset = GetLe64(in + 32);
  trailer->chunkCount = GetLe32(in + 40);
  trailer->secondCount = GetLe32(in + 44);
  trailer->secondOffset = GetLe64(in + 48);
  return true;
}

// --- Work buffers -----------------------------------------------------------------------------

namespace {

// Shared by every image object and kept for the life of the process; one
// chunk operation at a time uses them.
struct WorkBuffers {
  std::unique_ptr<uint8_t[]> chunk;   // one chunk's disk bytes
  std::unique_ptr<uint8_t[]> packed;  // its compressed form
  std::unique_ptr<uint8_t[]> work;    // LZO1X-1 dictionary
};

WorkBuffers& Buffers() {
  static WorkBuffers buffers;
  return buffers;
}

// Allocates only what is still absent, so a call after a partial failure retries just the missing
// buffers. The packed buffer takes the worst case of a full chunk: 1048576 + 65536 + 67 = 1114179
// bytes.
bool PrepareBuffers() {
  WorkBuffers& b = Buffers();
  if (!b.chunk) b.chunk.reset(new (std::nothrow) uint8_t[kImageChunkBytes]);
  if (!b.packed) b.packed.reset(new (std::nothrow) uint8_t[CompressBound(kImageChunkBytes)]);
  if (!b.work) b.work.reset(new (std::nothrow) uint8_t[lzo::kCompressWorkBytes]);
  return b.chunk && b.packed && b.work && lzo::Init();
}

// Returns 0 so that callers can fail in one statement. A zero-length transfer also returns 0, so
// only the error code tells the two apart.
uint32_t Fail(ErrorCode* error, ErrorCode code) {
  if (error != nullptr) *error = code;
  return 0;
}

uint32_t Done(ErrorCode* error, uint32_t bytes) {
  if (error != nullptr) *error = kOk;
  return bytes;
}

}  // namespace

// --- clFileDiskObject -------------------------------------------------------------------------

clFileDiskObject::~clFileDiskObject() {
  if (mode_ != kClosed) Close(false);
}

ErrorCode clFileDiskObject::Create(const std::string& path, uint32_t bytesPerSector, uint64_t sectors,
                                   uint32_t headCount, bool windows) {
  if (mode_ != kClosed) Close(false);
  // Dividing tests that DiskBytes() will fit 64 bits without overflowing here: at 512 bytes per
  // sector the limit is 2^55 - 1 sectors.
  if (bytesPerSector == 0 || sectors > UINT64_MAX / bytesPerSector) return kErrorEmptyRequest;
  sectorSize = bytesPerSector;
  totalSectors = sectors;
  heads = headCount;
  holdsWindows = windows;
  canRead = true;
  canWrite = true;
  fileName_ = path;
  // Done before the file is created, so running out of memory leaves no file behind.
  if (!PrepareBuffers()) return kErrorOutOfMemory;
  ErrorCode error = kOk;
  file_ = FileCreateAlways(path, &error);
  if (file_ == kInvalidFile) return error != kOk ? error : kErrorNoDevice;
  // Set only once the file is open. After an earlier failure Close and the destructor see kClosed
  // and delete nothing at that path.
  mode_ = kWriting;
  fileEnd_.store(0, std::memory_order_relaxed);
  chunks_.clear();
  return kOk;
}

// Closing comes first, since Windows normally does not remove a file that is still held open.
void clFileDiskObject::Discard() {
  FileClose(file_);
  file_ = kInvalidFile;
  FileDelete(fileName_);
}

ErrorCode clFileDiskObject::Close(bool finalize) {
  if (mode_ == kClosed) return kErrorNoDevice;
  // Cleared before any step that can fail, so a second Close or the destructor cannot touch the
  // file again.
  mode_ = kClosed;
  ErrorCode result = kOk;
  if (!finalize) {
    Discard();
  } else {
    ImageTrailer trailer;
    trailer.holdsWindows = holdsWindows;
    trailer.sectorSize = sectorSize;
    trailer.sectorCount = totalSectors;
    trailer.tableOffset = fileEnd_.load(std::memory_order_relaxed);
    trailer.chunkCount = uint32_t(chunks_.size());
    trailer.secondCount = 0;
    // The second table has no entries, so its offset is also where the trailer goes. With the
    // table at 5000 and 3 chunks that is 5000 + 96 = 5096.
    trailer.secondOffset = trailer.tableOffset + uint64_t(chunks_.size()) * kImageChunkEntryBytes;
    // The trailer counts chunks in 32 bits. An error set here skips the table loop and the trailer
    // and ends in Discard.
    if (chunks_.size() > UINT32_MAX) result = kErrorBufferTooSmall;
    // The table goes out in blocks of whole entries.
    constexpr size_t kEntriesPerBlock = 512;
    uint8_t block[kEntriesPerBlock * kImageChunkEntryBytes];
    uint64_t at = trailer.tableOffset;
    for (size_t first = 0; result == kOk && first < chunks_.size(); first += kEntriesPerBlock) {
      const size_t n = std::min(kEntriesPerBlock, chunks_.size() - first);
      for (size_t i = 0; i < n; ++i) EncodeChunkEntry(chunks_[first + i], block + i * kImageChunkEntryBytes);
      result = ImageFileWriteAt(file_, at, block, uint32_t(n * kImageChunkEntryBytes));
      at += n * kImageChunkEntryBytes;
    }
    // The trailer goes last, after the whole table it points to has been written.
    if (result == kOk) {
      uint8_t tail[kImageTrailerBytes];
      EncodeTrailer(trailer, tail);
      result = ImageFileWriteAt(file_, trailer.secondOffset, tail, kImageTrailerBytes);
    }
    if (result == kOk) {
      // Keeps BytesWritten() correct after closing, with table and trailer included.
      fileEnd_.store(trailer.secondOffset + kImageTrailerBytes, std::memory_order_relaxed);
      FileClose(file_);
      file_ = kInvalidFile;
    } else {
      Discard();
    }
  }
  chunks_.clear();
  chunks_.shrink_to_fit();
  return result;
}

// Steps back one from the first chunk that starts after the offset, which needs chunks_ sorted.
// With chunks at 0 and 4096, offset 4095 gives 0 and 5000 gives 1. The offset may still lie past
// that chunk's end, so callers compare it with diskBytes.
long clFileDiskObject::Locate(uint64_t offset) const {
  auto after = std::upper_bound(chunks_.begin(), chunks_.end(), offset,
                                [](uint64_t o, const ImageChunk& c) { return o < c.diskOffset; });
  return long(after - chunks_.begin()) - 1;
}

// `into` must have room for chunk.diskBytes. A compressed chunk passes through the shared packed
// buffer and overwrites any result of Pack still there.
ErrorCode clFileDiskObject::LoadChunk(const ImageChunk& chunk, uint8_t* into) {
  if (!chunk.Compressed()) return ImageFileReadAt(file_, chunk.fileOffset, into, chunk.diskBytes);
  uint8_t* packed = Buffers().packed.get();
  // A stored length above the packed buffer's size would make the read below overrun it.
  if (chunk.storedBytes > CompressBound(kImageChunkBytes)) return kErrorInvalidData;
  if (const ErrorCode e = ImageFileReadAt(file_, chunk.fileOffset, packed, chunk.storedBytes); e != kOk) return e;
  return lzo::DecompressExact(packed, chunk.storedBytes, into, chunk.diskBytes) ? kOk : kErrorInvalidData;
}

// The result points either into the shared packed buffer or at `data` itself, so it must be
// written out before the next Pack or LoadChunk. A packed form of equal length is refused because
// equal lengths are what mark a chunk as raw.
const uint8_t* clFileDiskObject::Pack(const uint8_t* data, uint32_t length, uint32_t* stored) {
  uint8_t* packed = Buffers().packed.get();
  size_t packedLength = 0;
  // The compressed form is kept only when it saves something.
  if (lzo::Compress(data, length, packed, &packedLength, Buffers().work.get()) && packedLength < length) {
    *stored = uint32_t(packedLength);
    return packed;
  }
  *stored = length;
  return data;
}

ErrorCode clFileDiskObject::Append(const uint8_t* data, uint32_t length, uint64_t* at) {
  const uint64_t end = fileEnd_.load(std::memory_order_relaxed);
  if (const ErrorCode e = ImageFileWriteAt(file_, end, data, length); e != kOk) return e;
  *at = end;
  // Moves only after a successful write, so the next append starts over the remains of a failed
  // one.
  fileEnd_.store(end + length, std::memory_order_relaxed);
  return kOk;
}

// Loads the whole chunk, patches it and packs it again, because compressed bytes cannot be changed
// in place. It stops at the chunk's end: for a chunk at 4096 of 8192 bytes, writing 5000 bytes at
// 10000 gives within 5904 and piece 2288.
uint32_t clFileDiskObject::WriteInChunk(size_t index, const uint8_t* data, uint64_t offset, uint32_t length,
                                        ErrorCode* error) {
  ImageChunk& chunk = chunks_[index];
  const uint32_t within = uint32_t(offset - chunk.diskOffset);
  const uint32_t piece = std::min(length, chunk.diskBytes - within);
  uint8_t* bytes = Buffers().chunk.get();
  if (const ErrorCode e = LoadChunk(chunk, bytes); e != kOk) return Fail(error, e);
  // Identical data needs neither packing nor a write and still counts as written.
  if (std::memcmp(bytes + within, data, piece) == 0) return Done(error, piece);
  std::memcpy(bytes + within, data, piece);
  uint32_t stored = 0;
  const uint8_t* form = Pack(bytes, chunk.diskBytes, &stored);
  // The place counts as only as large as its latest form: after shrinking from 1000 to 800 bytes,
  // a form of 900 is appended.
  if (stored <= chunk.storedBytes) {
    if (const ErrorCode e = ImageFileWriteAt(file_, chunk.fileOffset, form, stored); e != kOk) return Fail(error, e);
  } else {
    // The old place is too small; it stays behind as dead space.
    uint64_t at = 0;
    if (const ErrorCode e = Append(form, stored, &at); e != kOk) return Fail(error, e);
    chunk.fileOffset = at;
  }
  chunk.storedBytes = stored;
  return Done(error, piece);
}

// Starts a new chunk exactly at `offset`, cut at the next chunk or the disk's end so that chunks
// never overlap. With the next chunk at 4096, writing 8192 bytes at 1024 stores 3072.
uint32_t clFileDiskObject::WriteInGap(long before, const uint8_t* data, uint64_t offset, uint32_t length,
                                      ErrorCode* error) {
  const size_t next = size_t(before + 1);
  const uint64_t limit = next < chunks_.size() ? chunks_[next].diskOffset : DiskBytes();
  const uint32_t piece = uint32_t(std::min<uint64_t>({length, limit - offset, kImageChunkBytes}));
  // Room is reserved before the file is written, so the insert below does not have to allocate
  // once the data is out.
  try {
    if (chunks_.size() == chunks_.capacity()) chunks_.reserve(chunks_.size() + 128);
  } catch (const std::bad_alloc&) {
    return Fail(error, kErrorOutOfMemory);
  }
  ImageChunk chunk;
  chunk.diskOffset = offset;
  chunk.diskBytes = piece;
  const uint8_t* form = Pack(data, piece, &chunk.storedBytes);
  if (const ErrorCode e = Append(form, chunk.storedBytes, &chunk.fileOffset); e != kOk) return Fail(error, e);
  // Inserting right behind `before` keeps the table sorted for Locate.
  chunks_.insert(chunks_.begin() + long(next), chunk);
  return Done(error, piece);
}

uint32_t clFileDiskObject::WriteBytes(const void* buffer, uint64_t offset, uint32_t length, ErrorCode* error) {
  if (mode_ != kWriting) return Fail(error, kErrorNoDevice);
  if (offset >= DiskBytes()) return Fail(error, kErrorSectorNotFound);
  if (length == 0) return Done(error, 0);
  const auto* data = static_cast<const uint8_t*>(buffer);
  const long at = Locate(offset);
  // Locate guarantees a chunk start at or below the offset, so the unsigned subtraction cannot
  // wrap.
  if (at >= 0 && offset - chunks_[size_t(at)].diskOffset < chunks_[size_t(at)].diskBytes)
    return WriteInChunk(size_t(at), data, offset, length, error);
  return WriteInGap(at, data, offset, length, error);
}

uint32_t clFileDiskObject::ReadBytes(void* buffer, uint64_t offset, uint32_t length, ErrorCode* error) {
  if (mode_ != kWriting) return Fail(error, kErrorNoDevice);
  if (offset >= DiskBytes()) return Fail(error, kErrorSectorNotFound);
  if (length == 0) return Done(error, 0);
  auto* out = static_cast<uint8_t*>(buffer);
  const long at = Locate(offset);
  if (at >= 0 && offset - chunks_[size_t(at)].diskOffset < chunks_[size_t(at)].diskBytes) {
    const ImageChunk& chunk = chunks_[size_t(at)];
    const uint32_t within = uint32_t(offset - chunk.diskOffset);
    const uint32_t piece = std::min(length, chunk.diskBytes - within);
    // Raw chunks are read straight from the file at the wanted position, without loading the whole
    // chunk.
    if (!chunk.Compressed()) {
      const ErrorCode e = ImageFileReadAt(file_, chunk.fileOffset + within, out, piece);
      return e != kOk ? Fail(error, e) : Done(error, piece);
    }
    uint8_t* bytes = Buffers().chunk.get();
    if (const ErrorCode e = LoadChunk(chunk, bytes); e != kOk) return Fail(error, e);
    std::memcpy(out, bytes + within, piece);
    return Done(error, piece);
  }
  const size_t next = size_t(at + 1);
  // Ranges never written read as zeros, but only up to the next chunk, whose data the following
  // call fetches.
  const uint64_t limit = next < chunks_.size() ? chunks_[next].diskOffset : DiskBytes();
  const uint32_t piece = uint32_t(std::min<uint64_t>(length, limit - offset));
  std::memset(out, 0, piece);
  return Done(error, piece);
}

}  // namespace d2

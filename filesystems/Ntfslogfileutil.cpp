/*
 * Checks a log held in memory and points its restart area at the last record the log really holds.
 * Both restart pages and the unbroken run of record pages after them are unprotected first, so
 * that their real bytes can be read. The newer of pages 2 and 3 then gives the tail LSN, and the
 * record at that LSN must be found before a field is set. Each exit after the first argument check
 * goes through one lambda that protects the pages again.
 */
#include "filesystems/Ntfslogfileutil.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/Endianfun.h"
#include "filesystems/Ntfsrecordutil.h"

namespace d2 {

namespace {

constexpr size_t kPage = kNtfsLogPageSize;
constexpr size_t kMinLogBytes = 16 * 1024;
constexpr size_t kRecordPageHeader = 64;  // data of a record page starts here
constexpr size_t kLogRecordHeader = 48;
constexpr size_t kFirstLogPage = 4;       // pages 2 and 3 hold copies of the tail

// Restart page fields.
constexpr size_t kSystemPageSize = 0x10;
constexpr size_t kLogPageSize = 0x14;
constexpr size_t kRestartAreaOffset = 0x18;
// Restart area fields.
constexpr size_t kCurrentLsn = 0x00;
constexpr size_t kClientArrayOffset = 0x16;
constexpr size_t kFileSize = 0x18;
constexpr size_t kLastLsnDataLength = 0x20;
constexpr size_t kRestartAreaSize = 0x30;
// Client record fields.
constexpr size_t kOldestLsn = 0x00;
constexpr size_t kClientRestartLsn = 0x08;
constexpr size_t kClientNameLength = 0x1C;
constexpr size_t kClientName = 0x20;
// Record page fields.
constexpr size_t kFileOffset = 0x08;
constexpr size_t kLastEndLsn = 0x20;

// Both offsets count from the start of the page, although the page stores the client's relative to
// the restart area.
struct RestartPage {
  uint8_t* page = nullptr;
  size_t area = 0;    // restart area offset in the page
  size_t client = 0;  // client record offset in the page
};

// Expects a page already unprotected. Offsets read from it are bounds-checked before use, and
// `out` is filled only once all checks pass.
bool CheckRestartPage(uint8_t* page, size_t logSize, RestartPage* out) {
  if (std::memcmp(page, "RSTR", 4) != 0) return false;
  if (GetLe32(page + kSystemPageSize) != kPage || GetLe32(page + kLogPageSize) != kPage) return false;
  const size_t area = GetLe16(page + kRestartAreaOffset);
  if (!InBounds(kPage, area, kRestartAreaSize)) return false;
  const size_t client = area + GetLe16(page + area + kClientArrayOffset);
  if (!InBounds(kPage, client, kClientName + 8)) return false;
  if (GetLe32(page + client + kClientNameLength) != 8) return false;
  static const uint8_t kNtfs[8] = {'N', 0, 'T', 0, 'F', 0, 'S', 0};
  if (std::memcmp(page + client + kClientName, kNtfs, 8) != 0) return false;
  // Record positions are later worked out from the log's size, so a page that states another one
  // is refused.
  if (GetLe64(page + area + kFileSize) != logSize) return false;
  out->page = page;
  out->area = area;
  out->client = client;
  return true;
}

// `changed` is raised here but not cleared, so it adds up over several calls.
bool SetField(uint8_t* p, uint64_t value, bool wide, bool* changed) {
  const uint64_t old = wide ? GetLe64(p) : GetLe32(p);
  if (old == value) return false;
  if (wide)
    PutLe64(p, value);
  else
    PutLe32(p, uint32_t(value));
  *changed = true;
  return true;
}

}  // namespace

ErrorCode NormalizeNtfsLogFile(uint8_t* data, size_t size, bool* changed) {
  *changed = false;
  if (data == nullptr || size < kMinLogBytes || size % kPage != 0) return kErrorInvalidData;
  const size_t pages = size / kPage;

  // Every page unprotected here is protected again on the way out, which
  // restores its bytes exactly wherever nothing was set.
  size_t restartPages = 0;
  size_t recordPages = 0;  // from page 2 on
  auto finish = [&](ErrorCode code) {
    for (size_t i = 0; i < restartPages; ++i) NtfsProtect(data + i * kPage, kPage);
    for (size_t i = 0; i < recordPages; ++i) NtfsProtect(data + (2 + i) * kPage, kPage);
    return code;
  };
  RestartPage areas[2];
  for (size_t p = 0; p < 2; ++p) {
    uint8_t* page = data + p * kPage;
    if (std::memcmp(page, "RSTR", 4) != 0 || NtfsUnprotect(page, kPage) != kOk) return finish(kErrorInvalidData);
    // Counted before the check below, so that finish also protects a page that is then refused.
    ++restartPages;
    if (!CheckRestartPage(page, size, &areas[p])) return finish(kErrorInvalidData);
  }
  while (2 + recordPages < pages && std::memcmp(data + (2 + recordPages) * kPage, "RCRD", 4) == 0) {
    // A record page that carries the magic but fails its check is damage.
    if (NtfsUnprotect(data + (2 + recordPages) * kPage, kPage) != kOk) return finish(kErrorInvalidData);
    ++recordPages;
  }
  if (recordPages < 2) return finish(kErrorInvalidData);

  // The second page wins a tie. Only the chosen area is rewritten.
  const RestartPage& area = GetLe64(areas[1].page + areas[1].area + kCurrentLsn) >=
                                    GetLe64(areas[0].page + areas[0].area + kCurrentLsn)
                                ? areas[1]
                                : areas[0];
  uint8_t* tail = data + 2 * kPage;
  uint8_t* previous = data + 3 * kPage;
  if (GetLe64(previous + kLastEndLsn) > GetLe64(tail + kLastEndLsn)) std::swap(tail, previous);
  const uint64_t tailLsn = GetLe64(tail + kLastEndLsn);
  const uint64_t previousLsn = GetLe64(previous + kLastEndLsn);

  // An LSN counts 8-byte units of a log that wraps at its size rounded up
  // to a power of two.
  uint64_t span = 1;
  while (span < size) span <<= 1;
  // For a 5 MiB log the span is 8 MiB: LSN 0x100A10 gives 0x805080, masked to 0x5080, which is
  // page 5, offset 0x80. Positions from 5 to 8 MiB can also come out and lie in no page, hence the
  // test against `size` below.
  const uint64_t byte = (tailLsn << 3) & (span - 1);
  const uint64_t tailPage = GetLe64(tail + kFileOffset) / kPage;
  auto pageData = [&](uint64_t page) -> const uint8_t* {
    // The tail copy stands in for the page it names, even where that page lies outside the checked
    // run.
    if (page == tailPage) return tail;
    if (page < kFirstLogPage || page >= 2 + recordPages) return nullptr;  // not a checked record page
    return data + page * kPage;
  };
  uint8_t header[kLogRecordHeader];
  bool found = false;
  if (byte < size) {
    const uint64_t page = byte / kPage;
    const size_t offset = size_t(byte % kPage);
    const uint8_t* first = pageData(page);
    if (first != nullptr && offset >= kRecordPageHeader) {
      // A header may straddle two pages: at offset 4080 it has 16 bytes here and 32 after the next
      // page's own header.
      const size_t here = std::min(kLogRecordHeader, kPage - offset);
      std::memcpy(header, first + offset, here);
      const uint8_t* second = first;
      if (here < kLogRecordHeader) {
        uint64_t nextPage = page + 1;
        // The log wraps to page 4, as the pages before it are not part of the ring.
        if (nextPage >= pages) nextPage = kFirstLogPage;
        second = pageData(nextPage);
        if (second != nullptr) std::memcpy(header + here, second + kRecordPageHeader, kLogRecordHeader - here);
      }
      // A record begins with its own LSN, so a mismatch means that other data lies here.
      found = second != nullptr && GetLe64(header) == tailLsn;
    }
  }
  if (!found) return finish(kErrorInvalidData);

  // Nothing was set before this point, so the failing exits above leave the fields alone.
  uint8_t* a = area.page + area.area;
  uint8_t* c = area.page + area.client;
  SetField(a + kCurrentLsn, tailLsn, true, changed);
  SetField(c + kClientRestartLsn, tailLsn, true, changed);
  SetField(c + kOldestLsn, previousLsn, true, changed);
  SetField(a + kLastLsnDataLength, GetLe32(header + 0x18), false, changed);
  return finish(kOk);
}

}  // namespace d2

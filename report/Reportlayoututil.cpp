/*
 * Turns a partition-table record into the report's layout, converting sector numbers to byte
 * offsets with sectorSize. MBR and GPT records take separate paths, and in both the loop is
 * bounded by the bytes the table holds as well as by the stated entry count.
 */
#include "report/Reportlayoututil.h"

#include <algorithm>
#include <cstring>

#include "engine/Endianfun.h"
#include "engine/Layoututil.h"

namespace d2 {

ReportDriveLayout DriveLayoutFromRecord(const LayoutRecord& record, uint32_t signature, uint32_t sectorSize) {
  ReportDriveLayout layout;
  const std::vector<uint8_t>& t = record.table;
  if (record.style == PartitionStyle::Mbr) {
    layout.style = LayoutStyle::Mbr;
    layout.signature = signature;
    const uint32_t entries = std::min<uint32_t>(record.entryCount, uint32_t(t.size() / kMbrEntryBytes));
    uint32_t number = 0;
    for (uint32_t i = 0; i < entries; ++i) {
      const uint8_t* entry = t.data() + size_t(i) * kMbrEntryBytes;
      ReportPartitionEntry e;
      e.mbrType = entry[kMbrEntryType];
      const uint64_t count = GetLe32(entry + kMbrEntryCount);
      // Empty MBR entries are still added, with only their type filled in, so the list keeps the
      // record's positions.
      e.empty = e.mbrType == 0 || count == 0;
      if (!e.empty) {
        e.start = uint64_t(GetLe32(entry + kMbrEntryStart)) * sectorSize;
        // count is 64-bit, so a partition of 0xFFFFFFFF sectors does not wrap.
        e.length = count * sectorSize;
        e.bootable = entry[kMbrEntryStatus] == 0x80;
        // An extended container keeps number 0: a primary, an extended and a logical partition get
        // 1, 0 and 2.
        if (!IsExtendedType(e.mbrType)) e.number = ++number;
      }
      layout.entries.push_back(e);
    }
    return layout;
  }
  // Any other style, or a table too short for the GPT header, returns the default Unknown layout.
  if (record.style != PartitionStyle::Gpt || t.size() < kGptTableEntriesOffset) return layout;
  layout.style = LayoutStyle::Gpt;
  const uint8_t* header = t.data();
  std::memcpy(layout.diskId.data(), header + kGptDiskGuid, 16);
  const uint64_t first = GetLe64(header + kGptFirstUsableLba), last = GetLe64(header + kGptLastUsableLba);
  layout.startingUsableOffset = first * sectorSize;
  // Both ends are inclusive: sectors 34 to 2047 are 2014 sectors. A reversed range gives 0 instead
  // of wrapping.
  layout.usableLength = last >= first ? (last - first + 1) * sectorSize : 0;
  layout.maxPartitionCount = GetLe32(header + kGptEntryCount);
  const uint32_t stride = GetLe32(header + kGptEntrySize);
  // Entries smaller than the minimum can't be read, so only the header's facts are returned.
  if (stride < kGptMinEntrySize) return layout;
  uint32_t number = 0;
  for (uint32_t i = 0; i < layout.maxPartitionCount; ++i) {
    const uint64_t at = kGptTableEntriesOffset + uint64_t(i) * stride;
    if (at + kGptMinEntrySize > t.size()) break;
    const uint8_t* entry = t.data() + at;
    ReportPartitionEntry e;
    const uint64_t start = GetLe64(entry + kGptEntryStartLba), end = GetLe64(entry + kGptEntryEndLba);
    e.empty = start == 0;
    if (e.empty) continue;  // a GPT lists only the entries in use
    std::memcpy(e.typeGuid.data(), entry + kGptEntryTypeGuid, 16);
    std::memcpy(e.uniqueGuid.data(), entry + kGptEntryUniqueGuid, 16);
    e.start = start * sectorSize;
    e.length = end >= start ? (end - start + 1) * sectorSize : 0;
    e.attributes = GetLe64(entry + kGptEntryAttributes);
    // Counts used entries, not table slots: with slots 0 and 2 in use, they are numbered 1 and 2.
    e.number = ++number;
    // A name filling the whole field has no terminating zero, so the field's size ends the loop
    // too.
    for (uint32_t c = 0; c + 1 < kGptEntryNameBytes; c += 2) {
      const char16_t unit = char16_t(GetLe16(entry + kGptEntryName + c));
      if (unit == 0) break;
      e.name += unit;
    }
    layout.entries.push_back(e);
  }
  return layout;
}

}  // namespace d2

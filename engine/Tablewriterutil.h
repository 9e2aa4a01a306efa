// Writing partition tables and the boot area sector by sector through a
// disk object, the same on every platform: the MBR with its extended boot
// records, the GPT with both copies, and the removal of a table. Only the
// disk object's ReadSectors, WriteSectors, ClearSectors, totalSectors,
// sectorSize and GetSignature are used.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/Diskobjectutil.h"
#include "engine/Targetmaputil.h"

namespace d2 {

// The MBR table buffer (groups of four entries with absolute starts: sector
// 0's, then each extended boot record's) laid out as Windows lays out a
// drive layout. Sector 0 keeps its boot code (bytes 0..439) and gets the
// disk object's signature at 440, zero at 444..445, the first four entries
// and 0x55 0xAA. Every further group becomes an extended boot record at the
// sector its link points to (the container's start for the first one):
// logical entries relative to that record, link entries relative to the
// container's start, the rest of the sector zero.
// CHS fields are computed for 255 heads and 63 sectors per track and capped
// at 1023/254/63 (FE FF FF) past 8 GiB, the same as fdisk-style tools; every
// reader that matters uses the LBA fields.
// 13 when entryCount is not a non-zero multiple of 4 or a group has no link
// to its record; otherwise the first failed read or write.
ErrorCode WriteMbrLayoutSectors(clCustomDiskObject& disk, const uint8_t* table, uint32_t entryCount);

// The sectors WriteMbrLayoutSectors writes for this table: 0, then each
// extended boot record's. Empty when the table is malformed.
std::vector<uint64_t> MbrLayoutSectors(const uint8_t* table, uint32_t entryCount);

// The sectors at each end of the disk that DeleteLayoutSectors clears (the
// primary and backup GPT areas), for a sector size of `sectorSize`.
uint64_t GptAreaSectors(uint32_t sectorSize);

// Removes any table: zeroes sector 0's entries and boot signature (bytes
// 446..511; the boot code and disk signature stay), the primary GPT area
// (sectors 1..33 for 512-byte sectors) and the last 33 sectors where the
// backup GPT lives. Extended boot records are left; without the MBR nothing
// reaches them.
ErrorCode DeleteLayoutSectors(clCustomDiskObject& disk);

// The GPT of a target layout record: both headers fixed for T = the disk's
// total sectors (AlternateLBA, usable range, DiskGUID = `diskGuid`, backup
// entry array at LastUsableLBA + 1), each entry whose StartingLBA is a
// partition's targetStart gets that partition's targetGuid, CRCs made,
// then the primary entries, primary header, backup entries and backup
// header are written, and last the protective MBR: one entry of type 0xEE
// from sector 1 with a count of T - 1, capped at 0xFFFFFFFF (the UEFI rule,
// what sgdisk writes and checks).
// The backup header is rebuilt from the primary one, so a damaged backup in
// the source does not reach the target.
ErrorCode WriteGptSectors(clCustomDiskObject& disk, const LayoutRecord& layout, const uint8_t diskGuid[16],
                          const std::vector<MapPartition>& partitions);

// Copies `count` sectors from the source disk to the target disk (the disk
// clone process's CopySectors).
using SectorCopier = std::function<ErrorCode(uint64_t sourceLba, uint64_t targetLba, uint64_t count)>;

// The target's boot area, by its style:
//   None: sector 0 is cleared.
//   MBR: n = the start of the source's first entry, at most 63; when n > 2,
//     sectors 0..n-1 are copied through `copy` (boot code and the loader
//     stages that live in front of the first partition).
//   GPT: the source's sector 0 with the four entries zeroed goes to sector 0.
// Writing sector 0 puts the target's own signature at 440. Callers skip
// this step for a source without a partition table: its file system lives
// in sector 0 of the target.
ErrorCode UpdateLoaderSectors(clCustomDiskObject& source, clCustomDiskObject& target, PartitionStyle targetStyle,
                              const SectorCopier& copy);

}  // namespace d2

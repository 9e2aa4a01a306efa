// The drive layout as the report shows it, from the partition-table record
// the engine's table reader fills (engine/Layoututil.h), for systems that
// have no drive-layout query of their own.
#pragma once
#include <cstdint>

#include "engine/Diskobjectutil.h"
#include "report/Reportmachineutil.h"

namespace d2 {

// MBR: every entry of the record in chain order, empty ones marked, numbered
// from 1 among the used non-extended ones. GPT: the header's disk id, usable
// range and entry count, and each entry (empty when its start is 0). A
// record of style None (a whole-disk file system) has no table: Unknown.
ReportDriveLayout DriveLayoutFromRecord(const LayoutRecord& record, uint32_t signature, uint32_t sectorSize);

}  // namespace d2

// The boot-data modifiers: the boot configuration stores, the recovery
// agent's ReAgent.xml and the SYSTEM hive name partitions by offset and
// identifier, so their copies are rewritten to name the clone's own disk and
// partitions. Each modifier looks the source identifiers up through the
// partition clone process and reads the new ones from the partition clone it
// finds; a file that names nothing of this clone stays as it was.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Drivecloneprocessutil.h"

namespace d2 {

// The modifier for a file's full path ("C:\..." or "\..."), or null for a
// file that is not a boot file. Case is ignored.
FileModifier BootFileModifierFor(std::u16string_view path);

// Rewrites the offset and guid attributes of the recovery location tags.
// A longer offset number makes the file longer.
bool ReAgentXmlModifier(clCustomDriveCloneProcess* process, std::vector<uint8_t>& data);

// Rewrites the 40-byte device groups: partition identifier at 0..15 and the
// source disk identifier at 24..39.
bool BcdModifier(clCustomDriveCloneProcess* process, std::vector<uint8_t>& data);

// Rewrites the mounted-device records: signature and offset groups on MBR,
// "DMIO:ID:" and a partition GUID on GPT.
bool SystemHiveModifier(clCustomDriveCloneProcess* process, std::vector<uint8_t>& data);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case, as ReAgent.xml
// writes it.
std::string BootGuidText(const uint8_t guid[16]);

}  // namespace d2

// The program's disk model over the Windows device layer: the lists it
// registers, the notices of the main window, the timer's dispatch.
#pragma once
#include <cstdint>

#include "windows/Fundriveshadowutil.h"

namespace d2 {

clDiskModel& DiskModel();
// Registers the disk, drive-letter, volume and USB lists, enumerates them
// with the notice window (none for a program without one) and records the
// system disk. False when a list cannot be made or registered.
bool InitialiseDiskModel(void* window);
// Every window message of the main window; device and media notices are
// recorded for the next dispatch.
void DiskModelMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
void ShutDownDiskModel();

}  // namespace d2

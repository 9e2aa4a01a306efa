// The SCSI command interface: the lowest layer under the ATA and NVMe
// command families. A subclass carries command blocks to one disk (the
// Windows SCSI pass-through, Linux SG_IO, or a test's fake); the families
// build the blocks and judge the answers, so they stay portable.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

namespace d2 {

constexpr uint8_t kScsiStatusGood = 0;
constexpr uint32_t kScsiSenseLength = 32;
constexpr uint32_t kScsiMaxCommandLength = 16;

class clScsi {
 public:
  clScsi() = default;
  clScsi(const clScsi&) = delete;
  clScsi& operator=(const clScsi&) = delete;
  virtual ~clScsi() = default;

  virtual bool IsClass(std::string_view name) const { return name == "clScsi"; }
  virtual void Open() {}
  virtual void Close() {}
  // Each answers true when the transport carried the command, whatever the
  // SCSI status; the status goes to `status` when asked for. `length` is the
  // buffer's length on the way in and the bytes moved on the way out.
  virtual bool NonData(const uint8_t* /*cdb*/, uint32_t /*cdbLength*/, uint8_t* /*status*/) { return false; }
  virtual bool DataIn(const uint8_t* /*cdb*/, uint32_t /*cdbLength*/, uint8_t* /*buffer*/, uint32_t* /*length*/,
                      uint8_t* /*status*/) {
    return false;
  }
  virtual bool DataOut(const uint8_t* /*cdb*/, uint32_t /*cdbLength*/, const uint8_t* /*buffer*/,
                       uint32_t* /*length*/, uint8_t* /*status*/) {
    return false;
  }

  uint8_t pathId = 0;
  uint8_t targetId = 0;
  uint8_t lun = 0;
};

class clDisk;
// The disk's SCSI interface, opened; none when the platform has no way to
// it. Each platform's device layer provides this.
std::unique_ptr<clScsi> CreateScsiInterface(clDisk& disk);

}  // namespace d2

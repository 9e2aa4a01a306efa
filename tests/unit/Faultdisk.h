// Disk objects for robustness tests: a wrapper that fails chosen reads and
// writes and records every transfer, and a source guard that fails the test
// on any write or layout change.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Diskobjectutil.h"
#include "engine/Tablewriterutil.h"
#include "tests/unit/Memorydisk.h"

namespace d2test {

// What a fault disk does and what it saw. It lives with the test, so it
// outlives disk objects that the run owns and destroys.
struct FaultScript {
  struct Transfer {
    uint64_t lba;
    uint32_t count;
    bool cancelled;  // the clone was already cancelled or aborted when it came
    bool failed;
    bool clear;  // part of a ClearSectors call, whose failure does not abort
  };
  struct Range {
    uint64_t first, count;
    bool Touches(uint64_t lba, uint32_t n) const { return lba < first + count && first < lba + n; }
  };

  // Writes that came after the clone was cancelled or aborted, or after
  // the first failed write (a failed clear does not stop a run).
  size_t WritesAfterStop() const {
    size_t n = 0;
    bool failedBefore = false;
    for (const Transfer& w : writes) {
      if (w.cancelled || failedBefore) ++n;
      failedBefore = failedBefore || (w.failed && !w.clear);
    }
    return n;
  }
  const Transfer* FirstFailedWrite() const {
    for (const Transfer& w : writes)
      if (w.failed && !w.clear) return &w;
    return nullptr;
  }

  std::vector<Range> readFaults, writeFaults;
  size_t failWriteAfter = 0;  // writes after this many fail (0: none)
  d2::ErrorCode faultCode = d2::kErrorIoDevice;
  // Run before the transfer, e.g. to cancel the clone at a chosen point.
  std::function<void(uint64_t, uint32_t)> onRead, onWrite;
  std::vector<Transfer> reads, writes;
  std::vector<bool> endWrites;
  int deleteLayoutCalls = 0;
  int mbrLayoutCalls = 0;
};

// Forwards sector I/O to a disk object it does not own, failing and
// recording transfers as its script says. Clears and table changes are
// made through this object's own WriteSectors, so the script sees them.
class FaultDisk : public d2::clCustomDiskObject {
 public:
  FaultDisk(d2::clCustomDiskObject* inner, FaultScript* script) : inner_(inner), script_(script) {
    canRead = inner->canRead;
    canWrite = inner->canWrite;
    sectorSize = inner->sectorSize;
    totalSectors = inner->totalSectors;
    heads = inner->heads;
    layout = inner->layout;
    signature_ = inner->GetSignature();
    inner->GetGuid(guid_);
  }

  d2::ErrorCode ReadSectors(void* buffer, uint64_t lba, uint32_t count) override {
    const bool cancelled = d2::IsCancelled();
    if (script_->onRead) script_->onRead(lba, count);
    const bool fail = Hits(script_->readFaults, lba, count);
    script_->reads.push_back({lba, count, cancelled, fail, false});
    if (fail) return script_->faultCode;
    return inner_->ReadSectors(buffer, lba, count);
  }

  d2::ErrorCode WriteSectors(const void* buffer, uint64_t lba, uint32_t count) override {
    const bool cancelled = d2::IsCancelled();
    if (script_->onWrite) script_->onWrite(lba, count);
    const bool fail = Hits(script_->writeFaults, lba, count) ||
                      (script_->failWriteAfter != 0 && script_->writes.size() >= script_->failWriteAfter);
    script_->writes.push_back({lba, count, cancelled, fail, clearing_});
    if (fail) return script_->faultCode;
    if (!canWrite) return d2::kErrorNotWritable;
    // The base class stamps this object's signature into sector 0.
    return d2::clCustomDiskObject::WriteSectors(buffer, lba, count);
  }
  uint32_t WriteBytes(const void* buffer, uint64_t offset, uint32_t length, d2::ErrorCode* error) override {
    return inner_->WriteBytes(buffer, offset, length, error);
  }

  d2::ErrorCode ClearSectors(uint64_t lba, uint32_t count) override {
    clearing_ = true;
    const d2::ErrorCode e = d2::clCustomDiskObject::ClearSectors(lba, count);
    clearing_ = false;
    return e;
  }
  d2::ErrorCode DeleteLayout() override {
    ++script_->deleteLayoutCalls;
    return d2::DeleteLayoutSectors(*this);
  }
  d2::ErrorCode WriteMbrLayout(const uint8_t* table, uint32_t entryCount) override {
    ++script_->mbrLayoutCalls;
    return d2::WriteMbrLayoutSectors(*this, table, entryCount);
  }
  d2::ErrorCode EndWrite(bool success) override {
    script_->endWrites.push_back(success);
    return d2::kOk;
  }

 private:
  static bool Hits(const std::vector<FaultScript::Range>& ranges, uint64_t lba, uint32_t count) {
    for (const FaultScript::Range& r : ranges)
      if (r.Touches(lba, count)) return true;
    return false;
  }
  d2::clCustomDiskObject* inner_;
  FaultScript* script_;
  bool clearing_ = false;
};

// A source disk whose reads may be made to fail and which must never be written.
using SourceGuardDisk = SourceGuard<FaultDisk>;

}  // namespace d2test

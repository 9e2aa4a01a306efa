// clStep: a progress node with planned and done byte counts for reading
// and writing, chained to a parent so partition steps feed the disk step.
// Counters are atomics: the worker writes them, the UI thread reads them.
#pragma once
#include <atomic>
#include <cstdint>

namespace d2 {

class clStep {
 public:
  explicit clStep(clStep* parent = nullptr);
  virtual ~clStep() = default;
  clStep(const clStep&) = delete;
  clStep& operator=(const clStep&) = delete;

  clStep* Parent() const { return parent_; }
  void SetParent(clStep* parent) { parent_ = parent; }

  void AddTotalRead(uint64_t n);
  void AddTotalWrite(uint64_t n);
  // Counted only on steps whose matching total is not 0.
  void AddDoneRead(uint64_t n);
  void AddDoneWrite(uint64_t n);

  void Reset();
  // Makes this step's totals equal its done counts, ancestors following.
  void Finish();
  float Percent() const;
  void Times(float percent, float* elapsedSeconds, float* estimateSeconds) const;
  void UpdateNow();
  void Cancel();
  bool IsCancelled() const;  // the root's flag

  uint64_t DoneRead() const { return doneRead_.load(std::memory_order_relaxed); }
  uint64_t DoneWrite() const { return doneWrite_.load(std::memory_order_relaxed); }
  uint64_t TotalRead() const { return totalRead_.load(std::memory_order_relaxed); }
  uint64_t TotalWrite() const { return totalWrite_.load(std::memory_order_relaxed); }
  uint32_t StartTick() const { return startTick_.load(std::memory_order_relaxed); }
  uint32_t CurrentTick() const { return currentTick_.load(std::memory_order_relaxed); }
  void SetTicks(uint32_t start, uint32_t current) {
    startTick_.store(start, std::memory_order_relaxed);
    currentTick_.store(current, std::memory_order_relaxed);
  }

 private:
  clStep* parent_;
  std::atomic<uint64_t> doneRead_{0}, doneWrite_{0};
  std::atomic<uint64_t> totalRead_{0}, totalWrite_{0};
  std::atomic<uint8_t> cancel_{0};
  std::atomic<uint32_t> startTick_{0}, currentTick_{0};
};

}  // namespace d2

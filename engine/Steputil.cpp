/*
 * Counts planned and done bytes and carries each addition from a step up to its root, so a parent
 * shows the sum of its children without asking them. Percent and Times read the step's own
 * counters, while UpdateNow sets the clock and IsCancelled reads the flag on the root. The atomics
 * are relaxed: no count is lost, but a reader may see one counter updated before another.
 */
#include "engine/Steputil.h"

#include "engine/Cloneinterfaceutil.h"

namespace d2 {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}

clStep::clStep(clStep* parent) : parent_(parent) {
  const uint32_t now = Tick();
  startTick_.store(now, kRelaxed);
  currentTick_.store(now, kRelaxed);
}

// A parent gets only what is added while it is linked; earlier amounts are not carried over by
// SetParent.
void clStep::AddTotalRead(uint64_t n) {
  for (clStep* s = this; s != nullptr; s = s->parent_) s->totalRead_.fetch_add(n, kRelaxed);
}

void clStep::AddTotalWrite(uint64_t n) {
  for (clStep* s = this; s != nullptr; s = s->parent_) s->totalWrite_.fetch_add(n, kRelaxed);
}

void clStep::AddDoneRead(uint64_t n) {
  for (clStep* s = this; s != nullptr; s = s->parent_)
    if (s->totalRead_.load(kRelaxed) != 0) s->doneRead_.fetch_add(n, kRelaxed);
}

void clStep::AddDoneWrite(uint64_t n) {
  for (clStep* s = this; s != nullptr; s = s->parent_)
    if (s->totalWrite_.load(kRelaxed) != 0) s->doneWrite_.fetch_add(n, kRelaxed);
}

// The totals stay, and parents are not touched.
void clStep::Reset() {
  startTick_.store(Tick(), kRelaxed);
  doneRead_.store(0, kRelaxed);
  doneWrite_.store(0, kRelaxed);
  cancel_.store(0, kRelaxed);
}

void clStep::Finish() {
  // Unsigned wrap-around turns a shortfall into a subtraction.
  const uint64_t readDelta = doneRead_.load(kRelaxed) - totalRead_.load(kRelaxed);
  // With 100 planned and 60 done, the difference wraps to 2^64 - 40; adding it gives 60 here and
  // takes 40 off each ancestor.
  const uint64_t writeDelta = doneWrite_.load(kRelaxed) - totalWrite_.load(kRelaxed);
  AddTotalRead(readDelta);
  AddTotalWrite(writeDelta);
}

float clStep::Percent() const {
  const uint64_t total = totalRead_.load(kRelaxed) + totalWrite_.load(kRelaxed);
  const uint64_t done = doneRead_.load(kRelaxed) + doneWrite_.load(kRelaxed);
  if (total == 0) return 0.0f;
  if (done >= total) return 100.0f;
  return float(done) * 100.0f / float(total);
}

void clStep::Times(float percent, float* elapsedSeconds, float* estimateSeconds) const {
  // The unsigned difference stays right when the tick counter wraps once between start and now.
  const uint32_t span = currentTick_.load(kRelaxed) - startTick_.load(kRelaxed);
  const float elapsed = float(span / 1000);
  // The estimate is for the whole run, not the rest: 20000 ms at 25 percent gives 20000 / 25 / 10
  // = 80 seconds. At 0 percent it stays 0.
  float estimate = 0.0f;
  if (percent >= 100.0f)
    estimate = elapsed;
  else if (percent != 0.0f)
    estimate = float(span) / percent / 10.0f;
  if (elapsedSeconds != nullptr) *elapsedSeconds = elapsed;
  if (estimateSeconds != nullptr) *estimateSeconds = estimate;
}

void clStep::UpdateNow() {
  clStep* root = this;
  while (root->parent_ != nullptr) root = root->parent_;
  root->currentTick_.store(Tick(), kRelaxed);
}

void clStep::Cancel() {
  // Marking the chain up to the root lets sibling steps see the cancel as well.
  for (clStep* s = this; s != nullptr; s = s->parent_) s->cancel_.store(1, kRelaxed);
}

bool clStep::IsCancelled() const {
  const clStep* root = this;
  while (root->parent_ != nullptr) root = root->parent_;
  return root->cancel_.load(kRelaxed) != 0;
}

}  // namespace d2

#include "spectrum/SampleBuffer.h"

#include <algorithm>
#include <vector>

namespace {

// Values handed over side by side at most at once: a buffer's worth.
constexpr size_t kSideBySideValues = 2048;

}  // namespace

void SharedSample::insert(const uint64_t* values, size_t n, uint64_t offered) {
  offered_.fetch_add(offered, std::memory_order_relaxed);
  if (sample_.segments() == 1) {
    std::unique_lock<std::shared_mutex> lock(whole_);
    insertAlone(values, n);
    return;
  }
  for (size_t from = 0; from < n; from += kSideBySideValues)
    insertSideBySide(values + from, std::min(n - from, kSideBySideValues));
  if (distinct_.load(std::memory_order_relaxed) < sample_.capacity()) return;
  std::unique_lock<std::shared_mutex> lock(whole_);
  settle();
}

void SharedSample::insertAlone(const uint64_t* values, size_t n) {
  sample_.settle();
  sample_.insertValues(values, n);
  settle();
}

void SharedSample::insertSideBySide(const uint64_t* values, size_t n) {
  // The values by segment, so that each segment's lock is taken once.
  const unsigned segments = sample_.segments();
  uint64_t sorted[kSideBySideValues];
  std::vector<uint32_t> starts(segments + 1, 0);
  for (size_t i = 0; i < n; ++i) ++starts[sample_.segmentOf(values[i]) + 1];
  for (unsigned s = 0; s < segments; ++s) starts[s + 1] += starts[s];
  std::vector<uint32_t> at(starts.begin(), starts.end() - 1);
  for (size_t i = 0; i < n; ++i) sorted[at[sample_.segmentOf(values[i])]++] = values[i];
  unsigned s = 0;
  {
    std::shared_lock<std::shared_mutex> lock(whole_);
    for (; s < segments; ++s) {
      if (starts[s] == starts[s + 1]) continue;
      uint64_t added = 0;
      std::lock_guard<std::mutex> held(segment_locks_[s]);
      if (!sample_.insertInSegment(s, sorted + starts[s], starts[s + 1] - starts[s], added)) break;
      distinct_.fetch_add(added, std::memory_order_relaxed);
    }
  }
  if (s == segments) return;
  // A segment without room for its values: they and those of the later segments
  // go in with the whole sample held, which halves it as they come.
  std::unique_lock<std::shared_mutex> lock(whole_);
  insertAlone(sorted + starts[s], n - starts[s]);
}

void SharedSample::settle() {
  sample_.settle();
  distinct_.store(sample_.size(), std::memory_order_relaxed);
  limit_.store(sample_.limit(), std::memory_order_relaxed);
}

SpectrumSample& SharedSample::sample() {
  std::unique_lock<std::shared_mutex> lock(whole_);
  settle();
  sample_.addToTotal(offered_.exchange(0, std::memory_order_relaxed));
  return sample_;
}

void SampleBuffer::flush() {
  if (held_ == 0 && offered_ == 0) return;
  // Other threads may have lowered the threshold since this buffer looked:
  // what it would drop need not be carried under the lock.
  const uint64_t limit = shared_->limit();
  const size_t kept = static_cast<size_t>(
      std::remove_if(values_, values_ + held_, [limit](uint64_t v) { return v > limit; }) -
      values_);
  shared_->insert(values_, kept, offered_);
  held_ = 0;
  offered_ = 0;
  limit_ = shared_->limit();
}

#include "spectrum/SampleBuffer.h"

#include <algorithm>

void SharedSample::insert(const uint64_t* values, size_t n, uint64_t offered) {
  std::lock_guard<std::mutex> lock(mutex_);
  sample_.insertValues(values, n);
  sample_.addToTotal(offered);
  limit_.store(sample_.limit(), std::memory_order_relaxed);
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

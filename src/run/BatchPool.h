#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "run/ReadBatch.h"

// Batches in flight per hashing thread, plus one being filled.
constexpr size_t kBatchesPerThread = 2;

// The free batches. The reader takes one to fill; the worker that hashes a
// batch's last slice gives it back. A reader that finds none free sleeps until
// `refill` are free and then fills them in a row: waking it for each batch
// given back costs a system call and a switch every time (dear on virtual
// machines), while the batches still in flight keep the threads busy. Only
// the reader waits here (acquire, waitUntilIdle), one wait at a time.
class BatchPool {
 public:
  BatchPool(size_t count, size_t refill)
      : batches_(count), refill_(std::max<size_t>(1, std::min(refill, count))) {
    for (ReadBatch& b : batches_) free_.push_back(&b);
  }

  ReadBatch* acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (free_.empty()) {
      wake_at_ = refill_;
      returned_.wait(lock, [this] { return free_.size() >= refill_; });
      wake_at_ = kNobodyWaits;
    }
    ReadBatch* b = free_.back();
    free_.pop_back();
    return b;
  }

  void release(ReadBatch* b) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(b);
      wake = free_.size() >= wake_at_;
    }
    if (wake) returned_.notify_all();
  }

  // Waits until every batch handed out has been hashed, but for `kept`
  // batches the caller holds.
  void waitUntilIdle(size_t kept = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_at_ = batches_.size() - kept;
    returned_.wait(lock, [this, kept] { return free_.size() + kept == batches_.size(); });
    wake_at_ = kNobodyWaits;
  }

 private:
  static constexpr size_t kNobodyWaits = ~size_t{0};
  std::vector<ReadBatch> batches_;
  std::vector<ReadBatch*> free_;
  const size_t refill_;
  size_t wake_at_ = kNobodyWaits;  // free batches that wake the waiting reader
  std::mutex mutex_;
  std::condition_variable returned_;
};

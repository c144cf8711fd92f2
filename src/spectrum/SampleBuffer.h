#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "spectrum/SpectrumSample.h"

// The one sample of a pair that several hashing threads feed, each through a
// SampleBuffer of its own: a pair then takes one table whatever the thread
// count. The sample ends the same as if one thread had added every value
// (the sample does not depend on the order of the values). A large sample's
// table is in segments that the threads fill side by side, each segment under a
// lock of its own; the threshold halves under the lock of the whole, which
// waits for them.
class SharedSample {
 public:
  explicit SharedSample(SpectrumSample sample)
      : sample_(std::move(sample)),
        limit_(sample_.limit()),
        segment_locks_(new std::mutex[sample_.segments()]) {}
  SharedSample(const SharedSample&) = delete;
  SharedSample& operator=(const SharedSample&) = delete;

  // The sample's threshold as last published; it only goes down, so a stale
  // look lets values through that the sample then ignores.
  uint64_t limit() const { return limit_.load(std::memory_order_relaxed); }

  // Adds values seen once each, and `offered` to the total (every value the
  // buffer was shown, sampled or not).
  void insert(const uint64_t* values, size_t n, uint64_t offered);

  // The sample itself: only once no buffer feeds it any more.
  SpectrumSample& sample();

 private:
  // Adds values side by side with other threads, each segment of the table
  // under its own lock.
  void insertSideBySide(const uint64_t* values, size_t n);
  // Adds values with the whole sample held, halving it as they come.
  void insertAlone(const uint64_t* values, size_t n);
  // Under the lock of the whole: the sample halved while full, its
  // threshold published.
  void settle();

  std::shared_mutex whole_;
  SpectrumSample sample_;
  std::atomic<uint64_t> limit_;
  std::unique_ptr<std::mutex[]> segment_locks_;
  std::atomic<uint64_t> distinct_{0};  // values in the table, as the segments last told
  std::atomic<uint64_t> offered_{0};   // not yet in the sample's total
};

// One hashing thread's way into a SharedSample: the values below the
// threshold wait here, and go to the sample under its lock a few thousand at
// a time. Flushes when destroyed.
class SampleBuffer {
 public:
  // 16 KiB per thread and pair: stays in the first-level cache beside the
  // sketch's words, and keeps the lock rare.
  static constexpr size_t kValues = 2048;

  explicit SampleBuffer(SharedSample& shared) : shared_(&shared), limit_(shared.limit()) {}
  SampleBuffer(const SampleBuffer&) = delete;
  SampleBuffer& operator=(const SampleBuffer&) = delete;
  ~SampleBuffer() { flush(); }

  // What the hot loop calls: one compare for most values once the sample has
  // halved a few times, and no allocation.
  inline void offer(uint64_t value) {
    ++offered_;
    if (__builtin_expect(value <= limit_, 0)) keep(value);
  }

  // offer() of `offered` values of which only `values` may lie below the
  // threshold: for a pass that has already left out the values above a
  // threshold it read earlier (limit()).
  inline void offerSome(const uint64_t* values, size_t n, uint64_t offered) {
    offered_ += offered;
    for (size_t i = 0; i < n; ++i)
      if (values[i] <= limit_) keep(values[i]);
  }

  // The threshold this buffer last took from the sample.
  uint64_t limit() const { return limit_; }

  // Hands the waiting values and the count of offered ones to the sample,
  // and takes its current threshold.
  void flush();

 private:
  inline void keep(uint64_t value) {
    values_[held_++] = value;
    if (held_ == kValues) flush();
  }

  SharedSample* shared_;
  uint64_t limit_;
  uint64_t offered_ = 0;
  size_t held_ = 0;
  uint64_t values_[kValues];
};

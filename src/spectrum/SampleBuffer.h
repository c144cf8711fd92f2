#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "spectrum/SpectrumSample.h"

// The one sample of a pair that several hashing threads feed, each through a
// SampleBuffer of its own: a pair then takes one table whatever the thread
// count. The sample ends the same as if one thread had added every value
// (the sample does not depend on the order of the values).
class SharedSample {
 public:
  explicit SharedSample(SpectrumSample sample)
      : sample_(std::move(sample)), limit_(sample_.limit()) {}
  SharedSample(const SharedSample&) = delete;
  SharedSample& operator=(const SharedSample&) = delete;

  // The sample's threshold as last published; it only goes down, so a stale
  // look lets values through that the sample then ignores.
  uint64_t limit() const { return limit_.load(std::memory_order_relaxed); }

  // Adds values seen once each, and `offered` to the total (every value the
  // buffer was shown, sampled or not).
  void insert(const uint64_t* values, size_t n, uint64_t offered);

  // The sample itself: only once no buffer feeds it any more.
  SpectrumSample& sample() { return sample_; }

 private:
  std::mutex mutex_;
  SpectrumSample sample_;
  std::atomic<uint64_t> limit_;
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

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "spectrum/SpectrumSample.h"

// Room for one batch of values sorted by segment, with their home slots: a
// buffer's own, so that the threads' stacks stay small.
struct SampleBatchRoom {
  // The largest batch: the few hundred values each segment then gets in
  // turn are worth its lock, whose cache line moves between the threads.
  static constexpr size_t kValues = 8192;
  uint64_t values[kValues];
  uint64_t homes[kValues];
};

// The one sample of a pair that several hashing threads feed, each through a
// SampleBuffer of its own: a pair then takes one table whatever the thread
// count. The sample ends the same as if one thread had added every value
// (the sample does not depend on the order of the values).
//
// A large sample's table is in segments that the threads fill side by side,
// each segment under a lock of its own, and nothing stops them all when the
// threshold halves: the new values are tallied by the halvings they survive
// (SampleLevel), so the distinct values below any threshold are known
// without looking at the table, and a thread that finds them at the
// capacity lowers the threshold at once. Each segment drops the values above
// it the next time a thread fills it, so the threads share that work too.
// A small table is one segment, filled and halved under one lock.
class SharedSample {
 public:
  explicit SharedSample(SpectrumSample sample);
  SharedSample(const SharedSample&) = delete;
  SharedSample& operator=(const SharedSample&) = delete;

  // The sample's threshold as last published; it only goes down, so a stale
  // look lets values through that the sample then ignores.
  uint64_t limit() const { return limit_.load(std::memory_order_relaxed); }

  // Adds values seen once each, and `offered` to the total (every value the
  // buffer was shown, sampled or not), sorting them in `room`. True when it
  // found a segment that another thread held.
  bool insert(const uint64_t* values, size_t n, uint64_t offered, SampleBatchRoom& room);

  // The sample itself: only once no buffer feeds it any more.
  SpectrumSample& sample();

 private:
  // What the threads know of one segment, each on a cache line of its own.
  struct alignas(64) Segment {
    std::mutex lock;
    unsigned halvings = 0;  // the threshold its values were last cut to
  };

  // Adds values side by side with other threads, each segment of the table
  // under its own lock.
  bool insertSideBySide(const uint64_t* values, size_t n, SampleBatchRoom& room);
  // Under the segment's lock: its values cut to the threshold, then the new ones
  // added. False, with nothing added, when it lacks room for them.
  bool fillSegment(unsigned s, const uint64_t* values, const uint64_t* homes, size_t n,
                   size_t readable, uint64_t* new_at_level);
  // Adds the tallies of a batch, then halves the threshold while the
  // distinct values below it reach the capacity.
  void countNewValues(const uint64_t* new_at_level, unsigned lowest_level);
  // Adds values with the whole sample held, halving it as they come.
  void insertAlone(const uint64_t* values, size_t n);
  // Under the lock of the whole: every segment cut to the threshold, which
  // the sample itself then takes; the sample halved while full, its
  // threshold published.
  void settle();
  // Under the lock of the whole: the tallies counted again from the table.
  void recountLevels();

  std::shared_mutex whole_;
  SpectrumSample sample_;
  std::atomic<unsigned> halvings_;
  std::atomic<uint64_t> limit_;
  std::unique_ptr<Segment[]> segments_;
  // Distinct values in the table by SampleLevel: exact for every level at or
  // above halvings_, whose values no segment drops.
  std::atomic<uint64_t> distinct_at_level_[SpectrumSample::kMaxHalvings + 1];
  std::atomic<uint64_t> offered_{0};     // not yet in the sample's total
  std::atomic<unsigned> next_first_{0};  // where the next batch starts
};

// One hashing thread's way into a SharedSample: the values below the
// threshold wait here, and go to the sample under its lock a few thousand at
// a time. Flushes when destroyed.
class SampleBuffer {
 public:
  // The largest batch: with its room, 192 KiB per thread and pair. A buffer
  // starts with batches of kFirstBatch values and takes the largest once it
  // finds a segment that another thread holds: a lone thread takes no lock
  // that another wants, and touches 48 KiB of it.
  static constexpr size_t kValues = SampleBatchRoom::kValues;
  static constexpr size_t kFirstBatch = 2048;

  explicit SampleBuffer(SharedSample& shared) : shared_(&shared), limit_(shared.limit()) {}
  SampleBuffer(const SampleBuffer&) = delete;
  SampleBuffer& operator=(const SampleBuffer&) = delete;
  ~SampleBuffer() { flush(); }

  // What the hot loop calls: one compare for most values once the sample has
  // halved a few times, and no allocation.
  inline void offer(uint64_t value) {
    ++offered_;
    // Stored whether it passes or not: while the threshold is high, half the
    // values pass and a branch on it would be mispredicted half the time.
    values_[held_] = value;
    held_ += value <= limit_;
    if (__builtin_expect(held_ == batch_, 0)) flush();
  }

  // For a pass that leaves out the values above a threshold it read earlier
  // (limit()) and counts what it was shown apart: offer() of the values it
  // kept, without counting them (countOffered).
  inline void offerSome(const uint64_t* values, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (values[i] <= limit_) keep(values[i]);
  }
  // Counts `offered` values towards the sample's total, sampled or not.
  void countOffered(uint64_t offered) { offered_ += offered; }

  // The threshold this buffer last took from the sample.
  uint64_t limit() const { return limit_; }

  // Hands the waiting values and the count of offered ones to the sample,
  // and takes its current threshold.
  void flush();

 private:
  inline void keep(uint64_t value) {
    values_[held_++] = value;
    if (held_ == batch_) flush();
  }

  SharedSample* shared_;
  uint64_t limit_;
  uint64_t offered_ = 0;
  size_t held_ = 0;
  size_t batch_ = kFirstBatch;
  uint64_t values_[kValues];
  SampleBatchRoom room_;
};

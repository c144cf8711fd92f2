/*
 * Checks that values fed to one shared sample through a buffer per thread give the same encoded
 * bytes as adding them all from one thread. Buffers meet only in the SharedSample, so each test
 * reads the sample after its buffers have been flushed or destroyed. The last case covers a buffer
 * whose idea of the threshold is out of date.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Sanitizers.h"
#include "SpectrumStreams.h"
#include "spectrum/SampleBuffer.h"
#include "spectrum/SpectrumFile.h"

namespace {

// Feeds `stream` to one shared sample from `threads` threads, each a slice
// through a buffer of its own.
std::string ThroughThreads(const std::vector<uint64_t>& stream, size_t threads, uint64_t capacity) {
  SharedSample shared(SpectrumSample(TestIdentity(), capacity));
  std::vector<std::thread> workers;
  for (size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&shared, &stream, t, threads] {
      SampleBuffer buffer(shared);
      // Thread t takes indexes t, t + threads and so on: of 4 threads, thread 1 offers 1, 5, 9. No
      // index is offered twice or left out.
      for (size_t i = t; i < stream.size(); i += threads) buffer.offer(stream[i]);
      buffer.flush();
    });
  }
  for (std::thread& w : workers) w.join();
  return EncodeSpectrumSample(shared.sample());
}

const uint64_t kDistinct = kUnderSanitizer ? 4000 : 40000;

TEST(SampleBuffer, ThreadsGiveTheSampleOfOneThread) {
  const std::vector<uint64_t> stream = KmerLikeStream(kDistinct, 21);
  for (uint64_t capacity : {2, 100, 5000, 100000}) {
    const std::string one = EncodeSpectrumSample(SampleOf(stream, capacity));
    for (size_t threads : {2, 4, 8}) {
      EXPECT_EQ(ThroughThreads(Shuffled(stream, threads), threads, capacity), one)
          << capacity << " " << threads;
    }
  }
}

TEST(SampleBuffer, DestroyedBufferHandsOverWhatItHolds) {
  SharedSample shared(SpectrumSample(TestIdentity(), 100));
  {
    SampleBuffer buffer(shared);
    buffer.offer(5);
    buffer.offer(5);
    buffer.offer(7);
  }
  EXPECT_EQ(shared.sample().size(), 2u);
  EXPECT_EQ(shared.sample().total(), 3u);
}

TEST(SampleBuffer, StaleThresholdOnlyLetsMoreThrough) {
  SharedSample shared(SpectrumSample(TestIdentity(), 4));
  SampleBuffer stale(shared);  // takes the threshold of an empty sample
  {
    SampleBuffer other(shared);
    // 64 values spread evenly over the range. Fewer than 4 may stay, so the limit falls to 2^59 -
    // 1, which keeps 0 and 1 << 58.
    for (uint64_t v = 0; v < 64; ++v) other.offer(v << 58);
  }
  ASSERT_LT(shared.limit(), UINT64_MAX);
  stale.offer(UINT64_MAX);  // below the threshold it saw; the sample drops it
  stale.offer(0);
  stale.flush();
  const SpectrumSample& sample = shared.sample();
  // 64 values from `other` and 2 from `stale`: dropped values still count towards the total.
  EXPECT_EQ(sample.total(), 66u);
  for (const SampleEntry& e : sample.sortedEntries()) EXPECT_LE(e.value, sample.limit());
  EXPECT_EQ(sample.sortedEntries()[0].count, 2u);
}

}  // namespace

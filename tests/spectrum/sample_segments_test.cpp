// A large sample's table is in segments that threads fill side by side; the
// sample must still end as if one thread had added every value, halvings
// included, and a file whose values crowd one segment is refused.

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "Sanitizers.h"
#include "SpectrumStreams.h"
#include "TempDir.h"
#include "spectrum/SampleBuffer.h"
#include "spectrum/SpectrumFile.h"

namespace {

// Large enough for a table in segments: 46000 values take 65715 slots.
constexpr uint64_t kSegmentedCapacity = 46000;

std::string ThroughThreads(const std::vector<uint64_t>& stream, size_t threads, uint64_t capacity) {
  SharedSample shared(SpectrumSample(TestIdentity(), capacity));
  std::vector<std::thread> workers;
  for (size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&shared, &stream, t, threads] {
      SampleBuffer buffer(shared);
      for (size_t i = t; i < stream.size(); i += threads) buffer.offer(stream[i]);
    });
  }
  for (std::thread& w : workers) w.join();
  return EncodeSpectrumSample(shared.sample());
}

TEST(SampleSegments, ThreadsFillingSegmentsGiveTheSampleOfOneThread) {
  ASSERT_GT(SpectrumSample(TestIdentity(), kSegmentedCapacity).segments(), 1u);
  const uint64_t distinct = kUnderSanitizer ? 60000 : 300000;
  const std::vector<uint64_t> stream = KmerLikeStream(distinct, 5);
  const SpectrumSample one = SampleOf(stream, kSegmentedCapacity);
  ASSERT_GT(one.halvings(), 0u);
  for (size_t threads : {1, 3, 8}) {
    EXPECT_EQ(ThroughThreads(Shuffled(stream, threads), threads, kSegmentedCapacity),
              EncodeSpectrumSample(one))
        << threads;
  }
}

// Values with many leading zero bits, so that the threshold halves far down
// while the threads fill: the counts of distinct values it halves by are
// kept per level, and a fault in them shows as another threshold.
TEST(SampleSegments, ThreadsHalvingFarDownGiveTheSampleOfOneThread) {
  const uint64_t distinct = kUnderSanitizer ? 60000 : 200000;
  std::vector<uint64_t> stream = KmerLikeStream(distinct, 9);
  for (uint64_t& v : stream) v >>= v % 48;
  const SpectrumSample one = SampleOf(stream, kSegmentedCapacity);
  ASSERT_GT(one.halvings(), 8u);
  for (size_t threads : {2, 8}) {
    EXPECT_EQ(ThroughThreads(Shuffled(stream, threads), threads, kSegmentedCapacity),
              EncodeSpectrumSample(one))
        << threads;
  }
}

// Keeps the calling thread, and the threads it starts, to two of its cores
// while it lives.
class OnTwoCores {
 public:
  OnTwoCores() {
    if (sched_getaffinity(0, sizeof(before_), &before_) != 0) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
      if (CPU_ISSET(cpu, &before_)) {
        CPU_SET(cpu, &two);
        ++taken;
      }
    set_ = sched_setaffinity(0, sizeof(two), &two) == 0;
  }
  ~OnTwoCores() {
    if (set_) sched_setaffinity(0, sizeof(before_), &before_);
  }
  OnTwoCores(const OnTwoCores&) = delete;
  OnTwoCores& operator=(const OnTwoCores&) = delete;

 private:
  cpu_set_t before_;
  bool set_ = false;
};

// The same values through many more threads than cores, over and over: a
// segment near the capacity runs out of room for a batch now and then, which
// then goes in with the whole sample held and counts the levels again from
// the table; the tallies of threads that filled other segments meanwhile must
// not be added on top of that count (the sample would halve once too often).
TEST(SampleSegments, ManyThreadsMeetingFullSegmentsGiveTheSampleOfOneThread) {
  // On two cores, so that threads are often stopped between their steps.
  const OnTwoCores two_cores;
  std::vector<uint64_t> stream = KmerLikeStream(kUnderSanitizer ? 60000 : 200000, 9);
  for (uint64_t& v : stream) v >>= v % 48;
  const std::string one = EncodeSpectrumSample(SampleOf(stream, kSegmentedCapacity));
  const int rounds = kUnderSanitizer ? 4 : 40;
  for (int round = 0; round < rounds; ++round) {
    const size_t threads = 3 + round % 3 * 7;
    ASSERT_EQ(ThroughThreads(Shuffled(stream, round), threads, kSegmentedCapacity), one)
        << threads << " threads, round " << round;
  }
}

// A small table is one segment: nothing changes for it.
TEST(SampleSegments, SmallTablesAreOneSegment) {
  EXPECT_EQ(SpectrumSample(TestIdentity(), 1000).segments(), 1u);
}

TEST(SampleSegments, AFileWhoseValuesCrowdOneSegmentIsRefused) {
  SpectrumSample segmented(TestIdentity(), kSegmentedCapacity);
  // Values of one segment only, more than its slots hold.
  std::string bytes = EncodeSpectrumSample(segmented);
  uint64_t entries = 0;
  std::string body;
  for (uint64_t v = 1; entries < 2000; ++v) {
    if (segmented.segmentOf(v) != 0) continue;
    ++entries;
    body.append(reinterpret_cast<const char*>(&v), 8);
    const uint32_t count = 1;
    body.append(reinterpret_cast<const char*>(&count), 4);
  }
  // The header's total and entry count (offsets 48 and 56).
  bytes.replace(48, 8, reinterpret_cast<const char*>(&entries), 8);
  bytes.replace(56, 8, reinterpret_cast<const char*>(&entries), 8);
  bytes += body;
  TempDir dir;
  const std::string path = dir.path("crowded.spectrum");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  std::string error;
  EXPECT_FALSE(LoadSpectrumSample(path, error));
  EXPECT_NE(error.find("crowds its segment of the table"), std::string::npos) << error;
}

}  // namespace

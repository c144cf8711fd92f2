/*
 * Compares the bounded sample with exact counts kept in a map. A sample keeps the values at or
 * below a threshold, halving it until fewer values than its capacity remain, while its total goes
 * on counting everything added. That outcome depends on which values occur and how often, not on
 * their order, so shuffled streams, batches and merged shards are all held to the same encoded
 * bytes. The last tests cover sizing a table from a memory budget and the memory it really
 * occupies.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "SpectrumStreams.h"
#include "spectrum/SpectrumFile.h"
#include "spectrum/SpectrumSample.h"

namespace {

std::map<uint64_t, uint64_t> Contents(const SpectrumSample& sample) {
  std::map<uint64_t, uint64_t> seen;
  for (const SampleEntry& e : sample.sortedEntries()) seen[e.value] = e.count;
  return seen;
}

// The halvings a sample of `capacity` must end with: the fewest under which
// fewer than `capacity` distinct values of the stream lie below the threshold.
unsigned ExpectedHalvings(const std::map<uint64_t, uint64_t>& counts, uint64_t capacity) {
  // Ends by h = 64 at the latest: the limit is then 0, which only the value 0 can meet, and the
  // capacities used are at least 2.
  for (unsigned h = 0;; ++h) {
    // Shifting a 64-bit value by 64 is undefined, so that step is spelled out. With values 0 to 3
    // and a capacity of 2, h = 63 gives a limit of 1 and still admits two values; h = 64 leaves
    // only 0.
    const uint64_t limit = h >= 64 ? 0 : UINT64_MAX >> h;
    uint64_t below = 0;
    for (const auto& entry : counts) below += entry.first <= limit;
    if (below < capacity) return h;
  }
}

void ExpectExactBelowThreshold(const std::vector<uint64_t>& stream, uint64_t capacity) {
  const SpectrumSample sample = SampleOf(stream, capacity);
  const std::map<uint64_t, uint64_t> counts = ExactCounts(stream);
  // Asserted first because the expected contents below are built from the sample's own limit,
  // which means something only once its halvings are known to be right.
  ASSERT_EQ(sample.halvings(), ExpectedHalvings(counts, capacity)) << "capacity " << capacity;
  std::map<uint64_t, uint64_t> expected;
  for (const auto& [value, count] : counts)
    if (value <= sample.limit()) expected[value] = count;
  EXPECT_EQ(Contents(sample), expected) << "capacity " << capacity;
  EXPECT_LT(sample.size(), capacity);
  // Values dropped or turned away by the threshold are still in the total.
  EXPECT_EQ(sample.total(), stream.size());
}

TEST(SpectrumSample, StartsEmptyAboveEveryValue) {
  const SpectrumSample sample(TestIdentity(), 100);
  EXPECT_EQ(sample.size(), 0u);
  EXPECT_EQ(sample.halvings(), 0u);
  EXPECT_EQ(sample.limit(), UINT64_MAX);
  EXPECT_EQ(sample.total(), 0u);
  EXPECT_TRUE(sample.sortedEntries().empty());
}

TEST(SpectrumSample, SmallStreamIsCountedWhole) {
  const std::vector<uint64_t> stream = KmerLikeStream(300, 1);
  const SpectrumSample sample = SampleOf(stream, 1000);
  EXPECT_EQ(sample.halvings(), 0u);
  EXPECT_EQ(Contents(sample), ExactCounts(stream));
}

TEST(SpectrumSample, TinyCapacitiesKeepExactlyTheValuesBelowTheThreshold) {
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    const std::vector<uint64_t> stream = KmerLikeStream(3000, seed);
    for (uint64_t capacity : {2, 3, 8, 50, 700}) ExpectExactBelowThreshold(stream, capacity);
  }
}

TEST(SpectrumSample, ExtremeValuesAndSmallNumbers) {
  std::vector<uint64_t> stream = {0, UINT64_MAX, 0, 1, 2, 3, UINT64_MAX - 1, 1ULL << 63};
  // All of these are below 2^22, so small capacities must halve almost to the end. At a capacity
  // of 2 only the value 0 remains, with a count of 3: two from the list above and one from v = 0
  // here.
  for (uint64_t v = 0; v < 500; ++v) stream.push_back(v * 7919);
  for (uint64_t capacity : {2, 4, 16}) ExpectExactBelowThreshold(stream, capacity);
}

TEST(SpectrumSample, OrderOfTheValuesDoesNotMatter) {
  const std::vector<uint64_t> stream = KmerLikeStream(4000, 5);
  const std::string once = EncodeSpectrumSample(SampleOf(stream, 64));
  for (uint64_t seed = 10; seed < 15; ++seed)
    EXPECT_EQ(EncodeSpectrumSample(SampleOf(Shuffled(stream, seed), 64)), once);
}

TEST(SpectrumSample, InsertValuesMatchesOneAddEach) {
  const std::vector<uint64_t> stream = KmerLikeStream(4000, 6);
  SpectrumSample batched(TestIdentity(), 64);
  batched.insertValues(stream.data(), stream.size());
  // The total is added apart from the values; it is part of the encoding, so leaving this out
  // would make the bytes differ.
  batched.addToTotal(stream.size());
  EXPECT_EQ(EncodeSpectrumSample(batched), EncodeSpectrumSample(SampleOf(stream, 64)));
}

TEST(SpectrumSample, HalveToDropsTheValuesAbove) {
  SpectrumSample sample(TestIdentity(), 100);
  // Three halvings give a limit of 2^61 - 1, so 1 << 60 stays and 1 << 61 is the first value over
  // it.
  for (uint64_t v : {1ULL, 1ULL << 60, 1ULL << 61, 3ULL << 62}) sample.add(v);
  sample.halveTo(3);
  EXPECT_EQ(sample.limit(), UINT64_MAX >> 3);
  EXPECT_EQ(Contents(sample), (std::map<uint64_t, uint64_t>{{1, 1}, {1ULL << 60, 1}}));
  sample.halveTo(1);  // never raises the threshold
  EXPECT_EQ(sample.halvings(), 3u);
  // Above the limit, so the size stays at 2, but it is the fifth value in the total.
  sample.add(1ULL << 61);
  EXPECT_EQ(sample.size(), 2u);
  EXPECT_EQ(sample.total(), 5u);
}

std::vector<SpectrumSample> Shards(const std::vector<uint64_t>& stream, size_t count,
                                   uint64_t capacity) {
  std::vector<SpectrumSample> shards;
  for (size_t s = 0; s < count; ++s) shards.emplace_back(TestIdentity(), capacity);
  // Each position goes to one shard, but repeats of a value can land in several, so merging has to
  // add up counts. The i / 13 term shifts the pattern: with 8 shards, position 13 goes to shard 4
  // rather than 3.
  for (size_t i = 0; i < stream.size(); ++i) shards[(i * 7 + i / 13) % count].add(stream[i]);
  return shards;
}

TEST(SpectrumSample, MergedShardsEqualOneRun) {
  const std::vector<uint64_t> stream = KmerLikeStream(5000, 7);
  for (uint64_t capacity : {2, 10, 64, 100000}) {
    const std::string one_run = EncodeSpectrumSample(SampleOf(stream, capacity));
    for (size_t count : {2, 3, 8}) {
      std::vector<SpectrumSample> shards = Shards(stream, count, capacity);
      std::string why;
      // Folds from the back, each shard into the one before it, so most merges take in a sample
      // that is itself merged. The shards may have halved a different number of times.
      for (size_t s = count - 1; s > 0; --s) ASSERT_TRUE(shards[s - 1].merge(shards[s], why));
      EXPECT_EQ(EncodeSpectrumSample(shards[0]), one_run) << capacity << " " << count;
    }
  }
}

TEST(SpectrumSample, MergeRefusesOtherSeedsPairsKindsAndCapacities) {
  SpectrumSample sample(TestIdentity(), 64);
  sample.add(3);
  std::string why;
  SpectrumIdentity other_pair = TestIdentity();
  other_pair.pair.k = 21;
  SpectrumIdentity other_seed = TestIdentity();
  other_seed.hash_seed = 12;
  SpectrumIdentity other_kind = TestIdentity();
  other_kind.hash_kind = HashKind::Xor;
  // Each identity differs from the sample's in one field, and that alone must be enough for a
  // refusal with a reason.
  for (const SpectrumIdentity& id : {other_pair, other_seed, other_kind}) {
    const SpectrumSample other(id, 64);
    EXPECT_FALSE(sample.merge(other, why));
    EXPECT_FALSE(why.empty());
  }
  why.clear();
  EXPECT_FALSE(sample.merge(SpectrumSample(TestIdentity(), 65), why));
  EXPECT_EQ(why, "the samples have capacities of 64 and 65 values");
  // The refused merges must have left the sample as it was.
  EXPECT_EQ(sample.total(), 1u);
  EXPECT_EQ(sample.size(), 1u);
}

TEST(SpectrumSample, MergedCountsStopAtTheLargestUint32) {
  SpectrumSample a(TestIdentity(), 8), b(TestIdentity(), 8);
  a.add(42, kSampleCountMax - 10);
  b.add(42, 100);
  std::string why;
  ASSERT_TRUE(a.merge(b, why));
  EXPECT_EQ(Contents(a).at(42), kSampleCountMax);
  // Only the count is capped: (max - 10) + 100 is max + 90, which the 64-bit total holds in full.
  EXPECT_EQ(a.total(), uint64_t{kSampleCountMax} + 90);
}

TEST(SpectrumSample, MergeWithItselfDoublesEveryCount) {
  SpectrumSample sample = SampleOf(KmerLikeStream(500, 8), 64);
  std::map<uint64_t, uint64_t> doubled = Contents(sample);
  for (auto& entry : doubled) entry.second *= 2;
  const uint64_t total = sample.total();
  std::string why;
  // Source and target are the same table here, so the merge must neither miss an entry nor add one
  // twice. No new value appears, so no halving follows.
  ASSERT_TRUE(sample.merge(sample, why));
  EXPECT_EQ(Contents(sample), doubled);
  EXPECT_EQ(sample.total(), 2 * total);
}

TEST(SpectrumSample, CapacityFromMemory) {
  EXPECT_EQ(SpectrumCapacityForMiB(kDefaultSpectrumMiB), 3914683u);
  // About three slots in ten stay free: 3914683 is seven tenths of 5592405, rounded down.
  EXPECT_EQ(SpectrumSlotsFor(3914683), 5592405u);
  EXPECT_LE(SpectrumSlotsFor(3914683) * sizeof(SampleEntry), kDefaultSpectrumMiB << 20);
  // 0 is the answer for a budget out of range, at either end.
  EXPECT_EQ(SpectrumCapacityForMiB(0), 0u);
  EXPECT_EQ(SpectrumCapacityForMiB(kMaxSpectrumMiB + 1), 0u);
  EXPECT_EQ(SpectrumCapacityForMiB(kMaxSpectrumMiB), SpectrumMaxCapacity());
  for (uint64_t mib = 1; mib < 300; mib += 7) {
    const uint64_t capacity = SpectrumCapacityForMiB(mib);
    EXPECT_LE(SpectrumSlotsFor(capacity) * sizeof(SampleEntry), mib << 20);
    EXPECT_GT(SpectrumSlotsFor(capacity), capacity);
  }
  // A capacity of 1 would mean holding fewer than one value, which no halving can reach once 0 has
  // been added, since even a limit of 0 admits it.
  EXPECT_THROW(SpectrumSample(TestIdentity(), 1), std::length_error);
  EXPECT_THROW(SpectrumSample(TestIdentity(), SpectrumMaxCapacity() + 1), std::length_error);
}

uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  // The second number in statm is the resident size in pages, hence the page size below; the first
  // is read only to get past it.
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

TEST(SpectrumSample, DefaultTablesCostMemoryOnlyWhereUsed) {
  // Every pair of a run gets one at the start; its pages come only as values
  // land in them.
  const uint64_t before = ResidentBytes();
  std::vector<SpectrumSample> samples;
  for (int i = 0; i < 8; ++i)
    samples.emplace_back(TestIdentity(), SpectrumCapacityForMiB(kDefaultSpectrumMiB));
  // Multiplying by an odd number modulo 2^64 keeps the values distinct and scatters them over the
  // range. Each of the eight samples gets 125.
  for (uint64_t v = 0; v < 1000; ++v) samples[v % 8].add(v * 0x9E3779B97F4A7C15ULL);
  EXPECT_LE(samples[0].tableBytes(), kDefaultSpectrumMiB << 20);
  EXPECT_LT(ResidentBytes(), before + (uint64_t{64} << 20));
}

}  // namespace

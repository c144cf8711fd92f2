// Every way of hashing reads feeds each pair's spectrum sample every
// qualifying window exactly once: the sample then holds exactly the k-mers
// below its threshold with their true counts, whichever scan ran.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "hash/PairGroups.h"
#include "spectrum/SampleBuffer.h"

namespace {

struct Read {
  std::string seq, qual;
};

// Reads over a small genome, so that k-mers repeat, with errors, N/n, a few
// quality bytes of either sign, and some reads longer than the eight-read pass
// takes.
std::vector<Read> repeatingReads(uint32_t seed, size_t count, size_t max_length,
                                 size_t genome_length = 4000) {
  std::mt19937 gen(seed);
  std::string genome(genome_length, 'A');
  for (char& c : genome) c = "ACGT"[gen() % 4];
  std::vector<Read> reads(count);
  for (Read& r : reads) {
    const size_t length = gen() % 9 == 0 ? gen() % (max_length + 1) : 90 + gen() % 70;
    const size_t from = gen() % genome.size();
    for (size_t i = 0; i < length; ++i) {
      char base = genome[(from + i) % genome.size()];
      const unsigned roll = gen() % 200;
      if (roll == 0) base = "Nn"[gen() % 2];
      if (roll == 1) base = "ACGT"[gen() % 4];
      if (roll == 2) base = static_cast<char>(base + 32);  // lower case
      r.seq += base;
      const unsigned q = gen() % 64;
      r.qual += static_cast<char>(q == 0 ? 128 + gen() % 128
                                         : 33 + (q < 8 ? gen() % 20 : 25 + gen() % 16));
    }
  }
  return reads;
}

// The values of every qualifying window of the pair, each hashed from
// scratch, with their counts; `windows` gets their number.
std::vector<std::pair<uint64_t, uint64_t>> exactValues(const std::vector<Read>& reads,
                                                       const std::vector<bool>& with_quality,
                                                       const ReadQualityHasher& pair,
                                                       uint64_t& windows) {
  std::vector<uint64_t> all;
  const int8_t threshold = static_cast<int8_t>(pair.q_cutoff + static_cast<uint64_t>(pair.q_base));
  for (size_t r = 0; r < reads.size(); ++r) {
    const Read& read = reads[r];
    uint64_t run = 0;
    for (size_t i = 0; i < read.seq.size(); ++i) {
      const bool usable = (read.seq[i] & 0xDF) != 'N' &&
                          (!with_quality[r] || static_cast<int8_t>(read.qual[i]) >= threshold);
      run = usable ? run + 1 : 0;
      if (run < pair.k) continue;
      Word128 fwd, rev;
      pair.rep.hashKmer(read.seq.data() + i + 1 - pair.k, fwd, rev);
      all.push_back(RepHash::minStrandValue(fwd, rev, RepHash::FoldRotationFor(pair.rep.k)));
    }
  }
  windows = all.size();
  std::sort(all.begin(), all.end());
  std::vector<std::pair<uint64_t, uint64_t>> values;
  for (uint64_t v : all) {
    if (values.empty() || values.back().first != v) values.emplace_back(v, 0);
    ++values.back().second;
  }
  return values;
}

void attachSamples(std::vector<ReadQualityHasher>& hashers, uint64_t capacity) {
  for (ReadQualityHasher& h : hashers) {
    SpectrumIdentity identity;
    identity.hash_seed = h.counter.hash_seed;
    identity.hash_kind = h.counter.hash_kind;
    identity.pair = SketchPair{h.q_cutoff, h.k};
    h.sample = SampleFeed(std::make_shared<SharedSample>(SpectrumSample(identity, capacity)));
  }
}

const SpectrumSample& sampleOf(ReadQualityHasher& h) {
  h.sample.flush();
  return h.sample.shared()->sample();
}

struct FeedCase {
  const char* name;
  std::vector<uint64_t> q;
  std::vector<int32_t> k;
  size_t max_length;
  uint64_t capacity;
  size_t reads = 600;
  size_t genome = 4000;  // bases the reads are cut from
};

// The single-pair scan, the grouped scan of several cutoffs, the eight-read
// pass (where the processor has it), the read-by-read scan, reads queued one
// at a time, and long reads hashed in pieces; with a sample that never halves
// and with one that halves several times, and with full sketch levels (a
// large error rate), whose values the sketch drops but the sample must not.
TEST(SpectrumFeed, EveryScanSamplesTheExactCountsBelowTheThreshold) {
  const FeedCase cases[] = {
      {"one pair, no halving", {0}, {31}, 300, 1 << 16},
      {"two cutoffs of one size, halving", {0, 20}, {21}, 300, 500},
      {"six pairs, halving", {0, 20}, {15, 21, 31}, 300, 2000},
      {"large sizes and long reads", {7}, {127, 255, 300}, 1300, 100},
      // Mostly distinct k-mers fill the sketches' lower levels, whose values
      // the sketch then drops.
      {"full sketch levels", {0, 1}, {25}, 200, 20000, 4000, 4000000},
  };
  uint32_t seed = 40;
  for (const FeedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Read> reads = repeatingReads(++seed, c.reads, c.max_length, c.genome);
    std::mt19937 gen(seed);
    std::vector<bool> with_quality;
    for (size_t i = 0; i < reads.size(); ++i) with_quality.push_back(gen() % 5 != 0);
    HashSettings o;
    o.q = c.q;
    o.k = c.k;
    o.seed = static_cast<int>(seed);
    o.e = 0.5;  // a tiny sketch: its levels fill
    o.hash_kind = HashKind::Min;
    enum Way { kSeparate, kGrouped, kBatched, kScalar, kQueued, kPieces, kWays };
    const char* const names[kWays] = {"separate", "grouped", "batched",
                                      "scalar",   "queued",  "pieces"};
    std::vector<std::vector<ReadQualityHasher>> sets;
    for (int w = 0; w < kWays; ++w) {
      sets.push_back(makeHashers(o));
      attachSamples(sets.back(), c.capacity);
    }
    {
      PairGroups grouped(sets[kGrouped]);
      PairGroups batched(sets[kBatched]);
      PairGroups scalar(sets[kScalar], PairGroups::Kernel::Scalar);
      PairGroups queued(sets[kQueued]);
      PairGroups pieces(sets[kPieces]);
      std::vector<ReadView> views;
      for (size_t i = 0; i < reads.size(); ++i) {
        const Read& r = reads[i];
        const char* qual = with_quality[i] ? r.qual.data() : nullptr;
        for (ReadQualityHasher& h : sets[kSeparate])
          h.processRead(r.seq.data(), r.seq.size(), qual);
        grouped.processRead(r.seq.data(), r.seq.size(), qual);
        if (queued.queuesReads() && LanePass::takesRead(r.seq.size())) {
          queued.queueRead(ReadView{r.seq.data(), r.seq.size(), qual});
        } else {
          queued.processRead(r.seq.data(), r.seq.size(), qual);
        }
        for (uint64_t first = 0; first < r.seq.size(); first += 37)
          pieces.processReadPart(r.seq.data(), r.seq.size(), qual, first, 37);
        views.push_back(ReadView{r.seq.data(), r.seq.size(), qual});
        if (gen() % 30 == 0 || i + 1 == reads.size()) {
          batched.processReads(views.data(), views.size());
          scalar.processReads(views.data(), views.size());
          views.clear();
        }
      }
      queued.flushQueued();
    }
    uint32_t full_levels = 0;  // of any pair's sketch
    for (size_t p = 0; p < sets[kSeparate].size(); ++p) {
      SCOPED_TRACE("pair " + std::to_string(p));
      uint64_t windows = 0;
      const std::vector<std::pair<uint64_t, uint64_t>> exact =
          exactValues(reads, with_quality, sets[kSeparate][p], windows);
      ASSERT_GT(windows, 0u);
      for (int w = 0; w < kWays; ++w) {
        SCOPED_TRACE(names[w]);
        const SpectrumSample& sample = sampleOf(sets[w][p]);
        EXPECT_EQ(sample.total(), windows);
        EXPECT_EQ(sample.total(), sets[w][p].counter.total);
        std::vector<SampleEntry> expected;
        uint64_t below_twice = 0;  // distinct values below the threshold before the last halving
        for (const auto& [value, count] : exact) {
          if (value <= sample.limit())
            expected.push_back(SampleEntry{value, static_cast<uint32_t>(count)});
          if (sample.halvings() > 0 && value <= (sample.limit() << 1 | 1)) ++below_twice;
        }
        const std::vector<SampleEntry> entries = sample.sortedEntries();
        ASSERT_EQ(entries.size(), expected.size());
        for (size_t e = 0; e < entries.size(); ++e) {
          EXPECT_EQ(entries[e].value, expected[e].value) << e;
          EXPECT_EQ(entries[e].count, expected[e].count) << e;
        }
        EXPECT_LT(entries.size(), c.capacity);
        // The threshold is the largest that keeps the sample below capacity.
        if (sample.halvings() > 0) {
          EXPECT_GE(below_twice, c.capacity);
        }
      }
      if (exact.size() >= c.capacity) {
        EXPECT_GT(sampleOf(sets[kSeparate][p]).halvings(), 0u);
      }
      const StreamCounter& sketch = sets[kSeparate][p].counter;
      full_levels |=
          StreamCounter::fullLevels(StreamCounter::Shape(sketch), sketch.level_sums.get());
    }
    if (c.genome > 4000) {
      EXPECT_NE(full_levels, 0u);
    }
  }
}

// Copies of a hasher (a hashing thread's set) feed the same sample through
// buffers of their own; together they give the sample of one hasher.
TEST(SpectrumFeed, CopiesOfAHasherFeedOneSample) {
  const std::vector<Read> reads = repeatingReads(77, 400, 300);
  HashSettings o;
  o.q = {0};
  o.k = {25};
  o.seed = 77;
  o.hash_kind = HashKind::Min;
  std::vector<ReadQualityHasher> one = makeHashers(o);
  std::vector<ReadQualityHasher> split = makeHashers(o);
  attachSamples(one, 300);
  attachSamples(split, 300);
  {
    std::vector<ReadQualityHasher> copy = split;
    EXPECT_NE(copy[0].sample.buffer(), split[0].sample.buffer());
    EXPECT_EQ(copy[0].sample.shared(), split[0].sample.shared());
    for (size_t i = 0; i < reads.size(); ++i) {
      const Read& r = reads[i];
      one[0].processRead(r.seq.data(), r.seq.size(), r.qual.data());
      (i % 3 ? copy : split)[0].processRead(r.seq.data(), r.seq.size(), r.qual.data());
    }
  }  // the copy's buffer flushes as it goes
  const SpectrumSample& a = sampleOf(one[0]);
  const SpectrumSample& b = sampleOf(split[0]);
  EXPECT_EQ(a.total(), b.total());
  EXPECT_EQ(a.halvings(), b.halvings());
  const std::vector<SampleEntry> ea = a.sortedEntries(), eb = b.sortedEntries();
  ASSERT_EQ(ea.size(), eb.size());
  for (size_t e = 0; e < ea.size(); ++e) {
    EXPECT_EQ(ea[e].value, eb[e].value);
    EXPECT_EQ(ea[e].count, eb[e].count);
  }
}

// Hashers without a sample take none: the run without --hist is untouched.
TEST(SpectrumFeed, HashersWithoutASampleHaveNoBuffer) {
  HashSettings o;
  o.k = {21};
  o.q = {0};
  o.seed = 1;
  std::vector<ReadQualityHasher> hashers = makeHashers(o);
  EXPECT_EQ(hashers[0].sample.buffer(), nullptr);
  const std::vector<ReadQualityHasher> copies = hashers;
  EXPECT_EQ(copies[0].sample.buffer(), nullptr);
}

}  // namespace

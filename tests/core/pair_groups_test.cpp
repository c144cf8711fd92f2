#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "hash/PairGroups.h"

namespace {

struct Read {
  std::string seq, qual;
};

std::vector<Read> randomReads(uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<Read> reads(300);
  for (Read& r : reads) {
    const size_t length = gen() % 160;
    for (size_t i = 0; i < length; ++i) {
      r.seq += "ACGTACGTacgtN"[gen() % (gen() % 50 == 0 ? 13 : 12)];
      r.qual += static_cast<char>(33 + (gen() % 8 == 0 ? gen() % 42 : 28 + gen() % 14));
    }
  }
  return reads;
}

bool sameSketch(const StreamCounter& a, const StreamCounter& b) {
  return a.total == b.total &&
         std::equal(a.counters.get(), a.counters.get() + a.counterWords(), b.counters.get()) &&
         std::equal(a.level_sums.get(), a.level_sums.get() + 32, b.level_sums.get());
}

// Grouping pairs by k must leave every sketch exactly as scanning each pair
// on its own does, for any mix of cutoffs (repeated ones included), sizes,
// value kinds, and reads with or without qualities.
TEST(PairGroups, SketchesEqualThoseOfSeparateHashers) {
  const std::vector<Read> reads = randomReads(5);
  for (HashKind kind : {HashKind::Xor, HashKind::Min}) {
    for (bool with_quality : {true, false}) {
      HashSettings o;
      o.q = {0, 20, 20, 29, 7};
      o.k = {21, 5, 31, 21};
      o.seed = 3;
      o.e = 0.2;
      o.hash_kind = kind;
      std::vector<ReadQualityHasher> separate = makeHashers(o);
      std::vector<ReadQualityHasher> grouped = makeHashers(o);
      PairGroups groups(grouped);
      for (const Read& r : reads) {
        const char* qual = with_quality ? r.qual.data() : nullptr;
        for (ReadQualityHasher& h : separate) h.processRead(r.seq.data(), r.seq.size(), qual);
        groups.processRead(r.seq.data(), r.seq.size(), qual);
      }
      for (size_t p = 0; p < separate.size(); ++p) {
        EXPECT_GT(separate[p].counter.total, 0u) << p;
        EXPECT_TRUE(sameSketch(separate[p].counter, grouped[p].counter))
            << "pair " << p << (with_quality ? " with" : " without") << " qualities";
      }
    }
  }
}

// Reads that reach every corner of the eight-read pass: lengths from empty to
// beyond the longest it takes, N/n and other letters (which have table
// entries of their own), quality bytes of both signs, and reads without
// qualities in the same batch as reads with them.
std::vector<Read> mixedReads(uint32_t seed, size_t count, size_t max_length) {
  std::mt19937 gen(seed);
  std::vector<Read> reads(count);
  const char kLetters[] = "ACGTACGTACGTACGTacgtNnRY.-*";
  for (Read& r : reads) {
    const size_t length = gen() % 7 == 0 ? gen() % (max_length + 1) : 100 + gen() % 60;
    const bool clean = gen() % 3 != 0;
    for (size_t i = 0; i < length; ++i) {
      r.seq += kLetters[gen() % (clean ? 16 : sizeof kLetters - 1)];
      const unsigned roll = gen() % 64;
      r.qual += static_cast<char>(roll == 0 ? 128 + gen() % 128
                                            : 33 + (roll < 8 ? gen() % 20 : 20 + gen() % 22));
    }
  }
  return reads;
}

struct LaneCase {
  const char* name;
  std::vector<uint64_t> q;
  std::vector<int32_t> k;
  double e;
  size_t max_length;
};

// Batches of reads, through the eight-read pass (all sizes at once, values
// added after hashing, where the processor has it) and through the
// read-by-read scan, must leave every sketch as each pair's own scan does: for k from 1 to beyond
// what the pass takes, windows across word rotations (63, 64, 65, 127, 128), cutoffs that wrap
// around the signed byte, full levels (small tables), reads too long for the pass, and both value
// kinds. Where the pass takes every pair, reads queued one at a time from a
// buffer that the next read overwrites (as a reader's buffer is) must give the
// same sketches: the pass keeps its own copies until it hashes them.
TEST(PairGroups, BatchesOfReadsGiveTheSketchesOfSeparateHashers) {
  const LaneCase cases[] = {
      {"one pair", {0}, {31}, 0.01, 200},
      {"six pairs", {0, 20}, {21, 31, 41}, 0.2, 300},
      {"tiny and rotation sizes", {0, 25}, {1, 2, 5, 63, 64, 65}, 0.2, 200},
      {"large sizes and long reads", {7}, {127, 128, 255, 256, 300}, 0.05, 1300},
      {"wrapped and repeated cutoffs", {0, 100, 20, 20, 94}, {17, 17, 33}, 0.2, 600},
  };
  uint32_t seed = 11;
  for (const LaneCase& c : cases) {
    for (HashKind kind : {HashKind::Xor, HashKind::Min}) {
      const std::vector<Read> reads = mixedReads(++seed, 700, c.max_length);
      HashSettings o;
      o.q = c.q;
      o.k = c.k;
      o.seed = static_cast<int>(seed);
      o.e = c.e;
      o.hash_kind = kind;
      std::vector<ReadQualityHasher> separate = makeHashers(o);
      std::vector<ReadQualityHasher> batched = makeHashers(o);
      std::vector<ReadQualityHasher> scalar = makeHashers(o);
      std::vector<ReadQualityHasher> queued = makeHashers(o);
      PairGroups groups(batched);
      PairGroups scalar_groups(scalar, PairGroups::Kernel::Scalar);
      PairGroups queue_groups(queued);
      const bool every_size_in_lanes =
          *std::max_element(c.k.begin(), c.k.end()) <= static_cast<int32_t>(LanePass::kMaxK);
      EXPECT_EQ(queue_groups.queuesReads(), LaneScanAvailable() && every_size_in_lanes) << c.name;
      std::vector<ReadView> views;
      std::string reused;
      std::mt19937 gen(seed);
      for (size_t i = 0; i < reads.size(); ++i) {
        const Read& r = reads[i];
        const char* qual = gen() % 5 == 0 ? nullptr : r.qual.data();
        for (ReadQualityHasher& h : separate) h.processRead(r.seq.data(), r.seq.size(), qual);
        views.push_back(ReadView{r.seq.data(), r.seq.size(), qual});
        if (queue_groups.queuesReads() && LanePass::takesRead(r.seq.size())) {
          reused.assign(r.seq + r.qual);
          queue_groups.queueRead(
              ReadView{reused.data(), r.seq.size(), qual ? reused.data() + r.seq.size() : nullptr});
          std::fill(reused.begin(), reused.end(), 'N');
        } else {
          queue_groups.processRead(r.seq.data(), r.seq.size(), qual);
        }
        // Batches of every size, down to one read and below eight.
        if (gen() % 40 == 0 || i + 1 == reads.size()) {
          groups.processReads(views.data(), views.size());
          scalar_groups.processReads(views.data(), views.size());
          views.clear();
        }
      }
      queue_groups.flushQueued();
      for (size_t p = 0; p < separate.size(); ++p) {
        EXPECT_GT(separate[p].counter.total, 0u) << c.name << " pair " << p;
        EXPECT_TRUE(sameSketch(separate[p].counter, batched[p].counter))
            << c.name << ", pair " << p << (kind == HashKind::Min ? ", min" : ", xor");
        EXPECT_TRUE(sameSketch(separate[p].counter, scalar[p].counter))
            << c.name << ", pair " << p << (kind == HashKind::Min ? ", min" : ", xor")
            << ", read-by-read scan";
        EXPECT_TRUE(sameSketch(separate[p].counter, queued[p].counter))
            << c.name << ", pair " << p << (kind == HashKind::Min ? ", min" : ", xor")
            << ", queued one at a time";
      }
    }
  }
}

}  // namespace

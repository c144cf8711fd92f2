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
      ProgramOptions o;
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

}  // namespace

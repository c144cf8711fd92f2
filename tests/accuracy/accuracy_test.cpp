// Estimates against exact counts, and the xor value pinned to its results.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Sanitizers.h"
#include "hash/ReadQualityHasher.h"
#include "io/fastx/FastxSource.h"

namespace {

// An empty `qual` means the read came without qualities, and exactCounts and sketchOf then apply
// no cutoff to it.
struct Read {
  std::string seq, qual;
};

// Gives an empty list when the file cannot be opened, so a caller must check the number of reads
// before trusting any comparison. Sequence and qualities are copied out of the view by length,
// because the same view is filled again for the next read.
std::vector<Read> readAll(const std::string& path) {
  std::vector<Read> reads;
  std::unique_ptr<ReadSource> source = OpenFastxSource(path);
  ReadView r;
  while (source && source->next(r))
    reads.push_back({std::string(r.seq, r.len), r.qual ? std::string(r.qual, r.len) : ""});
  return reads;
}

// F0 is the number of distinct k-mers, f1 of those seen exactly once, F1 of all occurrences.
struct Exact {
  uint64_t F0 = 0, f1 = 0, F1 = 0;
};

// Canonical k-mers (k <= 32) packed two bits per base; N and bases below the
// cutoff break a run.
Exact exactCounts(const std::vector<Read>& reads, uint64_t q, int k) {
  std::unordered_map<uint64_t, uint32_t> counts;
  // Shifting a 64-bit value by 64 is undefined, so k = 32 gets its full mask separately.
  const uint64_t mask = k == 32 ? ~uint64_t{0} : (uint64_t{1} << (2 * k)) - 1;
  for (const Read& read : reads) {
    uint64_t fwd = 0, rev = 0;
    int run = 0;
    for (size_t i = 0; i < read.seq.size(); ++i) {
      int code = -1;
      // Clearing bit 0x20 folds lower case onto upper: 'a' (0x61) becomes 'A' (0x41).
      switch (read.seq[i] & 0xDF) {
        case 'A':
          code = 0;
          break;
        case 'C':
          code = 1;
          break;
        case 'G':
          code = 2;
          break;
        case 'T':
          code = 3;
          break;
      }
      // The cutoff itself passes: with q = 20, '5' (53 - 33 = 20) is kept and '4' (19) breaks the
      // run.
      if (code < 0 || (!read.qual.empty() && static_cast<uint64_t>(read.qual[i] - 33) < q)) {
        // fwd and rev may keep stale bases, since the k bases needed before the next count push
        // them all out.
        run = 0;
        continue;
      }
      fwd = ((fwd << 2) | static_cast<uint64_t>(code)) & mask;
      // 3 - code is the complement, entering at the top while older bases move down, so rev is
      // always the reverse complement of fwd. For k = 3, ACG gives fwd = 6 (00 01 10) and rev = 27
      // (01 10 11, CGT); the smaller, 6, is the key for both strands.
      rev = (rev >> 2) | (static_cast<uint64_t>(3 - code) << (2 * (k - 1)));
      if (++run >= k) ++counts[std::min(fwd, rev)];
    }
  }
  Exact e;
  for (const auto& entry : counts) {
    ++e.F0;
    e.f1 += entry.second == 1;
    e.F1 += entry.second;
  }
  return e;
}

StreamCounter sketchOf(const std::vector<Read>& reads, uint64_t q, int k, HashKind kind, int seed) {
  HashSettings o;
  o.q = {q};
  o.k = {k};
  o.seed = seed;
  o.hash_kind = kind;
  std::vector<ReadQualityHasher> hashers = makeHashers(o);
  // With one q and one k in the settings, the first hasher is the one used. A null quality pointer
  // stands for a read without qualities.
  for (const Read& r : reads)
    hashers[0].processRead(r.seq.data(), r.seq.size(), r.qual.empty() ? nullptr : r.qual.data());
  StreamCounter result(hashers[0].counter);
  result.merge(hashers[0].counter);
  return result;
}

// Signed: negative when the estimate is too low. Both numbers become double before the
// subtraction, which would wrap around in unsigned arithmetic. `exact` must not be 0.
double relativeError(uint64_t estimate, uint64_t exact) {
  return (static_cast<double>(estimate) - static_cast<double>(exact)) / static_cast<double>(exact);
}

// Reads sampled from a random genome (both strands) with quality-driven
// substitution errors: many error k-mers seen once, as in real data.
std::vector<Read> simulatedReads(uint32_t seed) {
  std::mt19937 gen(seed);
  std::string genome(200000, 'A');
  for (char& c : genome) c = "ACGT"[gen() & 3];
  const size_t length = 100;
  std::vector<Read> reads(20000);
  for (Read& read : reads) {
    const size_t at = gen() % (genome.size() - length);
    read.seq = genome.substr(at, length);
    read.qual.assign(length, 'I');
    for (size_t i = 0; i < length; ++i) {
      // High qualities falling along the read, with about 8 % low dips.
      const int dip = gen() % 100 < 8 ? 25 : static_cast<int>(gen() % 8);
      // Runs from 38 at the start down to 38 - 12 - 7 = 19 at the last base without a dip; a dip
      // there gives 1, which is raised to 2.
      const int phred = 38 - static_cast<int>(i / 8) - dip;
      read.qual[i] = static_cast<char>(33 + std::max(2, phred));
      // Phred scale: quality 20 means an error chance of 0.01, quality 2 about 0.63.
      const double error = std::pow(10.0, -std::max(2, phred) / 10.0);
      if (std::uniform_real_distribution<double>(0, 1)(gen) < error)
        read.seq[i] = "ACGT"[(std::string("ACGT").find(read.seq[i]) + 1 + gen() % 3) % 4];
    }
    // About half the reads are turned to the other strand after the errors are in, and the
    // qualities are reversed along with the bases so that each stays with its own base.
    if (gen() & 1) {
      std::string rc(read.seq.rbegin(), read.seq.rend());
      for (char& c : rc) c = "TGCA"[std::string("ACGT").find(c)];
      read.seq = rc;
      read.qual.assign(read.qual.rbegin(), read.qual.rend());
    }
  }
  return reads;
}

void expectMinHashWithinOnePercent(const std::vector<Read>& reads, uint64_t q, int k,
                                   const Exact& exact) {
  const StreamCounter s = sketchOf(reads, q, k, HashKind::Min, 12345);
  // The total is counted rather than estimated, so it must match exactly; only F0 and f1 get the 1
  // % margin.
  EXPECT_EQ(s.total, exact.F1);
  EXPECT_LT(std::fabs(relativeError(s.F0(), exact.F0)), 0.01)
      << "Q " << q << " k " << k << ": F0 " << s.F0() << " exact " << exact.F0;
  EXPECT_LT(std::fabs(relativeError(s.f1(), exact.f1)), 0.01)
      << "Q " << q << " k " << k << ": f1 " << s.f1() << " exact " << exact.f1;
}

TEST(Accuracy, MinHashOnRealReadsWithinOnePercent) {
  const std::vector<Read> reads = readAll(CORVANE_SHARED_DATA "/sample.fq.gz");
  ASSERT_EQ(reads.size(), 20000u);
  // Exact figures of this file, from an independent exact count.
  expectMinHashWithinOnePercent(reads, 0, 21, {521954, 469427, 1199824});
  // Ten fewer windows in each of the 20000 reads explain the F1 drop of 200000 from k = 21.
  expectMinHashWithinOnePercent(reads, 0, 31, {612138, 572483, 999824});
}

// Checks exactCounts itself against fixed figures, because the simulated-reads test takes its
// results as the truth.
TEST(Accuracy, ExactCounterAgreesWithReferenceCounts) {
  const std::vector<Read> reads = readAll(CORVANE_SHARED_DATA "/sample.fq.gz");
  const Exact e = exactCounts(reads, 20, 31);
  EXPECT_EQ(e.F0, 18860u);
  EXPECT_EQ(e.f1, 16601u);
  EXPECT_EQ(e.F1, 45324u);
}

TEST(Accuracy, MinHashOnSimulatedReadsWithErrorsWithinOnePercent) {
  if (kUnderSanitizer) GTEST_SKIP() << "an accuracy check; the other tests cover this code";
  const std::vector<Read> reads = simulatedReads(3);
  for (int k : {21, 31}) {
    for (uint64_t q : {0, 20}) {
      const Exact exact = exactCounts(reads, q, k);
      // Keeps the relative error meaningful: above 20000 single k-mers, 1 % is at least 200 of
      // them.
      ASSERT_GT(exact.f1, 20000u) << q << " " << k;
      expectMinHashWithinOnePercent(reads, q, k, exact);
    }
  }
}

// The xor value, the earlier default, is part of every sketch file and result
// written before min became the default: these figures must not change.
TEST(Accuracy, XorValueResultsArePinned) {
  const std::vector<Read> reads = readAll(CORVANE_SOURCE_DIR "/example/reads.fq.gz");
  struct Pinned {
    uint64_t q;
    int k;
    const char* tsv;
  };
  // Compared as whole text with seed 1, so a change in the report's format fails here just as a
  // changed estimate does.
  const Pinned pinned[] = {{0, 21, "51636\t46660\t119955\n"},
                           {0, 31, "61778\t57701\t99955\n"},
                           {20, 21, "1296\t1195\t4778\n"},
                           {20, 31, "848\t810\t1820\n"}};
  for (const Pinned& p : pinned)
    EXPECT_EQ(sketchOf(reads, p.q, p.k, HashKind::Xor, 1).report(true), p.tsv) << p.q << " " << p.k;
}

}  // namespace

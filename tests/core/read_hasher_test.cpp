/*
 * Feeds short reads to ReadQualityHasher and checks which k-mer windows reach its sketch and with
 * what values. Several tests build two hashers from the same settings and let one scan a whole
 * read. The other gets a rewritten form of that read, or has the expected windows added to its
 * sketch one by one, and the two sketches must then match. This works only because a fixed nonzero
 * seed gives both the same hash table. The last tests cover makeHashers, which turns lists of
 * cutoffs and sizes into one hasher per pair.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Sequences.h"
#include "hash/ReadQualityHasher.h"

namespace {

// The default seed is fixed and nonzero because 0 would draw one from the clock, and hashers built
// by separate calls would then disagree.
HashSettings optionsWith(std::vector<uint64_t> q, std::vector<int32_t> k, int seed = 17,
                         HashKind kind = HashKind::Min) {
  HashSettings o;
  o.q = std::move(q);
  o.k = std::move(k);
  o.seed = seed;
  o.e = 0.2;
  o.hash_kind = kind;
  return o;
}

// The values a hasher hands to its sketch, recovered by hashing each expected
// window from scratch.
uint64_t windowValue(const ReadQualityHasher& h, const std::string& window) {
  // Hashing on a copy leaves the hasher's own state untouched. The copy brings the table and k
  // along, so h must already be set to its pair and the window must hold at least k characters.
  RepHash rep = h.rep;
  rep.hashKmer(window.data());
  return TakesSmallerStrand(h.counter.hash_kind) ? rep.minStrandValue() : rep.hashValue();
}

ReadQualityHasher hasherFor(uint64_t q, int k, HashKind kind = HashKind::Min) {
  ReadQualityHasher h(optionsWith({q}, {k}, 17, kind));
  h.setPair(q, k);
  return h;
}

const HashKind kBothKinds[] = {HashKind::Min, HashKind::Xor};

// The number of words compared comes from a alone, so b needs a table at least as large; the
// shared e of 0.2 sees to that here.
bool sameSketch(const StreamCounter& a, const StreamCounter& b) {
  return a.total == b.total &&
         std::equal(a.counters.get(), a.counters.get() + a.counterWords(), b.counters.get());
}

std::string randomBases(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[gen() & 3];
  return s;
}

// A stretch of L unbroken bases gives L - k + 1 values, or none when L is below k; 50 clean bases
// with k 11 give 40.
struct CountCase {
  const char* name;
  std::string seq;
  std::string qual;  // empty: no qualities
  uint64_t q;
  int k;
  uint64_t values;
};

TEST(ReadQualityHasher, NumberOfWindowsHashed) {
  const std::string read = randomBases(50, 1);
  std::string with_n = read;
  // A break at index 20 leaves 20 bases before it and 29 after: 10 + 19 windows for k 11, and 20 +
  // 29 = 49 for k 1.
  with_n[20] = 'N';
  std::string with_low = read;
  std::string qual(50, 'I');
  std::string low_qual = qual;
  low_qual[20] = '#';               // Phred 2
  std::string exact_qual(50, '5');  // Phred 20 exactly
  const CountCase cases[] = {
      {"shorter than k", read.substr(0, 10), qual.substr(0, 10), 0, 11, 0},
      {"empty", "", "", 0, 1, 0},
      {"exactly k", read.substr(0, 11), qual.substr(0, 11), 0, 11, 1},
      {"clean read", read, qual, 0, 11, 40},
      {"N in the middle", with_n, qual, 0, 11, 10 + 19},
      {"lower-case n", std::string(with_n).replace(20, 1, "n"), qual, 0, 11, 29},
      {"low quality base", read, low_qual, 20, 11, 29},
      {"quality equal to cutoff passes", read, exact_qual, 20, 11, 40},
      {"quality below cutoff everywhere", read, exact_qual, 21, 11, 0},
      {"no qualities", read, "", 60, 11, 40},
      {"no qualities, N still breaks", with_n, "", 60, 11, 29},
      {"k of 1", with_n, qual, 0, 1, 49},
  };
  for (const CountCase& c : cases) {
    ReadQualityHasher h = hasherFor(c.q, c.k);
    // A null quality pointer switches the cutoff off, so the cases with q 60 lose windows to N
    // alone.
    h.processRead(c.seq.data(), c.seq.size(), c.qual.empty() ? nullptr : c.qual.data());
    EXPECT_EQ(h.counter.total, c.values) << c.name;
  }
}

// Random short reads with N and low-quality bases anywhere (first, last,
// side by side, every k-th): the sketch equals the one built from the windows
// that a naive search finds, each hashed from scratch.
TEST(ReadQualityHasher, EqualsHashingEveryCleanWindowFromScratch) {
  std::mt19937 gen(5);
  for (int trial = 0; trial < 3000; ++trial) {
    // The kind alternates every second trial and qualities are dropped every third, so six trials
    // in a row cover the four combinations.
    const HashKind kind = kBothKinds[trial % 2];
    const int k = 1 + static_cast<int>(gen() % 9);
    const size_t len = gen() % 30;
    std::string seq = randomBases(len, static_cast<uint32_t>(trial));
    std::string qual(len, 'I');
    for (size_t i = 0; i < len; ++i) {
      const uint32_t roll = gen() % 12;
      if (roll == 0) seq[i] = "Nn"[gen() & 1];
      if (roll == 1) qual[i] = '#';
    }
    const bool with_quality = trial % 3 != 0;
    ReadQualityHasher h = hasherFor(20, k, kind);
    ReadQualityHasher expected = hasherFor(20, k, kind);
    h.processRead(seq.data(), len, with_quality ? qual.data() : nullptr);
    // Written as a sum because len - k is unsigned and would wrap for a read shorter than k, which
    // must give no window.
    for (size_t start = 0; start + k <= len; ++start) {
      bool clean = true;
      // Clearing bit 0x20 turns n into N. Of the two qualities used, '#' is Phred 2 and fails the
      // cutoff of 20, while 'I' is Phred 40 and passes.
      for (size_t i = start; i < start + k; ++i)
        clean = clean && (seq[i] & 0xDF) != 'N' && (!with_quality || qual[i] != '#');
      if (clean) expected.counter.addHash(windowValue(expected, seq.substr(start, k)));
    }
    ASSERT_TRUE(sameSketch(h.counter, expected.counter))
        << "trial " << trial << ": " << seq << " " << qual << " k " << k;
  }
}

TEST(ReadQualityHasher, QualityOfAnNIsNeverRead) {
  // The N's quality is a low character; the window after it must not care.
  ReadQualityHasher h = hasherFor(30, 3);
  // The N at index 3 leaves ACG on either side, one window each. Both have the same value, yet
  // total counts them as 2.
  const std::string seq = "ACGNACG";
  const std::string qual = "III!III";
  h.processRead(seq.data(), seq.size(), qual.data());
  EXPECT_EQ(h.counter.total, 2u);
}

TEST(ReadQualityHasher, WindowsAfterABreakAreHashedFromScratch) {
  for (HashKind kind : kBothKinds) {
    ReadQualityHasher rolled = hasherFor(0, 4, kind);
    ReadQualityHasher by_hand = hasherFor(0, 4, kind);
    const std::string seq = "ACGTTNGGCATAC";
    rolled.processRead(seq.data(), seq.size(), nullptr);
    // ACGTT before the N gives two windows of 4 and GGCATAC after it gives four.
    for (const char* w : {"ACGT", "CGTT", "GGCA", "GCAT", "CATA", "ATAC"})
      by_hand.counter.addHash(windowValue(by_hand, w));
    EXPECT_TRUE(sameSketch(rolled.counter, by_hand.counter));
  }
}

TEST(ReadQualityHasher, LowerCaseAndReverseComplementGiveTheSameSketch) {
  const std::string read = randomBases(300, 2);
  std::string qual(300, 'I');
  // Low bases at 0, 97, 194 and 291 leave three stretches of 96, so even k 64 keeps 33 windows in
  // each; the 8 bases at the end give none.
  for (size_t i = 0; i < qual.size(); i += 97) qual[i] = '#';
  std::string lower = read;
  for (char& c : lower) c = static_cast<char>(c | 0x20);
  const std::string twin = ReverseComplement(read);
  // Qualities are reversed but not complemented, so each score stays with its base and the same
  // windows break on the other strand.
  const std::string twin_qual(qual.rbegin(), qual.rend());

  for (int k : {15, 31, 64}) {
    ReadQualityHasher a = hasherFor(20, k), b = hasherFor(20, k), c = hasherFor(20, k);
    a.processRead(read.data(), read.size(), qual.data());
    b.processRead(lower.data(), lower.size(), qual.data());
    c.processRead(twin.data(), twin.size(), twin_qual.data());
    EXPECT_GT(a.counter.total, 0u);
    EXPECT_TRUE(sameSketch(a.counter, b.counter)) << k;
    EXPECT_TRUE(sameSketch(a.counter, c.counter)) << k;
  }
}

// Both strands of a palindrome hash alike, so their XOR is 0.
TEST(ReadQualityHasher, XorValueOfAPalindromeGoesToTopLevelCounterZero) {
  // The read is exactly one window long, hence a count of 1.
  ReadQualityHasher h = hasherFor(0, 4, HashKind::Xor);
  h.processRead("ACGT", 4, nullptr);
  EXPECT_EQ(h.counter.counterAt(31, 0), 1u);
}

TEST(ReadQualityHasher, CutoffAndOffsetFormASignedByteThreshold) {
  // The cutoff of 10 is added to the offset of 64. Of the two windows of 3, ACG has only J and is
  // counted, while CGT ends on the I.
  HashSettings o = optionsWith({10}, {3});
  o.q_base = 64;
  ReadQualityHasher h(o);
  h.setPair(10, 3);
  // Threshold is 'J' (74): 'J' passes, 'I' breaks.
  h.processRead("ACGT", 4, "JJJI");
  EXPECT_EQ(h.counter.total, 1u);
}

TEST(MakeHashers, PairOrderSharedTableAndEmptySketches) {
  const HashSettings o = optionsWith({0, 20}, {21, 31});
  std::vector<ReadQualityHasher> hashers = makeHashers(o);
  ASSERT_EQ(hashers.size(), 4u);
  // Pairs come out with the cutoff as the outer loop and k as the inner one.
  const uint64_t expected_q[] = {0, 0, 20, 20};
  const uint64_t expected_k[] = {21, 31, 21, 31};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(hashers[i].q_cutoff, expected_q[i]);
    EXPECT_EQ(hashers[i].k, expected_k[i]);
    EXPECT_EQ(hashers[i].rep.k, expected_k[i]);
    EXPECT_EQ(hashers[i].rep.table[9].w1, hashers[0].rep.table[9].w1);
    EXPECT_EQ(hashers[i].counter.total, 0u);
    EXPECT_EQ(hashers[i].counter.hash_seed, 17);
    // The sketch knows its pair, and so does every copy the threads make.
    const SketchPair pair{expected_q[i], expected_k[i]};
    EXPECT_TRUE(hashers[i].counter.pair == pair) << i;
    EXPECT_TRUE(ReadQualityHasher(hashers[i]).counter.pair == pair) << i;
  }
  // Without sizes there is no pair to form, so the result is empty rather than an error.
  EXPECT_TRUE(makeHashers(optionsWith({0}, {})).empty());
}

TEST(MakeHashers, ClockSeedIsRecordedInTheSketch) {
  const std::vector<ReadQualityHasher> hashers = makeHashers(optionsWith({0}, {21}, 0));
  ASSERT_EQ(hashers.size(), 1u);
  // The seed actually drawn must replace the 0, since it is what lets the same table be built
  // again, as the next lines do.
  EXPECT_NE(hashers[0].counter.hash_seed, 0);
  RepHash again;
  again.seed(hashers[0].counter.hash_seed);
  EXPECT_EQ(again.table[3].w0, hashers[0].rep.table[3].w0);
}

}  // namespace

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Sequences.h"
#include "hash/RepHash.h"

namespace {

RepHash seeded(int k, int seed = 1) {
  RepHash h;
  h.seed(seed);
  h.init(k);
  return h;
}

// k is the length of the string, so values of strings of different lengths come from different
// rotations.
uint64_t valueOf(const std::string& kmer, int seed = 1) {
  RepHash h = seeded(static_cast<int>(kmer.size()), seed);
  h.hashKmer(kmer.data());
  return h.hashValue();
}

std::string randomBases(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[gen() & 3];
  return s;
}

TEST(RepHash, TableOfSeedOneMatchesTheWorkedEntry) {
  const RepHash h = seeded(3);
  // Entry 1 belongs to 'A', whose low five bits are 1 (0x41 & 31).
  EXPECT_EQ(h.table[1].w1, 0x4D65AACBFFC11E85ULL);
  EXPECT_EQ(h.table[1].w0, 0x00077EFF20CCC389ULL);
}

TEST(RepHash, WorkedValues) {
  // ACG and CGT are reverse complements of each other, as are AC and GT, so each pair shares a
  // value. ACGT is its own reverse complement: both strands hash alike and cancel out to 0.
  EXPECT_EQ(valueOf("ACG"), 0xA7C2DBD1725CE0C9ULL);
  EXPECT_EQ(valueOf("acg"), 0xA7C2DBD1725CE0C9ULL);
  EXPECT_EQ(valueOf("CGT"), 0xA7C2DBD1725CE0C9ULL);
  EXPECT_EQ(valueOf("AC"), 0x2A7DB3DBCB6EA067ULL);
  EXPECT_EQ(valueOf("GT"), 0x2A7DB3DBCB6EA067ULL);
  EXPECT_EQ(valueOf("ACGT"), 0u);
}

TEST(RepHash, SeedingIsRepeatableAndNegativeSeedsUseTheirBitPattern) {
  EXPECT_EQ(valueOf("ACGTTGCA", 7), valueOf("ACGTTGCA", 7));
  EXPECT_NE(valueOf("ACGTTGCA", 7), valueOf("ACGTTGCA", 8));
  RepHash negative = seeded(5, -1);
  RepHash pattern = seeded(5, static_cast<int>(0xFFFFFFFFu));
  // The table is indexed by five bits of a character, hence 32 entries.
  for (int c = 0; c < 32; ++c) EXPECT_EQ(negative.table[c].w0, pattern.table[c].w0);
}

TEST(RepHash, ClockSeedIsReportedAndReproducesTheTable) {
  RepHash clock;
  const int used = clock.seed(0);
  EXPECT_NE(used, 0);
  RepHash again;
  again.seed(used);
  EXPECT_EQ(clock.table[7].w1, again.table[7].w1);
}

TEST(RepHash, RotationByKForWordBoundaries) {
  struct Case {
    int k;
    uint64_t shift, highmask;
  };
  // The shift is k mod 64 and the mask has that many of its top bits set: 65 gives shift 1 and bit
  // 63 alone, 63 gives all bits but the lowest. 64 and 128 share shift 0 and an empty mask, so the
  // comparison with single rotations matters most there.
  const Case cases[] = {{64, 0, 0},
                        {128, 0, 0},
                        {63, 63, ~uint64_t{1}},
                        {65, 1, 1ULL << 63},
                        {127, 63, ~uint64_t{1}},
                        {1, 1, 1ULL << 63}};
  for (const Case& c : cases) {
    const RepHash h = seeded(c.k);
    EXPECT_EQ(h.k_shift, c.shift) << c.k;
    EXPECT_EQ(h.k_highmask, c.highmask) << c.k;
    // rolk must equal k single-bit rotations.
    Word128 expected = h.table[5];
    for (int i = 0; i < c.k; ++i) expected = h.rol1(expected);
    const Word128 got = h.rolk(h.table[5]);
    EXPECT_EQ(got.w0, expected.w0) << c.k;
    EXPECT_EQ(got.w1, expected.w1) << c.k;
  }
}

TEST(RepHash, RollingEqualsHashingFromScratch) {
  // The stretch in the middle holds lower case, N and other characters, which roll must treat just
  // as hashKmer does.
  const std::string seq = randomBases(400, 3) + "acgtNnRY.-" + randomBases(300, 4);
  for (int k : {1, 2, 31, 32, 33, 63, 64, 65, 127, 128, 129}) {
    RepHash rolling = seeded(k, 11);
    RepHash fresh = seeded(k, 11);
    rolling.hashKmer(seq.data());
    for (size_t start = 1; start + k <= seq.size(); ++start) {
      // The first argument is the character that leaves the window and the second the one that
      // enters. With k 2, the step to start 1 drops index 0 and takes in index 2.
      rolling.roll(seq[start - 1], seq[start + k - 1]);
      fresh.hashKmer(seq.data() + start);
      ASSERT_EQ(rolling.fwd.w0, fresh.fwd.w0) << "k " << k << " at " << start;
      ASSERT_EQ(rolling.fwd.w1, fresh.fwd.w1) << "k " << k << " at " << start;
      ASSERT_EQ(rolling.rev.w0, fresh.rev.w0) << "k " << k << " at " << start;
      ASSERT_EQ(rolling.rev.w1, fresh.rev.w1) << "k " << k << " at " << start;
    }
  }
}

TEST(RepHash, StrandsAgreeForEveryValueKind) {
  for (int k : {5, 21, 31, 64, 99}) {
    const std::string kmer = randomBases(k, k);
    const std::string twin = ReverseComplement(kmer);
    RepHash a = seeded(k, 5), b = seeded(k, 5);
    a.hashKmer(kmer.data());
    b.hashKmer(twin.data());
    EXPECT_EQ(a.hashValue(), b.hashValue()) << k;
    EXPECT_EQ(a.minStrandValue(), b.minStrandValue()) << k;
    // rev of a window is fwd of its reverse complement.
    EXPECT_EQ(a.rev.w0, b.fwd.w0);
    EXPECT_EQ(a.rev.w1, b.fwd.w1);
  }
}

// For example '!' is 0x21 and 'A' is 0x41, and both leave 1 when masked with 31; '4' and 'T' both
// leave 20.
TEST(RepHash, CharactersHashByTheirLowFiveBits) {
  // '!' shares A's index and '4' shares T's; '.' shares N's.
  EXPECT_EQ(valueOf("!CG"), valueOf("ACG"));
  EXPECT_EQ(valueOf("CG4"), valueOf("CGT"));
  EXPECT_EQ(valueOf("A.A"), valueOf("ANA"));
}

TEST(RepHash, MinStrandValueSeparatesMirroredSubstitutions) {
  // Replacing the symmetric positions (0, k-1) by their reverse complement
  // leaves the xor value unchanged but not the min-strand value.
  const std::string a = "ACTTTGA";  // positions 0 and 6: A...A
  const std::string b = "TCTTTGT";  // both replaced by T (complement of A)
  RepHash ha = seeded(7, 9), hb = seeded(7, 9);
  ha.hashKmer(a.data());
  hb.hashKmer(b.data());
  // One strand of a starts with A and the other with T; in b the two are swapped. The xor of the
  // strands can't see such a swap, at either end, while the smaller strand value depends on which
  // bases stand together on one strand.
  EXPECT_EQ(ha.hashValue(), hb.hashValue());
  EXPECT_NE(ha.minStrandValue(), hb.minStrandValue());
}

// The strand hashes are rotations of table entries, and rotating a 128-bit
// value by 64 swaps its words, which would leave their plain xor unchanged:
// two k-mers (k above 64) that differ by the same substitution at two places
// 64 apart would share their value whenever both take the same strand, about
// half of such pairs, and count as one in F0, f1 and the spectrum. The fold
// of long k-mers rotates the high word first.
TEST(RepHash, MinStrandValueSeparatesEqualSubstitutionsSixtyFourApart) {
  const char next[] = {'C', 'G', 'T', 'A'};
  auto base = [](char c) { return c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : 3; };
  int pairs = 0, same = 0;
  for (int k : {65, 100, 127, 128, 200}) {
    for (int seed : {1, 2, 3}) {
      const std::string a = randomBases(static_cast<size_t>(k), static_cast<uint32_t>(k + seed));
      for (int p = 0; p + 64 < k; p += 7) {
        if (a[p] != a[p + 64]) continue;  // the same substitution at both places
        std::string b = a;
        b[p] = b[p + 64] = next[base(a[p])];
        RepHash ha = seeded(k, seed), hb = seeded(k, seed);
        ha.hashKmer(a.data());
        hb.hashKmer(b.data());
        ++pairs;
        same += ha.minStrandValue() == hb.minStrandValue();
      }
    }
  }
  ASSERT_GT(pairs, 10);
  EXPECT_EQ(same, 0) << same << " of " << pairs << " pairs share their value";
}

}  // namespace

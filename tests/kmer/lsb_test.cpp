/*
 * Checks the 64-entry position table and the bit scan that finds the lowest set bit of a word.
 */
#include "kmer/lsb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace {

TEST(Index64Test, EveryBitPositionAppearsExactlyOnce) {
  // Sixty-four distinct values with minimum 0 and maximum 63 can only be each position once.
  const std::set<int64_t> positions(index64.begin(), index64.end());
  EXPECT_EQ(positions.size(), 64u);
  EXPECT_EQ(*positions.begin(), 0);
  EXPECT_EQ(*positions.rbegin(), 63);
  // Entry 0 also answers for input 0, which therefore gives the same result as bit 63 alone.
  EXPECT_EQ(index64[0], 63);
  EXPECT_EQ(index64[1], 0);
}

TEST(BitScanForwardTest, WorkedValues) {
  const struct {
    uint64_t b;
    int64_t index;
  } cases[] = {
      {1, 0}, {0x80, 7}, {uint64_t{1} << 63, 63}, {0, 63},  // no bit set: the product is 0
  };
  for (const auto& c : cases) EXPECT_EQ(bitScanForward(c.b), c.index) << std::hex << c.b;
}

// Higher bits must not disturb the answer.
TEST(BitScanForwardTest, LowestOfSeveralBits) {
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(bitScanForward(uint64_t{1} << i), i);
    EXPECT_EQ(bitScanForward(~uint64_t{0} << i), i);
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sketch/CounterWords.h"

namespace {

// The block-wise merge against a word-by-word reference, for lengths that use
// only the tail, whole blocks, and both; saturated words push every byte lane
// of a block to its largest value.
TEST(JoinMergeWords, MatchesWordByWordMerge) {
  std::mt19937_64 gen(11);
  const uint64_t all_three = ~uint64_t{0};
  for (const uint64_t n : {0, 1, 15, 16, 17, 48, 261}) {
    for (const bool saturated : {false, true}) {
      std::vector<uint64_t> dst(n), src(n);
      for (uint64_t i = 0; i < n; ++i) {
        dst[i] = saturated ? all_three : gen();
        src[i] = saturated ? all_three : gen();
      }
      std::vector<uint64_t> expected(n);
      uint64_t expected_sum = 0;
      for (uint64_t i = 0; i < n; ++i) {
        expected[i] = CappedCounterSum(dst[i], src[i]);
        expected_sum += CounterWordSum(expected[i]);
      }
      EXPECT_EQ(MergeCounterWords(dst.data(), src.data(), n), expected_sum) << n;
      EXPECT_EQ(dst, expected) << n;
      if (saturated) {
        EXPECT_EQ(expected_sum, 96 * n);
      }
    }
  }
}

}  // namespace

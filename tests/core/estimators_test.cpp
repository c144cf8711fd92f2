#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "sketch/StreamCounter.h"

namespace {

// Sets counter i of a level directly (the estimators only read the table).
void setCounter(StreamCounter& s, uint64_t level, uint64_t i, uint64_t value) {
  uint64_t& word = s.counters[level * s.words_per_level + i / 32];
  const uint64_t shift = 2 * (i % 32);
  s.level_sums[level] += value - ((word >> shift) & 3);
  word = (word & ~(uint64_t{3} << shift)) | (value << shift);
}

// Fills the first `count` counters of a level with `value`.
void fillLevel(StreamCounter& s, uint64_t level, uint64_t count, uint64_t value) {
  for (uint64_t i = 0; i < count; ++i) setCounter(s, level, i, value);
}

TEST(Estimators, EmptySketch) {
  const StreamCounter s(0.01, 0);
  EXPECT_EQ(s.F0(), 0u);
  EXPECT_EQ(s.f1(), 0u);
  EXPECT_EQ(s.report(false), "F0 = 0\nf1 = 0\nF1 = 0\n");
  EXPECT_EQ(s.report(true), "0\t0\t0\n");
}

TEST(Estimators, SingleValueOnLevelZeroCountsTwo) {
  StreamCounter s(0.01, 0);
  s.addHash(1);
  EXPECT_EQ(s.F0(), 2u);
  EXPECT_EQ(s.f1(), 2u);
  // The report keeps the estimates within what one value allows.
  EXPECT_EQ(s.report(true), "1\t1\t1\n");
}

TEST(Estimators, SingleValueAboveLevelZeroGivesZero) {
  StreamCounter s(0.01, 0);
  s.addHash(4);  // level 2; levels 0 and 1 stay empty
  EXPECT_EQ(s.F0(), 0u);
  EXPECT_EQ(s.f1(), 0u);
  EXPECT_EQ(s.report(false), "F0 = 0\nf1 = 0\nF1 = 1\n");
}

TEST(Estimators, FullLevelZeroMovesUpToFirstAcceptableLevel) {
  StreamCounter s(0.2, 0);
  const uint64_t n = s.index_mask + 1;
  fillLevel(s, 0, n * 9 / 10, 1);  // 90 % nonzero: too full
  fillLevel(s, 1, n / 2, 1);       // 50 %: used
  fillLevel(s, 2, n / 4, 1);
  const double N = static_cast<double>(n);
  const double nz = static_cast<double>(n / 2);
  const uint64_t expected_f0 =
      static_cast<uint64_t>(std::log(1.0 - nz / N) / std::log(1.0 - 1.0 / N) * 4.0);
  EXPECT_EQ(s.F0(), expected_f0);
  // f1 of level 1: o = n/2 ones over z = n/2 zeros.
  EXPECT_EQ(s.f1(), static_cast<uint64_t>(1.0 * (N - 1.0) * 4.0));
}

TEST(Estimators, SparseUpperLevelIsPassedOverUntilAnEmptyOne) {
  StreamCounter s(0.2, 0);
  const uint64_t n = s.index_mask + 1;
  fillLevel(s, 0, n * 9 / 10, 2);  // too full
  fillLevel(s, 1, n / 100, 2);     // too sparse, not level 0
  // level 2 empty: the search ends with 0.
  EXPECT_EQ(s.F0(), 0u);
  EXPECT_EQ(s.f1(), 0u);
}

TEST(Estimators, EveryCounterNonzeroGivesZero) {
  StreamCounter s(0.2, 0);
  const uint64_t n = s.index_mask + 1;
  for (uint64_t level = 0; level < 32; ++level) fillLevel(s, level, n, 1);
  EXPECT_EQ(s.F0(), 0u);
  EXPECT_EQ(s.f1(), 0u);
}

TEST(Estimators, EstimatesAreTruncated) {
  StreamCounter s(0.2, 0);
  // Three counters at 1 on level 0: f1 = 3 / (N - 3) * (N - 1) * 2, just above 6.
  fillLevel(s, 0, 3, 1);
  const double N = static_cast<double>(s.index_mask + 1);
  const double f1 = 3.0 / (N - 3.0) * (N - 1.0) * 2.0;
  ASSERT_GT(f1, 6.0);
  ASSERT_LT(f1, 7.0);
  EXPECT_EQ(s.f1(), 6u);
  const double f0 = std::log(1.0 - 3.0 / N) / std::log(1.0 - 1.0 / N) * 2.0;
  ASSERT_GT(f0, 6.0);
  EXPECT_EQ(s.F0(), 6u);
}

TEST(Estimators, CloseToExactCountsOfDistinctValues) {
  StreamCounter s(0.01, 0);
  std::mt19937_64 gen(4);
  const uint64_t distinct = 2000000;
  for (uint64_t i = 0; i < distinct; ++i) {
    const uint64_t v = gen();
    s.addHash(v);
    if (i % 4 == 0) s.addHash(v);  // a quarter seen twice: f1 = 1.5 M
  }
  EXPECT_NEAR(static_cast<double>(s.F0()), 2.0e6, 0.03 * 2.0e6);
  EXPECT_NEAR(static_cast<double>(s.f1()), 1.5e6, 0.03 * 1.5e6);
  EXPECT_EQ(s.total, 2500000u);
}

TEST(Readable, Boundaries) {
  const StreamCounter s(0.2, 0);
  struct Case {
    unsigned long n;
    const char* text;
  };
  const Case cases[] = {{0, "0"},           {1023, "1023"},       {1024, "1K"},
                        {1048575, "1023K"}, {1048576, "1M"},      {1073741823, "1023M"},
                        {1073741824, "1G"}, {3221225472UL, "3G"}, {~0UL, "17179869183G"}};
  for (const Case& c : cases) EXPECT_EQ(s.readable(c.n), c.text) << c.n;
}

}  // namespace

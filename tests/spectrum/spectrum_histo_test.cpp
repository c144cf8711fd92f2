#include <gtest/gtest.h>

#include <numeric>

#include "SpectrumStreams.h"
#include "spectrum/SpectrumHisto.h"

namespace {

// A sample that has halved `halvings` times and holds values of the given counts.
SpectrumSample WithCounts(const std::vector<uint64_t>& counts, unsigned halvings = 0) {
  SpectrumSample sample(TestIdentity(), 1000);
  // Halved before anything is added. The values are 1, 2, 3 and so on, small enough to stay below
  // the lowered threshold in these tests.
  sample.halveTo(halvings);
  for (size_t i = 0; i < counts.size(); ++i) sample.add(i + 1, counts[i]);
  return sample;
}

TEST(SpectrumHisto, EmptySampleGivesEmptyText) {
  const SpectrumSample sample(TestIdentity(), 100);
  EXPECT_EQ(HistoText(sample), "");
  // Bins are indexed by count, so a last bin of 4 gives five elements, with index 0 unused.
  EXPECT_EQ(SampledHistogram(sample, 4), (std::vector<uint64_t>{0, 0, 0, 0, 0}));
  const SpectrumEstimates e = EstimatesOf(sample);
  EXPECT_EQ(e.F0 + e.f1 + e.f2 + e.F1, 0u);
}

TEST(SpectrumHisto, BinsByCountWithZeroBinsBetween) {
  const SpectrumSample sample = WithCounts({1, 1, 4, 2, 1});
  EXPECT_EQ(SampledHistogram(sample, 10), (std::vector<uint64_t>{0, 3, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(HistoText(sample), "1 3\n2 1\n3 0\n4 1\n");
}

TEST(SpectrumHisto, LastBinPoolsTheLargerCounts) {
  const SpectrumSample sample = WithCounts({1, 5, 6, 1000, 3});
  // Counts 5, 6 and 1000 share bin 5.
  EXPECT_EQ(HistoText(sample, 5), "1 1\n2 0\n3 1\n4 0\n5 3\n");
  EXPECT_EQ(HistoText(sample, 1), "1 5\n");
  // Nothing pooled: the text ends at the last nonzero bin.
  EXPECT_EQ(HistoText(WithCounts({1, 2}), 5), "1 1\n2 1\n");
}

TEST(SpectrumHisto, DefaultLastBinIsTenThousand) {
  const std::string text = HistoText(WithCounts({10000, 20000, 9999}));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10000);
  EXPECT_NE(text.find("\n9999 1\n10000 2\n"), std::string::npos);
}

TEST(SpectrumHisto, EstimatesScaleByTheShareSampled) {
  // Three halvings: the sample holds an eighth of the values.
  const SpectrumSample sample = WithCounts({1, 1, 2, 7}, 3);
  // Two values of count 1 times 8 give 16; the count of 7 lands in the last bin.
  EXPECT_EQ(HistoText(sample, 5), "1 16\n2 8\n3 0\n4 0\n5 8\n");
  const SpectrumEstimates e = EstimatesOf(sample);
  EXPECT_EQ(e.F0, 32u);
  EXPECT_EQ(e.f1, 16u);
  EXPECT_EQ(e.f2, 8u);
  EXPECT_EQ(e.F1, 11u);  // counted, not estimated
}

TEST(SpectrumHisto, ScaleUpStopsAtTheLargestUint64) {
  EXPECT_EQ(ScaleUp(0, 64), 0u);
  EXPECT_EQ(ScaleUp(1, 63), 1ULL << 63);
  // 2 * 2^63 is one more than the largest uint64_t, so the result is capped instead of wrapping to
  // 0.
  EXPECT_EQ(ScaleUp(2, 63), UINT64_MAX);
  EXPECT_EQ(ScaleUp(1, 64), UINT64_MAX);
  EXPECT_EQ(ScaleUp(5, 0), 5u);
}

TEST(SpectrumHisto, HistogramOfAStreamMatchesExactCountsWhenNothingIsDropped) {
  const std::vector<uint64_t> stream = KmerLikeStream(2000, 3);
  const SpectrumSample sample = SampleOf(stream, 100000);
  std::vector<uint64_t> expected(201, 0);
  for (const auto& entry : ExactCounts(stream)) ++expected[std::min<uint64_t>(entry.second, 200)];
  EXPECT_EQ(EstimatedHistogram(sample, 200), expected);
}

// A large table is counted in parts on several threads; the parts must add
// up to the count of one thread, whatever the number of parts.
TEST(SpectrumHisto, ThreadsCountingPartsOfALargeTableGiveTheSameBins) {
  SpectrumSample sample(TestIdentity(), SpectrumCapacityForMiB(16));
  ASSERT_GE(sample.tableBytes(), uint64_t{8} << 20);
  uint64_t state = 3;
  for (uint64_t i = 0; i < 200000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    sample.add(state, 1 + i % 37);
  }
  const std::vector<uint64_t> one = SampledHistogram(sample, 30, 1);
  EXPECT_EQ(std::accumulate(one.begin(), one.end(), uint64_t{0}), sample.size());
  for (const unsigned threads : {2u, 3u, 8u, 40u})
    EXPECT_EQ(SampledHistogram(sample, 30, threads), one) << threads << " threads";
}

}  // namespace

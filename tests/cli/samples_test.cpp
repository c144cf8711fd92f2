// Real Illumina reads with k-mer figures counted exactly by other means (see
// the README beside the samples).

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "CliTestUtil.h"

namespace cli_test {
namespace {

struct Exact {
  uint64_t q;
  int64_t k;
  uint64_t F0, f1, F1;
};

// sample.fq.gz, in pair order for -q 0,20,30 -k 21,31,55.
const Exact kFastq[] = {
    {0, 21, 521954, 469427, 1199824}, {0, 31, 612138, 572483, 999824},
    {0, 55, 468628, 455537, 519885},  {20, 21, 24971, 21367, 91266},
    {20, 31, 18860, 16601, 45324},    {20, 55, 7092, 6598, 7993},
    {30, 21, 20583, 17623, 70083},    {30, 31, 15139, 13342, 34284},
    {30, 55, 5318, 5008, 5829},
};

// The default value is checked against the exact figures within a few
// percent (the scatter from seed to seed), or about four times the scatter of
// sampling, 1/sqrt(F0), for small counts. That is close enough to catch the
// collisions of the xor value, which loses 12 % of the 21-mers here; xor is
// only checked to be of the right size.
double DefaultBand(uint64_t exact) {
  return std::max(0.03, 4 / std::sqrt(static_cast<double>(exact)));
}
constexpr double kXorBand = 0.25;

std::vector<ResultRow> RunOnSample(const TempDir& work, const std::string& sample,
                                   const std::string& cutoffs,
                                   const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {
      "-q", cutoffs, "-k", "21,31,55",       "-s",
      "11", "--tsv", "-o", work.path("out"), CORVANE_SHARED_DATA "/" + sample};
  args.insert(args.end(), more.begin(), more.end());
  ExpectQuietSuccess(RunCorvane(args), args);
  return ParseTsv(ReadFile(work.path("out")));
}

void ExpectNearExact(const std::vector<ResultRow>& rows, bool xor_kind) {
  ASSERT_EQ(rows.size(), std::size(kFastq));
  for (size_t i = 0; i < rows.size(); ++i) {
    const Exact& x = kFastq[i];
    EXPECT_EQ(rows[i].q, x.q);
    EXPECT_EQ(rows[i].k, x.k);
    EXPECT_EQ(rows[i].F1, x.F1) << rows[i];
    EXPECT_TRUE(Near(rows[i].F0, x.F0, xor_kind ? kXorBand : DefaultBand(x.F0)))
        << rows[i] << " F0 " << x.F0;
    EXPECT_TRUE(Near(rows[i].f1, x.f1, xor_kind ? kXorBand : DefaultBand(x.f1)))
        << rows[i] << " f1 " << x.f1;
  }
}

TEST(RealSamples, FastqEstimatesAreNearTheExactCountsForEveryCutoffAndSize) {
  TempDir work;
  ExpectNearExact(RunOnSample(work, "sample.fq.gz", "0,20,30"), false);
}

TEST(RealSamples, XorTotalsAreExactForEveryCutoffAndSize) {
  TempDir work;
  ExpectNearExact(RunOnSample(work, "sample.fq.gz", "0,20,30", {"--hash=xor"}), true);
}

// The FASTA sample holds the same reads without qualities: at Q 0 it gives the
// FASTQ figures exactly, and its bases pass every cutoff.
TEST(RealSamples, FastaEqualsFastqAtQ0AndPassesEveryCutoff) {
  TempDir work;
  const std::vector<ResultRow> fastq = RunOnSample(work, "sample.fq.gz", "0");
  const std::vector<ResultRow> fasta = RunOnSample(work, "sample.fa.gz", "0,20");
  ASSERT_EQ(fastq.size(), 3u);
  ASSERT_EQ(fasta.size(), 6u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(fasta[i], fastq[i]);
    EXPECT_EQ(fasta[i].F1, kFastq[i].F1);
    ResultRow at20 = fasta[i];
    at20.q = 20;
    EXPECT_EQ(fasta[3 + i], at20);
  }
}

}  // namespace
}  // namespace cli_test

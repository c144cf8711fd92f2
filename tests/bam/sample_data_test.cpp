// The real records in the shared sample data: counts, BAM against SAM text,
// threads, and the exact k-mer totals when the reads are hashed.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <string>

#include "BamDrain.h"
#include "hash/ReadQualityHasher.h"
#include "io/bam/BamSource.h"

namespace {

// Reads the sample files through the same source and checks them against known figures. ReadAll
// gives whole files for the counts, for BAM against SAM and for one thread against four, while the
// totals test pulls reads from OpenBamSource itself and feeds them to the hashers. The files are
// found under the directory compiled in as CORVANE_SHARED_DATA, and the expected numbers hold for
// exactly those files, so a changed sample needs new numbers here.
std::string Shared(const std::string& name) {
  return std::string(CORVANE_SHARED_DATA) + "/" + name;
}

// "sample_2000.bam" -> "sample_2000_bam", for test names.
template <typename Case>
std::string FileTestName(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.file;
  // gtest allows only letters, digits and underscores in test names. The cast matters because
  // isalnum is undefined for a negative char.
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

struct CountCase {
  const char* file;
  size_t reads;  // records without 0x200 and 0x400
};

void PrintTo(const CountCase& c, std::ostream* os) {
  *os << c.file;
}

class SampleCounts : public testing::TestWithParam<CountCase> {};

TEST_P(SampleCounts, HandsOutEveryRecordNotLeftOut) {
  // The count must not depend on the number of threads, so both runs are held to the same figure.
  for (int threads : {1, 4}) {
    const Drained d = ReadAll(Shared(GetParam().file), threads);
    ASSERT_TRUE(d.opened);
    EXPECT_EQ(d.reads.size(), GetParam().reads) << "threads " << threads;
    EXPECT_FALSE(d.failed);
    EXPECT_TRUE(d.errors.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SampleCounts,
                         testing::Values(CountCase{"sample.bam", 16663},
                                         CountCase{"sample_2000.bam", 1769},
                                         CountCase{"sample_2000.sam", 1769},
                                         CountCase{"sample_qcfail.bam", 14970}),
                         FileTestName<CountCase>);

TEST(SampleData, BamAndSamTextGiveTheSameReads) {
  const Drained bam = ReadAll(Shared("sample_2000.bam"));
  const Drained sam = ReadAll(Shared("sample_2000.sam"));
  // Without a fixed count, two files that both gave no reads would also compare equal.
  ASSERT_EQ(bam.reads.size(), 1769u);
  EXPECT_TRUE(bam.reads == sam.reads);
}

TEST(SampleData, ReadsCarryPhred33QualitiesOfTheirLength) {
  const Drained d = ReadAll(Shared("sample_2000.bam"));
  ASSERT_FALSE(d.reads.empty());
  for (const ReadCopy& r : d.reads) {
    ASSERT_TRUE(r.has_qual);
    ASSERT_EQ(r.qual.size(), r.seq.size());
    // The six characters stand for the qualities 2, 14, 21, 27, 32 and 36 with 33 added, so '#' is
    // 35 - 33 = 2.
    for (char c : r.qual)
      ASSERT_TRUE(c == '#' || c == '/' || c == '6' || c == '<' || c == 'A' || c == 'E') << c;
  }
}

TEST(SampleData, DecompressionThreadsGiveTheSameReads) {
  const Drained one = ReadAll(Shared("sample.bam"), 1);
  const Drained four = ReadAll(Shared("sample.bam"), 4);
  EXPECT_TRUE(one.reads == four.reads);
}

// F1 (every k-mer occurrence counted) for Q 0, 20, 30 (outer) and k 21, 31,
// 55 (inner), as the data's README lists them.
struct TotalsCase {
  const char* file;
  // The value for the i-th Q and j-th k is at 3 * i + j: index 4 is Q 20 with k 31, which is 44709
  // for sample.bam.
  std::array<uint64_t, 9> f1;
};

void PrintTo(const TotalsCase& c, std::ostream* os) {
  *os << c.file;
}

class SampleTotals : public testing::TestWithParam<TotalsCase> {};

TEST_P(SampleTotals, HashingGivesTheExactKmerTotals) {
  HashSettings options;
  // The order of q and k here must follow that of f1, since the check below pairs hashers and
  // totals by index alone.
  options.q = {0, 20, 30};
  options.k = {21, 31, 55};
  options.seed = 7;
  options.e = 0.2;
  std::vector<ReadQualityHasher> hashers = makeHashers(options);
  std::unique_ptr<ReadSource> source = OpenBamSource(Shared(GetParam().file), 1, "");
  ASSERT_TRUE(source);
  ReadView read;
  while (source->next(read)) {
    // Every hasher gets the read before next() fills the same view again, so one pass over the
    // file serves all nine totals.
    for (ReadQualityHasher& h : hashers) h.processRead(read.seq, read.len, read.qual);
  }
  // The loop above ends when next() returns false, whatever the cause. Checking failed() first
  // keeps a broken read from showing up merely as totals that are too low.
  ASSERT_FALSE(source->failed());
  for (size_t i = 0; i < hashers.size(); ++i) {
    EXPECT_EQ(hashers[i].counter.total, GetParam().f1[i])
        << "Q " << hashers[i].q_cutoff << " k " << hashers[i].k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SampleTotals,
    testing::Values(
        TotalsCase{"sample.bam", {999644, 833024, 433154, 88485, 44709, 7865, 68806, 34006, 5780}},
        TotalsCase{"sample_2000.sam", {106095, 88405, 45967, 4671, 1803, 238, 3192, 1352, 204}},
        TotalsCase{"sample_qcfail.bam",
                   {898068, 748378, 389140, 78817, 39674, 6844, 61068, 30050, 4955}}),
    FileTestName<TotalsCase>);

}  // namespace

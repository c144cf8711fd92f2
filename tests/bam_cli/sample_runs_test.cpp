// --bam on the real records beside the samples: k-mer totals equal to the
// counts made by other means (see the README there), BAM and SAM text of the
// same records giving the same files, and -t 4 writing what -t 1 writes.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "BamCliUtil.h"

namespace bam_cli {
namespace {

struct Exact {
  uint64_t q;
  int64_t k;
  uint64_t F0, f1, F1;
};

struct Sample {
  std::string file;
  std::vector<Exact> exact;  // pair order of -q 0,20,30 -k 21,31,55
};

void PrintTo(const Sample& s, std::ostream* os) {
  *os << s.file;
}

// Only records without 0x200 and 0x400 count.
const std::vector<Exact> kSampleBam = {
    {0, 21, 471269, 425578, 999644}, {0, 31, 543828, 510495, 833024},
    {0, 55, 403286, 393399, 433154}, {20, 21, 24720, 21137, 88485},
    {20, 31, 18661, 16422, 44709},   {20, 55, 7010, 6517, 7865},
    {30, 21, 20379, 17432, 68806},   {30, 31, 14977, 13189, 34006},
    {30, 55, 5269, 4959, 5780},
};
const std::vector<Exact> kSample2000 = {
    {0, 21, 54731, 50886, 106095}, {0, 31, 58856, 55825, 88405}, {0, 55, 44151, 43499, 45967},
    {20, 21, 1279, 1177, 4671},    {20, 31, 858, 820, 1803},     {20, 55, 238, 238, 238},
    {30, 21, 1073, 992, 3192},     {30, 31, 714, 687, 1352},     {30, 55, 204, 204, 204},
};
const std::vector<Exact> kSampleQcFail = {
    {0, 21, 427599, 386614, 898068}, {0, 31, 491990, 462114, 748378},
    {0, 55, 363384, 354579, 389140}, {20, 21, 21964, 18687, 78817},
    {20, 31, 16517, 14469, 39674},   {20, 55, 6137, 5717, 6844},
    {30, 21, 18044, 15341, 61068},   {30, 31, 13208, 11562, 30050},
    {30, 55, 4568, 4324, 4955},
};

// F0 and f1 are estimates: within a few percent (the scatter from seed to
// seed), or about four times the scatter of sampling, 1/sqrt(F0), for small
// counts.
double Band(uint64_t exact) {
  return std::max(0.03, 4 / std::sqrt(static_cast<double>(exact)));
}

class BamCliSampleFigures : public ::testing::TestWithParam<Sample> {};

TEST_P(BamCliSampleFigures, KmerTotalsAreExactForEveryCutoffAndSize) {
  SKIP_UNDER_THREAD_SANITIZER();
  TempDir dir;
  const std::vector<ResultRow> rows =
      TsvRows(dir.root(), {"-q", "0,20,30", "-k", "21,31,55"}, {SharedData(GetParam().file)});
  const std::vector<Exact>& exact = GetParam().exact;
  ASSERT_EQ(rows.size(), exact.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].q, exact[i].q);
    EXPECT_EQ(rows[i].k, exact[i].k);
    EXPECT_EQ(rows[i].F1, exact[i].F1) << rows[i];
    EXPECT_TRUE(cli_test::Near(rows[i].F0, exact[i].F0, Band(exact[i].F0))) << rows[i];
    EXPECT_TRUE(cli_test::Near(rows[i].f1, exact[i].f1, Band(exact[i].f1))) << rows[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BamCliSampleFigures,
                         ::testing::Values(Sample{"sample.bam", kSampleBam},
                                           Sample{"sample_qcfail.bam", kSampleQcFail},
                                           Sample{"sample_2000.bam", kSample2000},
                                           Sample{"sample_2000.sam", kSample2000}),
                         [](const ::testing::TestParamInfo<Sample>& info) {
                           std::string name = info.param.file;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// The same records as BAM and as SAM text: the same results file and the same
// sketch files, byte for byte.
TEST(BamCliSampleFiles, BamAndSamTextWriteTheSameFiles) {
  SKIP_UNDER_THREAD_SANITIZER();
  TempDir dir;
  for (const char* format : {"bam", "sam"}) {
    const std::string input = SharedData(std::string("sample_2000.") + format);
    const std::vector<std::string> plain = {"-q", "0,20,30", "-k", "21,31,55"};
    cli_test::ExpectQuietSuccess(RunBam(plain, dir.path(std::string("results.") + format), {input}),
                                 plain);
    const std::string sketches = dir.path(std::string("sketches_") + format);
    ASSERT_EQ(::mkdir(sketches.c_str(), 0755), 0);
    const std::vector<std::string> binary = {"-q", "0,30", "-k", "21,55", "-e", "0.05", "--binary"};
    cli_test::ExpectQuietSuccess(RunBam(binary, sketches + "/run", {input}), binary);
  }
  const std::string results = ReadFile(dir.path("results.bam"));
  EXPECT_EQ(cli_test::ParsePlain(results).size(), 9u);
  EXPECT_EQ(ReadFile(dir.path("results.sam")), results);
  EXPECT_EQ(cli_test::EntriesOf(dir.path("sketches_bam")).size(), 4u);
  cli_test::ExpectSameFiles(dir.path("sketches_sam"), dir.path("sketches_bam"), "SAM vs BAM");
}

// With -t 4, htslib decodes on threads of its own and four threads hash: the
// files are those of the run on one thread. (Under ThreadSanitizer, on the
// smaller sample.)
TEST(BamCliSampleFiles, FourThreadsWriteWhatOneThreadWrites) {
  TempDir dir;
  const bool small = kThreadSanitizerBuild;
  const std::string input = SharedData(small ? "sample_2000.bam" : "sample.bam");
  const std::vector<std::string> six_pairs = {"-q", "0,20", "-k", "21,31,55", "-e", "0.05"};
  std::vector<std::vector<std::string>> command_lines;
  for (const char* t : {"1", "4"}) {
    const std::string out = dir.path(std::string("t") + t);
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    std::vector<std::string> options = six_pairs;
    options.insert(options.end(), {"-t", t, "--binary"});
    command_lines.push_back(BamArgs(options, out + "/run", {input}));
    options.back() = "--tsv";
    command_lines.push_back(BamArgs(options, out + "/results.tsv", {input}));
  }
  const std::vector<ProgramResult> results = cli_test::RunCorvaneTogether(command_lines);
  for (size_t i = 0; i < results.size(); ++i)
    cli_test::ExpectQuietSuccess(results[i], command_lines[i]);
  EXPECT_EQ(cli_test::EntriesOf(dir.path("t1")).size(), 7u);
  cli_test::ExpectSameFiles(dir.path("t4"), dir.path("t1"), "-t 4 vs -t 1");
  const std::vector<ResultRow> rows = cli_test::ParseTsv(ReadFile(dir.path("t1/results.tsv")));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[1].F1, small ? 88405u : 833024u);  // Q 0, k 31
  EXPECT_EQ(rows[4].F1, small ? 1803u : 44709u);    // Q 20, k 31
}

}  // namespace
}  // namespace bam_cli

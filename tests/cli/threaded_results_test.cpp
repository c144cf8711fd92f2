// Runs with several hashing threads write exactly what the sequential run
// writes: the same results files and the same sketch files, byte for byte,
// whatever -t is and wherever the batches of 100000 reads end, for plain,
// gzip and BGZF input (decompressed on threads of their own above -t 1).

#include <string>
#include <vector>

#include "CliTestUtil.h"

namespace cli_test {
namespace {

const std::vector<std::string> kThreads = ThreadCounts({"1", "2", "3", "8", "64"}, {"1", "3", "8"});

enum class Packing { Plain, Gzip, Bgzf, BgzfThenGzip };

struct Input {
  std::string name;
  std::vector<uint64_t> records;  // reads per file
  bool sanitized;                 // also run in the sanitizer builds
  Packing packing = Packing::Plain;
};

std::ostream& operator<<(std::ostream& os, const Input& in) {
  return os << in.name;
}

// Small tables keep the runs quick; reads of 40 to 60 bases give every read
// k-mers of 31 and some reads k-mers of 51.
const std::vector<std::string> kOnePair = {"-k", "31", "-e", "0.05"};
const std::vector<std::string> kSixPairs = {"-q", "0,20", "-k", "31,41,51", "-e", "0.05"};

class ThreadedRun : public ::testing::TestWithParam<Input> {
 protected:
  void SetUp() override {
    if (kSanitizerBuild && !GetParam().sanitized)
      GTEST_SKIP() << "compared in the plain build; the sanitizer builds run the other inputs";
    uint64_t first = 0;
    const Packing packing = GetParam().packing;
    for (uint64_t count : GetParam().records) {
      const std::string plain = SharedFastq(first, count);
      const bool bgzf =
          packing == Packing::Bgzf || (packing == Packing::BgzfThenGzip && first == 0);
      files_.push_back(packing == Packing::Plain ? plain : CompressedCopy(plain, bgzf));
      first += count;
    }
    total_reads_ = first;
  }

  // Runs every -t value at once, each writing into a folder of its own, and
  // checks that every folder holds the same files as the -t 1 folder.
  void expectSameOutput(const std::vector<std::string>& options, const std::string& output,
                        const std::string& what) {
    dirs_ = std::make_unique<TempDir>();
    const TempDir& dirs = *dirs_;
    std::vector<std::vector<std::string>> command_lines;
    for (const std::string& t : kThreads) {
      const std::string dir = dirs.path("t" + t);
      ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
      std::vector<std::string> args = options;
      for (const std::string& a : {std::string("-s"), std::string("1234"), std::string("-t"), t,
                                   std::string("-o"), dir + "/" + output})
        args.push_back(a);
      args.insert(args.end(), files_.begin(), files_.end());
      command_lines.push_back(args);
    }
    const std::vector<ProgramResult> results = RunCorvaneTogether(command_lines);
    for (size_t i = 0; i < results.size(); ++i) ExpectQuietSuccess(results[i], command_lines[i]);

    const std::string t1 = dirs.path("t1");
    const std::vector<std::string> names = EntriesOf(t1);
    ASSERT_FALSE(names.empty()) << what;
    for (size_t i = 1; i < kThreads.size(); ++i)
      ExpectSameFiles(dirs.path("t" + kThreads[i]), t1, what + ", -t " + kThreads[i]);
    reference_dir_ = t1;
  }

  std::vector<std::string> files_;
  uint64_t total_reads_ = 0;
  std::unique_ptr<TempDir> dirs_;  // the folders of the last runs
  std::string reference_dir_;      // the -t 1 folder among them
};

TEST_P(ThreadedRun, ResultsAndSketchFilesEqualTheSequentialRun) {
  if (!kSanitizerBuild) {
    std::vector<std::string> args = kOnePair;
    expectSameOutput(args, "results", "one pair, results file");
    // The sequential run itself hashed every read exactly once.
    const std::vector<ResultRow> rows = ParsePlain(ReadFile(reference_dir_ + "/results"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].F1, CountKmers(Reads().reads(0, total_reads_), 0, 31));

    args.push_back("--binary");
    expectSameOutput(args, "sketch", "one pair, sketch file");
  }
  std::vector<std::string> args = kSixPairs;
  args.push_back("--binary");
  expectSameOutput(args, "sketch", "six pairs, sketch files");
  EXPECT_EQ(EntriesOf(reference_dir_).size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(
    BatchBoundaries, ThreadedRun,
    ::testing::Values(
        Input{"Empty", {0}, true}, Input{"OneReadShortOfABatch", {99999}, false},
        Input{"OneBatch", {100000}, false}, Input{"OneReadMoreThanABatch", {100001}, true},
        Input{"TwoBatchesAndOneRead", {200001}, false},
        Input{"TwoFilesOfABatchAndOneRead", {100001, 100001}, true},
        Input{"GzipTwoBatchesAndOneRead", {200001}, false, Packing::Gzip},
        Input{"BgzfTwoBatchesAndOneRead", {200001}, false, Packing::Bgzf},
        Input{"BgzfThenGzipOfABatchAndOneRead", {100001, 100001}, true, Packing::BgzfThenGzip}),
    [](const ::testing::TestParamInfo<Input>& info) { return info.param.name; });

}  // namespace
}  // namespace cli_test

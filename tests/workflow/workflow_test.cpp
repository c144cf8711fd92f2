// The workflow that sketches a data set in shards and joins them gives the
// table of one run over all the files, byte for byte.

#include "cli/CliTestUtil.h"

namespace workflow_test {
namespace {

using cli_test::ProgramResult;
using cli_test::ReadFile;
using cli_test::RunningProgram;
using cli_test::WriteFile;

// The directory macros are string literals, so they join with the text beside them at compile
// time.
const std::string kSnakefile = CORVANE_SOURCE_DIR "/workflow/Snakefile";
const std::string kSnakemake = "/usr/bin/snakemake";

// Gives each test a scratch directory holding the reads as eight gzip files, then runs the
// workflow and a single run of the program over the same files. File names are relative to that
// directory, so both must be started in `work.root()`.
class Workflow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running.
    if (::access(kSnakemake.c_str(), X_OK) != 0) GTEST_SKIP() << "snakemake is not installed";
    // The shipped real reads (four lines a record) split into eight gzip
    // files of whole records.
    const std::string text = cli_test::ReadGzip(CORVANE_SHARED_DATA "/sample.fq.gz");
    std::vector<size_t> record_starts;
    size_t line = 0;
    // Steps from line to line and notes the start of every fourth. The text has to end in a
    // newline, so that the last step lands on text.size() and ends the loop.
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1, ++line)
      if (line % 4 == 0) record_starts.push_back(at);
    // The end of the text closes the last record, so a part's end can be looked up like its start;
    // it is not a record, hence the - 1 below.
    record_starts.push_back(text.size());
    const size_t records = record_starts.size() - 1;
    for (size_t part = 0; part < 8; ++part) {
      // Multiplying before dividing spreads the remainder: 10 records would start parts at 0, 1,
      // 2, 3, 5, 6, 7 and 8, with none lost or shared.
      const size_t from = record_starts[records * part / 8];
      const size_t to = record_starts[records * (part + 1) / 8];
      const std::string name = "lane" + std::to_string(part) + ".fq.gz";
      cli_test::WriteGzip(work.path(name), text.substr(from, to - from));
      files.push_back(name);
    }
  }

  std::string config(const std::string& extra) const {
    std::string yaml = "inputs:\n";
    for (const std::string& f : files) yaml += "  - " + f + "\n";
    yaml += "q: [0, 20]\nk: [21, 31]\nerror_rate: 0.02\nthreads: 2\noutdir: out\n";
    yaml += "corvane: " CORVANE_BUILD_DIR "/Corvane\n";
    yaml += "corvane_join: " CORVANE_BUILD_DIR "/CorvaneJoin\n";
    return yaml + extra;
  }

  ProgramResult snakemake(const std::string& yaml) {
    WriteFile(work.path("config.yaml"), yaml);
    return RunningProgram(
               kSnakemake,
               {"-s", kSnakefile, "--configfile", "config.yaml", "--cores", "4", "--quiet"},
               work.root())
        .wait();
  }

  std::string singleRun(const std::vector<std::string>& options) {
    // The thresholds, k values and error rate must stay the same as those in config(), or the two
    // tables could not be equal.
    std::vector<std::string> args = {"--tsv", "-q",   "0,20", "-k",        "21,31",
                                     "-e",    "0.02", "-o",   "single.tsv"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), files.begin(), files.end());
    const ProgramResult r = cli_test::RunCorvane(args, work.root());
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadFile(work.path("single.tsv"));
  }

  TempDir work;
  std::vector<std::string> files;
};

TEST_F(Workflow, EightShardsJoinedGiveTheTableOfOneRun) {
  struct Case {
    const char* yaml;
    std::vector<std::string> options;
  };
  // Each YAML text is paired with the options that mean the same to a single run. group_size has
  // no counterpart, as it only decides how files are grouped into shards.
  const Case cases[] = {
      {"seed: 17\n", {"-s", "17"}},
      {"seed: 5\nhash: xor\ngroup_size: 3\n", {"-s", "5", "--hash=xor"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    // Both cases use one output directory. Results left by the first could pass for up to date and
    // be compared with the second's options.
    std::system(("rm -rf '" + work.path("out") + "'").c_str());
    const ProgramResult r = snakemake(config(c.yaml));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string table = ReadFile(work.path("out/estimates.tsv"));
    EXPECT_EQ(table, singleRun(c.options));
    // Guards against two tables that agree only because both are empty or malformed.
    EXPECT_EQ(table.rfind("Q\tk\tF0\tf1\tF1\n0\t21\t", 0), 0u) << table;
  }
}

// A small sample makes the shards' samples halve at different points, which
// the join must reconcile; three files a job leave a shard of two.
TEST_F(Workflow, ShardSpectraJoinedGiveTheSpectrumOfOneRun) {
  const ProgramResult r =
      snakemake(config("seed: 9\nhist: true\nhist_memory: 1\nhist_max: 50\ngroup_size: 3\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(work.path("out/estimates.tsv")), singleRun({"-s", "9"}));
  // Run for the histogram files it writes, which are compared below; the returned table is not
  // needed.
  singleRun({"-s", "9", "--hist=single", "--hist-memory=1", "--hist-max=50"});
  for (const char* pair : {"Q_0_k_21", "Q_0_k_31", "Q_20_k_21", "Q_20_k_31"}) {
    SCOPED_TRACE(pair);
    const std::string joined = ReadFile(work.path(std::string("out/hist/") + pair + ".histo"));
    // Two empty histograms would be equal too.
    EXPECT_FALSE(joined.empty());
    EXPECT_EQ(joined, ReadFile(work.path(std::string("single_") + pair + ".histo")));
  }
}

TEST_F(Workflow, AMissingOrZeroSeedIsRefusedBeforeAnyJobRuns) {
  // The empty text leaves the key out altogether, since config() writes no seed itself.
  for (const char* seed : {"seed: 0\n", ""}) {
    SCOPED_TRACE(seed);
    const ProgramResult r = snakemake(config(seed));
    EXPECT_NE(r.status, 0);
    EXPECT_NE((r.out + r.err).find("'seed' is required and must be a non-zero integer"),
              std::string::npos)
        << r.out << r.err;
    // No output directory means that no job got as far as writing a result.
    EXPECT_FALSE(cli_test::Exists(work.path("out")));
  }
}

}  // namespace
}  // namespace workflow_test

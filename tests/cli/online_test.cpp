// The --online progress line of the sequential run.

#include <string>
#include <vector>

#include "CliTestUtil.h"
#include "sketch/SketchFile.h"
#include "sketch/StreamCounter.h"

namespace cli_test {
namespace {

// TSV rows of a quiet run over `files` with a fixed seed.
std::vector<ResultRow> RowsOf(const TempDir& work, std::vector<std::string> args,
                              const std::vector<std::string>& files) {
  for (const char* a : {"-s", "3", "-e", "0.05", "--tsv", "-o", "rows"}) args.push_back(a);
  args.insert(args.end(), files.begin(), files.end());
  ExpectQuietSuccess(RunCorvane(args, work.root()), args);
  return ParseTsv(ReadFile(work.path("rows")));
}

class Online : public ::testing::Test {
 protected:
  // Runs with --online somewhere in `args` and expects the results `rows`
  // (the same as without it); returns what the run printed.
  std::string progress(const std::vector<std::string>& args, const std::vector<ResultRow>& rows) {
    std::vector<std::string> line = args;
    for (const char* a : {"-s", "3", "-e", "0.05", "--tsv", "-o", "rows"}) line.push_back(a);
    const ProgramResult r = RunCorvane(line, work.root());
    EXPECT_EQ(r.status, 0) << Describe(line);
    EXPECT_EQ(r.err, "") << Describe(line);
    EXPECT_EQ(ParseTsv(ReadFile(work.path("rows"))), rows) << Describe(line);
    return r.out;
  }

  TempDir work;
};

// A line after every 100000th read, counted over all files together, showing
// the first pair's figures at that point.
TEST_F(Online, OneLineAfterEvery100000Reads) {
  const std::string r99999 = SharedFastq(0, 99999), r100000 = SharedFastq(0, 100000),
                    r200000 = SharedFastq(0, 200000), r60000 = SharedFastq(0, 60000),
                    r40000 = SharedFastq(60000, 40000);
  const std::vector<ResultRow> first99999 = RowsOf(work, {"-k", "31"}, {r99999});
  const std::vector<ResultRow> first100k = RowsOf(work, {"-k", "31"}, {r100000});
  const std::vector<ResultRow> first200k = RowsOf(work, {"-k", "31"}, {r200000});
  const std::vector<ResultRow> four = RowsOf(work, {"-q", "0,20", "-k", "21,31"}, {r100000});
  ASSERT_EQ(four.size(), 4u);
  ASSERT_EQ(four[0].q, 0u);
  ASSERT_EQ(four[0].k, 21);

  struct Case {
    std::vector<std::string> args;
    std::vector<ResultRow> rows;
    std::string out;
  };
  const Case cases[] = {
      {{"--online", "-k", "31", r99999}, first99999, ""},
      {{"--online", "-k", "31", r100000}, first100k, ProgressLine(100000, first100k[0])},
      {{"--online", "-k", "31", r200000},
       first200k,
       ProgressLine(100000, first100k[0]) + ProgressLine(200000, first200k[0])},
      {{"--online", "-k", "31", r60000, r40000}, first100k, ProgressLine(100000, first100k[0])},
      {{"-k", "31", r100000, "--online"}, first100k, ProgressLine(100000, first100k[0])},
      {{"--onl", "-k", "31", r100000}, first100k, ProgressLine(100000, first100k[0])},
      {{"--online", "-q", "0,20", "-k", "21,31", r100000}, four, ProgressLine(100000, four[0])},
  };
  for (const Case& c : cases) EXPECT_EQ(progress(c.args, c.rows), c.out) << Describe(c.args);
}

TEST_F(Online, ReadsWithoutSequenceAreNotCounted) {
  WriteFile(work.path("holey.fq"),
            Reads().fastq(0, 50000) + "@empty\n\n+\n\n" + Reads().fastq(50000, 49999));
  const std::vector<ResultRow> rows = RowsOf(work, {"-k", "31"}, {work.path("holey.fq")});
  EXPECT_EQ(progress({"--online", "-k", "31", work.path("holey.fq")}, rows), "");
}

TEST_F(Online, RunWithoutPairsPrintsNoProgress) {
  EXPECT_EQ(progress({"--online", SharedFastq(0, 100000)}, {}), "");
}

// With nearly no repeated k-mers the raw f1 estimate can exceed F0; both the
// results and the progress line then show f1 = F0 and 0 repeated, never a
// wrapped-around number.
TEST_F(Online, SingletonsNeverExceedDistinctAndRepeatedIsThenZero) {
  // 100000 reads, of which every 500th holds 31 bases (one k-mer of its own)
  // and the others 20: a sparse sketch of about 200 unique k-mers.
  std::string text;
  for (uint64_t i = 0; i < 100000; ++i) {
    std::string seq(i % 500 ? 20 : 31, 'A');
    for (size_t j = 0; j < seq.size(); ++j) seq[j] = "ACGT"[Mix(i * 64 + j) & 3];
    text += "@u\n" + seq + "\n+\n" + std::string(seq.size(), 'I') + "\n";
  }
  WriteFile(work.path("unique.fq"), text);
  // The estimates depend on the seed; find one that shows the case.
  for (int seed = 1; seed <= 50; ++seed) {
    const std::vector<std::string> args = {
        "-k", "31", "-e", "0.5", "-s", std::to_string(seed), "--tsv", "-o", "rows", "unique.fq"};
    ExpectQuietSuccess(RunCorvane(args, work.root()), args);
    const std::vector<ResultRow> rows = ParseTsv(ReadFile(work.path("rows")));
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].F1, 200u);
    ASSERT_LE(rows[0].f1, rows[0].F0);
    StreamCounter raw(0.5, 0);
    const std::vector<std::string> binary = {
        "--binary", "-k", "31", "-e", "0.5", "-s", std::to_string(seed), "-o", "raw", "unique.fq"};
    ExpectQuietSuccess(RunCorvane(binary, work.root()), binary);
    ASSERT_TRUE(LoadSketchFile(raw, work.path("raw_Q_0_k_31")));
    if (raw.f1() <= raw.F0()) continue;
    EXPECT_EQ(rows[0].f1, rows[0].F0);
    std::vector<std::string> online = args;
    online.push_back("--online");
    const ProgramResult r = RunCorvane(online, work.root());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ProgressLine(100000, rows[0]));
    EXPECT_EQ(r.out.rfind("100K reads  -- 0 repeated, ", 0), 0u) << r.out;
    return;
  }
  FAIL() << "no seed gave an f1 estimate above F0";
}

}  // namespace
}  // namespace cli_test

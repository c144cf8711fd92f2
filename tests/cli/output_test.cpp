// What a run leaves behind: the results file (TSV or plain) or the sketch files.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "CliTestUtil.h"
#include "sketch/SketchFile.h"
#include "sketch/StreamCounter.h"

namespace cli_test {
namespace {

// Runs the program on one small FASTQ file and checks what each output mode leaves in the work
// folder: plain text, TSV or binary sketch files. The TSV rows are checked against exact counts
// first, and then serve as the reference for the plain and binary results of separate runs. That
// works because the successful runs compared with each other share the seed and error rate, so
// their figures can be compared for equality. Folder listings show that nothing else was written,
// so helpers and loops delete their own files before a listing is taken.
constexpr uint64_t kReads = 2000;

// Each test gets a new fixture, hence its own empty work folder holding only reads.fq.
class Output : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(work.path("reads.fq"), Reads().fastq(0, kReads)); }

  // Runs in the work folder on reads.fq with a fixed seed; expects success.
  void runOk(std::vector<std::string> args) {
    // The input name goes last, after the options of the caller, who must not pass another seed or
    // error rate: sketchRow relies on these two.
    for (const char* a : {"-s", "5", "-e", "0.05", "reads.fq"}) args.push_back(a);
    ExpectQuietSuccess(RunCorvane(args, work.root()), args);
  }

  // The options must not name an output, as one is added here. The file is removed once parsed so
  // that later checks of the folder's entries don't see it.
  std::vector<ResultRow> tsvRows(std::vector<std::string> options) {
    for (const char* a : {"--tsv", "-o", "tsv_out"}) options.push_back(a);
    runOk(options);
    std::vector<ResultRow> rows = ParseTsv(ReadFile(work.path("tsv_out")));
    std::remove(work.path("tsv_out").c_str());
    return rows;
  }

  // The figures a sketch file reports.
  static ResultRow sketchRow(const std::string& path, uint64_t q, int64_t k) {
    // Built with seed 0 on purpose: finding 5 afterwards, the seed runOk passes, shows that it
    // came from the file.
    StreamCounter s(0.05, 0);
    EXPECT_TRUE(LoadSketchFile(s, path)) << path;
    EXPECT_EQ(s.hash_seed, 5) << path;
    const StreamCounter::Estimates e = s.estimates();
    // q and k are the caller's, not read from the sketch, so a comparison with a TSV row tests the
    // sketch only through F0, f1 and F1.
    return {q, k, e.F0, e.f1, e.F1};
  }

  TempDir work;
};

TEST_F(Output, TsvHasAHeaderAndOneRowPerPairWithTheExactK_merCount) {
  runOk({"-q", "0,20", "-k", "31", "--tsv", "-o", "out"});
  const std::string text = ReadFile(work.path("out"));
  // The + 1 keeps the line end in the comparison. With no line end at all, npos + 1 wraps to 0 and
  // the empty text fails the check.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "Q\tk\tF0\tf1\tF1\n");
  const std::vector<ResultRow> rows = ParseTsv(text);
  ASSERT_EQ(rows.size(), 2u) << text;
  const std::vector<Read> reads = Reads().reads(0, kReads);
  for (size_t i = 0; i < rows.size(); ++i) {
    const uint64_t q = i == 0 ? 0 : 20;
    const ExactFigures exact = CountExactly(reads, q, 31);
    EXPECT_EQ(rows[i].q, q);
    EXPECT_EQ(rows[i].k, 31);
    // F1 must match the exact count, while F0 and f1 are estimates and get a tolerance.
    EXPECT_EQ(rows[i].F1, exact.F1) << "Q " << q;
    EXPECT_TRUE(Near(rows[i].F0, exact.F0, 0.25)) << rows[i] << " vs " << exact.F0;
    EXPECT_TRUE(Near(rows[i].f1, exact.f1, 0.25)) << rows[i] << " vs " << exact.f1;
  }
  EXPECT_LT(rows[1].F1, rows[0].F1) << "the cutoff drops the low-quality tails";

  // A fixed seed makes the whole file reproducible.
  runOk({"-q", "0,20", "-k", "31", "--tsv", "-o", "again"});
  EXPECT_EQ(ReadFile(work.path("again")), text);
}

TEST_F(Output, PlainHasALabelledBlockPerPairWithTheTsvFigures) {
  runOk({"-q", "0", "-k", "25", "-o", "one"});
  const std::string one = ReadFile(work.path("one"));
  // 19 characters cover the 13 of the label, its line end and the 5 of "F0 = ", stopping just
  // before the first estimate.
  EXPECT_EQ(one.substr(0, 19), "Q = 0, k = 25\nF0 = ") << one;
  EXPECT_EQ(ParsePlain(one), tsvRows({"-q", "0", "-k", "25"}));

  runOk({"-q", "0,20", "-k", "21,31", "-o", "four"});
  const std::vector<ResultRow> rows = ParsePlain(ReadFile(work.path("four")));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows, tsvRows({"-q", "0,20", "-k", "21,31"}));
}

TEST_F(Output, BinaryWritesOneSketchFilePerPairNamedAfterTheOutput) {
  // The parent folder has to be made first. "some" stays until the end of the test and so appears
  // in each listing below.
  ASSERT_EQ(::mkdir(work.path("some").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(work.path("some/dir").c_str(), 0755), 0);
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> files;  // sketch files in pair order
    std::vector<std::pair<uint64_t, int64_t>> pairs;
  };
  const Case cases[] = {
      {{"--binary", "-o", "out", "-q", "0", "-k", "21,31"},
       {"out_Q_0_k_21", "out_Q_0_k_31"},
       {{0, 21}, {0, 31}}},
      {{"--binary", "-o", "some/dir/sample", "-q", "20", "-k", "31"},
       {"some/dir/sample_Q_20_k_31"},
       {{20, 31}}},
      {{"--binary", "--tsv", "-o", "out", "-q", "0,20", "-k", "55"},
       {"out_Q_0_k_55", "out_Q_20_k_55"},
       {{0, 55}, {20, 55}}},
      // Without an output name the pair alone names the file.
      {{"--binary", "-q", "0,20", "-k", "31"}, {"_Q_0_k_31", "_Q_20_k_31"}, {{0, 31}, {20, 31}}},
      {{"--binary", "-o", "", "-k", "31"}, {"_Q_0_k_31"}, {{0, 31}}},
  };
  for (const Case& c : cases) {
    runOk(c.options);
    std::vector<std::string> present;
    // Only expected names are looked up here, so a missing one shows as a shorter list; the
    // listing at the end of the loop catches extra ones.
    for (const std::string& name : c.files)
      if (Exists(work.path(name))) present.push_back(name);
    EXPECT_EQ(present, c.files) << Describe(c.options);
    // The sketches hold what the TSV results of the same run report.
    std::vector<std::string> tsv_options;
    // Drops the output options and keeps the pairs: --binary --tsv -o out -q 0,20 -k 55 becomes -q
    // 0,20 -k 55.
    for (size_t i = 0; i < c.options.size(); ++i) {
      if (c.options[i] == "--binary" || c.options[i] == "--tsv") continue;
      if (c.options[i] == "-o") {
        // Steps over the value of -o too, which may be an empty string.
        ++i;
        continue;
      }
      tsv_options.push_back(c.options[i]);
    }
    const std::vector<ResultRow> rows = tsvRows(tsv_options);
    ASSERT_EQ(rows.size(), c.files.size());
    for (size_t p = 0; p < c.files.size(); ++p) {
      EXPECT_EQ(sketchRow(work.path(c.files[p]), c.pairs[p].first, c.pairs[p].second), rows[p])
          << c.files[p];
      // Names recur between cases (_Q_0_k_31 is in the last two), so a file left behind could hide
      // one that a later run failed to write.
      std::remove(work.path(c.files[p]).c_str());
    }
    EXPECT_EQ(work.entries(), (std::vector<std::string>{"reads.fq", "some"}))
        << "no results file and nothing else: " << Describe(c.options);
  }
}

TEST_F(Output, RunWithoutPairsWritesOnlyTheFraming) {
  runOk({"--tsv", "-o", "tsv"});
  EXPECT_EQ(ReadFile(work.path("tsv")), "Q\tk\tF0\tf1\tF1\n");
  runOk({"-q", "0,20", "-o", "plain"});
  // Checked apart from the content, because the content expected is itself empty.
  EXPECT_TRUE(Exists(work.path("plain")));
  EXPECT_EQ(ReadFile(work.path("plain")), "");
  runOk({"--binary", "-o", "sketch"});
  // With no pairs a binary run has no file to name, so nothing starting with "sketch" appears.
  EXPECT_EQ(work.entries(), (std::vector<std::string>{"plain", "reads.fq", "tsv"}));
}

TEST_F(Output, RepeatedPairsAreAllReportedAndShareOneSketchFile) {
  const std::vector<ResultRow> single = tsvRows({"-q", "20", "-k", "31"});
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(tsvRows({"-q", "20", "-k", "31,31"}), (std::vector<ResultRow>{single[0], single[0]}));
  EXPECT_EQ(tsvRows({"-q", "20,20", "-k", "31"}), (std::vector<ResultRow>{single[0], single[0]}));

  runOk({"--binary", "-o", "once", "-q", "20", "-k", "31"});
  // Two cutoffs times two lengths give four equal pairs and one file name. The file must match the
  // single-pair one byte for byte, so repeats must not add the reads again.
  runOk({"--binary", "-o", "twice", "-q", "20,20", "-k", "31,31"});
  EXPECT_EQ(work.entries(),
            (std::vector<std::string>{"once_Q_20_k_31", "reads.fq", "twice_Q_20_k_31"}));
  EXPECT_EQ(ReadFile(work.path("twice_Q_20_k_31")), ReadFile(work.path("once_Q_20_k_31")));
}

// A results file that cannot be created fails at once, before any input is
// read (the damaged input would otherwise be reported as well).
TEST_F(Output, UncreatableOutputFailsBeforeReading) {
  // Four qualities for eight bases: reading this record would add a second error to the exact
  // texts expected below.
  WriteFile(work.path("bad.fq"), "@r\nACGTACGT\n+\nIIII\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The folder "nowhere" is never made. The binary case expects one error per pair, in the order
  // given (31 before 21), and the last case fails even though it has no pairs.
  const Case cases[] = {
      {{"-k", "31", "-o", "nowhere/out", "bad.fq"}, "Error: could not write to file nowhere/out\n"},
      {{"-k", "31", "-t", "3", "--tsv", "-o", "nowhere/out", "bad.fq"},
       "Error: could not write to file nowhere/out\n"},
      {{"--binary", "-q", "20", "-k", "31,21", "-o", "nowhere/out", "bad.fq"},
       "Error: could not write to file nowhere/out_Q_20_k_31\n"
       "Error: could not write to file nowhere/out_Q_20_k_21\n"},
      {{"-o", "nowhere/out", "bad.fq"}, "Error: could not write to file nowhere/out\n"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = RunCorvane(c.args, work.root());
    EXPECT_EQ(r.status, 1) << Describe(c.args);
    EXPECT_EQ(r.err, c.err) << Describe(c.args);
    EXPECT_EQ(r.out, "") << Describe(c.args);
  }
  EXPECT_EQ(work.entries(), (std::vector<std::string>{"bad.fq", "reads.fq"}));
}

// Output that fails only at the end (a full device): the other pairs are
// still saved, the failure is reported and the exit status is 1.
TEST_F(Output, FailureToSaveOneOutputIsReportedAndTheRestIsStillWritten) {
  // Opening /dev/full succeeds and writing to it fails for lack of space, so the error comes at
  // saving, not at creation.
  ASSERT_EQ(::symlink("/dev/full", work.path("out_Q_0_k_21").c_str()), 0);
  // Spelled out because runOk expects success; seed and error rate must equal those of runOk for
  // the comparison with tsvRows below.
  std::vector<std::string> args = {"--binary", "-s",  "5",  "-e",    "0.05",
                                   "-o",       "out", "-k", "21,31", "reads.fq"};
  ProgramResult r = RunCorvane(args, work.root());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: could not write to file out_Q_0_k_21\n");
  EXPECT_EQ(r.out, "");
  const std::vector<ResultRow> rows = tsvRows({"-k", "21,31"});
  ASSERT_EQ(rows.size(), 2u);
  // Rows follow the order of -k, so rows[1] belongs to 31, the pair whose file could be written.
  EXPECT_EQ(sketchRow(work.path("out_Q_0_k_31"), 0, 31), rows[1]);

  // A results file whose name is taken by a folder: refused before reading.
  ASSERT_EQ(::mkdir(work.path("taken").c_str(), 0755), 0);
  args = {"-k", "31", "-o", "taken", "reads.fq"};
  r = RunCorvane(args, work.root());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: could not write to file taken\n");
  EXPECT_EQ(r.out, "");
  // out_Q_0_k_21 is the link made above, which the failed save must leave in place.
  EXPECT_EQ(work.entries(),
            (std::vector<std::string>{"out_Q_0_k_21", "out_Q_0_k_31", "reads.fq", "taken"}));
}

}  // namespace
}  // namespace cli_test

/*
 * Runs the built CorvaneJoin program as a child process, once per command line, and compares its
 * exit status, standard output and standard error with exact expectations. The fixture puts two
 * sketches, a and b, into the work folder and keeps the report expected for a. Cases within a test
 * share that folder, so a file left by one is seen by the next. Several tests therefore finish by
 * listing the folder; the captured streams lie elsewhere and stay out of that list.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "JoinTestUtil.h"

namespace join_test {
namespace {

// Compared with the program's whole output, so a change of wording or spacing in the help has to
// be made here too. Adjacent literals join without a break: the text after "(Q and k " continues
// the same line.
const char kUsage[] =
    "CorvaneJoin 1.1\n"
    "\n"
    "Creates union of many stream estimates\n"
    "\n"
    "Usage: CorvaneJoin -o output files ...\n"
    "       CorvaneJoin merged-file\n"
    "\n"
    "-o, --output=STRING      Filename for output\n"
    "    --verbose            Print output at the end\n"
    "    --tsv                Print output as one tab-separated row: Q, k, F0, f1, F1 (Q and k "
    "from the file, or -q and -k)\n"
    "    --quiet              No progress bar on a terminal\n"
    "-h, --help               Print this help and exit\n"
    "-V, --version            Print the version and exit\n"
    "-q, --quality-cutoff=INT The cutoff of the --tsv row, with -k, for files that do not record "
    "their pair\n"
    "-k, --kmer-size=INT      The k-mer size of the --tsv row, with -q\n"
    "    --hist=FILE          Spectrum sample files (.spectrum): write the merged k-mer spectrum "
    "to FILE; a single sample file without -o or --hist prints it\n"
    "    --hist-max=INT       Last bin of the spectrum, counting k-mers seen that often or more "
    "(default value 10000)\n"
    "\n";

class JoinCommandLine : public JoinToolTest {
 protected:
  // Both sketches use the same e and seed, but the number of values also enters the generator's
  // seed, so their values differ: 5 * 7919 + 20000 = 59595 for a, 69595 for b.
  void SetUp() override {
    const StreamCounter a = RandomSketch(0.2, 5, 20000);
    write(a, "a");
    write(RandomSketch(0.2, 5, 30000), "b");
    // Taken from the sketch in memory, not from a run of the program, so matching it also shows
    // that the estimates survive writing and loading the file.
    report_of_a_ = a.report(false);
  }
  const std::string& reportOfA() const { return report_of_a_; }

  std::string report_of_a_;
};

// What the C library says, under the program's name, about an option it
// could not take.
std::string Refused(const std::string& why) {
  // getopt_long starts its messages with argv[0], which is the full path here because run() starts
  // the program by that path; the shell has removed the quotes.
  return CORVANE_BUILD_DIR "/CorvaneJoin: " + why + "\n";
}

// Hostile and incomplete command lines: each is refused with its messages and
// the usage text before any file is read, and nothing is written.
TEST_F(JoinCommandLine, FailedChecksPrintUsageAndWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each err is the whole of standard error, in order: complaints about options come first, from
  // parsing, then those of the later checks. With gone1, a and gone3, both missing names are
  // reported, so checking does not stop at the first.
  const Case cases[] = {
      {{}, "Need to specify files for input\nMissing output file\n"},
      {{"--verbose"}, "Need to specify files for input\nMissing output file\n"},
      {{"-o", "out"}, "Need to specify files for input\n"},
      {{"a", "b"}, "Missing output file\n"},
      {{"-o", "out", "gone1", "a", "gone3"},
       "Error: file not found, gone1\nError: file not found, gone3\n"},
      {{"gone"}, "Error: file not found, gone\n"},
      // Options it does not take: the run would otherwise go on without them.
      {{"--bogus", "a"}, Refused("unrecognized option '--bogus'")},
      {{"-x", "-o", "out", "a", "b"}, Refused("invalid option -- 'x'")},
      {{"--verbose=yes", "a"}, Refused("option '--verbose' doesn't allow an argument")},
      {{"a", "-o"}, Refused("option requires an argument -- 'o'")},
      // The other checks still run after such an option.
      {{"a", "b", "--output"},
       Refused("option '--output' requires an argument") + "Missing output file\n"},
      {{"--bogus", "gone"},
       Refused("unrecognized option '--bogus'") + "Error: file not found, gone\n"},
      {{"--bogus"},
       Refused("unrecognized option '--bogus'") +
           "Need to specify files for input\nMissing output file\n"},
      // The pair of the --tsv row.
      {{"-q", "0", "-k", "31", "a"},
       "Error: -q and -k give the pair of the --tsv row; they need --tsv\n"},
      {{"--tsv", "-k", "31", "a"}, "Error: give both -q and -k, or neither\n"},
      {{"--tsv", "-q", "0", "-k", "31x", "a"}, "Error, invalid value for kmer-size: 31x\n"},
      {{"--tsv", "-q", "-1", "-k", "0", "a"},
       "Error, invalid value for quality-cutoff: -1\nError, invalid value for kmer-size: 0\n"},
      // A file given twice would be counted twice; the merged sketch is never
      // written to standard output.
      {{"-o", "out", "a", "b", "a"}, "Error: input file a is given twice\n"},
      {{"-o", "out", "a", "./a"}, "Error: input file ./a is the same file as a\n"},
      {{"-o", "-", "a", "b"},
       "Error: the merged sketch is a file, which cannot go to standard output (-o -)\n"},
  };
  for (const Case& c : cases) {
    const ToolResult r = run(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1) << label;
    EXPECT_EQ(r.out, kUsage) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
  EXPECT_EQ(work.entries(), (std::vector<std::string>{"a", "b"}));
}

// Help and version win over the rest of the line: -h beside a complete merge creates no out, and
// -V with a missing file reports no error.
TEST_F(JoinCommandLine, HelpAndVersionPrintToStandardOutputAndSucceed) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help"}, kUsage},
      {{"-h", "-o", "out", "a", "b"}, kUsage},
      {{"--version"}, "CorvaneJoin 1.1\n"},
      {{"-V", "gone"}, "CorvaneJoin 1.1\n"},
  };
  for (const auto& c : cases) {
    const ToolResult r = run(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, "") << label;
  }
  EXPECT_EQ(work.entries(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(JoinCommandLine, OneFileWithoutOutputPrintsItsReport) {
  // The report is printed by default here, so --verbose must not add a second copy. The last
  // command line puts a shortened option after the file; getopt_long accepts a prefix as long as
  // it is unambiguous.
  const std::vector<std::vector<std::string>> command_lines = {
      {"a"}, {"--verbose", "a"}, {"a", "--verb"}};
  for (const std::vector<std::string>& args : command_lines) {
    const ToolResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, reportOfA()) << "printed once";
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(work.entries(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(JoinCommandLine, OneFileWithOutputIsCopiedByteForByte) {
  struct Case {
    std::vector<std::string> args;
    bool prints_report;
  };
  const Case cases[] = {
      {{"-o", "out", "a"}, false},
      {{"a", "--output", "out"}, false},  // options after the files
      {{"--output=out", "a"}, false},
      {{"-o", "other", "-o", "out", "a"}, false},  // the last -o wins
      {{"--verb", "-o", "out", "a"}, true},        // prefix of --verbose
  };
  for (const Case& c : cases) {
    const ToolResult r = run(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.err, "") << label;
    EXPECT_EQ(r.out, c.prints_report ? reportOfA() : "") << label;
    EXPECT_EQ(bytes("out"), bytes("a")) << label;
    // Without this, a case that wrote nothing would pass on the out of the case before, and the
    // final listing would fail.
    std::remove(work.path("out").c_str());
  }
  EXPECT_EQ(work.entries(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(JoinCommandLine, FailedWriteIsReportedAfterTheReport) {
  // Every write to /dev/full fails for lack of space. The link gives it a plain name inside the
  // work folder, where run() starts the program.
  ASSERT_EQ(::symlink("/dev/full", work.path("full").c_str()), 0);
  const ToolResult r = run({"--verbose", "-o", "full", "a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: could not write to file full\n");
  EXPECT_EQ(r.out, reportOfA());
}

// A report that cannot be written (standard output closed, or on a full
// device) fails the run with one line, in report mode and after a merge.
TEST_F(JoinCommandLine, AReportThatCannotBeWrittenFailsTheRun) {
  ASSERT_EQ(::symlink("/dev/full", work.path("full").c_str()), 0);
  // run() appends its own redirection of standard output, so these commands are built by hand: >&-
  // closes the stream, and > full sends it to the full device.
  const std::string join = std::string("'") + CORVANE_BUILD_DIR "/CorvaneJoin'";
  const std::string err = work.path("err");
  const std::vector<std::string> commands = {
      join + " a >&-",
      join + " --tsv -q 0 -k 31 a > full",
      join + " --verbose -o merged a b >&-",
      join + " --tsv -q 0 -k 31 -o merged a b > full",
  };
  for (const std::string& command : commands) {
    const int status =
        std::system(("cd '" + work.root() + "' && " + command + " 2> '" + err + "'").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << command;
    EXPECT_EQ(Slurp(err), "Error: could not write to standard output\n") << command;
  }
}

// An output in a missing folder, or one that is a folder, fails the run;
// the estimates asked for are still printed, and nothing is written.
TEST_F(JoinCommandLine, AnOutputThatCannotBeWrittenFailsButStillReports) {
  ASSERT_EQ(::mkdir(work.path("folder").c_str(), 0755), 0);
  // The same arguments as in SetUp give the same sketch again. It is needed for report(true), the
  // form used in the --tsv row, as the fixture keeps only the text of report(false).
  const StreamCounter a = RandomSketch(0.2, 5, 20000);
  const struct {
    std::vector<std::string> args;
    std::string name;
    std::string out;
  } cases[] = {
      {{"-o", "missing/out", "a"}, "missing/out", ""},
      {{"-o", "missing/out", "a", "b"}, "missing/out", ""},
      {{"--verbose", "-o", "missing/out", "a"}, "missing/out", reportOfA()},
      {{"-o", "folder", "--verbose", "a"}, "folder", reportOfA()},
      {{"--tsv", "-q", "0", "-k", "31", "-o", "missing/out", "a"},
       "missing/out",
       "0\t31\t" + a.report(true)},
  };
  for (const auto& c : cases) {
    const ToolResult r = run(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1) << label;
    EXPECT_EQ(r.err, "Error: could not write to file " + c.name + "\n") << label;
    EXPECT_EQ(r.out, c.out) << label;
  }
  // folder is listed because the test made it; missing must not appear, so the program may not
  // create the parent folder of its output.
  EXPECT_EQ(work.entries(), (std::vector<std::string>{"a", "b", "folder"}));
}

}  // namespace
}  // namespace join_test

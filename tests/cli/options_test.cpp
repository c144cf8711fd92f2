// The estimator's command line, run through the real program.

#include <unistd.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CliTestUtil.h"

namespace cli_test {
namespace {

// Runs the estimator with many command lines and compares exit status, both output streams and the
// files left behind. The fixture gives each test its own directory holding a small FASTQ file, and
// `run` starts the program there, so relative names in the cases refer to that directory. Most
// tests walk a table of argument lists with the outcome expected for each. Where the results of
// several runs are compared as bytes the seed is fixed, because seed 0 means time-based
// randomness. Several tests finish by comparing the directory listing, which catches files a
// refused run should not have written.
const char kUsage[] =
    "Corvane 1.1\n"
    "\n"
    "Estimates occurrences of k-mers in fastq or fasta files and saves results\n"
    "\n"
    "Usage: Corvane [options] ... FASTQ files\n"
    "\n"
    "-k, --kmer-size=INT      Size of k-mers, either a single value or comma separated list\n"
    "-q, --quality-cutoff=INT Comma separated list, keep k-mers with bases above quality "
    "threshold in PHRED (default 0)\n"
    "-o, --output=STRING      Filename for output\n"
    "-e, --error-rate=FLOAT   Error rate guaranteed (default value 0.01)\n"
    "-t, --threads=INT        SNumber of threads to use (default value 1)\n"
    "-s, --seed=INT           Seed value for the randomness (default value 0, use time based "
    "randomness)\n"
    "-b, --bam                Input is in BAM format (default false)\n"
    "    --binary             Output is written in binary format (default false)\n"
    "    --tsv                Output is written in TSV format (default false)\n"
    "    --verbose            Print lots of messages during run\n"
    "    --online             Prints out estimates every 100K reads\n"
    "    --q64                set if PHRED+64 scores are used (@...h) default used PHRED+33\n"
    "    --hash=STRING        Strand-independent value of a k-mer, min or xor (default value "
    "min); xor reproduces the results and sketch files of earlier versions\n"
    "    --reference=FILE     FASTA reference for CRAM input that needs one (local files only)\n"
    "    --quiet              No progress bar on a terminal\n"
    "-h, --help               Print this help and exit\n"
    "-V, --version            Print the version and exit\n"
    "    --hist=PREFIX        Also write the k-mer spectrum of each pair to "
    "PREFIX_Q_<Q>_k_<k>.histo (needs --hash=min); with --binary, its sample beside each sketch "
    "file (.spectrum)\n"
    "    --hist-max=INT       Last bin of the spectrum, counting k-mers seen that often or more "
    "(default value 10000)\n"
    "    --hist-memory=INT    MiB of sample per pair for the spectrum (default value 64)\n"
    "\n";

// Besides text that is no number, this answers nan, inf, 0, negative rates, 1e-10 and 2. The upper
// end 1 itself is allowed.
const char kBadErrorRate[] = "Value must be a number from 1.7e-09 to 1\n";
// Used for text that is no whole number and for values above 2^31 - 1. A well-formed 0 or -5 gets
// the shorter "Value must be at least 1" instead, so a single list can draw both messages.
const char kBadKmerSize[] = "Value must be a whole number from 1 to 2147483647\n";
const char kBadSeed[] = "Value must be a whole number from -2147483648 to 2147483647\n";
// For text that is no whole number, or one too large such as 99999999999999999999. A well-formed 0
// or -3 gets "Threads need to be positive", which is printed earlier in the sequence of checks.
const char kBadThreads[] = "Value must be a whole number of at least 1\n";
// 94 is 127 - 33, the highest cutoff under the default offset. With --q64 the bound is 127 - 64 =
// 63, and those cases spell out their own text.
const char kBadCutoff[] = "Value must be between 0 and 94\n";

// What the C library says, under the program's name, about an option it
// could not take.
std::string Refused(const std::string& why) {
  // getopt_long puts argv[0] in front of its messages, so the expected text starts with the path
  // the program is run by. The wording passed in is that of glibc; a C library that phrases these
  // diagnostics differently would fail the cases.
  return std::string(CorvanePath()) + ": " + why + "\n";
}

// "Error, invalid value for NAME: TEXT" and the line that says what is allowed.
std::string Invalid(const std::string& name, const std::string& text, const char* allowed) {
  // `allowed` brings its own line end, so none is added after it. Empty text is kept as it is:
  // Invalid("seed", "", kBadSeed) starts with "Error, invalid value for seed: " and then breaks
  // the line, with the space still there.
  return "Error, invalid value for " + name + ": " + text + "\n" + allowed;
}

class CommandLine : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture object, so the directory starts with reads.fq alone.
  // The listing checks below rely on that: a file added here has to be added to their expected
  // lists too.
  void SetUp() override { WriteFile(work.path("reads.fq"), Reads().fastq(0, 300)); }

  ProgramResult run(const std::vector<std::string>& args) { return RunCorvane(args, work.root()); }

  TempDir work;
};

// Help and version stop at once with status 0, whatever else is given, and
// print to standard output only.
TEST_F(CommandLine, HelpAndVersionPrintToStandardOutputAndSucceed) {
  // The second case names an input that does not exist and still succeeds, so help has to win
  // before inputs are checked. "--hel" works because getopt_long accepts an unambiguous prefix of
  // a long name.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help"}, kUsage},
      {{"-h", "-k", "31", "missing.fq"}, kUsage},
      {{"--hel"}, kUsage},
      {{"--version"}, "Corvane 1.1\n"},
      {{"-V", "-o", "x"}, "Corvane 1.1\n"},
  };
  for (const auto& c : cases) {
    const ProgramResult r = run(c.args);
    EXPECT_EQ(r.status, 0) << Describe(c.args);
    EXPECT_EQ(r.out, c.out) << Describe(c.args);
    EXPECT_EQ(r.err, "") << Describe(c.args);
  }
  // The case with "-o x" must not have created x: asking for the version stops the run before any
  // output is opened.
  EXPECT_EQ(work.entries(), std::vector<std::string>{"reads.fq"});
}

// Hostile and mistaken command lines: each is refused before anything is read,
// with its messages in order, the usage text and status 1.
TEST_F(CommandLine, FailedChecksPrintEveryMessageInOrderThenTheUsage) {
  struct Case {
    std::vector<std::string> args;
    // Standard error in full, without the usage text, which is expected on standard output.
    std::string err;
  };
  // The order is fixed: getopt's diagnostics, k-mer sizes, missing inputs, threads, cutoffs, error
  // rate, seed, then the output name. In "21,31x,0,,-5" the 21 passes, 31x is no number, 0 and -5
  // are numbers below 1, and the empty item is skipped, giving three messages. 4294967297 is 2^32
  // + 1, which would become 1 if cut to 32 bits, so it must be refused by its full value. An
  // ambiguous "--q" takes no argument, which leaves "20" to be looked up as an input file.
  const Case cases[] = {
      {{}, "Need to specify files for input\nMissing output file\n"},
      {{"-o", "out"}, "Need to specify files for input\n"},
      {{"-k", "0,31", "-o", "out", "reads.fq"},
       "Error, invalid value for kmer-size: 0\nValue must be at least 1\n"},
      {{"-k", "-5", "-o", "out", "reads.fq"},
       "Error, invalid value for kmer-size: -5\nValue must be at least 1\n"},
      {{"-k", "21,0", "-k", "-5,31", "-o", "out", "reads.fq"},
       "Error, invalid value for kmer-size: 0\nValue must be at least 1\n"
       "Error, invalid value for kmer-size: -5\nValue must be at least 1\n"},
      {{"-o", "out", "gone1", "reads.fq", "gone2"},
       "Error: file not found, gone1\nError: file not found, gone2\n"},
      {{"-o", "out", "--", "-t"}, "Error: file not found, -t\n"},  // a file name after --
      {{"-t", "0", "-o", "out", "reads.fq"}, "Threads need to be positive\n"},
      {{"-t", "-3", "-o", "out", "reads.fq"}, "Threads need to be positive\n"},
      {{"-k", "0", "-t", "0", "-o", "out"},
       "Error, invalid value for kmer-size: 0\nValue must be at least 1\n"
       "Need to specify files for input\n"
       "Threads need to be positive\n"},
      // Options it does not know or that lack their argument: the C library's
      // diagnostic, and the run does not go on without them.
      {{"--hashmin", "-k", "31", "-o", "out", "reads.fq"},
       Refused("unrecognized option '--hashmin'")},
      {{"--foo", "-k", "31", "-o", "out", "reads.fq"}, Refused("unrecognized option '--foo'")},
      {{"-x", "-k", "31", "-o", "out", "reads.fq"}, Refused("invalid option -- 'x'")},
      {{"-o", "out", "reads.fq", "-k"}, Refused("option requires an argument -- 'k'")},
      {{"-o", "out", "reads.fq", "--kmer-size"},
       Refused("option '--kmer-size' requires an argument")},
      {{"-k", "31", "reads.fq", "-o"},
       Refused("option requires an argument -- 'o'") + "Missing output file\n"},
      {{"-k", "31", "-o", "out", "reads.fq", "--hash"},
       Refused("option '--hash' requires an argument")},
      {{"--tsv=yes", "-k", "31", "-o", "out", "reads.fq"},
       Refused("option '--tsv' doesn't allow an argument")},
      {{"--q", "20", "-k", "31", "-o", "out", "reads.fq"},
       Refused("option '--q' is ambiguous; possibilities: '--q64' '--quality-cutoff' '--quiet'") +
           "Error: file not found, 20\n"},
      // The other checks still run after such an option.
      {{"--bogus"},
       Refused("unrecognized option '--bogus'") +
           "Need to specify files for input\nMissing output file\n"},
      {{"-k", "0", "-o", "out", "gone", "--verbose=yes", "-t", "0"},
       Refused("option '--verbose' doesn't allow an argument") +
           "Error, invalid value for kmer-size: 0\nValue must be at least 1\n"
           "Error: file not found, gone\nThreads need to be positive\n"},
      // Numbers that are not wholly a number of the right kind and range.
      {{"-k", "31x", "-o", "out", "reads.fq"}, Invalid("kmer-size", "31x", kBadKmerSize)},
      {{"-k", "x", "-o", "out", "reads.fq"}, Invalid("kmer-size", "x", kBadKmerSize)},
      {{"-k", "4294967297", "-o", "out", "reads.fq"},
       Invalid("kmer-size", "4294967297", kBadKmerSize)},
      {{"-k", "2147483648", "-o", "out", "reads.fq"},
       Invalid("kmer-size", "2147483648", kBadKmerSize)},
      {{"-k", "2.5", "-o", "out", "reads.fq"}, Invalid("kmer-size", "2.5", kBadKmerSize)},
      {{"-k", " 31", "-o", "out", "reads.fq"}, Invalid("kmer-size", " 31", kBadKmerSize)},
      {{"-k", "21,31x,0,,-5", "-o", "out", "reads.fq"},
       Invalid("kmer-size", "31x", kBadKmerSize) +
           "Error, invalid value for kmer-size: 0\nValue must be at least 1\n"
           "Error, invalid value for kmer-size: -5\nValue must be at least 1\n"},
      {{"-q", "abc", "-o", "out", "reads.fq"}, Invalid("quality-cutoff", "abc", kBadCutoff)},
      {{"-q", "20x", "-o", "out", "reads.fq"}, Invalid("quality-cutoff", "20x", kBadCutoff)},
      {{"-q", "4294967297", "-o", "out", "reads.fq"},
       Invalid("quality-cutoff", "4294967297", kBadCutoff)},
      {{"-s", "abc", "-o", "out", "reads.fq"}, Invalid("seed", "abc", kBadSeed)},
      {{"-s", "", "-o", "out", "reads.fq"}, Invalid("seed", "", kBadSeed)},
      {{"-s", "2147483648", "-o", "out", "reads.fq"}, Invalid("seed", "2147483648", kBadSeed)},
      {{"-s", "7.5", "-o", "out", "reads.fq"}, Invalid("seed", "7.5", kBadSeed)},
      {{"-t", "2.5", "-o", "out", "reads.fq"}, Invalid("threads", "2.5", kBadThreads)},
      {{"--threads=x", "-o", "out", "reads.fq"}, Invalid("threads", "x", kBadThreads)},
      {{"-t", "", "-o", "out", "reads.fq"}, Invalid("threads", "", kBadThreads)},
      {{"-t", "99999999999999999999", "-o", "out", "reads.fq"},
       Invalid("threads", "99999999999999999999", kBadThreads)},
      {{"-t", "x", "-t", "2", "-o", "out", "reads.fq", "-t", "1e3"},  // the last one counts
       Invalid("threads", "1e3", kBadThreads)},
      {{"-e", "-0.01", "-o", "out", "reads.fq"}, Invalid("error-rate", "-0.01", kBadErrorRate)},
      {{"-e", "2", "-o", "out", "reads.fq"}, Invalid("error-rate", "2", kBadErrorRate)},
      {{"-e", "0", "-o", "out", "reads.fq"}, Invalid("error-rate", "0", kBadErrorRate)},
      {{"-e", "x", "-o", "out", "reads.fq"}, Invalid("error-rate", "x", kBadErrorRate)},
      {{"-e", "0.01x", "-o", "out", "reads.fq"}, Invalid("error-rate", "0.01x", kBadErrorRate)},
      {{"-e", "", "-o", "out", "reads.fq"}, Invalid("error-rate", "", kBadErrorRate)},
      {{"-e", "1e-10", "-o", "out", "reads.fq"}, Invalid("error-rate", "1e-10", kBadErrorRate)},
      {{"--error-rate=nan", "-o", "out", "reads.fq"}, Invalid("error-rate", "nan", kBadErrorRate)},
      {{"-e", "inf", "-o", "out", "reads.fq"}, Invalid("error-rate", "inf", kBadErrorRate)},
      // Cutoffs: 0 <= Q and Q + offset <= 127.
      {{"-q", "-1", "-o", "out", "reads.fq"}, Invalid("quality-cutoff", "-1", kBadCutoff)},
      {{"-q", "95", "-o", "out", "reads.fq"}, Invalid("quality-cutoff", "95", kBadCutoff)},
      {{"-q", "20,95,0,-2", "-o", "out", "reads.fq"},
       Invalid("quality-cutoff", "95", kBadCutoff) + Invalid("quality-cutoff", "-2", kBadCutoff)},
      {{"--q64", "-q", "64", "-o", "out", "reads.fq"},
       "Error, invalid value for quality-cutoff: 64\nValue must be between 0 and 63\n"},
      {{"-q", "64", "-o", "out", "reads.fq", "--q64"},
       "Error, invalid value for quality-cutoff: 64\nValue must be between 0 and 63\n"},
      {{"--hash=mix", "-o", "out", "reads.fq"},
       "Error, invalid value for hash: value must be xor or min\n"},
      // No results file to write to.
      {{"-k", "31", "reads.fq"}, "Missing output file\n"},
      {{"-k", "31", "-o", "", "reads.fq"}, "Missing output file\n"},
      {{"-o", "out", "-o", "", "reads.fq"}, "Missing output file\n"},
      // A file given twice, by its name or another way, would be counted twice.
      {{"-k", "31", "-o", "out", "reads.fq", "reads.fq"},
       "Error: input file reads.fq is given twice\n"},
      {{"-k", "31", "-o", "out", "reads.fq", "./reads.fq", "gone"},
       "Error: file not found, gone\nError: input file ./reads.fq is the same file as reads.fq\n"},
      // Everything at once: the older checks first, then the newer ones.
      {{"-k", "0", "-t", "0", "-q", "-1", "-e", "0", "-s", "s"},
       "Error, invalid value for kmer-size: 0\nValue must be at least 1\n"
       "Need to specify files for input\n"
       "Threads need to be positive\n" +
           Invalid("quality-cutoff", "-1", kBadCutoff) + Invalid("error-rate", "0", kBadErrorRate) +
           Invalid("seed", "s", kBadSeed) + "Missing output file\n"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << Describe(c.args);
    // Compared whole, so a missing, additional or reordered message fails the case. Since the
    // usage goes to the other stream, the order between the messages and the usage is not observed
    // here.
    EXPECT_EQ(r.err, c.err) << Describe(c.args);
    EXPECT_EQ(r.out, kUsage) << Describe(c.args);
  }
  // Nothing was written by any of them.
  EXPECT_EQ(work.entries(), std::vector<std::string>{"reads.fq"});
}

// Only success without messages, a single result row and the reported cutoff are checked, not the
// estimates. Cutoffs 94 and 63 both put the threshold at 127, and a k-mer size far longer than the
// reads must still give a row.
TEST_F(CommandLine, ValuesAtTheEdgeOfTheChecksAreAccepted) {
  struct Case {
    std::vector<std::string> args;
    // The cutoff as the results report it, which shows how the text was parsed: "+20" must come
    // back as 20, and a case without -q as 0.
    uint64_t q;
  };
  const Case cases[] = {
      {{"-q", "94", "-k", "21", "--tsv", "-o", "out", "reads.fq"}, 94},
      {{"--q64", "-q", "63", "-k", "21", "--tsv", "-o", "out", "reads64.fq"}, 63},
      {{"-q", "0", "-k", "1", "-e", "0.9", "--tsv", "-o", "out", "reads.fq"}, 0},
      {{"-q", "+20", "-k", "+21", "-e", "1", "--tsv", "-o", "out", "reads.fq"}, 20},
      {{"-t", "1", "-k", "21", "--tsv", "-o", "out", "reads.fq"}, 0},
      {{"-s", "-2147483648", "-k", "21", "--tsv", "-o", "out", "reads.fq"}, 0},
      {{"-s", "2147483647", "-k", "21", "--tsv", "-o", "out", "reads.fq"}, 0},
      {{"-k", "2147483647", "--tsv", "-o", "out", "reads.fq"}, 0},
      {{"-t", "100000", "-k", "21", "--tsv", "-o", "out", "reads.fq"}, 0},
  };
  std::vector<Read> reads64 = Reads().reads(0, 50);
  // 'h' is 104, or Q 40 in Phred+64. Input with characters below '@' is refused under --q64, so
  // the case with cutoff 63 needs a file whose qualities all lie above that.
  for (Read& r : reads64) r.qual.assign(r.seq.size(), 'h');
  WriteFile(work.path("reads64.fq"), FastqOf(reads64));
  for (const Case& c : cases) {
    const ProgramResult r = run(c.args);
    ExpectQuietSuccess(r, c.args);
    const std::vector<ResultRow> rows = ParseTsv(ReadFile(work.path("out")));
    ASSERT_EQ(rows.size(), 1u) << Describe(c.args);
    EXPECT_EQ(rows[0].q, c.q) << Describe(c.args);
  }
}

// Option order, long names, prefixes, repeated lists, empty list items, a later
// -o and "--" change nothing about the run.
TEST_F(CommandLine, EquivalentCommandLinesWriteTheSameResults) {
  // Two cutoffs and two sizes make four pairs. The fixed seed 7 is what lets the variants be
  // compared byte for byte; every variant must carry it as well.
  const std::vector<std::string> reference = {"-q", "0,20",  "-k", "21,31", "-s",
                                              "7",  "--tsv", "-o", "out",   "reads.fq"};
  // Each variant must come down to the same cutoffs, sizes, seed, format and output name as the
  // reference. "--qu" fits both --quality-cutoff and --quiet yet has to mean the former, while the
  // shorter "--q" is refused as ambiguous in the failing cases above. ",0,,20," reduces to 0 and
  // 20 because empty items are dropped.
  const std::vector<std::vector<std::string>> variants = {
      {"reads.fq", "-q", "0,20", "-k", "21,31", "-s", "7", "--tsv", "-o", "out"},
      {"-q", "0,20", "reads.fq", "--tsv", "-k", "21,31", "-s", "7", "-o", "out"},
      {"--quality-cutoff=0,20", "--kmer-size", "21,31", "--seed=7", "--tsv", "--output=out",
       "reads.fq"},
      {"--qual=0,20", "--kmer=21,31", "--se", "7", "--ts", "--out", "out", "reads.fq"},
      // Prefixes that named one option before --quiet came.
      {"--qu", "0,20", "-k", "21,31", "-s", "7", "--tsv", "-o", "out", "reads.fq"},
      {"--qu=0,20", "-k", "21,31", "-s", "7", "--tsv", "-o", "out", "reads.fq"},
      {"-q", "0", "-q", "20", "-k", "21", "-k", "31", "-s", "7", "--tsv", "-o", "out", "reads.fq"},
      {"-q", ",0,,20,", "-k", "21,,31,", "-s", "7", "--tsv", "-o", "out", "reads.fq"},
      {"-q0,20", "-k21,31", "-s7", "--tsv", "-oout", "reads.fq"},
      {"-o", "other", "-q", "0,20", "-k", "21,31", "-s", "7", "--tsv", "-o", "out", "reads.fq"},
      {"-t", "1", "-q", "0,20", "-k", "21,31", "-s", "7", "--tsv", "-o", "out", "reads.fq"},
      {"-q", "0,20", "-k", "21,31", "-s", "7", "--tsv", "-o", "out", "--", "reads.fq"},
  };
  ExpectQuietSuccess(run(reference), reference);
  // Kept in memory because the loop below deletes the file before each variant runs.
  const std::string expected = ReadFile(work.path("out"));
  const std::vector<ResultRow> rows = ParseTsv(expected);
  ASSERT_EQ(rows.size(), 4u);
  // Pair index order: cutoff outer, size inner.
  EXPECT_EQ(rows[0].q, 0u);
  EXPECT_EQ(rows[0].k, 21);
  EXPECT_EQ(rows[1].q, 0u);
  EXPECT_EQ(rows[1].k, 31);
  EXPECT_EQ(rows[2].q, 20u);
  EXPECT_EQ(rows[2].k, 21);
  EXPECT_EQ(rows[3].q, 20u);
  EXPECT_EQ(rows[3].k, 31);
  for (const std::vector<std::string>& args : variants) {
    // Without this a variant that wrote nothing would be compared with the file of the run before
    // it and pass. The assertion also fails if that earlier run left no output.
    ASSERT_EQ(std::remove(work.path("out").c_str()), 0);
    ExpectQuietSuccess(run(args), args);
    EXPECT_EQ(ReadFile(work.path("out")), expected) << Describe(args);
  }
  // The variant with "-o other" followed by "-o out" must not have created other: a replaced
  // output name is never opened.
  EXPECT_EQ(work.entries(), (std::vector<std::string>{"out", "reads.fq"}));
}

// An output that is one of the inputs, by name or through a link, would
// replace the reads with the results: refused before anything is read or
// written, with one line naming both.
TEST_F(CommandLine, OutputThatIsAnInputIsRefused) {
  // A second, unrelated input lets the clash sit at a later position on the command line, so
  // comparing the output with the first input alone would not be enough.
  WriteFile(work.path("other.fq"), Reads().fastq(300, 10));
  // The target is relative, and a symbolic link resolves it from its own directory, so it leads to
  // reads.fq beside it.
  ASSERT_EQ(::symlink("reads.fq", work.path("link.fq").c_str()), 0);
  // A hard link has no target to follow, so resolving paths does not reveal that the two names are
  // one file; that takes the identity of the file itself.
  ASSERT_EQ(::link(work.path("reads.fq").c_str(), work.path("hard.fq").c_str()), 0);
  // With --binary each pair has a file named from the -o prefix. Prefix "run" with cutoffs 0,20
  // and sizes 21,31 gives this name for the last of the four pairs, so the clash shows only if the
  // derived names are checked, not the prefix.
  ASSERT_EQ(::symlink("reads.fq", work.path("run_Q_20_k_31").c_str()), 0);
  const std::string reads = ReadFile(work.path("reads.fq"));
  // Taken after the links are made, so the comparison in the loop covers them as well as the
  // regular files.
  const std::vector<std::string> files = work.entries();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-k", "31", "-o", "reads.fq", "reads.fq"},
       "Error: output file reads.fq is the same file as input file reads.fq\n"},
      {{"-k", "31", "-o", work.path("reads.fq"), "other.fq", "./reads.fq"},
       "Error: output file " + work.path("reads.fq") +
           " is the same file as input file ./reads.fq\n"},
      {{"-k", "31", "-t", "4", "-o", "link.fq", "other.fq", "reads.fq"},
       "Error: output file link.fq is the same file as input file reads.fq\n"},
      {{"-k", "31", "-o", "reads.fq", "hard.fq"},
       "Error: output file reads.fq is the same file as input file hard.fq\n"},
      {{"--binary", "-q", "0,20", "-k", "21,31", "-o", "run", "other.fq", "link.fq"},
       "Error: output file run_Q_20_k_31 is the same file as input file link.fq\n"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << Describe(c.args);
    EXPECT_EQ(r.err, c.err) << Describe(c.args);
    // Unlike the failed checks of the options, this refusal does not print the usage text.
    EXPECT_EQ(r.out, "") << Describe(c.args);
    EXPECT_EQ(ReadFile(work.path("reads.fq")), reads) << Describe(c.args);
    // In the --binary case three of the four output names clash with nothing, but none of them may
    // appear either: all names have to be checked before the first one is written.
    EXPECT_EQ(work.entries(), files) << Describe(c.args);
  }
}

// --q64 alone keeps the single cutoff 0 but moves the threshold to '@' (64).
TEST_F(CommandLine, Q64MovesTheQualityOffset) {
  // Reads with all qualities 'I' (73: Q 9 in Phred+64, Q 40 in Phred+33) and
  // reads with all qualities 'B' (66: Q 2, Q 33).
  std::vector<Read> reads = Reads().reads(0, 200);
  // The reads that stay when the threshold lies above 'B' but not above 'I': those whose index is
  // not a multiple of 3, 133 of the 200.
  std::vector<Read> high_only;
  for (size_t i = 0; i < reads.size(); ++i) {
    // One quality for the whole read means a cutoff keeps or drops it entirely. No read is split
    // in the middle, so the expected totals can be counted at cutoff 0 over the reads that stay.
    reads[i].qual.assign(reads[i].seq.size(), i % 3 ? 'I' : 'B');
    if (i % 3) high_only.push_back(reads[i]);
  }
  WriteFile(work.path("mixed.fq"), FastqOf(reads));
  struct Case {
    std::vector<std::string> options;
    uint64_t q;
    uint64_t F1;
  };
  // A base is kept when its character is at least offset + cutoff. With --q64, cutoff 3 gives 67,
  // which drops 'B' (66) and keeps 'I' (73); cutoff 9 gives exactly 73 and still keeps 'I'; cutoff
  // 10 gives 74 and leaves nothing. At offset 33, cutoff 33 gives 66 and keeps both, and 34 drops
  // 'B'.
  const Case cases[] = {
      {{}, 0, CountExactly(reads, 0, 25).F1},
      {{"--q64"}, 0, CountExactly(reads, 0, 25).F1},
      {{"--q6", "-q", "3"}, 3, CountExactly(high_only, 0, 25).F1},
      {{"--q64", "-q", "9"}, 9, CountExactly(high_only, 0, 25).F1},
      {{"--q64", "-q", "10"}, 10, 0},
      {{"-q", "33"}, 33, CountExactly(reads, 0, 25).F1},
      {{"-q", "34"}, 34, CountExactly(high_only, 0, 25).F1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    for (const char* a : {"-k", "25", "--tsv", "-o", "out", "mixed.fq"}) args.push_back(a);
    ExpectQuietSuccess(run(args), args);
    const std::vector<ResultRow> rows = ParseTsv(ReadFile(work.path("out")));
    // A cutoff that no base passes still has to give its row, with F1 equal to 0.
    ASSERT_EQ(rows.size(), 1u) << Describe(args);
    EXPECT_EQ(rows[0].q, c.q) << Describe(args);
    EXPECT_EQ(rows[0].F1, c.F1) << Describe(args);
  }
}

// Quality characters below '@' cannot be Phred+64: such a file read with
// --q64 is refused with one line (every base would otherwise fail every
// cutoff without a word), the other files are read, at every -t, from a file
// and through a pipe.
// --verbose tells, on standard error, each input's kind, reads and bytes
// once it is read, then the threads, the peak memory and each pair's sketch
// level; the results are those of a run without it, at every -t.
TEST_F(CommandLine, VerboseTellsEveryInputAndEveryPair) {
  // These are the 700 reads that follow the 300 in reads.fq, stored as gzip FASTA, so the two
  // inputs differ in format, compression and read count and their lines cannot be mistaken for
  // each other.
  WriteGzip(work.path("reads.fa.gz"), Reads().fasta(300, 700));
  const std::vector<std::string> pairs = {"-q", "0,20", "-k", "31", "-s", "7", "--tsv"};
  std::vector<std::string> plain = pairs;
  plain.insert(plain.end(), {"-o", "expected", "reads.fq", "reads.fa.gz"});
  // The same pairs and seed without the option, written to another name so that both results can
  // be read side by side in the loop.
  ExpectQuietSuccess(run(plain), plain);
  // --ver named --verbose before --version came, and still does.
  for (const auto& [t, verbose] : {std::pair{"1", "--verbose"}, std::pair{"4", "--ver"}}) {
    std::vector<std::string> args = pairs;
    args.insert(args.end(), {verbose, "-t", t, "-o", "out", "reads.fq", "reads.fa.gz"});
    const ProgramResult r = run(args);
    EXPECT_EQ(r.status, 0) << Describe(args);
    EXPECT_EQ(ReadFile(work.path("out")), ReadFile(work.path("expected"))) << Describe(args);
    std::vector<std::string> lines;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    // Two inputs, one line for threads and memory, and two pairs. This has to be an assertion that
    // stops the test, since the lines are indexed below.
    ASSERT_EQ(lines.size(), 5u) << r.err;
    // Adds up the sequence lengths of the very reads a file was written from, so the expected base
    // count does not come from the program under test.
    auto bases = [](uint64_t first, uint64_t count) {
      uint64_t sum = 0;
      for (const Read& read : Reads().reads(first, count)) sum += read.seq.size();
      return std::to_string(sum);
    };
    const std::string bytes = std::to_string(ReadFile(work.path("reads.fq")).size());
    // rfind with position 0 is a test for a prefix. It stops before the elapsed time, which
    // differs from run to run.
    EXPECT_EQ(lines[0].rfind("reads.fq: FASTQ, plain, 300 reads, " + bases(0, 300) + " bases, " +
                                 bytes + " bytes read in ",
                             0),
              0u)
        << r.err;
    // Ends after the base count, so the byte figure reported for the compressed input is left
    // open.
    EXPECT_EQ(
        lines[1].rfind("reads.fa.gz: FASTA, gzip, 700 reads, " + bases(300, 700) + " bases, ", 0),
        0u)
        << r.err;
    // How -t is split between hashing and decompressing depends on the cores.
    EXPECT_EQ(lines[2].rfind(t == std::string("1") ? "threads: 1 hashing;" : "threads: ", 0), 0u)
        << r.err;
    EXPECT_NE(lines[2].find("; peak memory "), std::string::npos) << r.err;
    EXPECT_EQ(lines[3], "Q 0, k 31: F0 from sketch level 0 (one k-mer in 2)") << r.err;
    // Only the start is fixed for this pair, whereas the line for Q 0 is compared in full, level
    // included.
    EXPECT_EQ(lines[4].rfind("Q 20, k 31: F0 from sketch level ", 0), 0u) << r.err;
  }
  // BAM: the records hashed (16663 of 20000 keep their flags), 80 bases each,
  // whether htslib or the hashing threads decompress the blocks.
  for (const char* t : {"1", "4"}) {
    // No seed is given, so the estimates may differ between the runs; only the status and the
    // input's line are checked.
    const std::vector<std::string> args = {
        "--bam", "--verbose", "-k", "31", "-t", t, "-o", "bam", CORVANE_SHARED_DATA "/sample.bam"};
    const ProgramResult r = run(args);
    EXPECT_EQ(r.status, 0) << Describe(args);
    // 16663 reads of 80 bases make 1333040. The line begins with the directory of the test data,
    // so the match is searched for from the file name on and not at the start.
    EXPECT_NE(r.err.find("/sample.bam: BAM, 16663 reads, 1333040 bases, "), std::string::npos)
        << r.err;
  }
}

TEST_F(CommandLine, Q64RefusesQualitiesThatLookPhred33) {
  std::vector<Read> reads = Reads().reads(0, 300);
  // 'I' is 73, valid under either offset, so phred64.fq gives no sign of Phred+33. It has to be
  // written before the change below, which goes into the other file only.
  for (size_t i = 0; i < reads.size(); ++i) reads[i].qual.assign(reads[i].seq.size(), 'I');
  WriteFile(work.path("phred64.fq"), FastqOf(reads));
  // '5' is 53, below '@' (64). A single such character in one of 300 reads is enough for the
  // refusal.
  reads[5].qual[7] = '5';  // judged by the first records, as the format is
  WriteFile(work.path("phred33.fq"), FastqOf(reads));
  const std::string expected_err =
      "Error: phred33.fq has quality characters below '@': the qualities look like Phred+33: "
      "leave out --q64\n";
  for (const char* t : {"1", "2", "8"}) {
    // The refused file comes first, so the run must carry on past it to reach the other one.
    const std::vector<std::string> args = {"--q64", "-k", "25",  "--tsv",      "-t",
                                           t,       "-o", "out", "phred33.fq", "phred64.fq"};
    const ProgramResult r = run(args);
    EXPECT_EQ(r.status, 1) << Describe(args);
    EXPECT_EQ(r.err, expected_err) << Describe(args);
    const std::vector<ResultRow> rows = ParseTsv(ReadFile(work.path("out")));
    ASSERT_EQ(rows.size(), 1u) << Describe(args);
    // Status 1 here does not mean that there are no results: the accepted file is counted and
    // written. The total must be that of its 300 reads alone; had phred33.fq been hashed too, the
    // same sequences would have doubled it. The original reads serve for the expected count
    // because cutoff 0 drops none of them.
    EXPECT_EQ(rows[0].F1, CountExactly(Reads().reads(0, 300), 0, 25).F1) << Describe(args);
  }
  // "-" reads standard input. A pipe cannot be rewound, so the qualities have to be judged from
  // data that is still to be processed, and the message names the stream since there is no file
  // name.
  const std::vector<std::string> piped = {"--q64", "-k", "25", "-t", "4", "-o", "out", "-"};
  const ProgramResult r =
      RunCorvane(piped, work.root(), StandardInput::Pipe(work.path("phred33.fq")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: standard input has quality characters below '@': the qualities look like "
            "Phred+33: leave out --q64\n");
}

// Error rates that ask for more memory than the machine has are refused before
// any input is read: the damaged input below would otherwise be reported.
TEST_F(CommandLine, ErrorRateTooSmallForMemoryFailsBeforeReading) {
  // Four bases with only two qualities: a record that any reader of the file would have to
  // complain about, which makes reading detectable.
  WriteFile(work.path("bad.fq"), "@r\nACGT\n+\nII\n");
  for (const char* threads : {"1", "4"}) {
    // 1e-6 lies inside the accepted range from 1.7e-09 to 1, so it passes the check of the number
    // and fails only on the memory it needs.
    const std::vector<std::string> args = {"-e",    "1e-6", "-k",  "31",    "-t",
                                           threads, "-o",   "out", "bad.fq"};
    const ProgramResult r = run(args);
    EXPECT_EQ(r.status, 1) << Describe(args);
    EXPECT_EQ(r.out, "") << Describe(args);
    // The wording may change, so only its form is fixed: one line that starts with "Error: ",
    // mentions memory and does not name the damaged input.
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("memory"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.find("bad.fq"), std::string::npos) << r.err;
  }
  // The output must not have been created, not even as an empty file.
  EXPECT_EQ(work.entries(), (std::vector<std::string>{"bad.fq", "reads.fq"}));
}

}  // namespace
}  // namespace cli_test

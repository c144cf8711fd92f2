// The spectrum options of the estimator (--hist, --hist-max, --hist-memory),
// run through the real program.

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "CliTestUtil.h"

namespace cli_test {
namespace {

// Each constant is the second line of a refusal and ends in its newline, because the tests compare
// the whole of standard error, byte for byte.
const char kBadHistMax[] = "Value must be a whole number from 1 to 10000000\n";
const char kBadHistMemory[] = "Value must be a whole number of MiB from 1 to 1048576\n";

// The value is repeated exactly as it was given: an empty one leaves nothing after the colon and
// space, and " 8" shows two spaces.
std::string Invalid(const std::string& name, const std::string& text, const char* allowed) {
  return "Error, invalid value for " + name + ": " + text + "\n" + allowed;
}

// The histogram text of exact counts: "i f_i" from 1 to the last nonzero
// bin, max_bin pooling the rest.
std::string ExactHisto(const std::vector<Read>& reads, uint64_t q, size_t k, uint64_t max_bin) {
  // Holds every distinct k-mer of the reads with its count, with nothing sampled, so the figures
  // serve as the truth the program is compared with.
  std::map<std::string, uint64_t> seen;
  for (const Read& r : reads) {
    // Counts the usable bases in a row that end at i. An N or a low quality sets it back to 0, so
    // no k-mer spans such a base: with k = 21 the first k-mer is complete at i = 20, but after an
    // N at position 5 not before i = 26.
    size_t run = 0;
    for (size_t i = 0; i < r.seq.size(); ++i) {
      // Quality characters hold the score plus 33, so a cutoff of 20 accepts '5' (53) and above.
      const bool usable = r.seq[i] != 'N' && static_cast<uint64_t>(r.qual[i]) >= q + 33;
      run = usable ? run + 1 : 0;
      if (run < k) continue;
      const std::string kmer = r.seq.substr(i + 1 - k, k);
      // A k-mer and its reverse complement share one key, the smaller of the two strings, so both
      // strands add to the same count.
      ++seen[std::min(kmer, ReverseComplement(kmer))];
    }
  }
  // Bin 0 stays empty, as every k-mer in the map was seen at least once. With max_bin 3, counts of
  // 1, 2, 3 and 300 give the lines "1 1", "2 1" and "3 2".
  std::vector<uint64_t> bins(max_bin + 1);
  for (const auto& entry : seen) ++bins[std::min(entry.second, max_bin)];
  // Only zero bins at the end are dropped; one between two filled bins is still printed as "i 0".
  // Without any k-mers last reaches 0 and the text is empty.
  uint64_t last = max_bin;
  while (last > 0 && bins[last] == 0) --last;
  std::string text;
  for (uint64_t i = 1; i <= last; ++i)
    text += std::to_string(i) + " " + std::to_string(bins[i]) + "\n";
  return text;
}

// Gives each test a fresh folder with reads.fq in it, and keeps the same reads in memory for
// ExactHisto. The two must stay equal, or the exact comparisons fail.
class SpectrumOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    reads_ = Reads().reads(0, 3000);
    // Twenty reads 300 times each: counts past a byte's largest.
    for (uint64_t i = 0; i < 6000; ++i) reads_.push_back(Reads().read(3000 + i % 20));
    WriteFile(work.path("reads.fq"), FastqOf(reads_));
  }

  // Running inside the temporary folder lets the tests use bare names such as "out" and
  // "--hist=h", which also appear unchanged in the expected messages.
  ProgramResult run(const std::vector<std::string>& args) { return RunCorvane(args, work.root()); }

  TempDir work;
  std::vector<Read> reads_;
};

// A sample that never halves holds every k-mer: the spectrum is exact, and
// --hist-max pools the counts from its bin on.
TEST_F(SpectrumOptions, TheSpectrumOfASmallInputIsExact) {
  struct Case {
    std::vector<std::string> options;
    // max_bin is only the expectation and must agree with options; 10000 stands where no
    // --hist-max is given and so checks the default.
    uint64_t q, max_bin;
  };
  const Case cases[] = {
      {{"--hist=h"}, 0, 10000},
      {{"--hist=h", "--hist-max=3"}, 0, 3},
      {{"--hist=h", "--hist-max=1", "-t", "3"}, 0, 1},
      {{"--hist=h", "-q", "20", "--hist-memory=2", "-t", "2"}, 20, 10000},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-k", "21", "-s", "3", "-o", "out", "reads.fq"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // A cutoff of 0 is left out of the command line, so these cases also check that the default is
    // 0 and that the file name still says Q_0.
    if (c.q) args.insert(args.end(), {"-q", std::to_string(c.q)});
    const ProgramResult r = run(args);
    ExpectQuietSuccess(r, args);
    const std::string name = "h_Q_" + std::to_string(c.q) + "_k_21.histo";
    EXPECT_EQ(ReadFile(work.path(name)), ExactHisto(reads_, c.q, 21, c.max_bin)) << Describe(args);
  }
}

// The results file, and with --binary the sketch files, are those of the run
// without --hist; -o - still sends the results to standard output.
TEST_F(SpectrumOptions, OtherOutputsAreThoseOfARunWithoutIt) {
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--tsv"}, std::vector<std::string>{"--binary"}}) {
    std::vector<std::string> plain = {"-e", "0.05", "-k", "21,31", "-q",      "0,20",
                                      "-s", "8",    "-o", "a",     "reads.fq"};
    plain.insert(plain.end(), extra.begin(), extra.end());
    std::vector<std::string> with = plain;
    // Index 9 is the value after "-o" in plain; an argument inserted before it would shift it.
    with[9] = "b";  // the output name
    with.push_back("--hist=h");
    ExpectQuietSuccess(run(plain), plain);
    ExpectQuietSuccess(run(with), with);
    if (extra[0] == "--tsv") {
      EXPECT_EQ(ReadFile(work.path("a")), ReadFile(work.path("b")));
    } else {
      // Two of the four pairs are compared, chosen so that each cutoff and each size occurs once.
      for (const char* pair : {"_Q_0_k_21", "_Q_20_k_31"}) {
        // EXPECT_TRUE on == keeps the bytes of binary files out of the failure message.
        EXPECT_TRUE(ReadFile(work.path(std::string("a") + pair)) ==
                    ReadFile(work.path(std::string("b") + pair)));
        // The sample takes its name from -o, while the histogram takes its name from the --hist
        // prefix.
        EXPECT_TRUE(Exists(work.path(std::string("b") + pair + ".spectrum")));
        EXPECT_FALSE(Exists(work.path(std::string("a") + pair + ".spectrum")));
      }
    }
    EXPECT_TRUE(Exists(work.path("h_Q_20_k_31.histo")));
  }
  const std::vector<std::string> to_stdout = {"-k", "21", "-s",       "8",
                                              "-o", "-",  "--hist=s", "reads.fq"};
  const ProgramResult r = run(to_stdout);
  EXPECT_EQ(r.status, 0) << r.err;
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(r.out.rfind("Q = 0, k = 21\nF0 = ", 0), 0u) << r.out;
  EXPECT_EQ(ReadFile(work.path("s_Q_0_k_21.histo")), ExactHisto(reads_, 0, 21, 10000));
}

// Hostile and mistaken spectrum options: refused before anything is read,
// with their messages, the usage text and status 1.
TEST_F(SpectrumOptions, BadValuesAreRefusedBeforeReading) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string xor_line =
      "Error: --hist needs --hash=min: the xor kind makes distinct k-mers collide\n";
  // Several cases leave out --hist: a bad value is refused even when no spectrum is asked for. The
  // last --hash decides, and 99999999999999999999, which exceeds 64 bits, must be refused rather
  // than wrapped. The final case expects every complaint from one run, in this order.
  const Case cases[] = {
      {{"--hist=h", "--hash=xor"}, xor_line},
      {{"--hash=xor", "--hist=h", "--hash=min", "--hash=xor"}, xor_line},
      {{"--hist="}, "Error: --hist needs a file name prefix\n"},
      {{"--hist-max=0"}, Invalid("hist-max", "0", kBadHistMax)},
      {{"--hist-max=-4"}, Invalid("hist-max", "-4", kBadHistMax)},
      {{"--hist-max=10000001", "--hist=h"}, Invalid("hist-max", "10000001", kBadHistMax)},
      {{"--hist-max=99999999999999999999"},
       Invalid("hist-max", "99999999999999999999", kBadHistMax)},
      {{"--hist-max=1e3"}, Invalid("hist-max", "1e3", kBadHistMax)},
      {{"--hist-max="}, Invalid("hist-max", "", kBadHistMax)},
      {{"--hist-memory=0", "--hist=h"}, Invalid("hist-memory", "0", kBadHistMemory)},
      {{"--hist-memory=1048577"}, Invalid("hist-memory", "1048577", kBadHistMemory)},
      {{"--hist-memory= 8"}, Invalid("hist-memory", " 8", kBadHistMemory)},
      {{"--hist-memory=64M"}, Invalid("hist-memory", "64M", kBadHistMemory)},
      {{"--hist-memory=-1"}, Invalid("hist-memory", "-1", kBadHistMemory)},
      {{"--hist-max=0", "--hist-memory=x", "--hist=h", "--hash=xor"},
       Invalid("hist-max", "0", kBadHistMax) + Invalid("hist-memory", "x", kBadHistMemory) +
           xor_line},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-k", "21", "-o", "out", "reads.fq"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult r = run(args);
    EXPECT_EQ(r.status, 1) << Describe(args);
    EXPECT_EQ(r.err, c.err) << Describe(args);
    EXPECT_EQ(r.out.rfind("Corvane ", 0), 0u) << Describe(args);  // the usage
    // Neither results nor a spectrum may appear. The folder is shared by all cases, so a file left
    // by one would fail the later ones too.
    EXPECT_EQ(work.entries(), std::vector<std::string>{"reads.fq"}) << Describe(args);
  }
  // Here --hist stands last with no value, so the option parser itself complains, and its message
  // begins with the program's path.
  const ProgramResult missing = run({"-k", "21", "-o", "out", "reads.fq", "--hist"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, std::string(CorvanePath()) + ": option '--hist' requires an argument\n");
}

// A spectrum that cannot be written: found before reading when its folder is
// missing, and reported when the write itself fails.
TEST_F(SpectrumOptions, UnwritableSpectraFailTheRun) {
  const std::vector<std::string> missing = {"-k", "21", "-o", "out", "--hist=gone/h", "reads.fq"};
  ProgramResult r = run(missing);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: could not write to file gone/h_Q_0_k_21.histo\n");
  // The missing results file shows that the run stopped before its output stage.
  EXPECT_FALSE(Exists(work.path("out")));

  // /dev/full can be opened for writing but fails each write for lack of space, so the error
  // appears only when the spectrum is written. The link must bear the exact name the run derives
  // from the prefix "full".
  ASSERT_EQ(::symlink("/dev/full", work.path("full_Q_0_k_21.histo").c_str()), 0);
  const std::vector<std::string> full = {"-k", "21", "-o", "out", "--hist=full", "reads.fq"};
  r = run(full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: could not write to file full_Q_0_k_21.histo\n");
  EXPECT_TRUE(Exists(work.path("out")));  // the results themselves are written

  // A spectrum that would replace an input is refused.
  const std::vector<std::string> onto_input = {"-k",  "21",       "-o",
                                               "out", "--hist=r", "r_Q_0_k_21.histo"};
  // The input gets the very name that --hist=r yields for Q 0 and k 21, so output and input are
  // one file.
  WriteFile(work.path("r_Q_0_k_21.histo"), FastqOf(reads_));
  r = run(onto_input);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: output file r_Q_0_k_21.histo is the same file as input file", 0),
            0u)
      << r.err;
}

}  // namespace
}  // namespace cli_test

// corvane-plot draws a results table and suggests a k per cutoff, or draws
// k-mer spectra (.histo) and prints a genome size from them; anything that is
// neither is refused with one line.

#include <cmath>
#include <cstdio>

#include "cli/CliTestUtil.h"

namespace plot_test {
namespace {

using cli_test::ProgramResult;
using cli_test::ReadFile;
using cli_test::RunningProgram;
using cli_test::WriteFile;

const std::string kPlot = CORVANE_SOURCE_DIR "/plot/corvane-plot";

ProgramResult Plot(const std::vector<std::string>& args, const TempDir& dir) {
  return RunningProgram(kPlot, args, dir.root()).wait();
}

TEST(Plot, DrawsTheTableAndPrintsTheSuggestedKPerCutoff) {
  TempDir dir;
  const std::vector<std::string> args = {
      "--tsv", "-q", "0,20", "-k",    "15,23,31,39,47,55,63",
      "-s",    "1",  "-o",   "r.tsv", CORVANE_SOURCE_DIR "/example/reads.fq.gz"};
  ASSERT_EQ(cli_test::RunCorvane(args, dir.root()).status, 0);
  for (const char* picture : {"k.png", "k.svg"}) {
    const ProgramResult r = Plot({"-o", picture, "r.tsv"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string bytes = ReadFile(dir.path(picture));
    EXPECT_GT(bytes.size(), 1000u) << picture;
    const bool png = std::string(picture).find(".png") != std::string::npos;
    EXPECT_TRUE(png ? bytes.compare(1, 3, "PNG") == 0 : bytes.find("<svg") != std::string::npos)
        << picture;
    // The suggested k is where F0 - f1 peaks.
    const std::vector<cli_test::ResultRow> rows = cli_test::ParseTsv(ReadFile(dir.path("r.tsv")));
    std::string expected;
    for (uint64_t q : {0, 20}) {
      const cli_test::ResultRow* best = nullptr;
      for (const cli_test::ResultRow& row : rows)
        if (row.q == q && (!best || row.F0 - row.f1 > best->F0 - best->f1)) best = &row;
      ASSERT_NE(best, nullptr);
      expected += "Q " + std::to_string(q) + ": suggested k " + std::to_string(best->k) + " (" +
                  std::to_string(best->F0 - best->f1) + " distinct k-mers seen at least twice)\n";
    }
    EXPECT_EQ(r.out, expected);
  }
}

TEST(Plot, RefusesWhatIsNotAResultsTable) {
  TempDir dir;
  WriteFile(dir.path("reads.fq"), "@r\nACGT\n+\nIIII\n");
  WriteFile(dir.path("plain.txt"), "Q = 0, k = 31\nF0 = 1\nf1 = 1\nF1 = 1\n");
  for (const char* name : {"reads.fq", "plain.txt"}) {
    const ProgramResult r = Plot({"-o", "x.png", name}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("Error: ") + name + " is not a Corvane --tsv results table\n");
    EXPECT_FALSE(cli_test::Exists(dir.path("x.png")));
  }
}

// Tables of different read sets must not be mixed: a pair found in two
// tables with other figures is refused with one line naming it and both
// files; a pair repeated with the same figures passes.
TEST(Plot, RefusesTablesThatDisagreeOnAPair) {
  TempDir dir;
  const std::string header = "Q\tk\tF0\tf1\tF1\n";
  WriteFile(dir.path("a.tsv"), header + "0\t21\t100\t50\t300\n0\t31\t90\t40\t200\n");
  WriteFile(dir.path("b.tsv"), header + "0\t31\t91\t40\t200\n0\t41\t80\t30\t100\n");
  WriteFile(dir.path("same.tsv"), header + "0\t31\t90\t40\t200\n0\t41\t80\t30\t100\n");
  WriteFile(dir.path("twice.tsv"), header + "0\t31\t90\t40\t200\n0\t31\t89\t40\t200\n");
  const struct {
    std::vector<std::string> tables;
    std::string err;
  } refused[] = {
      {{"a.tsv", "b.tsv"},
       "Error: Q 0, k 31 has other figures in b.tsv than in a.tsv: give the tables of one read "
       "set\n"},
      {{"twice.tsv"}, "Error: twice.tsv: Q 0, k 31 is given twice with other figures\n"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = {"-o", "x.png"};
    args.insert(args.end(), c.tables.begin(), c.tables.end());
    const ProgramResult r = Plot(args, dir);
    EXPECT_EQ(r.status, 1) << c.tables[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(cli_test::Exists(dir.path("x.png")));
  }
  const ProgramResult r = Plot({"-o", "x.png", "a.tsv", "same.tsv"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Q 0: suggested k 21 (50 distinct k-mers seen at least twice)\n");
}

// f_i of a genome of `genome` k-mers read at a k-mer coverage drawn from a
// Poisson law of mean 30.5 (so its fullest bin is 30, not a tie of 29 and 30),
// under an error tail falling twelvefold a bin: its lowest bin is 8. Bins run
// to `last`, which pools the `pooled` k-mers of high-copy repeats.
std::vector<uint64_t> SyntheticSpectrum(uint64_t genome, uint64_t last, uint64_t pooled) {
  std::vector<uint64_t> f(last + 1, 0);
  for (uint64_t i = 1; i < last; ++i) {
    const double errors = 20e6 * std::pow(0.12, static_cast<double>(i - 1));
    const double lambda = 30.5;
    const double poisson =
        std::exp(-lambda + i * std::log(lambda) - std::lgamma(static_cast<double>(i) + 1));
    f[i] = static_cast<uint64_t>(std::llround(errors + genome * poisson));
  }
  f[last] = pooled;
  return f;
}

std::string HistoText(const std::vector<uint64_t>& f) {
  std::string text;
  for (size_t i = 1; i < f.size(); ++i)
    text += std::to_string(i) + " " + std::to_string(f[i]) + "\n";
  return text;
}

// What the tool should find: the sum of i * f_i from the valley on, the
// pooled bin at its own i, over the peak.
std::string ExpectedLine(const std::string& name, const std::vector<uint64_t>& f, uint64_t valley,
                         uint64_t peak) {
  uint64_t kmers = 0;
  for (size_t i = valley; i < f.size(); ++i) kmers += i * f[i];
  char size[64];
  std::snprintf(size, sizeof size, "%.0f", static_cast<double>(kmers) / peak);
  return name + ": error valley at " + std::to_string(valley) + ", coverage peak at " +
         std::to_string(peak) + ", genome size " + size + "\n";
}

const std::string kCaveat =
    "This first-order estimate ignores ploidy and heterozygosity, repeats and errors past the "
    "valley.\n";

TEST(Plot, DrawsSpectraAndPrintsValleyPeakAndGenomeSize) {
  TempDir dir;
  // Zero bins between the coverage peak's tail and the pooled bin, as
  // Corvane --hist writes them.
  const std::vector<uint64_t> a = SyntheticSpectrum(5000000, 200, 1500);
  const std::vector<uint64_t> b = SyntheticSpectrum(5000000, 10000, 3);
  for (const std::vector<uint64_t>* f : {&a, &b}) {
    ASSERT_EQ((*f)[8], 12u);  // the valley
    ASSERT_LT((*f)[8], (*f)[7]);
    ASSERT_LT((*f)[8], (*f)[9]);
    ASSERT_GT((*f)[30], (*f)[29]);
    ASSERT_GT((*f)[30], (*f)[31]);
  }
  WriteFile(dir.path("r_Q_0_k_31.histo"), HistoText(a));
  // Found by its content, whatever its name.
  WriteFile(dir.path("other.txt"), HistoText(b));
  for (const char* picture : {"h.png", "h.svg"}) {
    const ProgramResult r = Plot({"-o", picture, "r_Q_0_k_31.histo", "other.txt"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string bytes = ReadFile(dir.path(picture));
    EXPECT_GT(bytes.size(), 1000u) << picture;
    const bool png = std::string(picture).find(".png") != std::string::npos;
    EXPECT_TRUE(png ? bytes.compare(1, 3, "PNG") == 0 : bytes.find("<svg") != std::string::npos)
        << picture;
    if (!png) {
      // Labelled by file name.
      EXPECT_NE(bytes.find("r_Q_0_k_31.histo"), std::string::npos);
      EXPECT_NE(bytes.find("other.txt"), std::string::npos);
    }
    EXPECT_EQ(r.out, ExpectedLine("r_Q_0_k_31.histo", a, 8, 30) +
                         ExpectedLine("other.txt", b, 8, 30) + kCaveat);
  }
  // The genome size lands near the genome: only the mean-over-mode shift of
  // the Poisson law (30.5 / 30) and the pooled bin (3 k-mers at 10000) move
  // it.
  const ProgramResult r = Plot({"-o", "one.png", "other.txt"}, dir);
  const size_t at = r.out.find("genome size ");
  ASSERT_NE(at, std::string::npos);
  const double size = std::stod(r.out.substr(at + 12));
  EXPECT_NEAR(size, 5e6 * 30.5 / 30 + 3 * 10000 / 30, 5e6 * 1e-4);
}

TEST(Plot, ANoisyErrorTailMakesNoValley) {
  TempDir dir;
  std::vector<uint64_t> f = SyntheticSpectrum(5000000, 100, 0);
  // One bin of the error tail lower than the next: a valley to the raw curve
  // only.
  f[4] = f[5] - 1;
  WriteFile(dir.path("noisy.histo"), HistoText(f));
  const ProgramResult r = Plot({"-o", "n.png", "noisy.histo"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find(',')), "noisy.histo: error valley at 8");
}

TEST(Plot, SaysSoWhenASpectrumHasNoPeak) {
  TempDir dir;
  WriteFile(dir.path("errors.histo"), "1 1000\n2 100\n3 10\n4 5\n5 2\n6 1\n");
  WriteFile(dir.path("empty.histo"), "");
  const ProgramResult r = Plot({"-o", "e.png", "errors.histo", "empty.histo"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "errors.histo: no error valley followed by a coverage peak; no genome size\n"
            "empty.histo: no k-mers\n" +
                kCaveat);
  EXPECT_TRUE(cli_test::Exists(dir.path("e.png")));
}

TEST(Plot, RefusesMalformedSpectra) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1 5\n2 x\n", "line 2 is not two whole numbers \"i f_i\""},
      {"1 5\n2 3 4\n", "line 2 is not two whole numbers \"i f_i\""},
      {"i f\n1 5\n", "line 1 is not two whole numbers \"i f_i\""},
      {"1 5\n2 -3\n", "line 2 is not two whole numbers \"i f_i\""},
      {"1 5\n\n2 3\n", "line 2 is not two whole numbers \"i f_i\""},
      {"1 5\n3 2\n2 3\n", "line 3: i = 2 after i = 3, but i must rise"},
      {"0 5\n1 3\n", "line 1: i = 0, but i starts at 1"},
  };
  for (const auto& [text, why] : cases) {
    WriteFile(dir.path("bad.histo"), text);
    const ProgramResult r = Plot({"-o", "x.png", "bad.histo"}, dir);
    EXPECT_EQ(r.status, 1) << text;
    EXPECT_EQ(r.err, "Error: bad.histo: " + why + "\n") << text;
    EXPECT_EQ(r.out, "") << text;
    EXPECT_FALSE(cli_test::Exists(dir.path("x.png"))) << text;
  }
  // A spectrum and a results table do not share a picture.
  WriteFile(dir.path("good.histo"), "1 5\n2 3\n");
  WriteFile(dir.path("r.tsv"), "Q\tk\tF0\tf1\tF1\n0\t31\t8\t5\t11\n");
  const ProgramResult r = Plot({"-o", "x.png", "good.histo", "r.tsv"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: give either results tables or .histo files, not both\n");
  EXPECT_FALSE(cli_test::Exists(dir.path("x.png")));
}

}  // namespace
}  // namespace plot_test

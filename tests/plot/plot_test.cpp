// corvane-plot draws a results table and suggests a k per cutoff; anything
// that is not a results table is refused with one line.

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

}  // namespace
}  // namespace plot_test

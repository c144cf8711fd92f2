// On a handful of k-mers the estimators can exceed what is possible: more
// distinct k-mers than were read, more singletons than distinct k-mers. The
// reports keep them within bounds; the sketch files keep what they hold.

#include "FaultUtil.h"
#include "sketch/SketchFile.h"
#include "sketch/StreamCounter.h"

namespace fault_test {
namespace {

// One 37-base read: 27 11-mers.
const char* const kTinyRead =
    "@r\nGATTACAGCTTGCAAGTCCATGGACTTAGGCATCGAT\n+\n"
    "IIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIII\n";

TEST(ImpossibleEstimates, ReportsNeverShowMoreDistinctK_mersThanWereRead) {
  TempDir dir;
  WriteFile(dir.path("tiny.fq"), kTinyRead);
  bool raw_estimate_exceeded = false;
  for (int seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string s = std::to_string(seed);
    ASSERT_EQ(RunProgram(cli_test::CorvanePath(),
                         {"--tsv", "-k", "11", "-s", s, "-o", "r", "tiny.fq"}, dir.root())
                  .status,
              0);
    const std::vector<cli_test::ResultRow> rows = cli_test::ParseTsv(ReadFile(dir.path("r")));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].F1, 27u);
    EXPECT_LE(rows[0].F0, rows[0].F1);
    EXPECT_LE(rows[0].f1, rows[0].F0);

    // The sketch file holds the raw counters; the join tool's report keeps
    // the same bounds.
    ASSERT_EQ(RunProgram(cli_test::CorvanePath(),
                         {"--binary", "-k", "11", "-s", s, "-o", "b", "tiny.fq"}, dir.root())
                  .status,
              0);
    StreamCounter sketch(0.01, 0);
    ASSERT_TRUE(LoadSketchFile(sketch, dir.path("b_Q_0_k_11")));
    raw_estimate_exceeded = raw_estimate_exceeded || sketch.F0() > sketch.total;
    const ProgramResult report = RunProgram(JoinPath(), {"b_Q_0_k_11"}, dir.root());
    EXPECT_EQ(report.status, 0);
    EXPECT_EQ(report.out, "F0 = " + std::to_string(rows[0].F0) +
                              "\nf1 = " + std::to_string(rows[0].f1) + "\nF1 = 27\n");
  }
  EXPECT_TRUE(raw_estimate_exceeded) << "the fixture no longer shows an estimate above F1";
}

}  // namespace
}  // namespace fault_test

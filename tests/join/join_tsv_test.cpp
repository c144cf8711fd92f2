// --tsv prints the estimates as one row with the pair first: the pair the
// sketch file records, or the one given with -q and -k, never a guess.

#include "JoinTestUtil.h"

namespace join_test {
namespace {

// Fixture with two pairs of equal sketch files: min and min_copy record Q 20, k 31, while xor and
// xor_copy carry no pair. The copies give the merge test its second input.
class JoinTsv : public JoinToolTest {
 protected:
  void SetUp() override {
    StreamCounter recorded = RandomSketch(0.2, 5, 20000, HashKind::Min);
    recorded.pair = SketchPair{20, 31};
    write(recorded, "min");
    write(recorded, "min_copy");
    // The expected row comes from the sketch in memory, so the tool must reproduce its report
    // after reading the file back.
    row_of_min_ = "20\t31\t" + recorded.report(true);
    const StreamCounter plain = RandomSketch(0.2, 5, 20000);
    write(plain, "xor");
    write(plain, "xor_copy");
    row_of_xor_ = "0\t21\t" + plain.report(true);
  }

  std::string row_of_min_, row_of_xor_;
};

TEST_F(JoinTsv, TheRowTakesItsPairFromTheFileOrTheOptions) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // The options may repeat the pair that min records, but a different one is refused. The file xor
  // holds no pair, so it needs the options. Refusals exit with 1 and leave standard output empty.
  const Case cases[] = {
      {{"--tsv", "min"}, 0, row_of_min_, ""},
      {{"--tsv", "-q", "20", "-k", "31", "min"}, 0, row_of_min_, ""},
      {{"--tsv", "-q", "0", "-k", "21", "xor"}, 0, row_of_xor_, ""},
      {{"--tsv", "--verbose", "-q", "0", "-k", "21", "xor"}, 0, row_of_xor_, ""},
      {{"--tsv", "-q", "0", "-k", "31", "min"},
       1,
       "",
       "Error: min holds pair Q 20, k 31, not the Q 0, k 31 given\n"},
      {{"--tsv", "xor"},
       1,
       "",
       "Error: xor does not record its pair (made with --hash=xor or an earlier version): give "
       "it with -q and -k\n"},
  };
  for (const Case& c : cases) {
    const ToolResult r = run(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

TEST_F(JoinTsv, AMergePrintsTheRowOfTheMergedSketchOrWritesNothing) {
  ToolResult r = run({"--tsv", "-o", "both", "min", "min_copy"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The file just written supplies the expected estimates, so the printed row and the saved sketch
  // must agree.
  const StreamCounter merged = Load(work.path("both"));
  EXPECT_EQ(r.out, "20\t31\t" + merged.report(true));

  // Neither input has a pair to put in the row, so the merge must fail without leaving an output
  // file.
  r = run({"--tsv", "-o", "none", "xor", "xor_copy"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::ifstream(work.path("none")).good()) << "written without its row";
}

}  // namespace
}  // namespace join_test

// Sketch files of the default kind record the pair (Q, k) they were made for:
// the join tool merges only files of one pair, and the merged file records it.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "JoinTestUtil.h"
#include "sketch/SketchFile.h"

namespace join_test {
namespace {

// A version 1 file: the preamble without the pair (as written before the pair
// was recorded).
std::string AsVersionOne(std::string v2) {
  v2.erase(16, 16);
  v2[8] = 1;
  return v2;
}

class JoinPairs : public JoinToolTest {
 protected:
  void SetUp() override {
    write(MinSketch(0.2, 5, 20000, {0, 31}), "q0k31");
    write(MinSketch(0.2, 5, 30000, {0, 31}), "q0k31_more");
    write(MinSketch(0.2, 5, 20000, {0, 21}), "q0k21");
    write(MinSketch(0.2, 5, 20000, {20, 31}), "q20k31");
    write(RandomSketch(0.2, 5, 20000), "xor");
    Spit(work.path("v1"), AsVersionOne(bytes("q0k31_more")));
    Spit(work.path("v1_first"), AsVersionOne(bytes("q0k31")));
  }
};

// Each file that does not fit the first is named with both pairs and left out;
// the files that fit are merged and written, and the status says something
// is missing.
TEST_F(JoinPairs, FilesOfAnotherPairAreLeftOutWithBothPairsNamed) {
  struct Case {
    std::vector<std::string> files;
    std::string err;
    std::vector<std::string> merged;  // what the output must equal, merged in order
  };
  const Case cases[] = {
      {{"q0k31", "q0k31_more"}, "", {"q0k31", "q0k31_more"}},
      {{"q0k31", "q0k21", "q0k31_more"},
       "Error: skipping q0k21: pair Q 0, k 21 differs from Q 0, k 31 of the first file\n",
       {"q0k31", "q0k31_more"}},
      {{"q0k31", "q20k31"},
       "Error: skipping q20k31: pair Q 20, k 31 differs from Q 0, k 31 of the first file\n",
       {"q0k31"}},
      // A version 1 file cannot show its pair, so it never joins files that do.
      {{"q0k31", "v1", "q0k31_more"},
       "Error: skipping v1: pair not recorded (version 1 file) differs from Q 0, k 31 of the "
       "first file\n",
       {"q0k31", "q0k31_more"}},
      {{"v1_first", "q0k31", "v1"},
       "Error: skipping q0k31: pair Q 0, k 31 differs from not recorded (version 1 file) of "
       "the first file\n",
       {"v1_first", "v1"}},
      // Another kind: the kind alone is named (xor files record no pair).
      {{"q0k31", "xor"},
       "Error: skipping xor: hash kind xor (made with --hash=xor) differs from min (the "
       "default) of the first file\n",
       {"q0k31"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-o", "out"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const ToolResult r = run(args);
    const std::string label = ::testing::PrintToString(c.files);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << label;
    EXPECT_EQ(r.err, c.err) << label;
    StreamCounter expected = Load(work.path(c.merged[0]));
    for (size_t i = 1; i < c.merged.size(); ++i) expected.merge(Load(work.path(c.merged[i])));
    ASSERT_TRUE(WriteSketchFile(expected, work.path("expected")));
    EXPECT_TRUE(bytes("out") == bytes("expected")) << label;
  }
}

// The merged file records the pair of its inputs (and a merge of version 1
// files stays of version 1), so it can be merged again.
TEST_F(JoinPairs, MergedFileKeepsThePair) {
  ASSERT_EQ(run({"-o", "out", "q0k31", "q0k31_more"}).status, 0);
  const std::string out = bytes("out");
  ASSERT_EQ(out.size(), kSketchPreambleBytes + 65828u);
  uint64_t q = 1, k = 0;
  std::memcpy(&q, out.data() + 16, 8);
  std::memcpy(&k, out.data() + 24, 8);
  EXPECT_EQ(q, 0u);
  EXPECT_EQ(k, 31u);
  const ToolResult again = run({"-o", "out", "out", "q0k21"});
  EXPECT_EQ(again.err,
            "Error: skipping q0k21: pair Q 0, k 21 differs from Q 0, k 31 of the first file\n");

  ASSERT_EQ(run({"-o", "old", "v1_first", "v1"}).status, 0);
  EXPECT_EQ(bytes("old").size(), kSketchPreambleV1Bytes + 65828u);
}

}  // namespace
}  // namespace join_test

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "JoinTestUtil.h"
#include "sketch/SketchFile.h"

namespace join_test {
namespace {

class MergeInPieces : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 4; ++i) {
      const StreamCounter s = RandomSketch(0.2, 9, 20000 + 7000 * i);
      paths.push_back(dir.path("s" + std::to_string(i)));
      ASSERT_TRUE(WriteSketchFile(s, paths.back()));
    }
  }

  // The sketch files' bytes after sketch 0 took in sketches 1-3.
  std::string mergedInMemory() {
    StreamCounter expected = Load(paths[0]);
    for (size_t i = 1; i < paths.size(); ++i) expected.merge(Load(paths[i]));
    EXPECT_TRUE(WriteSketchFile(expected, dir.path("expected")));
    return Slurp(dir.path("expected"));
  }

  TempDir dir;
  std::vector<std::string> paths;
};

// Pieces smaller than a level, ending inside one, equal to one, spanning
// several and larger than the table; more threads than pieces.
TEST_F(MergeInPieces, EqualsWholeSketchMerges) {
  const std::string expected = mergedInMemory();
  struct Case {
    size_t threads;
    uint64_t piece_words;
  };
  const Case cases[] = {{1, 1},   {1, 100}, {1, 256},  {1, 1000}, {1, 1 << 20},
                        {3, 100}, {3, 256}, {4, 2048}, {8, 4096}, {64, 1}};
  for (const Case& c : cases) {
    StreamCounter result = Load(paths[0]);
    SketchFileReader readers[3];
    SketchFileReader* files[3];
    for (int f = 0; f < 3; ++f) {
      ASSERT_TRUE(readers[f].open(paths[f + 1], result.MAX_TABLE));
      files[f] = &readers[f];
    }
    ASSERT_TRUE(MergeSketchFiles(result, files, 3, c.threads, c.piece_words));
    ASSERT_TRUE(WriteSketchFile(result, dir.path("merged")));
    EXPECT_EQ(Slurp(dir.path("merged")), expected)
        << c.threads << " threads, pieces of " << c.piece_words;
  }
}

// A file cut short after it was opened (and checked) fails the merge with one
// line, however many threads met the missing part.
TEST_F(MergeInPieces, FileCutShortWhileMergingIsReportedOnce) {
  StreamCounter result = Load(paths[0]);
  SketchFileReader reader;
  ASSERT_TRUE(reader.open(paths[1], result.MAX_TABLE));
  ASSERT_EQ(::truncate(paths[1].c_str(), 1000), 0);
  SketchFileReader* files[] = {&reader};
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(MergeSketchFiles(result, files, 1, 4, 64));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: cannot load sketch file " + paths[1] + ": read error\n");
}

TEST_F(MergeInPieces, RefusesAFileOfAnotherSize) {
  const StreamCounter bigger = RandomSketch(0.05, 9, 1000);
  ASSERT_TRUE(WriteSketchFile(bigger, dir.path("bigger")));
  StreamCounter result = Load(paths[0]);
  SketchFileReader reader;
  ASSERT_TRUE(reader.open(dir.path("bigger"), result.MAX_TABLE));
  SketchFileReader* files[] = {&reader};
  EXPECT_FALSE(MergeSketchFiles(result, files, 1));
}

}  // namespace
}  // namespace join_test

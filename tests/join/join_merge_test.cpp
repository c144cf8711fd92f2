/*
 * Merges small sketch files with the join tool and checks the output file, the error lines and the
 * exit status. Several tests repeat the merge in memory with StreamCounter::merge and save it with
 * WriteSketchFile, so that both results can be compared as bytes. The first file on the command
 * line sets the seed, table size and hash kind the others must match, so the in-memory merge
 * starts from it too. The last test passes headers straight to join::Mismatch, without running the
 * tool.
 */
#include <string>
#include <vector>

#include "JoinRun.h"
#include "JoinTestUtil.h"
#include "sketch/CounterWords.h"
#include "sketch/SketchFile.h"

namespace join_test {
namespace {

using JoinMerge = JoinToolTest;

// Every counter value of a sketch, level by level.
std::vector<uint64_t> CounterValues(const StreamCounter& s) {
  std::vector<uint64_t> values;
  for (uint64_t level = 0; level < s.MAX_TABLE; ++level) {
    // Counter i of a level lands at level * words_per_level * counters_per_word + i, so equal
    // indexes in two sketches of one size mean the same counter.
    for (uint64_t i = 0; i < s.words_per_level * s.counters_per_word; ++i) {
      values.push_back(s.counterAt(level, i));
    }
  }
  return values;
}

TEST_F(JoinMerge, TwoCopiesDoubleEveryCounterUpToThree) {
  const StreamCounter a = RandomSketch(0.2, 3, 40000);
  write(a, "a");
  write(a, "copy_of_a");
  const ToolResult r = run({"-o", "out", "--verbose", "a", "copy_of_a"});
  ASSERT_EQ(r.status, 0) << r.err;
  const StreamCounter out = Load(work.path("out"));
  EXPECT_EQ(r.out, out.report(false));

  const std::vector<uint64_t> before = CounterValues(a), after = CounterValues(out);
  ASSERT_EQ(before.size(), after.size());
  // Indexed by the value before the merge: 1 + 1 gives 2, while 2 + 2 and 3 + 3 stop at the cap of
  // 3.
  const uint64_t expected_for[4] = {0, 2, 3, 3};
  uint64_t seen[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < before.size(); ++i) {
    ++seen[before[i]];
    ASSERT_EQ(after[i], expected_for[before[i]]) << "counter " << i;
  }
  // The input must hold counters of every value for this to show anything.
  for (uint64_t value = 0; value < 4; ++value) EXPECT_GT(seen[value], 0u) << value;

  // Level sums cannot simply be added, because capping loses counts: two counters of 3 merge to 3,
  // not 6. They must match the merged words.
  for (uint64_t level = 0; level < out.MAX_TABLE; ++level) {
    uint64_t sum = 0;
    for (uint64_t w = 0; w < out.words_per_level; ++w) {
      sum += CounterWordSum(out.counters[level * out.words_per_level + w]);
    }
    EXPECT_EQ(out.level_sums[level], sum) << "level " << level << " is recounted";
  }
  // The total is not capped, so it doubles exactly. Doubling leaves zero counters at zero and the
  // others above it, so F0 stays the same, but no counter holds 1 any more, which brings f1 down
  // to 0.
  EXPECT_EQ(out.total, 2 * a.total);
  EXPECT_EQ(out.F0(), a.F0());
  EXPECT_GT(a.f1(), 0u);
  EXPECT_EQ(out.f1(), 0u);
}

// Files that do not fit the first one are named on stderr and left out; the
// rest, including a file of another error rate but the same table size, is
// still merged and written, and the status tells the pipeline something is
// missing.
TEST_F(JoinMerge, MismatchedFilesAreLeftOutAndReported) {
  const StreamCounter first = RandomSketch(0.2, 5, 20000);
  const StreamCounter same_size_other_rate = RandomSketch(0.15, 5, 25000);
  // Rates 0.2 and 0.15 both round to 256 words per level, while 0.05 needs 1024. Without this
  // equality the file "fits" would be one more misfit.
  ASSERT_EQ(same_size_other_rate.words_per_level, first.words_per_level);
  write(first, "first");
  write(RandomSketch(0.2, 7, 20000), "seed7");
  write(RandomSketch(0.05, 5, 20000), "wide");
  write(MinSketch(0.2, 5, 20000), "min");
  // Differs in two fields, to show that both reasons appear on one line, table size before seed.
  write(RandomSketch(0.05, 9, 20000), "wide_seed9");
  write(same_size_other_rate, "fits");

  const ToolResult r = run({"-o", "out", "first", "seed7", "wide", "min", "wide_seed9", "fits"});
  EXPECT_EQ(r.status, 1);
  // Without --verbose the tool prints no report, even though the merge was written.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: skipping seed7: seed 7 differs from 5 of the first file\n"
            "Error: skipping wide: words per level 1024 differs from 256 of the first file\n"
            "Error: skipping min: hash kind min (the default) differs from xor (made with "
            "--hash=xor) of the first file\n"
            "Error: skipping wide_seed9: words per level 1024 differs from 256 of the first "
            "file; seed 9 differs from 5 of the first file\n");

  StreamCounter expected = Load(work.path("first"));
  expected.merge(same_size_other_rate);
  ASSERT_TRUE(WriteSketchFile(expected, work.path("expected")));
  EXPECT_EQ(bytes("out"), bytes("expected"));
  EXPECT_EQ(Load(work.path("out")).error_rate, 0.2) << "the first file's rate is kept";
}

// The tool reads several files side by side; a merge of many files, with a
// misfit among them, must still equal merging them one by one.
TEST_F(JoinMerge, ManyFilesEqualMergingOneByOne) {
  std::vector<std::string> args = {"-o", "out"};
  StreamCounter expected = RandomSketch(0.05, 3, 30000);
  write(expected, "f0");
  args.push_back("f0");
  for (int i = 1; i < 20; ++i) {
    const std::string name = "f" + std::to_string(i);
    // The misfit sits in the middle, so a tool that stopped at it would lose f10 to f19 and fail
    // the byte comparison.
    if (i == 9) {
      write(RandomSketch(0.05, 4, 1000), name);
    } else {
      const StreamCounter s = RandomSketch(0.05, 3, 1000 + 3000 * i);
      expected.merge(s);
      write(s, name);
    }
    args.push_back(name);
  }
  const ToolResult r = run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: skipping f9: seed 4 differs from 3 of the first file\n");
  ASSERT_TRUE(WriteSketchFile(expected, work.path("expected")));
  EXPECT_EQ(bytes("out"), bytes("expected"));
}

TEST_F(JoinMerge, MinKindFilesMergeAndKeepTheirFormat) {
  const StreamCounter a = MinSketch(0.2, 4, 20000);
  const StreamCounter b = MinSketch(0.2, 4, 30000);
  write(a, "a");
  write(b, "b");
  // The reverse of the mismatch test above: with a min file first, the xor file is the one left
  // out.
  write(RandomSketch(0.2, 4, 30000), "xor");
  const ToolResult r = run({"-o", "out", "a", "xor", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: skipping xor: hash kind xor (made with --hash=xor) differs from min (the "
            "default) of the first file\n");
  StreamCounter expected = Load(work.path("a"));
  expected.merge(b);
  ASSERT_TRUE(WriteSketchFile(expected, work.path("expected")));
  EXPECT_EQ(bytes("out"), bytes("expected"));
  // Both files compared above come from the same writer, so the leading marker is also checked
  // against a literal.
  EXPECT_EQ(bytes("out").substr(0, 8), "CRVSKTCH");
}

TEST_F(JoinMerge, OutputMayNameAnInput) {
  const StreamCounter a = RandomSketch(0.2, 6, 20000);
  const StreamCounter b = RandomSketch(0.2, 6, 30000);
  write(a, "a");
  write(b, "b");
  // Must be loaded before the run, which replaces "a" with the merged sketch.
  StreamCounter expected = Load(work.path("a"));
  expected.merge(b);

  const ToolResult r = run({"-o", "a", "a", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(WriteSketchFile(expected, work.path("expected")));
  EXPECT_EQ(bytes("a"), bytes("expected"));
  // The exact listing also shows that no temporary file stays behind; "expected" is there because
  // the test wrote it.
  EXPECT_EQ(work.entries(), (std::vector<std::string>{"a", "b", "expected"}));
}

// The merged total must be exact: a merge whose totals (F1) would pass
// 2^64 - 1 is refused as a whole, and nothing is written.
TEST_F(JoinMerge, TotalsThatOverflowRefuseTheMerge) {
  struct Case {
    uint64_t first, second;
    bool refused;
  };
  // The first pair adds up to exactly 2^64 - 1 and still fits. One more would wrap to 0, and the
  // last pair would wrap to 2^64 - 2, a large value that looks plausible.
  const Case cases[] = {
      {UINT64_MAX - 10, 10, false},
      {UINT64_MAX - 10, 11, true},
      {UINT64_MAX, UINT64_MAX, true},
  };
  for (const Case& c : cases) {
    StreamCounter a = RandomSketch(0.2, 6, 2000), b = RandomSketch(0.2, 6, 3000);
    // Totals this large cannot be reached by adding values, so they are set by hand; the counters
    // keep their ordinary contents.
    a.total = c.first;
    b.total = c.second;
    write(a, "a");
    write(b, "b");
    // An accepted case leaves "out" behind, which would break the listing check of a refused case
    // after it.
    std::remove(work.path("out").c_str());
    const ToolResult r = run({"-o", "out", "a", "b"});
    const std::string label = std::to_string(c.first) + " + " + std::to_string(c.second);
    if (c.refused) {
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_EQ(r.err,
                "Error: cannot merge b: the k-mer totals (F1) add up to more than 2^64 - 1\n")
          << label;
      EXPECT_EQ(work.entries(), (std::vector<std::string>{"a", "b"})) << label;
    } else {
      EXPECT_EQ(r.status, 0) << label << r.err;
      // Holds for the one accepted row, whose sum is UINT64_MAX; an accepted row with another sum
      // would need its own expected total.
      EXPECT_EQ(Load(work.path("out")).total, UINT64_MAX) << label;
    }
  }
}

// A file left out for its seed adds nothing to the total either, so it cannot
// make the merge overflow.
TEST_F(JoinMerge, SkippedFilesDoNotCountTowardsTheTotal) {
  StreamCounter a = RandomSketch(0.2, 6, 2000), b = RandomSketch(0.2, 6, 3000),
                other_seed = RandomSketch(0.2, 7, 3000);
  // The two matching files fill the total to exactly 2^64 - 1, so counting even one k-mer of the
  // skipped file would refuse the merge.
  a.total = UINT64_MAX - 10;
  b.total = 10;
  other_seed.total = 100;
  write(a, "a");
  write(b, "b");
  write(other_seed, "other_seed");
  const ToolResult r = run({"-o", "out", "a", "other_seed", "b"});
  EXPECT_EQ(r.err, "Error: skipping other_seed: seed 7 differs from 6 of the first file\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Load(work.path("out")).total, UINT64_MAX);
}

TEST(JoinMismatch, NamesEveryDifferingField) {
  const SketchHeader base = HeaderOf(StreamCounter(0.2, 5));
  // Only the kind is changed in this copy, so no other field can show up in the message.
  SketchHeader min_kind = base;
  min_kind.hash_kind = HashKind::Min;
  // The first argument is the header of the first file and the second that of the candidate; an
  // empty string means they can be merged.
  EXPECT_EQ(join::Mismatch(base, HeaderOf(StreamCounter(0.15, 5))), "")
      << "error rates are not compared";
  // A negative seed must be printed with its sign, not as a large unsigned number.
  EXPECT_EQ(join::Mismatch(base, HeaderOf(StreamCounter(0.2, -3))),
            "seed -3 differs from 5 of the first file");
  EXPECT_EQ(join::Mismatch(min_kind, base),
            "hash kind xor (made with --hash=xor) differs from min (the default) of the first "
            "file");
  EXPECT_EQ(join::Mismatch(base, HeaderOf(StreamCounter(0.05, 6))),
            "words per level 1024 differs from 256 of the first file; seed 6 differs from 5 of "
            "the first file");
}

}  // namespace
}  // namespace join_test

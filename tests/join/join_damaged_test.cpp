/*
 * Gives the join program sketch files that are each damaged in one way and checks that it refuses
 * them with the exact message, status 1 and nothing on standard output. DamagedVersionsOf derives
 * the files and their messages from good sketches, and the fixture writes them out beside those.
 * The merge and report tests walk the whole list, so a row added there is run by both. The last
 * test checks that a refusal leaves an earlier output file as it was.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "JoinTestUtil.h"

namespace join_test {
namespace {

// Works on its own copy, so the good sketch can be reused for the next row. The 8 bytes from
// offset on must lie inside the string; memcpy is used because offsets such as 4 are not aligned
// for a 64-bit word.
std::string WithWord(std::string bytes, size_t offset, uint64_t value) {
  std::memcpy(&bytes[offset], &value, sizeof(value));
  return bytes;
}

struct Damage {
  const char* name;
  std::string bytes;  // unused for "folder"
  std::string err;    // all of standard error
};

std::string Refusal(const std::string& name, const std::string& why) {
  return "Error: cannot load sketch file " + name + ": " + why + "\n";
}

// The 31 is the value DamagedVersionsOf writes over the level count, so the two have to change
// together.
const char kWrongLevels[] = "Error: Max table size doesn't match\nMAX_TABLE = 32\nmax_table = 31\n";

// Every way a file is refused: files that are no sketch at all, sketches cut
// short or too long, a folder. The wrong level count of a file that is
// otherwise a sketch keeps its three historical lines, which do not name the
// file.
std::vector<Damage> DamagedVersionsOf(const std::string& good, const std::string& good_min) {
  const std::string reads = Slurp(CORVANE_SHARED_DATA "/sample.fq.gz");
  // A good sketch has 65828 bytes, so cutting 8 leaves 65820. A min sketch has 32 more, and its
  // level count lies 32 bytes further on, at 60 instead of 28. The word at offset 4 is the words
  // per level: 300 is no power of two, 128 is too small, and 2^58 passes both tests but is still
  // refused.
  return {
      {"empty", "", Refusal("empty", "the file ends inside its header")},
      {"header_cut", good.substr(0, 30), Refusal("header_cut", "the file ends inside its header")},
      {"truncated", good.substr(0, good.size() - 8),
       Refusal("truncated", "expected 65828 bytes for 256 words per level, found 65820")},
      {"too_long", good + "x",
       Refusal("too_long", "expected 65828 bytes for 256 words per level, found 65829")},
      {"min_truncated", good_min.substr(0, 40000),
       Refusal("min_truncated", "expected 65860 bytes for 256 words per level, found 40000")},
      {"not_power", WithWord(good, 4, 300), Refusal("not_power", "not a sketch file")},
      {"below_256", WithWord(good, 4, 128), Refusal("below_256", "not a sketch file")},
      {"huge_w", WithWord(good, 4, uint64_t{1} << 58), Refusal("huge_w", "not a sketch file")},
      {"reads.fq.gz", reads, Refusal("reads.fq.gz", "not a sketch file")},
      {"reads.fq", "@r1\nACGTTGCAACGTTGCAACGTTGCAACGTTGCA\n+\nIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIII\n",
       Refusal("reads.fq", "not a sketch file")},
      {"levels", WithWord(good, 28, 31), kWrongLevels},
      {"min_levels", WithWord(good_min, 32 + 28, 31), kWrongLevels},
      {"folder", "", Refusal("folder", "not a readable file")},
  };
}

class JoinDamaged : public JoinToolTest {
 protected:
  void SetUp() override {
    write(RandomSketch(0.2, 5, 20000), "good");
    // Same content under another name, because naming one file twice is refused for a different
    // reason.
    write(RandomSketch(0.2, 5, 20000), "good_copy");
    write(MinSketch(0.2, 5, 20000), "good_min");
    for (const Damage& d : damages()) {
      if (std::string(d.name) == "folder") {
        ASSERT_EQ(::mkdir(work.path(d.name).c_str(), 0755), 0);
      } else {
        Spit(work.path(d.name), d.bytes);
      }
    }
  }

  // Rebuilt from the files on each call, so good and good_min must be written first and stay
  // unchanged.
  std::vector<Damage> damages() { return DamagedVersionsOf(bytes("good"), bytes("good_min")); }

  // Compares all of standard error; before holds the lines expected ahead of the refusal.
  static void expectRefusal(const ToolResult& r, const Damage& d, const std::string& before = "") {
    EXPECT_EQ(r.status, 1) << d.name;
    EXPECT_EQ(r.out, "") << d.name;
    EXPECT_EQ(r.err, before + d.err) << d.name;
  }
};

TEST_F(JoinDamaged, MergeWritesNothingWhenAnyFileIsRefused) {
  const std::vector<Damage> all = damages();
  for (const Damage& d : all) {
    // First, later, and after a file that was left out for its seed.
    write(RandomSketch(0.2, 8, 100), "seed8");
    const std::vector<std::vector<std::string>> orders = {
        {d.name, "good"}, {"good", d.name}, {"good", "good_copy", d.name}};
    for (const std::vector<std::string>& files : orders) {
      std::vector<std::string> args = {"--verbose", "-o", "out"};
      args.insert(args.end(), files.begin(), files.end());
      expectRefusal(run(args), d);
    }
    // The file with the other seed is only skipped, so the run goes on and must still stop at the
    // damaged one.
    expectRefusal(run({"-o", "out", "good", "seed8", d.name}), d,
                  "Error: skipping seed8: seed 8 differs from 5 of the first file\n");
    std::remove(work.path("seed8").c_str());
  }
  const std::vector<std::string> entries = work.entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "out"), 0) << "nothing written";
  // The 3 are good, good_copy and good_min; seed8 is removed in each round.
  EXPECT_EQ(entries.size(), all.size() + 3) << "no temporary files";
}

TEST_F(JoinDamaged, ReportModeRefusesTheFile) {
  for (const Damage& d : damages()) expectRefusal(run({d.name}), d);
}

TEST_F(JoinDamaged, ExistingOutputSurvivesARefusal) {
  Spit(work.path("out"), "previous result");
  // Index 2 is the truncated row, so this depends on the order of the list.
  expectRefusal(run({"-o", "out", "good", "truncated"}), damages()[2]);
  EXPECT_EQ(bytes("out"), "previous result");
}

}  // namespace
}  // namespace join_test

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "JoinTestUtil.h"

namespace join_test {
namespace {

std::string WithWord(std::string bytes, size_t offset, uint64_t value) {
  std::memcpy(&bytes[offset], &value, sizeof(value));
  return bytes;
}

struct Damage {
  const char* name;
  std::string bytes;  // unused for "folder"
  const char* err;    // expected on stderr; the file name is checked separately
};

// Every way a file can be refused. The wrong level count keeps its three
// historical lines, which do not name the file.
std::vector<Damage> DamagedVersionsOf(const std::string& good) {
  return {
      {"empty", "", "the file ends inside its header"},
      {"header_cut", good.substr(0, 30), "the file ends inside its header"},
      {"truncated", good.substr(0, good.size() - 8), "expected 65828 bytes"},
      {"too_long", good + "x", "found 65829"},
      {"not_power", WithWord(good, 4, 300), "is not a power of two of at least 256"},
      {"below_256", WithWord(good, 4, 128), "is not a power of two of at least 256"},
      {"huge_w", WithWord(good, 4, uint64_t{1} << 58), "expected"},
      {"levels", WithWord(good, 28, 31),
       "Error: Max table size doesn't match\nMAX_TABLE = 32\nmax_table = 31\n"},
      {"folder", "", "not a readable file"},
  };
}

class JoinDamaged : public JoinToolTest {
 protected:
  void SetUp() override {
    write(RandomSketch(0.2, 5, 20000), "good");
    for (const Damage& d : DamagedVersionsOf(bytes("good"))) {
      if (std::string(d.name) == "folder") {
        ASSERT_EQ(::mkdir(work.path(d.name).c_str(), 0755), 0);
      } else {
        Spit(work.path(d.name), d.bytes);
      }
    }
  }

  static void expectRefusal(const ToolResult& r, const Damage& d) {
    EXPECT_EQ(r.status, 1) << d.name;
    EXPECT_EQ(r.out, "") << d.name;
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << d.name << ": " << r.err;
    EXPECT_NE(r.err.find(d.err), std::string::npos) << d.name << ": " << r.err;
    if (std::string(d.name) != "levels") {
      EXPECT_NE(r.err.find(d.name), std::string::npos) << d.name << ": " << r.err;
    }
  }
};

TEST_F(JoinDamaged, MergeWritesNothingWhenAnyFileIsRefused) {
  const std::vector<Damage> damages = DamagedVersionsOf(bytes("good"));
  for (const Damage& d : damages) {
    // First, later, and after a file that was left out for its seed.
    write(RandomSketch(0.2, 8, 100), "seed8");
    const std::vector<std::vector<std::string>> orders = {
        {d.name, "good"}, {"good", d.name}, {"good", "good", d.name}};
    for (const std::vector<std::string>& files : orders) {
      std::vector<std::string> args = {"--verbose", "-o", "out"};
      args.insert(args.end(), files.begin(), files.end());
      expectRefusal(run(args), d);
    }
    const ToolResult after_skip = run({"-o", "out", "good", "seed8", d.name});
    EXPECT_EQ(after_skip.status, 1);
    EXPECT_EQ(after_skip.err.rfind("Error: skipping seed8: ", 0), 0u) << after_skip.err;
    std::remove(work.path("seed8").c_str());
  }
  const std::vector<std::string> entries = work.entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "out"), 0) << "nothing written";
  EXPECT_EQ(entries.size(), damages.size() + 1) << "no temporary files";
}

TEST_F(JoinDamaged, ReportModeRefusesTheFile) {
  for (const Damage& d : DamagedVersionsOf(bytes("good"))) expectRefusal(run({d.name}), d);
}

TEST_F(JoinDamaged, ExistingOutputSurvivesARefusal) {
  Spit(work.path("out"), "previous result");
  expectRefusal(run({"-o", "out", "good", "truncated"}), DamagedVersionsOf(bytes("good"))[2]);
  EXPECT_EQ(bytes("out"), "previous result");
}

}  // namespace
}  // namespace join_test

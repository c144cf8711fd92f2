#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "TempDir.h"
#include "sketch/SketchFile.h"
#include "sketch/StreamCounter.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

template <typename T>
T at(const std::string& bytes, size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof(T));
  return v;
}

StreamCounter filledSketch(double e, int seed) {
  StreamCounter s(e, seed);
  std::mt19937_64 gen(seed);
  for (int i = 0; i < 100000; ++i) s.addHash(gen() >> (i % 3));
  return s;
}

class SketchFileTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(SketchFileTest, EmptyDefaultSketchLayout) {
  const StreamCounter s(0.01, 77);
  const std::string path = dir.path("empty");
  ASSERT_TRUE(s.writeBinary(path));
  const std::string bytes = slurp(path);
  ASSERT_EQ(bytes.size(), 4194596u);
  EXPECT_EQ(at<int32_t>(bytes, 0), 77);
  EXPECT_EQ(at<uint64_t>(bytes, 4), 16384u);
  EXPECT_EQ(at<double>(bytes, 12), 0.01);
  EXPECT_EQ(at<uint64_t>(bytes, 20), 0u);
  EXPECT_EQ(at<uint64_t>(bytes, 28), 32u);
  EXPECT_EQ(bytes.find_first_not_of('\0', 36), std::string::npos);
}

TEST_F(SketchFileTest, SmallestTableSize) {
  const StreamCounter s(0.2, 0);
  ASSERT_TRUE(s.writeBinary(dir.path("small")));
  EXPECT_EQ(slurp(dir.path("small")).size(), 65828u);
}

TEST_F(SketchFileTest, CountersAndSumsAreStoredRaw) {
  StreamCounter s(0.2, 1);
  s.addHash(6);  // level 1, counter 1
  s.addHash(6);
  ASSERT_TRUE(s.writeBinary(dir.path("raw")));
  const std::string bytes = slurp(dir.path("raw"));
  EXPECT_EQ(at<uint64_t>(bytes, 20), 2u);
  EXPECT_EQ(at<uint64_t>(bytes, 36 + 8), 2u);  // level_sums[1]
  EXPECT_EQ(at<uint64_t>(bytes, 36 + 256 + 8 * 256), uint64_t{2} << 2);
}

TEST_F(SketchFileTest, RoundTripKeepsEverything) {
  const StreamCounter s = filledSketch(0.05, 9);
  ASSERT_TRUE(s.writeBinary(dir.path("a")));
  StreamCounter back(0.01, 0);
  ASSERT_TRUE(back.loadBinary(dir.path("a")));
  EXPECT_EQ(back.hash_seed, 9);
  EXPECT_EQ(back.error_rate, 0.05);
  EXPECT_EQ(back.words_per_level, 1024u);
  EXPECT_EQ(back.index_mask, 32767u);
  EXPECT_EQ(back.level_max, 98304u);
  EXPECT_EQ(back.total, s.total);
  EXPECT_EQ(back.report(false), s.report(false));
  EXPECT_EQ(0, std::memcmp(back.counters.get(), s.counters.get(), 8 * s.counterWords()));
  ASSERT_TRUE(back.writeBinary(dir.path("b")));
  EXPECT_EQ(slurp(dir.path("a")), slurp(dir.path("b")));
}

TEST_F(SketchFileTest, LoadingASmallerTableReallocates) {
  const StreamCounter small = filledSketch(0.2, 3);
  ASSERT_TRUE(small.writeBinary(dir.path("small")));
  StreamCounter s(0.01, 0);
  ASSERT_TRUE(s.loadBinary(dir.path("small")));
  EXPECT_EQ(s.words_per_level, 256u);
  EXPECT_EQ(s.index_mask, 8191u);
  EXPECT_EQ(s.level_max, 24576u);
  EXPECT_EQ(s.F0(), small.F0());
}

TEST_F(SketchFileTest, MinKindFilesCarryAPreamble) {
  StreamCounter s = filledSketch(0.2, 4);
  s.hash_kind = HashKind::Min;
  ASSERT_TRUE(s.writeBinary(dir.path("min")));
  const std::string bytes = slurp(dir.path("min"));
  ASSERT_EQ(bytes.size(), 16u + 65828u);
  EXPECT_EQ(bytes.substr(0, 8), "CRVSKTCH");
  EXPECT_EQ(at<uint32_t>(bytes, 8), 1u);
  EXPECT_EQ(at<uint32_t>(bytes, 12), 1u);
  EXPECT_EQ(at<int32_t>(bytes, 16), 4);
  StreamCounter back(0.01, 0);
  ASSERT_TRUE(back.loadBinary(dir.path("min")));
  EXPECT_EQ(back.hash_kind, HashKind::Min);
  EXPECT_EQ(back.report(false), s.report(false));
}

TEST_F(SketchFileTest, RefusesDamagedFiles) {
  const StreamCounter s = filledSketch(0.2, 5);
  ASSERT_TRUE(s.writeBinary(dir.path("good")));
  const std::string good = slurp(dir.path("good"));

  std::string bad_levels = good;
  const uint64_t seven = 7;
  std::memcpy(&bad_levels[28], &seven, 8);
  std::string not_power = good;
  const uint64_t w300 = 300;
  std::memcpy(&not_power[4], &w300, 8);
  std::string huge = good.substr(0, 36);
  const uint64_t w_huge = uint64_t{1} << 40;
  std::memcpy(&huge[4], &w_huge, 8);
  std::string too_small_w = good;
  const uint64_t w128 = 128;
  std::memcpy(&too_small_w[4], &w128, 8);

  struct Case {
    std::string name, bytes, message;
  };
  const Case cases[] = {
      {"empty", "", "ends inside its header"},
      {"header_cut", good.substr(0, 20), "ends inside its header"},
      {"truncated", good.substr(0, good.size() - 1), "expected 65828 bytes"},
      {"too_long", good + "x", "found 65829"},
      {"levels", bad_levels, "max_table = 7"},
      {"not_power", not_power, "not a power of two"},
      {"too_small", too_small_w, "not a power of two of at least 256"},
      {"huge", huge, "found 36"},
  };
  for (const Case& c : cases) {
    spit(dir.path(c.name), c.bytes);
    StreamCounter target(0.2, 0);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(target.loadBinary(dir.path(c.name))) << c.name;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(err.rfind("Error: ", 0), 0u) << c.name;
  }
  StreamCounter target(0.2, 0);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(target.loadBinary(dir.path("does_not_exist")));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("does_not_exist"), std::string::npos);
}

TEST_F(SketchFileTest, WrongLevelCountPrintsTheThreeLines) {
  std::string bytes = slurp((StreamCounter(0.2, 0).writeBinary(dir.path("x")), dir.path("x")));
  const uint64_t levels = 31;
  std::memcpy(&bytes[28], &levels, 8);
  spit(dir.path("x"), bytes);
  StreamCounter target(0.2, 0);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(target.loadBinary(dir.path("x")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: Max table size doesn't match\nMAX_TABLE = 32\nmax_table = 31\n");
}

TEST_F(SketchFileTest, FailedWriteLeavesExistingFileIntact) {
  const std::string target = dir.path("keep");
  spit(target, "precious");
  // Permissions do not stop root, so fail through a missing folder and through
  // a target that is a folder.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(StreamCounter(0.2, 0).writeBinary(dir.path("missing/dir/file")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: could not write to file " + dir.path("missing/dir/file") + "\n");
  ASSERT_EQ(::mkdir(dir.path("adir").c_str(), 0755), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(StreamCounter(0.2, 0).writeBinary(dir.path("adir")));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(slurp(target), "precious");
  // Nothing is left behind beside the targets.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"adir", "keep"}));
}

[[noreturn]] void writeWithFileSizeLimit(const std::string& target) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = 4096;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::exit(StreamCounter(0.2, 0).writeBinary(target) ? 0 : 3);
}

// A write that fails half-way (disk full, quota) is simulated with a file size
// limit in a child process: the error is reported, the old file survives and no
// temporary file is left.
TEST_F(SketchFileTest, FailedWriteHalfWayIsReported) {
  const std::string target = dir.path("old");
  spit(target, "old contents");
  EXPECT_EXIT(writeWithFileSizeLimit(target), ::testing::ExitedWithCode(3),
              "Error: could not write to file .*old");
  EXPECT_EQ(slurp(target), "old contents");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"old"});
}

}  // namespace

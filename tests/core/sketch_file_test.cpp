/*
 * Writes sketches to files, reads them back and checks the exact bytes, the refusals with their
 * messages, and what is left on disk after a failed write. The plain layout is a 36-byte header,
 * the 32 level sums and then the raw counters; sketches of the Min kind put a preamble with kind
 * and pair in front. Many tests write a good file, patch a few bytes at a known offset and load
 * the result, so those offsets have to follow the layout.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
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

// A file that can't be opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The temporary stream is closed at the end of the statement, so the
// bytes can be read back right after it.
void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Copies the bytes out because fields such as the 8-byte one at offset 4 are not aligned. The
// value is read in the machine's own byte order, and offset + sizeof(T) must lie within the
// string.
template <typename T>
T at(const std::string& bytes, size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof(T));
  return v;
}

// The seed drives both the sketch and the generator, so equal arguments give equal sketches. The
// hash kind stays as the constructor sets it, which is the kind written in the plain layout.
StreamCounter filledSketch(double e, int seed) {
  StreamCounter s(e, seed);
  std::mt19937_64 gen(seed);
  for (int i = 0; i < 100000; ++i) s.addHash(gen() >> (i % 3));
  return s;
}

// GoogleTest builds a new fixture for each test, so each one has its own TempDir and can list all
// the entries in it.
class SketchFileTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(SketchFileTest, EmptyDefaultSketchLayout) {
  const StreamCounter s(0.01, 77);
  const std::string path = dir.path("empty");
  ASSERT_TRUE(WriteSketchFile(s, path));
  const std::string bytes = slurp(path);
  // 36 bytes of header, 32 sums of 8 bytes, and 32 levels of 16384 words of 8 bytes: 36 + 256 +
  // 4194304.
  ASSERT_EQ(bytes.size(), 4194596u);
  // The header holds the seed at 0, words per level at 4, the error rate at 12, the total at 20
  // and the number of levels at 28. All after it is zero in an empty sketch.
  EXPECT_EQ(at<int32_t>(bytes, 0), 77);
  EXPECT_EQ(at<uint64_t>(bytes, 4), 16384u);
  EXPECT_EQ(at<double>(bytes, 12), 0.01);
  EXPECT_EQ(at<uint64_t>(bytes, 20), 0u);
  EXPECT_EQ(at<uint64_t>(bytes, 28), 32u);
  EXPECT_EQ(bytes.find_first_not_of('\0', 36), std::string::npos);
}

TEST_F(SketchFileTest, SmallestTableSize) {
  const StreamCounter s(0.2, 0);
  ASSERT_TRUE(WriteSketchFile(s, dir.path("small")));
  // 256 words per level is the least: 36 + 256 + 32 * 256 * 8 = 65828.
  EXPECT_EQ(slurp(dir.path("small")).size(), 65828u);
}

TEST_F(SketchFileTest, CountersAndSumsAreStoredRaw) {
  StreamCounter s(0.2, 1);
  s.addHash(6);  // level 1, counter 1
  s.addHash(6);
  ASSERT_TRUE(WriteSketchFile(s, dir.path("raw")));
  const std::string bytes = slurp(dir.path("raw"));
  EXPECT_EQ(at<uint64_t>(bytes, 20), 2u);
  EXPECT_EQ(at<uint64_t>(bytes, 36 + 8), 2u);  // level_sums[1]
  // Level 1 starts 256 words into the counters. A counter takes two bits, so counter 1 sits in
  // bits 2 and 3 of the first word, and a count of 2 there reads as 2 << 2.
  EXPECT_EQ(at<uint64_t>(bytes, 36 + 256 + 8 * 256), uint64_t{2} << 2);
}

TEST_F(SketchFileTest, RoundTripKeepsEverything) {
  const StreamCounter s = filledSketch(0.05, 9);
  ASSERT_TRUE(WriteSketchFile(s, dir.path("a")));
  // Starts with another rate and seed, so what matches below must have come from the file.
  StreamCounter back(0.01, 0);
  ASSERT_TRUE(LoadSketchFile(back, dir.path("a")));
  EXPECT_EQ(back.hash_seed, 9);
  EXPECT_EQ(back.error_rate, 0.05);
  EXPECT_EQ(back.words_per_level, 1024u);
  // A word holds 32 counters, so 1024 words give 32768 of them and a mask of 32767. Each counter
  // stops at 3, which makes the largest sum of a level 3 * 32768 = 98304.
  EXPECT_EQ(back.index_mask, 32767u);
  EXPECT_EQ(back.level_max, 98304u);
  EXPECT_EQ(back.total, s.total);
  EXPECT_EQ(back.report(false), s.report(false));
  EXPECT_EQ(0, std::memcmp(back.counters.get(), s.counters.get(), 8 * s.counterWords()));
  ASSERT_TRUE(WriteSketchFile(back, dir.path("b")));
  EXPECT_EQ(slurp(dir.path("a")), slurp(dir.path("b")));
}

TEST_F(SketchFileTest, LoadingASmallerTableReallocates) {
  const StreamCounter small = filledSketch(0.2, 3);
  ASSERT_TRUE(WriteSketchFile(small, dir.path("small")));
  StreamCounter s(0.01, 0);
  ASSERT_TRUE(LoadSketchFile(s, dir.path("small")));
  EXPECT_EQ(s.words_per_level, 256u);
  // The mask must shrink with the table. One kept from the table of 16384 words would point past
  // the end of the new one.
  EXPECT_EQ(s.index_mask, 8191u);
  EXPECT_EQ(s.level_max, 24576u);
  EXPECT_EQ(s.F0(), small.F0());
}

// The default kind's files: magic, version 2, kind, then the pair, then the
// plain layout.
TEST_F(SketchFileTest, MinKindFilesRecordKindAndPairInAPreamble) {
  StreamCounter s = filledSketch(0.2, 4);
  s.hash_kind = HashKind::Min;
  s.pair = SketchPair{20, 31};
  ASSERT_TRUE(WriteSketchFile(s, dir.path("min")));
  const std::string bytes = slurp(dir.path("min"));
  // The preamble takes 32 bytes: 8 of magic, 4 of version, 4 of kind and 8 each for the cutoff and
  // k. The plain layout follows unchanged, so its seed is found at 32 and not at 0.
  ASSERT_EQ(bytes.size(), 32u + 65828u);
  EXPECT_EQ(bytes.substr(0, 8), "CRVSKTCH");
  EXPECT_EQ(at<uint32_t>(bytes, 8), 2u);
  EXPECT_EQ(at<uint32_t>(bytes, 12), 1u);
  EXPECT_EQ(at<uint64_t>(bytes, 16), 20u);
  EXPECT_EQ(at<uint64_t>(bytes, 24), 31u);
  EXPECT_EQ(at<int32_t>(bytes, 32), 4);
  StreamCounter back(0.01, 0);
  ASSERT_TRUE(LoadSketchFile(back, dir.path("min")));
  EXPECT_EQ(back.hash_kind, HashKind::Min);
  EXPECT_TRUE(back.pair == (SketchPair{20, 31}));
  EXPECT_EQ(back.report(false), s.report(false));
  ASSERT_TRUE(WriteSketchFile(back, dir.path("again")));
  EXPECT_TRUE(slurp(dir.path("again")) == bytes);
}

// Files of format version 1 (made before the pair was recorded) still load,
// without a pair, and are written back as they were.
TEST_F(SketchFileTest, VersionOneFilesLoadWithoutAPair) {
  StreamCounter s = filledSketch(0.2, 4);
  s.hash_kind = HashKind::Min;
  s.pair = SketchPair{0, 21};
  ASSERT_TRUE(WriteSketchFile(s, dir.path("v2")));
  std::string v1 = slurp(dir.path("v2"));
  // Turns a version 2 file into version 1: the 16 bytes of the pair go, and the low byte of the
  // version field, which comes first in little-endian order, becomes 1.
  v1.erase(16, 16);
  v1[8] = 1;
  spit(dir.path("v1"), v1);

  StreamCounter back(0.01, 0);
  back.pair = SketchPair{9, 9};  // whatever the sketch held before
  ASSERT_TRUE(LoadSketchFile(back, dir.path("v1")));
  EXPECT_EQ(back.hash_kind, HashKind::Min);
  EXPECT_FALSE(back.pair.has_value());
  EXPECT_EQ(back.report(false), s.report(false));
  // A Min sketch without a pair is written as version 1 again, so loading and saving doesn't
  // change such a file.
  ASSERT_TRUE(WriteSketchFile(back, dir.path("v1_again")));
  EXPECT_TRUE(slurp(dir.path("v1_again")) == v1);
}

// The xor kind keeps the plain layout, so its files never record a pair.
TEST_F(SketchFileTest, XorKindFilesStayPlain) {
  StreamCounter s = filledSketch(0.2, 4);
  // The pair is set on purpose: it has to be dropped in writing, not refused, and loading must not
  // make one up.
  s.pair = SketchPair{0, 21};
  ASSERT_TRUE(WriteSketchFile(s, dir.path("xor")));
  EXPECT_EQ(slurp(dir.path("xor")).size(), 65828u);
  StreamCounter back(0.01, 0);
  ASSERT_TRUE(LoadSketchFile(back, dir.path("xor")));
  EXPECT_EQ(back.hash_kind, HashKind::Xor);
  EXPECT_FALSE(back.pair.has_value());
}

// Takes the string by value, so the caller's good file can be patched again and again. T sets how
// many bytes are overwritten, which is why the calls name it: a bare 3 would be written as an int.
template <typename T>
std::string with(std::string bytes, size_t offset, T value) {
  std::memcpy(&bytes[offset], &value, sizeof(value));
  return bytes;
}

// Every way a file is refused, with the reason given. A header that no sketch
// can have is "not a sketch file"; a sketch's file cut short or too long says
// what size was expected.
TEST_F(SketchFileTest, RefusesFilesItCannotUse) {
  ASSERT_TRUE(WriteSketchFile(filledSketch(0.2, 5), dir.path("good")));
  const std::string good = slurp(dir.path("good"));
  StreamCounter min_sketch = filledSketch(0.2, 5);
  min_sketch.hash_kind = HashKind::Min;
  min_sketch.pair = SketchPair{0, 31};
  ASSERT_TRUE(WriteSketchFile(min_sketch, dir.path("good_min")));
  const std::string good_min = slurp(dir.path("good_min"));
  const std::string fastq =
      "@r1\nACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT\n+"
      "\nIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIII\n";
  // The length is given because the literal contains zero bytes; without it the string would end
  // at the first of them.
  const std::string gzip_start("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);

  struct Case {
    std::string name, bytes, reason;
  };
  // Header fields of good_min lie 32 bytes further on than in good, so words per level is patched
  // at 36 and not at 4. "huge" is a power of two but not the 256 words that a rate of 0.2 asks
  // for, and must be refused for that before its size matters. "short_text" is shorter than a
  // header and still "not a sketch file", so the fields present are judged before the missing
  // ones.
  const Case cases[] = {
      {"empty", "", "the file ends inside its header"},
      {"header_cut", good.substr(0, 20), "the file ends inside its header"},
      {"preamble_cut", good_min.substr(0, 24), "the file ends inside its header"},
      {"min_header_cut", good_min.substr(0, 60), "the file ends inside its header"},
      {"truncated", good.substr(0, good.size() - 1),
       "expected 65828 bytes for 256 words per level, found 65827"},
      {"too_long", good + "x", "expected 65828 bytes for 256 words per level, found 65829"},
      {"min_truncated", good_min.substr(0, good_min.size() - 8),
       "expected 65860 bytes for 256 words per level, found 65852"},
      {"version_3", with<uint32_t>(good_min, 8, 3), "unknown format version 3 or hash kind 1"},
      {"kind_7", with<uint32_t>(good_min, 12, 7), "unknown format version 2 or hash kind 7"},
      // Headers that no sketch has: words per level not a power of two of at
      // least 256, or not what the stored error rate asks for.
      {"not_power", with<uint64_t>(good, 4, 300), "not a sketch file"},
      {"too_small", with<uint64_t>(good, 4, 128), "not a sketch file"},
      {"huge", with<uint64_t>(good.substr(0, 36), 4, uint64_t{1} << 40), "not a sketch file"},
      {"other_rate", with<double>(good, 12, 0.01), "not a sketch file"},
      {"nan_rate", with<double>(good, 12, std::nan("")), "not a sketch file"},
      {"min_not_power", with<uint64_t>(good_min, 36, 300), "not a sketch file"},
      {"fastq", fastq, "not a sketch file"},
      {"short_text", "hello, world\n", "not a sketch file"},
      {"gzip", gzip_start + std::string(40, 'x'), "not a sketch file"},
  };
  for (const Case& c : cases) {
    spit(dir.path(c.name), c.bytes);
    // A new target for each case, so that no refused file can affect the next one.
    StreamCounter target(0.2, 0);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(LoadSketchFile(target, dir.path(c.name))) << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error: cannot load sketch file " + dir.path(c.name) + ": " + c.reason + "\n");
  }
  StreamCounter target(0.2, 0);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(LoadSketchFile(target, dir.path("does_not_exist")));
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "Error: cannot load sketch file " + dir.path("does_not_exist") + ": not a readable file\n");
}

// Rates that size no table (0 among them) gave the smallest table in earlier
// versions; such files are still sketches.
TEST_F(SketchFileTest, SmallestTableOfARateThatSizesNoneLoads) {
  ASSERT_TRUE(WriteSketchFile(filledSketch(0.2, 5), dir.path("good")));
  // Offset 12 is the error rate. The table keeps its 256 words, the one size accepted with a rate
  // of 0.
  spit(dir.path("zero_rate"), with<double>(slurp(dir.path("good")), 12, 0.0));
  StreamCounter back(0.01, 0);
  EXPECT_TRUE(LoadSketchFile(back, dir.path("zero_rate")));
  EXPECT_EQ(back.error_rate, 0.0);
}

TEST_F(SketchFileTest, WrongLevelCountPrintsTheThreeLines) {
  // The comma operator writes the file first and then yields its path, so slurp reads the finished
  // file.
  std::string bytes = slurp((WriteSketchFile(StreamCounter(0.2, 0), dir.path("x")), dir.path("x")));
  const uint64_t levels = 31;
  // Only the level count at offset 28 changes. This mismatch has its own message, without the file
  // name and unlike the refusals above.
  std::memcpy(&bytes[28], &levels, 8);
  spit(dir.path("x"), bytes);
  StreamCounter target(0.2, 0);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(LoadSketchFile(target, dir.path("x")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: Max table size doesn't match\nMAX_TABLE = 32\nmax_table = 31\n");
}

TEST_F(SketchFileTest, FailedWriteLeavesExistingFileIntact) {
  const std::string target = dir.path("keep");
  spit(target, "precious");
  // Permissions do not stop root, so fail through a missing folder and through
  // a target that is a folder.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(WriteSketchFile(StreamCounter(0.2, 0), dir.path("missing/dir/file")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: could not write to file " + dir.path("missing/dir/file") + "\n");
  ASSERT_EQ(::mkdir(dir.path("adir").c_str(), 0755), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(WriteSketchFile(StreamCounter(0.2, 0), dir.path("adir")));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(slurp(target), "precious");
  // Nothing is left behind beside the targets.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"adir", "keep"}));
}

// Runs in a child process only, as it ends the process and lowers a limit that an ordinary process
// can't raise again. SIGXFSZ has to be ignored first: by default it kills the process, while
// ignored it lets the write fail with an error that WriteSketchFile can report.
[[noreturn]] void writeWithFileSizeLimit(const std::string& target) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit;
  // 4096 bytes is far below the 65828 of the smallest sketch, so the write starts well and fails
  // on the way.
  limit.rlim_cur = limit.rlim_max = 4096;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::exit(WriteSketchFile(StreamCounter(0.2, 0), target) ? 0 : 3);
}

// A write that fails half-way (disk full, quota) is simulated with a file size
// limit in a child process: the error is reported, the old file survives and no
// temporary file is left.
TEST_F(SketchFileTest, FailedWriteHalfWayIsReported) {
  const std::string target = dir.path("old");
  spit(target, "old contents");
  // The exit code 3 stands for a WriteSketchFile that returned false; 0 would mean that it claimed
  // success. The files are then checked in the parent, whose own limits are unchanged.
  EXPECT_EXIT(writeWithFileSizeLimit(target), ::testing::ExitedWithCode(3),
              "Error: could not write to file .*old");
  EXPECT_EQ(slurp(target), "old contents");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"old"});
}

}  // namespace

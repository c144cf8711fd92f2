// The two strand-independent k-mer values through the real program: min by
// default, and xor, which must go on writing exactly what it wrote when it was
// the default (sketches made then are merged with sketches made now).

#include <zlib.h>

#include <string>
#include <vector>

#include "CliTestUtil.h"

namespace cli_test {
namespace {

const char kExample[] = CORVANE_SOURCE_DIR "/example/reads.fq.gz";

// -s 1 -q 0,20 -k 21,31 on the example reads.
const std::vector<std::string> kPairs = {"-s", "1", "-q", "0,20", "-k", "21,31"};

// Written by the version whose default xor was: its results file and the CRC-32
// of each of its sketch files (-e 0.05), in pair order.
const char kXorResults[] =
    "Q\tk\tF0\tf1\tF1\n"
    "0\t21\t51636\t46660\t119955\n"
    "0\t31\t61778\t57701\t99955\n"
    "20\t21\t1296\t1195\t4778\n"
    "20\t31\t848\t810\t1820\n";
const uint32_t kXorSketchCrcs[] = {0xa1facf45, 0x41714ac8, 0x006d6775, 0x8f58efda};
const char* const kSketchNames[] = {"run_Q_0_k_21", "run_Q_0_k_31", "run_Q_20_k_21",
                                    "run_Q_20_k_31"};

// Exact figures of the example reads (an exact counter of canonical k-mers;
// the same counter reproduces the published counts of the real sample).
const ResultRow kExact[] = {{0, 21, 60369, 55938, 119955},
                            {0, 31, 65427, 61916, 99955},
                            {20, 21, 1318, 1216, 4778},
                            {20, 31, 874, 836, 1820}};
// The default's figures, checked against the exact ones before being pinned.
const char kMinResults[] =
    "Q\tk\tF0\tf1\tF1\n"
    "0\t21\t60239\t55845\t119955\n"
    "0\t31\t65552\t61986\t99955\n"
    "20\t21\t1266\t1163\t4778\n"
    "20\t31\t910\t872\t1820\n";

uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

class HashKinds : public ::testing::Test {
 protected:
  // Results file and sketch files of one command line at -t 1 and -t 4.
  void runBoth(const std::vector<std::string>& options) {
    for (const char* t : {"1", "4"}) {
      const std::string dir = work.path(std::string("t") + t);
      ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
      const std::vector<std::string> tsv =
          With(options, {"-t", t, "--tsv", "-o", dir + "/results", kExample});
      const std::vector<std::string> binary =
          With(options, {"-t", t, "-e", "0.05", "--binary", "-o", dir + "/run", kExample});
      ExpectQuietSuccess(RunCorvane(tsv), tsv);
      ExpectQuietSuccess(RunCorvane(binary), binary);
    }
    ExpectSameFiles(work.path("t4"), work.path("t1"), "-t 4 vs -t 1");
  }

  std::string file(const std::string& name) { return ReadFile(work.path("t1/" + name)); }

  TempDir work;
};

TEST_F(HashKinds, XorWritesWhatTheEarlierDefaultWroteByteForByte) {
  runBoth(With(kPairs, {"--hash=xor"}));
  EXPECT_EQ(file("results"), kXorResults);
  for (size_t i = 0; i < std::size(kSketchNames); ++i) {
    const std::string sketch = file(kSketchNames[i]);
    EXPECT_EQ(sketch.size(), 262436u) << "the plain layout, no preamble";
    EXPECT_EQ(Crc(sketch), kXorSketchCrcs[i]) << kSketchNames[i];
  }
}

TEST_F(HashKinds, DefaultIsMinAndCloseToTheExactCounts) {
  runBoth(kPairs);
  const std::string results = file("results");
  EXPECT_EQ(results, kMinResults);
  const std::vector<ResultRow> rows = ParseTsv(results);
  ASSERT_EQ(rows.size(), std::size(kExact));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].F1, kExact[i].F1);
    // Within 0.3 % where F0 > 10^4; the 10^3 k-mers of Q 20 rest on sampling
    // (about 1/sqrt(F0)).
    const double band = kExact[i].F0 > 10000 ? 0.003 : 0.05;
    EXPECT_TRUE(Near(rows[i].F0, kExact[i].F0, band)) << rows[i];
    EXPECT_TRUE(Near(rows[i].f1, kExact[i].f1, band)) << rows[i];
  }
  // Naming the default changes nothing.
  TempDir named;
  const std::vector<std::string> min =
      With(kPairs, {"--hash=min", "--tsv", "-o", named.path("results"), kExample});
  ExpectQuietSuccess(RunCorvane(min), min);
  EXPECT_EQ(ReadFile(named.path("results")), results);
  // Its sketch files begin with the preamble that names kind and pair.
  for (size_t i = 0; i < std::size(kSketchNames); ++i) {
    const std::string sketch = file(kSketchNames[i]);
    EXPECT_EQ(sketch.size(), 32u + 262436u) << kSketchNames[i];
    EXPECT_EQ(sketch.substr(0, 8), "CRVSKTCH") << kSketchNames[i];
    EXPECT_EQ(SketchBody(sketch).size(), 262436u) << kSketchNames[i];
  }
}

// Pairs of k-mers longer than 64 that differ by the same substitution at two
// places 64 apart: the words of a strand hash trade places between such
// places, and a plain fold of them would give both the same value. Each k-mer
// is a read of its own, so the spectrum of a correct value is 1 per k-mer.
std::string PairsSixtyFourApart(size_t k, size_t pairs) {
  std::string fasta;
  const char next[] = {'C', 'G', 'T', 'A'};
  auto code = [](char c) { return c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : 3; };
  for (size_t n = 0, seed = 1; n < pairs; ++seed) {
    std::string a;
    for (size_t i = 0; i < k; ++i) a += "ACGT"[Mix(seed * 1000 + i) % 4];
    const size_t at = Mix(seed) % (k - 64);
    if (a[at] != a[at + 64]) continue;
    std::string b = a;
    b[at] = b[at + 64] = next[code(a[at])];
    fasta += ">a" + std::to_string(n) + "\n" + a + "\n>b" + std::to_string(n) + "\n" + b + "\n";
    ++n;
  }
  return fasta;
}

// Such k-mers stay apart, in the lanes of eight reads and one read at a time;
// their sketches are of a kind of their own (2), and a file of the kind they
// had before (1) is still read but never merged with them.
TEST_F(HashKinds, LongKmersSixtyFourApartStayApart) {
  for (size_t k : {size_t{65}, size_t{100}, size_t{127}}) {
    const std::string name = "pairs" + std::to_string(k) + ".fa";
    WriteFile(work.path(name), PairsSixtyFourApart(k, 40));
    for (const char* t : {"1", "4"}) {
      const std::string prefix = work.path("h" + std::to_string(k) + "_" + t);
      const std::vector<std::string> args = {
          "-s",       "1",  "-k",   std::to_string(k), "-t", t, "--hist=" + prefix,
          "--binary", "-o", prefix, work.path(name)};
      ExpectQuietSuccess(RunCorvane(args), args);
      const std::string pair = "_Q_0_k_" + std::to_string(k);
      EXPECT_EQ(ReadFile(prefix + pair + ".histo"), "1 80\n") << Describe(args);
      const std::string sketch = ReadFile(prefix + pair);
      ASSERT_GE(sketch.size(), 16u);
      EXPECT_EQ(sketch.substr(12, 4), std::string("\x02\0\0\0", 4)) << "kind of k " << k;
    }
  }
  const std::string made = work.path("h127_1_Q_0_k_127");
  std::string earlier = ReadFile(made);
  earlier[12] = '\x01';
  WriteFile(work.path("earlier"), earlier);
  const std::string join = CORVANE_BUILD_DIR "/CorvaneJoin";
  const ProgramResult alone = RunningProgram(join, {work.path("earlier")}, "").wait();
  EXPECT_EQ(alone.status, 0) << alone.err;
  const ProgramResult r =
      RunningProgram(join, {"-o", work.path("joined"), made, work.path("earlier")}, "").wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: skipping " + work.path("earlier") +
                       ": hash kind min of an earlier version (make the file again) differs from "
                       "min (the default) of the first file\n");
}

}  // namespace
}  // namespace cli_test

// The join tool on spectrum sample files: merges them as one run would have
// sampled, writes the merged sample and its spectrum, and refuses files that
// do not belong together.

#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "JoinTestUtil.h"
#include "spectrum/SpectrumFile.h"
#include "spectrum/SpectrumHisto.h"

namespace join_test {
namespace {

constexpr uint64_t kCapacity = 600;

SpectrumIdentity Identity(int32_t seed = 1, SketchPair pair = {0, 31}) {
  SpectrumIdentity id;
  id.hash_seed = seed;
  id.hash_kind = HashKind::Min;
  id.pair = pair;
  return id;
}

// Values drawn from a small pool, so that many repeat; shard `shard` of
// `shards` takes every shards-th draw, so the shards together are the whole
// stream.
SpectrumSample Sample(int shard, int shards, const SpectrumIdentity& id = Identity(),
                      uint64_t capacity = kCapacity) {
  SpectrumSample s(id, capacity);
  std::mt19937_64 gen(99);
  std::vector<uint64_t> pool(3000);
  for (uint64_t& v : pool) v = gen();
  for (int i = 0; i < 20000; ++i) {
    const uint64_t value = pool[gen() % (1 + gen() % pool.size())];
    if (i % shards == shard) s.add(value);
  }
  return s;
}

class JoinSpectrum : public JoinToolTest {
 protected:
  std::string save(const SpectrumSample& s, const std::string& name) {
    std::string error;
    EXPECT_TRUE(SaveSpectrumSample(s, work.path(name), error)) << error;
    return name;
  }
};

TEST_F(JoinSpectrum, ThreeShardsJoinedEqualTheWholeStream) {
  const SpectrumSample whole = Sample(0, 1);
  ASSERT_GT(whole.halvings(), 0u);  // the shards halve at different points
  save(Sample(0, 3), "a.spectrum");
  save(Sample(1, 3), "b.spectrum");
  save(Sample(2, 3), "c.spectrum");
  const ToolResult r = run({"--quiet", "-o", "merged.spectrum", "--hist=merged.histo",
                            "--hist-max=5", "a.spectrum", "b.spectrum", "c.spectrum"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(bytes("merged.spectrum") == EncodeSpectrumSample(whole));
  EXPECT_EQ(bytes("merged.histo"), HistoText(whole, 5));
  // --hist alone needs no -o.
  const ToolResult only_hist = run({"--hist=h2", "a.spectrum", "b.spectrum", "c.spectrum"});
  EXPECT_EQ(only_hist.status, 0) << only_hist.err;
  EXPECT_EQ(bytes("h2"), HistoText(whole));
}

TEST_F(JoinSpectrum, ASingleSampleFilePrintsItsSpectrum) {
  const SpectrumSample s = Sample(0, 1);
  save(s, "a.spectrum");
  for (const auto& [args, max_bin] : std::vector<std::pair<std::vector<std::string>, uint64_t>>{
           {{"a.spectrum"}, kDefaultHistoMaxBin}, {{"--hist-max=2", "a.spectrum"}, 2}}) {
    const ToolResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, HistoText(s, max_bin));
  }
  ASSERT_EQ(::symlink("/dev/full", work.path("full").c_str()), 0);
  const std::string err = capture.path("err");
  const int status =
      std::system(("cd '" + work.root() +
                   "' && '" CORVANE_BUILD_DIR "/CorvaneJoin' a.spectrum > full 2> '" + err + "'")
                      .c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(Slurp(err), "Error: could not write to standard output\n");
}

// Files that cannot be joined: one line each, status 1, and with a kind
// mismatch nothing written; a sample of another seed, pair or capacity is
// left out as a sketch of another table is.
TEST_F(JoinSpectrum, FilesThatDoNotBelongTogetherAreRefused) {
  save(Sample(0, 2), "a.spectrum");
  save(Sample(1, 2, Identity(2)), "seed2.spectrum");
  save(Sample(1, 2, Identity(1, {20, 31})), "q20.spectrum");
  save(Sample(1, 2, Identity(), kCapacity + 1), "big.spectrum");
  write(MinSketch(0.05, 1, 1000), "sketch");
  Spit(work.path("cut.spectrum"), bytes("a.spectrum").substr(0, 40));
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool written;
  };
  const Case cases[] = {
      {{"-o", "m", "a.spectrum", "sketch"},
       "Error: cannot merge sketch file sketch with spectrum sample file a.spectrum\n",
       false},
      {{"-o", "m", "sketch", "a.spectrum"},
       "Error: cannot merge sketch file sketch with spectrum sample file a.spectrum\n",
       false},
      {{"--hist=m", "sketch"},
       "Error: --hist needs spectrum sample files (made with --binary --hist)\n",
       false},
      {{"-o", "m", "a.spectrum", "seed2.spectrum"},
       "Error: skipping seed2.spectrum: seed 2 differs from 1 of the first file\n",
       true},
      {{"-o", "m", "a.spectrum", "q20.spectrum"},
       "Error: skipping q20.spectrum: pair Q 20, k 31 differs from Q 0, k 31 of the first file\n",
       true},
      {{"-o", "m", "a.spectrum", "big.spectrum"},
       "Error: skipping big.spectrum: capacity 601 differs from 600 of the first file\n",
       true},
      {{"-o", "m", "a.spectrum", "cut.spectrum"},
       "Error: cannot load spectrum file cut.spectrum: ",
       false},
      {{"--tsv", "-o", "m", "a.spectrum"},
       "Error: --tsv, -q and -k are for sketch files, not spectrum sample files\n",
       false},
      {{"-o", "missing/m", "a.spectrum"}, "Error: could not write to file missing/m\n", false},
  };
  for (const Case& c : cases) {
    ::unlink(work.path("m").c_str());
    std::string label;
    for (const std::string& a : c.args) label += " " + a;
    const ToolResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << label;
    EXPECT_EQ(r.err.compare(0, c.err.size(), c.err), 0) << label << "\n" << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << label << "\n" << r.err;
    struct stat st;
    EXPECT_EQ(::stat(work.path("m").c_str(), &st) == 0, c.written) << label;
  }
  // What is written beside a left-out file is the first file's sample alone.
  run({"-o", "m", "a.spectrum", "seed2.spectrum"});
  EXPECT_TRUE(bytes("m") == bytes("a.spectrum"));
}

TEST_F(JoinSpectrum, BadHistogramBinsAreRefused) {
  save(Sample(0, 1), "a.spectrum");
  for (const char* bad : {"0", "-1", "x", "10000001", "2.5", ""}) {
    const ToolResult r = run({std::string("--hist-max=") + bad, "a.spectrum"});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.err.rfind(std::string("Error, invalid value for hist-max: ") + bad +
                              " (a whole number from 1 to 10000000)\n",
                          0),
              0u)
        << r.err;
  }
}

}  // namespace
}  // namespace join_test

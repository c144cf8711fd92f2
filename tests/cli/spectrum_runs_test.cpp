// The spectrum (--hist) of a run is the same, byte for byte, at every -t, for
// every way the input is read, and shards' samples joined by hand give the
// spectrum of one run over all of them.

#include <algorithm>
#include <string>
#include <vector>

#include "CliTestUtil.h"
#include "spectrum/SpectrumFile.h"
#include "spectrum/SpectrumHisto.h"

namespace cli_test {
namespace {

const std::vector<std::string> kThreads = ThreadCounts({"1", "2", "3", "8"}, {"1", "3"});

// Reads of 600 to 2000 bases: longer than the eight-read pass takes, and
// with k-mers of 300.
std::vector<Read> longReads(size_t count) {
  std::vector<Read> reads;
  for (size_t i = 0; i < count; ++i) {
    Read r;
    for (uint64_t n = 0; r.seq.size() < 600 + (i * 137) % 1400; ++n) {
      const Read piece = Reads().read(i * 40 + n);
      r.seq += piece.seq;
      r.qual += piece.qual;
    }
    reads.push_back(r);
  }
  return reads;
}

// Half the reads repeat twenty reads 500 times each, so that
// counts of the sample outgrow a byte, some of them in values a halving
// drops and some in values it keeps.
std::vector<Read> repeatingReads(size_t count) {
  std::vector<Read> reads = Reads().reads(0, count / 2);
  for (size_t i = 0; reads.size() < count; ++i) reads.push_back(Reads().read(count + i % 20));
  return reads;
}

enum class Packing { Plain, Gzip, Bgzf, Long, Repeats };

struct SpectrumInput {
  const char* name;
  Packing packing;
  std::vector<std::string> pairs;
};

std::ostream& operator<<(std::ostream& os, const SpectrumInput& in) {
  return os << in.name;
}

// A sample of 1 MiB (about 61000 k-mers) halves several times on these reads,
// so the threads' buffers meet a threshold that moves.
class SpectrumRun : public ::testing::TestWithParam<SpectrumInput> {
 protected:
  void SetUp() override {
    // 2.5 MB of plain text: read in segments above -t 1.
    const std::string plain = SharedFastq(0, 20000);
    reads_ = Reads().reads(0, 20000);
    switch (GetParam().packing) {
      case Packing::Plain:
        file_ = plain;
        break;
      case Packing::Gzip:
      case Packing::Bgzf:
        file_ = CompressedCopy(plain, GetParam().packing == Packing::Bgzf);
        break;
      case Packing::Long:
        file_ = work_.path("long.fq");
        reads_ = longReads(300);
        WriteFile(file_, FastqOf(reads_));
        break;
      case Packing::Repeats:
        file_ = work_.path("repeats.fq");
        reads_ = repeatingReads(20000);
        WriteFile(file_, FastqOf(reads_));
        break;
    }
  }

  TempDir work_;
  std::string file_;
  std::vector<Read> reads_;
};

TEST_P(SpectrumRun, HistoAndSampleFilesEqualTheSequentialRun) {
  std::vector<std::vector<std::string>> command_lines;
  for (const std::string& t : kThreads) {
    const std::string dir = work_.path("t" + t);
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    std::vector<std::string> args = GetParam().pairs;
    for (const std::string& a :
         {std::string("-s"), std::string("99"), std::string("-t"), t, std::string("--binary"),
          std::string("-o"), dir + "/sketch", "--hist=" + dir + "/spectrum",
          std::string("--hist-memory=1"), file_})
      args.push_back(a);
    command_lines.push_back(args);
  }
  const std::vector<ProgramResult> results = RunCorvaneTogether(command_lines);
  for (size_t i = 0; i < results.size(); ++i) ExpectQuietSuccess(results[i], command_lines[i]);
  const std::string t1 = work_.path("t1");
  for (size_t i = 1; i < kThreads.size(); ++i)
    ExpectSameFiles(work_.path("t" + kThreads[i]), t1, std::string("-t ") + kThreads[i]);

  // The sequential run's samples saw every k-mer, and the spectrum is theirs.
  std::vector<std::string> names = EntriesOf(t1);
  size_t samples = 0;
  for (const std::string& name : names) {
    if (name.size() < 9 || name.compare(name.size() - 9, 9, ".spectrum") != 0) continue;
    ++samples;
    std::string error;
    const std::optional<SpectrumSample> sample = LoadSpectrumSample(t1 + "/" + name, error);
    ASSERT_TRUE(sample) << error;
    const SketchPair pair = sample->identity().pair;
    EXPECT_EQ(sample->total(), CountKmers(reads_, pair.q, pair.k)) << name;
    EXPECT_EQ(sample->size() > 0, sample->total() > 0) << name;
    if (pair.q == 0) {
      EXPECT_GT(sample->size(), 0u) << name;
    }
    if (GetParam().packing == Packing::Repeats && pair.q == 0) {
      uint32_t largest = 0;
      for (const SampleEntry& e : sample->sortedEntries()) largest = std::max(largest, e.count);
      EXPECT_GT(largest, 255u) << name;
    }
    const std::string histo = ReadFile(t1 + "/spectrum_Q_" + std::to_string(pair.q) + "_k_" +
                                       std::to_string(pair.k) + ".histo");
    EXPECT_EQ(histo, HistoText(*sample)) << name;
  }
  EXPECT_EQ(samples * 3, names.size());  // sketch, sample and spectrum per pair
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SpectrumRun,
    ::testing::Values(
        SpectrumInput{"Plain", Packing::Plain, {"-k", "31", "-e", "0.05"}},
        SpectrumInput{
            "TwoCutoffsOfOneSize", Packing::Plain, {"-q", "0,20", "-k", "25", "-e", "0.05"}},
        SpectrumInput{"Gzip", Packing::Gzip, {"-k", "31", "-e", "0.05"}},
        SpectrumInput{"Bgzf", Packing::Bgzf, {"-q", "0,20", "-k", "21,31", "-e", "0.05"}},
        SpectrumInput{"LongReads", Packing::Long, {"-q", "0,20", "-k", "31,300", "-e", "0.05"}},
        SpectrumInput{"RepeatedReads", Packing::Repeats, {"-q", "0,20", "-k", "31", "-e", "0.05"}}),
    [](const ::testing::TestParamInfo<SpectrumInput>& info) { return info.param.name; });

// Three shards' samples joined by hand give the sample and the spectrum of
// one run over the three files, with shards made at one thread and at eight.
TEST(SpectrumShards, JoinedShardsEqualOneRun) {
  TempDir work;
  const std::vector<std::string> files = {SharedFastq(0, 7000), SharedFastq(7000, 5000),
                                          SharedFastq(12000, 8000)};
  const std::vector<std::string> common = {
      "-k",           "31", "-q", "0,20", "-e", "0.05", "-s", "5", "--binary", "--hist-memory=1",
      "--hist-max=40"};
  for (const char* t : {"1", "8"}) {
    SCOPED_TRACE(std::string("-t ") + t);
    std::vector<std::vector<std::string>> command_lines;
    for (size_t i = 0; i <= files.size(); ++i) {
      std::vector<std::string> args = common;
      const std::string name = i < files.size() ? "shard" + std::to_string(i) : "all";
      for (const std::string& a : {std::string("-t"), std::string(t), std::string("-o"),
                                   work.path(name), "--hist=" + work.path(name + "_spectrum")})
        args.push_back(a);
      if (i < files.size()) {
        args.push_back(files[i]);
      } else {
        args.insert(args.end(), files.begin(), files.end());
      }
      command_lines.push_back(args);
    }
    const std::vector<ProgramResult> results = RunCorvaneTogether(command_lines);
    for (size_t i = 0; i < results.size(); ++i) ExpectQuietSuccess(results[i], command_lines[i]);
    for (const char* pair : {"_Q_0_k_31", "_Q_20_k_31"}) {
      SCOPED_TRACE(pair);
      std::vector<std::string> join = {
          "--quiet", "-o", work.path(std::string("joined") + pair),
          "--hist=" + work.path(std::string("joined") + pair + ".histo"), "--hist-max=40"};
      for (size_t i = 0; i < files.size(); ++i)
        join.push_back(work.path("shard" + std::to_string(i) + pair + ".spectrum"));
      const ProgramResult r = RunningProgram(CORVANE_BUILD_DIR "/CorvaneJoin", join, "", {}).wait();
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      const std::string single = ReadFile(work.path(std::string("all") + pair + ".spectrum"));
      EXPECT_GT(single.size(), kSpectrumHeaderBytes);
      EXPECT_TRUE(ReadFile(work.path(std::string("joined") + pair)) == single);
      EXPECT_EQ(ReadFile(work.path(std::string("joined") + pair + ".histo")),
                ReadFile(work.path(std::string("all_spectrum") + pair + ".histo")));
    }
  }
}

}  // namespace
}  // namespace cli_test

// Merging 64 default-size sketch files, as the join tool does, against merely
// reading the same files from the page cache: the merge should cost no more
// than about twice the read.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "JoinRun.h"
#include "sketch/CounterWords.h"
#include "sketch/SketchFile.h"
#include "sketch/StreamCounter.h"

namespace {

constexpr int kFiles = 64;
constexpr int kSeed = 42;

// A sketch of the default size with random counters and consistent level sums.
StreamCounter RandomSketch(std::mt19937_64& gen) {
  StreamCounter s(0.01, kSeed);
  for (uint64_t level = 0; level < s.MAX_TABLE; ++level) {
    uint64_t sum = 0;
    for (uint64_t w = 0; w < s.words_per_level; ++w) {
      uint64_t& word = s.counters[level * s.words_per_level + w];
      word = gen();
      sum += CounterWordSum(word);
    }
    s.level_sums[level] = sum;
  }
  s.total = gen() >> 20;
  return s;
}

// The files, written once per process into a folder removed at exit.
class SketchFiles {
 public:
  static const SketchFiles& Get() {
    static const SketchFiles files;
    return files;
  }
  ~SketchFiles() { std::system(("rm -rf '" + root_ + "'").c_str()); }

  std::vector<std::string> paths;
  uint64_t total_bytes = 0;

 private:
  SketchFiles() {
    char tmpl[] = "/tmp/corvane-join-bench-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    std::mt19937_64 gen(kSeed);
    for (int i = 0; i < kFiles; ++i) {
      paths.push_back(root_ + "/run" + std::to_string(i) + "_Q_0_k_31");
      const StreamCounter s = RandomSketch(gen);
      if (!s.writeBinary(paths.back())) std::abort();
      total_bytes += SketchBodyBytes(s.words_per_level, s.MAX_TABLE);
    }
  }

  std::string root_;
};

void BM_MergeFiles(benchmark::State& state) {
  const SketchFiles& files = SketchFiles::Get();
  StreamCounter result(0.01, 0), scratch(0.01, 0);
  for (auto _ : state) {
    if (join::MergeFiles(files.paths, result, scratch) != join::MergeOutcome::kAllMerged) {
      state.SkipWithError("merge refused a file");
      break;
    }
    benchmark::DoNotOptimize(result.total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files.total_bytes));
}

void BM_ReadFilesOnly(benchmark::State& state) {
  const SketchFiles& files = SketchFiles::Get();
  std::vector<char> buffer(files.total_bytes / kFiles);
  for (auto _ : state) {
    for (const std::string& path : files.paths) {
      const int fd = ::open(path.c_str(), O_RDONLY);
      size_t got = 0;
      ssize_t n;
      while ((n = ::read(fd, buffer.data() + got, buffer.size() - got)) > 0) got += n;
      ::close(fd);
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files.total_bytes));
}

// The word-wide merge alone, with no file access: 63 sketches into one.
void BM_MergeInMemory(benchmark::State& state) {
  std::mt19937_64 gen(kSeed);
  StreamCounter result = RandomSketch(gen);
  const StreamCounter other = RandomSketch(gen);
  const uint64_t bytes = SketchBodyBytes(other.words_per_level, other.MAX_TABLE);
  for (auto _ : state) {
    for (int i = 1; i < kFiles; ++i) result.merge(other);
    benchmark::DoNotOptimize(result.total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (kFiles - 1) * bytes));
}

BENCHMARK(BM_MergeFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFilesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeInMemory)->Unit(benchmark::kMillisecond);

}  // namespace

// Merging 64 default-size sketch files, as the join tool does, against merely
// reading the same files from the page cache: the merge should cost no more
// than about twice the read.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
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
      if (!WriteSketchFile(s, paths.back())) std::abort();
      total_bytes += SketchBodyBytes(s.words_per_level, s.MAX_TABLE);
    }
  }

  std::string root_;
};

// The join tool's merge on state.range(0) threads: the files are read in
// pieces straight into the merge, several at a time.
void BM_MergeFiles(benchmark::State& state) {
  const SketchFiles& files = SketchFiles::Get();
  StreamCounter result(0.01, 0);
  const size_t threads = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    if (join::MergeFiles(files.paths, result, threads) != join::MergeOutcome::kAllMerged) {
      state.SkipWithError("merge refused a file");
      break;
    }
    benchmark::DoNotOptimize(result.total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files.total_bytes));
}

// One thread, state.range(0) files at a time, pieces of state.range(1) words.
void BM_MergeFilesInPieces(benchmark::State& state) {
  const SketchFiles& files = SketchFiles::Get();
  const size_t at_once = static_cast<size_t>(state.range(0));
  StreamCounter result(0.01, 0);
  std::vector<SketchFileReader> readers(at_once);
  std::vector<SketchFileReader*> open(at_once);
  for (auto _ : state) {
    if (!LoadSketchFile(result, files.paths[0])) std::abort();
    for (size_t i = 1; i < files.paths.size(); i += at_once) {
      const size_t count = std::min(at_once, files.paths.size() - i);
      for (size_t f = 0; f < count; ++f) {
        if (!readers[f].open(files.paths[i + f], result.MAX_TABLE)) std::abort();
        open[f] = &readers[f];
      }
      if (!MergeSketchFiles(result, open.data(), count, 1, static_cast<uint64_t>(state.range(1))))
        std::abort();
    }
    benchmark::DoNotOptimize(result.total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files.total_bytes));
}

// For comparison: every file loaded whole into a second sketch, then merged.
void BM_LoadThenMergeFiles(benchmark::State& state) {
  const SketchFiles& files = SketchFiles::Get();
  StreamCounter result(0.01, 0), scratch(0.01, 0);
  for (auto _ : state) {
    if (!LoadSketchFile(result, files.paths[0])) std::abort();
    for (size_t i = 1; i < files.paths.size(); ++i) {
      if (!LoadSketchFile(scratch, files.paths[i])) std::abort();
      result.merge(scratch);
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

BENCHMARK(BM_MergeFiles)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeFilesInPieces)
    ->ArgsProduct({{1, 8}, {4096, 16384, 65536}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadThenMergeFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFilesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeInMemory)->Unit(benchmark::kMillisecond);

}  // namespace

// Cost of the per-base hot loop: processRead + addHash for one pair, addHash
// alone, and batches of reads through PairGroups (the eight-read pass where
// the processor has it, and the read-by-read scan) for one and six pairs.
// Reported as time per base (per value for addHash).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "hash/PairGroups.h"
#include "hash/ReadQualityHasher.h"

namespace {

constexpr size_t kReads = 4096;
constexpr size_t kReadLength = 150;

struct Reads {
  std::string bases;
  std::string quals;
};

// Clean reads (no N) with high qualities, so every base goes through roll + addHash.
const Reads& cleanReads() {
  static const Reads reads = [] {
    Reads r;
    std::mt19937 gen(42);
    r.bases.resize(kReads * kReadLength);
    r.quals.assign(kReads * kReadLength, 'F');
    for (char& c : r.bases) c = "ACGT"[gen() & 3];
    return r;
  }();
  return reads;
}

ProgramOptions benchOptions(HashKind kind, int k) {
  ProgramOptions o;
  o.q = {0};
  o.k = {k};
  o.seed = 7;
  o.hash_kind = kind;
  return o;
}

void hashReads(benchmark::State& state, HashKind kind, bool with_quality) {
  const Reads& reads = cleanReads();
  std::vector<ReadQualityHasher> hashers =
      makeHashers(benchOptions(kind, static_cast<int>(state.range(0))));
  ReadQualityHasher& h = hashers.front();
  for (auto _ : state) {
    for (size_t r = 0; r < kReads; ++r) {
      const size_t at = r * kReadLength;
      h.processRead(reads.bases.data() + at, kReadLength,
                    with_quality ? reads.quals.data() + at : nullptr);
    }
    benchmark::DoNotOptimize(h.counter.total);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kReads * kReadLength));
  state.counters["ns_per_base"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kReads * kReadLength),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ProcessRead(benchmark::State& state) {
  hashReads(state, HashKind::Xor, true);
}
void BM_ProcessReadNoQuality(benchmark::State& state) {
  hashReads(state, HashKind::Xor, false);
}
void BM_ProcessReadMinHash(benchmark::State& state) {
  hashReads(state, HashKind::Min, true);
}

// A batch of reads as the runs hand it over, through every pair of
// `-q 0,20 -k 21,31,41` (six pairs) or of `-k 31` (one).
void hashBatches(benchmark::State& state, PairGroups::Kernel kernel) {
  const Reads& reads = cleanReads();
  ProgramOptions o = benchOptions(HashKind::Min, 31);
  if (state.range(0) == 6) {
    o.q = {0, 20};
    o.k = {21, 31, 41};
  }
  std::vector<ReadQualityHasher> hashers = makeHashers(o);
  PairGroups groups(hashers, kernel);
  std::vector<ReadView> views(kReads);
  for (size_t r = 0; r < kReads; ++r) {
    const size_t at = r * kReadLength;
    views[r] = ReadView{reads.bases.data() + at, kReadLength, reads.quals.data() + at};
  }
  for (auto _ : state) {
    groups.processReads(views.data(), views.size());
    benchmark::DoNotOptimize(hashers.front().counter.total);
  }
  state.counters["ns_per_base"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kReads * kReadLength),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ProcessReads(benchmark::State& state) {
  hashBatches(state, PairGroups::Kernel::Fastest);
}
void BM_ProcessReadsScalar(benchmark::State& state) {
  hashBatches(state, PairGroups::Kernel::Scalar);
}

void BM_AddHash(benchmark::State& state) {
  StreamCounter sketch(0.01, 0);
  std::mt19937_64 gen(1);
  std::vector<uint64_t> values(1 << 16);
  for (uint64_t& v : values) v = gen();
  for (auto _ : state) {
    for (uint64_t v : values) sketch.addHash(v);
    benchmark::DoNotOptimize(sketch.total);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
  state.counters["ns_per_value"] =
      benchmark::Counter(static_cast<double>(state.iterations() * values.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_ProcessRead)->Arg(31)->Arg(21)->Arg(55);
BENCHMARK(BM_ProcessReadNoQuality)->Arg(31);
BENCHMARK(BM_ProcessReadMinHash)->Arg(31);
BENCHMARK(BM_ProcessReads)->Arg(1)->Arg(6);
BENCHMARK(BM_ProcessReadsScalar)->Arg(1)->Arg(6);
BENCHMARK(BM_AddHash);

// Cost of the per-base hot loop: processRead + addHash for one pair, addHash
// alone, batches of reads through PairGroups (the eight-read pass where the
// processor has it, and the read-by-read scan) for one and six pairs, and
// the eight-read pass's hashing without the adds. Reported as time per base
// (per value for addHash).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hash/LaneScan.h"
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

HashSettings benchOptions(HashKind kind, int k) {
  HashSettings o;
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
  HashSettings o = benchOptions(HashKind::Min, 31);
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

// The eight-read pass's hashing alone, every level marked full so that no
// value is kept or added: what each further size and cutoff costs the scan,
// with qualities that vary as real ones do. `-k 31` (one pair) or
// `-q 0,20 -k 21,31,41` (six).
void BM_ScanLanes(benchmark::State& state) {
  if (!LaneScanAvailable()) {
    state.SkipWithError("no AVX-512 here");
    return;
  }
  const bool six = state.range(0) == 6;
  const std::vector<uint64_t> ks =
      six ? std::vector<uint64_t>{21, 31, 41} : std::vector<uint64_t>{31};
  const std::vector<int8_t> thresholds =
      six ? std::vector<int8_t>{33, 53} : std::vector<int8_t>{33};
  std::mt19937_64 gen(3);
  std::string bases(kReads * kReadLength, 'A'), quals(kReads * kReadLength, 'F');
  for (char& c : bases) c = "ACGT"[gen() & 3];
  for (char& c : quals) c = static_cast<char>(35 + gen() % 40);
  std::vector<uint64_t> table(128);
  for (uint64_t& w : table) w = gen();
  std::vector<LaneMember> members(ks.size() * thresholds.size());
  // Nothing is kept, but every step stores a vector of places.
  std::vector<std::vector<uint64_t>> places(members.size(), std::vector<uint64_t>(2 * kLanes));
  std::vector<LaneGroup> groups;
  for (size_t g = 0; g < ks.size(); ++g) {
    LaneMember* const first = &members[g * thresholds.size()];
    for (size_t j = 0; j < thresholds.size(); ++j) {
      first[j].threshold = thresholds[j];
      first[j].full_levels = ~uint32_t{0};
      first[j].places = places[g * thresholds.size() + j].data();
    }
    groups.push_back(LaneGroup{ks[g], first, thresholds.size()});
  }
  constexpr size_t kRingSlots = 64;  // a power of two at least k + 8
  std::unique_ptr<void, void (*)(void*)> ring(std::aligned_alloc(64, kRingSlots * 256), std::free);
  LaneJob job;
  job.table_w0 = table.data();
  job.table_w1 = table.data() + 32;
  job.twin_w0 = table.data() + 64;
  job.twin_w1 = table.data() + 96;
  job.min_kind = true;
  job.index_mask = (uint64_t{1} << 19) - 1;
  job.level_shift = 14;
  job.groups = groups.data();
  job.group_count = groups.size();
  job.ring = ring.get();
  job.ring_slots = kRingSlots;
  LaneRead lanes[kLanes];
  for (auto _ : state) {
    for (size_t r = 0; r + kLanes <= kReads; r += kLanes) {
      for (size_t l = 0; l < kLanes; ++l) {
        const size_t at = (r + l) * kReadLength;
        lanes[l] = LaneRead{bases.data() + at, quals.data() + at, kReadLength};
      }
      ScanLanes(job, lanes);
    }
    benchmark::DoNotOptimize(members.front().windows);
  }
  state.counters["ns_per_base"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kReads * kReadLength),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
BENCHMARK(BM_ScanLanes)->Arg(1)->Arg(6);
BENCHMARK(BM_AddHash);

// Cost of the spectrum sample at the default table (64 MiB): offer() on a
// stream of random hashes once the sample has halved ten times (the threshold
// check alone, nearly always), offer() from an empty sample through its
// filling and first halvings, the table's own insertion of values that all
// pass (into fresh pages, and into pages already there), and offer() from
// several threads into one sample, and the table's update path alone as a
// run's batches reach it. Reported as time per value.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "spectrum/SampleBuffer.h"
#include "spectrum/SpectrumSample.h"

namespace {

constexpr size_t kStream = size_t{1} << 20;

uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

const std::vector<uint64_t>& RandomHashes() {
  static const std::vector<uint64_t> values = [] {
    std::vector<uint64_t> v(kStream);
    uint64_t state = 17;
    for (uint64_t& x : v) x = SplitMix(state);
    return v;
  }();
  return values;
}

SpectrumSample DefaultSample() {
  SpectrumIdentity id;
  id.pair = SketchPair{20, 31};
  return SpectrumSample(id, SpectrumCapacityForMiB(kDefaultSpectrumMiB));
}

void PerValue(benchmark::State& state, uint64_t values) {
  state.SetItemsProcessed(static_cast<int64_t>(values));
  state.counters["ns_per_value"] = benchmark::Counter(
      static_cast<double>(values), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_OfferAfterTenHalvings(benchmark::State& state) {
  SharedSample shared(DefaultSample());
  {
    SampleBuffer fill(shared);
    uint64_t s = 99;
    while (shared.limit() > (UINT64_MAX >> 10)) fill.offer(SplitMix(s));
  }
  const std::vector<uint64_t>& hashes = RandomHashes();
  SampleBuffer buffer(shared);
  for (auto _ : state) {
    for (uint64_t h : hashes) buffer.offer(h);
    benchmark::ClobberMemory();
  }
  PerValue(state, state.iterations() * kStream);
}

void BM_OfferFromEmpty(benchmark::State& state) {
  const uint64_t values = static_cast<uint64_t>(state.range(0)) << 20;
  for (auto _ : state) {
    SharedSample shared(DefaultSample());
    SampleBuffer buffer(shared);
    uint64_t s = 5;
    for (uint64_t i = 0; i < values; ++i) buffer.offer(SplitMix(s));
    buffer.flush();
    benchmark::DoNotOptimize(shared.sample().size());
  }
  PerValue(state, state.iterations() * values);
}

// A fresh table's first touch of each page is a page fault, which a new
// sample pays once per page (16384 of them at the default size).
void BM_InsertIntoFreshTable(benchmark::State& state) {
  const std::vector<uint64_t>& hashes = RandomHashes();
  for (auto _ : state) {
    SpectrumSample sample = DefaultSample();
    sample.insertValues(hashes.data(), hashes.size());
    benchmark::DoNotOptimize(sample.size());
  }
  PerValue(state, state.iterations() * kStream);
}

// The same values again and again: lookups and count increments in a table
// whose pages are all there, a million values spread over 64 MiB.
void BM_InsertIntoTouchedTable(benchmark::State& state) {
  const std::vector<uint64_t>& hashes = RandomHashes();
  SpectrumSample sample = DefaultSample();
  sample.insertValues(hashes.data(), hashes.size());
  for (auto _ : state) {
    sample.insertValues(hashes.data(), hashes.size());
    benchmark::DoNotOptimize(sample.size());
  }
  PerValue(state, state.iterations() * kStream);
}

// Threads share one sample from the start, as a run's hashing threads do.
std::unique_ptr<SharedSample> g_shared;

void BM_OfferThreads(benchmark::State& state) {
  if (state.thread_index() == 0) g_shared = std::make_unique<SharedSample>(DefaultSample());
  const uint64_t values = uint64_t{16} << 20;
  for (auto _ : state) {
    SampleBuffer buffer(*g_shared);
    uint64_t s = 1000 + static_cast<uint64_t>(state.thread_index());
    for (uint64_t i = 0; i < values; ++i) buffer.offer(SplitMix(s));
  }
  PerValue(state, state.iterations() * values);
  if (state.thread_index() == 0) g_shared.reset();
}

// The table's own update path, as a run's batches reach it: a table holding
// half its capacity on 2 MiB pages takes batches of 2048 values sorted by
// segment, half of them repeats of values it holds and half new ones, until
// it is at capacity (the fill from one halving to the next). Per update;
// Arg is the table's MiB (16 fits this machine's L3, 64 is the default).
void BM_UpdatesFillingATable(benchmark::State& state) {
  const uint64_t capacity = SpectrumCapacityForMiB(static_cast<uint64_t>(state.range(0)));
  SampleSlots shape(SpectrumSlotsFor(capacity));
  std::vector<uint64_t> held, stream;
  uint64_t s = 1, t = 99;
  for (uint64_t i = 0; i < capacity / 2; ++i) held.push_back(SplitMix(s));
  for (uint64_t i = 0; i < capacity / 2; ++i) {
    stream.push_back(SplitMix(t));
    stream.push_back(held[SplitMix(t) % held.size()]);
  }
  // Sorted by segment in batches, with their homes, before the timing: the
  // sample's own sort is measured with it in OfferThreads.
  constexpr size_t kBatch = 2048;
  const auto by_segment = [&shape](uint64_t a, uint64_t b) {
    return shape.segmentOf(a) < shape.segmentOf(b);
  };
  std::vector<uint64_t> homes(stream.size());
  for (size_t from = 0; from < stream.size(); from += kBatch) {
    const auto last = stream.begin() + std::min(from + kBatch, stream.size());
    std::sort(stream.begin() + from, last, by_segment);
  }
  for (size_t i = 0; i < stream.size(); ++i) homes[i] = shape.homeOf(stream[i]);
  uint64_t new_at_level[SpectrumSample::kMaxHalvings + 1] = {};
  for (auto _ : state) {
    state.PauseTiming();
    SampleSlots slots(SpectrumSlotsFor(capacity));
    slots.mapOnHugePages();
    for (uint64_t v : held) slots.add(v, 1);
    state.ResumeTiming();
    for (size_t from = 0; from < stream.size(); from += kBatch) {
      const size_t n = std::min(kBatch, stream.size() - from);
      const uint64_t* values = &stream[from];
      for (size_t i = 0; i < std::min(n, SampleSlots::kFetchAhead); ++i)
        slots.prefetchSlot(homes[from + i]);
      for (size_t i = 0; i < n;) {
        const unsigned segment = slots.segmentOf(values[i]);
        size_t j = i;
        while (j < n && slots.segmentOf(values[j]) == segment) ++j;
        slots.addOnceEachInSegment(segment, values + i, &homes[from + i], j - i, n - i, UINT64_MAX,
                                   new_at_level);
        i = j;
      }
    }
    benchmark::DoNotOptimize(new_at_level);
  }
  PerValue(state, state.iterations() * stream.size());
}

}  // namespace

BENCHMARK(BM_OfferAfterTenHalvings);
BENCHMARK(BM_OfferFromEmpty)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertIntoFreshTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertIntoTouchedTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdatesFillingATable)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OfferThreads)
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

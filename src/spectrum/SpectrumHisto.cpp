/*
 * Tallies a sample's values by how often they were seen and scales the tallies up to the whole
 * stream. SampledHistogram does the counting, with separate bins for each thread that are summed
 * after the joins. The text and the estimates both build on it and scale through ScaleUp, except
 * F1, which comes straight from the sample's exact total.
 */
#include "spectrum/SpectrumHisto.h"

#include <algorithm>
#include <functional>
#include <thread>

namespace {

// Tables smaller than this are counted on one thread: starting more would
// cost more than it saves. More threads than the most here would wait on
// memory.
constexpr uint64_t kThreadedFromBytes = uint64_t{8} << 20;
constexpr unsigned kMostThreads = 16;

void CountShare(const SpectrumSample& sample, uint64_t max_bin, unsigned share, unsigned shares,
                std::vector<uint64_t>& bins) {
  bins.assign(max_bin + 1, 0);
  sample.forEachEntryAsStored(
      [&bins, max_bin](const SampleEntry& e) { ++bins[std::min<uint64_t>(e.count, max_bin)]; },
      share, shares);
}

}  // namespace

std::vector<uint64_t> SampledHistogram(const SpectrumSample& sample, uint64_t max_bin,
                                       unsigned threads) {
  max_bin = std::max<uint64_t>(max_bin, 1);
  if (sample.tableBytes() < kThreadedFromBytes) threads = 1;
  threads = std::min(std::max(threads, 1u), kMostThreads);
  // Sized before a thread starts, because the workers hold references to its elements and growing
  // it would invalidate them.
  std::vector<std::vector<uint64_t>> shares(threads);
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < threads; ++t)
    workers.emplace_back(CountShare, std::cref(sample), max_bin, t, threads, std::ref(shares[t]));
  // The calling thread counts share 0 itself, so only threads - 1 workers are started.
  CountShare(sample, max_bin, 0, threads, shares[0]);
  for (std::thread& w : workers) w.join();
  for (unsigned t = 1; t < threads; ++t)
    for (uint64_t i = 0; i <= max_bin; ++i) shares[0][i] += shares[t][i];
  return std::move(shares[0]);
}

uint64_t ScaleUp(uint64_t sampled, unsigned halvings) {
  if (sampled == 0) return 0;
  // The first test also keeps the shift below 64 bits, where it would be undefined. With 62
  // halvings the bound is 3: a count of 3 still fits, 4 gives UINT64_MAX.
  if (halvings >= 64 || sampled > (UINT64_MAX >> halvings)) return UINT64_MAX;
  return sampled << halvings;
}

std::vector<uint64_t> EstimatedHistogram(const SpectrumSample& sample, uint64_t max_bin,
                                         unsigned threads) {
  std::vector<uint64_t> bins = SampledHistogram(sample, max_bin, threads);
  for (uint64_t& b : bins) b = ScaleUp(b, sample.halvings());
  return bins;
}

std::string HistoText(const SpectrumSample& sample, uint64_t max_bin, unsigned threads) {
  const std::vector<uint64_t> bins = EstimatedHistogram(sample, max_bin, threads);
  // An empty sample brings this down to 0, so the loop below writes nothing.
  uint64_t last = bins.size() - 1;
  while (last > 0 && bins[last] == 0) --last;
  std::string text;
  for (uint64_t i = 1; i <= last; ++i) {
    text += std::to_string(i);
    text += ' ';
    text += std::to_string(bins[i]);
    text += '\n';
  }
  return text;
}

SpectrumEstimates EstimatesOf(const SpectrumSample& sample) {
  // The last bin is 3, not 2, so that values seen three times or more pool there and bin 2 holds
  // exactly those seen twice.
  const std::vector<uint64_t> bins = SampledHistogram(sample, 3);
  SpectrumEstimates e;
  e.F0 = ScaleUp(sample.size(), sample.halvings());
  e.f1 = ScaleUp(bins[1], sample.halvings());
  e.f2 = ScaleUp(bins[2], sample.halvings());
  e.F1 = sample.total();
  return e;
}

/*
 * Sorts a sample's entries into bins by how often each value was seen, and scales the bins by
 * 2^halvings to estimate the whole stream. The histogram text and the summary figures both rest on
 * these two steps; only the total is used unscaled.
 */
#include "spectrum/SpectrumHisto.h"

#include <algorithm>

std::vector<uint64_t> SampledHistogram(const SpectrumSample& sample, uint64_t max_bin) {
  max_bin = std::max<uint64_t>(max_bin, 1);
  std::vector<uint64_t> bins(max_bin + 1, 0);
  sample.forEachEntry(
      [&bins, max_bin](const SampleEntry& e) { ++bins[std::min<uint64_t>(e.count, max_bin)]; });
  return bins;
}

uint64_t ScaleUp(uint64_t sampled, unsigned halvings) {
  if (sampled == 0) return 0;
  // Tests before shifting, as a shift by 64 is undefined: with 3 halvings 5 becomes 40, and
  // anything above UINT64_MAX >> 3 saturates.
  if (halvings >= 64 || sampled > (UINT64_MAX >> halvings)) return UINT64_MAX;
  return sampled << halvings;
}

std::vector<uint64_t> EstimatedHistogram(const SpectrumSample& sample, uint64_t max_bin) {
  std::vector<uint64_t> bins = SampledHistogram(sample, max_bin);
  for (uint64_t& b : bins) b = ScaleUp(b, sample.halvings());
  return bins;
}

std::string HistoText(const SpectrumSample& sample, uint64_t max_bin) {
  const std::vector<uint64_t> bins = EstimatedHistogram(sample, max_bin);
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
  // Bin 3 pools everything seen three times or more, which keeps bin 2 to values seen exactly
  // twice.
  const std::vector<uint64_t> bins = SampledHistogram(sample, 3);
  SpectrumEstimates e;
  e.F0 = ScaleUp(sample.size(), sample.halvings());
  e.f1 = ScaleUp(bins[1], sample.halvings());
  e.f2 = ScaleUp(bins[2], sample.halvings());
  e.F1 = sample.total();
  return e;
}

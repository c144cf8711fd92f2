#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spectrum/SpectrumSample.h"

// The last bin of a histogram unless told otherwise: it pools every k-mer
// seen this often or more.
constexpr uint64_t kDefaultHistoMaxBin = 10000;
// The largest last bin a command line may ask for: its histogram takes 8
// bytes a bin while it is written.
constexpr uint64_t kLargestHistoMaxBin = 10000000;

// Sampled values by count: element i (1 <= i < max_bin) counts the values
// seen exactly i times, element max_bin those seen max_bin times or more;
// element 0 stays 0. max_bin must be at least 1. A large table is counted
// on `threads` threads, each taking a part of it.
std::vector<uint64_t> SampledHistogram(const SpectrumSample& sample, uint64_t max_bin,
                                       unsigned threads = 1);

// A sampled number scaled to the whole stream: times 2^halvings, stopping at
// UINT64_MAX. The share sampled is a power of two, so every estimate is a
// whole number and none is rounded.
uint64_t ScaleUp(uint64_t sampled, unsigned halvings);

// SampledHistogram scaled up (ScaleUp): estimated distinct k-mers by count.
std::vector<uint64_t> EstimatedHistogram(const SpectrumSample& sample, uint64_t max_bin,
                                         unsigned threads = 1);

// The text of a .histo file: a line "i f_i" for each i from 1 to the last bin
// with a nonzero estimate, zero bins between included, the bin max_bin
// pooling the rest. An empty sample gives an empty text.
std::string HistoText(const SpectrumSample& sample, uint64_t max_bin = kDefaultHistoMaxBin,
                      unsigned threads = 1);

// The sketch's estimates taken from a sample: F0 distinct k-mers, f1 and f2
// those seen once and twice (scaled up), F1 every k-mer (counted exactly).
struct SpectrumEstimates {
  uint64_t F0 = 0, f1 = 0, f2 = 0, F1 = 0;
};
SpectrumEstimates EstimatesOf(const SpectrumSample& sample);

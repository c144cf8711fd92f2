/*
 * Builds repeatable input for spectrum tests: a shuffled stream of hash values, its exact counts
 * to compare against, and a sample filled from it under one fixed identity. Reordering a stream
 * leaves its exact counts unchanged.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "spectrum/SpectrumFile.h"
#include "spectrum/SpectrumSample.h"

// A stream of hash values as k-mers give them: `distinct` random values, most
// seen a few times, some many times, shuffled.
inline std::vector<uint64_t> KmerLikeStream(uint64_t distinct, uint64_t seed) {
  // One generator drives values, repeats and shuffle in turn, so adding or moving a draw changes
  // the whole stream for a given seed.
  std::mt19937_64 gen(seed);
  std::geometric_distribution<uint64_t> repeats(0.3);
  std::vector<uint64_t> stream;
  for (uint64_t i = 0; i < distinct; ++i) {
    const uint64_t value = gen();
    // Every fiftieth value, starting with the first, occurs 101 to 107 times; the others occur
    // once plus a geometric draw.
    const uint64_t times = 1 + (i % 50 == 0 ? 100 + i % 7 : repeats(gen));
    stream.insert(stream.end(), times, value);
  }
  std::shuffle(stream.begin(), stream.end(), gen);
  return stream;
}

inline std::map<uint64_t, uint64_t> ExactCounts(const std::vector<uint64_t>& stream) {
  std::map<uint64_t, uint64_t> counts;
  for (uint64_t v : stream) ++counts[v];
  return counts;
}

inline SpectrumIdentity TestIdentity() {
  SpectrumIdentity id;
  id.hash_seed = 11;
  id.hash_kind = HashKind::Min;
  id.pair = SketchPair{20, 31};
  return id;
}

inline SpectrumSample SampleOf(const std::vector<uint64_t>& stream, uint64_t capacity) {
  SpectrumSample sample(TestIdentity(), capacity);
  for (uint64_t v : stream) sample.add(v);
  return sample;
}

// Takes its values by copy, so the caller's stream keeps its order.
inline std::vector<uint64_t> Shuffled(std::vector<uint64_t> values, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::shuffle(values.begin(), values.end(), gen);
  return values;
}

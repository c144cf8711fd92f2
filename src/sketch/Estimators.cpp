#include <cmath>
#include <sstream>

#include "sketch/CounterWords.h"
#include "sketch/StreamCounter.h"

namespace {

// The search for a usable level widens its acceptance window this many times.
constexpr int kPasses = 42;
constexpr double kFirstMargin = 0.2;
constexpr double kMarginShrink = 1.5;

}  // namespace

uint64_t StreamCounter::nonzeroCounters(uint64_t level) const {
  const uint64_t* word = counters.get() + level * words_per_level;
  uint64_t count = 0;
  for (uint64_t w = 0; w < words_per_level; ++w) count += NonzeroCounters(word[w]);
  return count;
}

void StreamCounter::countZerosAndOnes(uint64_t level, uint64_t& zeros, uint64_t& ones) const {
  const uint64_t* word = counters.get() + level * words_per_level;
  uint64_t nonzero = 0;
  ones = 0;
  for (uint64_t w = 0; w < words_per_level; ++w) {
    nonzero += NonzeroCounters(word[w]);
    ones += CountersEqualToOne(word[w]);
  }
  zeros = words_per_level * counters_per_word - nonzero;
}

// Takes the first level, from 0 upward, whose share of nonzero counters lies in
// [t, 1 - t] (level 0 may be sparser); an empty level ends the search with 0.
// Each failed pass narrows t by 1.5.
uint64_t StreamCounter::F0() const {
  const uint64_t n = words_per_level * counters_per_word;
  const double N = static_cast<double>(n);
  double t = kFirstMargin;
  for (int pass = 0; pass < kPasses; ++pass) {
    for (uint64_t level = 0; level < MAX_TABLE; ++level) {
      const uint64_t nz = nonzeroCounters(level);
      if (nz == 0) return 0;
      const double nonzero = static_cast<double>(nz);
      if (nonzero > (1.0 - t) * N) continue;
      if (nonzero < t * N && level != 0) continue;
      const double estimate = std::log(1.0 - nonzero / N) / std::log(1.0 - 1.0 / N) *
                              std::pow(2.0, static_cast<double>(level + 1));
      return static_cast<uint64_t>(estimate);
    }
    t /= kMarginShrink;
  }
  return 0;
}

// The same search on the share of zero counters; the estimate scales the
// counters at 1 against the zeros.
uint64_t StreamCounter::f1() const {
  const uint64_t n = words_per_level * counters_per_word;
  const double N = static_cast<double>(n);
  double t = kFirstMargin;
  for (int pass = 0; pass < kPasses; ++pass) {
    for (uint64_t level = 0; level < MAX_TABLE; ++level) {
      uint64_t z = 0, o = 0;
      countZerosAndOnes(level, z, o);
      if (z == n) return 0;
      const double zeros = static_cast<double>(z);
      if (!(zeros >= t * N && (zeros <= (1.0 - t) * N || level == 0))) continue;
      const double estimate = (static_cast<double>(o) / zeros) * (N - 1.0) *
                              std::pow(2.0, static_cast<double>(level + 1));
      return static_cast<uint64_t>(estimate);
    }
    t /= kMarginShrink;
  }
  return 0;
}

std::string StreamCounter::report(bool tsv) const {
  std::ostringstream out;
  if (tsv) {
    out << F0() << "\t" << f1() << "\t" << total << "\n";
  } else {
    out << "F0 = " << F0() << "\n"
        << "f1 = " << f1() << "\n"
        << "F1 = " << total << "\n";
  }
  return out.str();
}

std::string StreamCounter::readable(unsigned long n) const {
  if (n < (1UL << 10)) return std::to_string(n);
  if (n < (1UL << 20)) return std::to_string(n >> 10) + "K";
  if (n < (1UL << 30)) return std::to_string(n >> 20) + "M";
  return std::to_string(n >> 30) + "G";
}

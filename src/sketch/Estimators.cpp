#include <algorithm>
#include <cmath>
#include <sstream>

#include "sketch/CounterWords.h"
#include "sketch/StreamCounter.h"

namespace {

// The search for a usable level widens its acceptance window this many times.
constexpr int kPasses = 42;
constexpr double kFirstMargin = 0.2;
constexpr double kMarginShrink = 1.5;

enum class Verdict { Empty, Skip, Use };

// The search both estimators share: levels from 0 upward, the first level the
// judge accepts gives the estimate; an empty level ends the search with 0; a
// pass without an accepted level narrows the margin t and starts again.
// judge(level, t, estimate) returns its verdict and, on Use, the estimate;
// `used`, when given, the level that gave it (-1 for none).
template <typename Judge>
uint64_t SearchLevels(uint64_t levels, Judge judge, int* used = nullptr) {
  double t = kFirstMargin;
  if (used) *used = -1;
  for (int pass = 0; pass < kPasses; ++pass) {
    for (uint64_t level = 0; level < levels; ++level) {
      double estimate = 0;
      const Verdict verdict = judge(level, t, estimate);
      if (verdict == Verdict::Empty) return 0;
      if (verdict == Verdict::Use) {
        if (used) *used = static_cast<int>(level);
        return static_cast<uint64_t>(estimate);
      }
    }
    t /= kMarginShrink;
  }
  return 0;
}

// Counters not 0 among n words.
CORVANE_WORD_CLONES uint64_t countNonzero(const uint64_t* words, uint64_t n) {
  uint64_t count = 0;
  for (uint64_t w = 0; w < n; ++w) count += NonzeroCounters(words[w]);
  return count;
}

// Counters not 0, and counters at 1, among n words.
CORVANE_WORD_CLONES void countNonzeroAndOnes(const uint64_t* words, uint64_t n, uint64_t& nonzero,
                                             uint64_t& ones) {
  nonzero = 0;
  ones = 0;
  for (uint64_t w = 0; w < n; ++w) {
    nonzero += NonzeroCounters(words[w]);
    ones += CountersEqualToOne(words[w]);
  }
}

// 2^(level + 1): the inverse of the level's sampling rate.
double Scale(uint64_t level) {
  return std::pow(2.0, static_cast<double>(level + 1));
}

}  // namespace

uint64_t StreamCounter::nonzeroCounters(uint64_t level) const {
  return countNonzero(counters.get() + level * words_per_level, words_per_level);
}

void StreamCounter::countZerosAndOnes(uint64_t level, uint64_t& zeros, uint64_t& ones) const {
  uint64_t nonzero = 0;
  countNonzeroAndOnes(counters.get() + level * words_per_level, words_per_level, nonzero, ones);
  zeros = words_per_level * counters_per_word - nonzero;
}

// Takes the first level whose share of nonzero counters lies in [t, 1 - t]
// (level 0 may be sparser).
uint64_t StreamCounter::F0() const {
  int level = -1;
  return F0At(level);
}

int StreamCounter::F0Level() const {
  int level = -1;
  F0At(level);
  return level;
}

uint64_t StreamCounter::F0At(int& used) const {
  const double N = static_cast<double>(words_per_level * counters_per_word);
  return SearchLevels(
      MAX_TABLE,
      [&](uint64_t level, double t, double& estimate) {
        const uint64_t nz = nonzeroCounters(level);
        if (nz == 0) return Verdict::Empty;
        const double nonzero = static_cast<double>(nz);
        if (nonzero > (1.0 - t) * N) return Verdict::Skip;
        if (nonzero < t * N && level != 0) return Verdict::Skip;
        estimate = std::log(1.0 - nonzero / N) / std::log(1.0 - 1.0 / N) * Scale(level);
        return Verdict::Use;
      },
      &used);
}

// The same search on the share of zero counters; the estimate scales the
// counters at 1 against the zeros.
uint64_t StreamCounter::f1() const {
  const uint64_t n = words_per_level * counters_per_word;
  const double N = static_cast<double>(n);
  return SearchLevels(MAX_TABLE, [&](uint64_t level, double t, double& estimate) {
    uint64_t z = 0, o = 0;
    countZerosAndOnes(level, z, o);
    if (z == n) return Verdict::Empty;
    const double zeros = static_cast<double>(z);
    if (!(zeros >= t * N && (zeros <= (1.0 - t) * N || level == 0))) return Verdict::Skip;
    estimate = (static_cast<double>(o) / zeros) * (N - 1.0) * Scale(level);
    return Verdict::Use;
  });
}

StreamCounter::Estimates StreamCounter::estimates() const {
  const uint64_t distinct = std::min(F0(), total);
  return Estimates{distinct, std::min(f1(), distinct), total};
}

std::string StreamCounter::report(bool tsv) const {
  const Estimates e = estimates();
  std::ostringstream out;
  if (tsv) {
    out << e.F0 << "\t" << e.f1 << "\t" << e.F1 << "\n";
  } else {
    out << "F0 = " << e.F0 << "\n"
        << "f1 = " << e.f1 << "\n"
        << "F1 = " << e.F1 << "\n";
  }
  return out.str();
}

std::string StreamCounter::readable(unsigned long n) const {
  if (n < (1UL << 10)) return std::to_string(n);
  if (n < (1UL << 20)) return std::to_string(n >> 10) + "K";
  if (n < (1UL << 30)) return std::to_string(n >> 20) + "M";
  return std::to_string(n >> 30) + "G";
}

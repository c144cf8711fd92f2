/*
 * Converts option text to numbers under one set of range rules, used both when the fields are
 * filled and when they are checked, so the two cannot disagree about what is valid. Each text
 * converter first reads a signed 64-bit number, then tests the range, and only then narrows or
 * changes sign.
 */
#include "app/OptionValues.h"

#include <climits>

#include "cli/NumberArgument.h"

// With offset 33 this gives 127 - 33 = 94, with offset 64 it gives 63. q_base must be final before
// cutoffs are converted.
int64_t LargestCutoff(const ProgramOptions& opt) {
  return kLargestThreshold - opt.q_base;
}

std::optional<int32_t> KmerSizeValue(const std::string& text) {
  const std::optional<int64_t> k = WholeNumber(text);
  if (!k || *k > INT32_MAX || *k < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(*k);
}

std::optional<uint64_t> CutoffValue(const std::string& text, const ProgramOptions& opt) {
  const std::optional<int64_t> q = WholeNumber(text);
  if (!q || *q < 0 || *q > LargestCutoff(opt)) return std::nullopt;
  return static_cast<uint64_t>(*q);
}

std::optional<int32_t> SeedValue(const std::string& text) {
  const std::optional<int64_t> s = WholeNumber(text);
  if (!s || *s > INT32_MAX || *s < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(*s);
}

std::optional<uint64_t> HistMaxValue(const std::string& text) {
  const std::optional<int64_t> n = WholeNumber(text);
  if (!n || *n < 1 || static_cast<uint64_t>(*n) > kLargestHistoMaxBin) return std::nullopt;
  return static_cast<uint64_t>(*n);
}

std::optional<uint64_t> HistMemoryValue(const std::string& text) {
  const std::optional<int64_t> mib = WholeNumber(text);
  // The test for less than 1 comes before the cast, which would turn -1 into a huge unsigned size.
  // A capacity of 0 means that no table can be made for that many MiB.
  if (!mib || *mib < 1 || SpectrumCapacityForMiB(static_cast<uint64_t>(*mib)) == 0)
    return std::nullopt;
  return static_cast<uint64_t>(*mib);
}

bool ErrorRateInRange(double e) {
  // NaN fails both comparisons and so counts as out of range.
  return e >= kSmallestErrorRate && e <= kLargestErrorRate;
}

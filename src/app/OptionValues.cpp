#include "app/OptionValues.h"

#include <climits>

#include "cli/NumberArgument.h"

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

bool ErrorRateInRange(double e) {
  return e >= kSmallestErrorRate && e <= kLargestErrorRate;
}

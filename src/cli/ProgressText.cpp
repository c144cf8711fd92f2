/*
 * Formats byte amounts, counts, durations and rates as short texts for a progress line. A total of
 * 0 stands for an unknown size and drops the parts that depend on it.
 */
#include "cli/ProgressText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Sizes are powers of 1000, not 1024.
struct Unit {
  double size;
  const char* name;
};

// The largest unit that `value` reaches (the first when it reaches none).
Unit UnitFor(uint64_t value) {
  // The order must stay descending, because the first match wins; 0 matches none and falls through
  // to bytes.
  static const Unit kUnits[] = {{1e9, "GB"}, {1e6, "MB"}, {1e3, "kB"}, {1, "B"}};
  for (const Unit& u : kUnits)
    if (static_cast<double>(value) >= u.size) return u;
  return kUnits[3];
}

std::string InUnit(uint64_t value, const Unit& unit) {
  char text[32];
  if (unit.size == 1) {
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  } else {
    const double scaled = static_cast<double>(value) / unit.size;
    std::snprintf(text, sizeof text, unit.size >= 1e9 ? "%.2f" : "%.1f", scaled);
  }
  return text;
}

}  // namespace

std::string BytesText(uint64_t bytes) {
  const Unit unit = UnitFor(bytes);
  return InUnit(bytes, unit) + " " + unit.name;
}

std::string CountText(uint64_t count) {
  char text[32];
  const double c = static_cast<double>(count);
  // Counts below 10000 print exactly; 12345 becomes "12.3K".
  if (count < 10000) {
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(count));
  } else if (c < 1e6) {
    std::snprintf(text, sizeof text, "%.1fK", c / 1e3);
  } else if (c < 1e9) {
    std::snprintf(text, sizeof text, "%.2fM", c / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2fG", c / 1e9);
  }
  return text;
}

std::string DurationText(double seconds) {
  // Negative and NaN values fail the comparison and become 0, as converting them to unsigned would
  // be undefined.
  const uint64_t s = seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
  char text[48];
  if (s >= 3600) {
    // 3725 seconds give "1:02:05"; below an hour, 125 give "2:05".
    std::snprintf(
        text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
        static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  }
  return text;
}

std::string AmountText(uint64_t done, uint64_t total) {
  if (total == 0) return BytesText(done);
  // Both figures share the larger one's unit: 250000000 of 1000000000 gives "0.25/1.00 GB (25%)".
  const Unit unit = UnitFor(std::max(done, total));
  // Multiplying as double avoids integer overflow, and the cap holds when more is read than was
  // measured.
  const uint64_t percent = std::min<uint64_t>(100, done * 100.0 / total);
  return InUnit(done, unit) + "/" + InUnit(total, unit) + " " + unit.name + " (" +
         std::to_string(percent) + "%)";
}

std::string TimeText(uint64_t done, uint64_t total, double seconds) {
  std::string text = DurationText(seconds) + " elapsed";
  if (total > 0 && done > 0) {
    // Assumes a steady pace: 250 of 1000 bytes in 30 seconds leave 30 * 750 / 250 = 90. The test
    // for done >= total keeps the unsigned subtraction from wrapping.
    const double left = done >= total ? 0 : seconds * static_cast<double>(total - done) / done;
    text += ", " + DurationText(left) + " left";
  }
  return text;
}

std::string RateText(uint64_t items, double seconds, const std::string& what) {
  // Before any time has passed the rate is 0, which avoids dividing by zero.
  const double rate = seconds > 0 ? items / seconds : 0;
  return CountText(items) + " " + what + " at " +
         CountText(static_cast<uint64_t>(std::llround(rate))) + "/s";
}

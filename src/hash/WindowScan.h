#pragma once

#include <cstdint>
#include <type_traits>

#include "hash/RepHash.h"
#include "sketch/StreamCounter.h"

// Rolls `rep` over the usable runs of a read and calls window(start, value)
// for every window seq[start .. start + k - 1] that lies wholly inside a run,
// in order of position. A base breaks the run when it is N/n or, with
// qualities, when its quality character (a signed byte) is below `threshold`;
// base(i, quality) sees every other base before its window is reported. Each
// run's first window is hashed from scratch; the others are rolled. The
// window's last state is left in rep.fwd and rep.rev. Returns the number of
// windows reported.
template <bool kHasQuality, HashKind kKind, typename OnBase, typename OnWindow>
inline uint64_t ScanWindows(RepHash& rep, const char* seq, uint64_t len, const char* qual,
                            int8_t threshold, OnBase base, OnWindow window) {
  const uint64_t k = rep.k;
  auto breaks_run = [&](uint64_t i) {
    return (static_cast<uint8_t>(seq[i]) & 0xDF) == 'N' ||
           (kHasQuality && static_cast<int8_t>(qual[i]) < threshold);
  };
  auto value = [](Word128 f, Word128 r) {
    if (kKind == HashKind::Xor) return RepHash::hashValue(f, r);
    return RepHash::minStrandValue(f, r,
                                   kKind == HashKind::MinLong ? RepHash::kLongFoldRotation : 0);
  };
  uint64_t windows = 0;
  Word128 fwd = rep.fwd, rev = rep.rev;
  uint64_t i = 0;
  while (i < len) {
    // A run's first window: k bases in a row that do not break it.
    uint64_t start = i;
    for (; i < len && i - start < k; ++i) {
      if (breaks_run(i)) {
        start = i + 1;
      } else if (kHasQuality) {
        base(i, static_cast<int8_t>(qual[i]));
      }
    }
    if (i - start < k) break;
    rep.hashKmer(seq + start, fwd, rev);
    ++windows;
    window(start, value(fwd, rev));
    // The rest of the run, one base and one window at a time; the loop keeps
    // no state but the position, which leaves registers for the sketch. The
    // base that ends the run is stepped over by the loop above.
    const uint64_t rolled_from = i;
    for (; i < len && !breaks_run(i); ++i) {
      if (kHasQuality) base(i, static_cast<int8_t>(qual[i]));
      rep.roll(fwd, rev, seq[i - k], seq[i]);
      window(i - k + 1, value(fwd, rev));
    }
    windows += i - rolled_from;
  }
  rep.fwd = fwd;
  rep.rev = rev;
  return windows;
}

// Calls scan(has_quality, kind) with both as compile-time constants
// (std::integral_constant), so that the loop is compiled once per combination
// of a read's flag and the sketch kind, without tests inside it.
template <typename Scan>
inline void DispatchScan(bool has_quality, HashKind kind, Scan scan) {
  using WithQuality = std::true_type;
  using WithoutQuality = std::false_type;
  using Min = std::integral_constant<HashKind, HashKind::Min>;
  using MinLong = std::integral_constant<HashKind, HashKind::MinLong>;
  using Xor = std::integral_constant<HashKind, HashKind::Xor>;
  const auto with = [&](auto has_quality) {
    if (kind == HashKind::Min) {
      scan(has_quality, Min{});
    } else if (kind == HashKind::MinLong) {
      scan(has_quality, MinLong{});
    } else {
      scan(has_quality, Xor{});
    }
  };
  if (has_quality) {
    with(WithQuality{});
  } else {
    with(WithoutQuality{});
  }
}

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
// window's last state is left in rep.fwd and rep.rev.
template <bool kHasQuality, HashKind kKind, typename OnBase, typename OnWindow>
inline void ScanWindows(RepHash& rep, const char* seq, uint64_t len, const char* qual,
                        int8_t threshold, OnBase base, OnWindow window) {
  const uint64_t k = rep.k;
  uint64_t start = 0;
  bool open = false;
  Word128 fwd = rep.fwd, rev = rep.rev;
  for (uint64_t i = 0; i < len; ++i) {
    const char c = seq[i];
    const bool is_n = (static_cast<uint8_t>(c) & 0xDF) == 'N';
    if (is_n || (kHasQuality && static_cast<int8_t>(qual[i]) < threshold)) {
      start = i + 1;
      open = false;
      continue;
    }
    if (kHasQuality) base(i, static_cast<int8_t>(qual[i]));
    if (open) {
      rep.roll(fwd, rev, seq[start], c);
      ++start;
    } else if (start + k - 1 == i) {
      rep.hashKmer(seq + start, fwd, rev);
      open = true;
    } else {
      continue;
    }
    window(start, kKind == HashKind::Min ? RepHash::minStrandValue(fwd, rev)
                                         : RepHash::hashValue(fwd, rev));
  }
  rep.fwd = fwd;
  rep.rev = rev;
}

// Calls scan(has_quality, kind) with both as compile-time constants
// (std::integral_constant), so that the loop is compiled once per combination
// of a read's flag and the sketch kind, without tests inside it.
template <typename Scan>
inline void DispatchScan(bool has_quality, HashKind kind, Scan scan) {
  using WithQuality = std::true_type;
  using WithoutQuality = std::false_type;
  using Min = std::integral_constant<HashKind, HashKind::Min>;
  using Xor = std::integral_constant<HashKind, HashKind::Xor>;
  if (has_quality) {
    kind == HashKind::Min ? scan(WithQuality{}, Min{}) : scan(WithQuality{}, Xor{});
  } else {
    kind == HashKind::Min ? scan(WithoutQuality{}, Min{}) : scan(WithoutQuality{}, Xor{});
  }
}

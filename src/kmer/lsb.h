#pragma once

#include <array>
#include <cstdint>

// De Bruijn sequence of order 6: the top six bits of M * 2^i are distinct for
// i = 0..63, so they index a table of bit positions without branches.
inline constexpr uint64_t kBitScanMultiplier = 0x07EDD5E59A4E28C2ULL;

constexpr std::array<int64_t, 64> MakeIndex64() {
  std::array<int64_t, 64> table{};
  for (int i = 0; i < 64; ++i) table[((uint64_t{1} << i) * kBitScanMultiplier) >> 58] = i;
  return table;
}

inline constexpr std::array<int64_t, 64> index64 = MakeIndex64();

// Index of the lowest set bit of b. For b == 0 the product is 0 and the
// answer is index64[0], that is 63.
inline int64_t bitScanForward(uint64_t b) {
  return index64[((b & -b) * kBitScanMultiplier) >> 58];
}

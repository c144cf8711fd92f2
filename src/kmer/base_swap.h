#pragma once

#include <array>
#include <cstdint>

// Reverses the four 2-bit groups of a byte. Applied to a packed byte it makes
// the numeric order follow the bases from the first one on (for ordering), and
// it reverses the bases of the byte (for the reverse complement).
constexpr std::array<uint8_t, 256> MakeBaseSwap() {
  std::array<uint8_t, 256> table{};
  for (unsigned x = 0; x < 256; ++x) {
    table[x] = static_cast<uint8_t>(((x & 0x03) << 6) | ((x & 0x0C) << 2) | ((x & 0x30) >> 2) |
                                    ((x & 0xC0) >> 6));
  }
  return table;
}

inline constexpr std::array<uint8_t, 256> base_swap = MakeBaseSwap();

/*
 * Draws the random table from a seed and derives the rotated and complement tables that roll()
 * reads.
 */
#include "hash/RepHash.h"

#include <ctime>
#include <random>

const uint8_t kTwinIndex[32] = {0,  20, 2,  7,  4, 5,  6,  3,  8,  9,  10, 11, 12, 13, 14, 15,
                                16, 17, 18, 19, 1, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

void RepHash::init(int k_value) {
  k = static_cast<uint64_t>(static_cast<int64_t>(k_value));
  k_shift = k & 63;
  top_bit = 0x8000000000000000ULL;
  // The top k_shift bits: 0xE000000000000000 for k = 3, and 0 for k = 64, where shifting by 64
  // would be undefined.
  k_highmask = k_shift == 0 ? 0 : ((uint64_t{1} << k_shift) - 1) << (64 - k_shift);
  char_mask = 31;
  deriveTables();
}

void RepHash::deriveTables() {
  for (int c = 0; c < 32; ++c) {
    table_rolk[c] = rolk(table[c]);
    twin_table[c] = table[kTwinIndex[c]];
    twin_table_rolk[c] = rolk(twin_table[c]);
  }
}

int RepHash::seed(int s) {
  if (s == 0) s = static_cast<int>(static_cast<uint32_t>(std::time(nullptr)));
  std::mt19937 generator(static_cast<uint32_t>(s));
  auto next_word = [&generator] {
    // A separate statement fixes which draw is the high word; operands of | have no set order.
    const uint64_t high = generator();
    return (high << 32) | generator();
  };
  for (Word128& entry : table) {
    entry.w0 = next_word();
    entry.w1 = next_word();
  }
  fwd = Word128{};
  rev = Word128{};
  deriveTables();
  return s;
}

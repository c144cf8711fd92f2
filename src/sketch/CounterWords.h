#pragma once

#include <cstdint>

// Word-wide arithmetic on 64-bit words that pack 32 two-bit counters
// (counter p in bits 2p and 2p+1).

constexpr uint64_t kLowCounterBits = 0x5555555555555555ULL;

// Lane-wise a + b, each lane capped at 3.
inline uint64_t CappedCounterSum(uint64_t a, uint64_t b) {
  const uint64_t a0 = a & kLowCounterBits, a1 = (a >> 1) & kLowCounterBits;
  const uint64_t b0 = b & kLowCounterBits, b1 = (b >> 1) & kLowCounterBits;
  const uint64_t carry0 = a0 & b0;
  const uint64_t sum0 = a0 ^ b0;
  const uint64_t sum1 = a1 ^ b1 ^ carry0;
  const uint64_t overflow = (a1 & b1) | (carry0 & (a1 ^ b1));
  return (sum0 | overflow) | ((sum1 | overflow) << 1);
}

// Sum of the 32 counter values of a word.
inline uint64_t CounterWordSum(uint64_t w) {
  return __builtin_popcountll(w & kLowCounterBits) +
         2 * __builtin_popcountll(w & (kLowCounterBits << 1));
}

// Counters of a word that are not 0.
inline uint64_t NonzeroCounters(uint64_t w) {
  return __builtin_popcountll((w | (w >> 1)) & kLowCounterBits);
}

// Counters of a word that are exactly 1.
inline uint64_t CountersEqualToOne(uint64_t w) {
  return __builtin_popcountll(w & ~(w >> 1) & kLowCounterBits);
}

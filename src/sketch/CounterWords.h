#pragma once

#include <cstdint>

// Word-wide arithmetic on 64-bit words that pack 32 two-bit counters
// (counter p in bits 2p and 2p+1).

constexpr uint64_t kLowCounterBits = 0x5555555555555555ULL;

// Loops over whole tables gain from wider vectors and from the processor's
// popcount instruction (without it a popcount is a library call): copies for
// newer processors, chosen when the program is loaded, go before such loops.
// ThreadSanitizer cannot run such load-time choices (they run before it is set
// up), so its builds keep the one portable copy.
#if defined(__SANITIZE_THREAD__)
#define CORVANE_WORD_CLONES
#else
#define CORVANE_WORD_CLONES \
  __attribute__((target_clones("arch=x86-64-v4", "avx2", "popcnt", "default")))
#endif

// Lane-wise a + b, each lane capped at 3. The low bits are added with a plain
// add (two 1-bit values cannot carry out of their lane); a lane overflows when
// both high bits are set or one is and the low bits carried into it.
inline uint64_t CappedCounterSum(uint64_t a, uint64_t b) {
  const uint64_t low = (a & kLowCounterBits) + (b & kLowCounterBits);
  const uint64_t high_xor = (a ^ b) & ~kLowCounterBits;
  const uint64_t overflow = ((a & b) | (high_xor & low)) & ~kLowCounterBits;
  const uint64_t sum = low ^ high_xor;
  return sum | overflow | (overflow >> 1);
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

// Per-byte sums of a word's counter values (each byte at most 4 x 3 = 12).
inline uint64_t CounterByteSums(uint64_t w) {
  const uint64_t nibbles = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
  return (nibbles + (nibbles >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
}

// Sum of the eight bytes of x, each below 256.
inline uint64_t SumOfBytes(uint64_t x) {
  const uint64_t halves = (x & 0x00FF00FF00FF00FFULL) + ((x >> 8) & 0x00FF00FF00FF00FFULL);
  return (halves * 0x0001000100010001ULL) >> 48;
}

// dst[i] = CappedCounterSum(dst[i], src[i]) for n words; returns the sum of the
// resulting counter values. The sum is gathered in byte lanes over blocks of
// 16 words (16 x 12 < 256) instead of with a popcount per word, which keeps
// the loop free of calls and lets the compiler vectorise it.
inline uint64_t MergeCounterWords(uint64_t* dst, const uint64_t* src, uint64_t n) {
  constexpr uint64_t kBlock = 16;
  uint64_t sum = 0;
  uint64_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    uint64_t bytes = 0;
    for (uint64_t j = i; j < i + kBlock; ++j) {
      dst[j] = CappedCounterSum(dst[j], src[j]);
      bytes += CounterByteSums(dst[j]);
    }
    sum += SumOfBytes(bytes);
  }
  for (; i < n; ++i) {
    dst[i] = CappedCounterSum(dst[i], src[i]);
    sum += CounterWordSum(dst[i]);
  }
  return sum;
}

// dst[i] = CappedCounterSum(dst[i], src[i]) for n words, without the sum.
inline void AddCounterWords(uint64_t* dst, const uint64_t* src, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) dst[i] = CappedCounterSum(dst[i], src[i]);
}

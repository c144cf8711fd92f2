#pragma once

#include <cstdint>

// A 128-bit value as two 64-bit words, low word first.
struct Word128 {
  uint64_t w0 = 0;
  uint64_t w1 = 0;
};

inline Word128 operator^(Word128 a, Word128 b) {
  return {a.w0 ^ b.w0, a.w1 ^ b.w1};
}

// Index of the complement of a character index: A (1) <-> T (20), C (3) <-> G (7);
// every other index complements to itself.
extern const uint8_t kTwinIndex[32];

// Rolling strand-independent hash of a k-character window (rotate-and-XOR
// over a table of 32 random 128-bit values, indexed by the low five bits of the
// character code, so upper and lower case hash alike). `fwd` hashes the window
// as read and `rev` its reverse complement; both roll in constant time.
struct RepHash {
  uint64_t k_shift = 0;
  uint64_t k = 0;
  uint64_t top_bit = 0x8000000000000000ULL;
  uint64_t k_highmask = 0;
  uint8_t char_mask = 31;
  Word128 fwd;
  Word128 rev;
  Word128 table[32];
  // Derived from table and k so that roll() needs no rotation by k and no
  // complement lookup: table rotated by k, complement's entry, and both.
  Word128 table_rolk[32];
  Word128 twin_table[32];
  Word128 twin_table_rolk[32];

  // Sets the window length (at least 1) and precomputes the rotation by k.
  void init(int k_value);
  // Fills the table from s (0: from the clock) and clears the window. Returns
  // the seed actually used.
  int seed(int s);

  // fwd and rev of the window s[0..k-1] from scratch.
  inline void hashKmer(const char* s) { hashKmer(s, fwd, rev); }

  // The same into a window held elsewhere.
  inline void hashKmer(const char* s, Word128& f, Word128& r) const {
    f = Word128{};
    r = Word128{};
    for (uint64_t j = 0; j < k; ++j) {
      f = rol1(f) ^ table[index(s[j])];
      r = rol1(r) ^ twin_table[index(s[k - 1 - j])];
    }
  }

  // Moves the window one character: `out` leaves at the front, `in` enters at the back.
  inline void roll(char out, char in) { roll(fwd, rev, out, in); }

  // The same step on a window held elsewhere (the read hasher keeps it in
  // locals so that sketch stores cannot alias it).
  inline void roll(Word128& f, Word128& r, char out, char in) const {
    const uint32_t o = index(out), i = index(in);
    f = rol1(f) ^ table[i] ^ table_rolk[o];
    r = ror1(r ^ twin_table[o] ^ twin_table_rolk[i]);
  }

  // The value of the window and of its reverse complement: high word of fwd ^ rev.
  inline uint64_t hashValue() const { return hashValue(fwd, rev); }
  static inline uint64_t hashValue(Word128 f, Word128 r) { return f.w1 ^ r.w1; }

  // An alternative strand-independent value: the smaller of the two strand
  // hashes (as 128-bit numbers) folded to 64 bits. Unlike hashValue it does not
  // collide for k-mers that differ by reverse-complemented mirror positions.
  // No finaliser is needed: the smaller strand is chosen by its high word,
  // and its low word, uniform and independent of that choice, is folded in.
  // For k above 64 the high word is rotated by `FoldRotationFor(k)` first: a base
  // 64 places from another enters rotated by 64 more, which swaps the words,
  // and the words' plain xor would not tell two such k-mers apart.
  inline uint64_t minStrandValue() const { return minStrandValue(fwd, rev, FoldRotationFor(k)); }
  static inline uint64_t minStrandValue(Word128 f, Word128 r, unsigned rotation) {
    // The high words differ but for palindromes (where f == r), so the
    // branch is predictable; the choice itself is a coin flip and is made
    // with a mask.
    const bool fwd_smaller = f.w1 != r.w1 ? f.w1 < r.w1 : f.w0 < r.w0;
    const uint64_t from_fwd = f.w0 ^ rotl(f.w1, rotation), from_rev = r.w0 ^ rotl(r.w1, rotation);
    const uint64_t mask = uint64_t{0} - static_cast<uint64_t>(fwd_smaller);
    return from_rev ^ ((from_fwd ^ from_rev) & mask);
  }
  // The high word's rotation in minStrandValue: 0 up to k 64, else 32.
  static constexpr unsigned kLongFoldRotation = 32;
  static unsigned FoldRotationFor(uint64_t k) { return k > 64 ? kLongFoldRotation : 0; }
  static inline uint64_t rotl(uint64_t v, unsigned r) { return (v << r) | (v >> ((64 - r) & 63)); }

  // char_mask is always 31; the constant keeps a load out of the hot loop.
  static constexpr uint8_t kCharMask = 31;
  static inline uint32_t index(char c) { return static_cast<uint8_t>(c) & kCharMask; }

  // The top bit of each word moves into the other word (top_bit is always
  // 2^63, so masking with it before the shift by 63 changes nothing).
  static inline Word128 rol1(Word128 v) {
    return {(v.w0 << 1) | (v.w1 >> 63), (v.w1 << 1) | (v.w0 >> 63)};
  }
  static inline Word128 ror1(Word128 v) {
    return {(v.w0 >> 1) | (v.w1 << 63), (v.w1 >> 1) | (v.w0 << 63)};
  }
  // Rotation left by k mod 128: a shift by k mod 64 across both words, then a
  // swap of the words when k mod 128 >= 64. No shift by 64 happens when
  // k_shift is 0 because the mask is then 0.
  inline Word128 rolk(Word128 v) const {
    const uint64_t back = (64 - k_shift) & 63;
    const uint64_t a = (v.w0 << k_shift) | ((v.w1 & k_highmask) >> back);
    const uint64_t b = (v.w1 << k_shift) | ((v.w0 & k_highmask) >> back);
    if (k & 64) return {b, a};
    return {a, b};
  }

  // Recomputes the derived tables after the table or k changed.
  void deriveTables();
};

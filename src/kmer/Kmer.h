#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A k-mer over A, C, G, T packed two bits per base: base i sits in byte i / 4
// at bits 2 * (i % 4), codes A = 0, C = 1, G = 2, T = 3. Unused bits stay 0,
// so equal k-mers have equal bytes. The length k is process-wide.
class Kmer {
 public:
  static constexpr unsigned MAX_K = 64;

  static uint32_t k;          // 1..MAX_K-1 once set, 0 before
  static uint32_t k_bytes;    // ceil(k / 4); 0 marks "not set yet"
  static uint32_t k_modmask;  // used bits of the last byte in use

  // Must be called exactly once, before any k-mer is built.
  static void set_k(unsigned _k);

  Kmer();
  Kmer(const Kmer& o);
  explicit Kmer(const char* s);
  Kmer& operator=(const Kmer& o);

  // Reads s[0..k-1]; anything but C, G, T counts as A.
  void set_kmer(const char* s);
  // A value that no text produces, for marking empty slots.
  void set_deleted();

  Kmer twin() const;
  Kmer rep() const;
  Kmer forwardBase(char b) const;
  Kmer backwardBase(char b) const;
  // 0..3: forwardBase of A, C, G, T; 4..7: backwardBase of the same.
  Kmer getLink(size_t index) const;

  bool operator<(const Kmer& o) const;
  bool operator==(const Kmer& o) const;

  uint64_t hash() const;

  void toString(char* s) const;  // k letters and a NUL
  std::string toString() const;
  void printBinary() const;

  // Shift the used bytes, as one little-endian bit string, by 1..7 bits.
  void shiftForward(int n);
  void shiftBackward(int n);

  uint8_t bytes[MAX_K / 4];
};

// Writes the low eight bits of a into buf[0..7], bit 0 first; no terminator.
void int2bin(unsigned a, char* buf, int size);

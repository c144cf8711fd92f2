/*
 * Packs DNA words two bits per base and derives their neighbours, reverse complements, order and
 * hash straight from the packed bytes. set_k comes first, since the other operations take their
 * loop bounds and masks from the shared length. Equality, hashing and twin() rely on unused bits
 * being 0, so whatever builds a k-mer from bases has to leave them so.
 */
#include "kmer/Kmer.h"

#include <cstdio>
#include <cstring>

#include "kmer/base_swap.h"
#include "kmer/hash.h"

// Misuse of the k-mer length or of the shifts would silently corrupt packed
// k-mers, so these checks stay on in release builds too.
#undef NDEBUG
#include <cassert>

uint32_t Kmer::k = 0;
uint32_t Kmer::k_bytes = 0;
uint32_t Kmer::k_modmask = 0;

namespace {

const char kLetters[] = "ACGT";
// Codes 1..3 for the links; code 0 is A.
const char kLinkBases[] = "CGT";

uint8_t BaseCode(char c) {
  switch (c) {
    case 'C':
      return 1;
    case 'G':
      return 2;
    case 'T':
      return 3;
    default:
      return 0;
  }
}

}  // namespace

// For k = 31 this gives 8 bytes and the mask 0x3F (three bases in the last byte); for k = 32 also
// 8 bytes, but the mask 0xFF. A second call aborts, since k-mers already packed would be read with
// the wrong length.
void Kmer::set_k(unsigned _k) {
  assert(_k < MAX_K);
  assert(_k > 0);
  assert(k_bytes == 0);
  k = _k;
  k_bytes = (_k + 3) / 4;
  k_modmask = (1u << (2 * ((_k - 1) % 4 + 1))) - 1;
}

Kmer::Kmer() {
  std::memset(bytes, 0, sizeof bytes);
}

Kmer::Kmer(const Kmer& o) {
  std::memcpy(bytes, o.bytes, sizeof bytes);
}

Kmer::Kmer(const char* s) {
  set_kmer(s);
}

Kmer& Kmer::operator=(const Kmer& o) {
  if (this != &o) std::memcpy(bytes, o.bytes, sizeof bytes);
  return *this;
}

void Kmer::set_kmer(const char* s) {
  std::memset(bytes, 0, sizeof bytes);
  for (unsigned i = 0; i < k; ++i, ++s) {
    assert(*s != '\0');
    bytes[i / 4] |= static_cast<uint8_t>(BaseCode(*s) << (2 * (i % 4)));
  }
}

// Even at k = 63 a packed text leaves the top two bits of the last byte 0, so all ones cannot
// clash with a real k-mer.
void Kmer::set_deleted() {
  std::memset(bytes, 0xFF, sizeof bytes);
}

// Inverting a code complements its base (A 0 and T 3, C 1 and G 2). For k = 3, ACG is 0x24:
// inverted and masked 0x1B, shifted by 2 bits 0x6C, groups reversed 0x39, which is CGT.
Kmer Kmer::twin() const {
  Kmer km(*this);
  for (unsigned i = 0; i < k_bytes; ++i) km.bytes[i] = static_cast<uint8_t>(~bytes[i]);
  // The complement turned the spare bits above the last base into ones.
  km.bytes[k_bytes - 1] ^= static_cast<uint8_t>(~k_modmask);

  // Move the bases to the top of the byte range, so that reversing the bytes
  // puts the last base at position 0.
  const int spare = static_cast<int>(2 * (4 * k_bytes - k));
  if (spare > 0) km.shiftForward(spare);

  // With an odd k_bytes, lo and hi meet in the middle byte, which is still swapped just once.
  for (unsigned lo = 0; lo < (k_bytes + 1) / 2; ++lo) {
    const unsigned hi = k_bytes - 1 - lo;
    const uint8_t t = base_swap[km.bytes[lo]];
    km.bytes[lo] = base_swap[km.bytes[hi]];
    km.bytes[hi] = t;
  }
  return km;
}

// A k-mer and its twin give the same result, the smaller of the two, so both strands can share one
// key.
Kmer Kmer::rep() const {
  const Kmer t = twin();
  return t < *this ? t : *this;
}

// Drops base 0, moves the others down one position and puts b at k - 1. The << 6 carries the first
// base of the next byte into the top of this one.
Kmer Kmer::forwardBase(char b) const {
  Kmer km(*this);
  const unsigned last = k_bytes - 1;
  for (unsigned i = 0; i < last; ++i) {
    km.bytes[i] = static_cast<uint8_t>((bytes[i] >> 2) | (bytes[i + 1] << 6));
  }
  km.bytes[last] = static_cast<uint8_t>((bytes[last] >> 2) & k_modmask);
  km.bytes[last] |= static_cast<uint8_t>(BaseCode(b) << (2 * ((k - 1) % 4)));
  return km;
}

Kmer Kmer::backwardBase(char b) const {
  Kmer km(*this);
  const unsigned last = k_bytes - 1;
  for (unsigned i = last; i > 0; --i) {
    km.bytes[i] = static_cast<uint8_t>((bytes[i] << 2) | (bytes[i - 1] >> 6));
  }
  km.bytes[0] = static_cast<uint8_t>(bytes[0] << 2);
  // Drops the old last base when k is not a multiple of 4.
  km.bytes[last] &= static_cast<uint8_t>(k_modmask);
  km.bytes[0] |= BaseCode(b);
  return km;
}

Kmer Kmer::getLink(size_t index) const {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtype-limits"
  assert(index >= 0 && index < 8);
#pragma GCC diagnostic pop
  // Index 6, for example, gives code 2, so G is put in front by backwardBase.
  const size_t code = index % 4;
  const char b = code == 0 ? 'A' : kLinkBases[code - 1];
  return index < 4 ? forwardBase(b) : backwardBase(b);
}

// Alphabetical order. Base 0 sits in the low bits, so raw bytes would compare wrongly: CA is 1 and
// AT is 12, but swapped they are 0x40 and 0x30, and AT comes first.
bool Kmer::operator<(const Kmer& o) const {
  const unsigned last = k_bytes - 1;
  for (unsigned i = 0; i < last; ++i) {
    const uint8_t a = base_swap[bytes[i]];
    const uint8_t b = base_swap[o.bytes[i]];
    if (a != b) return a < b;
  }
  return base_swap[bytes[last] & k_modmask] < base_swap[o.bytes[last] & k_modmask];
}

// Also compares the bytes past k_bytes, which therefore have to stay 0.
bool Kmer::operator==(const Kmer& o) const {
  return std::memcmp(bytes, o.bytes, sizeof bytes) == 0;
}

uint64_t Kmer::hash() const {
  uint64_t h;
  MurmurHash3_x64_64(bytes, static_cast<int>(k_bytes), 0, &h);
  return h;
}

void Kmer::toString(char* s) const {
  for (unsigned i = 0; i < k; ++i) s[i] = kLetters[(bytes[i / 4] >> (2 * (i % 4))) & 0x03];
  s[k] = '\0';
}

std::string Kmer::toString() const {
  char buf[MAX_K + 1];
  toString(buf);
  return buf;
}

void Kmer::printBinary() const {
  char buf[8];
  std::printf("binary:");
  for (unsigned i = 0; i < k_bytes; ++i) {
    int2bin(bytes[i], buf, sizeof buf);
    // The precision of 8 is needed because int2bin writes no terminator.
    std::printf("%.8s", buf);
  }
  std::putchar('\n');
}

// Moves bases to higher positions, the opposite way to forwardBase. It works in place from the top
// byte down, so that bytes[i - 1] still holds its old value when its high bits are carried over.
void Kmer::shiftForward(int n) {
  if (n < 1) return;
  if (n > 7) assert(0);
  const unsigned last = k_bytes - 1;
  for (unsigned i = last; i > 0; --i) {
    bytes[i] = static_cast<uint8_t>((bytes[i] << n) | (bytes[i - 1] >> (8 - n)));
  }
  bytes[0] = static_cast<uint8_t>(bytes[0] << n);
}

// Runs from the bottom byte up, for the same reason in the other direction.
void Kmer::shiftBackward(int n) {
  if (n < 1) return;
  if (n > 7) assert(0);
  const unsigned last = k_bytes - 1;
  for (unsigned i = 0; i < last; ++i) {
    bytes[i] = static_cast<uint8_t>((bytes[i] >> n) | (bytes[i + 1] << (8 - n)));
  }
  bytes[last] = static_cast<uint8_t>(bytes[last] >> n);
}

void int2bin(unsigned a, char* buf, int size) {
  (void)size;  // always eight characters
  for (int i = 0; i < 8; ++i) buf[i] = ((a >> i) & 1u) ? '1' : '0';
}

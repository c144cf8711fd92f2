/*
 * Computes two unrelated hashes of a byte string. SuperFastHash folds four bytes at a time into
 * one 32-bit word, then mixes in the tail. The Murmur functions feed 16-byte blocks through a
 * state of two 64-bit words, and the 64-bit and 32-bit forms are cut from the 128-bit result.
 * Input is assembled byte by byte, so the host's byte order does not affect the values computed.
 */
#include "kmer/hash.h"

#include <cstring>

namespace {

// Goes through unsigned char so that a byte of 0x80 or more is not sign-extended: 0x34, 0x12 gives
// 0x1234.
uint32_t Read16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (static_cast<uint32_t>(u[1]) << 8) | u[0];
}

// Tail bytes are mixed in as signed values; converting to uint32_t first keeps
// the two's-complement bits without shifting a negative number.
uint32_t SignedByte(char c) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
}

// Takes the 0 to 3 bytes left after the four-byte blocks; data must already point at them. With
// rem 0 the hash passes through unchanged.
uint32_t MixTail(uint32_t hash, const char* data, int rem) {
  switch (rem) {
    case 3:
      hash += Read16(data);
      hash ^= hash << 16;
      hash ^= SignedByte(data[2]) << 18;
      hash += hash >> 11;
      break;
    case 2:
      hash += Read16(data);
      hash ^= hash << 11;
      hash += hash >> 17;
      break;
    case 1:
      hash += SignedByte(data[0]);
      hash ^= hash << 10;
      hash += hash >> 1;
      break;
  }
  return hash;
}

uint32_t Avalanche(uint32_t hash) {
  hash ^= hash << 3;
  hash += hash >> 5;
  hash ^= hash << 4;
  hash += hash >> 17;
  hash ^= hash << 25;
  hash += hash >> 6;
  return hash;
}

// r must be 1 to 63, since a shift by 64 is undefined.
uint64_t Rotl(uint64_t x, int r) {
  return (x << r) | (x >> (64 - r));
}
uint64_t Rotr(uint64_t x, int r) {
  return (x >> r) | (x << (64 - r));
}

// Multiplying carries bits only upwards, so the shifts by 33 bring the high half back down. Each
// step can be undone, so different inputs stay different; 0 stays 0.
uint64_t Fmix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDULL;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ULL;
  x ^= x >> 33;
  return x;
}

// Little-endian read of up to eight bytes, zero-padded.
uint64_t ReadWord(const unsigned char* p, int n) {
  // Starts at the last byte so that p[0] ends up lowest: 01 02 03 gives 0x030201.
  uint64_t w = 0;
  for (int i = n - 1; i >= 0; --i) w = (w << 8) | p[i];
  return w;
}

// Serves one hash only: h1, h2 and the multipliers all carry over from block to block, so blocks
// must come in input order and finish last.
struct Murmur128State {
  uint64_t h1, h2;
  uint64_t c1 = 0x87C37B91114253D5ULL;
  uint64_t c2 = 0x4CF5AD432745937FULL;

  explicit Murmur128State(unsigned int seed)
      : h1(0x9368E53C2F6AF274ULL ^ seed), h2(0x586DCD208F7CD3FDULL ^ seed) {}

  void mixBlock(uint64_t k1, uint64_t k2) {
    k1 *= c1;
    k1 = Rotl(k1, 23);
    k1 *= c2;
    h1 ^= k1;
    h1 += h2;

    // Must follow the update of h1, which takes h2 before its rotation.
    h2 = Rotr(h2, 23);

    k2 *= c2;
    k2 = Rotl(k2, 23);
    k2 *= c1;
    h2 ^= k2;
    h2 += h1;

    h1 = h1 * 3 + 0x52DCE729;
    h2 = h2 * 3 + 0x38495AB5;

    c1 = c1 * 5 + 0x7B7D159C;
    c2 = c2 * 5 + 0x6BCE6396;
  }

  void finish(int len) {
    // The length tells apart inputs that zero-padding makes alike, such as one byte and the same
    // byte followed by a 0.
    h2 ^= static_cast<uint64_t>(static_cast<int64_t>(len));
    h1 += h2;
    h2 += h1;
    h1 = Fmix(h1);
    h2 = Fmix(h2);
    h1 += h2;
    h2 += h1;
  }
};

}  // namespace

uint32_t SuperFastHash(const char* data, int len) {
  if (len <= 0 || data == nullptr) return 0;
  // Starting from the length makes inputs that differ only in trailing zeros start apart.
  uint32_t hash = static_cast<uint32_t>(len);
  const int rem = len & 3;
  for (int blocks = len >> 2; blocks > 0; --blocks, data += 4) {
    hash += Read16(data);
    const uint32_t tmp = (Read16(data + 2) << 11) ^ hash;
    hash = (hash << 16) ^ tmp;
    hash += hash >> 11;
  }
  return Avalanche(MixTail(hash, data, rem));
}

void MurmurHash3_x64_128(const void* key, int len, unsigned int seed, void* out) {
  const auto* data = static_cast<const unsigned char*>(key);
  Murmur128State s(seed);
  const int blocks = len / 16;
  for (int i = 0; i < blocks; ++i, data += 16) s.mixBlock(ReadWord(data, 8), ReadWord(data + 8, 8));

  // The tail is mixed as one zero-padded block: 27 bytes make one full block, then 8 bytes in k1
  // and 3 in k2.
  const int rem = len % 16;
  if (rem != 0) {
    const uint64_t k1 = ReadWord(data, rem < 8 ? rem : 8);
    const uint64_t k2 = rem > 8 ? ReadWord(data + 8, rem - 8) : 0;
    s.mixBlock(k1, k2);
  }
  s.finish(len);

  const uint64_t h[2] = {s.h1, s.h2};
  // Copying bytes means that out needs no particular alignment, only room for 16 bytes.
  std::memcpy(out, h, sizeof h);
}

void MurmurHash3_x64_64(const void* key, int len, unsigned int seed, void* out) {
  uint64_t h[2];
  MurmurHash3_x64_128(key, len, seed, h);
  std::memcpy(out, &h[0], sizeof h[0]);
}

void MurmurHash3_x64_32(const void* key, int len, unsigned int seed, void* out) {
  uint64_t h[2];
  MurmurHash3_x64_128(key, len, seed, h);
  // Narrowing the value, rather than copying the first four bytes of h[0], picks the low half on
  // any host.
  const auto low = static_cast<uint32_t>(h[0]);
  std::memcpy(out, &low, sizeof low);
}

#pragma once

#include <cstdint>

// Byte-string hashes for the k-mer utilities. Independent of the rolling hash
// that the estimator's drivers use.

// 32-bit hash of the len bytes at data; 0 when len <= 0 or data is null.
uint32_t SuperFastHash(const char* data, int len);

// Writes two 64-bit words (h1, h2) to out. This is the early revision of the
// 128-bit x64 hash, whose block multipliers change from block to block; the
// later revision gives other values, and k-mer hashes are defined by this one.
void MurmurHash3_x64_128(const void* key, int len, unsigned int seed, void* out);

// Writes only h1 of the 128-bit hash (8 bytes) to out.
void MurmurHash3_x64_64(const void* key, int len, unsigned int seed, void* out);

// Writes only the low 32 bits of h1 (4 bytes) to out.
void MurmurHash3_x64_32(const void* key, int len, unsigned int seed, void* out);

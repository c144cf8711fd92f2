#pragma once

#include <cstdint>
#include <string>

// Sketch file layout (little-endian, no padding):
//   offset 0   int32  hash_seed
//   offset 4   uint64 words_per_level (W)
//   offset 12  double error_rate
//   offset 20  uint64 total
//   offset 28  uint64 level count (L, always 32)
//   offset 36  L x uint64 level sums, then W x L uint64 counter words, level-major
// so a file holds 36 + 8 L (W + 1) bytes. Sketches fed the min-strand value
// put a 16-byte preamble in front: the magic below, a uint32 format version and
// a uint32 hash kind; files without it are the plain layout above.

constexpr char kSketchMagic[8] = {'C', 'R', 'V', 'S', 'K', 'T', 'C', 'H'};
constexpr uint32_t kSketchFormatVersion = 1;
constexpr uint64_t kSketchPreambleBytes = 16;
constexpr uint64_t kSketchHeaderBytes = 36;

// Size of the body (header and arrays) for W words per level and L levels, or 0
// when it does not fit in 64 bits.
uint64_t SketchBodyBytes(uint64_t words_per_level, uint64_t levels);

// Writes `head`, then the two bodies (either may be null with 0 bytes), to
// `path` through a temporary file in the same folder that is renamed over
// `path` only when everything was written and closed. False on any failure;
// the temporary file is then removed and an existing `path` is untouched.
bool WriteFileAtomically(const std::string& path, const std::string& head, const void* body1,
                         uint64_t body1_bytes, const void* body2, uint64_t body2_bytes);

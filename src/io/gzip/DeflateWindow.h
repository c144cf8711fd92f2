#pragma once

#include <cstddef>
#include <cstdint>

// Places in the window before a stretch of a deflate stream: the most a
// distance reaches back.
constexpr size_t kDeflateWindow = size_t{1} << 15;

// The 32 KiB of text before a stretch, as far as its member has them: its
// last `valid` bytes (fewer than all near the member's start).
struct DeflateWindow {
  uint8_t bytes[kDeflateWindow];
  size_t valid = 0;
};

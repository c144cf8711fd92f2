#pragma once

#include <cstddef>
#include <cstdint>

#include "io/gzip/DeflateChunk.h"

// The 32 KiB of text before a stretch, as far as its member has them: its
// last `valid` bytes (fewer than all near the member's start).
struct DeflateWindow {
  uint8_t bytes[kDeflateWindow];
  size_t valid = 0;
};

// The text of symbols[0, n) (see DeflateChunk.h) into out[0, n), its
// markers taken from `window`. False when a marker names a byte the window
// does not have: a distance too far back in its member.
bool ResolveSymbols(const uint16_t* symbols, size_t n, const DeflateWindow& window, uint8_t* out);

// The same in place: the symbols stand at buffer[kDeflateWindow, +n) and
// their text goes to the buffer's first n bytes.
bool ResolveInPlace(uint16_t* buffer, size_t n, const DeflateWindow& window);

// The window after n symbols that followed `before`; the last member that
// begins among them begins after `member_at` of them (n + 1: none does).
// False as ResolveSymbols.
bool WindowAfter(const uint16_t* symbols, size_t n, size_t member_at, const DeflateWindow& before,
                 DeflateWindow& after);

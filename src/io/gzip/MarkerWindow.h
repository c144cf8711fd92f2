#pragma once

#include <cstddef>
#include <cstdint>

#include "io/gzip/DeflateWindow.h"

// The text of symbols (DecodedStretch.h) once the window before them is known.

// The text of symbols[0, n) into out[0, n), its markers taken from
// `window`. False when a marker names a byte the window does not have: a
// distance too far back in its member.
bool ResolveSymbols(const uint16_t* symbols, size_t n, const DeflateWindow& window, uint8_t* out);

// A stretch's buffer: the window's markers (kDeflateWindow symbols), its
// `marked` symbols, then its bytes. The text of the symbols is made in
// place just before the bytes, so that the whole text is one run from this
// byte offset of the buffer on.
inline size_t StretchTextOffset(size_t marked) {
  return 2 * kDeflateWindow + marked;
}
inline size_t StretchBytesOffset(size_t marked) {
  return 2 * (kDeflateWindow + marked);
}

// Makes the text of a stretch's symbols in place (ResolveSymbols).
bool ResolveStretch(uint16_t* buffer, size_t marked, const DeflateWindow& window);

// The window after a stretch's text, `marked` symbols then `byte_count`
// bytes, that followed `before`; the last member that begins in that text
// begins after `member_at` of it (more than all of it: none does). False
// as ResolveSymbols.
bool WindowAfter(const uint16_t* symbols, size_t marked, const uint8_t* bytes, size_t byte_count,
                 size_t member_at, const DeflateWindow& before, DeflateWindow& after);

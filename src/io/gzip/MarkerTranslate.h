#pragma once

#include <cstddef>
#include <cstdint>

// Every symbol's byte (DecodedStretch.h): itself below 256, the window's
// byte for a marker. Room for three more bytes at its end, so that four
// bytes may be read at any symbol.
struct SymbolBytes {
  uint8_t of[256 + (size_t{1} << 15) + 3];
};

// out[i] = bytes.of[symbols[i]] for i < n: with AVX-512, where the
// processor has it, 32 symbols at a time (reads hold a marker in most
// groups of 32, a third of their symbols).
void TranslateSymbols(const uint16_t* symbols, size_t n, const SymbolBytes& bytes, uint8_t* out);

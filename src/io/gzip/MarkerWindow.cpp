#include "io/gzip/MarkerWindow.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Every symbol's byte: itself below 256, the window's byte for a marker.
struct SymbolBytes {
  uint8_t of[256 + kDeflateWindow];
  explicit SymbolBytes(const DeflateWindow& window) {
    for (int i = 0; i < 256; ++i) of[i] = static_cast<uint8_t>(i);
    std::memcpy(of + 256, window.bytes, kDeflateWindow);
  }
};

// The lowest symbol that names a byte the window has.
uint16_t LowestValid(const DeflateWindow& window) {
  return static_cast<uint16_t>(256 + kDeflateWindow - std::min(window.valid, kDeflateWindow));
}

// Whether every marker of symbols[0, n) names a byte the window has.
bool MarkersValid(const uint16_t* symbols, size_t n, const DeflateWindow& window) {
  if (window.valid >= kDeflateWindow) return true;
  const uint16_t lowest = LowestValid(window);
  uint16_t low = 0xffff;
  for (size_t i = 0; i < n; ++i) {
    const uint16_t s = symbols[i];
    low = std::min<uint16_t>(low, s >= 256 ? s : 0xffff);
  }
  return low >= lowest;
}

void Translate(const uint16_t* symbols, size_t n, const SymbolBytes& bytes, uint8_t* out) {
  // Far from a member's start most stretches of text hold no marker: those
  // are narrowed as they are, many symbols at a time.
  uint16_t any = 0;
  for (size_t i = 0; i < n; ++i) any |= symbols[i];
  if (any < 256) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(symbols[i]);
    return;
  }
  for (size_t i = 0; i < n; ++i) out[i] = bytes.of[symbols[i]];
}

}  // namespace

bool ResolveSymbols(const uint16_t* symbols, size_t n, const DeflateWindow& window, uint8_t* out) {
  if (!MarkersValid(symbols, n, window)) return false;
  const auto bytes = std::make_unique<SymbolBytes>(window);
  Translate(symbols, n, *bytes, out);
  return true;
}

bool ResolveInPlace(uint16_t* buffer, size_t n, const DeflateWindow& window) {
  const uint16_t* symbols = buffer + kDeflateWindow;
  if (!MarkersValid(symbols, n, window)) return false;
  const auto bytes = std::make_unique<SymbolBytes>(window);
  // Through a small buffer: byte i lands below symbol i, never on a symbol
  // not yet read.
  constexpr size_t kStep = 4096;
  uint8_t step[kStep];
  uint8_t* text = reinterpret_cast<uint8_t*>(buffer);
  for (size_t at = 0; at < n; at += kStep) {
    const size_t m = std::min(kStep, n - at);
    Translate(symbols + at, m, *bytes, step);
    std::memcpy(text + at, step, m);
  }
  return true;
}

bool WindowAfter(const uint16_t* symbols, size_t n, size_t member_at, const DeflateWindow& before,
                 DeflateWindow& after) {
  const size_t tail = std::min(n, kDeflateWindow);
  uint8_t text[kDeflateWindow];
  if (!ResolveSymbols(symbols + (n - tail), tail, before, text)) return false;
  const size_t kept = kDeflateWindow - tail;
  std::memmove(after.bytes, before.bytes + tail, kept);
  std::memcpy(after.bytes + kept, text, tail);
  after.valid = member_at <= n ? std::min(kDeflateWindow, n - member_at)
                               : std::min(kDeflateWindow, before.valid + n);
  return true;
}

#include "io/gzip/MarkerWindow.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "io/gzip/MarkerTranslate.h"

namespace {

// The table of every symbol's byte for the window.
std::unique_ptr<SymbolBytes> BytesOf(const DeflateWindow& window) {
  auto bytes = std::make_unique<SymbolBytes>();
  for (int i = 0; i < 256; ++i) bytes->of[i] = static_cast<uint8_t>(i);
  std::memcpy(bytes->of + 256, window.bytes, kDeflateWindow);
  std::memset(bytes->of + 256 + kDeflateWindow, 0, 3);
  return bytes;
}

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

}  // namespace

bool ResolveSymbols(const uint16_t* symbols, size_t n, const DeflateWindow& window, uint8_t* out) {
  if (!MarkersValid(symbols, n, window)) return false;
  TranslateSymbols(symbols, n, *BytesOf(window), out);
  return true;
}

bool ResolveStretch(uint16_t* buffer, size_t marked, const DeflateWindow& window) {
  const uint16_t* symbols = buffer + kDeflateWindow;
  if (!MarkersValid(symbols, marked, window)) return false;
  const auto bytes = BytesOf(window);
  // From the end, through a small buffer: byte i lands at or above symbol
  // i, so never on a symbol not yet read.
  constexpr size_t kStep = 4096;
  uint8_t step[kStep];
  uint8_t* text = reinterpret_cast<uint8_t*>(buffer) + StretchTextOffset(marked);
  for (size_t at = marked; at > 0;) {
    const size_t m = std::min(kStep, at);
    at -= m;
    TranslateSymbols(symbols + at, m, *bytes, step);
    std::memcpy(text + at, step, m);
  }
  return true;
}

bool WindowAfter(const uint16_t* symbols, size_t marked, const uint8_t* bytes, size_t byte_count,
                 size_t member_at, const DeflateWindow& before, DeflateWindow& after) {
  const size_t n = marked + byte_count;
  const size_t from_bytes = std::min(byte_count, kDeflateWindow);
  const size_t from_symbols = std::min(marked, kDeflateWindow - from_bytes);
  uint8_t text[kDeflateWindow];
  if (!ResolveSymbols(symbols + (marked - from_symbols), from_symbols, before, text)) return false;
  std::memcpy(text + from_symbols, bytes + (byte_count - from_bytes), from_bytes);
  const size_t tail = from_symbols + from_bytes;
  const size_t kept = kDeflateWindow - tail;
  std::memmove(after.bytes, before.bytes + tail, kept);
  std::memcpy(after.bytes + kept, text, tail);
  after.valid = member_at <= n ? std::min(kDeflateWindow, n - member_at)
                               : std::min(kDeflateWindow, before.valid + n);
  return true;
}

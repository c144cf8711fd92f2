// The text of a stretch's symbols once its window is known (MarkerWindow.h):
// each marker the window's byte, each byte itself, at every length and mix
// (the vector path and the tail after it), in place before the bytes ISA-L
// wrote; and the window after a stretch of symbols and bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "io/gzip/MarkerTranslate.h"
#include "io/gzip/MarkerWindow.h"

namespace {

DeflateWindow RandomWindow(uint64_t seed) {
  std::mt19937_64 gen(seed);
  DeflateWindow w{};
  for (uint8_t& b : w.bytes) b = static_cast<uint8_t>(gen());
  w.valid = kDeflateWindow;
  return w;
}

// Symbols of which about `marker_share` in 100 are markers.
std::vector<uint16_t> RandomSymbols(size_t n, int marker_share, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::vector<uint16_t> s(n);
  for (uint16_t& x : s)
    x = static_cast<int>(gen() % 100) < marker_share
            ? static_cast<uint16_t>(256 + gen() % kDeflateWindow)
            : static_cast<uint16_t>(gen() % 256);
  return s;
}

uint8_t ByteOf(uint16_t symbol, const DeflateWindow& w) {
  return symbol < 256 ? static_cast<uint8_t>(symbol) : w.bytes[symbol - 256];
}

TEST(MarkerWindow, EachMarkerTakesItsWindowByteAtEveryLength) {
  const DeflateWindow window = RandomWindow(1);
  for (int share : {0, 3, 37, 100}) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{1000}}) {
      const std::vector<uint16_t> symbols = RandomSymbols(n, share, n * 7 + share);
      std::vector<uint8_t> out(n + 1, 0xee);
      ASSERT_TRUE(ResolveSymbols(symbols.data(), n, window, out.data()));
      for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(out[i], ByteOf(symbols[i], window)) << share << "% markers, n " << n << ", " << i;
      EXPECT_EQ(out[n], 0xee) << "written past the end";
    }
  }
  // The last place of the window, read four bytes at a time.
  const uint16_t last = static_cast<uint16_t>(256 + kDeflateWindow - 1);
  std::vector<uint16_t> ends(64, last);
  std::vector<uint8_t> out(64);
  ASSERT_TRUE(ResolveSymbols(ends.data(), ends.size(), window, out.data()));
  EXPECT_EQ(out[63], window.bytes[kDeflateWindow - 1]);
}

TEST(MarkerWindow, AMarkerBeforeTheMembersStartIsRefused) {
  DeflateWindow window = RandomWindow(2);
  window.valid = 100;
  const uint16_t inside = static_cast<uint16_t>(256 + kDeflateWindow - 100);
  const std::vector<uint16_t> good = {65, inside, 66};
  const std::vector<uint16_t> bad = {65, static_cast<uint16_t>(inside - 1), 66};
  uint8_t out[3];
  EXPECT_TRUE(ResolveSymbols(good.data(), good.size(), window, out));
  EXPECT_FALSE(ResolveSymbols(bad.data(), bad.size(), window, out));
}

// A stretch's buffer: markers, symbols, then bytes; its text one run.
TEST(MarkerWindow, TheSymbolsTextLandsJustBeforeTheBytes) {
  const DeflateWindow window = RandomWindow(3);
  for (size_t marked : {size_t{0}, size_t{5}, size_t{4096}, size_t{10000}}) {
    const std::vector<uint16_t> symbols = RandomSymbols(marked, 37, marked);
    const std::string bytes = "bytes after the symbols";
    std::vector<uint16_t> buffer(kDeflateWindow + marked + bytes.size());
    std::copy(symbols.begin(), symbols.end(), buffer.begin() + kDeflateWindow);
    uint8_t* raw = reinterpret_cast<uint8_t*>(buffer.data());
    std::memcpy(raw + StretchBytesOffset(marked), bytes.data(), bytes.size());
    ASSERT_TRUE(ResolveStretch(buffer.data(), marked, window));
    std::string expected;
    for (uint16_t s : symbols) expected += static_cast<char>(ByteOf(s, window));
    expected += bytes;
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(raw) + StretchTextOffset(marked),
                            expected.size()) == expected)
        << marked << " symbols";
  }
}

// The window after symbols then bytes: the last 32 KiB of that text, the
// window before filling in what the stretch lacks.
TEST(MarkerWindow, TheWindowAfterTakesTheLastBytesOfBothParts) {
  const DeflateWindow before = RandomWindow(4);
  struct Case {
    size_t marked, bytes;
  };
  for (const Case& c :
       {Case{100, 0}, Case{100, 200}, Case{40000, 100}, Case{10, kDeflateWindow}, Case{0, 50000}}) {
    const std::vector<uint16_t> symbols = RandomSymbols(c.marked, 37, c.marked + c.bytes);
    std::string bytes(c.bytes, '\0');
    for (size_t i = 0; i < c.bytes; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    std::string text(reinterpret_cast<const char*>(before.bytes), kDeflateWindow);
    for (uint16_t s : symbols) text += static_cast<char>(ByteOf(s, before));
    text += bytes;
    DeflateWindow after;
    ASSERT_TRUE(WindowAfter(symbols.data(), c.marked,
                            reinterpret_cast<const uint8_t*>(bytes.data()), c.bytes,
                            c.marked + c.bytes + 1, before, after));
    EXPECT_EQ(std::memcmp(after.bytes, text.data() + text.size() - kDeflateWindow, kDeflateWindow),
              0)
        << c.marked << " symbols, " << c.bytes << " bytes";
    EXPECT_EQ(after.valid, kDeflateWindow);
  }
}

}  // namespace

// A stretch decoded as bytes by ISA-L once its window is known
// (IsalStretchTail.h) against the same stretch decoded as symbols under
// zlib's rules alone: the same end, bit for bit, the same member marks and
// the same text, whether the end is found by feeding ISA-L up to just past
// the next stretch's start or in small pieces; and the switch to bytes made
// where the window is known, and only there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "GzipFixtures.h"
#include "TempDir.h"
#include "io/gzip/DeflateChunk.h"
#include "io/gzip/GzipMembers.h"
#include "io/gzip/MarkerWindow.h"

namespace {

using namespace gzip_fixtures;

// A gzip file on disk, read as the stretches read it.
class OnDisk {
 public:
  OnDisk(const TempDir& dir, const std::string& bytes) : path_(dir.path("s.gz")) {
    std::ofstream(path_, std::ios::binary) << bytes;
    fd_ = ::open(path_.c_str(), O_RDONLY);
    size_ = bytes.size();
  }
  ~OnDisk() { ::close(fd_); }
  DeflateInput input(uint64_t from) const {
    DeflateInput in(fd_, size_);
    in.reset(from, from + 4096);
    return in;
  }
  uint64_t firstBlockBit() const {
    DeflateInput in = input(0);
    return GzipDataOffset(in, 0) * 8;
  }
  uint64_t size() const { return size_; }

 private:
  std::string path_;
  int fd_;
  uint64_t size_;
};

// A stretch's buffer, with the window's markers, and its decoding.
struct Stretch {
  explicit Stretch(size_t capacity)
      : capacity(capacity), buffer(kDeflateWindow + capacity + kStretchSlack) {
    for (size_t i = 0; i < kDeflateWindow; ++i) buffer[i] = static_cast<uint16_t>(256 + i);
  }
  // Its text, the markers taken from `window`.
  std::string text(const DeflateWindow& window) {
    EXPECT_TRUE(ResolveStretch(buffer.data(), d.marked, window));
    const char* at = reinterpret_cast<const char*>(buffer.data()) + StretchTextOffset(d.marked);
    return std::string(at, d.size);
  }
  size_t capacity;
  std::vector<uint16_t> buffer;
  DecodedStretch d;
};

// The window before text[0, at) of one member.
DeflateWindow WindowBefore(const std::string& text, size_t at) {
  DeflateWindow w{};
  w.valid = std::min(kDeflateWindow, at);
  std::memcpy(w.bytes + kDeflateWindow - w.valid, text.data() + at - w.valid, w.valid);
  return w;
}

void ExpectSameMarks(const DecodedStretch& a, const DecodedStretch& b, const std::string& label) {
  ASSERT_EQ(a.marks.size(), b.marks.size()) << label;
  for (size_t i = 0; i < a.marks.size(); ++i) {
    EXPECT_EQ(a.marks[i].at, b.marks[i].at) << label << ", mark " << i;
    EXPECT_EQ(a.marks[i].offset, b.marks[i].offset) << label << ", mark " << i;
    EXPECT_EQ(a.marks[i].start, b.marks[i].start) << label << ", mark " << i;
    EXPECT_EQ(a.marks[i].crc, b.marks[i].crc) << label << ", mark " << i;
    EXPECT_EQ(a.marks[i].size, b.marks[i].size) << label << ", mark " << i;
  }
}

struct Case {
  std::string what;
  std::string file;
};

std::vector<Case> Files(const std::string& text) {
  return {
      {"zlib -1", Zlib(text, 1)},
      {"zlib -6", Zlib(text, 6)},
      {"zlib -9", Zlib(text, 9)},
      {"zlib, sync flush every 20000 bytes (pigz)", Zlib(text, 6, Z_DEFAULT_STRATEGY, 20000)},
      {"zlib, a block ended every 3000 bytes", Zlib(text, 6, Z_DEFAULT_STRATEGY, 3000, Z_BLOCK)},
      {"zlib fixed codes", Zlib(text, 6, Z_FIXED)},
      {"three members", Zlib(text.substr(0, 70000), 6) + Zlib(text.substr(70000, 90000), 1) +
                            Zlib(text.substr(160000), 9)},
      {"igzip -1", Isal(text, 1)},
      {"igzip -3", Isal(text, 3)},
  };
}

// From a member's start, ISA-L ends where the symbols end: at the first
// dynamic block at or past the stop bit (or at the file's end), over member
// ends, with the same marks and text.
TEST(StretchTail, EndsWhereTheSymbolsEnd) {
  TempDir dir;
  const std::string text = RandomReads(400000, 11);
  for (const Case& c : Files(text)) {
    const OnDisk file(dir, c.file);
    const std::string expected = ZlibBytes(c.file);
    for (double at : {0.2, 0.5, 0.8}) {
      const uint64_t stop = static_cast<uint64_t>(at * static_cast<double>(file.size())) * 8;
      StretchDecoder decoder;
      Stretch symbols(expected.size() + 4096);
      DeflateInput in = file.input(0);
      decoder.decode(in, file.firstBlockBit(), true, stop, symbols.buffer.data(), symbols.capacity,
                     symbols.d, nullptr, true);
      ASSERT_FALSE(symbols.d.tail);
      const DeflateWindow none{};
      const std::string symbols_text = symbols.text(none);
      ASSERT_EQ(symbols_text, expected.substr(0, symbols_text.size())) << c.what;
      for (bool next_known : {true, false}) {
        const std::string label = c.what + ", stop at " + std::to_string(at) +
                                  (next_known ? ", next start known" : ", in pieces");
        std::atomic<uint64_t> next{symbols.d.end_bit};
        StretchNews news;
        if (next_known) news.next_start.store(&next);
        Stretch bytes(expected.size() + 4096);
        DeflateInput again = file.input(0);
        decoder.decode(again, file.firstBlockBit(), true, stop, bytes.buffer.data(), bytes.capacity,
                       bytes.d, &news);
        EXPECT_TRUE(bytes.d.tail) << label;
        EXPECT_EQ(bytes.d.marked, 0u) << label;
        EXPECT_EQ(bytes.d.end, symbols.d.end) << label;
        EXPECT_EQ(bytes.d.end_bit, symbols.d.end_bit) << label;
        EXPECT_EQ(bytes.d.size, symbols.d.size) << label;
        ExpectSameMarks(bytes.d, symbols.d, label);
        EXPECT_TRUE(bytes.text(none) == symbols_text) << label;
      }
    }
  }
}

// A stretch found in the middle of a member goes on as bytes from a block
// boundary once it is told the window before where it was found to begin;
// told it for another place, or told nothing, it stays symbols to its end.
// At a member's start it goes on as bytes whatever it is told.
TEST(StretchTail, SwitchesToBytesWhereTheWindowIsKnown) {
  TempDir dir;
  const std::string text = RandomReads(600000, 12);
  const std::string one = Zlib(text, 6);
  const std::string two = Zlib(text.substr(0, 300000), 6) + Zlib(text.substr(300000), 6);
  enum class Told { kItsStart, kAnotherPlace, kNothing };
  struct Switch {
    const char* what;
    const std::string& file;
    Told told;
    bool bytes;
  };
  const Switch cases[] = {
      {"told its start", one, Told::kItsStart, true},
      {"told another place", one, Told::kAnotherPlace, false},
      {"told nothing", one, Told::kNothing, false},
      {"a member starting inside, told nothing", two, Told::kNothing, true},
  };
  for (const Switch& c : cases) {
    const OnDisk file(dir, c.file);
    // Where the stretch from a fifth of the file begins, and the text before.
    const uint64_t from = file.size() / 5;
    StretchDecoder decoder;
    Stretch before(text.size());
    DeflateInput in = file.input(0);
    decoder.decode(in, file.firstBlockBit(), true, from * 8, before.buffer.data(), before.capacity,
                   before.d, nullptr, true);
    ASSERT_EQ(before.d.end, StretchEnd::kBoundary) << c.what;
    StretchNews news;
    DeflateWindow window = WindowBefore(text, before.d.size);
    news.window = &window;
    if (c.told != Told::kNothing)
      news.window_bit.store(before.d.end_bit + (c.told == Told::kAnotherPlace ? 1 : 0));
    Stretch s(text.size());
    DeflateInput here = file.input(from);
    const uint64_t stop = (file.size() * 4 / 5) * 8;
    decoder.findAndDecode(here, from * 8, (from + 65536) * 8, stop, s.buffer.data(), s.capacity,
                          s.d, c.told == Told::kNothing ? nullptr : &news);
    ASSERT_EQ(s.d.start_bit, before.d.end_bit) << c.what;
    EXPECT_EQ(s.d.end, StretchEnd::kBoundary) << c.what;
    EXPECT_EQ(s.d.tail, c.bytes) << c.what;
    if (c.bytes) {
      EXPECT_GT(s.d.marked, 0u) << c.what;
      EXPECT_LT(s.d.marked, s.d.size) << c.what;
    } else {
      EXPECT_EQ(s.d.marked, s.d.size) << c.what;
    }
    if (&c.file == &two) {
      ASSERT_EQ(s.d.marks.size(), 2u) << c.what;
      EXPECT_EQ(s.d.marked, s.d.marks[1].at) << c.what;
    }
    EXPECT_TRUE(s.text(window) == text.substr(before.d.size, s.d.size)) << c.what;
  }
}

}  // namespace

#pragma once

// Gzip files of every kind for the tests of the reading in stretches: from
// zlib at each level and strategy, ISA-L, htslib's BGZF and the programs
// (gzip, pigz) when installed, of text that compresses badly, well and very
// well.

#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "TempDir.h"
#include "ZlibReading.h"

namespace gzip_fixtures {

// zlib's deflate; with `flush_every`, a flush of kind `flush` after every so
// many bytes (pigz ends its blocks with a sync flush).
inline std::string Zlib(const std::string& text, int level, int strategy = Z_DEFAULT_STRATEGY,
                        size_t flush_every = 0, int flush = Z_SYNC_FLUSH) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, strategy), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 1024 +
                      (flush_every ? 16 * (text.size() / flush_every + 1) : 0),
                  '\0');
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  const size_t step = flush_every ? flush_every : text.size() + 1;
  for (size_t at = 0; at < text.size(); at += step) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + at));
    z.avail_in = static_cast<uInt>(std::min(step, text.size() - at));
    EXPECT_EQ(deflate(&z, flush_every ? flush : Z_NO_FLUSH), Z_OK);
  }
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Bits as deflate packs them, lowest first.
class BitWriter {
 public:
  void put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) putBit((value >> i) & 1);
  }
  // A Huffman code, its highest bit first.
  void putCode(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) putBit((code >> i) & 1);
  }
  // A byte in the fixed codes.
  void putFixedLiteral(unsigned char c) {
    if (c < 144) {
      putCode(0x30 + c, 8);
    } else {
      putCode(0x190 + (c - 144), 9);
    }
  }
  // An empty stored block, which ends on a byte.
  void align() {
    put(0, 3);
    while (bits_ % 8 != 0) putBit(0);
    put(0, 16);
    put(0xffff, 16);
  }
  const std::string& bytes() const { return out_; }

 private:
  void putBit(uint32_t bit) {
    if (bits_ % 8 == 0) out_ += '\0';
    if (bit) out_.back() = static_cast<char>(out_.back() | (1 << (bits_ % 8)));
    ++bits_;
  }
  std::string out_;
  size_t bits_ = 0;
};

// ISA-L's deflate at `level` (0 to 3), as igzip writes it.
inline std::string Isal(const std::string& text, uint32_t level) {
  const uint32_t sizes[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT,
                            ISAL_DEF_LVL3_DEFAULT};
  std::vector<uint8_t> level_buf(sizes[level]);
  std::string out(text.size() + text.size() / 8 + 4096, '\0');
  isal_zstream z;
  isal_deflate_init(&z);
  z.gzip_flag = IGZIP_GZIP;
  z.level = level;
  z.level_buf = level_buf.empty() ? nullptr : level_buf.data();
  z.level_buf_size = static_cast<uint32_t>(level_buf.size());
  z.end_of_stream = 1;
  z.flush = NO_FLUSH;
  z.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uint32_t>(text.size());
  z.next_out = reinterpret_cast<uint8_t*>(&out[0]);
  z.avail_out = static_cast<uint32_t>(out.size());
  EXPECT_EQ(isal_deflate(&z), COMP_OK);
  EXPECT_EQ(z.avail_in, 0u);
  out.resize(z.total_out);
  return out;
}

// BGZF blocks as htslib writes them: gzip members of at most 64 KiB.
inline std::string Bgzf(const TempDir& dir, const std::string& text) {
  const std::string path = dir.path("bgzf.tmp");
  BGZF* out = bgzf_open(path.c_str(), "w");
  EXPECT_EQ(bgzf_write(out, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  EXPECT_EQ(bgzf_close(out), 0);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a program (gzip, pigz) writes of `text` on its standard output;
// empty when it is not installed.
inline std::string Piped(const TempDir& dir, const std::string& text, const std::string& command) {
  const std::string path = dir.path("in.tmp");
  std::ofstream(path, std::ios::binary) << text;
  FILE* p = ::popen((command + " < '" + path + "' 2>/dev/null").c_str(), "r");
  std::string out;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof(buf), p)) > 0;) out.append(buf, n);
  return ::pclose(p) == 0 ? out : std::string();
}

// zlib's reading: every member, one after the other, each ending well.
inline std::string ZlibBytes(const std::string& file) {
  bool whole = false;
  std::string out = ZlibBytesBeforeFault(file, &whole);
  EXPECT_TRUE(whole);
  return out;
}

// FASTQ of random bases and qualities: compresses about threefold.
inline std::string RandomReads(size_t bytes, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    text += "@read" + std::to_string(i) + "\n";
    const size_t at = text.size();
    for (int j = 0; j < 150; ++j) text += "ACGT"[gen() & 3];
    text += "\n+\n";
    for (int j = 0; j < 150; ++j) text += static_cast<char>('5' + gen() % 10);
    text += "\n";
    (void)at;
  }
  return text;
}

// One record again and again: matches of the longest kind, a ratio of
// hundreds, far more text per compressed byte than a stretch's symbols hold.
inline std::string Repetitive(size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "@same\nACGTACGTTTGACCA\n+\nIIIIIIIIIIIIIII\n";
  return text;
}

// Records each longer than a stretch of compressed bytes.
inline std::string LongRecords(size_t bytes, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string text;
  while (text.size() < bytes) {
    text += ">contig\n";
    for (int j = 0; j < 200000; ++j) text += "ACGT"[gen() % 4 ? 0 : gen() & 3];
    text += "\n";
  }
  return text;
}

}  // namespace gzip_fixtures

// Gzip files decoded in stretches on several threads (ParallelGzipSource.h)
// against zlib's bytes: files from each compressor and level, of text that
// compresses badly, well and very well, with records longer than a stretch,
// so that blocks and back-references cross every stretch boundary; each on
// 1, 2, 3 and 8 threads. Damaged and cut files are in isal_source_test.cpp
// and file_bytes_test.cpp, which run their tables through the split too.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "GzipFixtures.h"
#include "TempDir.h"
#include "io/gzip/FileBytes.h"
#include "io/gzip/IsalSource.h"
#include "io/gzip/ParallelGzipSource.h"

namespace {

using namespace gzip_fixtures;

// Stretches of 8 KiB and 128 Ki symbols: many of them, whatever the file.
GzipSplitShape SmallStretches() {
  GzipSplitShape shape;
  shape.stretch_bytes = 8192;
  shape.stretch_symbols = size_t{1} << 17;
  return shape;
}

struct Drained {
  std::string bytes;
  std::string error;
};

Drained DrainInStretches(const std::string& path, int threads, const GzipSplitShape& shape) {
  std::unique_ptr<ByteSource> source =
      MakeParallelGzipSource(InputFile::Open(path), threads, shape);
  Drained d;
  std::string buf(100000, '\0');
  for (int n; (n = source->read(&buf[0], static_cast<int>(buf.size()))) > 0;)
    d.bytes.append(buf, 0, static_cast<size_t>(n));
  d.error = source->error();
  return d;
}

TEST(ParallelGzip, EveryCompressorGivesZlibsBytesOnAnyThreads) {
  TempDir dir;
  struct Text {
    const char* what;
    std::string text;
  };
  const Text texts[] = {
      {"random reads", RandomReads(300000, 1)},
      {"one record again and again", Repetitive(1 << 20)},
      {"long records", LongRecords(450000, 2)},
  };
  struct Case {
    std::string what;
    std::string file;
  };
  for (const Text& t : texts) {
    const std::string& text = t.text;
    std::vector<Case> cases = {
        {"zlib -1", Zlib(text, 1)},
        {"zlib -6", Zlib(text, 6)},
        {"zlib -9", Zlib(text, 9)},
        {"zlib stored", Zlib(text, 0)},
        {"zlib fixed codes", Zlib(text, 6, Z_FIXED)},
        {"zlib Huffman only", Zlib(text, 6, Z_HUFFMAN_ONLY)},
        {"zlib runs", Zlib(text, 6, Z_RLE)},
        {"zlib, sync flush every 128 KiB (pigz)", Zlib(text, 6, Z_DEFAULT_STRATEGY, 128 << 10)},
        {"zlib, full flush every 10000 bytes",
         Zlib(text, 6, Z_DEFAULT_STRATEGY, 10000, Z_FULL_FLUSH)},
        {"zlib, a block ended every 3000 bytes", Zlib(text, 6, Z_DEFAULT_STRATEGY, 3000, Z_BLOCK)},
        {"two members",
         Zlib(text.substr(0, text.size() / 3), 6) + Zlib(text.substr(text.size() / 3), 1)},
        {"members of nothing between", Zlib("", 6) + Zlib(text, 6) + Zlib("", 6) + Zlib(text, 9)},
        {"BGZF", Bgzf(dir, text)},
    };
    for (uint32_t level = 0; level <= 3; ++level)
      cases.push_back({"igzip -" + std::to_string(level), Isal(text, level)});
    for (const char* program : {"gzip -1 -c", "gzip -6 -c", "gzip -9 -c", "pigz -6 -c -p 2"}) {
      const std::string file = Piped(dir, text, program);
      if (!file.empty()) cases.push_back({program, file});
    }
    GzipSplitShape shape = SmallStretches();
    for (const Case& c : cases) {
      const std::string path = dir.path("f.gz");
      std::ofstream(path, std::ios::binary) << c.file;
      const std::string expected = ZlibBytes(c.file);
      ASSERT_TRUE(expected == text + (c.what == "members of nothing between" ? text : ""))
          << c.what;
      for (int threads : {1, 2, 3, 8}) {
        const Drained d = DrainInStretches(path, threads, shape);
        const std::string label =
            std::string(t.what) + ", " + c.what + ", " + std::to_string(threads) + " threads";
        EXPECT_EQ(d.bytes.size(), expected.size()) << label;
        EXPECT_TRUE(d.bytes == expected) << label;
        EXPECT_EQ(d.error, "") << label;
      }
    }
  }
}

// Around the size from which a gzip file is split, with the stretches of
// the programs: the same bytes either way, whatever the threads.
TEST(ParallelGzip, FilesAroundTheSplittingSizeReadAlike) {
  TempDir dir;
  const std::string text = RandomReads(30 << 20, 3);
  const std::string gz = Zlib(text, 1);
  ASSERT_GT(gz.size(), kSplitGzipMinBytes + (64 << 10));
  for (uint64_t size : {kSplitGzipMinBytes - 1, kSplitGzipMinBytes, gz.size()}) {
    // A member of about `size` bytes: the text that compresses to it.
    const std::string part = text.substr(0, static_cast<size_t>(text.size() * size / gz.size()));
    const std::string file = size == gz.size() ? gz : Zlib(part, 1);
    const std::string expected = size == gz.size() ? text : part;
    const std::string path = dir.path("f.gz");
    std::ofstream(path, std::ios::binary) << file;
    for (int decoders : {1, 2, 3, 8}) {
      std::unique_ptr<ByteSource> source = OpenFileBytes(path, decoders);
      std::string bytes, buf(1 << 20, '\0');
      for (int n; (n = source->read(&buf[0], 1 << 20)) > 0;) bytes.append(buf, 0, n);
      EXPECT_TRUE(bytes == expected) << file.size() << " bytes, " << decoders << " decoders";
      EXPECT_EQ(source->error(), "");
    }
  }
}

// A wrong byte from the stretch decoding (made so by the test hook) must
// fail the read, never end it well: the member's CRC finds it, and the
// sequential reader that takes over must make the bytes already handed out
// again, for its own CRC check passes on a sound file. So too when the
// hand-over comes at a damaged block later in the member.
TEST(ParallelGzip, AWrongByteFromTheStretchesFailsTheRead) {
  TempDir dir;
  const std::string text = RandomReads(300000, 4);
  std::string damaged_later = Zlib(text, 6);
  damaged_later[damaged_later.size() * 9 / 10] ^= 0x55;
  struct Case {
    const char* what;
    std::string file;
    uint64_t spoiled_stretch;
  };
  const Case cases[] = {
      {"one member", Zlib(text, 6), 3},
      {"the second of two members",
       Zlib(text.substr(0, text.size() / 2), 6) + Zlib(text.substr(text.size() / 2), 1), 9},
      {"one member damaged past the wrong byte", damaged_later, 2},
  };
  GzipSplitShape shape = SmallStretches();
  for (const Case& c : cases) {
    const std::string path = dir.path("f.gz");
    std::ofstream(path, std::ios::binary) << c.file;
    for (int threads : {1, 3, 8}) {
      shape.spoiled_stretch = c.spoiled_stretch;
      const Drained d = DrainInStretches(path, threads, shape);
      const std::string label = std::string(c.what) + ", " + std::to_string(threads) + " threads";
      EXPECT_NE(d.error.find("gave other bytes than on one: a fault of this program"),
                std::string::npos)
          << label << ": " << d.error;
      shape.spoiled_stretch = UINT64_MAX;
      EXPECT_NE(DrainInStretches(path, threads, shape).bytes, d.bytes) << label;
    }
  }
}

}  // namespace

namespace {

// Text that compresses far better than reads do is left to one thread: at
// the start of the file, whatever follows; a start that is not gzip data is
// left to the split, which reports it as one thread would.
TEST(ParallelGzip, OnlyStartsThatCompressLikeReadsAreSplit) {
  TempDir dir;
  std::mt19937_64 gen(8);
  std::string noise(1 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(gen());
  struct Case {
    const char* what;
    std::string file;
    bool split;
  };
  const Case cases[] = {
      {"reads", Zlib(RandomReads(4 << 20, 5), 6), true},
      {"one record again and again", Zlib(Repetitive(8 << 20), 6), false},
      {"repetition, then noise", Zlib(Repetitive(4 << 20) + noise, 1), false},
      {"noise", Zlib(noise, 6), true},
      {"a cut header", Zlib(RandomReads(1 << 20, 6), 6).substr(0, 5), true},
      {"not gzip past its magic", "\x1f\x8b" + noise.substr(0, 4096), true},
  };
  for (const Case& c : cases) {
    const std::string path = dir.path("f.gz");
    std::ofstream(path, std::ios::binary) << c.file;
    EXPECT_EQ(GzipStartSplitsWell(path), c.split) << c.what;
  }
  EXPECT_TRUE(GzipStartSplitsWell(dir.path("missing.gz")));
}

}  // namespace

namespace {

using namespace gzip_fixtures;

// A block of `text` in literals whose code leaves half the code space
// unused (257 codes of 9 bits): ISA-L decodes it, zlib refuses it ("invalid
// literal/lengths set").
std::string IncompleteCodeBlock(const std::string& text) {
  BitWriter w;
  w.put(0, 1);   // not the last block
  w.put(2, 2);   // its own codes
  w.put(0, 5);   // 257 literal and length codes
  w.put(0, 5);   // one distance code
  w.put(14, 4);  // 18 code-length codes, up to the one of length 1
  const int order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  for (int symbol : order) w.put(symbol == 9 || symbol == 1 ? 1 : 0, 3);
  // Code lengths: 1 is '0', 9 is '1'.
  for (int i = 0; i < 257; ++i) w.putCode(1, 1);
  w.putCode(0, 1);
  for (unsigned char c : text) w.putCode(c, 9);
  w.putCode(256, 9);
  w.align();
  return w.bytes();
}

std::string RawDeflate(const std::string& text, int flush) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_NE(deflate(&z, flush), Z_STREAM_ERROR);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One member: `before`, then a block of `odd` zlib refuses, then `after`.
std::string MemberWithAnIncompleteCode(const std::string& before, const std::string& odd,
                                       const std::string& after) {
  std::string member("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
  member +=
      RawDeflate(before, Z_SYNC_FLUSH) + IncompleteCodeBlock(odd) + RawDeflate(after, Z_FINISH);
  const std::string text = before + odd + after;
  uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  const uint32_t size = static_cast<uint32_t>(text.size());
  for (uint32_t v : {crc, size})
    for (int i = 0; i < 4; ++i) member += static_cast<char>((v >> (8 * i)) & 0xff);
  return member;
}

// A block that ISA-L takes and zlib refuses, early, in the middle and late
// in the file: in stretches, the file reads exactly as the sequential reader
// reads it, whichever decoder meets the block.
TEST(ParallelGzip, ABlockOnlyIsalTakesReadsAsTheSequentialReaderReadsIt) {
  TempDir dir;
  const std::string text = RandomReads(300000, 9);
  for (size_t at : {size_t{10000}, size_t{150000}, size_t{280000}}) {
    const std::string file = MemberWithAnIncompleteCode(text.substr(0, at), text.substr(at, 3000),
                                                        text.substr(at + 3000));
    bool whole = true;
    ZlibBytesBeforeFault(file, &whole);
    ASSERT_FALSE(whole) << "zlib takes the block at " << at;
    const std::string path = dir.path("f.gz");
    std::ofstream(path, std::ios::binary) << file;
    Drained sequential;
    std::unique_ptr<ByteSource> one = OpenIsalSource(path);
    std::string buf(100000, '\0');
    for (int n; (n = one->read(&buf[0], static_cast<int>(buf.size()))) > 0;)
      sequential.bytes.append(buf, 0, static_cast<size_t>(n));
    sequential.error = one->error();
    // ISA-L takes the block: the file reads whole on one thread.
    EXPECT_TRUE(sequential.bytes == text) << sequential.error;
    for (int threads : {1, 2, 3, 8}) {
      const Drained d = DrainInStretches(path, threads, SmallStretches());
      const std::string label =
          "block at " + std::to_string(at) + ", " + std::to_string(threads) + " threads";
      EXPECT_TRUE(d.bytes == sequential.bytes) << label;
      EXPECT_EQ(d.error, sequential.error) << label;
    }
  }
}

}  // namespace

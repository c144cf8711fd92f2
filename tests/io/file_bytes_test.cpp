// The decompressing byte sources: gzip members read whole, nothing accepted
// after them but another member, BGZF blocks decompressed on threads and
// handed out in order, and the same bytes and error for every reader of a
// damaged file whatever its read size and however many threads decompress
// (the reader of -t 1 and the chunker of the threaded run read in different
// sizes). A damaged member gives what zlib decompresses of it before the
// fault; damage may decode to garbage before zlib or the check at the
// member's end finds it, so what matters there is that every reader gets the
// same.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <zlib.h>

#include <fstream>
#include <string>

#include "TempDir.h"
#include "ZlibReading.h"
#include "io/gzip/FileBytes.h"
#include "io/gzip/ParallelGzipSource.h"

namespace {

std::string Gzip(const std::string& text) {
  uLongf size = compressBound(static_cast<uLong>(text.size())) + 64;
  std::string out(size, '\0');
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(size);
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// BGZF as htslib writes it: blocks of at most 64 KiB and the empty end block.
std::string Bgzf(const TempDir& dir, const std::string& text) {
  const std::string path = dir.path("bgzf.tmp");
  BGZF* out = bgzf_open(path.c_str(), "w");
  EXPECT_NE(out, nullptr);
  EXPECT_EQ(bgzf_write(out, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  EXPECT_EQ(bgzf_close(out), 0);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records of some variety, `bytes` long or a little more.
std::string SomeText(size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i)
    text += "@r" + std::to_string(i) + "\nACGTTGCA" + std::to_string(i * 7919 % 1000) + "\n";
  return text;
}

struct Drained {
  std::string bytes;
  std::string error;
};

// Stretches of a few KiB: a file of tests decoded on threads in many.
GzipSplitShape SmallStretches() {
  GzipSplitShape shape;
  shape.stretch_bytes = 4096;
  shape.stretch_symbols = size_t{1} << 16;
  return shape;
}

// `decoders` below 0: a gzip file decoded in stretches on that many threads
// (ParallelGzipSource.h), as a large one is.
Drained Drain(const std::string& path, int decoders, int read_size) {
  Drained d;
  std::unique_ptr<ByteSource> source =
      decoders < 0 ? MakeParallelGzipSource(InputFile::Open(path), -decoders, SmallStretches())
                   : OpenFileBytes(path, decoders);
  EXPECT_NE(source, nullptr) << path;
  if (!source) return d;
  std::string buf(static_cast<size_t>(read_size), '\0');
  while (const int n = source->read(&buf[0], read_size)) d.bytes.append(buf, 0, n);
  d.error = source->error();
  return d;
}

class FileBytesTest : public ::testing::Test {
 protected:
  std::string write(const std::string& bytes) {
    const std::string path = dir.path("f" + std::to_string(files++));
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  TempDir dir;
  int files = 0;
};

const int kDecoders[] = {0, 1, 3, -1, -2, -3, -8};

// The split reads gzip files alone.
bool Splits(const std::string& bytes, int decoders) {
  return decoders >= 0 || (bytes.size() >= 2 && bytes[0] == '\x1f' && bytes[1] == '\x8b');
}

TEST_F(FileBytesTest, WhatFollowsAMemberDecidesTheEnd) {
  const std::string a = "@a\nACGT\n+\nIIII\n", b = "@b\nTTTT\n+\nIIII\n";
  const std::string many = SomeText(3 << 20);  // BGZF blocks for several jobs
  const std::string bgzf = Bgzf(dir, many);
  const std::string bgzf_a = Bgzf(dir, a);
  const std::string end_block = bgzf.substr(bgzf.size() - 28);
  const std::string trailing =
      "the gzip stream is followed by data that is not another gzip member";
  const std::string cut = "input ends early: NAME: unexpected end of file";
  struct Case {
    std::string what;
    std::string bytes;
    std::string text;
    std::string error;  // with NAME for the file's name
  };
  const Case cases[] = {
      {"one member", Gzip(a), a, ""},
      {"members, one of them empty", Gzip(a) + Gzip("") + Gzip(b), a + b, ""},
      {"an empty stream", Gzip(""), "", ""},
      {"text after the stream", Gzip(a) + "junk", a, trailing},
      {"zero padding after the stream", Gzip(a) + std::string(100, '\0'), a, trailing},
      {"one byte after the stream", Gzip(a) + "\x1f", a, trailing},
      {"a member cut in its header", Gzip(a) + "\x1f\x8b\x08", a, cut},
      {"a member cut in its trailer", Gzip(a) + Gzip(b).substr(0, Gzip(b).size() - 4), a + b, cut},
      {"plain text", a, a, ""},
      {"plain, one byte of the gzip magic", "\x1f", "\x1f", ""},
      {"an empty file", "", "", ""},
      {"BGZF", bgzf, many, ""},
      {"BGZF without its end block", bgzf.substr(0, bgzf.size() - 28), many, ""},
      {"BGZF, then a gzip member", bgzf + Gzip(b), many + b, ""},
      {"BGZF, then BGZF", bgzf_a + bgzf, a + many, ""},
      {"a gzip member, then BGZF", Gzip(b) + bgzf, b + many, ""},
      {"BGZF followed by text", bgzf + "junk", many, trailing},
      {"BGZF followed by one byte", bgzf + "\x1f", many, trailing},
      {"BGZF cut in its end block", bgzf.substr(0, bgzf.size() - 3), many, cut},
      {"BGZF cut in a block header", bgzf_a.substr(0, bgzf_a.size() - 28) + end_block.substr(0, 14),
       a, cut},
  };
  for (const Case& c : cases) {
    const std::string path = write(c.bytes);
    for (int decoders : kDecoders) {
      if (!Splits(c.bytes, decoders)) continue;
      for (int read_size : {7, 1 << 16}) {
        if (read_size == 7 && c.text.size() > 100000) continue;
        const Drained d = Drain(path, decoders, read_size);
        std::string error = c.error;
        if (error.find("NAME") != std::string::npos) error.replace(error.find("NAME"), 4, path);
        EXPECT_TRUE(d.bytes == c.text)
            << c.what << ", reads of " << read_size << ", " << decoders << " decoders";
        EXPECT_EQ(d.error, error) << c.what << ", reads of " << read_size << ", " << decoders
                                  << " decoders";
      }
    }
  }
}

TEST_F(FileBytesTest, DamageGivesTheSameBytesWhateverTheReadSizeAndThreads) {
  const std::string text = SomeText(3 << 20);
  struct Case {
    std::string what;
    std::string bytes;
    bool whole;  // every byte of the text comes out before the fault shows
  };
  std::vector<Case> cases;
  for (const std::string& packed : {Gzip(text), Bgzf(dir, text)}) {
    const std::string kind = packed == Gzip(text) ? "gzip: " : "BGZF: ";
    std::string damaged = packed;
    for (size_t i = packed.size() / 2; i < packed.size() / 2 + 16; ++i) damaged[i] ^= 0x5a;
    cases.push_back({kind + "damaged in the middle", damaged, false});
    cases.push_back({kind + "cut in the middle", packed.substr(0, packed.size() / 2), false});
  }
  std::string bad_check = Gzip(text);
  bad_check[bad_check.size() - 6] ^= 0x01;
  cases.push_back({"gzip: a wrong checksum", bad_check, true});
  for (const Case& c : cases) {
    const std::string path = write(c.bytes);
    const Drained whole = Drain(path, 0, 1 << 20);
    EXPECT_EQ(whole.error.rfind("input ends early: " + path + ": ", 0), 0u) << c.what;
    if (c.whole) {
      EXPECT_TRUE(whole.bytes == text) << c.what;
    }
    // Most of what comes before the damage is there.
    EXPECT_GT(whole.bytes.size(), text.size() / 3) << c.what;
    EXPECT_EQ(text.compare(0, text.size() / 3, whole.bytes, 0, text.size() / 3), 0) << c.what;
    for (int decoders : kDecoders) {
      for (int read_size : {100, 16384, 65536 + 1}) {
        const Drained d = Drain(path, decoders, read_size);
        EXPECT_TRUE(d.bytes == whole.bytes)
            << c.what << ", reads of " << read_size << ", " << decoders << " decoders";
        EXPECT_EQ(d.error, whole.error) << c.what << ", reads of " << read_size;
      }
    }
  }
}

// However the damage or the cut falls and whoever reads, a damaged member
// gives the bytes zlib gives before it finds the fault: no reader depends on
// where its decompressor's calls begin, nor keeps bytes decoded from a stray
// distance.
TEST_F(FileBytesTest, DamagedMembersEndWhereZlibFindsTheFault) {
  const std::string text = SomeText(1 << 20);
  const std::string half = text.substr(0, text.size() / 2);
  for (const std::string& packed : {Gzip(half) + Gzip(half), Bgzf(dir, text)}) {
    for (int part = 1; part < 16; ++part) {
      std::string damaged = packed;
      const size_t at = packed.size() * part / 16;
      damaged[at] ^= 0x5a;
      for (const std::string& file : {damaged, packed.substr(0, at + part)}) {
        const std::string path = write(file);
        const std::string expected = ZlibBytesBeforeFault(file);
        const std::string what = (file.size() < packed.size() ? "cut at " : "damaged at ") +
                                 std::to_string(part) + "/16, ";
        for (int decoders : kDecoders) {
          if (!Splits(file, decoders)) continue;
          const Drained d = Drain(path, decoders, 65536 + 1);
          EXPECT_EQ(d.bytes.size(), expected.size()) << what << decoders << " decoders";
          EXPECT_TRUE(d.bytes == expected) << what << decoders << " decoders";
        }
      }
    }
  }
}

TEST(Compression, BgzfIsToldByItsExtraFieldNotItsName) {
  TempDir dir;
  const std::string text = SomeText(1000);
  std::ofstream(dir.path("plain.gz"), std::ios::binary) << text;
  std::ofstream(dir.path("gzip.bgzf"), std::ios::binary) << Gzip(text);
  std::ofstream(dir.path("bgzf.fq"), std::ios::binary) << Bgzf(dir, text);
  EXPECT_EQ(CompressionOfFile(dir.path("plain.gz")), Compression::Plain);
  EXPECT_EQ(CompressionOfFile(dir.path("gzip.bgzf")), Compression::Gzip);
  EXPECT_EQ(CompressionOfFile(dir.path("bgzf.fq")), Compression::Bgzf);
  EXPECT_EQ(CompressionOfFile(dir.path("missing")), Compression::Plain);
}

}  // namespace

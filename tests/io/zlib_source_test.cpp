// The decompressing byte source: gzip members read whole, nothing accepted
// after them but another member, and the same bytes and error for every
// reader of a damaged file whatever its read size (the reader of -t 1 and the
// chunker of the threaded run read in different sizes). Damage may decode to
// garbage before inflate or the check at the member's end finds it; what
// matters is that every reader gets the same.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <string>

#include "TempDir.h"
#include "io/ByteSource.h"

namespace {

std::string Gzip(const std::string& text) {
  // compressBound allows for zlib's own 6-byte wrapper. The gzip header and trailer take 18 bytes,
  // which the extra 64 covers, so one deflate call can finish the stream.
  uLongf size = compressBound(static_cast<uLong>(text.size())) + 64;
  std::string out(size, '\0');
  z_stream z{};
  // 15 is the largest window; adding 16 asks zlib for a gzip wrapper instead of its own.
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

struct Drained {
  std::string bytes;
  std::string error;
};

// Reads until the source returns 0 and only then asks for the error, so a damaged file yields both
// the bytes handed out before the fault and its message.
Drained Drain(const std::string& path, int read_size) {
  Drained d;
  std::unique_ptr<ByteSource> source = OpenZlibSource(path);
  EXPECT_NE(source, nullptr) << path;
  // EXPECT_NE records a failure but lets the function go on, so this return keeps a null source
  // from being read.
  if (!source) return d;
  std::string buf(static_cast<size_t>(read_size), '\0');
  while (const int n = source->read(&buf[0], read_size)) d.bytes.append(buf, 0, n);
  d.error = source->error();
  return d;
}

class ZlibSourceTest : public ::testing::Test {
 protected:
  // Numbers the files f0, f1 and so on, so no case overwrites another's. The temporary stream
  // closes at the end of its statement, and the bytes are on disk before the path is returned.
  std::string write(const std::string& bytes) {
    const std::string path = dir.path("f" + std::to_string(files++));
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  TempDir dir;
  int files = 0;
};

TEST_F(ZlibSourceTest, WhatFollowsAGzipMemberDecidesTheEnd) {
  const std::string a = "@a\nACGT\n+\nIIII\n", b = "@b\nTTTT\n+\nIIII\n";
  const std::string trailing =
      "the gzip stream is followed by data that is not another gzip member";
  struct Case {
    std::string what;
    std::string bytes;
    std::string text;
    std::string error;  // with NAME for the file's name
  };
  // A lone 0x1f after a member counts as foreign data, but the three bytes 1f 8b 08 count as a
  // member that was cut. Taking 4 bytes off the end removes half of the 8-byte trailer and no
  // compressed data, so all of b is still expected.
  const Case cases[] = {
      {"one member", Gzip(a), a, ""},
      {"members, one of them empty", Gzip(a) + Gzip("") + Gzip(b), a + b, ""},
      {"an empty stream", Gzip(""), "", ""},
      {"text after the stream", Gzip(a) + "junk", a, trailing},
      {"zero padding after the stream", Gzip(a) + std::string(100, '\0'), a, trailing},
      {"one byte after the stream", Gzip(a) + "\x1f", a, trailing},
      {"a member cut in its header", Gzip(a) + "\x1f\x8b\x08", a,
       "input ends early: NAME: unexpected end of file"},
      {"a member cut in its trailer", Gzip(a) + Gzip(b).substr(0, Gzip(b).size() - 4), a + b,
       "input ends early: NAME: unexpected end of file"},
      {"plain text", a, a, ""},
      {"plain, one byte of the gzip magic", "\x1f", "\x1f", ""},
      {"an empty file", "", "", ""},
  };
  for (const Case& c : cases) {
    const std::string path = write(c.bytes);
    // The text of one member is 15 bytes, so reads of 1 and 7 need several calls for it while
    // 65536 has room for it all.
    for (int read_size : {1, 7, 1 << 16}) {
      const Drained d = Drain(path, read_size);
      std::string error = c.error;
      // The path is known only once the file is written, so the table holds NAME in its place.
      if (error.find("NAME") != std::string::npos) error.replace(error.find("NAME"), 4, path);
      EXPECT_EQ(d.bytes, c.text) << c.what << ", reads of " << read_size;
      EXPECT_EQ(d.error, error) << c.what << ", reads of " << read_size;
    }
  }
}

TEST_F(ZlibSourceTest, DamagedStreamGivesTheSameBytesWhateverTheReadSize) {
  std::string text;
  // A record takes at least 14 bytes, so i stays below 225,000 and i * 7919 below 1.8 billion,
  // which fits an int.
  for (int i = 0; text.size() < (size_t{3} << 20); ++i)
    text += "@r" + std::to_string(i) + "\nACGTTGCA" + std::to_string(i * 7919 % 1000) + "\n";
  const std::string gz = Gzip(text);
  std::string damaged = gz;
  // Flips bits in 16 bytes at the middle, leaving the first half of the stream intact.
  for (size_t i = gz.size() / 2; i < gz.size() / 2 + 16; ++i) damaged[i] ^= 0x5a;
  std::string bad_check = gz;
  // The trailer is a 4-byte CRC followed by a 4-byte length, so the sixth byte from the end
  // belongs to the CRC.
  bad_check[gz.size() - 6] ^= 0x01;
  for (const std::string& bytes : {damaged, bad_check}) {
    const std::string path = write(bytes);
    const Drained whole = Drain(path, 1 << 20);
    EXPECT_EQ(whole.error.rfind("input ends early: " + path + ": ", 0), 0u) << whole.error;
    // This holds for the wrong checksum too, where the compressed data itself is undamaged.
    EXPECT_LT(whole.bytes.size(), text.size());
    for (int read_size : {1, 100, 16384, 65536 + 1}) {
      const Drained d = Drain(path, read_size);
      // EXPECT_TRUE keeps a mismatch from printing megabytes of text.
      EXPECT_TRUE(d.bytes == whole.bytes) << "reads of " << read_size;
      EXPECT_EQ(d.error, whole.error) << "reads of " << read_size;
    }
  }
}

}  // namespace

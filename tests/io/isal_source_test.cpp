// The ISA-L byte source against the bytes zlib wrote: plain and gzip files,
// several members, and every way a gzip file can be damaged. Whatever was
// decompressed before a fault is handed out; the fault is then reported in
// the words zlib uses for it.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "GzipFixtures.h"
#include "TempDir.h"
#include "io/gzip/BgzfSource.h"
#include "io/gzip/IsalSource.h"
#include "io/gzip/ParallelGzipSource.h"

namespace {

std::string Compressed(const std::string& text) {
  return gzip_fixtures::Zlib(text, 6);
}

// Reads text that compresses to several input buffers' worth.
std::string SomeReads(size_t bytes) {
  std::mt19937_64 gen(7);
  std::string text;
  while (text.size() < bytes) {
    text += "@read\n";
    for (int i = 0; i < 150; ++i) text += "ACGT"[gen() & 3];
    text += "\n+\n" + std::string(150, 'F') + "\n";
  }
  return text;
}

struct Drained {
  std::string bytes;
  std::string error;
};

// Everything `source` hands out in reads of `pieces` bytes, one after the
// other, the last size for the rest.
Drained DrainSource(ByteSource& source, const std::vector<int>& pieces) {
  Drained d;
  std::string buf(static_cast<size_t>(*std::max_element(pieces.begin(), pieces.end())), '\0');
  int n;
  for (size_t i = 0; (n = source.read(&buf[0], pieces[i])) > 0; i += i + 1 < pieces.size())
    d.bytes.append(buf, 0, static_cast<size_t>(n));
  d.error = source.error();
  return d;
}

// Reads the file in pieces of the sizes given, one after the other, the last
// size for the rest.
// With `threads`, the gzip file decoded in stretches of a few KiB on that
// many threads (ParallelGzipSource.h), as a large one is.
Drained Drain(const std::string& path, std::vector<int> pieces, int threads = 0) {
  GzipSplitShape shape;
  shape.stretch_bytes = 4096;
  shape.stretch_symbols = size_t{1} << 16;
  std::unique_ptr<ByteSource> source =
      threads > 0 ? MakeParallelGzipSource(InputFile::Open(path), threads, shape)
                  : OpenIsalSource(path);
  if (!source) return Drained{"", "cannot open"};
  return DrainSource(*source, pieces);
}

Drained Drain(const std::string& path, int piece) {
  return Drain(path, std::vector<int>{piece});
}

// A reader that looks at the first bytes before reading in large pieces, and
// pieces just below, at and above the decompressor's slice of 64 KiB: bytes
// kept from one read must come before those of the next, whatever its size.
const std::vector<int> kMixedPieces = {4096, 1 << 20, 100, 65535, 65536, 65537, 3, 65536};

TEST(IsalSource, ReadsPlainAndGzipFilesWholeInAnyPieceSize) {
  TempDir dir;
  const std::string text = SomeReads(3 << 20);
  const std::string gz = Compressed(text);
  struct Case {
    const char* what;
    std::string file;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", text, text},
      {"empty", "", ""},
      {"gzip", gz, text},
      {"gzip of nothing", Compressed(""), ""},
      {"two members", Compressed("@a\nAC\n+\nII\n") + gz, "@a\nAC\n+\nII\n" + text},
      {"a member of nothing between two", gz + Compressed("") + gz, text + text},
  };
  for (const Case& c : cases) {
    std::ofstream(dir.path("f"), std::ios::binary) << c.file;
    for (int piece : {1 << 20, 16384, 7}) {
      if (piece == 7 && c.expected.size() > 100000) continue;
      const Drained d = Drain(dir.path("f"), piece);
      EXPECT_TRUE(d.bytes == c.expected) << c.what << ", pieces of " << piece;
      EXPECT_EQ(d.error, "") << c.what;
    }
    const Drained mixed = Drain(dir.path("f"), kMixedPieces);
    EXPECT_TRUE(mixed.bytes == c.expected) << c.what << ", pieces of mixed sizes";
    EXPECT_EQ(mixed.error, "") << c.what << ", pieces of mixed sizes";
  }
}

TEST(IsalSource, DamageIsReportedAfterEverythingBeforeIt) {
  TempDir dir;
  const std::string text = SomeReads(3 << 20);
  const std::string gz = Compressed(text);
  std::string bad_crc = gz;
  bad_crc[gz.size() - 6] ^= 1;
  std::string bad_block = gz;
  bad_block[10] = static_cast<char>(0xff);  // the first block's header: type 3 does not exist
  struct Case {
    const char* what;
    std::string file;
    const char* error;
    bool whole;  // everything decompresses before the fault shows
  };
  std::string bad_length = gz;
  bad_length[gz.size() - 2] ^= 1;
  const char* const trailing =
      "the gzip stream is followed by data that is not another gzip member";
  const Case cases[] = {
      {"cut inside the header", gz.substr(0, 5), "unexpected end of file", false},
      {"cut in the middle", gz.substr(0, gz.size() / 2), "unexpected end of file", false},
      {"cut inside the trailer", gz.substr(0, gz.size() - 3), "unexpected end of file", true},
      {"wrong checksum", bad_crc, "incorrect data check", true},
      {"wrong length", bad_length, "incorrect length check", true},
      {"bad block", bad_block, "invalid block type", false},
      {"trailing bytes", gz + "garbage", trailing, true},
      {"trailing zeros", gz + std::string(8, '\0'), trailing, true},
      {"half a magic", gz + "\x1f", trailing, true},
  };
  for (const Case& c : cases) {
    std::ofstream(dir.path("f"), std::ios::binary) << c.file;
    const Drained d = Drain(dir.path("f"), 16384);
    const std::string error = c.error;
    EXPECT_EQ(d.error,
              error == trailing ? error : "input ends early: " + dir.path("f") + ": " + error)
        << c.what;
    EXPECT_EQ(text.compare(0, d.bytes.size(), d.bytes), 0) << c.what << ": not a prefix";
    if (c.whole) {
      EXPECT_EQ(d.bytes.size(), text.size()) << c.what;
    }
    const Drained mixed = Drain(dir.path("f"), kMixedPieces);
    EXPECT_TRUE(mixed.bytes == d.bytes) << c.what << ", pieces of mixed sizes";
    EXPECT_EQ(mixed.error, d.error) << c.what << ", pieces of mixed sizes";
    for (int threads : {1, 2, 3, 8}) {
      const Drained split = Drain(dir.path("f"), kMixedPieces, threads);
      EXPECT_TRUE(split.bytes == d.bytes) << c.what << ", in stretches on " << threads;
      EXPECT_EQ(split.error, d.error) << c.what << ", in stretches on " << threads;
    }
  }
  // A cut in the middle keeps what came before it.
  std::ofstream(dir.path("f"), std::ios::binary) << gz.substr(0, gz.size() / 2);
  EXPECT_GT(Drain(dir.path("f"), 16384).bytes.size(), text.size() / 3);
}

// A damaged gzip member (a fuzzer's find, cut down) on which ISA-L hands out
// a few bytes before it reports the fault, the last of them copied from room
// in its state that nothing has written.
std::string GzipReachingIntoUnwrittenRoom() {
  const char hex[] =
      "1f8b08000000000002038d91cd8e83300c84ef79953de48724bb443d746451f7b07bf361dfff"
      "496a1b0454aa7ee064b04109fbf6026183f4ace6dacd2cdd89b16f02";
  std::string bytes;
  for (size_t i = 0; hex[i] != '\0'; i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
  return bytes;
}

// What the decompressor hands out before such a fault must not depend on what
// the memory it was given held before: every reader of the file (the
// one-thread run, the chunker of the threaded run) must get the same bytes.
// A damaged member ends where zlib finds the fault, here before its first
// byte: the bytes ISA-L made from its state are not handed out.
TEST(IsalSource, DamageGivesTheSameBytesWhateverMemoryHeldBefore) {
  TempDir dir;
  std::ofstream(dir.path("f"), std::ios::binary) << GzipReachingIntoUnwrittenRoom();
  std::vector<Drained> drained;
  for (int fill : {0x00, 0x5a, 0xa5}) {
    // Memory from malloc is filled with the complement of `fill` (glibc);
    // freed memory with `fill`.
    mallopt(M_PERTURB, fill);
    for (int piece : {7, 1 << 20}) drained.push_back(Drain(dir.path("f"), piece));
    mallopt(M_PERTURB, 0);
  }
  EXPECT_TRUE(drained[0].bytes.empty());
  EXPECT_EQ(drained[0].error,
            "input ends early: " + dir.path("f") + ": invalid literal/lengths set");
  for (const Drained& d : drained) {
    EXPECT_TRUE(d.bytes == drained[0].bytes);
    EXPECT_EQ(d.error, drained[0].error);
  }
}

// A gzip member of one block in the fixed codes: `before` as literals, a copy
// of 3 bytes from 1000 back (before the member's start: zlib's "invalid
// distance too far back"), then `after`; the trailer is that of `before`.
std::string GzipCopyingFromBeforeItsStart(const std::string& before, const std::string& after) {
  gzip_fixtures::BitWriter d;
  d.put(1, 1);  // the last block
  d.put(1, 2);  // fixed codes
  for (unsigned char c : before) d.putFixedLiteral(c);
  d.putCode(257 - 256, 7);  // length 3
  d.putCode(19, 5);         // distances 769 to 1024
  d.put(1000 - 769, 8);
  for (unsigned char c : after) d.putFixedLiteral(c);
  d.putCode(0, 7);  // end of block
  std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  gz += d.bytes();
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(before.data()), static_cast<uInt>(before.size())));
  const uint32_t size = static_cast<uint32_t>(before.size());
  for (uint32_t word : {crc, size})
    for (int i = 0; i < 4; ++i) gz += static_cast<char>((word >> (8 * i)) & 0xff);
  return gz;
}

// A pipe whose writer hands the bytes over in the pieces given, each only
// once the reader has taken every byte of the one before: no read of the
// reader spans two pieces, however fast either thread runs.
class PiecewisePipe {
 public:
  PiecewisePipe(const std::string& bytes, std::vector<size_t> piece_ends) {
    if (::pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
    writer_ = std::thread([this, &bytes, piece_ends] { write(bytes, piece_ends); });
  }
  ~PiecewisePipe() { stopWriting(); }
  PiecewisePipe(const PiecewisePipe&) = delete;
  PiecewisePipe& operator=(const PiecewisePipe&) = delete;

  // The read end, for the reader to take over. It must stay open until
  // stopWriting() returns: a write into a pipe without a reader would raise
  // SIGPIPE.
  int readEnd() const { return ends_[0]; }
  // Waits for the writer, which stops early when the reader gave up first.
  void stopWriting() {
    reader_done_ = true;
    if (writer_.joinable()) writer_.join();
  }

 private:
  void write(const std::string& bytes, const std::vector<size_t>& piece_ends) {
    size_t at = 0;
    for (size_t end : piece_ends) {
      end = std::min(end, bytes.size());
      if (end <= at) continue;
      // A piece fits the pipe's buffer, which is empty: the write never blocks.
      if (::write(ends_[1], bytes.data() + at, end - at) != static_cast<ssize_t>(end - at)) break;
      at = end;
      while (!pipeEmpty() && !reader_done_) sched_yield();
      if (reader_done_) break;
    }
    if (at < bytes.size() && !reader_done_) ADD_FAILURE() << "pieces end before the bytes";
    ::close(ends_[1]);
    ends_[1] = -1;
  }

  bool pipeEmpty() const {
    int queued = 0;
    return ::ioctl(ends_[1], FIONREAD, &queued) != 0 || queued == 0;
  }

  int ends_[2];
  std::atomic<bool> reader_done_{false};
  std::thread writer_;
};

// The bytes of `bytes` handed out by the source over a pipe, which cannot
// be read again, whose reads end at `piece_ends` (each at most 64 KiB on).
Drained DrainPipe(const std::string& bytes, const std::string& label,
                  const std::vector<size_t>& piece_ends) {
  PiecewisePipe pipe(bytes, piece_ends);
  std::unique_ptr<ByteSource> source =
      MakeIsalSource(std::make_unique<InputFile>(pipe.readEnd(), label), false);
  const Drained d = DrainSource(*source, {1 << 16});
  pipe.stopWriting();
  return d;
}

// The same with reads that end every `piece` bytes.
Drained DrainPipe(const std::string& bytes, const std::string& label, size_t piece) {
  std::vector<size_t> piece_ends;
  for (size_t at = piece; at - piece < bytes.size(); at += piece)
    piece_ends.push_back(std::min(at, bytes.size()));
  return DrainPipe(bytes, label, piece_ends);
}

// A gzip member of `text` whose header carries every optional field: extra
// bytes, a name, a comment and the header's own check.
std::string GzipWithEveryHeaderField(const std::string& text) {
  std::string header("\x1f\x8b\x08\x1e\x00\x00\x00\x00\x00\xff", 10);
  header += std::string("\x05\x00XYabc", 7);
  header += std::string("reads.fq\0a comment\0", 19);
  const uLong check =
      crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
  header += static_cast<char>(check & 0xff);
  header += static_cast<char>((check >> 8) & 0xff);
  // zlib's member without its header (10 bytes, no optional fields).
  return header + Compressed(text).substr(10);
}

// Where each BGZF block of `bgzf` starts.
std::vector<size_t> BgzfBlockStarts(const std::string& bgzf) {
  std::vector<size_t> starts;
  for (size_t at = 0; at + 18 <= bgzf.size();) {
    starts.push_back(at);
    at += (static_cast<unsigned char>(bgzf[at + 16]) | static_cast<unsigned char>(bgzf[at + 17])
                                                           << 8) +
          size_t{1};
  }
  return starts;
}

// A pipe's reads may end anywhere in a member's header (in its extra field, a
// name, a comment): the decompressor is handed the header in as many pieces
// as reads, and what it made of the pieces before must carry over intact.
// Each header here arrives a byte at a time, so that every place in it
// starts a read.
TEST(IsalSource, MemberHeadersSplitByAPipesReadsAnywhere) {
  TempDir dir;
  const std::string text = SomeReads(200000);
  const std::string bgzf = gzip_fixtures::Bgzf(dir, text.substr(0, 150000));
  const std::string every_field = GzipWithEveryHeaderField(text.substr(150000, 30000));
  const std::string file = bgzf + every_field + Compressed(text.substr(180000));
  std::vector<size_t> member_starts = BgzfBlockStarts(bgzf);
  member_starts.push_back(bgzf.size());
  member_starts.push_back(bgzf.size() + every_field.size());
  ASSERT_GE(member_starts.size(), 5u);
  member_starts.push_back(file.size());
  constexpr size_t kLongestHeader = 40, kPieceBytes = 4096;
  std::vector<size_t> piece_ends;
  for (size_t at = 0; at < file.size();) {
    const size_t next_start = *std::upper_bound(member_starts.begin(), member_starts.end(), at);
    const bool in_header =
        std::any_of(member_starts.begin(), member_starts.end(),
                    [at](size_t start) { return at >= start && at < start + kLongestHeader; });
    at = in_header ? at + 1 : std::min({at + kPieceBytes, next_start, file.size()});
    piece_ends.push_back(at);
  }

  const Drained d = DrainPipe(file, "pipe", piece_ends);
  EXPECT_EQ(d.error, "");
  EXPECT_EQ(d.bytes.size(), text.size());
  EXPECT_TRUE(d.bytes == text);
}

// A gzip member of `text` whose extra field pads it to `size` bytes.
std::string GzipPaddedTo(const std::string& text, size_t size) {
  const std::string body = Compressed(text).substr(10);
  const size_t extra = size - 12 - body.size();
  std::string member("\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff", 10);
  member += static_cast<char>(extra & 0xff);
  member += static_cast<char>(extra >> 8);
  return member + std::string(extra, 'x') + body;
}

// A file is read 16 KiB at a time, so a member's header may also lie across
// two reads: each place of one with every optional field.
TEST(IsalSource, MemberHeadersAcrossAFilesReadsAnywhere) {
  TempDir dir;
  const std::string text = SomeReads(60000);
  const std::string first_text = text.substr(0, 20000), second_text = text.substr(20000);
  const std::string second = GzipWithEveryHeaderField(second_text);
  constexpr size_t kReadBytes = 16384;
  for (size_t split = 1; split < 40; ++split) {
    const std::string first = GzipPaddedTo(first_text, kReadBytes - split);
    ASSERT_EQ(first.size(), kReadBytes - split);
    std::ofstream(dir.path("f"), std::ios::binary) << first + second;
    const Drained d = Drain(dir.path("f"), 1 << 20);
    EXPECT_EQ(d.error, "") << "the header's first " << split << " bytes in the first read";
    EXPECT_TRUE(d.bytes == text) << "the header's first " << split << " bytes in the first read";
  }
}

// A damaged member read from a pipe ends where it ends in a file, where zlib
// reads it again from its start: the pipe's member is kept as it is read
// (every BGZF block, the first megabyte of any member), wherever the pipe's
// reads end. ISA-L alone hands out other bytes before some faults: a copy
// from before the member's start is made out of room in its state before
// the fault is reported, and at other faults it stops earlier or later than
// zlib, so a pipe's records would differ from the file's.
TEST(IsalSource, ADamagedMemberEndsThroughAPipeWhereItEndsInAFile) {
  TempDir dir;
  const std::string text = SomeReads(40000);
  const std::string gz = Compressed(text), small = Compressed(text.substr(0, 3000));
  std::string flipped = small + gz;
  flipped[small.size() + gz.size() / 2] ^= 0x10;
  std::string bad_block = small + gz;
  bad_block[small.size() + 10] = static_cast<char>(0xff);
  std::string zeroed = small + gz;
  std::fill(zeroed.begin() + static_cast<long>(small.size() + gz.size() / 3),
            zeroed.begin() + static_cast<long>(small.size() + gz.size() / 3 + 700), '\0');
  const std::string bgzf = gzip_fixtures::Bgzf(dir, SomeReads(400000));
  std::string bgzf_zeroed = bgzf;
  std::fill(bgzf_zeroed.begin() + static_cast<long>(bgzf.size() / 2),
            bgzf_zeroed.begin() + static_cast<long>(bgzf.size() / 2 + 1413), '\0');
  std::string bgzf_flipped = bgzf;
  bgzf_flipped[bgzf.size() / 3] ^= 0x04;
  struct Case {
    const char* what;
    std::string file;
  };
  const Case cases[] = {
      {"zeroed bytes in the second member", zeroed},
      {"a copy from before the member's start",
       GzipCopyingFromBeforeItsStart("@a\nACGTACGT\n+\nIIIIIIII\n", "@b\nTTTTGGGG\n+\nIIIIIIII\n")},
      {"cut in the middle", gz.substr(0, gz.size() / 2)},
      {"cut inside the trailer", gz.substr(0, gz.size() - 3)},
      {"a flipped bit in the second member", flipped},
      {"a bad block type in the second member", bad_block},
      {"BGZF with 1413 bytes zeroed", bgzf_zeroed},
      {"BGZF with a flipped bit", bgzf_flipped},
      {"BGZF cut inside a block", bgzf.substr(0, bgzf.size() * 2 / 3)},
  };
  for (const Case& c : cases) {
    std::ofstream(dir.path("f"), std::ios::binary) << c.file;
    const Drained file = Drain(dir.path("f"), 16384);
    EXPECT_NE(file.error, "") << c.what;
    for (size_t piece : {size_t{1} << 16, size_t{1000}}) {
      const Drained pipe = DrainPipe(c.file, dir.path("f"), piece);
      EXPECT_TRUE(pipe.bytes == file.bytes)
          << c.what << ": " << pipe.bytes.size() << " bytes through a pipe read " << piece
          << " bytes at a time, " << file.bytes.size() << " from the file";
      EXPECT_EQ(pipe.error, file.error) << c.what << ", read " << piece << " bytes at a time";
    }
    for (int threads : {0, 2}) {
      std::unique_ptr<ByteSource> blocks = MakeBgzfSource(InputFile::Open(dir.path("f")), threads);
      const Drained by_blocks = DrainSource(*blocks, {1 << 16});
      EXPECT_TRUE(by_blocks.bytes == file.bytes)
          << c.what << ": " << by_blocks.bytes.size() << " bytes by blocks on " << threads
          << " threads, " << file.bytes.size() << " by the gzip reader";
      EXPECT_EQ(by_blocks.error, file.error) << c.what << ", by blocks on " << threads;
    }
  }
}

TEST(IsalSource, AFolderOrAMissingFileCannotBeOpened) {
  TempDir dir;
  EXPECT_EQ(OpenIsalSource(dir.root()), nullptr);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(OpenIsalSource(dir.path("missing")), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace

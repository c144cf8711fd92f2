// A plain file read in segments by several threads, and from where the proven
// segments end by the chunker, must give exactly the records and the messages
// that one reader gives over the whole file, however the guesses of where
// records start turn out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Sanitizers.h"
#include "TempDir.h"
#include "cli/CliTestUtil.h"
#include "io/FastxTestText.h"
#include "io/fastx/FastxChunker.h"
#include "io/fastx/FastxSource.h"
#include "io/fastx/FastxSplit.h"
#include "io/gzip/FileBytes.h"
#include "io/source/InputFile.h"
#include "io/source/InputName.h"
#include "run/BatchProducer.h"

namespace {

// Records without bases are dropped: nothing is hashed from them, and the
// segments read in place leave them out.
std::vector<std::string> WithBases(const std::vector<std::string>& records) {
  std::vector<std::string> kept;
  for (const std::string& r : records)
    if (r[0] != '-' && r[0] != '|') kept.push_back(r);
  return kept;
}

Parsed ReadWhole(const std::string& text) {
  Parsed out;
  ::testing::internal::CaptureStderr();
  readAll(*MakeFastxSource(MakeMemorySource(text.data(), text.size()), "f"), out);
  out.errors = ::testing::internal::GetCapturedStderr();
  out.records = WithBases(out.records);
  return out;
}

std::vector<std::string> RecordsOf(const FastxSplit::Text& text) {
  Parsed part;
  if (text.in_place) {
    for (const ReadView& r : text.reads) {
      std::string record(r.seq, r.len);
      record += r.qual ? "|" + std::string(r.qual, r.len) : "-";
      part.records.push_back(record);
    }
  } else {
    readAll(*MakeFastxSource(MakeMemorySource(text.data(), text.size), "segment"), part);
    EXPECT_FALSE(part.failed) << "a proven segment holds whole records";
  }
  return WithBases(part.records);
}

struct SplitReading {
  Parsed parsed;
  uint64_t segments = 0;
  uint64_t proven = 0;
  bool all_in_place = true;
};

// The chunker's records and messages over `bytes`, the first of them record
// `records_before` + 1 of the file, added to `out`.
void ReadOn(std::unique_ptr<ByteSource> bytes, uint64_t records_before, Parsed& out) {
  ::testing::internal::CaptureStderr();
  FastxChunker chunker(std::move(bytes), "f", 64, kRecordBasesLimit, UINT64_MAX, records_before);
  std::string chunk;
  uint64_t reads = 0;
  while (chunker.next(chunk, 100, 5, reads)) {
    Parsed part;
    readAll(*MakeFastxSource(MakeMemorySource(chunk.data(), chunk.size()), "chunk"), part);
    const std::vector<std::string> kept = WithBases(part.records);
    out.records.insert(out.records.end(), kept.begin(), kept.end());
  }
  out.failed = chunker.failed();
  out.errors = ::testing::internal::GetCapturedStderr();
}

// How a thread takes its segments: each proven before the next is read
// (take), or each checked before the one before it is awaited (check and
// awaitProof, as the hashing threads do).
enum class Taking { OneAtATime, CheckAhead };

// Reads `path` as a threaded run does: `threads` threads take the segments in
// turn, each its own in increasing order; then the chunker reads on from where
// the proven ones end.
SplitReading ReadInSegments(const std::string& path, uint64_t segment_bytes, uint64_t search_bytes,
                            int threads, Taking taking = Taking::OneAtATime,
                            int tail_decoders = 0) {
  SplitReading out;
  std::shared_ptr<FastxSplit> split =
      FastxSplit::Make(::open(path.c_str(), O_RDONLY | O_CLOEXEC), segment_bytes, search_bytes);
  if (!split) return out;
  out.segments = split->segments();
  std::vector<std::vector<std::string>> parts(out.segments);
  std::vector<char> proven(out.segments, 0), in_place(out.segments, 1);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      auto keep = [&](uint64_t i, const FastxSplit::Text& text) {
        proven[i] = 1;
        in_place[i] = text.in_place;
        parts[i] = RecordsOf(text);
      };
      FastxSplit::Text texts[2];
      size_t at = 0;
      uint64_t held = UINT64_MAX;
      for (uint64_t i = t; i < out.segments; i += threads) {
        if (taking == Taking::OneAtATime) {
          if (split->take(i, texts[0])) keep(i, texts[0]);
          continue;
        }
        split->check(i, texts[at ^ 1]);
        if (held != UINT64_MAX && split->awaitProof(held)) keep(held, texts[at]);
        at ^= 1;
        held = i;
      }
      if (held != UINT64_MAX && split->awaitProof(held)) keep(held, texts[at]);
    });
  }
  for (std::thread& w : workers) w.join();
  for (uint64_t i = 0; i < out.segments; ++i) {
    out.proven += proven[i];
    out.all_in_place = out.all_in_place && in_place[i];
    out.parsed.records.insert(out.parsed.records.end(), parts[i].begin(), parts[i].end());
  }
  const FastxSplit::Resume resume = split->resume(out.segments);
  ReadOn(split->bytesFrom(resume.offset, "f", tail_decoders), resume.records, out.parsed);
  return out;
}

// The whole file, as the chunker alone reads it.
Parsed ReadWholeFile(const std::string& path) {
  Parsed out;
  ReadOn(ReadFileBytes(std::make_unique<InputFile>(::open(path.c_str(), O_RDONLY), "f"), 0), 0,
         out);
  return out;
}

std::string Fastq(int count, std::mt19937& gen, const std::string& eol = "\n") {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const int len = 1 + static_cast<int>(gen() % 40);
    std::string seq, qual;
    for (int j = 0; j < len; ++j) {
      seq += "ACGTN"[gen() % 5];
      qual += "@>+I#"[gen() % 5];  // quality lines that look like headers
    }
    text += "@r" + std::to_string(i) + eol + seq + eol + "+" + eol + qual + eol;
  }
  return text;
}

// `text` as BGZF into `path`, in blocks of a few hundred to a few thousand
// bytes of text each; the file's bytes.
std::string WriteBgzf(const std::string& path, const std::string& text, std::mt19937& gen) {
  BGZF* out = bgzf_open(path.c_str(), "w");
  for (size_t at = 0; at < text.size();) {
    const size_t n = std::min<size_t>(text.size() - at, 200 + gen() % 4000);
    EXPECT_EQ(bgzf_write(out, text.data() + at, n), static_cast<ssize_t>(n));
    EXPECT_EQ(bgzf_flush(out), 0);
    at += n;
  }
  EXPECT_EQ(bgzf_close(out), 0);
  return cli_test::ReadFile(path);
}

class FastxSplitTest : public ::testing::Test {
 protected:
  std::string write(const std::string& text) {
    const std::string path = dir.path("in.fq");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  TempDir dir;
};

// Any text, cut at every few bytes, by one thread and by three, taking the
// segments either way.
TEST_F(FastxSplitTest, SegmentsAndTheRestReadLikeTheWholeFile) {
  std::mt19937 gen(77);
  const int trials = kUnderSanitizer ? 150 : 600;
  for (int trial = 0; trial < trials; ++trial) {
    std::string text;
    while (text.size() < 400) text += RandomFastxText(gen) + (gen() % 2 ? "\n" : "");
    const Parsed expected = ReadWhole(text);
    const std::string path = write(text);
    const uint64_t segment = 8 + gen() % 60;
    for (int threads : {1, 3}) {
      const Taking taking = trial % 2 ? Taking::CheckAhead : Taking::OneAtATime;
      const SplitReading got = ReadInSegments(path, segment, 0, threads, taking);
      ASSERT_GT(got.segments, 0u);
      ASSERT_EQ(got.parsed.records, expected.records) << "segment " << segment << ":\n" << text;
      ASSERT_EQ(got.parsed.errors, expected.errors) << "segment " << segment << ":\n" << text;
      ASSERT_EQ(got.parsed.failed, expected.failed) << "segment " << segment << ":\n" << text;
    }
  }
}

// FASTQ in one line per field, with quality lines that begin like headers and
// lines ended by "\r\n": every guess holds, every segment is read in place.
TEST_F(FastxSplitTest, WellFormedFastqIsReadWhollyInSegments) {
  std::mt19937 gen(5);
  for (const std::string eol : {"\n", "\r\n"}) {
    const std::string text = Fastq(3000, gen, eol);
    const SplitReading got = ReadInSegments(write(text), 997, 0, 4);
    EXPECT_GT(got.segments, 50u);
    EXPECT_EQ(got.proven, got.segments);
    EXPECT_TRUE(got.all_in_place);
    EXPECT_EQ(got.parsed.records, ReadWhole(text).records);
    EXPECT_EQ(got.parsed.errors, "");
  }
}

// Where the proof fails, the chunker reads on from the last proven segment and
// reports as the whole file's reader does, records numbered from the first.
TEST_F(FastxSplitTest, FaultsAreReportedAsTheReaderReportsThem) {
  std::mt19937 gen(9);
  const std::string before = Fastq(500, gen), after = Fastq(500, gen);
  std::string long_record = ">long\n";
  for (int i = 0; i < 3000; ++i) long_record += "ACGTACGTACGTACGTACGTACGTACGTACGTACGTACG\n";
  const struct {
    std::string what, text, error;
    bool drops;  // segments are dropped, not only read through the reader
  } cases[] = {
      {"malformed record", before + "@bad\nACGT\n+\nII\n" + after,
       "Error: f: malformed FASTQ record 501 (quality line missing or of another length than "
       "the sequence)\n",
       true},
      {"record longer than the search", before + long_record + after, "", true},
      {"multi-line FASTQ", before + "@m\nAC\nGT\n+\nII\nII\n" + after, "", false},
  };
  for (const auto& c : cases) {
    const Parsed expected = ReadWhole(c.text);
    ASSERT_EQ(expected.errors, c.error) << c.what;
    for (Taking taking : {Taking::OneAtATime, Taking::CheckAhead}) {
      const SplitReading got = ReadInSegments(write(c.text), 512, 0, 3, taking);
      EXPECT_EQ(got.proven < got.segments, c.drops) << c.what;
      EXPECT_NE(got.all_in_place, c.what == "multi-line FASTQ") << c.what;
      EXPECT_EQ(got.parsed.records, expected.records) << c.what;
      EXPECT_EQ(got.parsed.errors, c.error) << c.what;
      EXPECT_EQ(got.parsed.failed, !c.error.empty()) << c.what;
    }
  }
}

// Only regular, uncompressed or BGZF files of at least three segments are
// split.
TEST_F(FastxSplitTest, OnlyLargePlainFilesAreSplit) {
  std::mt19937 gen(3);
  const std::string text = Fastq(100, gen);
  EXPECT_TRUE(FastxSplit::Make(::open(write(text).c_str(), O_RDONLY), text.size() / 3));
  EXPECT_FALSE(FastxSplit::Make(::open(write(text).c_str(), O_RDONLY), text.size() / 2));
  EXPECT_FALSE(FastxSplit::Make(::open(write("\x1f\x8b" + text).c_str(), O_RDONLY), 64));
  const std::string gz = dir.path("in.fq.gz");
  cli_test::WriteGzip(gz, Fastq(3000, gen));
  EXPECT_FALSE(FastxSplit::Make(::open(gz.c_str(), O_RDONLY), 64));
  WriteBgzf(gz, Fastq(3000, gen), gen);
  EXPECT_TRUE(FastxSplit::Make(::open(gz.c_str(), O_RDONLY), 64));
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_EQ(::write(pipe_ends[1], text.data(), 4096), 4096);
  EXPECT_FALSE(FastxSplit::Make(pipe_ends[0], 64));
  ::close(pipe_ends[1]);
}

// What a cursor over `path` hands out, taken as the hashing threads take it
// (stream segments proven in turn), with its messages; segment_bytes 0 reads
// without segments.
Parsed ReadThroughCursor(const std::string& path, uint64_t segment_bytes) {
  Parsed out;
  ::testing::internal::CaptureStderr();
  FastxFileCursor cursor(path, 0, segment_bytes);
  ReadBatch batch;
  FastxSplit::Text text;
  std::vector<ReadView> views;
  while (cursor.fill(batch, 7, nullptr)) {
    Parsed part;
    if (batch.split) {
      EXPECT_TRUE(batch.split->streamed());
      if (batch.split->prove(batch.segment, batch.offset, batch.text.data(), batch.text.size(),
                             text)) {
        if (!text.in_place) {
          text.window = batch.text;
          text.begin = 0;
          text.size = batch.text.size();
        }
        part.records = RecordsOf(text);
      }
    } else if (batch.raw) {
      readAll(*MakeFastxSource(MakeMemorySource(batch.text.data(), batch.text.size()), ""), part);
    } else {
      batch.views(0, batch.entries.size(), views);
      for (const ReadView& r : views)
        part.records.push_back(std::string(r.seq, r.len) +
                               (r.qual ? "|" + std::string(r.qual, r.len) : "-"));
    }
    const std::vector<std::string> kept = WithBases(part.records);
    out.records.insert(out.records.end(), kept.begin(), kept.end());
    batch.clear();
  }
  out.failed = !cursor.ok();
  out.errors = ::testing::internal::GetCapturedStderr();
  return out;
}

// A gzip stream is cut at likely record starts into segments that are proven
// before they count; whatever the text, and wherever the stream is cut short,
// the cursor hands out the records and prints the messages of the cutting
// alone.
TEST_F(FastxSplitTest, StreamSegmentsReadLikeTheCuttingAlone) {
  std::mt19937 gen(41);
  const int trials = kUnderSanitizer ? 40 : 150;
  for (int trial = 0; trial < trials; ++trial) {
    std::string text;
    const size_t size = 6000 + gen() % 30000;
    while (text.size() < size) {
      text += gen() % 3 ? Fastq(20, gen) : RandomFastxText(gen) + (gen() % 2 ? "\n" : "");
    }
    const std::string path = dir.path("in.fq.gz");
    cli_test::WriteGzip(path, text);
    if (gen() % 4 == 0) ::truncate(path.c_str(), static_cast<off_t>(text.size() / 8));
    const Parsed expected = ReadThroughCursor(path, 0);
    const Parsed got = ReadThroughCursor(path, 1025 + gen() % 3000);
    ASSERT_EQ(got.records, expected.records) << text;
    ASSERT_EQ(got.errors, expected.errors) << text;
    ASSERT_EQ(got.failed, expected.failed) << text;
  }
}

// A BGZF file's segments are runs of blocks that the threads decompress
// themselves, their first blocks guessed: any text, in blocks of any size,
// reads as the whole file does.
TEST_F(FastxSplitTest, BgzfSegmentsAndTheRestReadLikeTheWholeFile) {
  std::mt19937 gen(23);
  const int trials = kUnderSanitizer ? 30 : 120;
  const std::string path = dir.path("in.fq.gz");
  for (int trial = 0; trial < trials; ++trial) {
    std::string text;
    const size_t size = 20000 + gen() % 60000;
    while (text.size() < size)
      text += gen() % 3 ? Fastq(20, gen) : RandomFastxText(gen) + (gen() % 2 ? "\n" : "");
    WriteBgzf(path, text, gen);
    const Parsed expected = ReadWholeFile(path);
    const uint64_t segment = 1200 + gen() % 12000;
    const Taking taking = trial % 2 ? Taking::CheckAhead : Taking::OneAtATime;
    const SplitReading got = ReadInSegments(path, segment, 0, 1 + trial % 3, taking, trial % 3);
    ASSERT_GT(got.segments, 0u);
    ASSERT_EQ(got.parsed.records, expected.records) << "segment " << segment;
    ASSERT_EQ(got.parsed.errors, expected.errors) << "segment " << segment;
    ASSERT_EQ(got.parsed.failed, expected.failed) << "segment " << segment;
  }
}

// Well-formed FASTQ in BGZF is read wholly in segments; where a block is
// damaged, cut short, of another kind or followed by other bytes, or a record
// runs on too far, the chunker reads on from the last segment proven and
// reports as the whole file's reader does, with or without threads of its
// own to decompress.
TEST_F(FastxSplitTest, BgzfFaultsAreReportedAsTheWholeFileReaderReportsThem) {
  std::mt19937 gen(31);
  const std::string path = dir.path("in.fq.gz");
  const std::string before = Fastq(800, gen), after = Fastq(800, gen);
  const std::string bgzf = WriteBgzf(path, before + after, gen);
  const std::string head = WriteBgzf(path, before, gen);
  const std::string head_blocks = head.substr(0, head.size() - 28);  // without the end block
  const std::string tail = WriteBgzf(path, after, gen);
  std::string damaged = bgzf;
  damaged[bgzf.size() / 2] ^= 0x55;
  std::string long_record = ">long\n";
  for (int i = 0; i < 3000; ++i) long_record += "ACGTACGTACGTACGTACGTACGTACGTACGTACGTACG\n";
  std::string gzip_member;
  {
    const std::string gz = dir.path("member.gz");
    cli_test::WriteGzip(gz, Fastq(50, gen));
    gzip_member = cli_test::ReadFile(gz);
  }
  const struct {
    std::string what, file;
    bool fails;
  } cases[] = {
      {"well-formed", bgzf, false},
      {"a damaged block", damaged, true},
      {"cut short in a block", bgzf.substr(0, bgzf.size() * 3 / 4), true},
      {"a gzip member between the blocks", head_blocks + gzip_member + tail, false},
      {"bytes after the end", bgzf + "junk", true},
      {"a record longer than the search", head_blocks + WriteBgzf(path, long_record + after, gen),
       false},
  };
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.file;
    const Parsed expected = ReadWholeFile(path);
    ASSERT_EQ(expected.failed, c.fails) << c.what << "\n" << expected.errors;
    for (int decoders : {0, 2}) {
      const SplitReading got = ReadInSegments(path, 4000, 0, 3, Taking::CheckAhead, decoders);
      EXPECT_GT(got.proven, 0u) << c.what;
      if (c.what == "well-formed") {
        EXPECT_EQ(got.proven, got.segments);
      }
      EXPECT_EQ(got.parsed.records, expected.records) << c.what;
      EXPECT_EQ(got.parsed.errors, expected.errors) << c.what;
      EXPECT_EQ(got.parsed.failed, expected.failed) << c.what;
    }
  }
}

// Text that packs a hundredfold and more (one record over and over) is not
// held a segment at a time: a segment whose blocks hold more text than an
// ordinary one is left to the reader, so that a thread's window stays that of
// an ordinary segment, and the file still reads as a whole.
TEST_F(FastxSplitTest, BgzfSegmentsHoldNoMoreTextThanOrdinaryOnes) {
  std::mt19937 gen(41);
  const std::string ordinary = Fastq(3000, gen);
  std::string same;
  const std::string record =
      "@r\n" + std::string(100, 'A') + "\n+\n" + std::string(100, 'I') + "\n";
  while (same.size() < (size_t{3} << 20)) same += record;
  const std::string path = dir.path("in.fq.gz");
  {
    BGZF* out = bgzf_open(path.c_str(), "w");
    const std::string text = ordinary + same + ordinary;
    ASSERT_EQ(bgzf_write(out, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(bgzf_close(out), 0);
  }
  const uint64_t segment_bytes = 16 << 10, search_bytes = 64 << 10;
  std::shared_ptr<FastxSplit> split =
      FastxSplit::Make(::open(path.c_str(), O_RDONLY | O_CLOEXEC), segment_bytes, search_bytes);
  ASSERT_TRUE(split);
  size_t widest = 0;
  for (uint64_t i = 0; i < split->segments(); ++i) {
    FastxSplit::Text text;
    split->check(i, text);
    widest = std::max(widest, text.window.capacity());
  }
  split->resume(split->segments());
  // Twelve bytes of text for each compressed one, the search past the end
  // and a block.
  EXPECT_LE(widest, 3 * segment_bytes + search_bytes + (64 << 10));

  const Parsed expected = ReadWholeFile(path);
  const SplitReading got = ReadInSegments(path, segment_bytes, search_bytes, 3, Taking::CheckAhead, 2);
  EXPECT_LT(got.proven, got.segments);
  EXPECT_EQ(got.parsed.records.size(), expected.records.size());
  EXPECT_TRUE(got.parsed.records == expected.records);
  EXPECT_EQ(got.parsed.errors, expected.errors);
}

}  // namespace

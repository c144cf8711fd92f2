// Chunks cut by FastxChunker, each read on its own, must give exactly the
// records that one reader gives over the whole stream, whatever the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Sanitizers.h"
#include "io/FastxTestText.h"
#include "io/fastx/FastxChunker.h"
#include "io/fastx/FastxSource.h"

namespace {

// Bytes in memory, handed out `piece` at a time, that end with a read error
// when `cut` is set: the stream of a damaged or truncated file.
class TextStream : public ByteSource {
 public:
  TextStream(const std::string& text, size_t piece, bool cut)
      : bytes_(MakeMemorySource(text.data(), text.size(), piece)), cut_(cut) {}

  int read(void* buf, int size) override {
    const int n = bytes_->read(buf, size);
    ended_ = n == 0;
    return n;
  }

  std::string error() const override { return cut_ && ended_ ? "input ends early: cut" : ""; }

 private:
  std::unique_ptr<ByteSource> bytes_;
  bool cut_;
  bool ended_ = false;
};

Parsed whole(const std::string& text, size_t piece = size_t{1} << 30, bool cut = false) {
  Parsed out;
  ::testing::internal::CaptureStderr();
  std::unique_ptr<ReadSource> s =
      MakeFastxSource(std::make_unique<TextStream>(text, piece, cut), "f");
  readAll(*s, out);
  out.errors = ::testing::internal::GetCapturedStderr();
  return out;
}

// The records of every chunk that `chunker` cuts, each chunk read on its own.
Parsed readChunks(FastxChunker& chunker, uint64_t target, uint64_t max_reads) {
  Parsed out;
  ::testing::internal::CaptureStderr();
  std::string chunk;
  uint64_t reads = 0;
  while (chunker.next(chunk, target, max_reads, reads)) {
    Parsed part;
    std::unique_ptr<ReadSource> s =
        MakeFastxSource(MakeMemorySource(chunk.data(), chunk.size()), "chunk");
    readAll(*s, part);
    EXPECT_FALSE(part.failed) << "a chunk must hold whole records";
    EXPECT_EQ(part.records.size(), reads);
    out.records.insert(out.records.end(), part.records.begin(), part.records.end());
  }
  out.failed = chunker.failed();
  out.errors = ::testing::internal::GetCapturedStderr();
  return out;
}

Parsed chunked(const std::string& text, size_t piece, uint64_t target, uint64_t max_reads,
               bool cut = false) {
  FastxChunker chunker(std::make_unique<TextStream>(text, piece, cut), "f", piece);
  return readChunks(chunker, target, max_reads);
}

TEST(FastxChunker, ChunksReadLikeTheWholeStream) {
  std::mt19937 gen(2024);
  const int trials = kUnderSanitizer ? 500 : 4000;
  for (int trial = 0; trial < trials; ++trial) {
    const std::string text = RandomFastxText(gen);
    // A damaged stream is reported when the reader runs into its end, not
    // before: the chunker must not report it earlier for having read ahead.
    const bool cut = gen() % 3 == 0;
    const Parsed expected = whole(text, 1 + gen() % 64, cut);
    const size_t piece = 1 + gen() % 9;
    const uint64_t target = 1 + gen() % 40;
    const uint64_t max_reads = 1 + gen() % 3;
    const Parsed got = chunked(text, piece, target, max_reads, cut);
    ASSERT_EQ(got.records, expected.records) << "cut " << cut << ", input:\n" << text;
    ASSERT_EQ(got.failed, expected.failed) << "cut " << cut << ", input:\n" << text;
    ASSERT_EQ(got.errors, expected.errors) << "cut " << cut << ", input:\n" << text;
  }
}

TEST(FastxChunker, ChunksHoldAtMostTheRequestedReads) {
  std::string text;
  for (int i = 0; i < 250; ++i) text += "@r\nACGT\n+\nIIII\n";
  FastxChunker chunker(MakeMemorySource(text.data(), text.size()), "f");
  std::string chunk;
  uint64_t reads = 0;
  std::vector<uint64_t> sizes;
  while (chunker.next(chunk, 1 << 20, 100, reads)) sizes.push_back(reads);
  EXPECT_EQ(sizes, (std::vector<uint64_t>{100, 100, 50}));
}

TEST(FastxChunker, MalformedRecordEndsTheFileWithItsNumber) {
  const std::string text = "@a\nAC\n+\nII\n@b\n\n+\n\n@c\nACG\n+\nII\n@d\nA\n+\nI\n";
  const Parsed got = chunked(text, 3, 5, 10);
  EXPECT_EQ(got.records, (std::vector<std::string>{"AC|II"}));
  EXPECT_TRUE(got.failed);
  EXPECT_NE(got.errors.find("malformed FASTQ record 3"), std::string::npos) << got.errors;
}

// Whatever lies between a FASTQ record and the next header is skipped by the
// reader; the chunker drops it rather than carry it in its chunks.
TEST(FastxChunker, TextBetweenRecordsIsDropped) {
  std::string junk;
  while (junk.size() < 100000) junk += "not a record, line " + std::to_string(junk.size()) + "\n";
  const std::string text = "@a\nAC\n+\nII\n" + junk + "@b\nACG\n+\nIII\n" + junk;
  FastxChunker chunker(MakeMemorySource(text.data(), text.size()), "f", 64);
  std::string chunk;
  uint64_t reads = 0, bytes = 0;
  std::vector<std::string> records;
  while (chunker.next(chunk, 1 << 20, 100, reads)) {
    bytes += chunk.size();
    Parsed part;
    readAll(*MakeFastxSource(MakeMemorySource(chunk.data(), chunk.size()), "chunk"), part);
    records.insert(records.end(), part.records.begin(), part.records.end());
  }
  EXPECT_EQ(records, (std::vector<std::string>{"AC|II", "ACG|III"}));
  EXPECT_EQ(records, whole(text).records);
  EXPECT_FALSE(chunker.failed());
  EXPECT_LT(bytes, 1000u);
}

const char kMalformed[] = " (quality line missing or of another length than the sequence)\n";

// The rules of the record grammar where they bite, with what the reader gives;
// the chunker must cut every input at every buffer size so that its chunks
// give the same.
TEST(FastxChunker, RecordRulesHoldForTheReaderAndTheChunks) {
  struct Case {
    std::string what;
    std::string text;
    std::vector<std::string> records;
    std::string errors;
  };
  const std::string ok = "@a\nAC\n+\nII\n";
  const std::string bad1 = std::string("Error: f: malformed FASTQ record 1") + kMalformed;
  const std::string bad2 = std::string("Error: f: malformed FASTQ record 2") + kMalformed;
  const Case cases[] = {
      {"FASTQ record cut after its sequence", ok + "@b\nACGT\n", {"AC|II"}, bad2},
      {"FASTQ record cut after its header line", ok + "@b\n", {"AC|II"}, bad2},
      {"FASTQ header cut", ok + "@b", {"AC|II"}, bad2},
      {"a lone '@' at the end", ok + "@", {"AC|II"}, bad2},
      {"FASTQ record cut in its '+' line", ok + "@b\nAC\n+", {"AC|II"}, bad2},
      {"FASTQ record ended by the next FASTQ header", "@b\nAC\n" + ok, {}, bad1},
      {"FASTQ record ended by a FASTA header", "@b\nAC\n>c\nAC\n", {}, bad1},
      {"quality longer than the sequence", "@b\nAC\n+\nIII\n" + ok, {}, bad1},
      {"quality shorter than the sequence, file ends", "@b\nACG\n+\nII\n", {}, bad1},
      {"empty FASTQ record with its empty quality line", "@e\n\n+\n\n" + ok, {"AC|II"}, ""},
      {"empty FASTQ record last, quality line missing", ok + "@e\n\n+\n", {"AC|II"}, ""},
      {"empty FASTQ record followed by a header", "@e\n\n+\n" + ok, {}, bad1},
      {"empty FASTA records and a lone FASTA header", ">e\n>a\nAC\n>z", {"AC-"}, ""},
      {"a line of a carriage return after a FASTA header", ">r\r\n\r\nACGTA\r\n", {"ACGTA-"}, ""},
      {"carriage returns in sequence and quality lines",
       "@r\r\nAC\rGT\r\r\n+\r\n\r\nI\rI\r\nII\r\n",
       {"ACGT|IIII"},
       ""},
      {"quality lines that begin with '@' and '+'",
       "@r\nACGT\n+\n@I\n+I\n@n\nA\n+\nI\n",
       {"ACGT|@I+I", "A|I"},
       ""},
      {"FASTA record with a quality part", ">a\nAC\n+\nII\n>b\nA\n", {"AC|II", "A-"}, ""},
      {"text before the first record", "junk\n\n" + ok, {"AC|II"}, ""},
  };
  for (const Case& c : cases) {
    const Parsed expected = whole(c.text);
    EXPECT_EQ(expected.records, c.records) << c.what;
    EXPECT_EQ(expected.errors, c.errors) << c.what;
    EXPECT_EQ(expected.failed, !c.errors.empty()) << c.what;
    for (size_t piece : {1, 2, 3, 5, 64}) {
      const Parsed got = chunked(c.text, piece, 1 + piece % 4, 1 + piece % 3);
      EXPECT_EQ(got.records, c.records) << c.what << ", piece " << piece;
      EXPECT_EQ(got.errors, c.errors) << c.what << ", piece " << piece;
      EXPECT_EQ(got.failed, !c.errors.empty()) << c.what << ", piece " << piece;
    }
  }
}

// A stream that is made as it is read: `head`, then `bases` bases in lines of
// 100, then `tail`; no gigabytes on disk or in memory.
class LongRecordStream : public ByteSource {
 public:
  LongRecordStream(std::string head, uint64_t bases, std::string tail)
      : head_(std::move(head)), tail_(std::move(tail)) {
    body_ = bases / kLine * (kLine + 1) + bases % kLine;
    for (int line = 0; line < 1024; ++line) {
      for (uint64_t i = 0; i < kLine; ++i) period_ += "ACGT"[(line * 7 + i * (i + 3)) % 4];
      period_ += '\n';
    }
  }

  int read(void* buf, int size) override {
    char* out = static_cast<char*>(buf);
    int given = 0;
    while (given < size) {
      const uint64_t end = head_.size() + body_ + tail_.size();
      if (at_ == end) break;
      size_t n;
      if (at_ < head_.size()) {
        n = std::min<uint64_t>(size - given, head_.size() - at_);
        std::memcpy(out + given, head_.data() + at_, n);
      } else if (at_ < head_.size() + body_) {
        const uint64_t in_body = at_ - head_.size();
        const uint64_t in_period = in_body % period_.size();
        n = std::min<uint64_t>(
            {static_cast<uint64_t>(size - given), body_ - in_body, period_.size() - in_period});
        std::memcpy(out + given, period_.data() + in_period, n);
      } else {
        const uint64_t in_tail = at_ - head_.size() - body_;
        n = std::min<uint64_t>(size - given, tail_.size() - in_tail);
        std::memcpy(out + given, tail_.data() + in_tail, n);
      }
      at_ += n;
      given += static_cast<int>(n);
    }
    return given;
  }

  std::string error() const override { return ""; }

 private:
  static constexpr uint64_t kLine = 100;
  std::string head_, tail_, period_;
  uint64_t body_ = 0;  // bytes of the long record's sequence lines
  uint64_t at_ = 0;
};

// Where the limit of a record's length lies, for the reader and the chunks,
// on a small limit of 10 bases: 9 bases are a record, 10 end the file.
TEST(FastxChunker, RecordLengthLimitIsTheSameForTheReaderAndTheChunks) {
  const uint64_t limit = 10;
  const std::string before = "@a\nAC\n+\nII\n";
  const std::string too_long = "Error: f: record 2 is too long\n";
  struct Case {
    std::string what;
    std::string text;
    std::vector<std::string> records;
    std::string errors;
  };
  const Case cases[] = {
      {"9 bases in one line",
       before + ">b\nACGTACGTA\n" + before,
       {"AC|II", "ACGTACGTA-", "AC|II"},
       ""},
      {"9 bases in lines of 2",
       before + ">b\nAC\nGT\n\nAC\nGT\nA\n" + before,
       {"AC|II", "ACGTACGTA-", "AC|II"},
       ""},
      {"10 bases in one line", before + ">b\nACGTACGTAC\n" + before, {"AC|II"}, too_long},
      {"10 bases in lines of 3",
       before + "@b\nACG\nTAC\nGTA\nC\n+\nIIIIIIIIII\n",
       {"AC|II"},
       too_long},
      {"a line of 10000 bases, no final newline",
       before + ">b\n" + std::string(10000, 'A'),
       {"AC|II"},
       too_long},
      {"9 bases with qualities split",
       before + "@b\nACGTA\nCGTA\n+\nIIII\nIIIII\n",
       {"AC|II", "ACGTACGTA|IIIIIIIII"},
       ""},
  };
  for (const Case& c : cases) {
    Parsed read;
    ::testing::internal::CaptureStderr();
    std::unique_ptr<ReadSource> s =
        MakeFastxSource(MakeMemorySource(c.text.data(), c.text.size()), "f", limit);
    readAll(*s, read);
    read.errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read.records, c.records) << c.what;
    EXPECT_EQ(read.errors, c.errors) << c.what;
    EXPECT_EQ(read.failed, !c.errors.empty()) << c.what;
    for (size_t piece : {1, 2, 4, 7, 4096}) {
      FastxChunker chunker(MakeMemorySource(c.text.data(), c.text.size(), piece), "f", piece,
                           limit);
      const Parsed got = readChunks(chunker, 1 + piece % 5, 2);
      EXPECT_EQ(got.records, c.records) << c.what << ", piece " << piece;
      EXPECT_EQ(got.errors, c.errors) << c.what << ", piece " << piece;
      EXPECT_EQ(got.failed, !c.errors.empty()) << c.what << ", piece " << piece;
    }
  }
}

// The real limit: a short record, one of 2^31 + 10 bases (lines of 100), a
// short record. The first is kept, the second is one error line and the end of
// the file, for the reader and for the chunker of the threaded run alike. Each
// holds about 2 GiB while it reads; the two run as separate tests.
const std::string kBeforeLong = ">short1\nACGTACGT\n>long\n", kAfterLong = "\n>short2\nACGTACGT\n";
constexpr uint64_t kLongBases = (uint64_t{1} << 31) + 10;

TEST(FastxLongRecord, ReaderRefusesARecordOfTwoToTheThirtyOneBases) {
  if (kUnderSanitizer) GTEST_SKIP() << "holds 2 GiB of record text, too much under a sanitizer";
  Parsed read;
  ::testing::internal::CaptureStderr();
  std::unique_ptr<ReadSource> s =
      MakeFastxSource(std::make_unique<LongRecordStream>(kBeforeLong, kLongBases, kAfterLong), "f");
  readAll(*s, read);
  read.errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read.records, std::vector<std::string>{"ACGTACGT-"});
  EXPECT_TRUE(read.failed);
  EXPECT_EQ(read.errors, "Error: f: record 2 is too long\n");
}

TEST(FastxLongRecord, ChunkerRefusesARecordOfTwoToTheThirtyOneBases) {
  if (kUnderSanitizer) GTEST_SKIP() << "holds 2 GiB of record text, too much under a sanitizer";
  FastxChunker chunker(std::make_unique<LongRecordStream>(kBeforeLong, kLongBases, kAfterLong),
                       "f");
  const Parsed cut = readChunks(chunker, uint64_t{1} << 20, 100000);
  EXPECT_EQ(cut.records, std::vector<std::string>{"ACGTACGT-"});
  EXPECT_TRUE(cut.failed);
  EXPECT_EQ(cut.errors, "Error: f: record 2 is too long\n");
}

}  // namespace

namespace {

// Damaged compressed data may decode to garbage, and the garbage to a
// malformed record, before the decompressor notices. The damage is what is
// reported when the stream fails within kDamageReach of the malformed
// record's start; the records before it are kept either way, and the reader
// and the chunker agree exactly, at the edge of the reach too.
TEST(FastxChunker, DamageSoonAfterAMalformedRecordIsWhatIsReported) {
  const std::string good = "@a\nACGT\n+\nIIII\n@b\nTTGCA\n+\nIIIII\n";
  const std::string bad = "@c\nACGT\n+\nII\n";
  const std::string malformed =
      "Error: f: malformed FASTQ record 3 (quality line missing or of another length than the "
      "sequence)\n";
  const std::string damaged = "Error: f: input ends early: cut\n";
  const uint64_t from_bad = good.size();  // where the malformed record starts
  struct Case {
    const char* what;
    uint64_t length;  // of the whole stream
    bool cut;
    std::string errors;
  };
  const Case cases[] = {
      {"the stream fails right after", from_bad + bad.size(), true, damaged},
      {"fails a byte short of the reach", from_bad + kDamageReach - 1, true, damaged},
      {"fails at the reach", from_bad + kDamageReach, true, malformed},
      {"fails beyond the reach", from_bad + kDamageReach + 5000, true, malformed},
      {"ends cleanly right after", from_bad + bad.size(), false, malformed},
  };
  for (const Case& c : cases) {
    std::string text = good + bad;
    text.resize(c.length, 'x');  // garbage up to the end
    const Parsed expected = whole(text, 1 << 16, c.cut);
    EXPECT_EQ(expected.records, (std::vector<std::string>{"ACGT|IIII", "TTGCA|IIIII"})) << c.what;
    EXPECT_EQ(expected.errors, c.errors) << c.what;
    for (size_t piece : {size_t{1} << 12, size_t{1} << 20}) {
      const Parsed got = chunked(text, piece, 1 << 20, 100, c.cut);
      EXPECT_EQ(got.records, expected.records) << c.what << ", blocks of " << piece;
      EXPECT_EQ(got.errors, expected.errors) << c.what << ", blocks of " << piece;
    }
  }
}

}  // namespace

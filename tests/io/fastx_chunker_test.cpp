// Chunks cut by FastxChunker, each read on its own, must give exactly the
// records that one reader gives over the whole stream, whatever the input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Sanitizers.h"
#include "io/FastxChunker.h"
#include "io/FastxSource.h"

namespace {

struct Parsed {
  std::vector<std::string> records;  // sequence, '|', quality (or '-')
  bool failed = false;
  std::string errors;
};

void readAll(ReadSource& source, Parsed& out) {
  ReadView r;
  while (source.next(r)) {
    std::string record(r.seq, r.len);
    record += r.qual ? "|" + std::string(r.qual, r.len) : "-";
    out.records.push_back(record);
  }
  out.failed = out.failed || source.failed();
}

Parsed whole(const std::string& text) {
  Parsed out;
  ::testing::internal::CaptureStderr();
  std::unique_ptr<ReadSource> s = MakeFastxSource(MakeMemorySource(text.data(), text.size()), "f");
  readAll(*s, out);
  out.errors = ::testing::internal::GetCapturedStderr();
  return out;
}

Parsed chunked(const std::string& text, size_t piece, uint64_t target, uint64_t max_reads) {
  Parsed out;
  ::testing::internal::CaptureStderr();
  FastxChunker chunker(MakeMemorySource(text.data(), text.size(), piece), "f", piece);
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

// Random FASTA/FASTQ-like text with the awkward cases: multi-line records,
// empty lines, carriage returns, quality lines starting with '@' or '+',
// quality of the wrong length, text before the first header, no final newline.
std::string randomText(std::mt19937& gen) {
  auto pick = [&](int n) { return static_cast<int>(gen() % n); };
  auto chars = [&](const char* alphabet, int max) {
    std::string s;
    const int n = pick(max + 1);
    const size_t a = std::char_traits<char>::length(alphabet);
    for (int i = 0; i < n; ++i) s += alphabet[gen() % a];
    return s;
  };
  auto eol = [&] { return pick(6) == 0 ? std::string("\r\n") : std::string("\n"); };
  std::string text;
  if (pick(8) == 0) text += chars("xy \r\n", 6);
  const int records = 1 + pick(8);
  for (int r = 0; r < records; ++r) {
    const bool fastq = pick(3) != 0;
    text += fastq ? "@" : ">";
    text += chars("ab \t\r", 5) + eol();
    std::string seq;
    const int lines = pick(4);
    for (int l = 0; l < lines; ++l) {
      if (pick(6) == 0) {
        text += eol();
        continue;
      }
      const std::string line = chars("ACGTN\r", 12);
      seq += line;
      text += line + eol();
    }
    if (!fastq) continue;
    text += "+" + chars("ab", 2) + eol();
    int length = static_cast<int>(seq.size());
    if (pick(10) == 0) length += pick(5) - 2;
    const int qual_lines = 1 + pick(2);
    for (int l = 0; l < qual_lines && length >= 0; ++l) {
      const int part = l + 1 == qual_lines ? length : pick(length + 1);
      std::string q;
      for (int i = 0; i < part; ++i) q += "@+>I#\r"[gen() % 6];
      length -= part;
      text += q + eol();
    }
  }
  if (!text.empty() && pick(4) == 0) text.pop_back();
  return text;
}

TEST(FastxChunker, ChunksReadLikeTheWholeStream) {
  std::mt19937 gen(2024);
  const int trials = kUnderSanitizer ? 500 : 4000;
  for (int trial = 0; trial < trials; ++trial) {
    const std::string text = randomText(gen);
    const Parsed expected = whole(text);
    const size_t piece = 1 + gen() % 9;
    const uint64_t target = 1 + gen() % 40;
    const uint64_t max_reads = 1 + gen() % 3;
    const Parsed got = chunked(text, piece, target, max_reads);
    ASSERT_EQ(got.records, expected.records) << "input:\n" << text;
    ASSERT_EQ(got.failed, expected.failed) << "input:\n" << text;
    ASSERT_EQ(got.errors, expected.errors) << "input:\n" << text;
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

}  // namespace

// Files that cannot be read, or not all of them: one "Error: " line naming the
// file, the source marked failed, and reading always comes to an end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BamDrain.h"
#include "BamFixtures.h"
#include "TempDir.h"

namespace {

const std::string kSample2000 = std::string(CORVANE_SHARED_DATA) + "/sample_2000.bam";
constexpr size_t kSample2000Reads = 1769;
// BGZF ends a complete file with an empty block of this size, which readers take as proof that
// nothing was cut off.
constexpr uint64_t kEofBlockSize = 28;

// How many bytes of sample_2000.bam a cut keeps.
struct CutCase {
  const char* name;
  int64_t keep;  // from the start; negative: from the end
};

// Lets GoogleTest print the case's name instead of the raw bytes of the struct.
void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

class TruncatedBam : public testing::TestWithParam<CutCase> {};

TEST_P(TruncatedBam, ReportsOnceMarksFailedAndEnds) {
  TempDir dir;
  const std::string path = dir.path("cut.bam");
  const int64_t keep = GetParam().keep;
  // A negative `keep` counts back from the end: -10 leaves 18 of the marker's 28 bytes, and -28
  // removes exactly the marker.
  CopyPrefix(kSample2000, path, keep >= 0 ? keep : FileSize(kSample2000) + keep);
  for (int threads : {1, 4}) {
    const Drained d = ReadAll(path, threads);
    EXPECT_TRUE(OneErrorNaming(d, path)) << "threads " << threads;
    // A cut in the magic or header may already stop the opening, a later one shows only while
    // reading; either is accepted, but a clean end is not.
    EXPECT_TRUE(!d.opened || d.failed) << "threads " << threads;
    // Records before the cut may still come out, but never more than the whole file holds.
    EXPECT_LE(d.reads.size(), kSample2000Reads);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, TruncatedBam,
    testing::Values(CutCase{"InMagic", 2}, CutCase{"InHeader", 100}, CutCase{"InRecords", 150000},
                    CutCase{"InEofBlock", -10},
                    CutCase{"WithoutEofBlock", -static_cast<int64_t>(kEofBlockSize)}),
    [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// The cut falls after the last record, so all 1769 reads arrive, and only the missing marker makes
// the source failed.
TEST(TruncatedBamFile, WithoutEofBlockStillHandsOutItsRecords) {
  TempDir dir;
  const std::string path = dir.path("cut.bam");
  CopyPrefix(kSample2000, path, FileSize(kSample2000) - kEofBlockSize);
  const Drained d = ReadAll(path);
  EXPECT_EQ(d.reads.size(), kSample2000Reads);
  EXPECT_TRUE(d.failed);
  ASSERT_EQ(d.errors.size(), 1u);
  EXPECT_NE(d.errors[0].find("end-of-file marker"), std::string::npos);
}

// Files refused at opening, by content or kind.
struct RefusedCase {
  const char* name;
  const char* content;  // null: no such file; "/": a directory
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedFile : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFile, GivesOneErrorAndNoSource) {
  TempDir dir;
  std::string path = dir.path("input");
  const char* content = GetParam().content;
  // Null content leaves the path without a file, while an empty string still creates an empty one:
  // two different cases.
  if (content && std::string(content) == "/") {
    path = dir.root();
  } else if (content) {
    WriteText(path, content);
  }
  const Drained d = ReadAll(path);
  EXPECT_FALSE(d.opened);
  EXPECT_TRUE(OneErrorNaming(d, path));
}

// Covers a missing path, a directory, an empty file and content that is no alignment file,
// including the FASTQ and FASTA text that the program's other reader takes.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFile,
    testing::Values(RefusedCase{"Missing", nullptr}, RefusedCase{"Directory", "/"},
                    RefusedCase{"Empty", ""},
                    RefusedCase{"PlainText", "hello world\nthis is not an alignment\n"},
                    RefusedCase{"Fastq", "@r1\nACGTACGT\n+\nIIIIIIII\n"},
                    RefusedCase{"Fasta", ">r1\nACGTACGT\n"},
                    RefusedCase{"Binary", "\x01\x02\x03\x04\xff\xfe\x00\x10"},
                    RefusedCase{"GzipText", "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace

// Which records a source hands out and how it turns them into text, on small
// files written as BAM and as SAM text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BamDrain.h"
#include "BamFixtures.h"
#include "TempDir.h"
#include "io/bam/BamRecordText.h"

namespace {

// Writes small alignment files with chosen flags, bases and qualities, reads them back, and
// compares the reads handed out with what went in. The RecordTest cases go through WriteAndRead,
// so each runs once per format: the records are written into the fixture's own temporary
// directory, and ReadAll collects reads, errors and the failed state in one Drained. The test of
// high qualities writes BAM only, and the last test needs no file, as it calls DecodeBases
// directly on packed bytes.
constexpr int64_t kChr1Length = 100000;

struct Format {
  // Serves both as the file's extension and as the test's name. gtest takes only letters, digits
  // and underscores there, hence "sam_gz" and not "sam.gz".
  const char* name;
  const char* mode;
};

void PrintTo(const Format& f, std::ostream* os) {
  *os << f.name;
}

class RecordTest : public testing::TestWithParam<Format> {
 protected:
  // Writes `records` in the format under test and reads them back.
  Drained WriteAndRead(const std::vector<FixtureRecord>& records) {
    const std::string path = dir_.path(std::string("in.") + GetParam().name);
    WriteAlignments(path, GetParam().mode, records, kChr1Length);
    return ReadAll(path);
  }

  TempDir dir_;
};

// Gives every base the quality 'I', so both strings have the same length. The flag goes in as
// passed, so a record made here may still carry 0x4 (unmapped).
FixtureRecord Mapped(const std::string& name, uint16_t flag, const std::string& seq) {
  return {name, flag, seq, std::string(seq.size(), 'I'), 100};
}

struct FlagCase {
  uint16_t flag;
  bool kept;
};

// Only 0x200 and 0x400 may decide. Strand, secondary, supplementary and unmapped bits keep a
// record, alone or together, and they don't rescue one that also has a leave-out bit: 0x400 | 0x4
// is dropped although 0x4 alone is kept.
const FlagCase kFlagCases[] = {
    {0, true},          {0x4, true},           {0x10, true},
    {0x100, true},      {0x800, true},         {0x4 | 0x10 | 0x100 | 0x800, true},
    {0x1 | 0x40, true}, {0x200, false},        {0x400, false},
    {0x600, false},     {0x200 | 0x10, false}, {0x400 | 0x4, false},
};

TEST_P(RecordTest, LeavesOutQcFailAndDuplicatesOnly) {
  std::vector<FixtureRecord> records;
  std::vector<std::string> expected;
  uint32_t seed = 1;
  for (const FlagCase& c : kFlagCases) {
    // A new seed per record gives each its own bases, so comparing the sequences shows which
    // record was lost or wrongly kept, and that the order held.
    records.push_back(Mapped("f" + std::to_string(c.flag), c.flag, RandomBases(30, seed++)));
    if (c.kept) expected.push_back(records.back().seq);
  }
  const Drained d = WriteAndRead(records);
  std::vector<std::string> seqs;
  for (const ReadCopy& r : d.reads) seqs.push_back(r.seq);
  EXPECT_EQ(seqs, expected);
  EXPECT_FALSE(d.failed);
}

TEST_P(RecordTest, RecordWithoutSequenceGivesNothing) {
  const std::string seq = RandomBases(25, 3);
  // Flag 0x4 alone does not drop a record (see kFlagCases), so it is the empty sequence that makes
  // "none" vanish. The read after it shows that reading goes on.
  const Drained d = WriteAndRead({{"none", 0x4, "", "", 0}, Mapped("some", 0, seq)});
  ASSERT_EQ(d.reads.size(), 1u);
  EXPECT_EQ(d.reads[0].seq, seq);
}

TEST_P(RecordTest, MissingQualitiesGiveNoQualityText) {
  const std::string seq = RandomBases(25, 4);
  // The empty quality string stands for missing qualities. The read itself must still come out,
  // only with has_qual false.
  const Drained d = WriteAndRead({{"noqual", 0, seq, "", 100}});
  ASSERT_EQ(d.reads.size(), 1u);
  EXPECT_EQ(d.reads[0].seq, seq);
  EXPECT_FALSE(d.reads[0].has_qual);
}

TEST_P(RecordTest, SequenceAndQualitiesAsStored) {
  // The sixteen letters are the format's base codes 0 to 15 in order, and the qualities include
  // both ends of the range, '!' (0) and '~' (93). Flag 0x10 marks a reverse-strand read, which
  // must come out as stored, not reverse-complemented. The second record has five bases, so its
  // last packed byte is only half used.
  const Drained d = WriteAndRead({{"all", 0x10, "=ACMGRSVTWYHKDBN", "!+5?I~#$%&'()*,-", 100},
                                  {"odd", 0, "ACGTN", "!!!!~", 200}});
  ASSERT_EQ(d.reads.size(), 2u);
  EXPECT_EQ(d.reads[0].seq, "=ACMGRSVTWYHKDBN");
  EXPECT_EQ(d.reads[0].qual, "!+5?I~#$%&'()*,-");
  EXPECT_EQ(d.reads[1].seq, "ACGTN");
  EXPECT_EQ(d.reads[1].qual, "!!!!~");
}

TEST_P(RecordTest, HeaderWithoutRecordsGivesNothing) {
  const Drained d = WriteAndRead({});
  EXPECT_TRUE(d.opened);
  EXPECT_TRUE(d.reads.empty());
  EXPECT_FALSE(d.failed);
  EXPECT_TRUE(d.errors.empty());
}

TEST_P(RecordTest, BuffersFollowLongerAndShorterReads) {
  std::vector<FixtureRecord> records;
  // Growing and shrinking by turns: a buffer that is not enlarged fails at 300 or 1000, and one
  // that keeps its old length shows leftovers at 7 or 1. The length also seeds the bases.
  for (size_t len : {10, 300, 7, 1000, 1}) {
    records.push_back(Mapped("l" + std::to_string(len), 0, RandomBases(len, len)));
  }
  const Drained d = WriteAndRead(records);
  ASSERT_EQ(d.reads.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(d.reads[i].seq, records[i].seq);
    EXPECT_EQ(d.reads[i].qual, records[i].qual);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, RecordTest,
                         testing::Values(Format{"bam", "wb"}, Format{"sam", "w"},
                                         Format{"sam_gz", "wz"}),
                         [](const testing::TestParamInfo<Format>& info) {
                           return std::string(info.param.name);
                         });

// Quality values above 93 cannot be written as SAM text; BAM can hold them.
TEST(RecordQualities, ValuesAbove93ShowAsTilde) {
  TempDir dir;
  const std::string path = dir.path("high.bam");
  std::string qual = "I";
  qual.push_back(static_cast<char>(33 + 94));
  // Qualities are given as text with 33 added, so these two stand for 94 and 200. Both are above
  // 93, the highest value with a printable character ('~' is 33 + 93), and so both are expected as
  // '~'.
  qual.push_back(static_cast<char>(33 + 200));
  WriteAlignments(path, "wb", {{"high", 0, "ACG", qual, 10}}, kChr1Length);
  const Drained d = ReadAll(path);
  ASSERT_EQ(d.reads.size(), 1u);
  EXPECT_EQ(d.reads[0].qual, "I~~");
}

}  // namespace

namespace {

// Every code in either half of a byte, at every length up to a few hundred
// bases (odd ones, and those around the 32 bases decoded at a time,
// included): the text of the format's table, and nothing written past it.
TEST(RecordBases, EveryCodeDecodesAtEveryLength) {
  const char* const kCodes = "=ACMGRSVTWYHKDBN";
  std::vector<uint8_t> packed(256 + 20);
  // Multiplying by an odd number makes the first 256 bytes take every byte value once, so every
  // pair of codes occurs. The 20 bytes more bring the longest length to 552 bases.
  for (size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<uint8_t>(i * 167 + 3);
  for (uint64_t len = 0; len <= 2 * packed.size(); ++len) {
    std::string expected;
    // The first base of a pair lies in the high four bits, so an even i shifts by 4 and an odd i
    // by 0.
    for (uint64_t i = 0; i < len; ++i) expected += kCodes[(packed[i / 2] >> (i % 2 ? 0 : 4)) & 15];
    // One byte more than the bases need, set to '!', which is no base letter: a write past the end
    // would change it and fail the comparison.
    std::string out(len + 1, '!');
    DecodeBases(packed.data(), len, &out[0]);
    ASSERT_EQ(out, expected + "!") << "length " << len;
  }
}

}  // namespace

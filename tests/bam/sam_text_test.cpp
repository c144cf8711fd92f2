// SAM text with lines that cannot be parsed: each reported with its line
// number, skipped, and reading goes on with the next line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BamDrain.h"
#include "BamFixtures.h"
#include "TempDir.h"

namespace {

const std::string kHeader = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:1000\n";  // lines 1-2

// Writes the eleven mandatory fields, with flag 4 and no reference, position or CIGAR, so the line
// parses under any header or none. One 'I' per base keeps the two lengths equal.
std::string Unmapped(const std::string& name, const std::string& seq) {
  return name + "\t4\t*\t0\t0\t*\t*\t0\t0\t" + seq + "\t" + std::string(seq.size(), 'I') + "\n";
}

// The line number is the seed, so a read's bases tell which line it came from.
std::string Sequence(int i) {
  return RandomBases(20, 100 + i);
}

// The header, then good records, with `bad` in place of the records at the
// given (1-based) line numbers.
std::string SamText(int lines, const std::vector<int>& bad_lines, const std::string& bad) {
  std::string text = kHeader;
  for (int line = 3; line <= lines; ++line) {
    const bool is_bad = std::find(bad_lines.begin(), bad_lines.end(), line) != bad_lines.end();
    text += is_bad ? bad + "\n" : Unmapped("r" + std::to_string(line), Sequence(line));
  }
  return text;
}

std::vector<std::string> GoodSequences(int lines, const std::vector<int>& bad_lines) {
  std::vector<std::string> seqs;
  // Must run over the same lines as the loop in SamText, or the expected reads no longer match the
  // text.
  for (int line = 3; line <= lines; ++line) {
    if (std::find(bad_lines.begin(), bad_lines.end(), line) == bad_lines.end()) {
      seqs.push_back(Sequence(line));
    }
  }
  return seqs;
}

std::vector<std::string> SequencesOf(const Drained& d) {
  std::vector<std::string> seqs;
  for (const ReadCopy& r : d.reads) seqs.push_back(r.seq);
  return seqs;
}

struct BadLineCase {
  const char* name;
  const char* line;
};

void PrintTo(const BadLineCase& c, std::ostream* os) {
  *os << c.name;
}

// Each line has one kind of fault. The CIGAR case names chr1, which the header declares, so that
// only 5M against four bases is wrong; the last case has ten of the eleven mandatory fields.
const BadLineCase kBadLines[] = {
    {"TwoFields", "bad\tline"},
    {"Empty", ""},
    {"QualityShorterThanSequence", "q\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tII"},
    {"FlagNotANumber", "f\tx\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII"},
    {"CigarLongerThanSequence", "c\t0\tchr1\t1\t60\t5M\t*\t0\t0\tACGT\tIIII"},
    {"MissingQualityField", "m\t4\t*\t0\t0\t*\t*\t0\t0\tACGT"},
};

// Each bad line, in plain and in BGZF-compressed SAM text.
class BadSamLine : public testing::TestWithParam<std::tuple<BadLineCase, bool>> {
 protected:
  Drained WriteAndRead(const std::string& text) {
    const bool compressed = std::get<1>(GetParam());
    path_ = dir_.path(compressed ? "in.sam.gz" : "in.sam");
    compressed ? WriteBgzfText(path_, text) : WriteText(path_, text);
    return ReadAll(path_);
  }
  // Call it after WriteAndRead, which sets path_; before that the expected message would have an
  // empty file name.
  std::string ParseError(int line) const {
    return "Error: " + path_ + ": cannot parse line " + std::to_string(line);
  }

  TempDir dir_;
  std::string path_;
};

TEST_P(BadSamLine, InTheMiddleIsReportedAndSkipped) {
  const std::string bad = std::get<0>(GetParam()).line;
  const Drained d = WriteAndRead(SamText(10, {6}, bad));
  EXPECT_EQ(d.errors, std::vector<std::string>{ParseError(6)});
  EXPECT_EQ(SequencesOf(d), GoodSequences(10, {6}));
  EXPECT_TRUE(d.failed);
}

TEST_P(BadSamLine, FirstAndLastRecordsToo) {
  const std::string bad = std::get<0>(GetParam()).line;
  const Drained d = WriteAndRead(SamText(8, {3, 8}, bad));
  EXPECT_EQ(d.errors, (std::vector<std::string>{ParseError(3), ParseError(8)}));
  EXPECT_EQ(SequencesOf(d), GoodSequences(8, {3, 8}));
  EXPECT_TRUE(d.failed);
}

INSTANTIATE_TEST_SUITE_P(Lines, BadSamLine,
                         testing::Combine(testing::ValuesIn(kBadLines), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<BadLineCase, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Bgzf" : "Plain");
                         });

TEST(SamText, LastLineCutShortIsReported) {
  TempDir dir;
  const std::string path = dir.path("cut.sam");
  std::string text = SamText(6, {}, "");
  // The last line ends in 20 qualities and a newline. Dropping 8 bytes takes the newline and 7
  // qualities, which leaves 13 for 20 bases.
  text.resize(text.size() - 8);  // into the last record's qualities, no newline
  WriteText(path, text);
  const Drained d = ReadAll(path);
  EXPECT_EQ(d.errors, std::vector<std::string>{"Error: " + path + ": cannot parse line 6"});
  EXPECT_EQ(SequencesOf(d), GoodSequences(5, {}));
  EXPECT_TRUE(d.failed);
}

TEST(SamText, ManyBadLinesAreSummedUpAfterTheFirstTen) {
  TempDir dir;
  const std::string path = dir.path("many.sam");
  std::vector<int> bad;
  for (int line = 4; line <= 30; line += 2) bad.push_back(line);  // 14 lines
  WriteText(path, SamText(31, bad, "bad"));
  const Drained d = ReadAll(path);
  ASSERT_EQ(d.errors.size(), 11u);
  EXPECT_EQ(d.errors[9], "Error: " + path + ": cannot parse line 22");
  EXPECT_EQ(d.errors[10], "Error: " + path + ": 4 more lines cannot be parsed");
  EXPECT_EQ(SequencesOf(d), GoodSequences(31, bad));
  EXPECT_TRUE(d.failed);
}

TEST(SamText, HeaderThatCannotBeReadIsRefused) {
  TempDir dir;
  const std::string path = dir.path("header.sam");
  // Unlike a bad record line, a bad header line is not skipped: the file does not open, even
  // though a good record follows.
  WriteText(path, "@HD\tVN:1.6\n@X\tbroken\n" + Unmapped("r", "ACGT"));
  const Drained d = ReadAll(path);
  EXPECT_FALSE(d.opened);
  EXPECT_TRUE(OneErrorNaming(d, path));
}

TEST(SamText, WithoutHeaderReadsTheRecords) {
  TempDir dir;
  const std::string path = dir.path("bare.sam");
  // These records name no reference, so they need no @SQ line.
  WriteText(path, Unmapped("a", "ACGTA") + Unmapped("b", "GGCCA"));
  const Drained d = ReadAll(path);
  EXPECT_EQ(SequencesOf(d), (std::vector<std::string>{"ACGTA", "GGCCA"}));
  EXPECT_FALSE(d.failed);
}

}  // namespace

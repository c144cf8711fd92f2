// What the first bytes of an input given without --bam say it holds; the
// near misses that must stay FASTA/FASTQ matter as much as the hits.
#include <gtest/gtest.h>

#include <string>

#include "io/fastx/FastxInput.h"

namespace {

TEST(InputKind, FirstBytesTellWhatAnInputHolds) {
  const std::string sam_line = "r1\t16\tchr1\t100\t60\t4M\t*\t0\t0\tACGT\tIIII\n";
  struct Case {
    std::string start;
    InputKind kind;
  };
  const Case cases[] = {
      {"", InputKind::FastaOrFastq},
      {"@r1\nACGT\n+\nIIII\n", InputKind::FastaOrFastq},
      {">chr1 a genome\nACGT\n", InputKind::FastaOrFastq},
      {"@HDR2 a read named like a header\nACGT\n+\nIIII\n", InputKind::FastaOrFastq},
      // A FASTQ header whose comment has as many tab-separated numbers as an
      // alignment line: SAM read names never begin with '@'.
      {"@r1\t16\tchr1\t100\t60\t4M\t*\t0\t0\tACGT\tIIII\nACGT\n+\nIIII\n", InputKind::FastaOrFastq},
      {std::string("BAM\1") + std::string(8, '\0'), InputKind::Bam},
      {"CRAM\3\1", InputKind::Cram},
      {"@HD\tVN:1.6\tSO:coordinate\n", InputKind::Sam},
      {"@SQ\tSN:chr1\tLN:1000\n", InputKind::Sam},
      {"@CO\tfree text\n", InputKind::Sam},
      {sam_line, InputKind::Sam},
      {sam_line.substr(0, 30), InputKind::Sam},  // SEQ goes on past the bytes looked at
      {"r1\tx16\tchr1\t100\t60\t4M\t*\t0\t0\tACGT\tIIII\n", InputKind::Other},
      {"r1\t16\tchr1\t100\n", InputKind::Other},
      {"\x1f\x8b\x08\0", InputKind::Other},  // compressed twice
      {std::string("@r1\nAC\0GT\n+\nIIIII\n", 17), InputKind::Other},
      {"@r1\nACGT\x7f\n", InputKind::Other},
      {"sample\tlane\n1\t2\n", InputKind::Other},
      {"ACGTACGT\n", InputKind::Other},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KindOfInputStart(c.start.data(), c.start.size()), c.kind)
        << ::testing::PrintToString(c.start);
}

}  // namespace

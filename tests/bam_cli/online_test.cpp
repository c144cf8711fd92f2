// --online with --bam: the line of the FASTA/FASTQ runs after every 100000th
// read hashed (records left out by their flags do not count), from SAM and
// BAM, at one thread and at four.

#include <string>
#include <vector>

#include "BamCliUtil.h"

namespace bam_cli {
namespace {

// `kept` reads as unplaced records, with a duplicate (0x400) or a failed
// (0x200) record after every 100th.
std::vector<Alignment> RecordsWithLeftOutOnes(uint64_t kept) {
  std::vector<Alignment> records;
  for (uint64_t i = 0; i < kept; ++i) {
    const cli_test::Read read = cli_test::Reads().read(i);
    Alignment a;
    a.flag = 0x4;
    a.seq = read.seq;
    a.qual = read.qual;
    records.push_back(a);
    if (i % 100 == 99) {
      a.flag = i % 200 == 99 ? 0x404 : 0x204;
      a.seq = cli_test::Reads().read(kept + i).seq;
      a.qual = std::string(a.seq.size(), 'I');
      records.push_back(a);
    }
  }
  return records;
}

TEST(BamCliOnline, PrintsTheLinesOfTheSameReadsAsFastq) {
  TempDir dir;
  const std::vector<Alignment> records = RecordsWithLeftOutOnes(120000);
  const std::string sam = dir.path("reads.sam"), bam = dir.path("reads.bam");
  WriteSam(sam, records);
  SamToBam(sam, bam);
  WriteFile(dir.path("reads.fq"), cli_test::FastqOf(HashedReads(records)));

  const std::vector<std::string> options = {"--online", "-q",   "0,20", "-k", "25,31",
                                            "-e",       "0.05", "-s",   "11", "--tsv"};
  std::vector<std::string> fastq = options;
  for (const char* a : {"-o", "fastq.tsv", "reads.fq"}) fastq.push_back(a);
  const ProgramResult expected = cli_test::RunCorvane(fastq, dir.root());
  ASSERT_EQ(expected.status, 0) << expected.err;
  ASSERT_EQ(expected.out.rfind("100K reads  -- ", 0), 0u) << expected.out;
  ASSERT_EQ(Lines(expected.out).size(), 1u) << expected.out;

  for (const std::string& input : {sam, bam}) {
    // The ThreadSanitizer build looks at the threaded runs only.
    for (const char* t : {"1", "4"}) {
      if (kThreadSanitizerBuild && std::string(t) == "1") continue;
      std::vector<std::string> args = options;
      for (const char* a : {"--bam", "-t", t, "-o", "bam.tsv"}) args.push_back(a);
      args.push_back(input);
      const ProgramResult r = cli_test::RunCorvane(args, dir.root());
      EXPECT_EQ(r.status, 0) << cli_test::Describe(args) << "\n" << r.err;
      EXPECT_EQ(r.err, "") << cli_test::Describe(args);
      EXPECT_EQ(r.out, expected.out) << cli_test::Describe(args);
      EXPECT_EQ(ReadFile(dir.path("bam.tsv")), ReadFile(dir.path("fastq.tsv")))
          << cli_test::Describe(args);
    }
  }
}

}  // namespace
}  // namespace bam_cli

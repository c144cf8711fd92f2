// CRAM input: the records of a CRAM file give what the same records give as
// BAM or SAM text; without its reference a CRAM file is one error and the run
// goes on with the other files.

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "BamCliUtil.h"

namespace bam_cli {
namespace {

// Writes one set of records in several formats, runs the estimator on each, and requires identical
// output folders, so the format of the input cannot show in the results. Totals are also checked
// against an exact count made in the test itself, because runs that agree could still all be
// wrong. Other tests take a CRAM file's reference away, or mix the formats in one run on one and
// four threads. The three thresholds and two k here make six pairs, which sets the number of
// sketch files expected below.
const std::vector<std::string> kPairs = {"-q", "0,20,30", "-k", "21,31", "-e", "0.05"};

// Reads on chr1 of every kind, and records that give nothing: without
// sequence, failing quality checks, duplicates.
std::vector<Alignment> MixedRecords(const std::string& chr1) {
  // Gives 150 placed reads and then 150 / 10 + 1 = 16 unplaced ones, so the indices 10 to 40 used
  // below all pick placed reads.
  std::vector<Alignment> records = ReadsOn(chr1, 150, 23);
  Alignment noqual = records[10];
  noqual.name = "noqual";
  noqual.qual = "*";
  Alignment noseq = records[20];
  noseq.name = "noseq";
  // Both fields become "*" together, since qualities without bases would not match in length;
  // SamLine then writes "*" as the CIGAR too.
  noseq.seq = noseq.qual = "*";
  Alignment qcfail = records[30], duplicate = records[40];
  qcfail.name = "qcfail";
  // The bases stay those of a normal read, so hashing this record by mistake would raise the total
  // above ExactF1, which drops flags 0x200 and 0x400.
  qcfail.flag |= 0x200;
  duplicate.name = "duplicate";
  duplicate.flag |= 0x400;
  // The copies carry positions of earlier reads, so the file is no longer in position order; the
  // header written by SamHeader says unsorted, which allows this.
  records.insert(records.begin() + 50, {noqual, noseq, qcfail, duplicate});
  return records;
}

TEST(BamCliCram, GivesTheFilesOfTheSameRecordsAsBamAndSam) {
  AlignmentFiles files;
  const std::vector<Alignment> records = MixedRecords(files.chr1());
  // Each call writes in.sam anew with the same text before converting it, so this path stays
  // valid. The reference FASTA exists only once the CRAM call has run.
  const std::string sam = files.write("in", records, Format::Sam);
  const std::string bam = files.write("in", records, Format::Bam);
  const std::string cram = files.write("in", records, Format::Cram);
  const std::string with_reference = "--reference=" + files.reference();

  struct Run {
    std::vector<std::string> options;
    std::string input;
  };
  const std::vector<Run> runs = {
      {{}, sam},
      {{}, bam},
      {{with_reference}, cram},
      {{}, cram},  // the reference that the header names
      {{with_reference, "-t", "4"}, cram},
      {{"-t", "4"}, bam},
  };
  std::vector<std::string> dirs;
  std::vector<std::vector<std::string>> command_lines;
  for (const Run& run : runs) {
    // The name takes the size before the push, so the folders are run0 to run5, in the order of
    // `runs`.
    dirs.push_back(files.path("run" + std::to_string(dirs.size())));
    ASSERT_EQ(::mkdir(dirs.back().c_str(), 0755), 0);
    std::vector<std::string> options = kPairs;
    options.insert(options.end(), run.options.begin(), run.options.end());
    options.push_back("--binary");
    // Every run uses the same output prefix in a folder of its own, so file names match across
    // folders and can be compared directly.
    command_lines.push_back(BamArgs(options, dirs.back() + "/run", {run.input}));
  }
  const std::vector<ProgramResult> results = cli_test::RunCorvaneTogether(command_lines);
  for (size_t i = 0; i < results.size(); ++i)
    cli_test::ExpectQuietSuccess(results[i], command_lines[i]);
  const std::vector<std::string> names = cli_test::EntriesOf(dirs[0]);
  ASSERT_EQ(names.size(), 6u);
  for (size_t i = 1; i < dirs.size(); ++i)
    cli_test::ExpectSameFiles(dirs[i], dirs[0], Describe(runs[i].options, {runs[i].input}));
  for (const char* q : {"0", "20", "30"}) {
    for (const char* k : {"21", "31"}) {
      const std::string sketch = ReadFile(dirs[0] + "/run_Q_" + q + "_k_" + k);
      // One folder is enough here, as the others were just compared with it. The noqual record
      // counts with empty qualities, while noseq, qcfail and duplicate add nothing.
      EXPECT_EQ(SketchTotal(sketch), ExactF1(records, std::stoul(q), std::stoul(k)))
          << "Q " << q << ", k " << k;
    }
  }
}

// The real records as CRAM that holds its own bases (no reference needed).
TEST(BamCliCram, RealRecordsGiveTheResultsOfTheirBam) {
  SKIP_UNDER_THREAD_SANITIZER();
  TempDir dir;
  const std::string bam = SharedData("sample_2000.bam");
  const std::string cram = dir.path("sample_2000.cram");
  Samtools({"view", "--no-PG", "-C", "--output-fmt-option", "no_ref=1", "-o", cram, bam});
  const std::vector<std::string> options = {"-q", "0,20,30", "-k", "21,31,55"};
  // Results go to the temporary folder, never beside the checked-in input.
  cli_test::ExpectQuietSuccess(RunBam(options, dir.path("bam.results"), {bam}), options);
  cli_test::ExpectQuietSuccess(RunBam(options, dir.path("cram.results"), {cram}), options);
  const std::string results = ReadFile(dir.path("bam.results"));
  // Three thresholds times three k give nine results.
  EXPECT_EQ(cli_test::ParsePlain(results).size(), 9u);
  EXPECT_EQ(ReadFile(dir.path("cram.results")), results);
}

// ---------------------------------------------------------------- no reference

struct MissingCase {
  const char* name;
  bool remove_fasta;
  bool remove_index;
  const char* reference;  // --reference: "" none, "none.fa" missing, "other.fa" another one
};

void PrintTo(const MissingCase& c, std::ostream* os) {
  *os << c.name;
}

// Where the option names a missing file, the FASTA from the header is still in place, and the run
// must fail all the same.
const MissingCase kMissingCases[] = {
    {"FastaAndIndexGone", true, true, ""},
    {"FastaGoneIndexLeft", true, false, ""},
    {"ReferenceOptionNamesNoFile", false, false, "none.fa"},
    {"ReferenceOptionNamesAnotherSequence", true, true, "other.fa"},
};

class BamCliCramWithoutReference
    : public ::testing::TestWithParam<std::tuple<MissingCase, const char*>> {};

// One "Error: " line naming the CRAM file, status 1; the files before and after
// it are read and the results written.
TEST_P(BamCliCramWithoutReference, IsOneErrorAndTheOtherFilesAreRead) {
  const MissingCase& c = std::get<0>(GetParam());
  const std::string threads = std::get<1>(GetParam());
  if (threads == "1") SKIP_UNDER_THREAD_SANITIZER();
  AlignmentFiles files;
  const std::vector<Alignment> before = ReadsOn(files.chr1(), 40, 1),
                               inside = ReadsOn(files.chr1(), 40, 2),
                               after = ReadsOn(files.chr1(), 40, 3);
  // All three files must be written before anything is removed, because samtools needs the FASTA
  // to make the CRAM.
  const std::vector<std::string> inputs = {files.write("before", before, Format::Bam),
                                           files.write("inside", inside, Format::Cram),
                                           files.write("after", after, Format::Sam)};
  if (c.remove_fasta) {
    ASSERT_EQ(std::remove(files.reference().c_str()), 0);
  }
  if (c.remove_index) {
    ASSERT_EQ(std::remove((files.reference() + ".fai").c_str()), 0);
  }
  std::vector<std::string> options = {"-k", "31", "-e", "0.05", "--tsv", "-t", threads};
  if (*c.reference) {
    const std::string reference = files.path(c.reference);
    // Same sequence name and length as the real reference (5000 bases), but another seed, so only
    // the bases differ.
    if (std::string(c.reference) == "other.fa") WriteReference(reference, RandomBases(5000, 99));
    options.push_back("--reference=" + reference);
  }
  const std::string out = files.path("results.tsv");
  const ProgramResult r = RunBam(options, out, inputs);
  EXPECT_EQ(r.status, 1) << Describe(options, inputs);
  EXPECT_TRUE(OneErrorNaming(r.err, inputs[1]));
  EXPECT_EQ(r.out, "");
  const std::vector<ResultRow> rows = cli_test::ParseTsv(ReadFile(out));
  ASSERT_EQ(rows.size(), 1u);
  // The reads of `inside` are left out of the sum: the failed CRAM file must add nothing to the
  // total.
  EXPECT_EQ(rows[0].F1, ExactF1(before, 0, 31) + ExactF1(after, 0, 31));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BamCliCramWithoutReference,
    ::testing::Combine(::testing::ValuesIn(kMissingCases), ::testing::Values("1", "4")),
    [](const ::testing::TestParamInfo<std::tuple<MissingCase, const char*>>& info) {
      return std::string(std::get<0>(info.param).name) + "_t" + std::get<1>(info.param);
    });

// ---------------------------------------------------------------- threads

// Files of all three kinds in one run: -t 4 writes what -t 1 writes. (Under
// ThreadSanitizer, with the smaller BAM.)
TEST(BamCliMixedFormats, FourThreadsWriteWhatOneThreadWrites) {
  AlignmentFiles files;
  const std::vector<Alignment> records = MixedRecords(files.chr1());
  const bool small = kThreadSanitizerBuild;
  const std::vector<std::string> inputs = {
      SharedData("sample_2000.sam"), files.write("in", records, Format::Cram),
      SharedData(small ? "sample_2000.bam" : "sample_qcfail.bam")};
  const std::vector<std::string> six_pairs = {
      "-q", "0,20", "-k", "21,31,55", "-e", "0.05", "--reference=" + files.reference()};
  std::vector<std::vector<std::string>> command_lines;
  for (const char* t : {"1", "4"}) {
    const std::string dir = files.path(std::string("t") + t);
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    // Both forms can share a folder: the sketches get names with a _Q_ and _k_ suffix, while the
    // table is the plain file "run". That makes 6 + 1 = 7 entries.
    for (const char* form : {"--binary", "--tsv"}) {
      std::vector<std::string> options = six_pairs;
      options.insert(options.end(), {"-t", t, form});
      command_lines.push_back(BamArgs(options, dir + "/run", inputs));
    }
  }
  const std::vector<ProgramResult> results = cli_test::RunCorvaneTogether(command_lines);
  for (size_t i = 0; i < results.size(); ++i)
    cli_test::ExpectQuietSuccess(results[i], command_lines[i]);
  EXPECT_EQ(cli_test::EntriesOf(files.path("t1")).size(), 7u);
  cli_test::ExpectSameFiles(files.path("t4"), files.path("t1"), "-t 4 vs -t 1");
  const std::vector<ResultRow> rows = cli_test::ParseTsv(ReadFile(files.path("t1/run")));
  ASSERT_EQ(rows.size(), 6u);
  const uint64_t bam_f1 = small ? 88405u : 748378u;  // Q 0, k 31
  // Rows go through k within each Q, so rows[1] is Q 0, k 31. F1 is a total, so repeated reads
  // count again: with the smaller BAM the two samples give 88405 + 88405 = 176810, otherwise 88405
  // + 748378 = 836783, plus the CRAM's share.
  EXPECT_EQ(rows[1].F1, 88405u + ExactF1(records, 0, 31) + bam_f1);
}

}  // namespace
}  // namespace bam_cli

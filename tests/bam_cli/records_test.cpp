// What --bam makes of single records, written as SAM text, BAM and CRAM: which
// flags leave a record out, strands, records without sequence or qualities,
// Phred+64 cutoffs, files without records and the output it writes.

#include <iterator>
#include <string>
#include <vector>

#include "BamCliUtil.h"

namespace bam_cli {
namespace {

// A record with good qualities except a few, placed where its bases come from.
Alignment Piece(const std::string& chr1, const std::string& name, size_t from, size_t len,
                uint16_t flag = 0) {
  Alignment a;
  a.name = name;
  a.flag = flag;
  a.pos = static_cast<int64_t>(from) + 1;
  a.seq = chr1.substr(from, len);
  a.qual = std::string(len, 'E');
  a.qual[len / 3] = '#';
  a.qual[len / 2] = '5';
  return a;
}

// Cutoffs and sizes of the runs below: every quality kind above matters to one.
const std::vector<std::string> kPairs = {"-q", "0,30", "-k", "21,31", "-e", "0.05"};

std::vector<uint64_t> ExactF1s(const std::vector<Alignment>& records) {
  return {ExactF1(records, 0, 21), ExactF1(records, 0, 31), ExactF1(records, 30, 21),
          ExactF1(records, 30, 31)};
}

std::vector<std::string> With(std::vector<std::string> options,
                              const std::vector<std::string>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

// Runs `options` with --binary on every input set at the same time, each into
// a folder of its own; expects every folder to hold the files of the first,
// byte for byte.
void ExpectSameSketches(const AlignmentFiles& files, const std::vector<std::string>& options,
                        const std::vector<std::vector<std::string>>& input_sets,
                        const std::string& what) {
  std::vector<std::string> dirs;
  std::vector<std::vector<std::string>> command_lines;
  for (size_t i = 0; i < input_sets.size(); ++i) {
    dirs.push_back(files.path("sketches_" + std::to_string(i)));
    ASSERT_EQ(::mkdir(dirs.back().c_str(), 0755), 0);
    command_lines.push_back(
        BamArgs(With(options, {"--binary"}), dirs.back() + "/run", input_sets[i]));
  }
  const std::vector<ProgramResult> results = cli_test::RunCorvaneTogether(command_lines);
  for (size_t i = 0; i < results.size(); ++i)
    cli_test::ExpectQuietSuccess(results[i], command_lines[i]);
  ASSERT_FALSE(cli_test::EntriesOf(dirs[0]).empty());
  for (size_t i = 1; i < dirs.size(); ++i) cli_test::ExpectSameFiles(dirs[i], dirs[0], what);
}

// ---------------------------------------------------------------- flags

struct FlagCase {
  const char* name;
  uint16_t flag;
  bool hashed;
};

// Flags of a record and whether a --bam run hashes it.
const FlagCase kFlagCases[] = {
    {"QcFail", 0x200, false},
    {"Duplicate", 0x400, false},
    {"QcFailAndDuplicate", 0x600, false},
    {"QcFailUnmapped", 0x204, false},
    {"DuplicateReverse", 0x410, false},
    {"DuplicateSecondary", 0x500, false},
    {"EveryOtherBitWithQcFail", 0xBFF, false},
    {"Plain", 0x0, true},
    {"Unmapped", 0x4, true},
    {"Reverse", 0x10, true},
    {"Secondary", 0x100, true},
    {"Supplementary", 0x800, true},
    {"PairedFirstProper", 0x63, true},
    {"PairedSecondMateUnmapped", 0x89, true},
    {"EveryBitButQcFailAndDuplicate", 0x9FF, true},
};

// ---------------------------------------------------------------- per format

class BamCliRecords : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override { SKIP_UNDER_THREAD_SANITIZER(); }
  Format format() const { return GetParam(); }
  std::vector<std::string> options(const std::vector<std::string>& pairs) const {
    return With(pairs, files_.readOptions(format()));
  }
  std::string write(const std::string& stem, const std::vector<Alignment>& records) {
    return files_.write(stem, records, format());
  }
  AlignmentFiles files_;
};

INSTANTIATE_TEST_SUITE_P(Formats, BamCliRecords, kAllFormats, FormatName);

// A record of every case in one file, between two plain ones, each of another
// length: those flagged 0x200 or 0x400 add nothing, not even to the totals;
// every other one is hashed like a plain record.
TEST_P(BamCliRecords, OnlyQcFailAndDuplicateFlagsLeaveRecordsOut) {
  const std::string& chr1 = files_.chr1();
  const Alignment before = Piece(chr1, "before", 100, 60), after = Piece(chr1, "after", 4500, 75);
  std::vector<Alignment> flagged = {before}, hashed = {before};
  std::string contributions = "k-mers (Q 0, k 21) of the records:";
  for (size_t i = 0; i < std::size(kFlagCases); ++i) {
    const FlagCase& c = kFlagCases[i];
    Alignment a = Piece(chr1, c.name, 300 + 250 * i, 40 + 3 * i, c.flag);
    flagged.push_back(a);
    a.flag = 0;
    if (c.hashed) hashed.push_back(a);
    contributions += std::string(" ") + c.name + " " + std::to_string(ExactF1({a}, 0, 21));
  }
  flagged.push_back(after);
  hashed.push_back(after);
  ExpectSameSketches(files_, options(kPairs),
                     {{write("hashed", hashed)}, {write("flagged", flagged)}},
                     "flagged records vs the hashed ones alone");
  std::vector<uint64_t> totals;
  for (const char* pair : {"Q_0_k_21", "Q_0_k_31", "Q_30_k_21", "Q_30_k_31"})
    totals.push_back(SketchTotal(ReadFile(files_.path(std::string("sketches_1/run_") + pair))));
  EXPECT_EQ(totals, ExactF1s(hashed)) << contributions;
}

// A read stored on the reverse strand has its bases reverse complemented and
// its qualities reversed: it gives what the read gives as it was sequenced.
TEST_P(BamCliRecords, ReverseStrandTwinGivesTheSameSketches) {
  std::vector<Alignment> forward = ReadsOn(files_.chr1(), 60, 17);
  std::vector<Alignment> reverse;
  for (Alignment& a : forward) {
    a.flag &= 0x4;
    Alignment twin = a;
    twin.flag |= 0x10;
    twin.seq = ReverseComplement(a.seq);
    twin.qual.assign(a.qual.rbegin(), a.qual.rend());
    reverse.push_back(twin);
  }
  const std::string reverse_file = write("reverse", reverse);
  const std::vector<std::string> pairs = {"-q", "0,20,30", "-k", "21,31", "-e", "0.05"};
  ExpectSameSketches(files_, options(pairs), {{write("forward", forward)}, {reverse_file}},
                     "reverse-strand twins");
  TempDir out;
  EXPECT_EQ(F1Column(TsvRows(out.root(), options(kPairs), {reverse_file})), ExactF1s(forward));
}

// SEQ "*" (with QUAL "*", placed or not): the record gives nothing.
TEST_P(BamCliRecords, RecordWithoutSequenceGivesNothing) {
  const std::string& chr1 = files_.chr1();
  Alignment placed = Piece(chr1, "noseq", 500, 1);
  placed.seq = "*";
  placed.qual = "*";
  Alignment unplaced = placed;
  unplaced.flag = 0x4;
  const Alignment a = Piece(chr1, "a", 100, 80), b = Piece(chr1, "b", 2000, 70);
  ExpectSameSketches(files_, options(kPairs),
                     {{write("plain", {a, b})}, {write("with", {placed, a, unplaced, b, placed})}},
                     "records without sequence");
  TempDir out;
  for (const ResultRow& row :
       TsvRows(out.root(), options(kPairs), {write("only", {placed, unplaced})})) {
    EXPECT_EQ(row, (ResultRow{row.q, row.k, 0, 0, 0}));
  }
}

// QUAL "*": every base other than N passes every cutoff; a record with
// qualities next to it keeps its own.
TEST_P(BamCliRecords, RecordWithoutQualitiesPassesEveryCutoff) {
  const std::string& chr1 = files_.chr1();
  Alignment first = Piece(chr1, "first", 100, 80), last = Piece(chr1, "last", 2000, 90);
  first.qual = last.qual = "*";
  first.seq[40] = 'N';
  Alignment low = Piece(chr1, "low", 1000, 85);
  low.qual = std::string(85, '#');
  const std::vector<Alignment> records = {first, low, last};
  const std::string input = write("noqual", records);
  TempDir out;
  const std::vector<ResultRow> rows =
      TsvRows(out.root(), options({"-q", "0,30,94", "-k", "21", "-e", "0.05"}), {input});
  const uint64_t without_low = ExactF1({first, last}, 0, 21);
  EXPECT_EQ(F1Column(rows),
            (std::vector<uint64_t>{without_low + ExactF1({low}, 0, 21), without_low, without_low}));
  // The quality-less records alone: the same table at every cutoff (the
  // files differ in the pair they record).
  const std::string dir = files_.path("cutoffs");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  const std::vector<std::string> cutoffs =
      options({"-q", "0,30,94", "-k", "21", "-e", "0.05", "--binary"});
  cli_test::ExpectQuietSuccess(RunBam(cutoffs, dir + "/run", {write("unqualified", {first, last})}),
                               cutoffs);
  const std::string q0 = SketchBody(ReadFile(dir + "/run_Q_0_k_21"));
  EXPECT_EQ(SketchTotal(q0), without_low);
  EXPECT_TRUE(SketchBody(ReadFile(dir + "/run_Q_30_k_21")) == q0);
  EXPECT_TRUE(SketchBody(ReadFile(dir + "/run_Q_94_k_21")) == q0);
}

// With --q64 a base passes -q 10 when its Phred quality is at least 41 (the
// stored value plus 33 reaches 10 + 64): the cutoff of -q 41 without --q64.
TEST_P(BamCliRecords, Q64CutoffTenPassesPhred41AndAbove) {
  const std::string& chr1 = files_.chr1();
  Alignment at41 = Piece(chr1, "at41", 100, 40), at40 = Piece(chr1, "at40", 1000, 40),
            split = Piece(chr1, "split", 2000, 51);
  at41.qual = std::string(40, 'J');
  at40.qual = std::string(40, 'I');
  split.qual = std::string(25, 'J') + "I" + std::string(25, 'J');
  const std::string input = write("q64", {at41, at40, split});
  const std::vector<std::string> q64 = options({"--q64", "-q", "10", "-k", "21", "-e", "0.05"});
  TempDir out;
  const std::vector<ResultRow> rows = TsvRows(out.root(), q64, {input});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].q, 10u);
  EXPECT_EQ(rows[0].F1, 20u + 10u);
  EXPECT_EQ(rows[0].F1, ExactF1({at41, at40, split}, 41, 21));

  std::vector<std::string> dirs;
  for (const auto& run : {q64, options({"-q", "41", "-k", "21", "-e", "0.05"})}) {
    dirs.push_back(out.path("run" + std::to_string(dirs.size())));
    ASSERT_EQ(::mkdir(dirs.back().c_str(), 0755), 0);
    cli_test::ExpectQuietSuccess(RunBam(With(run, {"--binary"}), dirs.back() + "/run", {input}),
                                 run);
  }
  EXPECT_TRUE(SketchBody(ReadFile(dirs[0] + "/run_Q_10_k_21")) ==
              SketchBody(ReadFile(dirs[1] + "/run_Q_41_k_21")));
}

// A header and no records: the results of an empty input, and success.
TEST_P(BamCliRecords, HeaderOnlyFileGivesTheResultsOfNoInput) {
  const std::string input = write("header", {});
  TempDir out;
  const std::vector<ResultRow> rows =
      TsvRows(out.root(), options({"-q", "0,20", "-k", "21,31", "-e", "0.05"}), {input});
  EXPECT_EQ(rows, (std::vector<ResultRow>{
                      {0, 21, 0, 0, 0}, {0, 31, 0, 0, 0}, {20, 21, 0, 0, 0}, {20, 31, 0, 0, 0}}));
}

// ---------------------------------------------------------------- real files

TEST(BamCliHeaderOnly, RealHeaderWithoutRecordsGivesTheResultsOfNoInput) {
  SKIP_UNDER_THREAD_SANITIZER();
  TempDir dir;
  const std::string header = dir.path("header.bam");
  Samtools({"view", "-b", "-H", "-o", header, SharedData("sample_2000.bam")});
  const std::vector<ResultRow> rows = TsvRows(dir.root(), {"-k", "31", "-e", "0.05"}, {header});
  EXPECT_EQ(rows, (std::vector<ResultRow>{{0, 31, 0, 0, 0}}));
  const std::string plain = dir.path("plain");
  cli_test::ExpectQuietSuccess(RunBam({"-k", "31"}, plain, {header}), {});
  EXPECT_EQ(ReadFile(plain), "Q = 0, k = 31\nF0 = 0\nf1 = 0\nF1 = 0\n");
}

// -o run -q 20 -k 31 --binary, run in an empty folder: one sketch file there,
// run_Q_20_k_31, holding the k-mer total of that pair.
TEST(BamCliSketchOutput, OneFileNamedAfterTheOutputTheCutoffAndTheSize) {
  SKIP_UNDER_THREAD_SANITIZER();
  TempDir cwd;
  const std::vector<std::string> args = {"-q", "20", "-k", "31", "--binary"};
  cli_test::ExpectQuietSuccess(RunBam(args, "run", {SharedData("sample_2000.bam")}, cwd.root()),
                               args);
  ASSERT_EQ(cwd.entries(), std::vector<std::string>{"run_Q_20_k_31"});
  const std::string sketch = ReadFile(cwd.path("run_Q_20_k_31"));
  EXPECT_EQ(sketch.size(), 32u + 4194596u) << "a preamble and the default table";
  EXPECT_EQ(SketchTotal(sketch), 1803u);
}

// Without -k there is no pair: every file is still read to its end, and the
// results hold the TSV header only (the plain form nothing, --binary no file).
TEST(BamCliNoKmerSize, ReadsEverythingAndWritesNoPair) {
  SKIP_UNDER_THREAD_SANITIZER();
  TempDir dir;
  const std::string input = SharedData("sample_2000.bam");
  EXPECT_TRUE(TsvRows(dir.root(), {"-q", "0,20"}, {input}).empty());
  EXPECT_EQ(ReadFile(dir.path("results.tsv")), "Q\tk\tF0\tf1\tF1\n");

  cli_test::ExpectQuietSuccess(RunBam({}, dir.path("plain"), {input}), {});
  EXPECT_EQ(ReadFile(dir.path("plain")), "");

  TempDir cwd;
  cli_test::ExpectQuietSuccess(RunBam({"--binary"}, "run", {input}, cwd.root()), {});
  EXPECT_TRUE(cwd.entries().empty());

  // A damaged file is still found, so it was read.
  const std::string cut = dir.path("cut.bam");
  CopyPrefix(input, cut, 150000);
  const std::string again = dir.path("again.bam");
  WriteFile(again, ReadFile(input));
  const ProgramResult r = RunBam({"--tsv"}, dir.path("cut.tsv"), {input, cut, again});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(OneErrorNaming(r.err, cut));
  EXPECT_EQ(ReadFile(dir.path("cut.tsv")), "Q\tk\tF0\tf1\tF1\n");
}

}  // namespace
}  // namespace bam_cli

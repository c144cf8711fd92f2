// Inputs that cannot be read, or not all of them, between two good files: one
// "Error: " line naming the file, the reads before the damage kept, the other
// files read, the results written, exit status 1; the same with -t 4.

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "BamCliUtil.h"

namespace bam_cli {
namespace {

const std::string kSample2000 = SharedData("sample_2000.bam");
const std::string kSample2000Sam = SharedData("sample_2000.sam");
constexpr uint64_t kSample2000F1 = 88405;  // Q 0, k 31
constexpr int64_t kEofBlockBytes = 28;
constexpr int64_t kCramEofContainerBytes = 38;  // CRAM 3

// What the damaged file may add to F1 (Q 0, k 31).
struct Share {
  uint64_t low, high;
};

struct DamageCase {
  const char* name;
  // Makes the damaged file at `path`; what it may add.
  Share (*make)(const std::string& path);
  const char* message;  // also in the error line
};

void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

Share Nothing() {
  return {0, 0};
}

// The name of the n-th record (from 1) of a SAM file.
std::string RecordName(const std::string& sam, size_t n) {
  std::istringstream lines(ReadFile(sam));
  std::string line;
  while (std::getline(lines, line) && (line[0] == '@' || --n > 0)) {
  }
  return line.substr(0, line.find('\t'));
}

// Overwrites `bytes` bytes of the file from the first place where `marker` is.
void Overwrite(const std::string& path, const std::string& marker, size_t bytes) {
  std::string all = ReadFile(path);
  const size_t at = all.find(marker);
  ASSERT_NE(at, std::string::npos) << marker;
  ASSERT_LE(at + bytes, all.size());
  all.replace(at, bytes, std::string(bytes, 'Z'));
  WriteFile(path, all);
}

const DamageCase kCases[] = {
    {"BamCutInItsHeader",
     [](const std::string& path) {
       CopyPrefix(kSample2000, path, 100);
       return Nothing();
     },
     ""},
    // The records of the whole blocks before the cut are read.
    {"BamCutInItsRecords",
     [](const std::string& path) {
       CopyPrefix(kSample2000, path, 150000);
       return Share{1, kSample2000F1 - 1};
     },
     ""},
    {"BamCutInItsEndOfFileBlock",
     [](const std::string& path) {
       CopyPrefix(kSample2000, path, -10);
       return Share{kSample2000F1, kSample2000F1};
     },
     ""},
    {"BamWithoutEndOfFileBlock",
     [](const std::string& path) {
       CopyPrefix(kSample2000, path, -kEofBlockBytes);
       return Share{kSample2000F1, kSample2000F1};
     },
     "truncated"},
    // 64 bytes of read names overwritten: a block that only its checksum shows
    // to be damaged, since the names themselves are not needed. Stored
    // uncompressed, so that the names can be found. (The damage lies in the
    // first slice: htslib leaks a later slice's container when decoding it
    // fails on its threads, which the AddressSanitizer build would report.)
    {"CramWithoutEndOfFileContainer",
     [](const std::string& path) {
       const std::string whole = path + ".whole";
       Samtools(
           {"view", "--no-PG", "-C", "--output-fmt-option", "no_ref", "-o", whole, kSample2000Sam});
       CopyPrefix(whole, path, -kCramEofContainerBytes);
       return Share{kSample2000F1, kSample2000F1};
     },
     "truncated"},
    {"CramWithADamagedSlice",
     [](const std::string& path) {
       Samtools({"view", "--no-PG", "-C", "--output-fmt-option", "no_ref", "--output-fmt-option",
                 "level=0", "-o", path, kSample2000Sam});
       Overwrite(path, RecordName(kSample2000Sam, 100), 64);
       return Nothing();
     },
     "damaged"},
    {"TextThatIsNotSam",
     [](const std::string& path) {
       WriteFile(path, "hello world\nthis is not an alignment\n");
       return Nothing();
     },
     ""},
    {"Fastq",
     [](const std::string& path) {
       WriteFile(path,
                 "@r1\nACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT\n+\n"
                 "IIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIII\n");
       return Nothing();
     },
     ""},
    {"Empty",
     [](const std::string& path) {
       WriteFile(path, "");
       return Nothing();
     },
     ""},
    // (A name that does not exist is refused with the options, before any reading.)
    {"Directory",
     [](const std::string& path) {
       EXPECT_EQ(::mkdir(path.c_str(), 0755), 0);
       return Nothing();
     },
     "directory"},
    // Mapped records without the header that declares their references (as
    // samtools view writes them without -h): the message says what is missing.
    {"SamWithoutItsHeader",
     [](const std::string& path) {
       std::string text;
       for (const Alignment& a : ReadsOn(RandomBases(5000, 8), 30, 9)) text += SamLine(a);
       WriteFile(path, text);
       return Nothing();
     },
     "cannot read past line 1: the SAM header (@SQ lines) is missing; make the SAM with it "
     "(samtools view -h)"},
    // The bad line is skipped; the records around it are read.
    {"SamWithABrokenLine",
     [](const std::string& path) {
       const std::vector<Alignment> records = ReadsOn(RandomBases(5000, 8), 30, 9);
       std::string text = SamHeader(5000);
       for (size_t i = 0; i < records.size(); ++i)
         text += i == 2 ? "broken\tline\n" : SamLine(records[i]);
       WriteFile(path, text);
       std::vector<Alignment> read = records;
       read.erase(read.begin() + 2);
       const uint64_t f1 = ExactF1(read, 0, 31);
       return Share{f1, f1};
     },
     "line 5"},
};

class BamCliDamagedInput : public ::testing::TestWithParam<DamageCase> {};

TEST_P(BamCliDamagedInput, IsOneErrorAndTheOtherFilesAreRead) {
  AlignmentFiles files;
  const std::vector<Alignment> before = ReadsOn(files.chr1(), 40, 1),
                               after = ReadsOn(files.chr1(), 40, 2);
  const std::string damaged = files.path("damaged");
  const Share share = GetParam().make(damaged);
  const std::vector<std::string> inputs = {files.write("before", before, Format::Bam), damaged,
                                           files.write("after", after, Format::Sam)};
  const uint64_t others = ExactF1(before, 0, 31) + ExactF1(after, 0, 31);

  std::string first_results, first_err;
  for (const char* t : {"1", "4"}) {
    const std::vector<std::string> options = {"-k", "31", "-e", "0.05", "--tsv", "-t", t};
    const std::string out = files.path(std::string("results_t") + t);
    const ProgramResult r = RunBam(options, out, inputs);
    const std::string what = Describe(options, inputs);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_TRUE(OneErrorNaming(r.err, damaged)) << what;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << what;
    const std::vector<ResultRow> rows = cli_test::ParseTsv(ReadFile(out));
    ASSERT_EQ(rows.size(), 1u) << what;
    EXPECT_GE(rows[0].F1, others + share.low) << what;
    EXPECT_LE(rows[0].F1, others + share.high) << what;
    // The reads before the damage are the same whatever -t is.
    if (first_results.empty()) {
      first_results = ReadFile(out);
      first_err = r.err;
    } else {
      EXPECT_EQ(ReadFile(out), first_results) << what;
      EXPECT_EQ(r.err, first_err) << what;
    }
  }
  // Through standard input the damage is found alike (a stream cannot be
  // searched for its end-of-file marker beforehand) and named "standard
  // input". A folder cannot be piped: it is opened on standard input.
  struct stat status;
  const bool folder = ::stat(damaged.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  const cli_test::StandardInput fed =
      folder ? cli_test::StandardInput::File(damaged) : cli_test::StandardInput::Pipe(damaged);
  for (const char* t : {"1", "4"}) {
    const std::vector<std::string> options = {"-k", "31", "-e", "0.05", "--tsv", "-t", t};
    const std::vector<std::string> piped = {inputs[0], "-", inputs[2]};
    const std::string out = files.path(std::string("piped_t") + t);
    const ProgramResult r = cli_test::RunCorvane(BamArgs(options, out, piped), "", fed);
    const std::string what = Describe(options, piped);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, cli_test::Replace(first_err, damaged, "standard input")) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(ReadFile(out), first_results) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BamCliDamagedInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace bam_cli

#pragma once

// Helpers for the end-to-end tests of --bam: alignment files written as SAM
// text here and turned into BAM or CRAM with samtools, runs of the estimator on
// them, and what to expect from them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CliTestUtil.h"

namespace bam_cli {

using cli_test::ProgramResult;
using cli_test::ReadFile;
using cli_test::ResultRow;
using cli_test::WriteFile;

inline std::string SharedData(const std::string& name) {
  return std::string(CORVANE_SHARED_DATA) + "/" + name;
}

// ---------------------------------------------------------------- samtools

constexpr const char* kSamtools = "/usr/bin/samtools";

// Runs samtools and fails the calling test when it does not succeed.
inline void Samtools(const std::vector<std::string>& args) {
  const ProgramResult r = cli_test::RunningProgram(kSamtools, args, "").wait();
  std::string line = "samtools";
  for (const std::string& a : args) line += " " + a;
  ASSERT_EQ(r.status, 0) << line << " (samtools comes with tools/setup)\n" << r.err;
}

inline void SamToBam(const std::string& sam, const std::string& bam) {
  Samtools({"view", "--no-PG", "-b", "-o", bam, sam});
}

inline void SamToCram(const std::string& sam, const std::string& reference,
                      const std::string& cram) {
  Samtools({"view", "--no-PG", "-C", "-T", reference, "-o", cram, sam});
}

// ---------------------------------------------------------------- alignments

// One SAM record. Records with flag 0x4 are written unplaced; every other one
// lies on chr1 at `pos` (1-based) with one match run over its sequence.
struct Alignment {
  std::string name = "r";
  uint16_t flag = 0;
  std::string seq;         // "*": no sequence
  std::string qual = "*";  // Phred+33 text, or "*": no qualities
  int64_t pos = 1;
};

inline std::string SamHeader(int64_t chr1_length) {
  return "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:" + std::to_string(chr1_length) + "\n";
}

inline std::string SamLine(const Alignment& a) {
  std::ostringstream line;
  line << a.name << '\t' << a.flag << '\t';
  if (a.flag & 0x4) {
    line << "*\t0\t0\t*";
  } else {
    const std::string cigar = a.seq == "*" ? "*" : std::to_string(a.seq.size()) + "M";
    line << "chr1\t" << a.pos << "\t60\t" << cigar;
  }
  line << "\t*\t0\t0\t" << a.seq << '\t' << a.qual << '\n';
  return line.str();
}

constexpr int64_t kDefaultChr1Length = 100000;

inline std::string SamText(const std::vector<Alignment>& records,
                           int64_t chr1_length = kDefaultChr1Length) {
  std::string text = SamHeader(chr1_length);
  for (const Alignment& a : records) text += SamLine(a);
  return text;
}

inline void WriteSam(const std::string& path, const std::vector<Alignment>& records,
                     int64_t chr1_length = kDefaultChr1Length) {
  WriteFile(path, SamText(records, chr1_length));
}

// The reads a --bam run hashes: records without 0x200 and 0x400 and with a
// sequence, qualities empty when the record has none.
inline std::vector<cli_test::Read> HashedReads(const std::vector<Alignment>& records) {
  std::vector<cli_test::Read> reads;
  for (const Alignment& a : records) {
    if ((a.flag & 0x600) || a.seq == "*") continue;
    reads.push_back({a.seq, a.qual == "*" ? "" : a.qual});
  }
  return reads;
}

inline uint64_t ExactF1(const std::vector<Alignment>& records, uint64_t q, size_t k) {
  return cli_test::CountKmers(HashedReads(records), q, k);
}

inline std::string RandomBases(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[gen() & 3];
  return s;
}

// Writes chr1 as a FASTA file, 60 bases a line.
inline void WriteReference(const std::string& path, const std::string& chr1) {
  std::string text = ">chr1\n";
  for (size_t i = 0; i < chr1.size(); i += 60) text += chr1.substr(i, 60) + "\n";
  WriteFile(path, text);
}

// `count` reads of 50 to 90 bases taken from chr1 (sorted by position), with a
// few changed bases and N, qualities from Phred 2 to 41, one in three flagged
// as reverse strand; then a few unplaced reads of random bases.
inline std::vector<Alignment> ReadsOn(const std::string& chr1, size_t count, uint32_t seed) {
  std::mt19937 gen(seed);
  const std::string quals = "#+5?AEIJ";
  std::vector<int64_t> starts;
  for (size_t i = 0; i < count; ++i) starts.push_back(gen() % (chr1.size() - 100));
  std::sort(starts.begin(), starts.end());
  std::vector<Alignment> reads;
  for (size_t i = 0; i < count; ++i) {
    Alignment a;
    a.name = "m" + std::to_string(i);
    a.flag = i % 3 == 0 ? 0x10 : 0;
    a.pos = starts[i] + 1;
    a.seq = chr1.substr(starts[i], 50 + gen() % 41);
    if (gen() % 4 == 0) a.seq[gen() % a.seq.size()] = "ACGT"[gen() & 3];
    if (gen() % 8 == 0) a.seq[gen() % a.seq.size()] = 'N';
    a.qual.clear();
    for (size_t j = 0; j < a.seq.size(); ++j) a.qual += quals[gen() % quals.size()];
    reads.push_back(a);
  }
  for (size_t i = 0; i < count / 10 + 1; ++i) {
    Alignment a;
    a.name = "u" + std::to_string(i);
    a.flag = 0x4;
    a.seq = RandomBases(60, seed * 1000 + static_cast<uint32_t>(i));
    a.qual = std::string(60, 'E');
    reads.push_back(a);
  }
  return reads;
}

// ---------------------------------------------------------------- formats

enum class Format { Sam, Bam, Cram };

inline const char* NameOf(Format f) {
  return f == Format::Sam ? "Sam" : f == Format::Bam ? "Bam" : "Cram";
}

inline void PrintTo(Format f, std::ostream* os) {
  *os << NameOf(f);
}

inline std::string FormatName(const ::testing::TestParamInfo<Format>& info) {
  return NameOf(info.param);
}

const auto kAllFormats = ::testing::Values(Format::Sam, Format::Bam, Format::Cram);

// A folder of alignment files: records written as SAM text and turned into
// BAM or CRAM by samtools, CRAM against a reference of random bases (chr1).
class AlignmentFiles {
 public:
  explicit AlignmentFiles(size_t chr1_length = 5000)
      : chr1_(RandomBases(chr1_length, 4242)), reference_(dir_.path("ref.fa")) {}

  // Writes `records` as `stem` in `format`; the file's path.
  std::string write(const std::string& stem, const std::vector<Alignment>& records, Format format) {
    const std::string sam = dir_.path(stem + ".sam");
    WriteSam(sam, records, static_cast<int64_t>(chr1_.size()));
    if (format == Format::Sam) return sam;
    if (format == Format::Bam) {
      const std::string bam = dir_.path(stem + ".bam");
      SamToBam(sam, bam);
      return bam;
    }
    if (!cli_test::Exists(reference_)) WriteReference(reference_, chr1_);
    const std::string cram = dir_.path(stem + ".cram");
    SamToCram(sam, reference_, cram);
    return cram;
  }

  // The options a run needs to read files of `format`.
  std::vector<std::string> readOptions(Format format) const {
    if (format != Format::Cram) return {};
    return {"--reference=" + reference_};
  }

  const std::string& chr1() const { return chr1_; }
  const std::string& reference() const { return reference_; }
  std::string path(const std::string& name) const { return dir_.path(name); }

 private:
  TempDir dir_;
  std::string chr1_;
  std::string reference_;
};

// ---------------------------------------------------------------- runs

// In the ThreadSanitizer build the program under test runs many times slower;
// there only the tests that run it on several threads are run, on less data.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizerBuild = true;
#else
constexpr bool kThreadSanitizerBuild = false;
#endif

#define SKIP_UNDER_THREAD_SANITIZER()                             \
  do {                                                            \
    if (::bam_cli::kThreadSanitizerBuild)                         \
      GTEST_SKIP() << "one thread only: run in the other builds"; \
  } while (0)

constexpr const char* kSeed = "7";

// The arguments `--bam -s 7 <options> -o <output> <inputs...>`.
inline std::vector<std::string> BamArgs(const std::vector<std::string>& options,
                                        const std::string& output,
                                        const std::vector<std::string>& inputs) {
  std::vector<std::string> args = {"--bam", "-s", kSeed};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("-o");
  args.push_back(output);
  args.insert(args.end(), inputs.begin(), inputs.end());
  return args;
}

// Runs the estimator with BamArgs(options, output, inputs) in `cwd`.
inline ProgramResult RunBam(const std::vector<std::string>& options, const std::string& output,
                            const std::vector<std::string>& inputs, const std::string& cwd = "") {
  return cli_test::RunCorvane(BamArgs(options, output, inputs), cwd);
}

inline std::string Describe(const std::vector<std::string>& options,
                            const std::vector<std::string>& inputs) {
  std::vector<std::string> args = {"--bam"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), inputs.begin(), inputs.end());
  return cli_test::Describe(args);
}

// A run with --tsv that is expected to succeed quietly; its rows.
inline std::vector<ResultRow> TsvRows(const std::string& dir, std::vector<std::string> options,
                                      const std::vector<std::string>& inputs) {
  options.push_back("--tsv");
  const std::string out = dir + "/results.tsv";
  const ProgramResult r = RunBam(options, out, inputs);
  EXPECT_EQ(r.status, 0) << Describe(options, inputs) << "\n" << r.err;
  EXPECT_EQ(r.err, "") << Describe(options, inputs);
  EXPECT_EQ(r.out, "") << Describe(options, inputs);
  return cli_test::ParseTsv(ReadFile(out));
}

// The F1 column of the rows, in pair order.
inline std::vector<uint64_t> F1Column(const std::vector<ResultRow>& rows) {
  std::vector<uint64_t> f1;
  for (const ResultRow& r : rows) f1.push_back(r.F1);
  return f1;
}

using cli_test::SketchBody;

// The k-mer total stored in a sketch file (after seed, words per level and
// error rate).
inline uint64_t SketchTotal(const std::string& bytes) {
  const std::string body = SketchBody(bytes);
  uint64_t total = 0;
  if (body.size() >= 28) std::memcpy(&total, body.data() + 20, sizeof(total));
  return total;
}

// The lines of a program's standard error.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// True when `err` is exactly one "Error: " line that names `path`.
inline ::testing::AssertionResult OneErrorNaming(const std::string& err, const std::string& path) {
  const std::vector<std::string> lines = Lines(err);
  if (lines.size() == 1 && lines[0].rfind("Error: ", 0) == 0 &&
      lines[0].find(path) != std::string::npos && err.back() == '\n')
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "expected one \"Error: \" line naming " << path << ", standard error was:\n"
         << err;
}

// The first `bytes` bytes of `from` (negative: all but the last -bytes).
inline void CopyPrefix(const std::string& from, const std::string& to, int64_t bytes) {
  const std::string all = ReadFile(from);
  const int64_t keep = bytes >= 0 ? bytes : static_cast<int64_t>(all.size()) + bytes;
  ASSERT_GE(keep, 0);
  ASSERT_LE(keep, static_cast<int64_t>(all.size()));
  WriteFile(to, all.substr(0, static_cast<size_t>(keep)));
}

}  // namespace bam_cli

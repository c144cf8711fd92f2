// Reading FASTA and FASTQ input: formats, compression, and damaged files.

#include <cctype>
#include <string>
#include <vector>

#include "CliTestUtil.h"
#include "Containers.h"
#include "io/GzipFixtures.h"

namespace cli_test {
namespace {

class Reader : public ::testing::Test {
 protected:
  // TSV results of a run over `files` (names in the work folder), which must
  // succeed quietly.
  std::string results(const std::vector<std::string>& files,
                      std::vector<std::string> options = {"-q", "0,20", "-k", "21,31"}) {
    std::vector<std::string> args = options;
    for (const char* a : {"-e", "0.05", "-s", "9", "--tsv", "-o", "results"}) args.push_back(a);
    args.insert(args.end(), files.begin(), files.end());
    ExpectQuietSuccess(RunCorvane(args, work.root()), args);
    return ReadFile(work.path("results"));
  }

  // A run expected to report exactly one problem with `bad` and exit with 1,
  // still writing its results; returns them.
  std::string resultsAfterError(const std::vector<std::string>& files, const std::string& bad,
                                const std::string& what) {
    std::vector<std::string> args = {"-q", "0,20", "-k",    "21,31", "-e",     "0.05",
                                     "-s", "9",    "--tsv", "-o",    "results"};
    args.insert(args.end(), files.begin(), files.end());
    const ProgramResult r = RunCorvane(args, work.root());
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
    EXPECT_NE(r.err.find(bad), std::string::npos) << what << ": " << r.err;
    last_error = r.err;
    return ReadFile(work.path("results"));
  }

  void write(const std::string& name, const std::string& text) { WriteFile(work.path(name), text); }

  TempDir work;
  std::string last_error;
};

TEST_F(Reader, GzipAndPlainInputGiveTheSameResultsAndSketches) {
  const std::string text = Reads().fastq(0, 3000);
  write("reads.fq", text);
  WriteGzip(work.path("reads.fq.gz"), text);
  // Two gzip members one after the other, as block-compressing tools write them.
  WriteGzip(work.path("head.gz"), text.substr(0, 100001));
  WriteGzip(work.path("tail.gz"), text.substr(100001));
  write("members.fq.gz", ReadFile(work.path("head.gz")) + ReadFile(work.path("tail.gz")));

  const std::string plain = results({"reads.fq"});
  EXPECT_EQ(ParseTsv(plain).size(), 4u);
  EXPECT_EQ(results({"reads.fq.gz"}), plain);
  EXPECT_EQ(results({"members.fq.gz"}), plain);

  for (const char* name : {"reads.fq", "reads.fq.gz"}) {
    const std::vector<std::string> args = {
        "--binary", "-s", "9", "-k", "31", "-o", std::string(name) + ".sketch", name};
    ExpectQuietSuccess(RunCorvane(args, work.root()), args);
  }
  EXPECT_EQ(ReadFile(work.path("reads.fq.gz.sketch_Q_0_k_31")),
            ReadFile(work.path("reads.fq.sketch_Q_0_k_31")));
}

// FASTA records have no qualities: every base other than N passes every cutoff.
TEST_F(Reader, FastaRecordsGiveTheSameResultsWhateverTheirLineLayout) {
  const uint64_t n = 2000;
  write("one_line.fa", Reads().fasta(0, n));
  write("wrapped.fa", Reads().fasta(0, n, 17));
  write("one_base_per_line.fa", Reads().fasta(0, n, 1));
  WriteGzip(work.path("wrapped.fa.gz"), Reads().fasta(0, n, 17));
  // The same reads as FASTQ whose qualities all pass.
  std::vector<Read> reads = Reads().reads(0, n);
  for (Read& r : reads) r.qual.assign(r.seq.size(), 'I');
  write("all_pass.fq", FastqOf(reads));

  const std::string expected = results({"one_line.fa"});
  for (const char* name : {"wrapped.fa", "one_base_per_line.fa", "wrapped.fa.gz", "all_pass.fq"})
    EXPECT_EQ(results({name}), expected) << name;

  const std::vector<ResultRow> rows = ParseTsv(expected);
  ASSERT_EQ(rows.size(), 4u);
  for (Read& r : reads) r.qual.clear();
  EXPECT_EQ(rows[0].F1, CountExactly(reads, 0, 21).F1);
  EXPECT_EQ(rows[1].F1, CountExactly(reads, 0, 31).F1);
  // Q 20 rows equal the Q 0 rows but for their first column.
  EXPECT_EQ(rows[2].F0, rows[0].F0);
  EXPECT_EQ(rows[2].f1, rows[0].f1);
  EXPECT_EQ(rows[2].F1, rows[0].F1);
  EXPECT_EQ(rows[3].F0, rows[1].F0);
  EXPECT_EQ(rows[3].f1, rows[1].f1);
  EXPECT_EQ(rows[3].F1, rows[1].F1);
}

// Wrapped sequence and quality lines, Windows line ends, blank lines between
// records, FASTA and FASTQ records in one file, and quality lines that begin
// with '@', '+' or '>' are all read as the same records.
TEST_F(Reader, RecordLayoutsGiveTheSameResults) {
  const std::vector<Read> fastq = WithLookalikeQualities(Reads().reads(0, 3000), 13);
  std::vector<Read> fasta = fastq, mixed = fastq;
  for (Read& r : fasta) r.qual.clear();
  for (size_t i = 0; i < mixed.size(); i += 3) mixed[i].qual.clear();
  const Layout layouts[] = {
      {13, "\n", ""},   {1, "\n", ""},   {0, "\r\n", ""},
      {13, "\r\n", ""}, {0, "\n", "\n"}, {7, "\r\n", "\r\n\r\n"},
  };
  for (const auto& reads : {fastq, fasta, mixed}) {
    write("single_line", FastxOf(reads));
    const std::string expected = results({"single_line"});
    for (const Layout& layout : layouts) {
      write("laid_out", FastxOf(reads, layout));
      EXPECT_EQ(results({"laid_out"}), expected)
          << "wrap " << layout.wrap << ", eol " << ::testing::PrintToString(layout.eol) << ", gap "
          << ::testing::PrintToString(layout.gap) << ", FASTA records "
          << std::count_if(reads.begin(), reads.end(),
                           [](const Read& r) { return r.qual.empty(); });
    }
  }
}

TEST_F(Reader, LowerCaseBasesCountLikeUpperCase) {
  std::vector<Read> reads = Reads().reads(0, 2000);
  write("upper.fq", FastqOf(reads));
  for (size_t i = 0; i < reads.size(); i += 2)
    for (char& c : reads[i].seq) c = static_cast<char>(std::tolower(c));  // 'N' becomes 'n'
  write("lower.fq", FastqOf(reads));
  EXPECT_EQ(results({"lower.fq"}), results({"upper.fq"}));
}

// Records with an empty sequence (common in trimmed FASTQ), empty files and a
// lone header are skipped; everything after them is read.
TEST_F(Reader, EmptyRecordsAndFilesAreSkippedAndReadingGoesOn) {
  const std::string first = Reads().fastq(0, 4), rest = Reads().fastq(4, 6);
  write("clean.fq", first + rest);
  write("clean.fa", Reads().fasta(0, 10));
  write("tail.fq", Reads().fastq(10, 300));
  const std::string expected = results({"clean.fq", "tail.fq"});
  const std::string expected_fasta = results({"clean.fa", "tail.fq"});

  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    bool fasta;
  };
  const Case cases[] = {
      {"empty FASTQ record in the middle",
       {{"a.fq", first + "@empty\n\n+\n\n" + rest}, {"b.fq", Reads().fastq(10, 300)}},
       false},
      {"empty FASTQ records first and twice in a row",
       {{"a.fq", "@e1\n\n+\n\n" + first + "@e2\n\n+\n\n@e3\n\n+\n\n" + rest},
        {"b.fq", Reads().fastq(10, 300)}},
       false},
      {"empty FASTQ record last",
       {{"a.fq", first + rest + "@empty\n\n+\n\n"}, {"b.fq", Reads().fastq(10, 300)}},
       false},
      {"empty FASTA record in the middle",
       {{"a.fa", Reads().fasta(0, 4) + ">empty\n" + Reads().fasta(4, 6)},
        {"b.fq", Reads().fastq(10, 300)}},
       true},
      {"empty file first",
       {{"e.fq", ""}, {"a.fq", first + rest}, {"b.fq", Reads().fastq(10, 300)}},
       false},
      // A lone '@' header is a FASTQ record cut short: see hostile_input_test.cpp.
      {"lone FASTA header, then an empty file between",
       {{"h.fa", ">only_a_name\n"},
        {"a.fq", first + rest},
        {"e.fq", ""},
        {"b.fq", Reads().fastq(10, 300)}},
       false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const auto& f : c.files) {
      write(f.first, f.second);
      names.push_back(f.first);
    }
    EXPECT_EQ(results(names), c.fasta ? expected_fasta : expected) << c.what;
  }
}

// A malformed FASTQ record ends its file with one error naming the file and the
// record; the records before it count, the next file is read, the results are
// written and the exit status is 1.
TEST_F(Reader, MalformedRecordIsReportedAndTheRunGoesOn) {
  const std::string before = Reads().fastq(0, 3), after = Reads().fastq(3, 3);
  write("next.fq", Reads().fastq(6, 500));
  write("kept.fq", before);
  const std::string expected = results({"kept.fq", "next.fq"});
  const std::string full = results({"next.fq"});
  ASSERT_NE(expected, full);

  struct Case {
    std::string what;
    std::string text;
  };
  const Case cases[] = {
      {"quality shorter than the sequence", before + "@bad\nACGTACGTAC\n+\nIIII\n" + after},
      {"quality longer than the sequence", before + "@bad\nACGTACGTAC\n+\nIIIIIIIIIIII\n" + after},
      {"quality missing at the end of the file", before + "@bad\nACGTACGTAC\n+\n"},
  };
  for (const Case& c : cases) {
    write("bad.fq", c.text);
    EXPECT_EQ(resultsAfterError({"bad.fq", "next.fq"}, "bad.fq", c.what), expected) << c.what;
    EXPECT_NE(last_error.find("record 4"), std::string::npos) << c.what << ": " << last_error;
  }
}

// A damaged or truncated gzip stream is an error, not a normal end of file.
TEST_F(Reader, DamagedGzipIsReportedAndTheRunGoesOn) {
  const std::string text = Reads().fastq(0, 5000);
  WriteGzip(work.path("full.gz"), text);
  const std::string gz = ReadFile(work.path("full.gz"));
  write("next.fq", Reads().fastq(5000, 500));
  const uint64_t next_only = ParseTsv(results({"next.fq"}))[0].F1;
  const uint64_t both = ParseTsv(results({"full.gz", "next.fq"}))[0].F1;

  std::string bad_crc = gz;
  bad_crc[gz.size() - 6] ^= 0x5A;  // inside the CRC of the trailer
  std::string bad_data = gz;
  for (size_t i = gz.size() / 2; i < gz.size() / 2 + 64; ++i) bad_data[i] ^= 0x33;
  struct Case {
    std::string what;
    std::string bytes;
    bool all_records_delivered;  // else some may be lost before the damage is seen
  };
  const Case cases[] = {
      {"cut in the middle", gz.substr(0, gz.size() * 6 / 10), false},
      {"cut after the first block header", gz.substr(0, 20), false},
      {"trailer missing", gz.substr(0, gz.size() - 8), true},
      {"size in the trailer missing", gz.substr(0, gz.size() - 3), true},
      {"wrong CRC", bad_crc, false},
      {"garbage in the middle", bad_data, false},
  };
  for (const Case& c : cases) {
    write("damaged.gz", c.bytes);
    const std::vector<ResultRow> rows =
        ParseTsv(resultsAfterError({"damaged.gz", "next.fq"}, "damaged.gz", c.what));
    ASSERT_EQ(rows.size(), 4u) << c.what;
    EXPECT_GE(rows[0].F1, next_only) << c.what;
    if (c.all_records_delivered)
      EXPECT_EQ(rows[0].F1, both) << c.what;
    else
      EXPECT_LE(rows[0].F1, both) << c.what;
  }
}

// The text in one stored deflate block, in a gzip member: its first 15 bytes
// are headers, and each byte after them is one byte of the text, so a cut
// there leaves exactly that much text to every decompressor.
std::string StoredGzip(const std::string& text) {
  return gzip_fixtures::Zlib(text, 0);
}

// Only the next header shows that a FASTA record is whole, so the record that
// a cut stream ends is left out: it may have lost bases, and how many depends
// on where the decompressor stopped (where zlib stops, for a file and for a
// pipe's member of up to a megabyte). The results are those of the records
// before it, the same for the one-thread reader and the threaded cutter, for
// a file and a pipe.
TEST_F(Reader, FastaRecordCutByADamagedStreamIsLeftOut) {
  constexpr size_t kHeaderBytes = 15;  // gzip header and stored block header
  struct Case {
    std::string what;
    size_t wrap;
    int offset;  // from the start of the cut record's sequence
  };
  const Case cases[] = {
      {"in the header", 0, -3},
      {"in a one-line sequence", 0, 40},
      {"after a one-line sequence", 0, 0},  // filled in below: just before the next '>'
      {"at the end of a wrapped line", 30, 31},
      {"in a wrapped line", 30, 45},
  };
  const std::vector<std::string> threads = {"1", "2", "3", "8"};
  int runs = 0;
  for (const Case& c : cases) {
    const std::string text = Reads().fasta(0, 12, c.wrap);
    const size_t record = text.find(">r6 ");
    const size_t seq = text.find('\n', record) + 1;
    const size_t next = text.find(">r7 ");
    const size_t cut = c.offset == 0 ? next : seq + static_cast<size_t>(c.offset);
    ASSERT_LE(cut, next) << c.what;
    write("kept.fa", text.substr(0, record));
    const std::string expected = results({"kept.fa"});
    write("cut.gz", StoredGzip(text).substr(0, kHeaderBytes + cut));
    for (const Container& where : {Container{Delivery::File}, Container{Delivery::Fifo}}) {
      for (const std::string& t : threads) {
        ContainerRun run({"-q", "0,20", "-k", "21,31", "-e", "0.05", "-s", "9", "--tsv", "-o",
                          "results", "-t", t},
                         where, work.path("cut.gz"), work, "cut" + std::to_string(runs++), 60);
        const ProgramResult r = run.wait();
        const std::string label = c.what + ", " + run.describe();
        EXPECT_EQ(r.status, 1) << label;
        EXPECT_NE(r.err.find("input ends early"), std::string::npos) << label << ": " << r.err;
        EXPECT_EQ(ReadFile(work.path("results")), expected) << label;
      }
    }
  }
}

// A damaged gzip member read through a pipe ends where it ends in the file: a
// pipe keeps each member's bytes (every BGZF block, a member of up to a
// megabyte) for zlib to read on a fault. The same records, status and
// message at each -t, by name and through a named pipe.
TEST_F(Reader, DamagedGzipThroughANamedPipeKeepsTheFilesRecords) {
  write("reads.fq", Reads().fastq(0, 6000));
  const std::string bgzf = ReadFile(CompressedCopy(work.path("reads.fq"), true));
  const std::string gzip = ReadFile(CompressedCopy(work.path("reads.fq"), false));
  ASSERT_LT(gzip.size(), size_t{1} << 20);
  struct Case {
    std::string what;
    std::string bytes;
  };
  std::vector<Case> cases;
  for (const auto& packed : {std::make_pair("BGZF", bgzf), std::make_pair("gzip", gzip)}) {
    const std::string& bytes = packed.second;
    std::string zeroed = bytes;
    std::fill(zeroed.begin() + static_cast<long>(bytes.size() / 2),
              zeroed.begin() + static_cast<long>(bytes.size() / 2 + 1413), '\0');
    std::string flipped = bytes;
    flipped[bytes.size() / 3] ^= 0x20;
    const std::string kind = packed.first;
    cases.push_back({kind + " with 1413 bytes zeroed", zeroed});
    cases.push_back({kind + " with a flipped bit", flipped});
    cases.push_back({kind + " cut", bytes.substr(0, bytes.size() * 2 / 3)});
  }
  int runs = 0;
  for (const Case& c : cases) {
    write("damaged.gz", c.bytes);
    std::string expected_err, expected_results;
    for (const Container& where : {Container{Delivery::File}, Container{Delivery::Fifo}}) {
      for (const char* t : {"1", "4"}) {
        const std::string name = "damaged" + std::to_string(runs++);
        ContainerRun run({"-q", "0,20", "-k", "21,31", "-e", "0.05", "-s", "9", "--tsv", "-o",
                          "results", "-t", t},
                         where, work.path("damaged.gz"), work, name, 60);
        const ProgramResult r = run.wait();
        const std::string label = c.what + ", " + run.describe();
        const std::string given =
            where.delivery == Delivery::Fifo ? work.path(name + ".fifo") : work.path("damaged.gz");
        const std::string err = Replace(r.err, given, "INPUT");
        EXPECT_EQ(r.status, 1) << label;
        EXPECT_NE(err.find("input ends early: INPUT: "), std::string::npos) << label << ": " << err;
        if (expected_err.empty()) {
          expected_err = err;
          expected_results = ReadFile(work.path("results"));
          continue;
        }
        EXPECT_EQ(err, expected_err) << label;
        EXPECT_EQ(ReadFile(work.path("results")), expected_results) << label;
      }
    }
  }
}

// A name that exists but cannot be read as a file (a folder here, since tests
// may run as root, for whom permissions do not stop reading).
TEST_F(Reader, UnreadableInputIsReportedAndTheRunGoesOn) {
  ASSERT_EQ(::mkdir(work.path("folder").c_str(), 0755), 0);
  write("next.fq", Reads().fastq(0, 500));
  const std::string expected = results({"next.fq"});
  EXPECT_EQ(resultsAfterError({"folder", "next.fq"}, "folder", "folder"), expected);
  EXPECT_EQ(resultsAfterError({"next.fq", "folder"}, "folder", "folder last"), expected);
}

}  // namespace
}  // namespace cli_test

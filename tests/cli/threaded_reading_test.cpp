// Runs with several hashing threads read, report and fail exactly as the
// sequential run does.

#include <string>
#include <vector>

#include "CliTestUtil.h"

namespace cli_test {
namespace {

class ThreadedReading : public ::testing::Test {
 protected:
  // Runs `args` (without -t and -o) with every value of `threads` at once, each
  // writing to a file or folder of its own, and expects every run to print,
  // exit and write as the first one (-t 1) does. Returns the first run.
  // With `keep` set, the first run's folder is moved there instead of removed.
  ProgramResult expectSameAsSequential(const std::vector<std::string>& args,
                                       const std::string& what, bool binary = false,
                                       const std::vector<std::string>& threads = {"1", "2", "3",
                                                                                  "8"},
                                       const std::string& keep = "") {
    std::vector<std::vector<std::string>> command_lines;
    for (const std::string& t : threads) {
      const std::string dir = work.path("t" + t);
      ::mkdir(dir.c_str(), 0755);
      std::vector<std::string> line = {"-s", "77", "-t", t, "-o", dir + "/out"};
      if (binary) line.push_back("--binary");
      line.insert(line.end(), args.begin(), args.end());
      command_lines.push_back(line);
    }
    const std::vector<ProgramResult> results = RunCorvaneTogether(command_lines, work.root());
    const std::string reference_dir = work.path("t" + threads[0]);
    for (size_t i = 1; i < threads.size(); ++i) {
      const std::string label = what + ", -t " + threads[i];
      EXPECT_EQ(results[i].status, results[0].status) << label;
      EXPECT_EQ(results[i].err, results[0].err) << label;
      EXPECT_EQ(results[i].out, results[0].out) << label;
      ExpectSameFiles(work.path("t" + threads[i]), reference_dir, label);
    }
    if (!keep.empty()) std::rename(reference_dir.c_str(), work.path(keep).c_str());
    for (const std::string& t : threads)
      std::system(("rm -rf '" + work.path("t" + t) + "'").c_str());
    return results[0];
  }

  void write(const std::string& name, const std::string& text) { WriteFile(work.path(name), text); }

  TempDir work;
};

const std::vector<std::string> kPairs = {"-q", "0,20", "-k", "31", "-e", "0.05", "--tsv"};

// Each damage sits past the first batch of 100000 reads of its file.
TEST_F(ThreadedReading, DamagedInputIsHandledAsInTheSequentialRun) {
  const std::string head = Reads().fastq(0, 110000), tail = Reads().fastq(110000, 10000);
  write("next.fq", Reads().fastq(120000, 1000));
  write("holey.fq", head + "@empty\n\n+\n\n" + tail);
  write("bad.fq", head + "@bad\nACGTACGTAC\n+\nIII\n" + tail);
  WriteGzip(work.path("whole.gz"), head + tail);
  const std::string gz = ReadFile(work.path("whole.gz"));
  write("cut.gz", gz.substr(0, gz.size() * 9 / 10));
  ASSERT_EQ(::mkdir(work.path("folder").c_str(), 0755), 0);

  struct Case {
    std::string what;
    std::vector<std::string> files;
    int status;
    std::string err_part;  // empty: no message
  };
  const Case cases[] = {
      {"empty record", {"holey.fq", "next.fq"}, 0, ""},
      {"malformed record", {"bad.fq", "next.fq"}, 1, "bad.fq: malformed FASTQ record 110001"},
      {"truncated gzip", {"cut.gz", "next.fq"}, 1, "cut.gz"},
      {"unreadable file", {"folder", "next.fq"}, 1, "folder"},
  };
  for (const Case& c : cases) {
    // The sanitizer builds keep the two cases that end a file in the middle of hashing.
    if (kSanitizerBuild && (c.err_part.empty() || c.files[0] == "folder")) continue;
    std::vector<std::string> args = kPairs;
    args.insert(args.end(), c.files.begin(), c.files.end());
    const ProgramResult r =
        expectSameAsSequential(args, c.what, false, ThreadCounts({"1", "3", "8"}, {"1", "3"}));
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    if (c.err_part.empty()) {
      EXPECT_EQ(r.err, "") << c.what;
    } else {
      EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << c.what << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
      EXPECT_NE(r.err.find(c.err_part), std::string::npos) << c.what << ": " << r.err;
    }
  }
}

// Gzip files are read several at once above -t 4 (each decompressed on a
// thread of its own), yet the messages come in the order of the files, as the
// sequential run prints them: the damage at the end of the first file before
// the file that cannot be read and the malformed record early in the next.
TEST_F(ThreadedReading, FilesReadAtOnceReportInTheOrderOfTheFiles) {
  const std::string reads = Reads().fastq(0, 120000);
  WriteGzip(work.path("whole.gz"), reads);
  const std::string gz = ReadFile(work.path("whole.gz"));
  write("cut.gz", gz.substr(0, gz.size() * 9 / 10));
  WriteGzip(work.path("bad.gz"), Reads().fastq(0, 10) + "@bad\nACGT\n+\nII\n" + reads);
  ASSERT_EQ(::mkdir(work.path("folder.gz").c_str(), 0755), 0);
  const std::vector<std::string> files = {"cut.gz", "folder.gz", "bad.gz", "whole.gz"};
  std::vector<std::string> args = kPairs;
  args.insert(args.end(), files.begin(), files.end());
  const ProgramResult r = expectSameAsSequential(args, "files at once", false,
                                                 ThreadCounts({"1", "8", "6"}, {"1", "8"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: cut.gz: input ends early: cut.gz: unexpected end of file\n"
            "Error: cannot open folder.gz: Is a directory\n"
            "Error: bad.gz: malformed FASTQ record 11 (quality line missing or of another length "
            "than the sequence)\n");
}

// One gzip file large enough to be decompressed on several threads (from -t 4
// on; -t 3 is one stream): the same results as -t 1, whole, cut in the middle and damaged in
// the middle, where the run reports the fault in zlib's words after the
// records before it, as the sequential run does; and two of them, read in
// turn from -t 8 on.
TEST_F(ThreadedReading, OneLargeGzipFileOnSeveralThreadsReadsAsTheSequentialRun) {
  const std::string reads = Reads().fastq(0, 110000);
  WriteGzip(work.path("large.gz"), reads + reads + reads);
  const std::string gz = ReadFile(work.path("large.gz"));
  ASSERT_GT(gz.size(), uint64_t{8} << 20);
  std::string damaged = gz;
  for (size_t i = gz.size() / 2; i < gz.size() / 2 + 64; ++i) damaged[i] ^= 0x5a;
  write("cut.gz", gz.substr(0, gz.size() / 2));
  write("damaged.gz", damaged);
  for (const char* file : {"large.gz", "cut.gz", "damaged.gz"}) {
    std::vector<std::string> args = kPairs;
    args.push_back(file);
    const ProgramResult r = expectSameAsSequential(
        args, file, false, ThreadCounts({"1", "3", "4", "5", "8"}, {"1", "4"}));
    if (std::string(file) == "cut.gz") {
      EXPECT_EQ(r.err, "Error: cut.gz: input ends early: cut.gz: unexpected end of file\n");
    }
  }
  // Two such files, as the two ends of a pair: one stream each at -t 4, one
  // after the other in stretches at -t 8, the fault in either.
  for (const char* second : {"large.gz", "cut.gz"}) {
    std::vector<std::string> args = kPairs;
    args.insert(args.end(), {"damaged.gz", second});
    expectSameAsSequential(args, std::string("damaged.gz and ") + second, false,
                           ThreadCounts({"1", "4", "8"}, {"1", "8"}));
  }
}

// Without -k there is nothing to hash, but every file is still read to its end:
// the damage in the last record of the last file is found.
TEST_F(ThreadedReading, RunWithoutPairsReadsEveryFileToTheEnd) {
  write("last.fq", Reads().fastq(0, 5) + "@bad\nACGTACGTAC\n+\nIIIIIIIIIIII\n");
  const std::vector<std::string> files = {SharedFastq(0, 150000), "last.fq"};
  for (bool binary : {false, true}) {
    if (binary && kSanitizerBuild) continue;
    std::vector<std::string> args = {"--tsv"};
    args.insert(args.end(), files.begin(), files.end());
    const ProgramResult r =
        expectSameAsSequential(args, binary ? "--binary" : "--tsv", binary, {"1", "4"}, "kept");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("last.fq: malformed FASTQ record 6"), std::string::npos) << r.err;
    // The TSV header alone, or no sketch file at all.
    if (binary)
      EXPECT_EQ(EntriesOf(work.path("kept")), std::vector<std::string>{});
    else
      EXPECT_EQ(ReadFile(work.path("kept/out")), "Q\tk\tF0\tf1\tF1\n");
    std::system(("rm -rf '" + work.path("kept") + "'").c_str());
  }
}

TEST_F(ThreadedReading, OnlinePrintsTheSameLinesAsTheSequentialRun) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> files;
    size_t lines;
  };
  const Case cases[] = {
      {{"-k", "31"}, {SharedFastq(0, 99999)}, 0},
      {{"-k", "31"}, {SharedFastq(0, 200000)}, 2},
      {{"-k", "31"}, {SharedFastq(0, 60000), SharedFastq(60000, 40000)}, 1},
      {{"-q", "0,20", "-k", "31,41"}, {SharedFastq(0, 200000)}, 2},
  };
  for (const Case& c : cases) {
    if (kSanitizerBuild && c.lines != 1) continue;
    std::vector<std::string> args = {"--online", "--tsv", "-e", "0.05"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), c.files.begin(), c.files.end());
    const ProgramResult r = expectSameAsSequential(args, Describe(args), false, {"1", "4"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n')), c.lines) << r.out;
  }
}

// Layouts of records spread over several megabytes, so that the input is cut
// into pieces in many places. Each must give what its records give written one
// line each, with one thread and with several.
TEST_F(ThreadedReading, RecordLayoutsGiveTheSequentialResults) {
  const std::vector<Read> fastq = WithLookalikeQualities(Reads().reads(0, 40000), 13);
  std::vector<Read> mixed = fastq;
  for (size_t i = 0; i < mixed.size(); i += 3) mixed[i].qual.clear();
  const std::vector<std::string> options = {"-q", "0,20", "-k", "31", "-e", "0.05", "--tsv"};
  std::string expected[2];
  for (int set = 0; set < 2; ++set) {
    write("single_line", FastxOf(set ? mixed : fastq));
    std::vector<std::string> args = options;
    for (const char* a : {"-s", "77", "-o", "expected", "single_line"}) args.push_back(a);
    ExpectQuietSuccess(RunCorvane(args, work.root()), args);
    expected[set] = ReadFile(work.path("expected"));
  }
  struct Case {
    std::string what;
    int set;  // 0: FASTQ, 1: FASTA and FASTQ records
    Layout layout;
  };
  const Case cases[] = {
      {"FASTQ, quality lines starting with @ + >", 0, {}},
      {"wrapped FASTQ", 0, {13, "\n", ""}},
      {"wrapped FASTQ, CRLF, blank lines", 0, {7, "\r\n", "\r\n"}},
      {"FASTA and FASTQ records, wrapped, CRLF", 1, {17, "\r\n", "\n"}},
  };
  for (const Case& c : cases) {
    if (kSanitizerBuild && c.what.find("CRLF") == std::string::npos) continue;
    write("laid_out", FastxOf(c.set ? mixed : fastq, c.layout));
    std::vector<std::string> args = options;
    args.push_back("laid_out");
    const ProgramResult r = expectSameAsSequential(args, c.what, false, {"1", "3"}, "kept");
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(ReadFile(work.path("kept/out")), expected[c.set]) << c.what;
    std::system(("rm -rf '" + work.path("kept") + "'").c_str());
  }
}

// Long reads: few records, many bytes.
TEST_F(ThreadedReading, LongReadsGiveTheSequentialResults) {
  std::string text;
  std::string seq(12000, 'A'), qual(12000, '#');
  for (uint64_t i = 0; i < 1000; ++i) {
    for (size_t j = 0; j < seq.size(); ++j) {
      seq[j] = "ACGT"[(Mix(i * 12000 + j / 32) >> (2 * (j % 32))) & 3];
      // Mostly low quality, with a good stretch now and then.
      qual[j] = (j / 40 + i) % 37 == 0 ? 'I' : '#';
    }
    text += "@long" + std::to_string(i) + "\n" + seq + "\n+\n" + qual + "\n";
  }
  write("long.fq", text);
  const ProgramResult r =
      expectSameAsSequential({"-q", "20,30", "-k", "21,31", "-e", "0.05", "--tsv", "long.fq"},
                             "long reads", false, ThreadCounts({"1", "3", "8"}, {"1", "3"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// Records of tens of kilobases from gzip or a pipe: a stream's cut looks
// further ahead as a record runs long, and what it carried over from the
// last cut may already reach past its first look.
TEST_F(ThreadedReading, LongRecordsFromAStreamGiveTheSequentialResults) {
  std::string fasta, fastq;
  for (uint64_t i = 0; i < 60; ++i) {
    std::string seq(40000, 'A'), qual(40000, 'I');
    for (size_t j = 0; j < seq.size(); ++j) {
      seq[j] = "ACGT"[(Mix(i * 40000 + j / 32) >> (2 * (j % 32))) & 3];
      if ((j / 70 + i) % 9 == 0) qual[j] = '#';
    }
    fasta += ">c" + std::to_string(i) + "\n" + seq + "\n";
    fastq += "@c" + std::to_string(i) + "\n" + seq + "\n+\n" + qual + "\n";
  }
  WriteGzip(work.path("long.fa.gz"), fasta);
  WriteGzip(work.path("long.fq.gz"), fastq);
  for (const char* file : {"long.fa.gz", "long.fq.gz"}) {
    const ProgramResult r = expectSameAsSequential(
        {"-q", "0,20", "-k", "31", "-e", "0.05", "--tsv", work.path(file)}, file);
    EXPECT_EQ(r.status, 0) << file;
    EXPECT_EQ(r.err, "") << file;
  }
  write("long.fa", fasta);
  const std::vector<std::string> args = {"-s", "77", "-k", "31", "-e", "0.05", "--tsv", "-o", "-"};
  std::vector<std::vector<std::string>> lines;
  for (const char* t : {"1", "2", "3"}) {
    lines.push_back(args);
    lines.back().insert(lines.back().end(), {"-t", t, "-"});
  }
  const StandardInput pipe = StandardInput::Pipe(work.path("long.fa"));
  const std::vector<ProgramResult> piped =
      RunCorvaneTogether(lines, work.root(), {pipe, pipe, pipe});
  for (size_t i = 0; i < piped.size(); ++i) {
    EXPECT_EQ(piped[i].status, 0) << Describe(lines[i]);
    EXPECT_EQ(piped[i].out, piped[0].out) << Describe(lines[i]);
    EXPECT_EQ(ParseTsv(piped[i].out).at(0).F1, 60u * (40000 - 30)) << Describe(lines[i]);
  }
}

// Cutoffs that share a k are hashed as one group, each pair's values going to
// its own table, the upper levels (shared by the threads) included: the
// sketch files of every pair are those of one thread. One long read takes
// the group's scan on every processor.
TEST_F(ThreadedReading, CutoffsOfOneSizeKeepTheirOwnSketches) {
  std::string seq(200000, 'A');
  for (size_t j = 0; j < seq.size(); ++j) seq[j] = "ACGT"[(Mix(5 + j / 32) >> (2 * (j % 32))) & 3];
  write("one.fa", ">r\n" + seq + "\n");
  for (const char* hash : {"--hash=min", "--hash=xor"}) {
    const ProgramResult r = expectSameAsSequential(
        {"-q", "0,1", "-k", "31", hash, work.path("one.fa")}, std::string("one read, ") + hash,
        true, ThreadCounts({"1", "2", "8"}, {"1", "2"}));
    EXPECT_EQ(r.status, 0) << hash;
  }
}

// A record of 16 MiB or more is read once by the record reader rather than
// cut into a chunk, and the rest of its file with it; reads of 4 Mi bases or
// more are hashed in pieces on several threads. Records on either side of the
// long ones, a long FASTA record in lines, several k (each piece reaches k - 1
// bases into the next) and a malformed record after them (its number counted
// over the whole file) give what the sequential run gives.
TEST_F(ThreadedReading, RecordsPastALongRecordGiveTheSequentialResults) {
  auto bases = [](uint64_t seed, size_t n) {
    std::string seq(n, 'A');
    for (size_t j = 0; j < n; ++j) seq[j] = "ACGT"[(Mix(seed + j / 32) >> (2 * (j % 32))) & 3];
    return seq;
  };
  const std::string huge = bases(1, (size_t{20} << 20) + 3);
  std::string qual(huge.size(), '#');
  for (size_t j = 0; j < qual.size(); ++j) qual[j] = (j / 50) % 3 ? 'I' : '#';
  std::string text = Reads().fastq(0, 1000) + "@huge\n" + huge + "\n+\n" + qual + "\n>lines\n";
  const std::string lines = bases(2, (size_t{9} << 20) + 11);
  for (size_t at = 0; at < lines.size(); at += 60) text += lines.substr(at, 60) + "\n";
  text += Reads().fastq(1000, 1000);
  write("long.fq", text);
  write("malformed.fq", text + "@bad\nACGT\n+\nII\n" + Reads().fastq(2000, 10));
  for (const char* hash : {"--hash=min", "--hash=xor"}) {
    const std::vector<std::string> args = {"-q", "0,20", "-k", "21,31", "-e", "0.05", hash};
    std::vector<std::string> good = args, bad = args;
    good.push_back("long.fq");
    bad.push_back("malformed.fq");
    const ProgramResult r = expectSameAsSequential(good, std::string("long records, ") + hash, true,
                                                   ThreadCounts({"1", "2", "3", "8"}, {"1", "3"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const ProgramResult m =
        expectSameAsSequential(bad, std::string("then malformed, ") + hash, false,
                               ThreadCounts({"1", "3", "8"}, {"1", "3"}));
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.err,
              "Error: malformed.fq: malformed FASTQ record 2003 (quality line missing or "
              "of another length than the sequence)\n");
  }
}

// Small tables fill early, and a level full in the union of the threads'
// tables is left out by every thread from then on: the results must stay
// those of one thread.
TEST_F(ThreadedReading, LevelsFullInTheUnionGiveTheSequentialResults) {
  write("reads.fq", Reads().fastq(0, 60000));
  expectSameAsSequential({"-q", "0,20", "-k", "21,31", "-e", "0.3", "--tsv", work.path("reads.fq")},
                         "small tables");
}

TEST_F(ThreadedReading, RealSampleGivesTheSequentialResults) {
  const std::string sample = CORVANE_SHARED_DATA "/sample.fq.gz";
  const std::vector<std::string> args = {"-q", "0,20", "-k",    "21,31",
                                         "-e", "0.02", "--tsv", sample};
  const ProgramResult text =
      expectSameAsSequential(args, "results", false, ThreadCounts({"1", "4", "64"}, {"1", "4"}));
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.err, "");
  if (kSanitizerBuild) return;
  const ProgramResult binary = expectSameAsSequential(args, "sketches", true, {"1", "3"});
  EXPECT_EQ(binary.status, 0);
  EXPECT_EQ(binary.err, "");
}

}  // namespace
}  // namespace cli_test

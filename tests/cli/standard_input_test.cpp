// The input file "-" (standard input) and the output "-o -" (standard output):
// the same results, byte for byte, as with files, at one thread and at four,
// for FASTQ, gzip FASTQ and with --bam for SAM and BAM; what they may not be
// used for; where --online goes then.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "CliTestUtil.h"

namespace cli_test {
namespace {

std::string SampleFile(const std::string& name) {
  return CORVANE_SHARED_DATA "/" + name;
}

// What the program prints for --help, the text that follows a refusal.
std::string UsageText() {
  return RunCorvane({"--help"}).out;
}

struct PipedCase {
  const char* what;
  std::vector<std::string> options;  // besides the pairs, seed and threads
  std::string file;
};

// The results of `file` read from the file and from a pipe, and written to a
// file and to standard output, are the same bytes; so are the sketch files.
TEST(StandardInput, ThroughAPipeGivesTheResultsOfTheFile) {
  TempDir work;
  const PipedCase cases[] = {
      {"FASTQ", {"--tsv"}, SharedFastq(0, 30000)},
      {"gzip FASTQ", {}, SampleFile("sample.fq.gz")},
      // Blocks decompressed in parallel from the file, as one gzip stream from the pipe.
      {"BGZF FASTQ", {"--tsv"}, CompressedCopy(SharedFastq(0, 30000), true)},
      {"SAM", {"--bam", "--tsv"}, SampleFile("sample_2000.sam")},
      {"BAM", {"--bam"}, SampleFile("sample.bam")},
  };
  for (const PipedCase& c : cases) {
    for (const std::string& t : ThreadCounts({"1", "4"}, {"4"})) {
      std::vector<std::string> options = c.options;
      for (const char* a : {"-q", "0,20", "-k", "21,31", "-e", "0.05", "-s", "5", "-t"})
        options.push_back(a);
      options.push_back(t);
      auto line = [&options](std::vector<std::string> more) {
        more.insert(more.begin(), options.begin(), options.end());
        return more;
      };
      const std::vector<std::vector<std::string>> lines = {
          line({"-o", "file.out", c.file}),
          line({"-o", "-", "-"}),
          line({"-o", "-", c.file}),
          line({"--binary", "-o", "file", c.file}),
          line({"--binary", "-o", "piped", "-"}),
      };
      const StandardInput pipe = StandardInput::Pipe(c.file);
      const std::vector<ProgramResult> r =
          RunCorvaneTogether(lines, work.root(), {{}, pipe, {}, {}, pipe});
      const std::string label = std::string(c.what) + ", -t " + t;
      for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].status, 0) << Describe(lines[i]) << "\n" << r[i].err;
        EXPECT_EQ(r[i].err, "") << Describe(lines[i]);
      }
      const std::string results = ReadFile(work.path("file.out"));
      ASSERT_FALSE(results.empty()) << label;
      EXPECT_EQ(r[0].out, "") << label;
      EXPECT_EQ(r[1].out, results) << label << ": piped, to standard output";
      EXPECT_EQ(r[2].out, results) << label << ": to standard output";
      for (const char* pair : {"_Q_0_k_21", "_Q_0_k_31", "_Q_20_k_21", "_Q_20_k_31"}) {
        EXPECT_TRUE(ReadFile(work.path(std::string("piped") + pair)) ==
                    ReadFile(work.path(std::string("file") + pair)))
            << label << ": sketch file " << pair;
      }
    }
  }
}

// Writes `path`'s bytes into the named pipe `fifo` once a reader opens it;
// gives up after a few seconds without one, so that a program that never
// opens it fails the test instead of hanging it.
std::thread FeedNamedPipe(const std::string& fifo, const std::string& path) {
  return std::thread([fifo, path] {
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 1000; ++tries) {
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) ::usleep(10000);
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    const std::string bytes = ReadFile(path);
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(fd);
  });
}

// Inputs that can be read only once (a pipe given by a descriptor link, a
// named pipe) are read once, from their first byte, at every -t: the choice
// of threads never looks at them beforehand.
TEST(StandardInput, InputsReadOnceLoseNothing) {
  TempDir work;
  const std::string plain = SharedFastq(0, 30000);
  const std::string gzip = CompressedCopy(plain, false);
  ASSERT_EQ(::symlink("/proc/self/fd/0", work.path("stdin-link").c_str()), 0);
  ASSERT_EQ(::mkfifo(work.path("fifo").c_str(), 0600), 0);
  for (const std::string& file : {plain, gzip}) {
    const std::vector<std::string> options = {"-q", "0,20", "-k", "21,31", "-s", "5", "--tsv"};
    std::vector<std::string> expected_line = options;
    expected_line.insert(expected_line.end(), {"-o", "expected", file});
    ExpectQuietSuccess(RunCorvane(expected_line, work.root()), expected_line);
    const std::string expected = ReadFile(work.path("expected"));
    for (const std::string& t : ThreadCounts({"1", "2", "4"}, {"2", "4"})) {
      std::vector<std::string> line = options;
      line.insert(line.end(), {"-t", t, "-o", "-"});
      std::vector<std::string> through_link = line, through_fifo = line;
      through_link.push_back("stdin-link");
      through_fifo.push_back("fifo");
      const ProgramResult linked = RunCorvane(through_link, work.root(), StandardInput::Pipe(file));
      EXPECT_EQ(linked.status, 0) << Describe(through_link) << "\n" << linked.err;
      EXPECT_EQ(linked.out, expected) << Describe(through_link) << " < " << file;
      std::thread feeder = FeedNamedPipe(work.path("fifo"), file);
      const ProgramResult fed = RunCorvane(through_fifo, work.root());
      feeder.join();
      EXPECT_EQ(fed.status, 0) << Describe(through_fifo) << "\n" << fed.err;
      EXPECT_EQ(fed.out, expected) << Describe(through_fifo) << " fed " << file;
    }
  }
}

TEST(StandardInput, MayBeGivenOnlyOnce) {
  TempDir work;
  const std::string once =
      "Error, - (standard input) may be given only once; a file named - is ./-\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-k", "21", "-o", "out", "-", "-"}, once},
      {{"-k", "21", "-o", "out", "--bam", "-", "missing.bam", "-"},
       "Error: file not found, missing.bam\n" + once},
  };
  for (const Case& c : cases) {
    const ProgramResult r = RunCorvane(c.args, work.root());
    EXPECT_EQ(r.status, 1) << Describe(c.args);
    EXPECT_EQ(r.err, c.err) << Describe(c.args);
    EXPECT_EQ(r.out, UsageText()) << Describe(c.args);
  }
  EXPECT_TRUE(work.entries().empty());
}

// "-" is standard input wherever it stands, never a file of that name; the
// file is "./-", as an input and as an output.
TEST(StandardInput, AFileNamedDashIsGivenAsDotSlashDash) {
  TempDir work;
  WriteFile(work.path("-"), Reads().fastq(0, 500));
  WriteFile(work.path("reads.fq"), Reads().fastq(0, 500));
  const std::vector<std::string> options = {"-k", "21", "-s", "3", "-e", "0.05", "--tsv"};
  auto run = [&](std::vector<std::string> more, const StandardInput& input) {
    more.insert(more.begin(), options.begin(), options.end());
    const ProgramResult r = RunCorvane(more, work.root(), input);
    ExpectQuietSuccess(r, more);
  };
  run({"-o", "expected", "reads.fq"}, {});
  run({"-o", "from_file", "./-"}, {});
  run({"-o", "nothing", "-"}, {});
  EXPECT_EQ(ReadFile(work.path("from_file")), ReadFile(work.path("expected")));
  EXPECT_EQ(ParseTsv(ReadFile(work.path("nothing"))), (std::vector<ResultRow>{{0, 21, 0, 0, 0}}));
  run({"-o", "./-", "reads.fq"}, {});
  EXPECT_EQ(ReadFile(work.path("-")), ReadFile(work.path("expected")));
}

// Standard input redirected from a file is that file: the results may not
// replace it.
TEST(StandardInput, AsTheOutputFileIsRefused) {
  TempDir work;
  const std::string reads = Reads().fastq(0, 100);
  WriteFile(work.path("reads.fq"), reads);
  const std::vector<std::string> args = {"-k", "21", "-o", "reads.fq", "-"};
  const ProgramResult r = RunCorvane(args, work.root(), StandardInput::File(work.path("reads.fq")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: output file reads.fq is the same file as standard input\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(work.path("reads.fq")), reads);
}

// A folder opened on standard input is refused as a folder given by name is.
TEST(StandardInput, ThatIsAFolderIsRefusedAsTheFolderIs) {
  TempDir work;
  ASSERT_EQ(::mkdir(work.path("folder").c_str(), 0755), 0);
  for (const char* t : {"1", "4"}) {
    const std::vector<std::string> by_name = {"-t", t, "-k", "21", "-o", "by_name", "folder"};
    const std::vector<std::string> piped = {"-t", t, "-k", "21", "-o", "piped", "-"};
    const ProgramResult named = RunCorvane(by_name, work.root());
    const ProgramResult r =
        RunCorvane(piped, work.root(), StandardInput::File(work.path("folder")));
    EXPECT_EQ(named.err, "Error: cannot open folder: Is a directory\n");
    EXPECT_EQ(r.err, "Error: cannot open standard input: Is a directory\n") << Describe(piped);
    EXPECT_EQ(r.status, 1) << Describe(piped);
    EXPECT_EQ(ReadFile(work.path("piped")), ReadFile(work.path("by_name"))) << Describe(piped);
  }
}

TEST(StandardOutput, TakesNoSketchFiles) {
  TempDir work;
  WriteFile(work.path("reads.fq"), Reads().fastq(0, 100));
  const std::vector<std::string> args = {"--binary", "-k", "21", "-o", "-", "reads.fq"};
  const ProgramResult r = RunCorvane(args, work.root());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: --binary writes sketch files, which cannot go to standard output (-o -)\n");
  EXPECT_EQ(r.out, UsageText());
  EXPECT_EQ(work.entries(), std::vector<std::string>{"reads.fq"});
}

// With the results on standard output, nothing else is: the --online lines go
// to standard error, for every kind of run.
TEST(StandardOutput, SendsTheOnlineLinesToStandardError) {
  TempDir work;
  const std::string reads = SharedFastq(0, 100000);
  const std::vector<std::string> options = {"--online", "-k", "31", "-s", "3", "-e", "0.05"};
  auto line = [&options](std::vector<std::string> more) {
    more.insert(more.begin(), options.begin(), options.end());
    return more;
  };
  const std::vector<std::vector<std::string>> lines = {
      line({"-o", "results", reads}),
      line({"-t", "1", "-o", "-", reads}),
      line({"-t", "4", "-o", "-", "-"}),
  };
  const std::vector<ProgramResult> r =
      RunCorvaneTogether(lines, work.root(), {{}, {}, StandardInput::Pipe(reads)});
  ASSERT_EQ(r[0].status, 0) << r[0].err;
  const std::string online = r[0].out;
  ASSERT_EQ(online.rfind("100K reads  -- ", 0), 0u) << online;
  for (size_t i = 1; i < r.size(); ++i) {
    EXPECT_EQ(r[i].status, 0) << Describe(lines[i]);
    EXPECT_EQ(r[i].out, ReadFile(work.path("results"))) << Describe(lines[i]);
    EXPECT_EQ(r[i].err, online) << Describe(lines[i]);
  }
}

}  // namespace
}  // namespace cli_test

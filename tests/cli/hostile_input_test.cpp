// Inputs given without --bam that are not what a FASTA/FASTQ run may take as
// they are: FASTQ records cut short, alignment files, binary files, plain text,
// carriage returns in odd places, gzip streams with something after them. Each
// gives one exact message (or none) and status, and the records the run keeps
// from it, with one thread and with four.

#include <functional>
#include <string>
#include <vector>

#include "CliTestUtil.h"

namespace cli_test {
namespace {

std::string Gzip(const TempDir& dir, const std::string& text) {
  const std::string path = dir.path("gzip.tmp");
  WriteGzip(path, text);
  const std::string bytes = ReadFile(path);
  std::remove(path.c_str());
  return bytes;
}

std::string SampleFile(const char* name) {
  return ReadFile(CORVANE_SHARED_DATA "/" + std::string(name));
}

// The sample SAM without its header lines.
std::string HeaderlessSam() {
  std::string text;
  const std::string sam = SampleFile("sample_2000.sam");
  for (size_t at = 0; at < sam.size();) {
    const size_t end = sam.find('\n', at) + 1;
    if (sam[at] != '@') text.append(sam, at, end - at);
    at = end;
  }
  return text;
}

// The sample BAM as CRAM, made by samtools (tools/setup installs it) without
// a reference.
std::string SampleCram(const TempDir& dir) {
  const std::string cram = dir.path("sample.cram");
  const std::string command = "samtools view -C --output-fmt-option no_ref=1 -o '" + cram + "' '" +
                              CORVANE_SHARED_DATA "/sample_2000.bam' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << "samtools is needed (tools/setup installs it)";
  return ReadFile(cram);
}

const char kMalformed[] = " (quality line missing or of another length than the sequence)\n";

struct HostileInput {
  std::string what;
  std::function<std::string(const TempDir&)> bytes;  // the file's content
  int status;
  std::string message;  // all of standard error; NAME stands for the file's name
  std::string kept;     // FASTA/FASTQ text of the records the run keeps from the file
};

std::vector<HostileInput> HostileInputs() {
  const std::string good = Reads().fastq(1000, 3), more = Reads().fastq(1003, 3);
  const std::string good_fasta = Reads().fasta(1000, 3);
  const std::string seq(40, 'A'), low(40, '#');
  auto text = [](std::string t) { return [t](const TempDir&) { return t; }; };
  auto gzip = [](std::string t) { return [t](const TempDir& d) { return Gzip(d, t); }; };
  auto gzip_then = [](std::string t, std::string after) {
    return [t, after](const TempDir& d) { return Gzip(d, t) + after; };
  };
  const std::string malformed4 = "Error: NAME: malformed FASTQ record 4" + std::string(kMalformed);
  const std::string not_fastx = "Error: NAME is not FASTA or FASTQ\n";
  const std::string trailing =
      "Error: NAME: the gzip stream is followed by data that is not another gzip member\n";
  std::string bytes_0_to_255;
  for (int c = 0; c < 256; ++c) bytes_0_to_255 += static_cast<char>(c);
  return {
      // FASTQ records that lack their qualities.
      {"FASTQ record cut after its sequence line, the one before all Phred 2",
       text("@r1\n" + seq + "\n+\n" + low + "\n@r2\n" + seq + "\n"), 1,
       "Error: NAME: malformed FASTQ record 2" + std::string(kMalformed),
       "@r1\n" + seq + "\n+\n" + low + "\n"},
      {"FASTQ record cut after its header line", text(good + "@cut\n"), 1, malformed4, good},
      {"FASTQ record cut inside its header", text(good + "@cu"), 1, malformed4, good},
      {"FASTQ record cut in its '+' line", text(good + "@cut\nACGT\n+"), 1, malformed4, good},
      {"FASTQ record without qualities, then a FASTA record",
       text(good + "@b\n" + seq + "\n>c\n" + seq + "\n"), 1, malformed4, good},
      {"gzip FASTQ cut after a sequence line", gzip(good + "@cut\n" + seq + "\n"), 1, malformed4,
       good},
      // Alignment files and other content.
      {"BAM", [](const TempDir&) { return SampleFile("sample_2000.bam"); }, 1,
       "Error: NAME looks like BAM: use --bam\n", ""},
      {"CRAM", SampleCram, 1, "Error: NAME looks like CRAM: use --bam\n", ""},
      {"SAM with its header", [](const TempDir&) { return SampleFile("sample_2000.sam"); }, 1,
       "Error: NAME looks like SAM: use --bam\n", ""},
      {"SAM without a header", [](const TempDir&) { return HeaderlessSam(); }, 1,
       "Error: NAME looks like SAM: use --bam\n", ""},
      {"gzip SAM", [](const TempDir& d) { return Gzip(d, SampleFile("sample_2000.sam")); }, 1,
       "Error: NAME looks like SAM: use --bam\n", ""},
      {"binary bytes", text(bytes_0_to_255), 1, not_fastx, ""},
      {"a FASTQ record with a NUL byte", text(std::string("@r\nAC\0GT\n+\nIIIII\n", 17)), 1,
       not_fastx, ""},
      {"plain text", text("Sample sheet\nlane 1: reads.fq\n" + good), 1, not_fastx, ""},
      {"plain text after blank lines", text("\n\r\n \n\ttext\n" + good), 1, not_fastx, ""},
      {"gzip text", gzip("Sample sheet\n" + good), 1, not_fastx, ""},
      // Inputs without reads are valid.
      {"an empty file", text(""), 0, "", ""},
      {"blank lines only", text("\n\r\n \n\t\n\n"), 0, "", ""},
      {"a gzip stream of nothing", gzip(""), 0, "", ""},
      {"blank lines before the records", text("\n\r\n\n" + good), 0, "", good},
      // Carriage returns end lines wherever they stand.
      {"a line of a carriage return after a FASTA header", text(">r\r\n\r\nACGTA\r\n"), 0, "",
       ">r\nACGTA\n"},
      {"a line of a carriage return inside a FASTA sequence",
       text(">r\r\nACGTAC\r\n\r\nGTACGT\r\n"), 0, "", ">r\nACGTACGTACGT\n"},
      {"carriage returns in quality lines", text("@r\r\nACGTACGT\r\n+\r\n\r\nIIII#I\rII\r\r\n"), 0,
       "", "@r\nACGTACGT\n+\nIIII#III\n"},
      // What follows a gzip stream.
      {"gzip followed by text", gzip_then(good, "more text\n"), 1, trailing, good},
      {"gzip followed by zero bytes", gzip_then(good, std::string(512, '\0')), 1, trailing, good},
      {"gzip followed by one byte of a gzip header", gzip_then(good, "\x1f"), 1, trailing, good},
      {"gzip followed by a cut gzip header", gzip_then(good, "\x1f\x8b\x08"), 1,
       "Error: NAME: input ends early: NAME: unexpected end of file\n", good},
      {"two gzip members and an empty one",
       [good, more](const TempDir& d) { return Gzip(d, good) + Gzip(d, "") + Gzip(d, more); }, 0,
       "", good + more},
      {"gzip FASTA", gzip(good_fasta), 0, "", good_fasta},
  };
}

const std::vector<std::string> kOptions = {"-q",   "0,20", "-k", "5,21", "-e",
                                           "0.05", "-s",   "9",  "--tsv"};

// Writes the input as `name` and the records it keeps as `name`.kept; returns
// the command line that gives what those records give, read from a clean
// file. The next file, next.fq, is read in every run.
std::vector<std::string> PrepareInput(const TempDir& work, const HostileInput& input,
                                      const std::string& name) {
  WriteFile(work.path(name), input.bytes(work));
  WriteFile(work.path(name + ".kept"), input.kept);
  std::vector<std::string> line = kOptions;
  for (const std::string& a :
       {std::string("-o"), name + ".expected", name + ".kept", std::string("next.fq")})
    line.push_back(a);
  return line;
}

TEST(HostileInput, EachGivesItsMessageStatusAndKeptRecordsAtOneAndFourThreads) {
  TempDir work;
  WriteFile(work.path("next.fq"), Reads().fastq(0, 300));
  const std::vector<HostileInput> inputs = HostileInputs();
  const std::vector<std::string> threads = {"1", "4"};
  std::vector<std::vector<std::string>> command_lines;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string name = "input" + std::to_string(i);
    command_lines.push_back(PrepareInput(work, inputs[i], name));
    std::vector<std::string> line;
    for (const std::string& t : threads) {
      line = kOptions;
      for (const std::string& a : {std::string("-t"), t, std::string("-o"), name + ".t" + t, name})
        line.push_back(a);
      line.push_back("next.fq");
      command_lines.push_back(line);
    }
  }
  const std::vector<ProgramResult> results = RunCorvaneTogether(command_lines, work.root());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const HostileInput& input = inputs[i];
    const std::string name = "input" + std::to_string(i);
    const ProgramResult& reference = results[i * (1 + threads.size())];
    ExpectQuietSuccess(reference, command_lines[i * (1 + threads.size())]);
    const std::string expected = ReadFile(work.path(name + ".expected"));
    for (size_t t = 0; t < threads.size(); ++t) {
      const ProgramResult& r = results[i * (1 + threads.size()) + 1 + t];
      const std::string label = input.what + ", -t " + threads[t];
      EXPECT_EQ(r.status, input.status) << label;
      EXPECT_EQ(r.err, Replace(input.message, "NAME", name)) << label;
      EXPECT_EQ(r.out, "") << label;
      EXPECT_EQ(ReadFile(work.path(name + ".t" + threads[t])), expected) << label;
    }
  }
}

// The same inputs through a pipe as "-": the same message, naming "standard
// input", the same status and the same records kept.
TEST(HostileInput, ThroughStandardInputEachGivesTheSameUnderItsName) {
  TempDir work;
  WriteFile(work.path("next.fq"), Reads().fastq(0, 300));
  const std::vector<HostileInput> inputs = HostileInputs();
  const std::vector<std::string> threads = {"1", "4"};
  std::vector<std::vector<std::string>> command_lines;
  std::vector<StandardInput> fed;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string name = "input" + std::to_string(i);
    command_lines.push_back(PrepareInput(work, inputs[i], name));
    std::vector<std::string> line;
    fed.push_back({});
    for (const std::string& t : threads) {
      line = kOptions;
      for (const std::string& a : {std::string("-t"), t, std::string("-o"), name + ".t" + t})
        line.push_back(a);
      line.push_back("-");
      line.push_back("next.fq");
      command_lines.push_back(line);
      fed.push_back(StandardInput::Pipe(work.path(name)));
    }
  }
  const std::vector<ProgramResult> results = RunCorvaneTogether(command_lines, work.root(), fed);
  for (size_t i = 0; i < inputs.size(); ++i) {
    const HostileInput& input = inputs[i];
    const std::string name = "input" + std::to_string(i);
    ExpectQuietSuccess(results[i * (1 + threads.size())], command_lines[i * (1 + threads.size())]);
    const std::string expected = ReadFile(work.path(name + ".expected"));
    for (size_t t = 0; t < threads.size(); ++t) {
      const ProgramResult& r = results[i * (1 + threads.size()) + 1 + t];
      const std::string label = input.what + " through a pipe, -t " + threads[t];
      EXPECT_EQ(r.status, input.status) << label;
      EXPECT_EQ(r.err, Replace(input.message, "NAME", "standard input")) << label;
      EXPECT_EQ(r.out, "") << label;
      EXPECT_EQ(ReadFile(work.path(name + ".t" + threads[t])), expected) << label;
    }
  }
}

// The example of a carriage return taken for a base: "\r" alone on the line
// after a FASTA header. ACGTA holds three 3-mers.
TEST(HostileInput, CarriageReturnLineAddsNoKmer) {
  TempDir work;
  WriteFile(work.path("cr.fa"), ">r\r\n\r\nACGTA\r\n");
  for (const char* t : {"1", "4"}) {
    const std::vector<std::string> args = {"-t", t, "-k", "3", "--tsv", "-o", "out", "cr.fa"};
    ExpectQuietSuccess(RunCorvane(args, work.root()), args);
    const std::vector<ResultRow> rows = ParseTsv(ReadFile(work.path("out")));
    ASSERT_EQ(rows.size(), 1u) << t;
    EXPECT_EQ(rows[0].F1, 3u) << "-t " << t;
  }
}

}  // namespace
}  // namespace cli_test

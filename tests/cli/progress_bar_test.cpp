// The progress bar of both programs, run on a pseudo-terminal by script(1):
// drawn when standard error is a terminal, erased at the end, never drawn
// into a file or a pipe or with --quiet; other output starts on a clean line;
// the results are those of a run without it.

#include <string>
#include <vector>

#include "CliTestUtil.h"

namespace cli_test {
namespace {

const std::string kSample = CORVANE_SHARED_DATA "/sample.fq.gz";
const std::string kSampleFasta = CORVANE_SHARED_DATA "/sample.fa.gz";
const std::string kSampleBam = CORVANE_SHARED_DATA "/sample.bam";

std::string JoinPath() {
  return CORVANE_BUILD_DIR "/CorvaneJoin";
}

std::string Quoted(const std::string& word) {
  return "'" + Replace(word, "'", "'\\''") + "'";
}

std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = Quoted(program);
  for (const std::string& a : args) line += " " + Quoted(a);
  return line;
}

// Runs the shell command `command` in `cwd` with a pseudo-terminal of 200
// columns as its standard input, output and error; `out` of the result is
// all that reached the terminal.
ProgramResult RunOnTerminal(const std::string& command, const std::string& cwd) {
  return RunningProgram("/usr/bin/script", {"-qec", "stty cols 200 && " + command, "/dev/null"},
                        cwd)
      .wait();
}

std::string WithoutTrailingSpaces(std::string line) {
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// What a terminal shows after `output`: the finished lines and the line the
// cursor stands on, trailing blanks dropped. A carriage return goes back to
// the start of the line, where later characters overwrite earlier ones.
struct Screen {
  std::vector<std::string> lines;
  std::string current;
};

Screen Replay(const std::string& output) {
  Screen screen;
  size_t column = 0;
  for (char c : output) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      screen.lines.push_back(WithoutTrailingSpaces(screen.current));
      screen.current.clear();
      column = 0;
    } else {
      if (column < screen.current.size()) {
        screen.current[column] = c;
      } else {
        screen.current.push_back(c);
      }
      ++column;
    }
  }
  screen.current = WithoutTrailingSpaces(screen.current);
  return screen;
}

std::vector<std::string> LinesOf(const std::string& text) {
  return Replay(text).lines;
}

struct BarCase {
  const char* what;
  std::vector<std::string> args;  // besides the pairs, seed and output
  std::string shown;              // a part of the bar
  std::string piped;              // a file fed to standard input through cat, or empty
};

TEST(ProgressBar, IsDrawnOnATerminalAndErasedAndTheResultsStayTheSame) {
  TempDir work;
  const BarCase cases[] = {
      {"gzip FASTQ",
       {"-t", "1", kSample},
       "\rsample.fq.gz: 0.0/856.0 kB (0%), 0 reads at 0/s, 0:00 elapsed",
       ""},
      {"two files on four threads",
       {"-t", "4", kSample, kSampleFasta},
       "\rall: 0.0/1.3 MB (0%), 0 reads at 0/s, 0:00 elapsed | file 1/2, sample.fq.gz: ",
       ""},
      {"two gzip files read at once",
       {"-t", "8", kSample, kSampleFasta},
       "\rall: 0.0/1.3 MB (0%), 0 reads at 0/s, 0:00 elapsed | file 1/2, sample.fq.gz: ",
       ""},
      {"BAM", {"--bam", "-t", "1", kSampleBam}, "\rsample.bam: 0.0/1.5 MB (", ""},
      {"BAM on four threads", {"--bam", "-t", "4", kSampleBam}, "\rsample.bam: ", ""},
      {"a pipe, whose size is not known",
       {"-t", "4", "-"},
       "\rstandard input: 0 B, 0 reads",
       kSample},
  };
  for (const BarCase& c : cases) {
    std::vector<std::string> args = {"-q", "0,20", "-k", "21,31", "-s", "3", "-e", "0.05", "--tsv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> on_terminal = args, reference = args;
    for (const char* a : {"-o", "terminal.tsv"}) on_terminal.push_back(a);
    for (const char* a : {"-o", "reference.tsv"}) reference.push_back(a);
    std::string command = CommandLine(CorvanePath(), on_terminal);
    if (!c.piped.empty()) command = "cat " + Quoted(c.piped) + " | " + command;
    const ProgramResult r = RunOnTerminal(command, work.root());
    const StandardInput input = c.piped.empty() ? StandardInput{} : StandardInput::Pipe(c.piped);
    ExpectQuietSuccess(RunCorvane(reference, work.root(), input), reference);

    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.what << "\n" << r.out;
    const Screen screen = Replay(r.out);
    EXPECT_TRUE(screen.lines.empty()) << c.what << "\n" << r.out;
    EXPECT_EQ(screen.current, "") << c.what << ": the bar is left on the screen";
    EXPECT_EQ(ReadFile(work.path("terminal.tsv")), ReadFile(work.path("reference.tsv"))) << c.what;
  }
}

// Logs of a pipeline stay clean: the bar goes nowhere but to a terminal, and
// not there with --quiet; the results stay the same.
TEST(ProgressBar, IsNeverDrawnIntoAFileOrAPipeOrWithQuiet) {
  TempDir work;
  const std::string corvane =
      CommandLine(CorvanePath(), {"-k", "31", "-s", "3", "-t", "4", "-o", "out", kSample});
  ExpectQuietSuccess(RunCorvane({"-k", "31", "-s", "3", "-o", "reference", kSample}, work.root()),
                     {});
  ASSERT_EQ(RunCorvane({"--binary", "-k", "31", "-s", "3", "-o", "a", kSample}, work.root()).status,
            0);
  ASSERT_EQ(
      RunCorvane({"--binary", "-k", "31", "-s", "3", "-o", "b", kSampleFasta}, work.root()).status,
      0);
  const std::string join = CommandLine(JoinPath(), {"-o", "joined", "a_Q_0_k_31", "b_Q_0_k_31"});
  const std::vector<std::string> commands = {
      corvane + " 2>err", corvane + " 2>&1 | cat", corvane + " --quiet",
      join + " 2>err",    join + " 2>&1 | cat",    join + " --quiet",
  };
  for (const std::string& command : commands) {
    const ProgramResult r = RunOnTerminal(command, work.root());
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(ReadFile(work.path("err")), "") << command;
  }
  EXPECT_EQ(ReadFile(work.path("out")), ReadFile(work.path("reference")));
}

// Whatever else is printed while the bar is up (--online lines, messages, the
// results on standard output) begins on a line of its own, with nothing of
// the bar left on it.
TEST(ProgressBar, OtherOutputStartsOnACleanLine) {
  TempDir work;
  const std::string reads = SharedFastq(0, 100000);
  std::string cut = ReadFile(kSample);
  WriteFile(work.path("cut.fq.gz"), cut.substr(0, cut.size() / 2));
  for (const std::string output : {"results", "-"}) {
    for (const char* t : {"1", "4"}) {
      const std::vector<std::string> args = {"--online", "-k",   "31",       "-s", "3",
                                             "-e",       "0.05", "-t",       t,    "-o",
                                             output,     reads,  "cut.fq.gz"};
      const ProgramResult expected = RunCorvane(args, work.root());
      ASSERT_EQ(expected.status, 1) << expected.err;
      const std::string results_then = ReadFile(work.path("results"));
      const ProgramResult r = RunOnTerminal(CommandLine(CorvanePath(), args), work.root());
      const std::string what = Describe(args);
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_NE(r.out.find("\rall: "), std::string::npos) << what << "\n" << r.out;
      std::vector<std::string> lines = LinesOf(expected.out + expected.err);
      if (output == "-") {
        // The --online line and the message on standard error, then the results.
        lines = LinesOf(expected.err + expected.out);
      }
      const Screen screen = Replay(r.out);
      EXPECT_EQ(screen.lines, lines) << what << "\n" << r.out;
      EXPECT_EQ(screen.current, "") << what;
      EXPECT_EQ(ReadFile(work.path("results")), results_then) << what;
    }
  }
}

TEST(ProgressBar, JoinShowsItWhileMerging) {
  TempDir work;
  std::vector<std::string> sketches;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "part" + std::to_string(i);
    WriteFile(work.path(name + ".fq"), Reads().fastq(i * 1000, 1000));
    ASSERT_EQ(RunCorvane({"--binary", "-k", "21", "-s", "3", "-e", "0.5", "-o", name, name + ".fq"},
                         work.root())
                  .status,
              0);
    sketches.push_back(name + "_Q_0_k_21");
  }
  std::vector<std::string> args = {"--verbose", "-o", "reference"};
  args.insert(args.end(), sketches.begin(), sketches.end());
  const ProgramResult expected = RunningProgram(JoinPath(), args, work.root()).wait();
  ASSERT_EQ(expected.status, 0) << expected.err;
  args[2] = "joined";
  const ProgramResult r = RunOnTerminal(CommandLine(JoinPath(), args), work.root());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\rmerging: 0.0/"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" (0%), 0 of 10 files at 0/s, 0:00 elapsed"), std::string::npos) << r.out;
  const Screen screen = Replay(r.out);
  EXPECT_EQ(screen.lines, LinesOf(expected.out)) << r.out;
  EXPECT_EQ(screen.current, "");
  EXPECT_TRUE(ReadFile(work.path("joined")) == ReadFile(work.path("reference")));
}

}  // namespace
}  // namespace cli_test

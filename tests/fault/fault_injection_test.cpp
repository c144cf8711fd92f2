// Faults around a run: inputs that are folders, unreadable, cut short or
// corrupted; outputs on a full device or in a missing folder; sketch files cut
// short; the process killed while it writes. One table, each row with the
// message and exit status a user sees.

#include <functional>

#include "FaultUtil.h"
#include "sketch/SketchFile.h"
#include "sketch/StreamCounter.h"

namespace fault_test {
namespace {

// The programs run with a temporary folder as working directory, so this path must resolve from
// there, while the short names in the argument lists are files prepared in that folder.
const std::string kReads = CORVANE_SOURCE_DIR "/example/reads.fq.gz";

// One row of the table. RunCase calls prepare on a fresh folder, then starts the program there, so
// relative names in args and messages refer to what prepare made.
struct FaultCase {
  const char* what;
  std::function<void(const TempDir&)> prepare;
  bool join;                      // the join tool rather than the estimator
  std::vector<std::string> args;  // the estimator's rows also run with -t 4
  int status;
  std::vector<std::string> messages;  // each must appear on standard error
  bool output_written;                // "out" (or out_Q_0_k_21) exists afterwards
};

// Bytes of the shipped gzip reads with `edit` applied.
std::function<void(const TempDir&)> EditedReads(const std::string& name,
                                                std::function<void(std::string&)> edit) {
  // Both captures are copies because the returned function is stored in a FaultCase and runs long
  // after this call has returned; references would dangle.
  return [name, edit](const TempDir& dir) {
    std::string bytes = ReadFile(kReads);
    // The edit works on a copy in memory, so the shipped reads stay intact for the other rows.
    edit(bytes);
    WriteFile(dir.path(name), bytes);
  };
}

// Makes a real sketch with the estimator and stores its first keep_bytes bytes under the given
// name. SIZE_MAX keeps the whole file, 0 leaves an empty one.
std::function<void(const TempDir&)> ASketch(const std::string& name, size_t keep_bytes) {
  return [name, keep_bytes](const TempDir& dir) {
    // A failed assertion here returns from this lambda only, so the row still goes on to run its
    // program and reports further failures. The estimator appends _Q_0_k_21 to the output name s.
    ASSERT_EQ(RunProgram(cli_test::CorvanePath(),
                         {"--binary", "-k", "21", "-s", "3", "-o", "s", kReads}, dir.root())
                  .status,
              0);
    const std::string whole = ReadFile(dir.path("s_Q_0_k_21"));
    ::unlink(dir.path("s_Q_0_k_21").c_str());
    // The clamp turns SIZE_MAX into the file's own size. The full sketch was unlinked first, so
    // only the requested name is left in the folder.
    WriteFile(dir.path(name), whole.substr(0, std::min(keep_bytes, whole.size())));
  };
}

std::vector<FaultCase> Cases() {
  const size_t size = ReadFile(kReads).size();
  // Estimator rows with a bad input expect out to exist despite exit status 1. Rows that write to
  // another name, such as full or nowhere/out, expect no out, as do the join rows whose sketch
  // cannot be loaded.
  std::vector<FaultCase> cases = {
      {"an input that is a folder",
       [](const TempDir& d) { ::mkdir(d.path("dir").c_str(), 0755); },
       false,
       {"-k", "21", "-o", "out", "dir"},
       1,
       {"Error: cannot open dir: Is a directory\n"},
       true},
      {"a sketch that is a folder",
       [](const TempDir& d) { ::mkdir(d.path("dir").c_str(), 0755); },
       true,
       {"-o", "out", "dir"},
       1,
       {"Error: cannot load sketch file dir: "},
       false},
      {"gzip cut inside its header",
       EditedReads("cut.gz", [](std::string& b) { b.resize(6); }),
       false,
       {"-k", "21", "-o", "out", "cut.gz"},
       1,
       {"Error: cut.gz: "},
       true},
      {"gzip cut in the middle",
       EditedReads("cut.gz", [](std::string& b) { b.resize(b.size() / 2); }),
       false,
       {"-k", "21", "-o", "out", "cut.gz"},
       1,
       {"Error: cut.gz: input ends early: "},
       true},
      {"gzip without its last bytes",
       EditedReads("cut.gz", [](std::string& b) { b.resize(b.size() - 4); }),
       false,
       {"-k", "21", "-o", "out", "cut.gz"},
       1,
       {"Error: cut.gz: input ends early: "},
       true},
      {"gzip with a corrupted byte",
       EditedReads("bad.gz", [size](std::string& b) { b[size / 3] ^= 0x5a; }),
       false,
       {"-k", "21", "-o", "out", "bad.gz"},
       1,
       {"Error: bad.gz: "},
       true},
      {"the results file on a full device",
       [](const TempDir& d) { ::symlink("/dev/full", d.path("full").c_str()); },
       false,
       {"-k", "21", "-o", "full", kReads},
       1,
       {"Error: could not write to file full\n"},
       false},
      {"a sketch file on a full device",
       [](const TempDir& d) { ::symlink("/dev/full", d.path("full_Q_0_k_21").c_str()); },
       false,
       {"--binary", "-k", "21", "-o", "full", kReads},
       1,
       {"Error: could not write to file full_Q_0_k_21\n"},
       false},
      {"the join output on a full device",
       [](const TempDir& d) {
         // ASketch only builds a function, so it is called at once with this folder; the join then
         // has a valid input and its output is the one fault.
         ASketch("s", SIZE_MAX)(d);
         ::symlink("/dev/full", d.path("full").c_str());
       },
       true,
       {"-o", "full", "s"},
       1,
       {"Error: could not write to file full\n"},
       false},
      {"an output folder that does not exist",
       [](const TempDir&) {},
       false,
       {"-k", "21", "-o", "nowhere/out", kReads},
       1,
       {"Error: could not write to file nowhere/out\n"},
       false},
      {"a join output folder that does not exist",
       ASketch("s", SIZE_MAX),
       true,
       {"-o", "nowhere/out", "s"},
       1,
       {"Error: could not write to file nowhere/out\n"},
       false},
  };
  // A sketch file cut at several points: nothing is written.
  for (size_t keep : {size_t{0}, size_t{20}, size_t{300}, size_t{4194596 - 1}}) {
    // These rows use the join tool, so each cut length runs once, without the extra -t 4 run.
    cases.push_back({"a sketch file cut short",
                     ASketch("cut", keep),
                     true,
                     {"-o", "out", "cut"},
                     1,
                     {"Error: cannot load sketch file cut: "},
                     false});
  }
  return cases;
}

// Each call has its own folder, so files from a run without -t cannot satisfy the checks of the -t
// 4 run.
void RunCase(const FaultCase& c, const std::vector<std::string>& extra) {
  TempDir dir;
  c.prepare(dir);
  std::vector<std::string> args = c.args;
  args.insert(args.end(), extra.begin(), extra.end());
  const ProgramResult r =
      RunProgram(c.join ? JoinPath() : cli_test::CorvanePath(), args, dir.root());
  EXPECT_EQ(r.status, c.status) << r.err;
  // Messages are searched for as parts of standard error, because several rows give only the fixed
  // beginning of a longer text.
  for (const std::string& message : c.messages)
    EXPECT_NE(r.err.find(message), std::string::npos) << "wanted: " << message << "got: " << r.err;
  EXPECT_EQ(cli_test::Exists(dir.path("out")), c.output_written) << r.err;
  // A failed run must also clean up its temporary files.
  EXPECT_TRUE(TemporaryFiles(dir.root()).empty());
}

TEST(FaultInjection, EveryCaseGivesItsMessageAndStatus) {
  for (const FaultCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    RunCase(c, {});
    if (!c.join) {
      SCOPED_TRACE("-t 4");
      RunCase(c, {"-t", "4"});
    }
  }
}

TEST(FaultInjection, AnUnreadableInputIsNamed) {
  // The folder is opened to everyone because the run may happen as user 65534, who must still be
  // able to create out in it.
  TempDir dir;
  ::chmod(dir.root().c_str(), 0777);
  WriteFile(dir.path("locked.fq"), "@r\nACGT\n+\nIIII\n");
  ::chmod(dir.path("locked.fq").c_str(), 0);
  std::string program = cli_test::CorvanePath();
  std::vector<std::string> args = {"-k", "3", "-o", "out", "locked.fq"};
  if (::geteuid() == 0) {
    // Root reads anything: drop to an unprivileged user for the run.
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to drop privileges";
    // The program's path goes in last of the inserted arguments, so setpriv gets its own options,
    // then the command, then that command's arguments. This must come before program is
    // overwritten with setpriv's path.
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
    program = "/usr/bin/setpriv";
  }
  for (const char* threads : {"1", "4"}) {
    // A fresh copy for each pass keeps the -t options from piling up.
    std::vector<std::string> run = args;
    run.insert(run.end(), {"-t", threads});
    const ProgramResult r = RunProgram(program, run, dir.root());
    EXPECT_EQ(r.status, 1) << r.err;
    // The whole of standard error is compared, so with four threads the message must still appear
    // exactly once.
    EXPECT_EQ(r.err, "Error: cannot open locked.fq: Permission denied\n") << "-t " << threads;
    ::unlink(dir.path("out").c_str());
  }
}

TEST(FaultInjection, AllMembersOfAGzipFileAreRead) {
  TempDir dir;
  const std::string text = cli_test::ReadGzip(kReads);
  // The search starts at the middle and finds a line starting with @; adding 1 leaves the newline
  // in the first part and starts the second at the @.
  const size_t half = text.find("\n@", text.size() / 2) + 1;
  cli_test::WriteGzip(dir.path("a.gz"), text.substr(0, half));
  cli_test::WriteGzip(dir.path("b.gz"), text.substr(half));
  // Gzip files joined end to end form one valid file of two members. A reader that stopped after
  // the first would count only about half the text.
  WriteFile(dir.path("two.gz"), ReadFile(dir.path("a.gz")) + ReadFile(dir.path("b.gz")));
  WriteFile(dir.path("plain.fq"), text);
  for (const char* threads : {"1", "4"}) {
    for (const char* input : {"two.gz", "plain.fq"}) {
      const ProgramResult r = RunProgram(
          cli_test::CorvanePath(),
          {"--tsv", "-k", "21", "-s", "2", "-t", threads, "-o", input + std::string(".tsv"), input},
          dir.root());
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    }
    // The plain text gives the reference result, compared separately for each thread count.
    EXPECT_EQ(ReadFile(dir.path("two.gz.tsv")), ReadFile(dir.path("plain.fq.tsv")));
  }
}

// Starts a run that writes many sketch files over existing ones, and sends
// `signal_number` once a temporary file has appeared.
ProgramResult InterruptWhileWriting(const TempDir& dir, int signal_number, size_t pairs) {
  // With pairs at 3 this gives 15,16,17, and the loop below puts an old file at each matching
  // output name.
  std::string sizes;
  for (size_t k = 0; k < pairs; ++k) sizes += (k ? "," : "") + std::to_string(15 + k);
  for (size_t k = 0; k < pairs; ++k)
    WriteFile(dir.path("out_Q_0_k_" + std::to_string(15 + k)), "old");
  RunningProgram run(cli_test::CorvanePath(),
                     {"--binary", "-s", "4", "-k", sizes, "-o", "out", kReads}, dir.root());
  // Polls for at least 30 seconds (60000 waits of 500 microseconds) before giving up.
  for (int i = 0; i < 60000 && TemporaryFiles(dir.root()).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  EXPECT_FALSE(TemporaryFiles(dir.root()).empty()) << "never saw the writer at work";
  run.signal(signal_number);
  return run.wait();
}

// Every final name holds the old file or a whole sketch file, never part of one.
void ExpectOldOrWhole(const TempDir& dir) {
  for (const std::string& name : EntriesOf(dir.root())) {
    // Skips temporary files, which a killed run may leave behind.
    if (name.rfind("out_", 0) != 0) continue;
    if (ReadFile(dir.path(name)) == "old") continue;
    StreamCounter sketch(0.01, 0);
    EXPECT_TRUE(LoadSketchFile(sketch, dir.path(name))) << name << " is neither old nor whole";
  }
}

TEST(FaultInjection, SigintRemovesTheTemporaryFilesAndEndsByTheSignal) {
  TempDir dir;
  const ProgramResult r = InterruptWhileWriting(dir, SIGINT, 48);
  // SIGINT is 2, so the expected status is 130.
  EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
  EXPECT_TRUE(TemporaryFiles(dir.root()).empty());
  ExpectOldOrWhole(dir);
}

TEST(FaultInjection, SigkillLeavesTheOldFileOrTheWholeNewOne) {
  TempDir dir;
  const ProgramResult r = InterruptWhileWriting(dir, SIGKILL, 48);
  // SIGKILL cannot be caught, so no cleanup can run and leftover temporary files are not checked;
  // the final names must be intact at whatever moment the process dies.
  EXPECT_EQ(r.status, 128 + SIGKILL);
  ExpectOldOrWhole(dir);
}

}  // namespace
}  // namespace fault_test

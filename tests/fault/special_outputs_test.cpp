// Outputs that are not plain new files: symbolic links, named pipes, devices
// (through links of the test's own, never the real nodes), folders, missing
// folders and names at the length limit, for each of the three writers.

#include <functional>

#include "FaultUtil.h"

namespace fault_test {
namespace {

// Runs the programs with output names that already stand for something special, and compares the
// bytes that arrive with reference bytes. SetUp first makes the sketch piece_Q_0_k_21, which the
// join writer reads, then runs each writer once under the plain name "ref" and stores the result
// in expected. From there, tests pair writer i with expected[i], through forEachWriter or a loop
// of their own. This relies on writers() keeping one order and on equal arguments giving equal
// bytes.
const std::string kReads = CORVANE_SOURCE_DIR "/example/reads.fq.gz";

// One of the programs' outputs: the arguments that write it under a name, and
// the name of the file it then writes.
struct Writer {
  const char* label;
  std::string program;
  // Takes the name as typed after -o, without the suffix: "out" makes the sketch writer produce
  // out_Q_0_k_21, so a test must prepare and check name + suffix.
  std::function<std::vector<std::string>(const std::string& name)> args;
  std::string suffix;  // added to the name by --binary
};

class SpecialOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    // A sketch for the join tool to merge, and the bytes each writer produces.
    ASSERT_EQ(RunProgram(cli_test::CorvanePath(),
                         {"--binary", "-k", "21", "-s", "3", "-o", "piece", kReads}, work.root())
                  .status,
              0);
    // A fatal failure in SetUp keeps the test body from running, so no test indexes expected past
    // its end.
    for (const Writer& w : writers()) {
      ASSERT_EQ(RunProgram(w.program, w.args("ref"), work.root()).status, 0) << w.label;
      expected.push_back(ReadFile(work.path("ref" + w.suffix)));
      // An empty reference would let a program that writes nothing pass every comparison.
      ASSERT_FALSE(expected.back().empty()) << w.label;
    }
  }

  // The join entry reads the file that SetUp makes with "-o piece" and "-k 21"; a change of k
  // there has to be repeated in that name and in the sketch writer's suffix.
  std::vector<Writer> writers() const {
    return {
        {"results file", cli_test::CorvanePath(),
         [](const std::string& name) {
           return std::vector<std::string>{"--tsv", "-k", "21", "-s", "3", "-o", name, kReads};
         },
         ""},
        {"sketch file", cli_test::CorvanePath(),
         [](const std::string& name) {
           return std::vector<std::string>{"--binary", "-k", "21", "-s", "3", "-o", name, kReads};
         },
         "_Q_0_k_21"},
        {"join output", JoinPath(),
         [](const std::string& name) {
           return std::vector<std::string>{"-o", name, "piece_Q_0_k_21"};
         },
         ""},
    };
  }

  // Runs every writer with the output name `name` + its suffix prepared by
  // `prepare` (given the full path of that name) and checks with `check`.
  void forEachWriter(const std::function<void(const std::string& path)>& prepare,
                     const std::function<void(const ProgramResult&, const std::string& path,
                                              const std::string& expected)>& check,
                     const std::string& name = "out") {
    const std::vector<Writer> all = writers();
    for (size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(all[i].label);
      const std::string path = work.path(name + all[i].suffix);
      prepare(path);
      // The program gets the bare name and runs in work.root(), while the check gets the full
      // path; both lead to the same file.
      check(RunProgram(all[i].program, all[i].args(name), work.root()), path, expected[i]);
      // Clears the way for the next writer, whose symlink call would fail on a name still in use.
      // rm removes a link and not what it points to, so "target" has to be named separately and
      // devices stay untouched.
      std::system(("rm -rf '" + path + "' '" + work.path("target") + "'").c_str());
    }
  }

  TempDir work;
  std::vector<std::string> expected;
};

TEST_F(SpecialOutputs, ASymbolicLinkIsFollowedAndStaysALink) {
  ::mkdir(work.path("sub").c_str(), 0755);
  forEachWriter(
      [&](const std::string& path) {
        // Rewritten for each writer, because forEachWriter does not remove sub/target and the
        // previous writer's bytes would still be there.
        WriteFile(work.path("sub/target"), "old contents\n");
        ::chmod(work.path("sub/target").c_str(), 0640);
        ASSERT_EQ(::symlink("sub/target", path.c_str()), 0);
      },
      [&](const ProgramResult& r, const std::string& path, const std::string& expected) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(IsLink(path));
        EXPECT_EQ(LinkText(path), "sub/target");
        // Comparing inside EXPECT_TRUE keeps a failure from printing both files' whole contents.
        EXPECT_TRUE(ReadFile(work.path("sub/target")) == expected);
        EXPECT_EQ(PermissionsOf(work.path("sub/target")), 0640u) << "permission bits kept";
        // Leftovers are looked for both beside the target and beside the link.
        EXPECT_TRUE(TemporaryFiles(work.path("sub")).empty());
        EXPECT_TRUE(TemporaryFiles(work.root()).empty());
      });
}

TEST_F(SpecialOutputs, ALinkToNothingCreatesItsTarget) {
  // The target must be absent each time; forEachWriter deletes it after every writer, so each one
  // has to create it anew.
  forEachWriter([&](const std::string& path) { ASSERT_EQ(::symlink("target", path.c_str()), 0); },
                [&](const ProgramResult& r, const std::string& path, const std::string& expected) {
                  EXPECT_EQ(r.status, 0) << r.err;
                  EXPECT_TRUE(IsLink(path));
                  EXPECT_TRUE(ReadFile(work.path("target")) == expected);
                });
}

TEST_F(SpecialOutputs, ANamedPipeIsWrittenAndNotReplaced) {
  // The reader runs while the writer runs.
  const std::vector<Writer> all = writers();
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].label);
    const std::string path = work.path("pipe" + all[i].suffix);
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    // Opening a pipe for writing blocks until a reader has it open, so the reader has to exist
    // before the program is started.
    FifoReader reader(path, work.path("received"));
    const ProgramResult r = RunProgram(all[i].program, all[i].args("pipe"), work.root());
    EXPECT_EQ(r.status, 0) << r.err;
    // The received file is complete only once the reader has seen the end of the pipe, so this
    // comes before the comparison.
    ASSERT_TRUE(reader.finish()) << "the reader never saw the end of the pipe";
    EXPECT_TRUE(ReadFile(work.path("received")) == expected[i]);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
    ::unlink(path.c_str());
  }
}

TEST_F(SpecialOutputs, StandardOutputThroughALinkGetsTheBytes) {
  // /proc/self is resolved by the process that opens it, so the link leads to the writer's own
  // standard output, which RunProgram captures in r.out.
  forEachWriter(
      [&](const std::string& path) { ASSERT_EQ(::symlink("/proc/self/fd/1", path.c_str()), 0); },
      [&](const ProgramResult& r, const std::string& path, const std::string& expected) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == expected) << "standard output holds " << r.out.size() << " bytes";
        EXPECT_EQ(LinkText(path), "/proc/self/fd/1");
      });
}

// A regular file that standard output is open on, reached through a link of
// the descriptor, is written on from where the descriptor stands: what the
// shell wrote before and after the program stays, whether the file was
// opened to append (>>) or shared by a group of commands (>).
TEST_F(SpecialOutputs, StandardOutputOnAFileIsWrittenOnNotReplaced) {
  const std::vector<Writer> all = writers();
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].label);
    const std::string link = work.path("out" + all[i].suffix);
    ASSERT_EQ(::symlink("/proc/self/fd/1", link.c_str()), 0);
    std::string command = "'" + all[i].program + "'";
    for (const std::string& a : all[i].args("out")) command += " '" + a + "'";
    const std::string log = work.path("log");
    WriteFile(log, "earlier\n");
    const std::string in = "cd '" + work.root() + "' && ";
    ASSERT_EQ(std::system((in + command + " >> '" + log + "'").c_str()), 0);
    EXPECT_TRUE(ReadFile(log) == "earlier\n" + expected[i]) << "appended";
    // The shell opens the log once and the three commands share one file offset. After "header\n"
    // it stands at 7; a program that replaced the file or wrote from its start would lose the
    // header or misplace the footer. The group's status is that of the last echo, so the program's
    // own result shows in the bytes.
    ASSERT_EQ(std::system(
                  (in + "{ echo header; " + command + "; echo footer; } > '" + log + "'").c_str()),
              0);
    EXPECT_TRUE(ReadFile(log) == "header\n" + expected[i] + "footer\n") << "shared";
    EXPECT_TRUE(IsLink(link));
    EXPECT_TRUE(TemporaryFiles(work.root()).empty());
    ::unlink(link.c_str());
  }
}

TEST_F(SpecialOutputs, DevicesAreWrittenInPlaceAndAFullOneFails) {
  forEachWriter(
      [&](const std::string& path) { ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0); },
      [&](const ProgramResult& r, const std::string& path, const std::string&) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(LinkText(path), "/dev/null");
      });
  // Every write to /dev/full fails with "no space left on device", which gives a write error
  // without filling a disk.
  forEachWriter(
      [&](const std::string& path) { ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0); },
      [&](const ProgramResult& r, const std::string& path, const std::string&) {
        EXPECT_EQ(r.status, 1);
        // The message is expected to name the file relative to the working folder, suffix
        // included, such as out_Q_0_k_21 for the sketch writer.
        const std::string name = path.substr(work.root().size() + 1);
        EXPECT_NE(r.err.find("Error: could not write to file " + name + "\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(LinkText(path), "/dev/full");
      });
}

TEST_F(SpecialOutputs, AFolderOrAMissingFolderIsRefusedBeforeAnythingIsRead) {
  // A damaged input would be reported if it were read first.
  std::string damaged = ReadFile(kReads).substr(0, 5000);
  WriteFile(work.path("damaged.fq.gz"), damaged);
  for (const std::string& name : {std::string("folder"), std::string("missing/out")}) {
    SCOPED_TRACE(name);
    ::mkdir(work.path("folder").c_str(), 0755);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-k", "21", "-o", name, "damaged.fq.gz"},
          std::vector<std::string>{"-k", "21", "-t", "3", "-o", name, "damaged.fq.gz"}}) {
      const ProgramResult r = RunProgram(cli_test::CorvanePath(), args, work.root());
      EXPECT_EQ(r.status, 1);
      // Matching the whole of standard error, not a part, is what shows that no complaint about
      // the damaged input was printed as well.
      EXPECT_EQ(r.err, "Error: could not write to file " + name + "\n");
    }
    const ProgramResult j = RunProgram(JoinPath(), {"-o", name, "piece_Q_0_k_21"}, work.root());
    EXPECT_EQ(j.status, 1);
    EXPECT_EQ(j.err, "Error: could not write to file " + name + "\n");
    EXPECT_TRUE(EntriesOf(work.path("folder")).empty()) << "the check created something";
  }
}

TEST_F(SpecialOutputs, NamesOfTheLongestAllowedLengthWork) {
  const std::vector<Writer> all = writers();
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].label);
    // 255 bytes is the usual limit for one file name on Linux. The sketch suffix takes 9, leaving
    // 246 for the argument. A temporary name formed by lengthening the final one would not fit.
    const std::string name(255 - all[i].suffix.size(), 'n');
    const ProgramResult r = RunProgram(all[i].program, all[i].args(name), work.root());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFile(work.path(name + all[i].suffix)) == expected[i]);
    ::unlink(work.path(name + all[i].suffix).c_str());
  }
}

TEST_F(SpecialOutputs, AReplacedFileKeepsItsPermissionsAndANewOneFollowsTheUmask) {
  forEachWriter(
      [&](const std::string& path) {
        // Mode 0604 is not what a common umask gives a new file (022 gives 0644), so finding it
        // afterwards means the old bits were carried over.
        WriteFile(path, "old");
        ::chmod(path.c_str(), 0604);
      },
      [&](const ProgramResult& r, const std::string& path, const std::string& expected) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(ReadFile(path) == expected);
        EXPECT_EQ(PermissionsOf(path), 0604u);
      });
  // The umask can be read only by setting it, so it is set to 0 and put back at once; the programs
  // inherit it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // Nothing needs preparing, as the pass above removed its files; with a umask of 022 the new ones
  // get 0644.
  forEachWriter([](const std::string&) {},
                [&](const ProgramResult& r, const std::string& path, const std::string&) {
                  EXPECT_EQ(r.status, 0) << r.err;
                  EXPECT_EQ(PermissionsOf(path), 0666u & ~mask);
                });
}

}  // namespace
}  // namespace fault_test

// `cmake --install` into a prefix of the test's own gives working programs and
// manual pages that render without a warning.

#include "cli/CliTestUtil.h"

namespace install_test {
namespace {

using cli_test::ProgramResult;
using cli_test::ReadFile;
using cli_test::RunningProgram;

// Installs the build tree under a temporary prefix and then uses the result from there. The steps
// build on each other: install, check that the programs are executable, run two of them, render
// the manual pages. Shell passes each command line to /bin/sh, so && and redirections work, and
// waits for its status and output.
ProgramResult Shell(const std::string& command, const std::string& cwd) {
  return RunningProgram("/bin/sh", {"-c", command}, cwd).wait();
}

TEST(Install, PutsTheProgramsAndTheirManualPagesUnderThePrefix) {
  TempDir dir;
  const std::string prefix = dir.path("prefix");
  ProgramResult r =
      Shell("cmake --install '" CORVANE_BUILD_DIR "' --prefix '" + prefix + "'", dir.root());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* program : {"Corvane", "CorvaneJoin", "corvane-plot"})
    EXPECT_EQ(::access((prefix + "/bin/" + program).c_str(), X_OK), 0) << program;

  r = Shell("'" + prefix +
                "/bin/Corvane' --tsv -s 1 -k 21 -o out.tsv '" CORVANE_SOURCE_DIR
                "/example/reads.fq.gz' && '" +
                prefix + "/bin/CorvaneJoin' --version",
            dir.root());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "CorvaneJoin 1.1\n");
  // rfind with position 0 matches only at the start, so this tests a prefix.
  EXPECT_EQ(ReadFile(dir.path("out.tsv")).rfind("Q\tk\tF0\tf1\tF1\n0\t21\t", 0), 0u);

  for (const char* page : {"Corvane.1", "CorvaneJoin.1", "corvane-plot.1"}) {
    const std::string path = prefix + "/share/man/man1/" + page;
    ASSERT_TRUE(cli_test::Exists(path)) << page;
    if (::access("/usr/bin/man", X_OK) != 0) continue;
    // The order of redirections matters: warnings go to the captured output, and the rendered page
    // is then discarded.
    r = Shell("MANWIDTH=80 man --warnings -l '" + path + "' 2>&1 >/dev/null", dir.root());
    EXPECT_EQ(r.status, 0) << page;
    EXPECT_EQ(r.out, "") << page << " renders with warnings";
  }
}

}  // namespace
}  // namespace install_test

/*
 * Calls ParseOptions directly and compares the filled record, without starting the program. Parse
 * builds an argv like that of main for each case, and one parse follows another in the same
 * process, so ParseOptions has to work when called repeatedly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JoinOptions.h"

namespace {

join::ProgramOptions Parse(std::vector<std::string> args) {
  // getopt_long skips argv[0], so a program name goes first. It must be inserted before the
  // pointers are taken, since inserting can move the strings.
  args.insert(args.begin(), "CorvaneJoin");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  // The null closes argv as in main but is not counted: one argument gives argc 2 and three
  // pointers.
  argv.push_back(nullptr);
  join::ProgramOptions options;
  ::testing::internal::CaptureStderr();  // getopt_long's own diagnostics
  join::ParseOptions(static_cast<int>(args.size()), argv.data(), options);
  ::testing::internal::GetCapturedStderr();
  return options;
}

TEST(JoinParseOptions, FillsTheRecord) {
  struct Case {
    std::vector<std::string> args;
    std::string output;
    std::vector<std::string> files;
    bool verbose;
    bool bad_option = false;
  };
  // After -- or as the value of -o, a text like --ver is not an option.
  const Case cases[] = {
      {{}, "", {}, false},
      {{"-o", "x", "a", "b"}, "x", {"a", "b"}, false},
      {{"a", "--output", "x", "b", "--verb"}, "x", {"a", "b"}, true},
      {{"-ox", "--output=y", "a"}, "y", {"a"}, false},
      {{"--out", "x", "--verbose", "--verbose", "a"}, "x", {"a"}, true},
      {{"a", "--", "-o", "b"}, "", {"a", "-o", "b"}, false},
      {{"--bogus", "-z", "a"}, "", {"a"}, false, true},
      {{"a", "-o"}, "", {"a"}, false, true},
      {{"--verbose=1", "a"}, "", {"a"}, false, true},
      // Prefixes that named one option before --version came.
      {{"--ver", "-o", "x", "a"}, "x", {"a"}, true},
      {{"--v", "a", "--o=x"}, "x", {"a"}, true},
      {{"-o", "--ver", "a"}, "--ver", {"a"}, false},
      {{"a", "--", "--ver"}, "", {"a", "--ver"}, false},
  };
  for (const Case& c : cases) {
    const join::ProgramOptions options = Parse(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(options.output, c.output) << label;
    EXPECT_EQ(options.files, c.files) << label;
    EXPECT_EQ(options.verbose, c.verbose) << label;
    EXPECT_EQ(options.bad_option, c.bad_option) << label;
  }
}

}  // namespace

// Sizes that ask too much: huge k, a thousand k-mer sizes, more threads than
// cores, sketches beyond the memory the process may use. Memory stays bounded
// (most runs here have an address-space limit) and a limit that is reached
// gives one clear line, never a crash or an abort.

#include <random>
#include <string>
#include <vector>

#include "CliTestUtil.h"

namespace cli_test {
namespace {

// Runs the estimator in `cwd` with an address-space limit of `limit_kb`
// kilobytes (none for 0), as `ulimit -v` sets it.
ProgramResult RunLimited(const std::vector<std::string>& args, uint64_t limit_kb,
                         const std::string& cwd) {
  if (limit_kb == 0) return RunCorvane(args, cwd);
  std::vector<std::string> shell = {
      "-c", "ulimit -v " + std::to_string(limit_kb) + " && exec \"$0\" \"$@\"", CorvanePath()};
  shell.insert(shell.end(), args.begin(), args.end());
  return RunningProgram("/bin/sh", shell, cwd).wait();
}

std::string Sizes(int from, int to) {
  std::string list;
  for (int k = from; k <= to; ++k) list += (list.empty() ? "" : ",") + std::to_string(k);
  return list;
}

constexpr size_t kLongRead = 1200000;

class ResourceBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 gen(11);
    std::string bases(kLongRead, 'A');
    for (char& c : bases) c = "ACGT"[gen() & 3];
    WriteFile(work.path("long.fa"), ">long\n" + bases + "\n");
    reads = Reads().reads(0, 300);
    WriteFile(work.path("reads.fq"), FastqOf(reads));
  }

  TempDir work;
  std::vector<Read> reads;
};

TEST_F(ResourceBounds, HugeSizesStayWithinBoundsOrEndWithOneLine) {
  // The sanitizers reserve terabytes of address space for themselves.
  const uint64_t limit = kSanitizerBuild ? 0 : 1000000;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::vector<uint64_t> totals;  // F1 of each pair when the run succeeds
  };
  std::vector<uint64_t> thousand;
  for (size_t k = 1; k <= 1000; ++k) thousand.push_back(CountKmers(reads, 0, k));
  const Case cases[] = {
      {"k of a million", {"-k", "1000000", "long.fa"}, 0, "", {kLongRead - 1000000 + 1}},
      {"largest k", {"-k", "2147483647,31", "-t", "4", "long.fa"}, 0, "", {0, kLongRead - 30}},
      {"a thousand sizes",
       {"-k", Sizes(1, 1000), "-e", "0.2", "-t", "4", "reads.fq"},
       0,
       "",
       thousand},
      {"a thousand sizes of 4 MiB",
       {"-k", Sizes(1, 1000), "reads.fq"},
       1,
       limit ? "Error: the sketches need 3.9 GiB of memory (1000 pairs at error rate 0.01), more "
               "than the 1.0 GiB allowed by its address-space limit (ulimit -v)\n"
             : "",
       {}},
      {"one pair of 2 GiB",
       {"-k", "31", "-e", "0.0005", "reads.fq"},
       1,
       limit ? "Error: the sketches need 2.0 GiB of memory (1 pair at error rate 0.0005), more "
               "than the 1.0 GiB allowed by its address-space limit (ulimit -v)\n"
             : "",
       {}},
  };
  for (const Case& c : cases) {
    if (c.status != 0 && limit == 0) continue;  // would allocate gigabytes
    std::vector<std::string> args = c.args;
    for (const char* a : {"--tsv", "-o", "out"}) args.push_back(a);
    std::remove(work.path("out").c_str());
    const ProgramResult r = RunLimited(args, limit, work.root());
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    if (c.status != 0) {
      EXPECT_FALSE(Exists(work.path("out"))) << c.name;
      continue;
    }
    const std::vector<ResultRow> rows = ParseTsv(ReadFile(work.path("out")));
    ASSERT_EQ(rows.size(), c.totals.size()) << c.name;
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].F1, c.totals[i]) << c.name << i;
  }
}

// More threads than cores: as many as there are cores, and the files of -t 1.
TEST_F(ResourceBounds, ThreadsBeyondTheCoresAreCapped) {
  std::vector<std::vector<std::string>> command_lines;
  for (const char* t : {"1", "100000"})
    command_lines.push_back({"-t", t, "-s", "3", "-q", "0,20", "-k", "21,31", "--tsv", "-o",
                             std::string("t") + t, "reads.fq"});
  for (size_t i = 0; i < command_lines.size(); ++i)
    ExpectQuietSuccess(RunCorvane(command_lines[i], work.root()), command_lines[i]);
  EXPECT_EQ(ReadFile(work.path("t100000")), ReadFile(work.path("t1")));
}

}  // namespace
}  // namespace cli_test

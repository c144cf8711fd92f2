// Long records under a limit on the address space, and the memory a long
// record takes: a run either succeeds with the exact results or ends with the
// one line "Error: out of memory" and status 1, never with a crash or an
// abort, at one thread and at four.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "CliTestUtil.h"

namespace cli_test {
namespace {

// The estimator started with its address space limited to `limit` bytes (none
// when 0); wait() also gives its peak resident memory.
class LimitedRun {
 public:
  LimitedRun(uint64_t limit, const std::vector<std::string>& args, const std::string& cwd)
      : err_(std::tmpfile()) {
    std::vector<std::string> words = {CorvanePath()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    const rlimit space = {limit, limit};
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(::fileno(err_), 2) < 0 ||
          ::chdir(cwd.c_str()) != 0 || (limit > 0 && ::setrlimit(RLIMIT_AS, &space) != 0))
        ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~LimitedRun() {
    if (pid_ > 0) wait();
    std::fclose(err_);
  }

  struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string err;
    uint64_t peak_bytes = 0;
  };

  Result wait() {
    Result r;
    int raw = 0;
    rusage usage{};
    while (::wait4(pid_, &raw, 0, &usage) < 0) {
    }
    pid_ = 0;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.peak_bytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
    std::rewind(err_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), err_)) > 0) r.err.append(buf, n);
    return r;
  }

 private:
  FILE* err_;
  pid_t pid_ = -1;
};

// A gzip FASTA file of one record of `bases` bases on one line (a short
// repeating pattern: the file stays small, the record does not).
void WriteLongRecord(const std::string& path, uint64_t bases) {
  std::string period;
  for (uint64_t i = 0; i < 4099; ++i) period += "ACGT"[Mix(i) & 3];
  std::string piece;
  while (piece.size() < (size_t{1} << 20)) piece += period;
  gzFile f = gzopen(path.c_str(), "wb1");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(gzputs(f, ">long\n"), 6);
  for (uint64_t done = 0; done < bases;) {
    const unsigned part = static_cast<unsigned>(std::min<uint64_t>(bases - done, piece.size()));
    ASSERT_EQ(gzwrite(f, piece.data(), part), static_cast<int>(part));
    done += part;
  }
  ASSERT_EQ(gzputs(f, "\n"), 1);
  ASSERT_EQ(gzclose(f), Z_OK);
}

class MemoryLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kSanitizerBuild) GTEST_SKIP() << "sanitizers need a large address space";
  }

  std::vector<std::string> args(const std::string& threads, const std::string& out,
                                const std::string& input) {
    return {"-t", threads, "-k", "31", "-e", "0.05", "-s", "3", "--tsv", "-o", out, input};
  }

  TempDir work;
};

// The machine's memory can hold the record, the allowed address space cannot.
TEST_F(MemoryLimit, RecordLargerThanTheLimitIsOneLineOutOfMemory) {
  WriteLongRecord(work.path("long.fa.gz"), 200000000);
  for (const char* t : {"1", "4"}) {
    LimitedRun run(200000 * uint64_t{1024}, args(t, "out", "long.fa.gz"), work.root());
    const LimitedRun::Result r = run.wait();
    EXPECT_EQ(r.status, 1) << "-t " << t;
    EXPECT_EQ(r.err, "Error: out of memory\n") << "-t " << t;
    EXPECT_FALSE(Exists(work.path("out"))) << "-t " << t << ": no results from a failed run";
  }
}

// One record of 10^8 bases is read and hashed exactly, in at most a few times
// its size of memory; under smaller limits the run either still succeeds or
// says it is out of memory (the limits fall in the reader, in the chunker or
// in a hashing thread, depending on the thread count).
TEST_F(MemoryLimit, RecordOfAHundredMillionBasesTakesBoundedMemory) {
  const uint64_t bases = 100000000;
  WriteLongRecord(work.path("long.fa.gz"), bases);
  std::string expected;
  for (const char* t : {"1", "4"}) {
    const std::string out = std::string("unlimited.t") + t;
    LimitedRun run(0, args(t, out, "long.fa.gz"), work.root());
    const LimitedRun::Result r = run.wait();
    EXPECT_EQ(r.status, 0) << "-t " << t << ": " << r.err;
    EXPECT_EQ(r.err, "") << "-t " << t;
    EXPECT_LE(r.peak_bytes, 4 * bases) << "-t " << t;
    const std::vector<ResultRow> rows = ParseTsv(ReadFile(work.path(out)));
    ASSERT_EQ(rows.size(), 1u) << "-t " << t;
    EXPECT_EQ(rows[0].F1, bases - 30) << "-t " << t;
    if (expected.empty()) expected = ReadFile(work.path(out));
    EXPECT_EQ(ReadFile(work.path(out)), expected) << "-t " << t;
  }

  std::vector<std::unique_ptr<LimitedRun>> runs;
  std::vector<std::string> labels, outs;
  for (uint64_t megabytes : {150, 250, 350, 450, 600}) {
    for (const char* t : {"1", "4"}) {
      labels.push_back(std::to_string(megabytes) + " MB, -t " + t);
      outs.push_back("limited" + std::to_string(runs.size()));
      runs.push_back(std::make_unique<LimitedRun>(megabytes << 20,
                                                  args(t, outs.back(), "long.fa.gz"), work.root()));
    }
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const LimitedRun::Result r = runs[i]->wait();
    if (r.status == 0) {
      EXPECT_EQ(r.err, "") << labels[i];
      EXPECT_EQ(ReadFile(work.path(outs[i])), expected) << labels[i];
    } else {
      EXPECT_EQ(r.status, 1) << labels[i];
      EXPECT_EQ(r.err, "Error: out of memory\n") << labels[i];
      EXPECT_FALSE(Exists(work.path(outs[i]))) << labels[i];
    }
  }
}

}  // namespace
}  // namespace cli_test
